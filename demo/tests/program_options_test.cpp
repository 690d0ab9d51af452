// The three programs a user starts, asked about themselves: --help and
// --version answer on the standard output with exit code 0 and start
// nothing; an option a program does not know is refused in one line with a
// non-zero code.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "demo/tests/run_support.h"
#include "platform/dynlib.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramOptions, HelpVersionAndUnknownOptions) {
  testkit::TempDir tmp;
  const fs::path data = tmp.Path() / "data";
  struct Case {
    const char* program;
    const char* app;  // the folder of its per-user files
  };
  for (const Case& c :
       {Case{"dabblix", "crayvonne"}, Case{"vantrel", "crayvonne"}, Case{"kestrun", "kestrun"}}) {
    SCOPED_TRACE(c.program);
    // No display and no headless switch: a program that started anyway would complain.
    const std::string run = "cd '" + tmp.Path().string() +
                            "' && env -u DISPLAY -u WAYLAND_DISPLAY -u DABBLIX_HEADLESS -u KESTRUN_HEADLESS "
                            "XDG_DATA_HOME='" +
                            data.string() + "' VANTREL_DESKTOP=1024x768x32 timeout 60 '" +
                            (plat::ProgramDirectory() / c.program).string() + "' ";
    std::string out;
    ASSERT_EQ(demotest::RunShell(run + "--help", tmp.Path() / "out.txt", out), 0) << out;
    EXPECT_EQ(out.rfind(std::string("usage: ") + c.program, 0), 0u) << out;
    EXPECT_NE(out.find("Files: "), std::string::npos) << out;
    EXPECT_NE(out.find((data / c.app / "drive_c").string()), std::string::npos) << out;
    EXPECT_EQ(out.find("Please, insert"), std::string::npos) << out;

    ASSERT_EQ(demotest::RunShell(run + "--version", tmp.Path() / "out.txt", out), 0) << out;
    EXPECT_EQ(out.rfind(std::string(c.program) + " (Crayvonne for Linux) ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

    const int code = demotest::RunShell(run + "--no-such-option", tmp.Path() / "out.txt", out);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(code, 124) << "still running after a minute";
    EXPECT_EQ(out.rfind(std::string(c.program) + ": unknown option --no-such-option", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

// The launcher's exit codes are part of its help.
TEST(ProgramOptions, TheLaunchersHelpSaysWhatItsExitCodesMean) {
  testkit::TempDir tmp;
  std::string out;
  ASSERT_EQ(demotest::RunShell("'" + (plat::ProgramDirectory() / "vantrel").string() + "' --help",
                               tmp.Path() / "out.txt", out),
            0);
  std::string flat = out;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_NE(flat.find("Exit status: 0 the program was started, 1 the display warning was cancelled, 2 the "
                      "settings file could not be read or the program could not be started."),
            std::string::npos)
      << out;
}

}  // namespace
