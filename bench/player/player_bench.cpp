// One pass of the player's frame loop, beside the anchor of one read of the
// millisecond clock: an idle pass with nothing due (the pass the main
// program repeats between frames) and a pass that runs a frame for a set of
// subscribers of the frame's messages.
#include <benchmark/benchmark.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "player/message_bus.h"
#include "player/play_view.h"

namespace {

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

struct Player {
  CMessageBus bus;
  CPlayView view;
  Counter counters[6];
  Player() {
    view.SetModules({});
    view.SetDirectoryMaker([](const std::string&) {});
    view.Init(&bus);
    const std::int32_t ids[] = {MSG_TICK,          MSG_ANIM_ADVANCE,   MSG_RENDER, MSG_BUTTONS_POINTER,
                                MSG_SOUND_SERVICE, MSG_FRAME_TIME_LEFT};
    for (int i = 0; i < 6; ++i) bus.Subscribe(&counters[i], static_cast<std::uint32_t>(ids[i]), 0);
    MessageBuf<3> start(MSG_START, 640, 480, 32);
    bus.Send(&start);
    MessageBuf<0> resume(MSG_RESUME);
    bus.Send(&resume);
  }
  ~Player() { view.DeInit(); }
};

void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plat::TimeGetTime());
}
BENCHMARK(BM_ClockRead);

void BM_IdlePassNothingDue(benchmark::State& state) {
  plat::FakeClock clock(100000);
  plat::ScopedClock scoped(clock);
  Player p;
  MessageBuf<0> idle(MSG_IDLE);
  p.bus.Send(&idle);  // the first frame; the next is due two periods later
  clock.Advance(5);
  p.bus.Send(&idle);  // the sub-tick; now nothing is due
  for (auto _ : state) benchmark::DoNotOptimize(p.bus.Send(&idle));
  state.counters["sound_services"] = static_cast<double>(p.counters[4].seen);
}
BENCHMARK(BM_IdlePassNothingDue);

void BM_FramePass(benchmark::State& state) {
  plat::FakeClock clock(100000);
  plat::ScopedClock scoped(clock);
  Player p;
  MessageBuf<0> idle(MSG_IDLE);
  for (auto _ : state) {
    clock.Advance(100);  // a frame on every pass
    benchmark::DoNotOptimize(p.bus.Send(&idle));
  }
  state.counters["frames"] = static_cast<double>(p.counters[1].seen);
}
BENCHMARK(BM_FramePass);

}  // namespace

BENCHMARK_MAIN();
