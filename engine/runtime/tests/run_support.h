// Shared set-up of the tests that run compiled programs: a registration
// table of the runtime's classes and natives plus test natives that record
// what the script did, a program written from it into C:\GAME, and the
// runtime's state forgotten after each test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/tests/program_support.h"
#include "testkit/engine_program.h"

namespace enginetest {

// What the test natives saw, in order.
std::vector<std::string>& Seen();

// The test's registration table (group "script runtime", so the runtime's
// error ids are found) and the parents and overloads of its program.
std::span<const RegGroup> RunGroups();
const std::map<std::string, std::string>& RunParents();
const std::map<std::string, std::vector<std::vector<std::string>>>& RunOverloads();

// Where Test_KeepContext keeps the first context that runs it (none: it
// keeps nothing).
::Kept<ExecutionContext>*& KeptContext();

// Adds the test natives by name.
void AddTestNatives();

class RunTest : public ProgramTest {
 protected:
  RunTest() : program_(RunGroups(), RunParents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    AddTestNatives();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Writes the program and its main code file, binds the tables.
  void load(const testkit::Script& code) { loadProgram(program_, RunGroups(), code); }
  // Loads and runs the main loop to its end.
  void run(const testkit::Script& code) {
    load(code);
    runToEnd();
  }

  testkit::EngineProgram program_;
};

// Writes `value` through the object's built-in property; answers the
// message it left ("" when accepted).
inline std::string SetProperty(Thing* owner, std::int16_t id, Thing* value) {
  Engine_setCurrentMessage("");
  Entry* e = owner->getBuiltinProperty(id);
  if (!e || !e->routine()) return "no property";
  e->routine()(owner, id, value);
  return Engine_currentMessage ? Engine_currentMessage : "";
}

}  // namespace enginetest
