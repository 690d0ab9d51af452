/*
 * Finds the files of a compiled program, loads them and hands out their code. The command line
 * fixes the program location, from which the startup file's name is built; reading that file
 * records the stamp, fills the type and command tables and creates the main code stream. Code
 * files are then looked up by key in the opFiles table or loaded from disk, with their stamp
 * compared to the recorded one. These steps share one State object, so the location must be set
 * before the startup file is read, and the startup file read before a code file is loaded.
 */
#include "engine/runtime/progfiles.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "engine/foundation/assoc.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/names.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/typetable.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"

namespace {

// buffered binary reading (mode 257): the unbuffered mode reads a byte a call
constexpr int kBinaryRead = xfmode::kIn | xfmode::kBinary;
// BaleBesideProgram refuses a longer executable path with the fatal error; one of exactly 498
// characters still passes.
constexpr std::size_t kMaxExecutablePath = 498;
// The newline is not counted, but a carriage return before it is. CodeFiles_FindLine gives up on a
// table whose name line runs longer.
constexpr std::size_t kMaxSourceNameLine = 499;

// ProgramFiles_resetForTesting replaces this as a whole and carries over only the location and the
// executable's path, so a new field starts from its default there.
struct State {
  ProgramLocation program;
  std::string executable;
  // Set as the last step but the character map, after the main code has loaded.
  bool startupRead = false;
  std::int32_t stamp = 0;
  CodeFile* mainCode = nullptr;  // holds one reference
  // The values are plain addresses stored without a reference, so an entry must not outlive its
  // CodeFile: the destructor of CodeFile zeroes it.
  Assoc* opFiles = nullptr;
  bool allowMissing = false;
};

State g_s;
// The pool keeps its scanners for the whole run: the one that keeps the
// main code alive is added once per pool.
bool g_scannerAdded = false;

// The length test comes first because the index s.size() - n would wrap for a shorter text. The
// casts keep bytes above 127 from reaching toupper as negative values, which it does not accept.
bool EndsWithNoCase(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[s.size() - n + i])) !=
        std::toupper(static_cast<unsigned char>(tail[i])))
      return false;
  return true;
}

// The name with its three-letter extension replaced; an assertion failure
// when it has none.
std::string WithExtension(const std::string& name, const char* ext) {
  DIAG_ASSERT(name.size() >= 4 && name[name.size() - 4] == '.', "startup");
  // The dot stays and three letters go: "START.ZUL" with "inf" gives "START." + "inf".
  return name.substr(0, name.size() - 3) + ext;
}

// Reads little-endian values off a stream whose length is known, so that no
// size read from the file is trusted beyond the bytes it holds.
class FileReader {
 public:
  FileReader(std::istream& in, std::int64_t length) : in_(in), length_(length) {}
  std::int64_t position() { return std::int64_t(in_.tellg()); }
  std::int64_t remaining() { return length_ - position(); }
  bool bytes(void* dst, std::int64_t n) {
    // Tested before the read, so a refused request leaves the stream position and dst as they
    // were.
    if (n < 0 || n > remaining()) return false;
    in_.read(static_cast<char*>(dst), std::streamsize(n));
    return bool(in_) && in_.gcount() == std::streamsize(n);
  }
  bool u16(std::uint16_t* out) {
    std::uint8_t b[2];
    if (!bytes(b, 2)) return false;
    *out = le::U16(b);
    return true;
  }
  bool i32(std::int32_t* out) {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return false;
    *out = le::S32(b);
    return true;
  }
  // The length is not consulted here: Startup_ReadAlignedInt notices the end of the stream itself,
  // in the gap bytes as well as in the value.
  bool aligned(std::int32_t* out) {
    if (position() < 0) return false;
    return Startup_ReadAlignedInt(in_, out);
  }

 private:
  std::istream& in_;
  std::int64_t length_;
};

// Leaves the stream at its first byte, so a caller that needs another place must seek after this
// call. A failed seek or tell gives -1.
std::int64_t LengthOf(std::istream& in) {
  in.seekg(0, std::ios_base::end);
  const std::int64_t n = std::int64_t(in.tellg());
  in.seekg(0, std::ios_base::beg);
  return in ? n : -1;
}

