/*
 * Checks how the program reports an error it can't continue from: what the message box shows, what
 * the log gets, and what runs before the process ends. Most tests stay in the process, where the
 * EXPECT_ macros catch the error and boxes_ records the boxes. The last three need the real
 * ending, so they run in a child process and compare its exit code and standard error. Hooks, exit
 * handlers and module counts are shared state, which is why the order of calls within a test
 * matters.
 */
#include <cstdio>
#include <string>

#include "engine/foundation/messages.h"
#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;
using enginetest::FatalError;
using enginetest::Log;
using enginetest::Settings;

class DiagTest : public EngineTest {};

TEST_F(DiagTest, AssertionShowsTheNeutralTextAndLogsItsOwnOnce) {
  EXPECT_FATAL(Diag_assertFailed("mpchunk2", 64), "Assertion failed: line 64 in file mpchunk2.");
  EXPECT_EQ(Log(), "Assertion failed: line 64 in file mpchunk2.\n");
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "An internal error was detected.\nThe program can't continue.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Error");
  EXPECT_EQ(boxes_.Boxes()[0].style, plat::MB_OK | plat::MB_ICONWARNING);
}

TEST_F(DiagTest, ShowErrorMessagesShowsTheRealText) {
  Settings()["ShowErrorMessages"] = "yEs";
  EXPECT_ASSERTION(Diag_assertFailed("std", 7), "std");
  EXPECT_FATAL(Diag_fatal("Out of MemPool"), "Out of MemPool");
  ASSERT_EQ(boxes_.Boxes().size(), 2u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Assertion failed: line 7 in file std.");
  EXPECT_EQ(boxes_.Boxes()[1].text, "Out of MemPool");
  EXPECT_EQ(Log(), "Assertion failed: line 7 in file std.\nOut of MemPool\n");
}

// The first error finds no setting and fixes the neutral text, so "two" is still hidden after the
// setting changes. "three" shows its own text because of the true argument, not because of the
// setting.
TEST_F(DiagTest, TheSwitchIsReadAtTheFirstFatalErrorOnly) {
  EXPECT_FATAL(Diag_fatal("one"), "one");
  Settings()["ShowErrorMessages"] = "Yes";
  EXPECT_FATAL(Diag_fatal("two"), "two");
  EXPECT_FATAL(Diag_fatalError("three", true), "three");
  ASSERT_EQ(boxes_.Boxes().size(), 3u);
  EXPECT_EQ(boxes_.Boxes()[1].text, Msg_builtin("INTRNERR"));
  EXPECT_EQ(boxes_.Boxes()[2].text, "three");
}

// A text equal to the current engine message is left out of the log, so only the second error
// appears there.
TEST_F(DiagTest, TheScriptErrorTextIsNotLoggedTwice) {
  Engine_setCurrentMessage("must be a number");
  EXPECT_FATAL(Diag_fatal(Engine_currentMessage), "must be a number");
  EXPECT_FATAL(Diag_fatal("something else"), "something else");
  EXPECT_EQ(Log(), "something else\n");
}

int g_hookRuns = 0;
void CountingHook() { ++g_hookRuns; }
void AssertingHook() {
  ++g_hookRuns;
  Diag_assertFailed("hook", 1);
}

// The count goes to 1 by the direct call and to 2 by the assertion, and a plain fatal error leaves
// it alone. When the hook itself asserts, it is not entered again: the count stops at 3, and the
// error that comes out is the hook's own, not the "std" one that started it.
TEST_F(DiagTest, AssertionsRunTheShutdownHookButNeverAgainFromInsideIt) {
  g_hookRuns = 0;
  Diag_runShutdownHook();  // none set
  Diag_setShutdownHook(&CountingHook);
  Diag_runShutdownHook();
  EXPECT_EQ(g_hookRuns, 1);
  EXPECT_ASSERTION(Diag_assertFailed("std", 3), "std");
  EXPECT_EQ(g_hookRuns, 2);
  EXPECT_FATAL(Diag_fatal("plain"), "plain");
  EXPECT_EQ(g_hookRuns, 2);
  Diag_setShutdownHook(&AssertingHook);
  EXPECT_ASSERTION(Diag_assertFailed("std", 4), "hook");
  EXPECT_EQ(g_hookRuns, 3);
}

const char* FailingLookup(const char*) { Diag_assertFailed("msg", 12); }

// The lookup fails while the box for "disk full" is being prepared. That inner failure must not
// replace the first error, so there is one box with built-in texts and no log line for "msg".
TEST_F(DiagTest, AFailingMessageLookupFallsBackToTheBuiltInTexts) {
  Msg_setLookup(&FailingLookup);
  EXPECT_FATAL(Diag_fatal("disk full"), "disk full");
  Msg_setLookup(nullptr);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "An internal error was detected.\nThe program can't continue.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Error");
  EXPECT_EQ(Log(), "disk full\n");
}

