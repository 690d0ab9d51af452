#include "platform/profile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/regular_file.h"
#include "testkit/tempdir.h"

namespace plat {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    auto p = dir_.Path() / "test.ini";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testkit::TempDir dir_;
};

TEST_F(ProfileTest, LookupRules) {
  const std::string text =
      "; leading comment\r\n"
      "orphan=before any section\r\n"
      "[Common]\r\n"
      "  FPS = 15  \r\n"
      "WindowTitle=\"  My Book  \"\r\n"
      "Single='x'\r\n"
      "Lopsided=\"abc'\r\n"
      "fps=99\r\n"
      ";Hidden=1\r\n"
      "NoEquals\r\n"
      "Empty=\r\n"
      "Inner = a = b\r\n"
      "[ Spaced ]\r\n"
      "k=v\r\n"
      "[COMMON]\r\n"
      "Late=1\r\n"
      "FPS=30\r\n";
  const auto f = ProfileFile::Parse(text);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"Common", "FPS", "15"},                   // blanks trimmed
      {"common", "fps", "15"},                   // case-insensitive, first match wins
      {"COMMON", "WindowTitle", "  My Book  "},  // one pair of quotes removed
      {"Common", "Single", "x"},
      {"Common", "Lopsided", "\"abc'"},    // unmatched quotes kept
      {"Common", "Hidden", std::nullopt},  // comment
      {";Hidden", "1", std::nullopt},
      {"Common", "NoEquals", ""},
      {"Common", "Empty", ""},
      {"Common", "Inner", "a = b"},
      {"Spaced", "k", "v"},
      {"Common", "Late", std::nullopt},  // only the first section of a name counts
      {"Missing", "FPS", std::nullopt},
      {"", "orphan", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(f.Get(c.section, c.key), c.want);
  }
}

TEST_F(ProfileTest, LfFilesAndMissingFiles) {
  auto p = Write("[A]\nx=1\ny = two\n");
  char buf[32];
  EXPECT_EQ(ProfileGetString("a", "Y", "def", buf, sizeof buf, p), 3u);
  EXPECT_STREQ(buf, "two");
  EXPECT_EQ(ProfileGetInt("A", "x", 7, p), 1);
  EXPECT_EQ(ProfileGetInt("A", "z", 7, p), 7);
  auto missing = dir_.Path() / "none.ini";
  EXPECT_EQ(ProfileGetString("A", "x", "fallback  ", buf, sizeof buf, missing), 8u);
  EXPECT_STREQ(buf, "fallback");  // trailing blanks of the default dropped
  EXPECT_EQ(ProfileGetInt("A", "x", -5, missing), -5);
  EXPECT_EQ(ProfileGetString("A", "x", nullptr, buf, sizeof buf, missing), 0u);
  EXPECT_STREQ(buf, "");
}

TEST_F(ProfileTest, CutToTheCallersBuffer) {
  auto p = Write("[S]\nlong=abcdefghij\nk1=1\nkey2=2\n[T]\n");
  struct Case {
    const char* key;
    std::uint32_t size;
    std::uint32_t want_ret;
    std::string want;  // bytes up to and including the final NUL(s)
  } cases[] = {
      {"long", 32, 10, std::string("abcdefghij\0", 11)},
      {"long", 11, 10, std::string("abcdefghij\0", 11)},
      {"long", 10, 9, std::string("abcdefghi\0", 10)},
      {"long", 1, 0, std::string("\0", 1)},
      {nullptr, 32, 13, std::string("long\0k1\0key2\0\0", 14)},  // key list
      {nullptr, 9, 7, std::string("long\0k1\0\0", 9)},
      {nullptr, 8, 6, std::string("long\0k\0\0", 8)},
      {nullptr, 7, 5, std::string("long\0\0\0", 7)},
      {nullptr, 2, 0, std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "(list)") + " size " + std::to_string(c.size));
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(ProfileGetString("S", c.key, "", buf, c.size, p), c.want_ret);
    EXPECT_EQ(std::string(buf, c.want.size()), c.want);
    EXPECT_EQ(buf[c.size], 'X');  // nothing written past the buffer
  }
  char buf[32];
  EXPECT_EQ(ProfileGetString(nullptr, nullptr, "", buf, sizeof buf, p), 4u);
  EXPECT_EQ(std::string(buf, 5), std::string("S\0T\0\0", 5));
  EXPECT_EQ(ProfileGetString("S", "long", "", nullptr, 0, p), 0u);
}

