/*
 * Carries out the script commands for files, folders, volumes, preloading and the file cache. A
 * command takes its operands from the value stack or reads a literal from the context's reader,
 * does its work through the engine's file layer, and then replaces, pushes or pops stack values.
 * Returning 0 reports failure, in many places after setting the current message, so operands are
 * checked before anything is changed. File handles wrap a C stream and keep an end flag that
 * scripts read as a state value. Commands for hardware the system lacks log a line or give a fixed
 * answer, yet still pop their operands so that the stack stays balanced.
 */
#include "engine/runtime/filecommands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/qxcopy.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "platform/regular_file.h"

namespace {

// Counts bytes of one line, including its line end; a longer line is returned in pieces by
// successive reads.
constexpr std::size_t kLineLimit = 1023;
// This limit and the next count bytes of UTF-8, not characters, and are applied by
// FileCommands_utf8.
constexpr std::size_t kWriteLimit = 1024;
constexpr std::size_t kExtraPathLimit = 80;
// Changed only by Cache_setBufferSize, which keeps it within 16 to 65536.
std::int32_t g_bufferSize = 4096;

ConditionValue* Flag(bool on) { return new ConditionValue(on); }

// 1 when the text resolves to a plain file or is a bale file itself; 2 for
// a folder; 0 when it does not resolve.
int Kind(const std::string& text) {
  XfStat st;
  if (st.resolve(text.c_str()) != 0) return 0;
  // A bale file itself resolves as a directory whose bale path equals its own path. It gets 3,
  // which both IsFile and IsDirectory accept, while a folder inside a bale gets 2.
  if (st.isDirectory()) return st.isInBale() && st.balePath() == st.path() ? 3 : 2;
  return 1;
}
bool IsFile(const std::string& text) {
  const int k = Kind(text);
  return k == 1 || k == 3;
}
bool IsDirectory(const std::string& text) {
  const int k = Kind(text);
  return k == 2 || k == 3;
}

// Comparing with negate flips the answer when negate is true: for a missing file the test gives
// false, and false != true yields true for the "not exists" commands.
std::uint8_t ReplaceTopWithFlag(bool (*test)(const std::string&), bool negate) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  RefPtr<Thing> f(Flag(test(text) != negate));
  return ValueStack_ReplaceTop(f.get());
}

// The path comes from the instruction stream and not from the stack, so the flag is pushed instead
// of replacing an operand.
std::uint8_t PushFlagOfLiteral(ExecutionContext* context, bool negate) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> f(Flag(IsFile(path.c_str()) != negate));
  return ValueStack_PushObject(f.get());
}

// The result of open is not checked here: a file that cannot be opened still yields a handle, and
// the script learns of it through the handle's open state.
std::uint8_t OpenHandle(ExecutionContext* context, bool write) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  RefPtr<FileHandle> h(new FileHandle());
  h->open(XfPath_makeAbsolute(text.c_str()), write);
  return ValueStack_ReplaceTopNamed(context, h.get());
}

// The pops argument must match the operands the calling command found on the stack: 1 for a window
// alone, 2 for a window and a number. Only the first seven bytes of the window text are logged.
std::uint8_t Post(ExecutionContext* context, const std::string& window, std::int32_t lParam, int pops) {
  {
    ZulLog log;
    log.stream() << "Posting a message to window " << window.substr(0, 7) << " (" << lParam
                 << ") is not supported on this system.\n";
  }
  return pops == 2 ? context->returnNothingPop2() : context->returnNothingPop1();
}

std::uint8_t PostWith(ExecutionContext* context, std::int32_t lParam) {
  std::string window;
  if (!ScriptText_operand(0, &window)) return 0;
  return Post(context, window, lParam, 1);
}

// Null while no cache exists, so each caller tests the result before using it.
XfCache* Cache() { return XfCache::existing(); }

}  // namespace

// ---- file handles ---------------------------------------------------------------

FileHandle::FileHandle() : ThingValue(Types_fileHandle()), atEnd_(std::make_shared<bool>(false)) {}

