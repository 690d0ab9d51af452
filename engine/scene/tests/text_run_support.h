// Compiled programs of the text group's tests: a registration table of the
// runtime's test rows and the test's own text rows, a program written from
// it into C:\GAME, bound and run.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/tests/run_support.h"

namespace enginetest {

class TextProgramTest : public ProgramTest {
 protected:
  using OverloadMap = std::map<std::string, std::vector<std::vector<std::string>>>;
  TextProgramTest(std::span<const RegGroup> groups, const std::map<std::string, std::string>& parents,
                  const OverloadMap& overloads)
      : groups_(groups), program_(groups, parents, overloads) {}

  testkit::Script script() { return testkit::Script(program_); }
  // Writes the program and its main code file, binds the tables.
  void load(const testkit::Script& code) { loadProgram(program_, groups_, code); }
  // Loads and runs the main loop to its end; a script error fails the test.
  void run(const testkit::Script& code) {
    load(code);
    runToEnd();
  }

  std::span<const RegGroup> groups_;
  testkit::EngineProgram program_;
};

}  // namespace enginetest
