// The player's modules on the real bus. An animation step of 50 instances
// with 8 sprite tracks each, beside the anchor of sending the same 400
// placements through the bus without the engine; a pointer move over 100
// polygon buttons, beside the anchor of the crossing test of the same
// polygons called directly.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/msgids.h"
#include "player/animation_engine.h"
#include "player/button_manager.h"
#include "player/message_bus.h"
#include "player/resource_provider.h"
#include "testkit/player_resources.h"

namespace {

constexpr int kInstances = 50;
constexpr int kTracks = 8;
// Length of the score in steps. BM_AnimationStep50x8 restarts the instances on the same number, so
// the two must stay in step.
constexpr std::uint32_t kSteps = 1000;

// Answers the sprite messages: a placed sprite is new, nothing lies under a point.
class SpriteCounter final : public CSubscriber {
 public:
  const char* GetName() override { return "sprites"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    ++seen;
    // Only a placement gets an answer of 1; for a removal or a point query the result word is left
    // as it came.
    if (msg->id == MSG_SPRITE_FROM_BMAP_SCALED) *result = 1;
    return 1;
  }
  bool Init(CDispatcher* bus) override {
    // The ids are signed constants while Subscribe takes them unsigned, hence the cast.
    for (std::int32_t id : {MSG_SPRITE_FROM_BMAP_SCALED, MSG_SPRITE_REMOVE, MSG_SPRITE_AT_POINT})
      bus->Subscribe(this, static_cast<std::uint32_t>(id), 0);
    return true;
  }
  // Counts placements, removals and point queries alike.
  std::int64_t seen = 0;
};

// Serves one resource per type from memory.
class Resources final : public CResourceProvider {
 public:
  std::string anim;
  std::vector<std::string> buttons;
  const void* GetResource(std::uint32_t id, std::uint32_t type) override {
    // The id is ignored for this type, so every instance plays the one score held in anim.
    if (type == FourCC("ANIM")) return anim.data();
    // Button ids count from 1: id 1 is buttons[0], and 0 or an id past the end gives null. The
    // pointer leads into the string itself, so buttons must not change while a reader still holds
    // it.
    if (type == FourCC("BUTN") && id >= 1 && id <= buttons.size()) return buttons[id - 1].data();
    return nullptr;
  }
  CResourceStream* OpenResourceStream(std::uint32_t, std::uint32_t) override { return nullptr; }
  void ReleaseResource(std::uint32_t, std::uint32_t) override {}
  // Accepts the same ids and types as GetResource, with 0 where that returns null; change the two
  // together.
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override {
    if (type == FourCC("ANIM")) return static_cast<std::uint32_t>(anim.size());
    if (type == FourCC("BUTN") && id >= 1 && id <= buttons.size())
      return static_cast<std::uint32_t>(buttons[id - 1].size());
    return 0;
  }
};

// Each track has 16 values of its own and moves to the next one on every step, so no step repeats
// the one before it. Track 2 at step 17 gets 100 + 32 + 1 = 133; over all tracks the values run
// from 100 to 227.
std::string Score() {
  std::vector<testkit::AnimTrack> tracks(kTracks, testkit::AnimTrack{4, 0, 0});
  testkit::AnimStream s;
  for (std::uint32_t f = 0; f < kSteps; ++f)
    for (int t = 0; t < kTracks; ++t) s.Sprite(static_cast<std::uint16_t>(100 + t * 16 + (f % 16)), 1, 1);
  return testkit::WriteAnim(tracks, kSteps, s.Words());
}

void StartAll(CMessageBus& bus) {
  for (int i = 0; i < kInstances; ++i) {
    // The high half runs from 1 to 50 and tells the instances apart, the low half stays 5: the
    // first word is 0x10005, the last 0x320005.
    MessageBuf<4> start(MSG_ANIM_START,
                        static_cast<std::int32_t>((static_cast<std::uint32_t>(i + 1) << 16) | 5), 0, 0, 0);
    bus.Send(&start);
  }
}

void BM_AnimationStep50x8(benchmark::State& state) {
  CMessageBus bus;
  Resources res;
  res.anim = Score();
  bus.SetResourceProvider(&res);
  SpriteCounter sprites;
  sprites.Init(&bus);
  CAnimationEngine engine;
  engine.Init(&bus);
  StartAll(bus);
  MessageBuf<0> advance(MSG_ANIM_ADVANCE);
  std::uint32_t step = 0;
  for (auto _ : state) {
    // Each start is followed by 999 advances, one fewer than the score has steps, so the instances
    // are started afresh before the score runs out. The count resumes at 1, not 0, because the
    // send below is already the first advance of the new run.
    if (++step == kSteps) {
      state.PauseTiming();
      StartAll(bus);
      step = 1;
      state.ResumeTiming();
    }
    bus.Send(&advance);
  }
  // The sum is divided by the iterations. Starts are outside the timing but not outside this
  // count.
  state.counters["sprite_msgs_per_step"] =
      benchmark::Counter(static_cast<double>(sprites.seen), benchmark::Counter::kAvgIterations);
  engine.DeInit();
}
BENCHMARK(BM_AnimationStep50x8);

// Anchor: the placements and removals one step sends, without the engine.
void BM_Anchor_SendPlacements400(benchmark::State& state) {
  CMessageBus bus;
  SpriteCounter sprites;
  sprites.Init(&bus);
  for (auto _ : state) {
    for (int i = 0; i < kInstances * kTracks; ++i) {
      // Values cover the same 100 to 227 as the score, and each placement is removed at once, so
      // one iteration makes 800 sends.
      MessageBuf<8> place(MSG_SPRITE_FROM_BMAP_SCALED, 100 + i % 128, 0x10005, 0, 0, 0, 1, 1,
                          FloatWord(100.0f));
      benchmark::DoNotOptimize(bus.Send(&place));
      MessageBuf<2> remove(MSG_SPRITE_REMOVE, 100 + i % 128, 0x10005);
      bus.Send(&remove);
    }
  }
}
BENCHMARK(BM_Anchor_SendPlacements400);

std::vector<std::vector<CButtonManager::Point>> Polygons() {
  std::vector<std::vector<CButtonManager::Point>> out;
  for (int i = 0; i < 100; ++i) {
    // Centres lie on a 10 by 10 grid, from 32, 24 to 608, 456. With radii of 28 and 20, neighbours
    // stay 8 pixels apart and no two polygons overlap.
    const int cx = 32 + (i % 10) * 64, cy = 24 + (i / 10) * 48;
    std::vector<CButtonManager::Point> p;
    for (int k = 0; k < 8; ++k) {
      const double a = k * 3.14159265 / 4;
      // Rounded to the nearest pixel, not cut off: for the first button, k = 1 gives 32 + 20 and
      // 24 + 14, the point 52, 38.
      p.push_back({cx + static_cast<int>(std::lround(28 * std::cos(a))),
                   cy + static_cast<int>(std::lround(20 * std::sin(a)))});
    }
    out.push_back(p);
  }
  return out;
}

void BM_ButtonPointerMove100Polygons(benchmark::State& state) {
  CMessageBus bus;
  Resources res;
  for (const auto& poly : Polygons()) {
    std::vector<testkit::ButtonPoint> pts;
    for (const auto& p : poly)
      pts.push_back({static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y)});
    res.buttons.push_back(testkit::WritePolygonButton(pts));
  }
  bus.SetResourceProvider(&res);
  SpriteCounter sprites;
  sprites.Init(&bus);
  CButtonManager buttons;
  buttons.Init(&bus);
  // Starts at 1 to match the ids GetResource accepts.
  for (std::uint32_t id = 1; id <= res.buttons.size(); ++id) {
    MessageBuf<3> loaded(MSG_RESOURCE_LOADED, static_cast<MsgWord>(id),
                         static_cast<std::int32_t>(FourCC("BUTN")), 0);
    bus.Send(&loaded);
  }
  std::int32_t x = 0;
  for (auto _ : state) {
    // 7 and 640 share no factor, so 640 moves visit each column once; the first move is at 632.
    x = (x + 7) % 640;
    MessageBuf<2> move(MSG_BUTTONS_POINTER, 639 - x, 470);  // the last row: every button is tested
    bus.Send(&move);
  }
  buttons.DeInit();
}
BENCHMARK(BM_ButtonPointerMove100Polygons);

// Anchor: the crossing test of the same 100 polygons, called directly.
void BM_Anchor_Crossing100Polygons(benchmark::State& state) {
  const auto polygons = Polygons();
  std::int32_t x = 0;
  for (auto _ : state) {
    // The same pointer path as in the benchmark above, which keeps the two comparable.
    x = (x + 7) % 640;
    int hits = 0;
    // Every polygon is tested even after a hit, and the sum is kept so that the calls cannot be
    // optimised away.
    for (const auto& p : polygons) hits += CButtonManager::PolygonHit(p, 639 - x, 470) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_Anchor_Crossing100Polygons);

}  // namespace
BENCHMARK_MAIN();