bool FileHandle::open(const std::string& path, bool write) {
  // The old stream is let go and the end flag reset before the path is looked at, so a failed open
  // leaves the handle closed instead of on its former file.
  file_.reset();
  *atEnd_ = false;
  written_.reset();
  if (path.empty()) return false;
  const auto host = Engine_hostPath(path);
  if (!host) return false;
  // Regular files only, so that a pipe never holds the engine; a file for
  // writing is emptied first unless it is a link or marked read-only.
  const int fd = write ? plat::OpenRegularFileForWriting(*host, O_WRONLY | O_CREAT | O_TRUNC, 0666)
                       : plat::OpenRegularFile(*host);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, write ? "wb" : "rb");
  // Until fdopen succeeds the descriptor belongs to this method and must be closed by hand;
  // afterwards fclose closes it together with the stream.
  if (!f) {
    ::close(fd);
    return false;
  }
  // The deleter closes the stream when its last owner lets go, so no separate close call is
  // needed.
  file_.reset(f, [](std::FILE* p) { std::fclose(p); });
  // Kept for writing only: the name for the error line and whether that line has been logged
  // already.
  if (write) written_ = std::make_shared<Written>(Written{path, false});
  return true;
}

// Reads up to and including the line end, turning CR LF into a single "\n". The bytes "ab\r\ncd"
// give "ab\n", then "cd", and the third call returns false and sets the end flag.
bool FileHandle::readLine(std::string* line) {
  line->clear();
  if (!file_) {
    *atEnd_ = true;
    return false;
  }
  std::FILE* f = file_.get();
  // Each pass adds at most one byte, so the line never exceeds kLineLimit, even when a CR has to
  // be looked past.
  while (line->size() < kLineLimit) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    if (c == '\r') {
      const int next = std::fgetc(f);
      if (next == '\n') {
        line->push_back('\n');
        break;
      }
      // A CR without a LF is kept as text, and the byte after it goes back to the stream for the
      // next pass; one byte of pushback is what the C library guarantees.
      if (next != EOF) std::ungetc(next, f);
      line->push_back('\r');
      continue;
    }
    line->push_back(char(c));
    if (c == '\n') break;
  }
  // The end is flagged only when nothing at all was read, so a last line without a line end still
  // counts as a line. An empty line is not the end, since it holds "\n".
  if (line->empty()) {
    *atEnd_ = true;
    return false;
  }
  return true;
}

// Each "\n" goes out as CR LF, so "a\nb" becomes the four bytes a, CR, LF, b. The stream is opened
// in binary mode, which leaves this conversion as the only one.
bool FileHandle::write(const std::string& text) {
  if (!file_) return false;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  // Flushed at once, so that a full disk shows at the write that met it.
  const bool ok =
      std::fwrite(out.data(), 1, out.size(), file_.get()) == out.size() && std::fflush(file_.get()) == 0;
  // Only the first failure on an opened file is logged; later ones just return false, so a full
  // disk does not flood the log.
  if (!ok && written_ && !written_->failed) {
    written_->failed = true;
    ZulLog_write("Error writing file " + written_->name + "\n");
  }
  return ok;
}

// The open and end states answer only to mode 3, with 1 or 0, and give -1 for other modes. Other
// names go to the base class.
int FileHandle::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kFileHandleOpenNameId) return mode == 3 ? (isOpen() ? 1 : 0) : -1;
  if (nameId == kFileHandleEndNameId) return mode == 3 ? (*atEnd_ ? 1 : 0) : -1;
  return ThingValue::stateValueMode(mode, nameId);
}

Thing* FileHandle::copy() { return new FileHandle(*this); }