// The flag lies outside State so that a reset that keeps the pool does not add a second scanner.
// The scanner reads g_s.mainCode when it runs, so it also serves a main stream created after such
// a reset.
void AddScannerOnce() {
  if (g_scannerAdded) return;
  g_scannerAdded = true;
  MemPool::addRootScanner([] {
    if (g_s.mainCode) MemPool::markWord(g_s.mainCode);
  });
}

// The bale beside the running program: "X.EXE" gives "X.BAL". A host
// program without an extension gets one.
std::string BaleBesideProgram() {
  const std::string& exe = g_s.executable;
  // Only the last component is searched for a dot, so a dot in a folder name does not count as an
  // extension: "C:\my.app\game" gives "C:\my.app\game.BAL".
  std::string lastComponent =
      exe.substr(exe.find_last_of("\\/:") == std::string::npos ? 0 : exe.find_last_of("\\/:") + 1);
  if (!exe.empty() && exe.size() <= kMaxExecutablePath && lastComponent.find('.') == std::string::npos &&
      !lastComponent.empty())
    return exe + ".BAL";
  // Reached by ".EXE" names too, which pass. An empty path, one over the limit, one that ends in a
  // separator or one with another extension takes the fatal error.
  if (exe.empty() || exe.size() > kMaxExecutablePath || !EndsWithNoCase(exe, ".EXE"))
    Errors_FatalWithDetail("Invalid program filename:", exe.c_str());
  return exe.substr(0, exe.size() - 3) + "BAL";
}

}  // namespace

// ---- program location -----------------------------------------------------------

const ProgramLocation& Startup_program() { return g_s.program; }

// Null texts become empty. The file name needs a three-letter extension, because the names of the
// startup and name files are derived from it by WithExtension.
void Startup_setProgram(const char* directory, const char* fileName, const char* path) {
  g_s.program.directory = directory ? directory : "";
  g_s.program.fileName = fileName ? fileName : "";
  g_s.program.path = path ? path : "";
}

// Must be set before a command line that names no program, or a file of another type, is parsed:
// both cases derive the bale from it.
void Startup_setExecutablePath(const char* path) { g_s.executable = path ? path : ""; }

// A ".ZUL" or ".PAC" file is itself the program, and its folder becomes the directory. For another
// extension the program comes from the bale: with the executable "C:\X.EXE", the argument
// "C:\DOC\letter.abc" gives the directory "C:\X.BAL" and the file "abc.ZUL".
void Startup_ChooseProgramFile(std::string* programDirectory, const char* argument) {
  const std::string arg = argument ? argument : "";
  XfStat st(arg.c_str());
  // The argument must exist in both cases, even when only its extension goes on to choose the
  // program.
  if (st.status() != kXfResolved) Errors_FatalWithDetail("Can't find the file", arg.c_str());
  const std::size_t cut = arg.find_last_of("\\/:");
  const std::string name = cut == std::string::npos ? arg : arg.substr(cut + 1);
  // Searched in the name after the last separator, so a dot in a folder is not taken for the
  // extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    Errors_FatalWithDetail("The file specified doesn't have an extension:", name.c_str());
  const std::string ext = name.substr(dot);
  if (ext.size() == 4 && (EndsWithNoCase(ext, ".ZUL") || EndsWithNoCase(ext, ".PAC"))) {
    g_s.program.fileName = name.substr(0, dot) + ".ZUL";
    g_s.program.path = st.path().toString();
    XfPath dir = st.path();
    dir.removeLast();
    *programDirectory = dir.toString();
  } else {
    const std::string bale = BaleBesideProgram();
    *programDirectory = bale;
    g_s.program.fileName = ext.substr(1) + ".ZUL";
    g_s.program.path = bale + "\\" + g_s.program.fileName;
  }
  g_s.program.directory = *programDirectory;
}

namespace {
std::string g_commandArguments;
}  // namespace

const std::string& Startup_commandArguments() { return g_commandArguments; }
void Startup_setCommandArguments(const std::string& text) { g_commandArguments = text; }

