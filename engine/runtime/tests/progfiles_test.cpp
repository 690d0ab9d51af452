// The command line, code files in the open-files table, line tables and
// the code reader.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/assoc.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/tests/program_support.h"

namespace {

using enginetest::ProgramTest;
using testkit::CodeAssembler;
using testkit::ProgramWriter;

// A program whose runtime group takes the ids that code files report.
const RegRow kRows[] = {
    {RegKind::kType, "T"},
    {RegKind::kNameId, "no fit"},
    {RegKind::kNameId, "no name"},
    {RegKind::kNameId, "list"},
    {RegKind::kNameId, "no source"},
    {RegKind::kNameId, "no code file"},
    {RegKind::kNameId, "stamp"},
    {RegKind::kNameId, "no line"},
    {RegKind::kNameId, "no slot"},
    {RegKind::kNative, "CodeFiles_AllowMissingOn"},
    {RegKind::kNative, "CodeFiles_AllowMissingOff"},
};
const RegGroup kGroups[] = {{"script runtime", kRows}};

class CodeFilesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    program_ = ProgramWriter::ForRegistration(kGroups);
    program_.main_code = std::string(16, '\0');
    writeProgram(program_);
    Startup_BindAndCheck(kGroups);
  }
  ProgramWriter program_;
};

TEST_F(CodeFilesTest, CodeFilesAreLoadedOnceAndLeaveTheTableWhenReleased) {
  put("GAME/SUB/MAIN.PAC", testkit::CodeFileBytes(program_.stamp, "\x01\x02\x03\x04"));
  std::string key;
  ProgramFiles_CodeFileName(&key, "SUB\\main.zul");
  EXPECT_EQ(key, "SUB\\MAIN.ZUL");
  ProgramFiles_CodeFileName(&key, "MAIN.TXT");
  EXPECT_EQ(key, "MAIN.TXT");
  {
    RefPtr<CodeFile> a = ProgramFiles_Find("SUB\\MAIN.ZUL");
    RefPtr<CodeFile> b = ProgramFiles_Find("sub\\main.zul");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->size(), 4u);
    EXPECT_EQ(a->startOffset(), 0u);
    EXPECT_STREQ(a->path().c_str(), "SUB\\MAIN.ZUL");
    EXPECT_EQ(std::memcmp(a->lockCode(), "\x01\x02\x03\x04", 4), 0);
    EXPECT_TRUE(ProgramFiles_table()->contains("SUB\\MAIN.ZUL"));
  }
  EXPECT_FALSE(ProgramFiles_table()->contains("SUB\\MAIN.ZUL"));
  // the main stream lies in the startup file
  CodeFile* main = ProgramFiles_mainCode();
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(main->path().c_str(), "START.nfx");
  EXPECT_EQ(main->size(), 16u);
}

TEST_F(CodeFilesTest, WrongStampAndMissingCodeFilesAreFatalUnlessAllowed) {
  put("GAME/OLD.PAC", testkit::CodeFileBytes(program_.stamp + 1, "\x01\x02"));
  put("GAME/TINY.PAC", "\x01");
  EXPECT_FATAL(ProgramFiles_Find("OLD.ZUL"), "script runtime: stamp OLD.PAC");
  EXPECT_FATAL(ProgramFiles_Find("TINY.ZUL"), "script runtime: stamp TINY.PAC");
  EXPECT_FATAL(ProgramFiles_Find("GONE.ZUL"), "script runtime: no code file GONE.ZUL");
  EXPECT_FATAL(ProgramFiles_Load("GONE.ZUL"), "script runtime: no code file GONE.PAC");
  CodeFiles_AllowMissingOn(nullptr);
  RefPtr<CodeFile> empty = ProgramFiles_Find("GONE.ZUL");
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->lockCode(), nullptr);
  CodeFiles_AllowMissingOff(nullptr);
  EXPECT_FALSE(CodeFiles_allowMissing());
}