// Converts UTF-16 to UTF-8 of at most `limit` bytes. It stops before a character that does not fit
// whole, so with a limit of 1024 and 1023 bytes written, a two-byte character ends the text at
// 1023.
std::string FileCommands_utf8(const std::u16string& text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment skips the low half, which would otherwise be taken for a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form and becomes the replacement
      // character.
      c = 0xFFFD;
    }
    char buf[4];
    std::size_t n;
    if (c < 0x80) {
      buf[0] = char(c);
      n = 1;
    } else if (c < 0x800) {
      // For example 0xE9 becomes C3 A9: the upper bits 3 go into the lead byte and the lower six,
      // 0x29, into the second.
      buf[0] = char(0xC0 | (c >> 6));
      buf[1] = char(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      buf[0] = char(0xE0 | (c >> 12));
      buf[1] = char(0x80 | ((c >> 6) & 0x3F));
      buf[2] = char(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = char(0xF0 | (c >> 18));
      buf[1] = char(0x80 | ((c >> 12) & 0x3F));
      buf[2] = char(0x80 | ((c >> 6) & 0x3F));
      buf[3] = char(0x80 | (c & 0x3F));
      n = 4;
    }
    if (out.size() + n > limit) break;
    out.append(buf, n);
  }
  return out;
}

// ---- table A ----------------------------------------------------------------------

std::uint8_t Volume_name(ExecutionContext*) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  std::string label;
  if (!text.empty()) label = Engine_driveMap().VolumeLabel(text[0]);
  // The cut comes before the dot is removed, so the dot counts among the 12: "ABCDEFGH.IJK" passes
  // whole and ends as the 11 letters "ABCDEFGHIJK". Only the first dot is taken out.
  if (label.size() > 12) label.resize(12);
  if (const auto dot = label.find('.'); dot != std::string::npos) label.erase(dot, 1);
  RefPtr<Thing> s(ScriptText_new(label));
  return ValueStack_ReplaceTop(s.get());
}

std::uint8_t Volume_drive(ExecutionContext*) {
  Engine_setCurrentMessage("drive of volume not implemented on PC");
  return 0;
}

std::uint8_t System_programDirectory(ExecutionContext*) {
  std::string dir = Xf_programDirectory() ? Xf_programDirectory() : "";
  // Scripts get the directory with exactly one backslash added when it has none at its end; an
  // unknown directory becomes a lone backslash.
  if (dir.empty() || dir.back() != '\\') dir.push_back('\\');
  RefPtr<Thing> s(ScriptText_new(dir));
  return ValueStack_PushObject(s.get());
}

std::uint8_t File_exists(ExecutionContext*) { return ReplaceTopWithFlag(&IsFile, false); }
std::uint8_t File_existsLiteral(ExecutionContext* context) { return PushFlagOfLiteral(context, false); }
std::uint8_t File_notExists(ExecutionContext*) { return ReplaceTopWithFlag(&IsFile, true); }
std::uint8_t File_notExistsLiteral(ExecutionContext* context) { return PushFlagOfLiteral(context, true); }
std::uint8_t Directory_exists(ExecutionContext*) { return ReplaceTopWithFlag(&IsDirectory, false); }
std::uint8_t Directory_notExists(ExecutionContext*) { return ReplaceTopWithFlag(&IsDirectory, true); }

std::uint8_t FileHandle_openRead(ExecutionContext* context) { return OpenHandle(context, false); }
std::uint8_t FileHandle_openWrite(ExecutionContext* context) { return OpenHandle(context, true); }

// The handle is on top of the stack and the text below it. A failed write does not fail the
// command; it shows in the log through FileHandle::write.
std::uint8_t FileHandle_write(ExecutionContext* context) {
  auto* h = ValueStack_Operand<FileHandle>(0, Types_fileHandle());
  if (!h) return 0;
  Entry* e = ValueStack_At(1);
  auto* s = e ? dynamic_cast<ScriptText*>(e->value()) : nullptr;
  if (!s) {
    Engine_setCurrentMessage("must be a String");
    return 0;
  }
  h->write(FileCommands_utf8(s->text(), kWriteLimit));
  return context->returnNothingPop2();
}