TEST_F(DiagTest, MessageTexts) {
  std::size_t n = 0;
  const MsgBuiltin* table = Msg_builtinTable(&n);
  ASSERT_EQ(n, 38u);
  EXPECT_STREQ(table[0].key, "ERROR");
  EXPECT_STREQ(table[37].key, "NOCHGCLR");
  EXPECT_STREQ(Msg_get("WARNING"), "Warning");
  EXPECT_STREQ(Msg_get("NOPE"), "Unknown error");
  // Keys are case-sensitive, so "error" is not found although "ERROR" is.
  EXPECT_STREQ(Msg_get("error"), "Unknown error");
}

TEST_F(DiagTest, ModulesMustFinishTheirStartUp) {
  // the memory group counted itself when the program started
  EXPECT_ASSERTION(Diag_checkModulesInitialised(), "std");
  // Memory_init finishes the start-up that was still open. After that, each Diag_moduleStarted
  // makes the check fail until a matching Diag_moduleInitialised.
  Memory_init();
  Diag_checkModulesInitialised();
  Diag_moduleStarted();
  EXPECT_ASSERTION(Diag_checkModulesInitialised(), "std");
  Diag_moduleInitialised();
  Diag_checkModulesInitialised();
}

void Noop(void*) {}

TEST_F(DiagTest, ATwentyFirstExitHandlerIsAnAssertion) {
  // Handlers with priority 0 take up places too, so these fill the table. The reset at the end
  // empties it, so that they are not left registered.
  for (int i = 0; i < kDiagMaxExitHandlers; ++i) Diag_addExitHandler(&Noop, nullptr, 0);
  EXPECT_ASSERTION(Diag_addExitHandler(&Noop, nullptr, 50), "std");
  Diag_resetForTesting();
}

// ---- in a child process: the real ending -----------------------------------

// Prints each box on standard error, where the parent can see it.
class PrintedBoxes final : public plat::MessageBoxService {
 public:
  // A string_view need not end in a zero byte, so the lengths are passed as int precisions.
  int Show(std::string_view text, std::string_view caption, unsigned style) override {
    std::fprintf(stderr, "box [%.*s] style %u: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 style, static_cast<int>(text.size()), text.data());
    return plat::IDOK;
  }
};

void Say(void* text) { std::fprintf(stderr, "%s\n", static_cast<const char*>(text)); }
void FailAtExit(void*) { Diag_fatal("failing at exit"); }

// Higher priorities run first, and among equal ones the last added goes first: 100, second 50,
// first 50, 1. The entries with 0 and 101 lie outside the range that runs and must not print
// anything.
void RegisterOrderedHandlers() {
  Diag_addExitHandler(&Say, const_cast<char*>("first 50"), 50);
  Diag_addExitHandler(&Say, const_cast<char*>("the 100"), 100);
  Diag_addExitHandler(&Say, const_cast<char*>("second 50"), 50);
  Diag_addExitHandler(&Say, const_cast<char*>("priority 0"), 0);
  Diag_addExitHandler(&Say, const_cast<char*>("priority 101"), 101);
  Diag_addExitHandler(&Say, const_cast<char*>("the 1"), 1);
}

TEST_F(DiagTest, FatalErrorShowsTheBoxRunsTheHandlersAndExitsWith39) {
  // In this style the child starts the test program afresh instead of continuing from a fork, so
  // it does not inherit the state of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static PrintedBoxes printed;
        plat::SetMessageBoxes(&printed);
        Diag_setFatalHandler(nullptr);
        RegisterOrderedHandlers();
        Diag_assertFailed("mpchunk2", 64);
      },
      ::testing::ExitedWithCode(39),
      "^box \\[Error\\] style 48: An internal error was detected.\nThe program can't continue.\n"
      "Assertion failed: line 64 in file mpchunk2.\nthe 100\nsecond 50\nfirst 50\nthe 1\n$");
}

// Running the handlers uses them up: std::exit finds none left, so "again" is the last line
// printed.
TEST_F(DiagTest, NormalExitRunsTheHandlersOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RegisterOrderedHandlers();
        Diag_runExitHandlers();
        std::fprintf(stderr, "again\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^the 100\nsecond 50\nfirst 50\nthe 1\nagain\n$");
}

// The handlers run in the order 30, 20, 10. The one at 20 fails, so the one at 10 is skipped and
// the exit code becomes 39 instead of the 0 given to std::exit.
TEST_F(DiagTest, AFatalErrorInAnExitHandlerEndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Diag_setFatalHandler(nullptr);
        Diag_addExitHandler(&Say, const_cast<char*>("never"), 10);
        Diag_addExitHandler(&FailAtExit, nullptr, 20);
        Diag_addExitHandler(&Say, const_cast<char*>("before"), 30);
        std::exit(0);
      },
      ::testing::ExitedWithCode(39), "^before\nfailing at exit\n$");
}

}  // namespace
