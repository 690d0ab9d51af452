// Shared set-up of the tests that run the values group's natives in
// compiled programs: the runtime rows of the run tests, the engine's own
// values rows and a few test natives, with the class parents of the
// engine's program. Code is written as a line of words (see `Words`).
#pragma once

#include <string>
#include <vector>

#include "engine/runtime/tests/run_support.h"

namespace enginetest {

class ValuesRunTest : public ProgramTest {
 protected:
  ValuesRunTest();
  // The same rows with more groups after them, or before them when `first`
  // (which gives every class of the values rows another type number);
  // their classes' parents in `parents`.
  ValuesRunTest(std::span<const RegGroup> more, const std::map<std::string, std::string>& parents,
                bool first = false);
  void SetUp() override;

  // A script from words separated by blanks: a whole number is an integer
  // literal, a number with "." or "e" a real literal, "show" records the
  // top value (class, I or R and the exact value; other values by their
  // printed form) and pops it, "print" records the printed form and pops
  // it, "#n" writes the code word n, "@x" pushes the name x, "=x" binds x to the top value (and pops it),
  // anything else is a native by its registration name.
  testkit::Script words(const std::string& text);
  // Loads the code and runs the main loop to its end; answers what "show"
  // and "print" recorded.
  std::vector<std::string> run(const std::string& text);
  std::vector<std::string> run(const testkit::Script& code);
  // Runs and answers the script error that ended the program ("" when none).
  std::string runToError(const std::string& text);
  std::string runToError(const testkit::Script& code);

  std::vector<RegGroup> groups_;
  std::map<std::string, std::string> parents_;
  testkit::EngineProgram program_;
};

}  // namespace enginetest