std::uint8_t FileHandle_writeLineEnd(ExecutionContext* context) {
  auto* h = ValueStack_Operand<FileHandle>(0, Types_fileHandle());
  if (!h) return 0;
  h->write("\n");
  return context->returnNothingPop1();
}

std::uint8_t FileHandle_readLine(ExecutionContext* context) {
  auto* h = ValueStack_Operand<FileHandle>(0, Types_fileHandle());
  if (!h) return 0;
  Entry* e = ValueStack_At(1);
  Thing* target = e ? e->value() : nullptr;
  if (!ScriptText_is(target)) {
    Engine_setCurrentMessage("must be a String");
    return 0;
  }
  std::string line;
  // The result is not needed: at the end of the file the line is empty, so the target string is
  // emptied and the script asks the handle for its end state.
  h->readLine(&line);
  ScriptText_assign(target, line);
  return context->returnNothingPop2();
}

std::uint8_t Window_postUser0(ExecutionContext* context) { return PostWith(context, 0); }
std::uint8_t Window_postUser1(ExecutionContext* context) { return PostWith(context, 1); }
std::uint8_t Window_postUser2(ExecutionContext* context) { return PostWith(context, 2); }

std::uint8_t Window_postUser(ExecutionContext* context) {
  std::string window;
  if (!ScriptText_operand(0, &window)) return 0;
  auto* n = ValueStack_Operand<Quantity>(1, Types_number());
  if (!n) return 0;
  return Post(context, window, n->toInt(), 2);
}

// ---- table B ----------------------------------------------------------------------

std::uint8_t Preload_pathLiteral(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  Preload_path(path.c_str(), false);
  return context->returnNothing();
}

std::uint8_t Preload_pathString(ExecutionContext* context) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  Preload_path(text.c_str(), false);
  return context->returnNothingPop1();
}

std::uint8_t Preload_excludeLiteral(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  Preload_addExclusion(path.c_str());
  return context->returnNothing();
}

std::uint8_t Preload_setLargestFile(ExecutionContext* context) {
  auto* n = ValueStack_Operand<Quantity>(0, Types_number());
  if (!n) return 0;
  Preload_setLargestSize(n->toInt());
  return context->returnTop();
}

// Takes its literal with readString where Preload_pathLiteral uses readPath, and passes true as
// the second argument of Preload_path.
std::uint8_t Preload_treeLiteral(ExecutionContext* context) {
  const std::string text = context->reader().readString();
  Preload_path(text.c_str(), true);
  return context->returnNothing();
}

std::uint8_t Preload_autoDirectoriesOn(ExecutionContext* context) {
  XfCache::instance().autoDirectories = true;
  return context->returnNothing();
}
std::uint8_t Preload_autoDirectoriesOff(ExecutionContext* context) {
  XfCache::instance().autoDirectories = false;
  return context->returnNothing();
}
std::uint8_t Preload_autoFilesOn(ExecutionContext* context) {
  XfCache::instance().autoFiles = true;
  return context->returnNothing();
}
std::uint8_t Preload_autoFilesOff(ExecutionContext* context) {
  XfCache::instance().autoFiles = false;
  return context->returnNothing();
}
std::uint8_t Preload_anyDriveOff(ExecutionContext* context) {
  Xf_setCacheAnyDrive(false);
  return context->returnNothing();
}
std::uint8_t Preload_anyDriveOn(ExecutionContext* context) {
  Xf_setCacheAnyDrive(true);
  return context->returnNothing();
}

std::uint8_t Preload_addExtraPathString(ExecutionContext* context) {
  Entry* e = ValueStack_At(0);
  auto* s = e ? dynamic_cast<ScriptText*>(e->value()) : nullptr;
  if (!s) {
    Engine_setCurrentMessage("must be a String");
    return 0;
  }
  // Text beyond 80 bytes of UTF-8 is cut at a character boundary, not refused.
  Preload_addExtraPath(FileCommands_utf8(s->text(), kExtraPathLimit).c_str());
  return context->returnNothingPop1();
}