TEST_F(ProfileTest, IntegersAsWindowsReadsThem) {
  struct Case {
    const char* text;
    std::int32_t want;
  } cases[] = {
      {"42", 42},
      {"  -17", -17},
      {"+8", 8},
      {"12abc", 12},
      {"abc", 0},
      {"-", 0},
      {"0x1F", 31},
      {"0X10zz", 16},
      {"0b101", 5},
      {"0o17", 15},
      {"09", 9},
      {"4294967295", -1},
      {"2147483648", INT32_MIN},
      {"-0x10", -16},
      {"1 2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseProfileInt(c.text), c.want);
  }
  auto p = Write("[N]\nempty=\nquoted=\"33\"\n");
  EXPECT_EQ(ProfileGetInt("N", "empty", 9, p), 9);
  EXPECT_EQ(ProfileGetInt("N", "quoted", 9, p), 33);
}

TEST_F(ProfileTest, WriteKeepsEveryOtherLine) {
  const std::string before =
      "; settings\r\n"
      "[Common]\r\n"
      "FPS=15 ; not a comment here\r\n"
      "\r\n"
      "[DLLs]\r\n"
      "0=orvax.dll\r\n";
  auto p = Write(before);
  ASSERT_TRUE(ProfileWriteString("common", "Width", "640", p));
  EXPECT_EQ(Read(p),
            "; settings\r\n[Common]\r\nFPS=15 ; not a comment here\r\nWidth=640\r\n\r\n"
            "[DLLs]\r\n0=orvax.dll\r\n");
  ASSERT_TRUE(ProfileWriteString("DLLS", "0", "other.dll", p));
  ASSERT_TRUE(ProfileWriteString("New", "k", "v", p));
  EXPECT_EQ(Read(p),
            "; settings\r\n[Common]\r\nFPS=15 ; not a comment here\r\nWidth=640\r\n\r\n"
            "[DLLs]\r\n0=other.dll\r\n\r\n[New]\r\nk=v\r\n");
  ASSERT_TRUE(ProfileWriteString("Common", "FPS", nullptr, p));
  ASSERT_TRUE(ProfileWriteString("DLLs", nullptr, nullptr, p));
  EXPECT_EQ(Read(p), "; settings\r\n[Common]\r\nWidth=640\r\n\r\n[New]\r\nk=v\r\n");
  // no temporary files left behind; beside the file only the lock file that
  // writers queue on, made once and kept
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"test.ini", ".test.ini.lock"}));
  EXPECT_EQ(LockFileFor(p), dir_.Path() / ".test.ini.lock");
}

TEST_F(ProfileTest, WriteCreatesAndKeepsLfStyle) {
  auto p = dir_.Path() / "fresh.ini";
  ASSERT_TRUE(ProfileWriteString("A", "b", "c", p));
  EXPECT_EQ(Read(p), "[A]\r\nb=c\r\n");
  auto q = Write("[A]\nx=1");
  ASSERT_TRUE(ProfileWriteString("A", "y", "2", q));
  EXPECT_EQ(Read(q), "[A]\nx=1\ny=2");
  // a folder that does not exist: a failure, not a crash
  EXPECT_FALSE(ProfileWriteString("A", "b", "c", dir_.Path() / "no" / "such.ini"));
}

// Editors that save UTF-8 often start the file with a byte-order mark: the
// first section is still a section, and a write keeps the mark.
TEST_F(ProfileTest, AUtf8ByteOrderMarkIsNoPartOfTheFirstLine) {
  const std::string mark = "\xEF\xBB\xBF";
  for (const std::string eol : {"\r\n", "\n"}) {
    const std::string text =
        mark + "[Product]" + eol + "NoInstall=1" + eol + "[Paths]" + eol + "Launch=x" + eol;
    const auto file = Write(text);
    EXPECT_EQ(ProfileFile::Load(file).Get("Product", "NoInstall"), "1");
    EXPECT_EQ(ProfileFile::Load(file).Sections(), (std::vector<std::string>{"Product", "Paths"}));
    EXPECT_EQ(ProfileGetInt("product", "noinstall", 0, file), 1);
    EXPECT_EQ(SettingsFileProblem(Write(mark + "[Product]" + eol)), "");
    EXPECT_EQ(SettingsFileProblem(Write(mark)), "is empty");

    const auto again = Write(text);
    ASSERT_TRUE(ProfileWriteString("Product", "Version", "2", again));
    EXPECT_EQ(Read(again), mark + "[Product]" + eol + "NoInstall=1" + eol + "Version=2" + eol + "[Paths]" +
                               eol + "Launch=x" + eol);
  }
}

