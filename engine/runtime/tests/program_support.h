// Shared set-up of the program-file tests: a drive C: whose folder GAME
// holds the program, the runtime's program state forgotten around each
// test, and helpers that write a program made by the test-side writer.
#pragma once

#include <fstream>
#include <span>
#include <string>

#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/tests/files_support.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/names.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/typetable.h"
#include "testkit/engine_program.h"
#include "testkit/program_writer.h"

namespace enginetest {

class ProgramTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    FileNameAssoc_resetForTesting();
    ProgramFiles_resetForTesting();
    Natives_resetForTesting();
    Startup_setProgram("C:\\GAME", "START.ZUL", "C:\\GAME\\START.ZUL");
    Xf_setHomeDirectory("C:\\GAME", nullptr);
  }
  void TearDown() override {
    Runtime_resetForTesting();
    ProgramFiles_resetForTesting();
    Natives_resetForTesting();
    // objects shared by file name died with the run; so does their table
    FileNameAssoc_resetForTesting();
    FilesTest::TearDown();
  }
  // Writes START.inf and START.dna of the program into C:\GAME.
  static void writeProgram(const testkit::ProgramWriter& w) {
    put("GAME/START.inf", w.StartupFile());
    put("GAME/START.dna", w.NameFile());
  }
  // Writes the program and its main code file and binds `groups`.
  static void loadProgram(const testkit::EngineProgram& program, std::span<const RegGroup> groups,
                          const testkit::Script& code) {
    writeProgram(program.Writer());
    put("GAME/START.PAC", testkit::CodeFileBytes(program.Writer().stamp, code.Bytes()));
    Startup_BindAndCheck(groups);
  }
  // Runs `f`; answers the error that ended it ("" when none).
  template <class F>
  static std::string guarded(F f) {
    try {
      f();
    } catch (const FatalError& e) {
      return e.text;
    }
    return "";
  }
  // Loads the program and runs the main loop to its end; answers the error
  // that ended the program ("" when none).
  static std::string runProgram(const testkit::EngineProgram& program, std::span<const RegGroup> groups,
                                const testkit::Script& code) {
    loadProgram(program, groups, code);
    return guarded([] { MainLoop_Run(); });
  }
  // Runs the main loop to its end; a fatal end fails the test with its
  // error.
  static void runToEnd() {
    const std::string error = guarded([] { MainLoop_Run(); });
    if (!error.empty()) ADD_FAILURE() << "the program ended with: " << error;
  }
  // Loads the program and runs it to its end; a fatal end fails the test.
  static void runCleanly(const testkit::EngineProgram& program, std::span<const RegGroup> groups,
                         const testkit::Script& code) {
    loadProgram(program, groups, code);
    runToEnd();
  }
  static std::string golden(const std::string& name) {
    std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return testkit::FromHex(text);
  }
};

}  // namespace enginetest