// For "prog C:\G\A.ZUL -home D:\DATA -x" the text kept is everything from the first blank on, the
// program argument is "C:\G\A.ZUL" and the home is "D:\DATA". Without a leading program argument
// the bale beside the executable is used.
void Startup_ParseCommandLine(const char* commandLine, std::string* programDirectory) {
  const std::string line = commandLine ? commandLine : "";
  std::size_t p = line.find_first_of(" \t");
  std::string text = p == std::string::npos ? std::string() : line.substr(p);
  Startup_setCommandArguments(text);
  std::size_t start = text.find_first_not_of(" \t");
  std::string home;
  bool hasHome = false;
  if (start != std::string::npos && text[start] != '-') {
    // Only a blank followed by a dash ends the argument, so a path may hold blanks of its own, as
    // in "C:\MY GAMES\A.ZUL".
    const std::size_t stop = text.find(" -", start);
    std::string arg = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
    Startup_ChooseProgramFile(programDirectory, arg.c_str());
    // Looked for only in this branch, so the switch has an effect only after a program argument.
    const std::size_t h = text.find(" -home");
    if (h != std::string::npos) {
      // Six is the length of " -home"; the blanks after it are skipped.
      std::size_t b = text.find_first_not_of(' ', h + 6);
      if (b == std::string::npos) b = text.size();
      const std::size_t e = text.find(" -", b);
      home = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
      // Kept apart from the text, since a switch with nothing after it gives an empty home that is
      // still passed on.
      hasHome = true;
    }
  } else {
    *programDirectory = BaleBesideProgram() + "\\";
    // This directory already ends in a backslash, so Startup_ReadStartupFile adds no separator to
    // it. The path is the bale itself here, without the file name.
    g_s.program.directory = *programDirectory;
    g_s.program.fileName = "START.ZUL";
    g_s.program.path = *programDirectory;
  }
  if (hasHome)
    Xf_setHomeDirectory(home.c_str(), programDirectory->c_str());
  else
    Xf_setHomeDirectory(programDirectory->c_str(), nullptr);
}

// ---- startup file ----------------------------------------------------------------

namespace {
// A program file that cannot be used, as the drive and this machine name it,
// and what is wrong with it: "P:\START.inf = /home/.../START.inf: why".
std::string ForUser(const std::string& path, const char* why) {
  return Engine_pathForUser(path) + ": " + why;
}
constexpr const char* kCutOrDamaged = "cut short or damaged";
constexpr const char* kOtherEngine = "damaged, or made for another engine";
constexpr const char* kOtherBuild = "damaged, or left from another build of the program";
// Where the stamp lies in the startup file (after the version) and in a
// code file (first).
constexpr std::int64_t kStartupStampAt = 4;
constexpr std::int64_t kCodeFileStampAt = 0;

// Declared as not returning: its callers go straight on to use offsets and sizes that hold only
// for a matching stamp.
[[noreturn]] void StampDiffers(const std::string& path) {
  Errors_RaiseIdWithText(EngineIds_nth(kScriptRuntimeGroupName, kIdStampDiffers), path.c_str(),
                         ForUser(path, kOtherBuild));
}
}  // namespace

// The gap is counted from the start of the stream, not from the last value read. Missing bytes
// give false and leave the message to the caller, while a gap byte that is not zero ends in the
// fatal error right here.
bool Startup_ReadAlignedInt(std::istream& in, std::int32_t* out) {
  const std::int64_t pos = std::int64_t(in.tellg());
  if (pos < 0) return false;
  // At position 6 the gap is (4 - 2) % 4 = 2 bytes; at position 8 it is 4 % 4 = 0, which is what
  // the outer remainder is for.
  for (std::int64_t gap = (4 - pos % 4) % 4; gap > 0; --gap) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    if (c != 0) Errors_Fatal("NMSF1: The startup file has the wrong format");
  }
  std::uint8_t b[4];
  in.read(reinterpret_cast<char*>(b), 4);
  if (!in || in.gcount() != 4) return false;
  *out = le::S32(b);
  return true;
}

