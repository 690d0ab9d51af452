// Projection of planes onto the screen: upright planes (walls, and 2D
// objects standing on them) and lying planes (floors, ceilings and 2D
// objects lying on them), seen from a view given in the plane's own frame.
//
// The plane frob records the projected area of a wall or floor for
// repainting and hit tests; the upright and flat frobs of 2D objects keep
// what their painters need to walk the screen.
//
// All arithmetic is integer: 1.14 sines, 16.16 slopes, 2.30 clip fractions
// and 24.8 screen coordinates, with wide intermediate products.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/display/displayobject.h"
#include "engine/display/xyobject.h"

class Surface3D;

// Camera space: X across to the right, Y up, Z depth (24.8).
struct CameraPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};

// An upright plane of length L and height H at the origin of the view's
// frame: its start-bottom corner A and end-top corner B.
struct UprightCorners {
  CameraPoint a;
  CameraPoint b;
};

// What an upright projection leaves: the six 24.8 screen values (left and
// right x; bottom-left, bottom-right, top-right and top-left y), the
// bounds and the covered part.
struct UprightScreen {
  std::int64_t leftX = 0;
  std::int64_t rightX = 0;
  std::int64_t bottomLeftY = 0;
  std::int64_t bottomRightY = 0;
  std::int64_t topRightY = 0;
  std::int64_t topLeftY = 0;
  bool shows = false;  // left x lies left of right x
  ShortRect bounds = kShortRectEmpty;
  ShortRect opaque = kShortRectEmpty;
};

// The corners, or false when the viewer stands behind the plane (local y
// at or above 0).
bool Projection_uprightCorners(const ViewPosition& view, std::int64_t length, std::int64_t height,
                               UprightCorners* out);
// Whether any of the plane lies inside the view's horizontal window.
bool Projection_uprightVisible(const UprightCorners& corners, const Rect& plane);
// Clips at the view's edges and maps to the screen. A view with equal
// slopes shows nothing.
UprightScreen Projection_uprightScreen(UprightCorners corners, const MonitorView& view);

// A lying plane: five camera points (across, depth), their texture points
// and their screen points, with the height of the eye over the plane.
struct FlatPolygon {
  std::int64_t x[5] = {};
  std::int64_t z[5] = {};
  std::int64_t u[5] = {};
  std::int64_t v[5] = {};
  std::int64_t sx[5] = {};
  std::int64_t sy[5] = {};
  std::int64_t h = 0;  // negative: the plane lies below the eye
  ShortRect bounds = kShortRectEmpty;
};

// The lying plane of extent (ex, ez) at the origin of the view's frame.
// `swapSides` exchanges the second and fourth corners; `texture` gives the
// four corners' (u, v) (null: all zero). False when nothing shows; a
// polygon whose deepest point is not at its far edge is dropped (logged
// once).
bool Projection_flat(const MonitorView& view, std::int64_t ex, std::int64_t ez, bool swapSides,
                     const std::int64_t (*texture)[2], FlatPolygon* out);

// The frob of a plane: its projected area; it paints nothing.
class PlaneFrob : public Frob {
 public:
  // `size`: the plane's width and height in its own 2D frame, where a hit
  // must land.
  PlaneFrob(DisplayObject* target, const ViewPosition& view, Point3 extent, Point size)
      : Frob(target), view(view), extent(extent), size(size) {}
  // Plane frobs live in the memory pool as plain blocks (their owner, the
  // frob tree, frees them; the collector never sweeps them).
  static void* operator new(std::size_t n);
  static void operator delete(void* p, std::size_t n);
  // Maps the pixel into the plane and tests the children there.
  bool hitTest(HitRecord& record) override;

  ViewPosition view;
  Point3 extent;
  Point size;
};

// The previous frob when it was made for the same local viewpoint and
// extent, else the maker's.
Frob* PlaneFrob_reuseOrMake(Surface3D* plane, const MonitorView& view, Frob* previous, Point3 extent,
                            Frob* (*maker)(Surface3D* plane, const MonitorView& view, Point3 extent));
// Plane frob makers of upright and lying planes.
Frob* PlaneFrob_makeUpright(Surface3D* plane, const MonitorView& view, Point3 extent);
Frob* PlaneFrob_makeFlat(Surface3D* plane, const MonitorView& view, Point3 extent);

// Whether the frob is the upright or flat frob of a 2D object seen from
// the side or lying.
bool Projection_isProjected(const Frob* frob);
// The pixel (column, row from the top) of a picture of width x height
// pixels, drawn over the object as such a frob draws it, that shows at the
// point `local` of the object's content frame (24.8, y upward); false when
// the frob is not one of those or the sizes are empty.
bool Projection_picturePoint(const Frob* frob, Point local, std::int32_t width, std::int32_t height,
                             Point* out);
// The pixel size a 2D object of `size` (24.8) is drawn at before it is
// mapped through such a frob: its corner and far corner taken to the
// screen through the object's view. A larger size keeps its shape within
// kProjectedCanvasSide pixels a side and kProjectedCanvasArea pixels in
// all (the screen's own size), so one shape cannot fill the picture cache.
inline constexpr std::int32_t kProjectedCanvasSide = 2048;
inline constexpr std::int32_t kProjectedCanvasArea = 640 * 480;
Point Projection_canvasSize(const MonitorView& view, Point size);

// Installs the upright and flat frobs of 2D objects in the display.
void Projection_install();
// Calls made when a polygon failed its consistency check (for tests).
int Projection_droppedCount();
