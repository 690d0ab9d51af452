// Walls, passable planes and triggers of any 32-bit geometry, and movers
// of any place, radius, heading and distance: each mover makes up to four
// passes against every plane, as a walking mover does. The arithmetic must
// stay defined (no overflow, no division by zero) and every rest point
// must come back as a 32-bit value. Every plane, and floors and ceilings
// of the same geometry, are then projected from the mover's place and
// heading and their pictures painted into a small frame; a few of them
// also carry a shape of any place and size, painted and hit-tested at a
// pixel of the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/display/pict.h"
#include "engine/display/picture.h"
#include "engine/scene/motion.h"
#include "engine/scene/projection.h"
#include "engine/scene/shapes.h"
#include "engine/scene/world.h"
#include "testkit/frob_paint.h"
#include "testkit/memory_bitmap.h"

namespace {

std::int32_t Word(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return static_cast<std::int32_t>(v);
}

// Projects the plane (with a picture over it) and paints it.
void ProjectAndPaint(Surface3D* plane, const MonitorView& view, Bitmap* bitmap, Point tile, Pict& canvas) {
  RefPtr<Picture> picture(new Picture(bitmap, XyRect::fromCornerAndSize({0, 0}, plane->size()), false));
  picture->setTileSize(tile);
  RefPtr<Entry> entry(new Entry(picture.get(), -35));
  plane->appendEntry(entry.get());
  DisplayObject* const objects[] = {plane};
  testkit::PaintObjects(objects, view, canvas);
}

void MarkPainted(Frob* f) {
  for (; f; f = f->sibling) {
    f->state = kFrobUnchanged;
    MarkPainted(f->children);
  }
}

// A bordered ellipse on the plane: painted, then hit at the pixel.
void ShapeOnPlane(Surface3D* plane, const MonitorView& view, const XyRect& rect, ShortPoint pixel,
                  Pict& canvas) {
  RefPtr<EllipseShape> shape(new EllipseShape(rect));
  shape->setColors(Rgba{200, 10, 10, 255}, Rgba{10, 10, 200, 255});
  RefPtr<Entry> entry(new Entry(shape.get()));
  plane->appendEntry(entry.get());
  DisplayObject* const objects[] = {plane};
  testkit::PaintObjects(objects, view, canvas);
  Frob* root = nullptr;
  FrobCursor cursor = FrobCursor::root(&root);
  MonitorView v = view;
  plane->buildFrobs(v, cursor);
  MarkPainted(root);
  HitRecord record;
  record.pixel = pixel;
  record.plane = &view.plane;
  record.screen = &view.screen;
  (void)Frob_hitChildren(root, record);
  while (root) {
    Frob* next = root->sibling;
    Frob_Delete(root);
    root = next;
  }
  plane->removeAllEntries();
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
  static const bool installed = (Projection_install(), true);
  (void)installed;
  static RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(8, 4));
  Pict canvas(64, 48);
  MonitorView view = MonitorView_standard(ShortRect{0, 0, 63, 47});
  view.viewpoint = {start.x, start.y, start.z, heading, 0};
  const Point tile{radius, distance};
  // the shape's place and size, and the pixel hit, from the mover's words
  const XyRect shapeRect{start.z, radius, distance, static_cast<std::int32_t>(heading) << 8};
  const ShortPoint pixel{static_cast<std::int16_t>(data[0] % 64), static_cast<std::int16_t>(data[1] % 48)};
  std::size_t shaped = 0;
  for (const RefPtr<VPlane>& plane : planes) {
    ProjectAndPaint(plane.get(), view, bitmap.get(), tile, canvas);
    if (shaped++ < 4) ShapeOnPlane(plane.get(), view, shapeRect, pixel, canvas);
    for (bool up : {true, false}) {
      RefPtr<HPlane> flat(new HPlane(nullptr, plane->p, plane->q, up));
      ProjectAndPaint(flat.get(), view, bitmap.get(), tile, canvas);
      if (shaped <= 4) ShapeOnPlane(flat.get(), view, shapeRect, pixel, canvas);
    }
  }
  return 0;
}