bool Startup_startupFileRead() { return g_s.startupRead; }
std::int32_t Startup_stamp() { return g_s.stamp; }

// The whole file is read and checked before g_s or a table changes. The order of the reads is the
// layout of the file, and the aligned reads also consume the padding between its parts.
void Startup_ReadStartupFile() {
  if (g_s.startupRead) return;
  std::string path = g_s.program.directory;
  // Both kinds of separator count, since the directory may be an engine path or a host path.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += "/";
  path += WithExtension(g_s.program.fileName, "inf");
  XfIStream in(path.c_str(), kBinaryRead);
  if (!in)
    Errors_FatalWithDetail("OVSF3: Error opening", path.c_str(),
                           ForUser(path, "missing, or it cannot be read"));
  const std::int64_t length = LengthOf(in);
  auto readError = [&path] {
    Errors_FatalWithDetail("OVSF3: Error reading from", path.c_str(), ForUser(path, kCutOrDamaged));
  };
  if (length < 0) readError();
  FileReader r(in, length);

  std::int32_t version = 0, stamp = 0, typeLength = 0, extra = 0;
  if (!r.aligned(&version)) readError();
  if (version != 4)
    Errors_FatalWithDetail("WVSF1: startup file has the wrong format:", path.c_str(),
                           ForUser(path, kOtherEngine));
  if (!r.aligned(&stamp) || !r.aligned(&typeLength)) readError();
  // Checked before the vector below is sized, so that a damaged length cannot ask for more memory
  // than the file has bytes.
  if (typeLength < 0 || typeLength > r.remaining()) readError();
  DIAG_ASSERT(typeLength % 2 == 0, "startup");
  // This value lies between the length and the type bytes it belongs with; TypeTable_Load receives
  // both.
  if (!r.aligned(&extra)) readError();
  std::vector<std::uint8_t> types(static_cast<std::size_t>(typeLength));
  if (!r.bytes(types.data(), typeLength)) readError();

  std::int32_t firstConversion = 0, codeSize = 0, words = 0;
  if (!r.aligned(&firstConversion) || !r.aligned(&codeSize)) readError();
  if (codeSize < 0 || codeSize > r.remaining()) readError();
  // The code is skipped here and only its place is noted: CodeFile::load reads it later through a
  // stream of its own.
  const std::int64_t codeAt = r.position();
  in.seekg(codeSize, std::ios_base::cur);
  if (!in) readError();
  if (!r.aligned(&words)) readError();
  // Multiplied in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and pass, whereas here
  // it gives 4294967296 and is refused.
  if (words < 0 || std::int64_t(words) * 4 > r.remaining()) readError();
  std::vector<std::uint8_t> commands(std::size_t(words) * 4);
  if (!r.bytes(commands.data(), std::int64_t(words) * 4)) readError();
  std::uint16_t firstUnbound = 0;
  // Follows the command words directly, with no padding.
  if (!r.u16(&firstUnbound)) readError();
  in.close();

  // Must come before main->load(), which compares the stamp in the file with this one.
  g_s.stamp = stamp;
  TypeTable_Load(std::move(types), extra);
  CommandTable_Load(std::move(commands), firstUnbound);
  CommandTable_LoadFirstConversion(firstConversion);

  // the main code stream: named after the program with "nfx", read from
  // its place in this file
  const std::string nfx = WithExtension(g_s.program.fileName, "nfx");
  // The stream's place in the file is given twice: as the start offset, which CodeFiles_FindLine
  // adds to code offsets, and as the file offset, which load seeks to.
  CodeFile* main =
      new CodeFile(nfx.c_str(), path.c_str(), std::uint32_t(codeAt), codeAt, std::uint32_t(codeSize));
  // This is the reference that g_s.mainCode holds; ProgramFiles_resetForTesting gives it back.
  main->addRef();
  main->setStampAt(kStartupStampAt);
  g_s.mainCode = main;
  AddScannerOnce();
  if (!main->load()) readError();
  g_s.startupRead = true;
  // The character map of the Windows language; without one the local code
  // is plain bytes.
  CharMap_LoadForLanguage();
}

// ---- name file ---------------------------------------------------------------------