TEST_F(ProfileTest, BadFilesGiveDefinedResults) {
  const std::string texts[] = {
      std::string("[unclosed\nk=v\n"),
      std::string("[A]\nk=v\0hidden=1\n", 17),
      std::string("\n\n\r\r\n===\n[]\n=v\n"),
      std::string(100000, '['),
      std::string("[A]\n") + std::string(70000, 'k') + "=v\n",
  };
  for (const auto& t : texts) {
    auto f = ProfileFile::Parse(t);
    (void)f.Get("A", "k");
    (void)f.Sections();
    auto p = Write(t);
    char buf[16];
    ProfileGetString("A", "k", "d", buf, sizeof buf, p);
    EXPECT_LT(std::strlen(buf), sizeof buf);
  }
  auto f = ProfileFile::Load(Write(std::string("[A]\nk=v\0hidden=1\n", 17)));
  EXPECT_EQ(f.Get("A", "k"), "v");
  EXPECT_EQ(f.Get("A", "hidden"), std::nullopt);
}

// Two programs that change one settings file at the same time each keep
// every key they wrote, whether or not the file was there before.
// Programs writing keys into one settings file as fast as they can, started
// together, each forked from a program that has already read and written
// settings (as the product and the engine do): every write answers success
// and every key is there at the end, in a file that was there and in one
// that was not. Each child ends by itself within its watchdog's time.
TEST_F(ProfileTest, ProgramsWritingOneFileAtOnceLoseNothing) {
  struct Case {
    int programs;
    int keys;
    bool existing;
  };
  const Case cases[] = {{2, 300, true}, {2, 300, false}, {4, 150, true}, {4, 150, false}};
  // Every write flushes its file to the disk; in memory the writers meet
  // far more often, and the test stays short.
  const testkit::TempDir memory{testkit::TempDir::InMemory{}};
  // Used before any child is made: whatever the layer keeps open or cached
  // is the children's too.
  const auto used = memory.Path() / "used.ini";
  ASSERT_TRUE(ProfileWriteString("Used", "K", "1", used));
  ASSERT_EQ(ProfileGetInt("Used", "K", 0, used), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.programs) + " programs, " + std::to_string(c.keys) + " keys, " +
                 (c.existing ? "existing" : "new"));
    const auto file = memory.Path() / (std::to_string(c.programs) + (c.existing ? "shared.ini" : "new.ini"));
    if (c.existing) {
      ASSERT_TRUE(ProfileWriteString("Other", "Kept", "1", file));
    }
    char buf[8];
    ProfileGetString("Other", "Kept", "", buf, sizeof buf, file);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int who = 0; who < c.programs; ++who) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::alarm(60);  // a writer that waited for ever would end here
        ::close(go[1]);
        char ch;
        if (::read(go[0], &ch, 1) != 0) ::_exit(100);  // all start when the pipe closes
        int failed = 0;
        const std::string value = "v" + std::to_string(who);
        for (int i = 0; i < c.keys; ++i) {
          const std::string key = "P" + std::to_string(who) + "K" + std::to_string(i);
          failed += !ProfileWriteString("Keys", key.c_str(), value.c_str(), file);
        }
        ::_exit(failed > 99 ? 99 : failed);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status)) << "a writer was held past its watchdog";
      EXPECT_EQ(WEXITSTATUS(status), 0) << "writes answered failure";
    }
    const ProfileFile f = ProfileFile::Load(file);
    int found = 0;
    for (int who = 0; who < c.programs; ++who)
      for (int i = 0; i < c.keys; ++i)
        found +=
            f.Get("Keys", "P" + std::to_string(who) + "K" + std::to_string(i)) == "v" + std::to_string(who);
    EXPECT_EQ(found, c.programs * c.keys);
    if (c.existing) {
      EXPECT_EQ(f.Get("Other", "Kept"), "1");
    }
  }
}

