/*
 * Checks how a Windows command line is split and how ShellStart runs a program, opens a document
 * or an address, or reports a failure. Real child processes are started: WriteRecorder makes a
 * script that notes its folder and arguments, Finish waits for the child, and Lines reads the
 * notes. Finish has to come before Lines, as the script may still be writing. Paths on drive P:
 * lead into a temporary folder.
 */
#include "platform/shell_start.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/winpath.h"
#include "testkit/tempdir.h"

namespace plat {
namespace {

TEST(SplitCommandLine, WindowsRules) {
  using V = std::vector<std::string>;
  // In a\\"b c" the two backslashes become one and the quote opens a group, so the space stays. A
  // pair of quotes alone gives one empty argument, while an empty line gives none.
  struct Case {
    const char* line;
    V want;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"("C:\Program Files\x" -f)", {R"(C:\Program Files\x)", "-f"}},
      {R"(a\\b c\d)", {R"(a\\b)", R"(c\d)"}},  // backslashes not before a quote stand
      {R"(a\"b)", {R"(a"b)"}},                 // 2n+1 backslashes: a literal quote
      {R"(a\\"b c")", {R"(a\b c)"}},           // 2n: n backslashes, the quote groups
      {R"("")", {""}},
      {R"("a""b" c)", {R"(a"b)", "c"}},
      {R"(; rm -rf / $(x) `y` | z)", {";", "rm", "-rf", "/", "$(x)", "`y`", "|", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.want) << c.line;
}

// A stand-in program: writes its folder and arguments, one a line, to `out`.
void WriteRecorder(const std::filesystem::path& file, const std::filesystem::path& out, int exit_code = 0) {
  // pwd overwrites the file and the arguments are appended, so only the last run is seen. Quoting
  // $@ keeps an argument with spaces on one line.
  std::ofstream(file) << "#!/bin/sh\npwd > '" << out.string()
                      << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string()
                      << "'; done\nexit " << exit_code << "\n";
  chmod(file.c_str(), 0755);
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Waits (bounded) for a started child and answers its exit code, or -1.
int Finish(pid_t pid) {
  // 500 rounds of 10 ms give the child about five seconds.
  for (int i = 0; i < 500; ++i) {
    int code = -1;
    const ProcessState s = PollProcess(pid, &code);
    if (s == ProcessState::kEnded) return code;
    // Asking again would not bring back the exit code of a child that is not known, so the wait
    // stops at once.
    if (s == ProcessState::kUnknown) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

class ShellStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() / "app" / "Sub");
    drives_.Map('P', dir_.Path() / "app");
    out_ = dir_.Path() / "out.txt";
  }
  testkit::TempDir dir_;
  DriveMap drives_;
  std::filesystem::path out_;
};

TEST_F(ShellStartTest, RunsTheProgramWithArgumentsInItsFolder) {
  WriteRecorder(dir_.Path() / "app" / "game", out_, 3);
  // "GAME.EXE" stands for the program "game"; arguments go as they are.
  const ShellStartResult r = ShellStart(drives_, "P:\\GAME.EXE", {"a b", "$(touch x)", ";"}, "P:\\");
  ASSERT_EQ(r.h_inst_app, kShellStarted);
  EXPECT_EQ(Finish(r.pid), 3);
  const auto lines = Lines(out_);
  ASSERT_EQ(lines.size(), 4u);
  // The temporary folder may be reached through a link, which pwd can print resolved, so the
  // canonical path is compared.
  EXPECT_EQ(std::filesystem::path(lines[0]), std::filesystem::canonical(dir_.Path() / "app"));
  EXPECT_EQ(lines[1], "a b");
  EXPECT_EQ(lines[2], "$(touch x)");
  EXPECT_EQ(lines[3], ";");
  // Had a shell read the arguments, touch would have made x in the working folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "app" / "x"));
  EXPECT_EQ(PollProcess(r.pid), ProcessState::kUnknown);  // already collected
}

TEST_F(ShellStartTest, FailuresAreTheShellsNumbers) {
  std::ofstream(dir_.Path() / "app" / "locked") << "#!/bin/sh\n";
  chmod((dir_.Path() / "app" / "locked").c_str(), 0644);
  EXPECT_EQ(ShellStart(drives_, "", {}, "C:\\").h_inst_app, SE_ERR_FNF);
  EXPECT_EQ(ShellStart(drives_, "P:\\missing.exe", {}, "P:\\").h_inst_app, SE_ERR_FNF);
  // A missing folder is told apart from a missing file in a folder that exists.
  EXPECT_EQ(ShellStart(drives_, "P:\\NoFolder\\game.exe", {}, "P:\\NoFolder").h_inst_app, SE_ERR_PNF);
  EXPECT_EQ(ShellStart(drives_, "Q:\\game.exe", {}, "Q:\\").h_inst_app, SE_ERR_PNF);  // no such drive
  // A program that may not be run.
  EXPECT_EQ(ShellStart(drives_, "P:\\locked.exe", {}, "P:\\").h_inst_app, SE_ERR_ACCESSDENIED);
  EXPECT_EQ(ShellErrorOf(ENOENT), 2);
  EXPECT_EQ(ShellErrorOf(ENOTDIR), 3);
  EXPECT_EQ(ShellErrorOf(EACCES), 5);
  EXPECT_EQ(ShellErrorOf(ENOMEM), 8);
  EXPECT_EQ(ShellErrorOf(ENOEXEC), 31);
  // A file that claims to be a program but cannot be run.
  std::ofstream(dir_.Path() / "app" / "broken") << "\x7f"
                                                   "ELF garbage";
  // The execute bit is set, so the refusal comes from the contents. The literal above is split
  // because the E would otherwise be read as part of the hex escape.
  chmod((dir_.Path() / "app" / "broken").c_str(), 0755);
  EXPECT_EQ(ShellStart(drives_, "P:\\broken", {}, "P:\\").h_inst_app, SE_ERR_NOASSOC);
}

TEST_F(ShellStartTest, DocumentsAndAddressesGoToTheOpener) {
  const auto bin = dir_.Path() / "bin";
  std::filesystem::create_directories(bin);
  WriteRecorder(bin / "xdg-open", out_);
  testkit::ScopedEnv path("PATH", bin.c_str());
  std::ofstream(dir_.Path() / "app" / "Sub" / "ReadMe.txt") << "hello";

  ShellStartResult r = ShellStart(drives_, "P:\\SUB\\README.TXT", {"ignored"}, "P:\\SUB");
  ASSERT_EQ(r.h_inst_app, kShellStarted);
  EXPECT_EQ(Finish(r.pid), 0);
  auto lines = Lines(out_);
  // The two lines are the folder and one argument: the document's path as spelled on disk, without
  // "ignored".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::filesystem::path(lines[1]), dir_.Path() / "app" / "Sub" / "ReadMe.txt");

  r = ShellStart(drives_, "https://example.invalid/a b", {}, "P:\\");
  ASSERT_EQ(r.h_inst_app, kShellStarted);
  EXPECT_EQ(Finish(r.pid), 0);
  lines = Lines(out_);
  ASSERT_EQ(lines.size(), 2u);
  // The space does not split the address, which arrives unchanged as one argument.
  EXPECT_EQ(lines[1], "https://example.invalid/a b");

  // Without an opener nothing is associated with a document.
  testkit::ScopedEnv none("PATH", (dir_.Path() / "empty").c_str());
  EXPECT_EQ(ShellStart(drives_, "P:\\Sub\\ReadMe.txt", {}, "P:\\").h_inst_app, SE_ERR_NOASSOC);
}

}  // namespace
}  // namespace plat