void Startup_ReadNameFile(std::int16_t id) {
  if (Names_loaded()) return;
  // The startup file has to be in place first, as the check below compares this file with the
  // running program.
  if (!g_s.startupRead) Startup_ReadStartupFile();
  const std::string name = WithExtension(g_s.program.fileName, "dna");
  auto fail = [&](const char* prefix) {
    // The id is shown without its sign: -190 appears as "msg#190".
    const std::string text =
        std::string(prefix) + " " + name + " to get msg#" + std::to_string(-std::int32_t(id));
    Errors_Fatal(text.c_str());
  };
  // Opened by its bare name, without the program's directory that the startup file's path is
  // given.
  XfIStream in(name.c_str(), kBinaryRead);
  if (!in) fail("OVSF2: Can't open file");
  const std::int64_t length = LengthOf(in);
  if (length < 0) fail("RVSF3: Error reading from");
  FileReader r(in, length);
  std::int32_t version = 0, tableLength = 0;
  if (!r.i32(&version)) fail("RVSF3: Error reading from");
  if (version != 4) fail("WVSF2: startup file has the wrong format:");
  NameTable table;
  std::uint16_t count = 0;
  // With the version at byte 0, the length lies at 4, the check value at 8 and the count at 10, so
  // the texts begin at byte 12.
  if (!r.aligned(&tableLength) || !r.u16(&table.check) || !r.u16(&count)) fail("RVSF3: Error reading from");
  if (tableLength < 0 || tableLength > r.remaining()) fail("RVSF3: Error reading from");
  std::vector<char> bytes(static_cast<std::size_t>(tableLength));
  if (!r.bytes(bytes.data(), tableLength)) fail("RVSF3: Error reading from");
  in.close();
  const std::uint16_t snapshot = Names_counterSnapshot();
  // A snapshot of 0 means there is nothing to compare with, and the file is then taken whatever
  // its check value is.
  if (snapshot != 0 && table.check != snapshot) Errors_Fatal("DFWF6: Debug file has wrong format");
  // exactly `count` NUL-ended texts fill the length
  std::size_t at = 0;
  table.texts.reserve(count);
  // For the bytes "ab", NUL, "c", NUL and a count of 2, `at` goes from 0 to 3 to 5, which is the
  // size. Two NULs in a row give an empty text, which keeps its place so that later texts keep
  // their index.
  for (std::uint16_t k = 0; k < count; ++k) {
    // Once the bytes are used up there is no NUL to find, so a count that is too high ends in the
    // fatal error.
    const void* nul = at < bytes.size() ? std::memchr(bytes.data() + at, 0, bytes.size() - at) : nullptr;
    if (!nul) Errors_Fatal("DFWF6: Debug file has wrong format");
    const std::size_t end = std::size_t(static_cast<const char*>(nul) - bytes.data());
    table.texts.emplace_back(bytes.data() + at, end - at);
    at = end + 1;
  }
  // Bytes left over mean that the count is too low for the length.
  if (at != bytes.size()) Errors_Fatal("DFWF6: Debug file has wrong format");
  Names_install(std::move(table));
}

// ---- code files ------------------------------------------------------------------------

CodeFile::CodeFile(const char* path, const char* source, std::uint32_t startOffset, std::int64_t fileOffset,
                   std::uint32_t size)
    : code_(0, "codefile", __LINE__),
      size_(size),
      start_(startOffset),
      fileOffset_(fileOffset),
      path_(path),
      source_(source) {}

CodeFile::~CodeFile() {
  // The main stream, and a file dropped before it was entered in the table, have no key and so no
  // entry to clear.
  if (!key_.isNull() && g_s.opFiles) {
    AssocCursor c = g_s.opFiles->find(key_.c_str());
    c.setValue(0);  // the entry goes when the cursor does
  }
}

// Called only once the table holds this file's address; with a key set earlier, the destructor
// could clear an entry that belongs to another file.
void CodeFile::setKey(const char* key) { key_ = key; }