// Code read again after the cache purged it comes from a file that may have
// been rebuilt since: a stamp other than the running program's is refused
// as at the first load, for a code file and for the main stream alike; the
// same file read again is used.
TEST_F(CodeFilesTest, CodeReadAgainAfterAPurgeMustStillBearTheProgramsStamp) {
  auto purge = [] { ASSERT_TRUE(enginetest::PurgeCacheNow()); };
  put("GAME/RE.PAC", testkit::CodeFileBytes(program_.stamp, "\x01\x02\x03\x04"));
  RefPtr<CodeFile> f = ProgramFiles_Find("RE.ZUL");
  ASSERT_EQ(std::memcmp(f->lockCode(), "\x01\x02\x03\x04", 4), 0);
  purge();
  ASSERT_EQ(f->handle().word(), 1u) << "the code was not purged";
  EXPECT_EQ(std::memcmp(f->lockCode(), "\x01\x02\x03\x04", 4), 0);
  purge();
  put("GAME/RE.PAC", testkit::CodeFileBytes(program_.stamp + 1, "\x05\x06\x07\x08"));
  EXPECT_FATAL(f->lockCode(), "script runtime: stamp RE.PAC");

  CodeFile* main = ProgramFiles_mainCode();
  ASSERT_TRUE(main && main->lockCode());
  purge();
  ASSERT_EQ(main->handle().word(), 1u) << "the main code was not purged";
  ProgramWriter rebuilt = program_;
  rebuilt.stamp += 1;
  writeProgram(rebuilt);
  bool refused = false;
  try {
    main->lockCode();
  } catch (const enginetest::FatalError& e) {
    refused = true;
    EXPECT_EQ(e.text.rfind("script runtime: stamp ", 0), 0u) << e.text;
    EXPECT_NE(e.text.find("START.inf"), std::string::npos) << e.text;
  }
  EXPECT_TRUE(refused);
}

TEST_F(CodeFilesTest, LineTablesFindTheFirstPairAtOrAfterTheOffset) {
  put("GAME/MAIN.PAC", testkit::CodeFileBytes(program_.stamp, std::string(40, '\0')));
  put("GAME/MAIN.dZU", golden("program_lines.hex"));
  RefPtr<CodeFile> f = ProgramFiles_Find("MAIN.ZUL");
  std::string source;
  std::int32_t offset = 0;
  // code offset 20 is 24 in the file: past the first record, inside the second
  CodeFiles_FindLine(f.get(), 20, &source, &offset);
  EXPECT_EQ(source, "B.TXT");
  EXPECT_EQ(offset, 300);
  CodeFiles_FindLine(f.get(), 0, &source, &offset);
  EXPECT_EQ(source, "A.TXT");
  EXPECT_EQ(offset, 100);
  EXPECT_FATAL(CodeFiles_FindLine(f.get(), 27, &source, &offset), "script runtime: no line31 in MAIN.ZUL  ");
  // the main stream's table is "dnf"; its offsets count from the file's start
  EXPECT_EQ(CodeFiles_LineTableName("START.nfx"), "START.dnf");
  EXPECT_EQ(CodeFiles_LineTableName("A.PAC"), "A.dPA");
  put("GAME/START.dnf",
      testkit::LineTableBytes({{"S.ZUL", {{std::int32_t(ProgramFiles_mainCode()->startOffset()) + 6, 9}}}}));
  CodeFiles_FindLine(ProgramFiles_mainCode(), 6, &source, &offset);
  EXPECT_EQ(source, "S.ZUL");
  EXPECT_EQ(offset, 9);
  // a count that runs past the file ends the search
  std::string bad = golden("program_lines.hex");
  bad[28] = '\x7F';
  put("GAME/MAIN.dZU", bad);
  EXPECT_FATAL(CodeFiles_FindLine(f.get(), 20, &source, &offset), "script runtime: no line24 in MAIN.ZUL  ");
  // a table named after the code file itself is found as well
  put("GAME/OTHER.PAC", testkit::CodeFileBytes(program_.stamp, std::string(40, '\0')));
  put("GAME/OTHER.dPA", golden("program_lines.hex"));
  RefPtr<CodeFile> other = ProgramFiles_Find("OTHER.ZUL");
  CodeFiles_FindLine(other.get(), 20, &source, &offset);
  EXPECT_EQ(source, "B.TXT");
  EXPECT_EQ(offset, 300);
}

