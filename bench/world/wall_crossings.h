// The plain double-precision anchor of the world's move benchmarks: the
// nearest crossing of one straight step with every wall's floor segment.
#pragma once

#include <vector>

#include "engine/foundation/refobject.h"
#include "engine/scene/world.h"

namespace benchworld {

// The step from (sx, sy) along (vx, vy); answers the nearest crossing as a
// fraction of the step, 2 when none.
inline double NearestCrossing(const std::vector<RefPtr<VPlane>>& walls, double sx, double sy, double vx,
                              double vy) {
  double nearest = 2;
  for (const RefPtr<VPlane>& w : walls) {
    const double px = w->p.x, py = w->p.y, qx = w->q.x, qy = w->q.y;
    const double det = qx * vy - qy * vx;
    if (det <= 0) continue;
    const double ex = sx - px, ey = sy - py;
    const double a = ex * vy - ey * vx, b = ex * qy - ey * qx;
    if (a >= 0 && a <= det && b >= 0 && b <= det && b / det < nearest) nearest = b / det;
  }
  return nearest;
}

}  // namespace benchworld