// Used for the first load and again by lockCode after a purge. It opens the source file anew each
// time, so no stream stays open between the two.
bool CodeFile::load() {
  // Succeeds without opening anything, which lets a missing code file that was allowed run as
  // empty code.
  if (size_ == 0) return true;
  XfIStream in(source_.c_str(), kBinaryRead);
  if (!in) return false;
  const std::int64_t length = LengthOf(in);
  if (stampAt_ >= 0) {
    // a file read again after the cache purged its bytes may have been
    // rebuilt meanwhile: its offsets are not those of the running program
    std::uint8_t b[4];
    in.seekg(stampAt_);
    if (length < stampAt_ + 4 || !in.read(reinterpret_cast<char*>(b), 4) || le::S32(b) != g_s.stamp)
      StampDiffers(source_.c_str());
  }
  // The sum is made in 64 bits, so an offset and size near the 32-bit limit cannot wrap past the
  // test.
  if (length < fileOffset_ + std::int64_t(size_)) return false;
  in.seekg(fileOffset_);
  code_.resize(size_);
  // Keeps the cache from purging the block while the read below fills it through a plain pointer.
  code_.setRemovable(false);
  auto* dst = code_.lockAs<char>();
  in.read(dst, std::streamsize(size_));
  if (!in || in.gcount() != std::streamsize(size_)) {
    // Gives up the block after a short read, so that its half-filled bytes are not kept as code.
    code_.resize(0);
    return false;
  }
  // From here on the cache may take the bytes away again; lockCode brings them back.
  code_.setRemovable(true);
  return true;
}

const std::uint8_t* CodeFile::lockCode() {
  if (size_ == 0) return nullptr;
  // A null answer for a file that has a size means that the bytes are gone, so they are loaded and
  // the block is locked again.
  if (void* p = code_.lock()) return static_cast<const std::uint8_t*>(p);
  // purged by the cache: the file gives the same bytes again
  if (!load())
    Errors_FatalWithDetail("OVSF3: Error reading from", source_.c_str(),
                           ForUser(source_.c_str(), kCutOrDamaged));
  return static_cast<const std::uint8_t*>(code_.lock());
}

// For a ".ZUL" name the search is for the ".PAC" file, but the key keeps the ".ZUL" ending. It is
// made relative to the program's path where possible, so that different spellings of one file
// share an entry. Other names are their own key.
void ProgramFiles_CodeFileName(std::string* key, const char* programFileName) {
  const std::string name = programFileName ? programFileName : "";
  if (!EndsWithNoCase(name, ".ZUL")) {
    *key = name;
    return;
  }
  std::string full;
  if (Paths_FindFile((name.substr(0, name.size() - 3) + "PAC").c_str(), &full)) {
    full = full.substr(0, full.size() - 3) + "ZUL";
    XfPath relative(full.c_str());
    XfPath base(g_s.program.path.c_str());
    *key = relative.makeRelativeTo(base) ? relative.toString() : full;
    return;
  }
  // While missing files are allowed, the name as given becomes the key.
  if (!g_s.allowMissing)
    Errors_RaiseIdWithText(EngineIds_nth(kScriptRuntimeGroupName, kIdNoCodeFile), name.c_str());
  *key = name;
}

RefPtr<CodeFile> ProgramFiles_Find(const char* programFileName) {
  if (!g_s.opFiles) g_s.opFiles = Assoc_createNamed("opFiles", kOpFilesSize);
  std::string key;
  ProgramFiles_CodeFileName(&key, programFileName);
  // Tested before the key reaches the table, which has a limit on key length.
  if (key.empty() || key.size() > std::size_t(Assoc::kMaxKeyLength))
    Errors_RaiseIdWithText(EngineIds_nth(kScriptRuntimeGroupName, kIdNoCodeFile), key.c_str());
  // The cursor lives in a block of its own, so it is gone before ProgramFiles_Load opens another
  // on the same key.
  std::int32_t cell = 0;
  {
    AssocCursor c = g_s.opFiles->find(key.c_str());
    cell = c.value();
  }
  // The stored address becomes a counted pointer again, so callers share one CodeFile for as long
  // as somebody holds it.
  if (cell != 0) return RefPtr<CodeFile>(static_cast<CodeFile*>(plat::CellToPtr(cell)));
  return ProgramFiles_Load(key.c_str());
}

