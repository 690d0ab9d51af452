// One pass of the player's frame loop: an idle pass with nothing due (the
// pass the main program repeats between frames) and a pass that runs a frame
// for a set of subscribers of the frame's messages. Each beside the anchor of
// the same pass written plainly: the same schedule on the same clock, the
// same messages handed to the same subscribers in the same order, through a
// std::unordered_map from id to subscribers instead of the bus. Before it is
// measured, each anchor is checked to deliver what the player delivers.
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "player/message_bus.h"
#include "player/play_view.h"

namespace {

constexpr int kCounters = 6;
constexpr std::int32_t kCounted[kCounters] = {
    MSG_TICK, MSG_ANIM_ADVANCE, MSG_RENDER, MSG_BUTTONS_POINTER, MSG_SOUND_SERVICE, MSG_FRAME_TIME_LEFT};

class Counter final : public CSubscriber {
 public:
  const char* GetName() override { return "counter"; }
  int HandleMessage(MessageRecord* msg, MsgWord*) override {
    ++seen;
    last_id = msg->id;
    return 1;
  }
  bool Init(CDispatcher*) override { return true; }
  std::int64_t seen = 0;
  std::int32_t last_id = 0;
};

using Deliveries = std::array<std::int64_t, kCounters>;

// The player: its bus and its main module, started and resumed.
struct Player {
  CMessageBus bus;
  CPlayView view;
  Counter counters[kCounters];
  Player() {
    view.SetModules({});
    view.SetDirectoryMaker([](const std::string&) {});
    view.Init(&bus);
    for (int i = 0; i < kCounters; ++i)
      bus.Subscribe(&counters[i], static_cast<std::uint32_t>(kCounted[i]), 0);
    MessageBuf<3> start(MSG_START, 640, 480, 32);
    bus.Send(&start);
    MessageBuf<0> resume(MSG_RESUME);
    bus.Send(&resume);
  }
  ~Player() { view.DeInit(); }
  MsgWord Idle() {
    MessageBuf<0> idle(MSG_IDLE);
    return bus.Send(&idle);
  }
};

// The anchor's dispatcher: one hash lookup per message, then the subscribers
// of that id in subscription order.
class PlainBus {
 public:
  void Subscribe(CSubscriber* s, std::int32_t id) { table_[id].push_back(s); }
  MsgWord Send(MessageRecord* msg) {
    MsgWord result = 0;
    const auto it = table_.find(msg->id);
    if (it != table_.end())
      for (CSubscriber* s : it->second) s->HandleMessage(msg, &result);
    return result;
  }

 private:
  std::unordered_map<std::int32_t, std::vector<CSubscriber*>> table_;
};

// The anchor's frame loop at the player's default 10 frames a second: a
// sub-tick every 10 ms; a frame when a period has passed (a schedule more
// than two periods behind starts again from now); after either, the render
// and the pointer; the sound service on every pass; after a frame, the time
// left. The pointer stands at 0, 0, as in the player before any input.
class PlainFrameLoop final : public CSubscriber {
 public:
  static constexpr std::uint32_t kPeriod = 100;
  static constexpr std::int32_t kNoPointer = static_cast<std::int32_t>(0x80000000u);
  explicit PlainFrameLoop(PlainBus* bus) : bus_(bus) {}
  const char* GetName() override { return "PlainFrameLoop"; }
  bool Init(CDispatcher*) override { return true; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    if (msg->id == MSG_GET_POINTER_POS) {
      if (auto* x = msg->OutArg<std::int32_t>(0)) *x = pointer_x_;
      if (auto* y = msg->OutArg<std::int32_t>(1)) *y = pointer_y_;
      return 1;
    }
    if (msg->id != MSG_IDLE) return 0;
    Pass();
    *result = 1;
    return 1;
  }

 private:
  void Pass() {
    const std::uint32_t now = plat::TimeGetTime();
    MsgWord sub_result = 0;
    if (now - last_subtick_ >= 10) {
      last_subtick_ = now;
      MessageBuf<1> tick(MSG_TICK, 0);
      sub_result = bus_->Send(&tick);
    }
    const bool frame = now - last_frame_ >= kPeriod;
    if (frame) {
      last_frame_ = now - last_frame_ > 2 * kPeriod ? now : last_frame_ + kPeriod;
      MessageBuf<1> tick(MSG_TICK, 1);
      bus_->Send(&tick);
      MessageBuf<0> advance(MSG_ANIM_ADVANCE);
      bus_->Send(&advance);
    }
    if (frame || sub_result != 0) {
      MessageBuf<0> render(MSG_RENDER);
      bus_->Send(&render);
      std::int32_t x = kNoPointer, y = kNoPointer;
      MessageBuf<2> pos(MSG_GET_POINTER_POS, PtrWord(&x), PtrWord(&y));
      bus_->Send(&pos);
      if (x != kNoPointer || y != kNoPointer) {
        MessageBuf<2> buttons(MSG_BUTTONS_POINTER, x, y);
        bus_->Send(&buttons);
      }
    }
    MessageBuf<0> sound(MSG_SOUND_SERVICE);
    bus_->Send(&sound);
    if (frame) {
      const auto left = static_cast<std::int32_t>(last_frame_ + kPeriod - plat::TimeGetTime());
      MessageBuf<1> time_left(MSG_FRAME_TIME_LEFT,
                              FloatWord(left > 0 ? static_cast<float>(left) * 0.001f : 0.0f));
      bus_->Send(&time_left);
    }
  }

