// The frame loop's schedule and messages, and the script timers.
#include "player/tests/player_fixture.h"

namespace {

using playertest::PlayerFixture;
using testkit::RecordingSubscriber;

class FrameLoopTest : public PlayerFixture {
 protected:
  // The times at which each pass from `times` ran a frame.
  std::vector<std::uint32_t> FramesAt(const std::vector<std::uint32_t>& times) {
    std::vector<std::uint32_t> frames;
    for (std::uint32_t t : times) {
      clock_.Set(t);
      bus_.ClearLog();
      Idle();
      for (const auto& s : bus_.LogOf(MSG_TICK))
        if (s.args[0] == 1) frames.push_back(t);
    }
    return frames;
  }
  std::vector<MsgWord> TimerFirings() const {
    std::vector<MsgWord> fired;
    for (const auto& s : bus_.LogOf(MSG_TIMER)) fired.push_back(s.args[0]);
    return fired;
  }
};

TEST_F(FrameLoopTest, FramesKeepTheirPhaseAndRestartWhenLate) {
  Run();
  // The first pass at 5000 finds the schedule far behind: the frame runs and
  // the next one is due two periods later.
  EXPECT_EQ(FramesAt({5000}), (std::vector<std::uint32_t>{5000}));
  EXPECT_EQ(view_.LastFrameTime(), 5100u);
  EXPECT_EQ(FramesAt({5100, 5199, 5200, 5290, 5300, 5350}), (std::vector<std::uint32_t>{5200, 5300}));
  // Falling more than two periods behind restarts the schedule from now.
  EXPECT_EQ(FramesAt({5650, 5700, 5749, 5750, 5850}), (std::vector<std::uint32_t>{5650, 5850}));
}

TEST_F(FrameLoopTest, FramesAtTheStatedTimes) {
  Run();
  clock_.Set(800);
  Idle();  // the schedule now stands at 900
  EXPECT_EQ(FramesAt({1000, 1100, 1150}), (std::vector<std::uint32_t>{1000, 1100}));
}

// A rate above 1000 frames a second would leave a period of 0 ms: every
// pass a frame and never a wait. The schedule runs a frame a millisecond.
TEST_F(FrameLoopTest, RatesAboveAThousandRunAFrameAMillisecond) {
  std::uint32_t t = 5000;
  for (const char* fps : {"1000", "1001", "5000", "2147483647"}) {
    SCOPED_TRACE(fps);
    Rebind();
    Run(std::string("[Common]\nFPS=") + fps + "\n");
    t += 10000;  // far past the last schedule: it restarts
    // After the restart the next frame is two periods on, then one a period.
    EXPECT_EQ(FramesAt({t, t, t + 1, t + 2, t + 2, t + 3}), (std::vector<std::uint32_t>{t, t + 2, t + 3}));
    EXPECT_EQ(Send(MSG_IDLE_WAIT), 1 + 1);  // the next frame is a millisecond away
  }
}

TEST_F(FrameLoopTest, APassWithAFrameSendsItsMessagesInOrder) {
  Run();
  Idle();
  EXPECT_EQ(SentIds(), (std::vector<std::int32_t>{MSG_IDLE, MSG_TICK, MSG_TICK, MSG_ANIM_ADVANCE, MSG_RENDER,
                                                  MSG_GET_POINTER_POS, MSG_BUTTONS_POINTER, MSG_SOUND_SERVICE,
                                                  MSG_FRAME_TIME_LEFT}));
  EXPECT_EQ(bus_.LogOf(MSG_TICK)[0].args[0], 0);
  EXPECT_EQ(bus_.LogOf(MSG_TICK)[1].args[0], 1);
  EXPECT_EQ(bus_.LogOf(MSG_BUTTONS_POINTER)[0].args, (std::vector<MsgWord>{0, 0}));
  // The schedule restarted: the next frame is two periods away.
  EXPECT_FLOAT_EQ(WordToFloat(bus_.LogOf(MSG_FRAME_TIME_LEFT)[0].args[0]), 0.2f);
  EXPECT_EQ(libs_.read_ahead, (std::vector<std::uint32_t>{200}));

  // Nothing due: the sound service and the read-ahead only.
  clock_.Advance(5);
  bus_.ClearLog();
  EXPECT_EQ(Idle(), 1);
  EXPECT_EQ(SentIds(), (std::vector<std::int32_t>{MSG_IDLE, MSG_SOUND_SERVICE}));
  EXPECT_EQ(libs_.read_ahead.back(), 195u);
}

TEST_F(FrameLoopTest, ASubTickThatAsksForADrawRendersWithoutAFrame) {
  Run();
  Idle();
  RecordingSubscriber movie("movie");
  movie.Subscribes(MSG_TICK).Does(
      [](RecordingSubscriber&, MessageRecord* m, MsgWord* r) { *r = m->Arg(0) == 0; });
  movie.Init(&bus_);
  clock_.Advance(10);
  bus_.ClearLog();
  Idle();
  EXPECT_EQ(SentIds(), (std::vector<std::int32_t>{MSG_IDLE, MSG_TICK, MSG_RENDER, MSG_GET_POINTER_POS,
                                                  MSG_BUTTONS_POINTER, MSG_SOUND_SERVICE}));
  // Sub-ticks come at most every 10 ms.
  clock_.Advance(9);
  bus_.ClearLog();
  Idle();
  EXPECT_TRUE(bus_.LogOf(MSG_TICK).empty());
  movie.DeInit();
}

TEST_F(FrameLoopTest, ALateFrameReportsNoTimeLeft) {
  Run();
  RecordingSubscriber slow("slow");
  slow.Subscribes(MSG_ANIM_ADVANCE).Does([this](RecordingSubscriber&, MessageRecord*, MsgWord*) {
    clock_.Advance(250);
  });
  slow.Init(&bus_);
  Idle();
  EXPECT_EQ(WordToFloat(bus_.LogOf(MSG_FRAME_TIME_LEFT)[0].args[0]), 0.0f);
  // The read-ahead learns of the late frame as a count above 2^30.
  EXPECT_GT(libs_.read_ahead.back(), 1u << 30);
  slow.DeInit();
}

TEST_F(FrameLoopTest, NothingRunsWhilePausedAndQuitRepeats) {
  Run();
  Send(MSG_PAUSE);
  bus_.ClearLog();
  EXPECT_EQ(Idle(), 0);
  EXPECT_EQ(SentIds(), (std::vector<std::int32_t>{MSG_IDLE}));
  Send(MSG_RESUME);
  Send(MSG_QUIT_REQUEST);
  Idle();
  clock_.Advance(1);
  Idle();
  EXPECT_EQ(host_.QuitRequests(), 2);
}

TEST_F(FrameLoopTest, TheScheduleAndTheTimersCrossAWrapOfTheClock) {
  Run();
  clock_.Set(0xFFFFFF00u);
  Idle();
  Send(MSG_TIMER_START, 2, 5, 0);  // every 50 ms
  bus_.ClearLog();
  std::size_t frames = 0;
  for (std::uint32_t t = 0xFFFFFF00u; t != 0x200u; t += 2) {
    clock_.Set(t);
    Idle();
  }
  for (const auto& s : bus_.LogOf(MSG_TICK)) frames += s.args[0] == 1;
  EXPECT_EQ(frames, 6u);                  // 200, 300, ... 700 ms after the start
  EXPECT_EQ(TimerFirings().size(), 15u);  // 768 ms, every 50 ms
}

TEST_F(FrameLoopTest, RepeatingAndOneShotTimers) {
  Run();
  Send(MSG_TIMER_START, 3, 5, 0);
  Send(MSG_TIMER_START_ONCE, 4, 2, 0x10077);  // script 0x77, from the low 16 bits
  RecordingSubscriber script("script");
  std::vector<MsgWord> trigger;
  script.Subscribes(MSG_SCRIPT_RUN).Does([&](RecordingSubscriber&, MessageRecord* m, MsgWord*) {
    const auto* record = m->PtrArg<const MessageRecord>(1);
    trigger = {m->Arg(0), record->id, record->Arg(0)};
  });
  script.Init(&bus_);
  for (std::uint32_t t : {5010u, 5020u, 5049u, 5050u, 5050u, 5080u, 5100u}) {
    clock_.Set(t);
    Idle();
  }
  EXPECT_EQ(TimerFirings(), (std::vector<MsgWord>{3, 3}));  // at 5050 and 5100, once per time
  EXPECT_EQ(script.Log().size(), 1u);
  EXPECT_EQ(trigger, (std::vector<MsgWord>{0x77, MSG_TIMER, 4}));
  EXPECT_EQ(view_.Timers()[4].count, 0);
  EXPECT_EQ(view_.Timers()[3].count, -1);
  script.DeInit();
}

TEST_F(FrameLoopTest, PausedTimersKeepTheTimeSinceTheirLastFiring) {
  Run();
  Send(MSG_TIMER_START, 1, 5, 0);
  clock_.Set(5050);
  Idle();  // fires
  clock_.Set(5080);
  Send(MSG_TIMER_PAUSE, 1, 1);
  clock_.Set(5400);
  Idle();
  Send(MSG_TIMER_PAUSE, 1, 0);
  clock_.Set(5419);
  Idle();
  EXPECT_EQ(TimerFirings().size(), 1u);
  clock_.Set(5420);
  Idle();
  EXPECT_EQ(TimerFirings().size(), 2u);

  // Resuming a running timer or pausing a stopped one changes nothing.
  const ScriptTimer before = view_.Timers()[1];
  Send(MSG_TIMER_PAUSE, 1, 0);
  EXPECT_EQ(view_.Timers()[1].last_fire, before.last_fire);
  Send(MSG_TIMER_PAUSE, 9, 1);
  EXPECT_EQ(view_.Timers()[9].count, 0);
  EXPECT_EQ(view_.Timers()[9].saved_count, 0);
}

// Stopping clears the count and the script only: a timer paused and then
// stopped takes its kept count back when resumed and fires on without its
// script; one stopped without a pause has nothing to take back.
TEST_F(FrameLoopTest, PauseStopResumeFiresAgainWithoutItsScript) {
  Run();
  RecordingSubscriber script("script");
  script.Subscribes(MSG_SCRIPT_RUN);
  script.Init(&bus_);
  Send(MSG_TIMER_START, 6, 1, 0x77);
  Send(MSG_TIMER_START, 7, 1, 0);
  Send(MSG_TIMER_PAUSE, 6, 1);
  Send(MSG_TIMER_STOP, 6);
  Send(MSG_TIMER_STOP, 7);
  EXPECT_EQ(view_.Timers()[6].saved_count, -1);
  Send(MSG_TIMER_PAUSE, 6, 0);
  Send(MSG_TIMER_PAUSE, 7, 0);
  EXPECT_EQ(view_.Timers()[6].count, -1);
  EXPECT_EQ(view_.Timers()[6].script, 0u);
  EXPECT_EQ(view_.Timers()[7].count, 0);
  clock_.Advance(1000);
  Idle();
  EXPECT_EQ(TimerFirings(), (std::vector<MsgWord>{6}));
  EXPECT_TRUE(script.Log().empty());
  script.DeInit();
}

TEST_F(FrameLoopTest, TimerIndexesOutsideTheTableAreIgnored) {
  Run();
  for (std::int32_t index : {-1, 16, 1000}) {
    Send(MSG_TIMER_START, index, 1, 0);
    Send(MSG_TIMER_PAUSE, index, 1);
    Send(MSG_TIMER_STOP, index);
  }
  clock_.Advance(1000);
  Idle();
  EXPECT_TRUE(TimerFirings().empty());
}

TEST_F(FrameLoopTest, TimersLoseTheirScriptsWithTheirLibrary) {
  Run();
  bus_.AddResource(9, FourCC("SCRP"), "code");
  Send(MSG_TIMER_START, 0, 1, 9);
  Send(MSG_TIMER_START, 1, 1, 8);  // no such script
  Send(MSG_TIMER_START, 2, 1, 0);  // no script at all
  libs_.SimulateLibraryClosed();
  EXPECT_EQ(view_.Timers()[0].count, -1);
  EXPECT_EQ(view_.Timers()[1].count, 0);
  EXPECT_EQ(view_.Timers()[1].script, 0u);
  EXPECT_EQ(view_.Timers()[2].count, 0);
  EXPECT_EQ(bus_.References(9, FourCC("SCRP")), 0);
}

}  // namespace