// The key must have no live entry; ProgramFiles_Find checks that before it calls. The table keeps
// only the address, so the returned pointer is what keeps the file alive.
RefPtr<CodeFile> ProgramFiles_Load(const char* keyText) {
  if (!g_s.opFiles) g_s.opFiles = Assoc_createNamed("opFiles", kOpFilesSize);
  const std::string key = keyText ? keyText : "";
  // The last three characters are replaced whatever they are: "SUB.ZUL" gives "SUB.PAC". A key
  // shorter than three is used as it is.
  const std::string pac = key.size() >= 3 ? key.substr(0, key.size() - 3) + "PAC" : key;
  RefPtr<CodeFile> file;
  {
    XfIStream in(pac.c_str(), kBinaryRead);
    if (in) {
      const std::int64_t length = LengthOf(in);
      FileReader r(in, length);
      std::int32_t stamp = 0;
      if (length < 4 || !r.i32(&stamp) || stamp != g_s.stamp) StampDiffers(pac);
      if (length - 4 > 0x7FFFFFFF)
        Errors_FatalWithDetail("OVSF3: Error reading from", pac.c_str(), ForUser(pac, kCutOrDamaged));
      // The code begins after the 4-byte stamp: a file of 100 bytes has 96 bytes of code, read
      // from offset 4 but numbered from 0.
      file = new CodeFile(key.c_str(), pac.c_str(), 0, 4, std::uint32_t(length - 4));
      file->setStampAt(kCodeFileStampAt);
    } else if (!g_s.allowMissing) {
      Errors_RaiseIdWithText(EngineIds_nth(kScriptRuntimeGroupName, kIdNoCodeFile), pac.c_str());
    } else {
      // Size 0 makes load() succeed without a file, and no stamp offset is set since there is no
      // stamp to compare.
      file = new CodeFile(key.c_str(), pac.c_str(), 0, 4, 0);
    }
  }
  if (!file->load())
    Errors_FatalWithDetail("OVSF3: Error reading from", pac.c_str(), ForUser(pac, kCutOrDamaged));
  AssocCursor c = g_s.opFiles->find(key.c_str());
  DIAG_ASSERT(c.value() == 0, "progfile");
  std::int32_t cell = 0;
  // The conversion runs inside the assertion and fills `cell`, which is stored next.
  DIAG_ASSERT(plat::PtrToCell(file.get(), &cell), "progfile");
  c.setValue(cell);
  file->setKey(key.c_str());
  return file;
}

CodeFile* ProgramFiles_mainCode() { return g_s.mainCode; }
std::size_t ProgramFiles_mainCodeSize() { return g_s.mainCode ? g_s.mainCode->size() : 0; }
Assoc* ProgramFiles_table() { return g_s.opFiles; }

// ---- line tables --------------------------------------------------------------------------

std::string CodeFiles_LineTableName(const char* codePath) {
  const std::string p = codePath ? codePath : "";
  DIAG_ASSERT(p.size() > 4 && p.size() < 490 && p[p.size() - 4] == '.', "codefile");
  // The first two letters of the extension are kept behind a "d": "A.ZUL" gives "A.dZU".
  return p.substr(0, p.size() - 3) + "d" + p.substr(p.size() - 3, 2);
}