// While one program holds a settings file (one that is there and one not
// there yet) to write it, others still read it at once; a file in a folder
// that is not there is refused.
TEST_F(ProfileTest, ReadersAreNeverHeldByAWriter) {
  const auto file = Write("[S]\nK=7\n");
  const auto fresh = dir_.Path() / "fresh.ini";
  const FileWriteLock held(file);
  const FileWriteLock heldFolder(fresh);
  ASSERT_TRUE(held.Held());
  ASSERT_TRUE(heldFolder.Held());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(60);  // a reader that waited would end here
    char buf[16] = {};
    int failed = 0;
    if (ProfileGetInt("S", "K", 0, file) != 7) failed |= 1;
    if (ProfileGetString("S", "K", "none", buf, sizeof buf, fresh) != 4 || std::strcmp(buf, "none") != 0)
      failed |= 2;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "a reader waited for the writer";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file, 2: the file not there yet";
  EXPECT_FALSE(ProfileWriteString("S", "K", "v", dir_.Path() / "no folder" / "x.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "no folder"));
}

// A writer that dies while it holds a settings file lets the next one in:
// the lock goes with the program, the file it left behind holds nothing.
TEST_F(ProfileTest, AWriterThatDiedHoldsNothing) {
  const auto file = Write("[S]\nK=old\n");
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::alarm(60);
    const FileWriteLock lock(file);
    const char ch = lock.Held() ? 'y' : 'n';
    if (::write(held[1], &ch, 1) != 1) ::_exit(1);
    ::pause();  // killed here, the lock still held
    ::_exit(1);
  }
  ::close(held[1]);
  char ch = 0;
  ASSERT_EQ(::read(held[0], &ch, 1), 1);
  ::close(held[0]);
  EXPECT_EQ(ch, 'y');
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::alarm(20);  // a writer held by the dead one would end here
    ::_exit(ProfileWriteString("S", "K", "new", file) ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status)) << "the writer waited for a dead one";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(file), "[S]\nK=new\n");
}

// In a folder the program cannot write, where no lock file can be made, a
// writable settings file is refused with the folder's reason (not as if
// something were missing), stays as it was and is still read. Root writes
// any folder: the writer then runs as the user nobody.
TEST_F(ProfileTest, AFolderThatCannotBeWrittenRefusesWritesAndStillReads) {
  constexpr int kCannot = 77;
  const auto folder = dir_.Path() / "kept";
  std::filesystem::create_directory(folder);
  const auto file = folder / "kept.ini";
  std::ofstream(file, std::ios::binary) << "[S]\nK=old\n";
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(60);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kCannot);
    int failed = 0;
    errno = 0;
    if (ProfileWriteString("S", "K", "new", file)) failed |= 1;
    if (errno != EACCES) failed |= 2;
    char buf[16] = {};
    if (ProfileGetString("S", "K", "", buf, sizeof buf, file) != 3 || std::strcmp(buf, "old") != 0)
      failed |= 4;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannot) GTEST_SKIP() << "could not run as another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written, 2: another reason, 4: not read";
  EXPECT_EQ(Read(file), "[S]\nK=old\n");
  EXPECT_FALSE(std::filesystem::exists(LockFileFor(file)));
}

// A settings file marked read-only, or one that is a link, is not written:
// the write answers failure and the file (and what a link leads to) stays.
TEST_F(ProfileTest, ReadOnlyAndLinkedFilesAreNotWrittenOver) {
  const auto locked = Write("[S]\nK=old\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);  // by the mode bits: holds for root too
  const auto target = dir_.WriteFile("elsewhere.ini", "[S]\nK=target\n");
  const auto link = dir_.Path() / "link.ini";
  std::filesystem::create_symlink(target, link);
  const auto dangling = dir_.Path() / "dangling.ini";
  std::filesystem::create_symlink(dir_.Path() / "nowhere.ini", dangling);
  const int why[] = {EACCES, ELOOP, ELOOP};
  int k = 0;
  for (const auto& file : {locked, link, dangling}) {
    errno = 0;
    EXPECT_FALSE(ProfileWriteString("S", "K", "new", file)) << file;
    EXPECT_EQ(errno, why[k++]) << file;
    EXPECT_FALSE(ProfileWriteString("S", "K", nullptr, file)) << file;
    EXPECT_FALSE(WriteFileAtomically(file, "[S]\nK=new\n")) << file;
  }
  EXPECT_EQ(Read(locked), "[S]\nK=old\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(target), "[S]\nK=target\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "nowhere.ini"));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"test.ini", "elsewhere.ini", "link.ini", "dangling.ini"}));
}

}  // namespace
}  // namespace plat
