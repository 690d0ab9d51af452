// Walls, passable planes and triggers of any 32-bit geometry, and movers
// of any place, radius, heading and distance: each mover makes up to four
// passes against every plane, as a walking mover does. The arithmetic must
// stay defined (no overflow, no division by zero) and every rest point
// must come back as a 32-bit value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/scene/motion.h"
#include "engine/scene/world.h"

namespace {

std::int32_t Word(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A mover: position (3 words), radius, heading and distance (3 words);
  // then planes of 7 words each (kind, P, Q).
  if (size < 24) return 0;
  const Point3 start{Word(data), Word(data + 4), Word(data + 8)};
  const std::int32_t radius = Word(data + 12);
  const Angle heading = static_cast<Angle>(Word(data + 16));
  const std::int32_t distance = Word(data + 20);
  std::vector<RefPtr<VPlane>> planes;
  for (std::size_t at = 24; at + 28 <= size && planes.size() < 64; at += 28) {
    const Point3 p{Word(data + at + 4), Word(data + at + 8), Word(data + at + 12)};
    const Point3 q{Word(data + at + 16), Word(data + at + 20), Word(data + at + 24)};
    switch (data[at] % 3) {
      case 0:
        planes.emplace_back(new VPlane(p, q));
        break;
      case 1:
        planes.emplace_back(new VPlane(p, q));
        planes.back()->setBumpable(false);
        break;
      default:
        planes.emplace_back(new Trigger(p, q));
        break;
    }
    (void)planes.back()->size();
    (void)planes.back()->isInFront(start);
  }
  Point3 position = start;
  Angle direction = heading;
  std::int32_t left = distance;
  for (int pass = 0; pass < 4; ++pass) {
    Motion m(nullptr, position, radius, heading, direction, left);
    for (const RefPtr<VPlane>& plane : planes) plane->collide(m);
    if (!m.stopped()) break;
    position = m.stop.position;
    direction = m.stop.heading;
    left = m.stop.distance;
  }
  return 0;
}