namespace {

// The main program waits between passes for as long as MSG_IDLE_WAIT says:
// until the sub-tick (while a subscriber wants it), the frame or a timer
// falls due, whichever is first.
TEST_F(FrameLoopTest, TheIdleWaitIsTheTimeUntilTheNextDueWork) {
  // A paused loop has no schedule: nobody knows (0).
  EXPECT_EQ(Send(MSG_IDLE_WAIT), 0);
  RecordingSubscriber movie("movie");
  movie.Subscribes(MSG_TICK_WANTED).Does([](RecordingSubscriber&, MessageRecord*, MsgWord* r) { *r = 1; });
  movie.Init(&bus_);
  Run();
  clock_.Set(5000);
  Idle();  // a frame; the schedule stands at 5100, so the next is at 5200
  struct Case {
    std::uint32_t clock;
    bool pass;     // a pass runs at that time first
    MsgWord wait;  // milliseconds until due, plus 1
  };
  const Case cases[] = {
      {5000, false, 1 + 10},                        // the sub-tick comes first
      {5004, false, 1 + 6},  {5010, false, 1 + 0},  // due now
      {5195, true, 1 + 5},                          // the frame at 5200 comes before the sub-tick at 5205
      {5200, false, 1 + 0},  {5250, true, 1 + 10},  // the frame ran; the next at 5300
      {5350, false, 1 + 0},                         // the frame of 5300 is late
  };
  for (const Case& c : cases) {
    clock_.Set(c.clock);
    if (c.pass) Idle();
    EXPECT_EQ(Send(MSG_IDLE_WAIT), c.wait) << c.clock;
  }
  // A timer due before both: 10 ms from 5343 is 5353.
  clock_.Set(5343);
  Send(MSG_TIMER_START, 0, 1, 0);
  clock_.Set(5350);
  Idle();
  EXPECT_EQ(Send(MSG_IDLE_WAIT), 1 + 3);
  // Across a wrap of the clock the count stays small.
  clock_.Set(0xFFFFFFF0u);
  Send(MSG_TIMER_STOP, 0);
  Idle();
  clock_.Set(0xFFFFFFF5u);
  EXPECT_EQ(Send(MSG_IDLE_WAIT), 1 + 5);
}

// With nobody wanting the sub-tick (no movie, no sound playing) the idle
// wait lasts until the frame or a timer: an idle product wakes once a frame.
TEST_F(FrameLoopTest, WithoutAWantedSubTickTheIdleWaitLastsUntilTheFrame) {
  Run();
  clock_.Set(5000);
  Idle();  // a frame; the next is at 5200
  struct Case {
    std::uint32_t clock;
    MsgWord wait;  // milliseconds until due, plus 1
  };
  for (const Case& c : {Case{5000, 1 + 200}, Case{5010, 1 + 190}, Case{5199, 1 + 1}, Case{5200, 1 + 0}}) {
    clock_.Set(c.clock);
    EXPECT_EQ(Send(MSG_IDLE_WAIT), c.wait) << c.clock;
  }
  // A timer still counts.
  clock_.Set(5010);
  Send(MSG_TIMER_START, 0, 3, 0);  // every 30 ms
  EXPECT_EQ(Send(MSG_IDLE_WAIT), 1 + 30);
  // The sub-tick still runs with the passes that come (every 10 ms or more).
  clock_.Set(5040);
  bus_.ClearLog();
  Idle();
  ASSERT_EQ(bus_.LogOf(MSG_TICK).size(), 1u);
  EXPECT_EQ(bus_.LogOf(MSG_TICK)[0].args[0], 0);
}

}  // namespace