TEST_F(CodeFilesTest, ReaderReadsEveryOperandForm) {
  CodeAssembler inner, big, code;
  inner.Word(0x1234);
  big.Raw(std::string(65538, 'x'));
  code.Word(0xFFFE)
      .Int32(-5)
      .Dbl(2.25)
      .String("")
      .String("a")
      .String("ab")
      .Type(0)
      .Command(1)
      .String("..\\PIC\\X.BMP")
      .Block(inner)
      .Block(big)
      .Word(7)
      .Word(8)
      .Word(9);
  put("GAME/SUB/OPS.PAC", testkit::CodeFileBytes(program_.stamp, code.Bytes()));
  RefPtr<CodeFile> f = ProgramFiles_Find("SUB\\OPS.ZUL");
  RefPtr<CodeBlock> whole(new CodeBlock(f.get(), 0, f->size()));
  CodeReader r(whole.get());
  EXPECT_EQ(r.statement, -1);
  EXPECT_EQ(r.readWord(), 0xFFFE);
  EXPECT_EQ(r.readInt32(), -5);
  EXPECT_EQ(r.readDouble(), 2.25);
  std::uint32_t at = r.position();
  EXPECT_STREQ(r.readString(), "");
  EXPECT_EQ(r.position(), at + 2);
  EXPECT_STREQ(r.readString(), "a");
  EXPECT_EQ(r.position(), at + 4);
  EXPECT_STREQ(r.readString(), "ab");
  EXPECT_EQ(r.position(), at + 8);
  EXPECT_EQ(r.readTypeRecord(), TypeRecord_ByNumber(0));
  EXPECT_EQ(r.readCommandSlot(), CommandTable_SlotAt(1));
  EXPECT_STREQ(r.readPath().c_str(), "PIC\\X.BMP");
  RefPtr<CodeBlock> b = r.skipBlock();
  EXPECT_EQ(b->end - b->start, 2u);
  // length 0x8001 0x0002: 65538 bytes
  RefPtr<CodeBlock> large = r.skipBlock();
  EXPECT_EQ(large->end - large->start, 65538u);
  r.skipTwoWords();
  EXPECT_EQ(r.readWord(), 9);
  EXPECT_TRUE(r.atEnd());
  CodeReader in(b.get());
  EXPECT_EQ(in.readWord(), 0x1234);
  in.goBack(2);
  EXPECT_EQ(in.readWord(), 0x1234);
}