std::uint8_t Cache_setBufferSize(ExecutionContext* context) {
  auto* n = ValueStack_Operand<Quantity>(0, Types_number());
  if (!n) return 0;
  const std::int32_t size = n->toInt();
  ZulLog log;
  // Both bounds are allowed. A size such as 70000 is only logged, and the former size stays; the
  // command succeeds either way.
  if (size >= 16 && size <= 65536) {
    log.stream() << "Setting buffer size to " << size << " bytes.\n";
    g_bufferSize = size;
    // Runs after the new size is stored, so a stream opened from here on finds that size in
    // FileCommands_bufferSize.
    if (XfCache* c = Cache()) c->closeIdleStreams();
  } else {
    log.stream() << "Can't use a buffer size of " << size << " bytes.\n";
  }
  return context->returnTop();
}

std::uint8_t Drive_isCdRom(ExecutionContext*) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  // Only the first character counts, so "D:\DATA" asks about D; the empty test comes first, and
  // empty text answers false.
  RefPtr<Thing> f(Flag(!text.empty() && Xf_isCdRomDriveLetter(text[0])));
  return ValueStack_ReplaceTop(f.get());
}

std::uint8_t Cache_logStatistics(ExecutionContext* context) {
  const XfCache::Statistics s = Cache() ? Cache()->statistics() : XfCache::Statistics{};
  ZulLog log;
  log.stream() << "Current cache size: " << s.bytesCached << " bytes.\n"
               << "Cached directories: " << s.directories << "\n"
               << "Stated files:       " << s.statedFiles << "\n"
               << "Cached files:       " << s.cachedFiles << "\n\n";
  return context->returnNothing();
}

std::uint8_t Cache_logTree(ExecutionContext* context) {
  ZulLog log;
  if (XfCache* c = Cache()) c->dumpTree(log.stream());
  return context->returnNothing();
}

std::uint8_t Cache_logSwapList(ExecutionContext* context) {
  ZulLog log;
  if (XfCache* c = Cache()) c->dumpSwapList(log.stream());
  return context->returnNothing();
}

std::uint8_t Cache_logNothing(ExecutionContext* context) {
  ZulLog log;
  return context->returnNothing();
}

std::uint8_t Cache_purge(ExecutionContext* context) {
  if (XfCache* c = Cache()) {
    // A purge that fails ends the command before the exclusions are cleared, so they stay in
    // force. With no cache at all they are still cleared.
    if (!c->purge()) return 0;
  }
  Preload_clearExclusions();
  return context->returnNothing();
}

std::uint8_t File_copy(ExecutionContext* context) {
  std::string source;
  std::string destination;
  if (!ScriptText_operand(1, &source) || !ScriptText_operand(0, &destination)) return 0;
  CopyFileOrTree(source.c_str(), destination.c_str(), false, false, false);
  return context->returnNothingPop2();
}

// Does nothing but pop the two operands that File_copy would have used.
std::uint8_t File_copyReserved(ExecutionContext* context) { return context->returnNothingPop2(); }

std::uint8_t Bale_copyCommand(ExecutionContext* context) {
  std::string source;
  std::string target;
  // The source was pushed first and so lies below the target, at index 1.
  if (!ScriptText_operand(1, &source) || !ScriptText_operand(0, &target)) return 0;
  if (Bale_copy(source.c_str(), target.c_str()) != 0 && Engine_currentMessage) return 0;
  return context->returnNothingPop2();
}

