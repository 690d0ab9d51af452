// The engine program end to end: a program made from the engine's own
// registration tables, run by kestrun in a process of its own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "engine/runtime/registration.h"
#include "testkit/engine_program.h"
#include "testkit/tempdir.h"

namespace {

class KestrunTest : public ::testing::Test {
 protected:
  // Writes the program into a folder of its own and runs kestrun on it;
  // answers the exit code.
  int run(const testkit::Script& code) {
    const std::filesystem::path game = dir_.Path() / "game";
    std::filesystem::create_directories(game);
    const testkit::ProgramWriter& w = program_.Writer();
    std::ofstream(game / "START.inf", std::ios::binary) << w.StartupFile();
    std::ofstream(game / "START.dna", std::ios::binary) << w.NameFile();
    std::ofstream(game / "START.PAC", std::ios::binary) << testkit::CodeFileBytes(w.stamp, code.Bytes());
    std::ofstream(game / "START.ZUL") << "the program's source\n";
    const std::string command = "XDG_DATA_HOME='" + (dir_.Path() / "data").string() + "' '" + KESTRUN_PATH +
                                "' '" + (game / "START.ZUL").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What the main log holds after the run.
  std::string log() const {
    std::ifstream in(dir_.Path() / "data" / "kestrun" / "drive_c" / "zul.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  testkit::TempDir dir_;
  testkit::EngineProgram program_{Registration_Groups()};
};

TEST_F(KestrunTest, RunsAProgramToItsEndQuitsAndFailsWith39) {
  EXPECT_EQ(run(testkit::Script(program_)), 0) << log();  // no code: no player is left
  EXPECT_EQ(run(testkit::Script(program_).Cmd("Players_This").Cmd("Script_Quit")), 0);
  EXPECT_EQ(run(testkit::Script(program_).Name("nowhere").Cmd("Script_Quit")), 39);
  EXPECT_NE(log().find("script runtime: nameResolvesToNothing"), std::string::npos) << log();
  EXPECT_EQ(run(testkit::Script(program_).Cmd("Bitmap_colorAt")), 39);  // not built yet
  EXPECT_EQ(run(testkit::Script(program_).Cmd("Blocks_Return")), 39);
  EXPECT_NE(log().find("Error: No procedure to return from in"), std::string::npos) << log();
}

}  // namespace
