// A headless frame of a room with 100 walls, a portal and 20 moving actors
// beside a copy of the frame's bytes; and one actor's move in a room of
// 1 000 walls and 50 actors beside a plain double-precision loop of the
// same segment crossings, in the same run.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "bench/world/wall_crossings.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/pict.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/lists.h"
#include "engine/scene/actor.h"
#include "engine/scene/projection.h"
#include "engine/scene/room.h"
#include "engine/scene/shapes.h"
#include "testkit/frob_paint.h"
#include "testkit/memory_bitmap.h"

namespace {

constexpr std::int32_t kUnit = 256;

void Put(Thing* container, Thing* object) {
  RefPtr<Entry> e(new Entry(object));
  container->appendEntry(e.get());
}

Viewpoint At(Thing* space, std::int32_t x, std::int32_t y, Angle direction) {
  Viewpoint v;
  v.x = x * kUnit;
  v.y = y * kUnit;
  v.direction = direction;
  v.space = space;
  return v;
}

void RoomFrame(benchmark::State& state) {
  Projection_install();
  RefPtr<Room> room(new Room());
  room->setUpper({30, 60, 200, 255});
  room->setLower({60, 140, 40, 255});
  // 100 coloured walls along both sides of a corridor ahead of the eye
  for (int i = 0; i < 100; ++i) {
    const std::int32_t side = i % 2 ? 1 : -1;
    const std::int32_t y = (i / 2) * 40 * kUnit;
    RefPtr<Wall> wall(new Wall({side * 200 * kUnit, y, 0}, {0, side * 40 * kUnit, 160 * kUnit}));
    RefPtr<RectShape> face(new RectShape(XyRect{0, 0, 40 * kUnit, 160 * kUnit}));
    face->setColors({std::uint8_t(40 + i), 90, 90, 255}, Rgba{0, 0, 0, 0});
    RefPtr<Entry> e(new Entry(face.get(), -35));
    wall->appendEntry(e.get());
    Put(room.get(), wall.get());
  }
  // a wall at the end with a portal back into the room
  RefPtr<Wall> end(new Wall({-200 * kUnit, 2000 * kUnit, 0}, {400 * kUnit, 0, 160 * kUnit}));
  RefPtr<Portal> portal(new Portal(XyRect{0, 0, 400 * kUnit, 160 * kUnit}, room.get(), {200 * kUnit, 0, 0},
                                   {-400 * kUnit, 0, 160 * kUnit}));
  Put(end.get(), portal.get());
  Put(room.get(), end.get());
  RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(32, 64));
  std::mt19937 rng(5);
  bitmap->fillRandom(rng, false);
  RefPtr<Thing> look(new ListValue());
  Put(look.get(), BitmapValue_New(bitmap.get()));
  std::vector<RefPtr<Actor>> actors;
  for (int i = 0; i < 20; ++i) {
    actors.emplace_back(new Actor(At(room.get(), (i % 5) * 60 - 120, 100 + (i / 5) * 300, Angle(i * 3000)),
                                  Point3{60 * kUnit, 0, 120 * kUnit}, look.get()));
    Put(room.get(), actors.back().get());
  }
  Pict canvas(640, 480);
  std::vector<std::uint8_t> copy(640 * 480);
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 639, 479});
  view.viewpoint = {0, -100 * kUnit, 60 * kUnit, 0x4000, 0};
  DisplayObject* const objects[] = {room.get()};
  int step = 0;
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        for (const RefPtr<Actor>& a : actors) {
          a->viewpoint().direction = Angle(a->viewpoint().direction + 0x400);
          a->move((step & 16) ? 5 * kUnit : -5 * kUnit, 0);
        }
        ++step;
        testkit::PaintObjects(objects, view, canvas);
        benchmark::DoNotOptimize(canvas.row(240)[320]);
      },
      [&] {
        for (int y = 0; y < 480; ++y) std::memcpy(copy.data() + y * 640, canvas.row(y), 640);
        benchmark::DoNotOptimize(copy.data());
      });
  // the room and what it holds name each other (the actors' space, the
  // portal's scene): emptied, they all go when their holders here do
  room->removeAllEntries();
}

// Each run's objects are garbage once it returns; the pool collects them
// between runs (and repetitions) as a program's steps would. Rooms and
// actors name each other, so their counts alone never free them.
void BM_RoomFrame(benchmark::State& state) {
  RoomFrame(state);
  MemPool::collect();
}
BENCHMARK(BM_RoomFrame)->Unit(benchmark::kMicrosecond);

void ActorMove(benchmark::State& state) {
  RefPtr<Room> room(new Room());
  std::vector<RefPtr<VPlane>> walls;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t x = (i % 40) * 20 * kUnit;
    const std::int32_t y = (i / 40) * 20 * kUnit;
    walls.emplace_back(new VPlane({x, y, 0}, {0, 10 * kUnit, 240 * kUnit}));
    Put(room.get(), walls.back().get());
  }
  for (int i = 0; i < 50; ++i) {
    RefPtr<Actor> other(new Actor(At(room.get(), (i % 10) * 75 + 5, (i / 10) * 100 + 5, 0)));
    Put(room.get(), other.get());
  }
  RefPtr<Actor> mover(new Actor(At(room.get(), 790, 245, 0x8000)));
  Put(room.get(), mover.get());
  const Viewpoint start = mover->viewpoint();
  benchanchor::RunBesideAnchor(
      state, "double loop",
      [&] {
        mover->viewpoint() = start;
        mover->move(400 * kUnit, 0);
        benchmark::DoNotOptimize(mover->viewpoint().x);
      },
      [&] {
        benchmark::DoNotOptimize(benchworld::NearestCrossing(walls, start.x, start.y, -401.0 * kUnit, 0));
      });
}

void BM_ActorMove(benchmark::State& state) {
  ActorMove(state);
  MemPool::collect();
}
BENCHMARK(BM_ActorMove);

}  // namespace

BENCHMARK_MAIN();