// Deletes the files that match a pattern. For "C:\TEMP\*.TMP" the last component is taken off to
// leave the folder, and each name the search finds is added to it to form a full path. Files
// removed before a failure stay removed.
std::uint8_t File_deleteMatching(ExecutionContext* context) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  std::string pattern;
  if (!IniSect_expandTokens(text, &pattern)) return 0;
  if (XfCache* c = Cache()) c->closeIdleStreams();
  XfPath folder(pattern.c_str());
  folder.removeLast();
  folder.setDirectory(false);
  DosFind find;
  for (int found = DosFind_first(pattern.c_str(), 0, &find); found == 0; found = DosFind_next(&find)) {
    // A name the search found is a name, never a token: "$X.TMP" is deleted
    // like any other file.
    std::string name = find.name;
    // For a folder that is not absolute the name is put into upper case, ASCII letters only,
    // before it is joined.
    if (folder.kind() != XfPath::kAbsolute)
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; });
    XfPath entry = folder;
    entry.addComponent(name.c_str());
    entry.setLiteral(true);
    const std::string full = XfPath_makeAbsolute(std::move(entry)).toString();
    const XfPath path(full.c_str());
    // a cached copy is let go first; one that a stream still reads keeps
    // its file
    if (Xf_statCache().holdsCopy(path) && !Xf_statCache().forget(path)) {
      // The search must be closed here as well, since this return skips the close after the loop.
      DosFind_close(&find);
      Engine_setCurrentMessage("Can't delete file cached to hard disk: " + full);
      return 0;
    }
    const auto host = Engine_hostPath(full);
    std::error_code ec;
    // With an error code the removal does not throw. A file that has no host path or cannot be
    // removed is skipped, and the search goes on.
    if (!host || !std::filesystem::remove(*host, ec)) continue;
    // The cache entry is dropped again once the file is gone, so that the cache does not go on
    // answering for a deleted file.
    Xf_statCache().forget(path);
  }
  DosFind_close(&find);
  return context->returnNothingPop1();
}

std::uint8_t Messages_export(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  if (!ExportMessages(path.c_str())) {
    Engine_setCurrentMessage("Error writing out message files");
    return 0;
  }
  return context->returnNothing();
}

// ---- table C ----------------------------------------------------------------------

std::uint8_t Volume_isMountedNo(ExecutionContext*) {
  RefPtr<Thing> f(Flag(false));
  return ValueStack_ReplaceTop(f.get());
}
std::uint8_t Volume_isMountedYes(ExecutionContext*) {
  RefPtr<Thing> f(Flag(true));
  return ValueStack_ReplaceTop(f.get());
}
std::uint8_t Volume_nothing(ExecutionContext* context) { return context->returnNothing(); }

std::uint8_t Cd_openDoor(ExecutionContext* context) {
  {
    ZulLog log;
    log.stream() << "The disc door cannot be opened on this system.\n";
  }
  return context->returnNothingPop1();
}

// Unlike Volume_nothing, this one has an operand to remove; swapping the two would leave the stack
// one entry off.
std::uint8_t Volume_ignore(ExecutionContext* context) { return context->returnNothingPop1(); }

std::int32_t FileCommands_bufferSize() { return g_bufferSize; }

const TypeRecord* Types_fileHandle() {
  static constinit EngineTypeHandle handle("FileHandle");
  return handle.get();
}

std::uint8_t System_commandWords(ExecutionContext*) {
  // Both types must be present before a list or string value is made.
  if (!Types_list() || !Types_string()) {
    Engine_setCurrentMessage("Lists of strings aren't built into this engine yet");
    return 0;
  }
  const std::string& line = Startup_commandArguments();
  RefPtr<Thing> list(new ListValue());
  std::size_t start = 0;
  // Splits at spaces and newlines only, and a run of them counts as one break: " run  map\n" gives
  // "run" from 1 to 4 and "map" from 6 to 9. An empty line gives an empty list.
  while ((start = line.find_first_not_of(" \n", start)) != std::string::npos) {
    // find_first_of answers npos for a last word with nothing after it, and min turns that into
    // the end of the line.
    const std::size_t stop = std::min(line.find_first_of(" \n", start), line.size());
    RefPtr<Thing> word(ScriptText_new(std::string_view(line).substr(start, stop - start)));
    RefPtr<Entry> entry(new Entry(word.get()));
    list->appendEntry(entry.get());
    start = stop;
  }
  return ValueStack_PushObject(list.get());
}