  PlainBus* bus_;
  std::uint32_t last_subtick_ = 0;
  std::uint32_t last_frame_ = 0;
  std::int32_t pointer_x_ = 0;
  std::int32_t pointer_y_ = 0;
};

struct PlainPlayer {
  PlainBus bus;
  PlainFrameLoop loop{&bus};
  Counter counters[kCounters];
  PlainPlayer() {
    bus.Subscribe(&loop, MSG_IDLE);
    bus.Subscribe(&loop, MSG_GET_POINTER_POS);
    for (int i = 0; i < kCounters; ++i) bus.Subscribe(&counters[i], kCounted[i]);
  }
  MsgWord Idle() {
    MessageBuf<0> idle(MSG_IDLE);
    return bus.Send(&idle);
  }
};

template <class P>
Deliveries Seen(const P& p) {
  Deliveries d{};
  for (int i = 0; i < kCounters; ++i) d[static_cast<std::size_t>(i)] = p.counters[i].seen;
  return d;
}

// The two passes, each with the set-up that brings the loop to it.
struct IdleNothingDue {
  // The first frame, then a pass 5 ms later: nothing is due from then on.
  template <class P>
  static void SetUp(P& p, plat::FakeClock& clock) {
    p.Idle();
    clock.Advance(5);
    p.Idle();
  }
  static void BeforePass(plat::FakeClock&) {}
};

struct FrameEveryPass {
  // A few passes until the schedule runs a frame on every pass.
  template <class P>
  static void SetUp(P& p, plat::FakeClock& clock) {
    for (int i = 0; i < 3; ++i) {
      clock.Advance(100);
      p.Idle();
    }
  }
  static void BeforePass(plat::FakeClock& clock) { clock.Advance(100); }
};

// What the subscribers receive in 10 passes after the set-up.
template <class P, class Pass>
Deliveries DeliveriesOfTenPasses() {
  plat::FakeClock clock(100000);
  plat::ScopedClock scoped(clock);
  P p;
  Pass::SetUp(p, clock);
  const Deliveries before = Seen(p);
  for (int i = 0; i < 10; ++i) {
    Pass::BeforePass(clock);
    p.Idle();
  }
  Deliveries d = Seen(p);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] -= before[i];
  return d;
}

template <class P, class Pass>
void RunPasses(benchmark::State& state) {
  if (DeliveriesOfTenPasses<P, Pass>() != DeliveriesOfTenPasses<Player, Pass>()) {
    state.SkipWithError("the anchor does not deliver what the player delivers");
    return;
  }
  plat::FakeClock clock(100000);
  plat::ScopedClock scoped(clock);
  P p;
  Pass::SetUp(p, clock);
  const Deliveries before = Seen(p);
  for (auto _ : state) {
    Pass::BeforePass(clock);
    benchmark::DoNotOptimize(p.Idle());
  }
  const Deliveries after = Seen(p);
  std::int64_t all = 0;
  for (std::size_t i = 0; i < after.size(); ++i) all += after[i] - before[i];
  state.counters["deliveries"] =
      benchmark::Counter(static_cast<double>(all), benchmark::Counter::kAvgIterations);
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(after[1] - before[1]), benchmark::Counter::kAvgIterations);
}

void BM_IdlePassNothingDue(benchmark::State& state) { RunPasses<Player, IdleNothingDue>(state); }
void BM_IdlePassNothingDueAnchorPlainLoop(benchmark::State& state) {
  RunPasses<PlainPlayer, IdleNothingDue>(state);
}
BENCHMARK(BM_IdlePassNothingDue);
BENCHMARK(BM_IdlePassNothingDueAnchorPlainLoop);

void BM_FramePass(benchmark::State& state) { RunPasses<Player, FrameEveryPass>(state); }
void BM_FramePassAnchorPlainLoop(benchmark::State& state) { RunPasses<PlainPlayer, FrameEveryPass>(state); }
BENCHMARK(BM_FramePass);
BENCHMARK(BM_FramePassAnchorPlainLoop);

}  // namespace

BENCHMARK_MAIN();