TEST_F(CodeFilesTest, DamagedCodeNeverReadsOutsideItsBlock) {
  struct Case {
    const char* what;
    std::string code;
    std::function<void(CodeReader&)> read;
  };
  auto bytes = [](std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
  };
  const std::vector<Case> cases = {
      {"word past the end", bytes({1}), [](CodeReader& r) { r.readWord(); }},
      {"int past the end", bytes({1, 2, 3}), [](CodeReader& r) { r.readInt32(); }},
      {"double past the end", bytes({1, 2, 3, 4, 5, 6, 7}), [](CodeReader& r) { r.readDouble(); }},
      {"string without its NUL", "abc", [](CodeReader& r) { r.readString(); }},
      {"string without its pad", bytes({'a', 'b', 0}), [](CodeReader& r) { r.readString(); }},
      {"block past the end", bytes({9, 0, 1, 2}), [](CodeReader& r) { r.skipBlock(); }},
      {"long block past the end", bytes({1, 0x80, 2, 0}), [](CodeReader& r) { r.skipBlock(); }},
      {"type inside a record", bytes({0xFF, 0xFF}), [](CodeReader& r) { r.readTypeRecord(); }},
      {"type past the table", bytes({0x00, 0x90}), [](CodeReader& r) { r.readTypeRecord(); }},
      {"command inside an entry", bytes({2, 0}), [](CodeReader& r) { r.readCommandSlot(); }},
      {"command past the table", bytes({0xFF, 0x7F}), [](CodeReader& r) { r.readCommandSlot(); }},
      {"going back before the block", bytes({1, 0}),
       [](CodeReader& r) {
         r.readWord();
         r.goBack(4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // the block is the whole file but its last word, which the reader
    // never reaches
    put("GAME/BAD.PAC", testkit::CodeFileBytes(program_.stamp, c.code + "zz"));
    RefPtr<CodeFile> f = ProgramFiles_Find("BAD.ZUL");
    RefPtr<CodeBlock> block(new CodeBlock(f.get(), 0, f->size() - 2));
    CodeReader r(block.get());
    EXPECT_FATAL(c.read(r), "The compiled code is damaged in BAD.PAC");
  }
  RefPtr<CodeFile> f = ProgramFiles_Find("BAD.ZUL");
  RefPtr<CodeBlock> tooLong(new CodeBlock(f.get(), 0, f->size() + 1));
  EXPECT_FATAL(CodeReader r(tooLong.get()), "The compiled code is damaged in BAD.PAC");
}

TEST_F(CodeFilesTest, PurgedCodeIsReadAgain) {
  put("GAME/P.PAC", testkit::CodeFileBytes(program_.stamp, std::string("\x05\x00\x06\x00", 4)));
  RefPtr<CodeFile> f = ProgramFiles_Find("P.ZUL");
  // a purge empties the handle; the next lock reads the file again
  f->handle().resize(0);
  RefPtr<CodeBlock> whole(new CodeBlock(f.get(), 0, f->size()));
  CodeReader r(whole.get());
  EXPECT_EQ(r.readWord(), 5);
  EXPECT_EQ(r.readWord(), 6);
}

// The code's cache block is locked for every read: a block locked in
// between makes it the most recently used again at the next word, and a
// purge in between reads the file again.
TEST_F(CodeFilesTest, EveryReadLocksTheCodeBlock) {
  put("GAME/L.PAC",
      testkit::CodeFileBytes(program_.stamp, std::string("\x05\x00\x06\x00\x07\x00\x08\x00", 8)));
  RefPtr<CodeFile> f = ProgramFiles_Find("L.ZUL");
  RefPtr<CodeBlock> whole(new CodeBlock(f.get(), 0, f->size()));
  CodeReader r(whole.get());
  EXPECT_EQ(r.readWord(), 5);
  EXPECT_NE(f->handle().lockedAlready(), nullptr);
  MemCacheHandle other(64);
  ASSERT_NE(other.lock(), nullptr);
  EXPECT_EQ(f->handle().lockedAlready(), nullptr);
  EXPECT_EQ(r.readWord(), 6);
  EXPECT_NE(f->handle().lockedAlready(), nullptr);
  EXPECT_EQ(other.lockedAlready(), nullptr);
  f->handle().resize(0);
  EXPECT_EQ(r.readWord(), 7);
  EXPECT_EQ(r.readWord(), 8);
  EXPECT_TRUE(r.atEnd());
}

// What the cache may do between two reads: the code block moved, gone or
// no longer the most recently used. The reader keeps the address it locked
// last, so each of these must send it back to the block wherever it lies
// now; the bytes where the block lay are overwritten so that a read from
// there shows.
TEST_F(CodeFilesTest, ReadsFollowTheCodeBlockWhateverTheCacheDoesBetween) {
  constexpr int kWords = 64;
  std::string code;
  for (int i = 0; i < kWords; ++i) {
    code.push_back(char(i * 3 + 1));
    code.push_back(char(i));
  }
  // `below` was taken just before the code block, so lies under it
  struct Case {
    const char* what;
    std::function<void(CodeFile&, MemCacheHandle& below)> between;
  };
  auto overwrite = [](MemCacheHandle& h, std::size_t n) {
    h.resize(n);
    std::memset(h.lock(), 0xEE, n);
  };
  const std::vector<Case> cases = {
      {"another block locked", [](CodeFile&, MemCacheHandle& below) { below.lock(); }},
      {"freed", [](CodeFile& f, MemCacheHandle&) { f.handle().resize(0); }},
      {"purged to make room",
       [&](CodeFile& f, MemCacheHandle&) {
         MemCacheHandle room;
         overwrite(room, MemCache::freeInMiddle() + MemCache::freeAtEnd() + f.handle().dataSize());
         ASSERT_EQ(f.handle().word() & ~1u, 0u) << "the code block is still there";
       }},
      {"moved down, still the most recently used",
       [&](CodeFile& f, MemCacheHandle& below) {
         const std::uint32_t was = f.handle().word();
         below.resize(0);
         MemCache::setCompactEveryAllocation(true);
         {
           MemCacheHandle over;  // over where the code lay, then gone
           overwrite(over, 4096);
         }
         MemCache::setCompactEveryAllocation(false);
         ASSERT_NE(f.handle().word(), was) << "the code block did not move";
         ASSERT_NE(f.handle().lockedAlready(), nullptr) << "the code block is not the newest";
       }},
      {"moved down, another block newer",
       [&](CodeFile& f, MemCacheHandle& below) {
         const std::uint32_t was = f.handle().word();
         below.resize(0);
         MemCache::setCompactEveryAllocation(true);
         overwrite(below, 4096);  // over where the code lay
         MemCache::setCompactEveryAllocation(false);
         ASSERT_NE(f.handle().word(), was) << "the code block did not move";
       }},
  };
  // A reader started after the change (a loop's next round, a procedure
  // call) must find the block too, not where the last lock left it; with
  // the fast paths off it always locks.
  int n = 0;
  for (const bool fast : {true, false}) {
    EngineFast_setEnabled(fast);
    for (const bool freshReader : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (freshReader ? ", then a new reader" : "") +
                     (fast ? "" : ", fast paths off"));
        const std::string name = "C" + std::to_string(n++);
        put("GAME/" + name + ".PAC", testkit::CodeFileBytes(program_.stamp, code));
        MemCacheHandle below(256);
        RefPtr<CodeFile> f = ProgramFiles_Find((name + ".ZUL").c_str());
        RefPtr<CodeBlock> whole(new CodeBlock(f.get(), 0, f->size()));
        CodeReader r(whole.get());
        EXPECT_EQ(r.readWord(), 1);
        EXPECT_EQ(r.readWord(), 4 | 1 << 8);
        c.between(*f, below);
        if (freshReader) {
          RefPtr<CodeBlock> tail(new CodeBlock(f.get(), 4, f->size()));
          CodeReader fresh(tail.get());
          for (int i = 2; i < kWords; ++i) EXPECT_EQ(fresh.readWord(), (i * 3 + 1) | i << 8) << "word " << i;
          EXPECT_TRUE(fresh.atEnd());
        }
        for (int i = 2; i < kWords; ++i) EXPECT_EQ(r.readWord(), (i * 3 + 1) | i << 8) << "word " << i;
        EXPECT_TRUE(r.atEnd());
        MemCache::check();
      }
    }
  }
  EngineFast_setEnabled(true);
}

// A new reader of a code file takes the address of the last lock only for
// that same file: readers of two files in turn each read their own bytes,
// also after one file went and another was made.
TEST_F(CodeFilesTest, NewReadersReadTheirOwnFile) {
  put("GAME/A.PAC", testkit::CodeFileBytes(program_.stamp, std::string("\x0A\x00\x0B\x00", 4)));
  put("GAME/B.PAC", testkit::CodeFileBytes(program_.stamp, std::string("\x0C\x00\x0D\x00", 4)));
  put("GAME/C.PAC", testkit::CodeFileBytes(program_.stamp, std::string("\x0E\x00\x0F\x00", 4)));
  RefPtr<CodeFile> a = ProgramFiles_Find("A.ZUL");
  auto firstWord = [](CodeFile* file) {
    RefPtr<CodeBlock> block(new CodeBlock(file, 0, file->size()));
    CodeReader r(block.get());
    return r.readWord();
  };
  {
    RefPtr<CodeFile> b = ProgramFiles_Find("B.ZUL");
    EXPECT_EQ(firstWord(a.get()), 0x0A);
    EXPECT_EQ(firstWord(b.get()), 0x0C);
    EXPECT_EQ(firstWord(a.get()), 0x0A);
    EXPECT_EQ(firstWord(b.get()), 0x0C);
  }
  RefPtr<CodeFile> c = ProgramFiles_Find("C.ZUL");
  EXPECT_EQ(firstWord(c.get()), 0x0E);
  EXPECT_EQ(firstWord(a.get()), 0x0A);
  EXPECT_EQ(firstWord(c.get()), 0x0E);
  MemCache::check();
}

// ---- command line -----------------------------------------------------------

class CommandLineTest : public ProgramTest {};

TEST_F(CommandLineTest, ChoosesTheProgramFileOrTheBaleBesideTheEngine) {
  put("GAME/MAIN.PAC", "x");
  put("GAME/MAIN.ZUL", "x");
  put("ENGINE/x.abc", "x");
  Startup_setExecutablePath("C:\\ENGINE\\KESTRUN.EXE");
  std::string dir;
  Startup_ParseCommandLine("kestrun C:\\GAME\\MAIN.PAC", &dir);
  EXPECT_EQ(dir, "C:\\GAME");
  EXPECT_EQ(Startup_program().fileName, "MAIN.ZUL");
  EXPECT_EQ(Startup_program().path, "C:\\GAME\\MAIN.PAC");
  EXPECT_STREQ(Xf_homeDirectory(), "C:\\GAME");

  Startup_ParseCommandLine("kestrun C:\\ENGINE\\x.abc -home C:\\GAME -x", &dir);
  EXPECT_EQ(dir, "C:\\ENGINE\\KESTRUN.BAL");
  EXPECT_EQ(Startup_program().fileName, "abc.ZUL");
  EXPECT_EQ(Startup_program().path, "C:\\ENGINE\\KESTRUN.BAL\\abc.ZUL");
  EXPECT_STREQ(Xf_homeDirectory(), "C:\\GAME");
  EXPECT_STREQ(Xf_programDirectory(), "C:\\ENGINE\\KESTRUN.BAL");

  Startup_ParseCommandLine("kestrun", &dir);
  EXPECT_EQ(dir, "C:\\ENGINE\\KESTRUN.BAL\\");
  EXPECT_EQ(Startup_program().fileName, "START.ZUL");
  Startup_ParseCommandLine("kestrun -inifile X.INI", &dir);
  EXPECT_EQ(Startup_program().fileName, "START.ZUL");

  // a host program without an extension has its bale beside it too
  Startup_setExecutablePath("C:\\ENGINE\\kestrun");
  Startup_ParseCommandLine("kestrun", &dir);
  EXPECT_EQ(dir, "C:\\ENGINE\\kestrun.BAL\\");
}

TEST_F(CommandLineTest, BadArgumentsAreFatal) {
  put("GAME/NOEXT", "x");
  put("GAME/A.XYZ", "x");
  std::string dir;
  EXPECT_FATAL(Startup_ParseCommandLine("kestrun C:\\GAME\\NONE.ZUL", &dir),
               "Can't find the file C:\\GAME\\NONE.ZUL");
  EXPECT_FATAL(Startup_ParseCommandLine("kestrun C:\\GAME\\NOEXT", &dir),
               "The file specified doesn't have an extension: NOEXT");
  Startup_setExecutablePath("C:\\ENGINE\\KESTRUN.COM");
  EXPECT_FATAL(Startup_ParseCommandLine("kestrun C:\\GAME\\A.XYZ", &dir),
               "Invalid program filename: C:\\ENGINE\\KESTRUN.COM");
  Startup_setExecutablePath(("C:\\" + std::string(500, 'E') + ".EXE").c_str());
  EXPECT_FATAL(Startup_ParseCommandLine("kestrun", &dir),
               "Invalid program filename: C:\\" + std::string(500, 'E') + ".EXE");
}

}  // namespace
