/*
 * Checks that exceptions thrown by a subscriber or its factory are turned into plain failure
 * answers. A scripted subscriber throws from a chosen step, while a journal, a fake bus and a
 * trace capture show what happened around the throw. The tests go from the message guard to the
 * plugin frame and then to the bare NoThrow helper.
 */
#include "common/guarded_subscriber.h"

#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/plugin_frame.h"
#include "testkit/fake_bus.h"
#include "testkit/recording_subscriber.h"
#include "testkit/trace_capture.h"

namespace {

using testkit::Journal;

// Throws what it is told to from the step it is told to, and records the
// steps in a journal.
class Thrower final : public CGuardedSubscriber {
 public:
  enum Step { kNone, kDispatch, kInit, kName };
  Thrower(Journal* journal, Step step, int what) : journal_(journal), step_(step), what_(what) {}
  const char* GetName() override {
    if (step_ == kName) Throw();
    return "thrower";
  }
  bool Init(CDispatcher* bus) override {
    // Stored before anything can throw, because DeInit needs it to take the subscription back.
    bus_ = bus;
    bus_->Subscribe(this, 7, 9);
    journal_->push_back("init");
    if (step_ == kInit) Throw();
    return true;
  }
  void DeInit() override {
    journal_->push_back("deinit");
    if (bus_) bus_->UnsubscribeAll(this);
  }

 protected:
  int Dispatch(MessageRecord*, MsgWord* result) override {
    if (result) *result = 5;  // a half-written answer that the guard replaces
    if (step_ == kDispatch) Throw();
    return 1;
  }

 private:
  [[noreturn]] void Throw() {
    if (what_ == 0) throw std::bad_alloc();
    if (what_ == 1) throw std::runtime_error("no room");
    // Throws the bare int, which is no std::exception and has no text, hence the "unknown
    // exception" expected for 2.
    throw what_;
  }
  Journal* journal_;
  Step step_;
  int what_;
  CDispatcher* bus_ = nullptr;
};

TEST(GuardedSubscriber, AHandlerThatThrowsAnswersTheFailureResultAndSaysWhy) {
  const struct {
    int what;
    const char* why;
  } cases[] = {{0, "std::bad_alloc"}, {1, "no room"}, {2, "unknown exception"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testkit::TraceCapture capture(plat::kTraceErrors);
    Journal journal;
    Thrower t(&journal, Thrower::kDispatch, c.what);
    MessageBuf<1> m(8, 1);
    MsgWord result = 3;
    EXPECT_EQ(t.HandleMessage(&m, &result), 1);
    // The cell went from 3 to the handler's 5 before the throw; 0 shows that the guard wrote last.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(capture.Stopped(8, "thrower"));
    EXPECT_TRUE(capture.Has(plat::kTraceErrors, {c.why}));
    EXPECT_EQ(t.HandleMessage(&m, nullptr), 1);  // no result cell: nothing written
  }
  // The counterpart without a throw: the handler's own 5 must survive.
  Journal journal;
  Thrower fine(&journal, Thrower::kNone, 0);
  MessageBuf<0> m(8);
  MsgWord result = 0;
  EXPECT_EQ(fine.HandleMessage(&m, &result), 1);
  EXPECT_EQ(result, 5);
}

// The factory takes no arguments, so these globals tell it what to build; set them before
// constructing a frame.
Journal* g_journal = nullptr;
int g_step = 0;
CSubscriber* MakeThrower() { return new Thrower(g_journal, static_cast<Thrower::Step>(g_step), 1); }

TEST(GuardedSubscriber, TheFrameLetsNothingOutAndTakesBackAFailedInit) {
  Journal journal;
  g_journal = &journal;
  testkit::FakeBus bus;
  {
    g_step = Thrower::kInit;
    kf::PluginFrame frame(&MakeThrower, "fallback");
    EXPECT_FALSE(frame.InitSubscriber(&bus));
    // What Init subscribed before it threw is taken back.
    EXPECT_EQ(journal, (Journal{"init", "deinit"}));
    // Message 8 lies between the two ids given to Subscribe. The check stays in this scope, while
    // the frame still holds its object.
    EXPECT_FALSE(bus.IsSubscribed(frame.Object(), 8));
  }
  {
    g_step = Thrower::kName;
    kf::PluginFrame frame(&MakeThrower, "fallback");
    EXPECT_STREQ(frame.GetName(), "fallback");
  }
  // The unary plus turns each lambda into a function pointer, giving the list a single element
  // type.
  for (auto factory :
       {+[]() -> CSubscriber* { throw 1; }, +[]() -> CSubscriber* { throw std::bad_alloc(); }}) {
    kf::PluginFrame frame(factory, "fallback");
    EXPECT_EQ(frame.Object(), nullptr);
    EXPECT_FALSE(frame.InitSubscriber(&bus));
  }
  // The journal is local to this test, so the pointer must not outlive it.
  g_journal = nullptr;
}

TEST(GuardedSubscriber, NoThrowAnswersTheFailureResult) {
  testkit::TraceCapture capture(plat::kTraceErrors);
  EXPECT_EQ(kf::NoThrow("counting", 7, [] { return 3; }), 3);
  EXPECT_EQ(kf::NoThrow("counting", 7, []() -> int { throw std::runtime_error("lost count"); }), 7);
  bool ran = false;
  // This form has no fallback value; the flag proves that the body was entered before it threw.
  kf::NoThrow("stepping", [&ran] {
    ran = true;
    throw 0;
  });
  EXPECT_TRUE(ran);
  // Just two lines are expected, in call order: the call that returned 3 leaves no error trace.
  EXPECT_EQ(
      capture.Of(plat::kTraceErrors),
      (std::vector<std::string>{"failed in counting: lost count", "failed in stepping: unknown exception"}));
}

}  // namespace