void CodeFiles_FindLine(CodeFile* file, std::uint32_t codeOffset, std::string* sourceName,
                        std::int32_t* sourceOffset) {
  // Line tables count from the start of the file. A code file starts at 0, so 4 is added for its
  // stamp and offset 10 becomes 14; in a main stream that starts at 200, offset 10 becomes 210.
  const std::int64_t target =
      std::int64_t(codeOffset) + file->startOffset() + (file->startOffset() == 0 ? 4 : 0);
  std::string tableName = CodeFiles_LineTableName(file->path().c_str());
  XfIStream in(tableName.c_str(), kBinaryRead);
  // A code file's path is its program file's key (".ZUL"); its line table
  // may also be named after the code file itself (".PAC" gives ".dPA").
  const std::string path = file->path().c_str();
  if (!in && path.size() > 4 && strncasecmp(path.c_str() + path.size() - 4, ".ZUL", 4) == 0) {
    tableName = CodeFiles_LineTableName((path.substr(0, path.size() - 3) + "PAC").c_str());
    in.open(tableName.c_str(), kBinaryRead);
  }
  if (in) {
    const std::int64_t length = LengthOf(in);
    FileReader r(in, length);
    std::string line;
    while (length >= 0 && r.remaining() > 0) {
      // one line of at most 499 characters: the source file's name
      line.clear();
      int c;
      while ((c = in.get()) != std::char_traits<char>::eof() && c != '\n') {
        if (line.size() >= kMaxSourceNameLine) break;
        line.push_back(char(c));
      }
      // Ends the search both at the end of the file and at a name that is too long, since neither
      // stopped on a newline.
      if (c != '\n') break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::int32_t count = 0;
      // An entry takes 8 bytes, a code offset and a source offset. The count is aligned, so a name
      // line of 7 bytes with its newline is followed by one zero byte.
      if (!r.aligned(&count) || count < 0 || std::int64_t(count) * 8 > r.remaining()) break;
      bool found = false;
      for (std::int32_t k = 0; k < count; ++k) {
        std::int32_t at = 0, source = 0;
        if (!r.i32(&at) || !r.i32(&source)) break;
        // The first entry at or past the target wins: with entries at 14 and 22, a target of 18
        // takes the one at 22. This relies on ascending offsets within the table.
        if (at >= target) {
          *sourceName = line;
          *sourceOffset = source;
          found = true;
          break;
        }
      }
      if (found) return;
    }
  }
  // The number shown is the target counted from the start of the file, not the code offset that
  // was passed in.
  const std::string text = std::string(Names_NameOfId(EngineIds_nth(kScriptRuntimeGroupName, kIdNoLine))) +
                           std::to_string(target) + " in " + file->path().c_str();
  Errors_FatalWithDetail(text.c_str(), " ");
}

// ---- paths -----------------------------------------------------------------------------------

bool Paths_FindFile(const char* name, std::string* fullPath) {
  // A directory does not count as a file, and fullPath is left alone when the answer is false.
  if (!name || !*name) return false;
  XfStat st(name);
  if (st.status() != kXfResolved || st.isDirectory()) return false;
  *fullPath = st.path().toString();
  return true;
}

void Paths_ResolveRelative(const char* name, const char* base, std::string* out) {
  XfPath n(name);
  if (n.isAbsolute()) {
    *out = name ? name : "";
    return;
  }
  XfPath dir(base);
  // A base that names a file stands for its folder: "C:\G\A.ZUL" becomes "C:\G" before the name is
  // appended.
  if (!dir.isDirectory()) dir.removeLast();
  dir.setDirectory(true);
  dir.append(n);
  dir.normalize();
  *out = dir.toString();
}

// ---- allow-missing switch --------------------------------------------------------------------

std::uint8_t CodeFiles_AllowMissingOn(ExecutionContext*) {
  // Affects later lookups only. An empty code file made while this was on stays in the table for
  // as long as it is held.
  g_s.allowMissing = true;
  return 0;
}

std::uint8_t CodeFiles_AllowMissingOff(ExecutionContext*) {
  g_s.allowMissing = false;
  return 0;
}

bool CodeFiles_allowMissing() { return g_s.allowMissing; }

void ProgramFiles_resetForTesting(bool freshPool) {
  // With the pool kept, its scanner is still there and the flag must stay set, or the next startup
  // would add another.
  if (freshPool) g_scannerAdded = false;
  if (g_s.mainCode) RefObject::release(g_s.mainCode);
  g_s.mainCode = nullptr;
  delete g_s.opFiles;
  // Built aside so that the location and the executable's path survive while the other fields
  // return to their defaults.
  State fresh;
  fresh.executable = g_s.executable;
  fresh.program = g_s.program;
  g_s = std::move(fresh);
  Tables_resetForTesting();
  Names_resetForTesting();
  Startup_resetForTesting();
}
