// Rooms, doorways, walls, portals and actors made from arbitrary numbers:
// every actor moves (up to four passes, through doorways that may lead
// into each other) and the first room is drawn headless through a view at
// the first actor's place. Work stays bounded by the nesting counters and
// the pass budgets; the arithmetic must stay defined.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/display/bitmap_value.h"
#include "engine/display/pict.h"
#include "engine/runtime/lists.h"
#include "engine/scene/actor.h"
#include "engine/scene/projection.h"
#include "engine/scene/room.h"
#include "testkit/frob_paint.h"
#include "testkit/memory_bitmap.h"

namespace {

std::int32_t Word(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return static_cast<std::int32_t>(v);
}

void Put(Thing* container, Thing* object) {
  RefPtr<Entry> e(new Entry(object));
  container->appendEntry(e.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (Projection_install(), true);
  (void)installed;
  static RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(4, 4));
  // Three rooms; then records of 1 + 13 words: kind, room, P (3), Q (3),
  // target room, far P (3), far Q... (actors use the words as place,
  // direction, size, views and a move).
  RefPtr<Room> rooms[3] = {new Room(), new Room(), new Room()};
  rooms[0]->setUpper({1, 2, 3, 255});
  rooms[0]->setLower({3, 2, 1, 255});
  std::vector<RefPtr<Actor>> actors;
  constexpr std::size_t kRecord = 1 + 13 * 4;
  for (std::size_t at = 0; at + kRecord <= size && at < 40 * kRecord; at += kRecord) {
    const std::uint8_t* w = data + at + 1;
    Room* room = rooms[data[at] % 3].get();
    const Point3 p{Word(w), Word(w + 4), Word(w + 8)};
    const Point3 q{Word(w + 12), Word(w + 16), Word(w + 20)};
    Room* target = rooms[static_cast<std::uint32_t>(Word(w + 24)) % 3].get();
    const Point3 fp{Word(w + 28), Word(w + 32), Word(w + 36)};
    const Point3 fq{Word(w + 40), Word(w + 44), Word(w + 48)};
    switch ((data[at] / 3) % 5) {
      case 0: {
        RefPtr<Doorway> door(new Doorway(p, q, target, fp, fq));
        door->setBumpable(data[at] & 0x80);
        RefPtr<Portal> portal(new Portal(XyRect::fromCornerAndSize({0, 0}, door->size()), target, fp, fq));
        RefPtr<Entry> e(new Entry(portal.get(), -35));
        door->appendEntry(e.get());
        Put(room, door.get());
        break;
      }
      case 1: {
        RefPtr<Wall> wall(new Wall(p, q));
        Put(room, wall.get());
        break;
      }
      case 2: {
        RefPtr<Portal> portal(new Portal(XyRect{fp.x, fp.y, fq.x, fq.y}, target, p, q));
        RefPtr<Wall> wall(new Wall(p, q));
        Put(wall.get(), portal.get());
        Put(room, wall.get());
        break;
      }
      default: {
        Viewpoint v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.direction = static_cast<Angle>(q.x);
        v.space = room;
        RefPtr<Thing> look(new ListValue());
        for (int k = 0; k < (fp.z & 3); ++k) Put(look.get(), BitmapValue_New(bitmap.get()));
        RefPtr<Actor> actor(new Actor(v, Point3{q.y, 0, q.z}, look.get()));
        actor->setBumpable(data[at] & 0x40);
        actor->forwardFactor = fp.x;
        actor->turnFactor = fp.y;
        Put(room, actor.get());
        actors.push_back(actor);
        (void)Actor_steering(fq.x, fq.y, fp.x, fp.y);
        break;
      }
    }
  }
  for (const RefPtr<Actor>& a : actors) {
    a->move(a->viewpoint().x ^ a->viewpoint().y, static_cast<Angle>(a->size().x));
    a->move(a->size().z, 0x4000);
  }
  Pict canvas(64, 48);
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 63, 47});
  if (!actors.empty()) view.viewpoint = actors[0]->viewpoint().position();
  DisplayObject* const objects[] = {rooms[0].get()};
  testkit::PaintObjects(objects, view, canvas);
  // rooms and doorways refer to each other: break the cycles
  for (RefPtr<Room>& r : rooms) r->removeAllEntries();
  return 0;
}
