// Saturating conversions and the scaling geometry shared by placement,
// drawing and hit tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/int_rect.h"

inline std::int32_t Sat(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A double already rounded as wanted, kept inside the int32 range.
inline std::int32_t SatD(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

struct ScaledPlacement {
  IntRect area;
  double inverse_scale;
  double x_offset;
  double y_offset;
};

// A width x height image at scale percent, placed so that the pivot pixel
// (pivot_x, pivot_y) of the image keeps its place relative to (x, y).
inline ScaledPlacement PlaceScaled(std::int32_t width, std::int32_t height, double scale,
                                   std::int32_t pivot_x, std::int32_t pivot_y, std::int32_t x,
                                   std::int32_t y) {
  const double s = scale / 100.0;
  const double dx = pivot_x * (1.0 - s);
  const double dy = pivot_y * (1.0 - s);
  ScaledPlacement p;
  p.area.left = SatD(std::ceil(dx) + x);
  p.area.top = SatD(std::ceil(dy) + y);
  p.area.right = SatD(std::floor((width - 0.1) * s + dx) + 1 + x);
  p.area.bottom = SatD(std::floor((height - 0.1) * s + dy) + 1 + y);
  p.inverse_scale = 1.0 / s;
  p.x_offset = (std::ceil(dx) - dx) * p.inverse_scale;
  p.y_offset = (std::ceil(dy) - dy) * p.inverse_scale;
  return p;
}

// The source pixel column (or row) that shows at `delta` pixels from a scaled
// sprite's left (or top) edge: one formula for drawing and for hit tests, so
// a point hits exactly the pixels that are drawn, whatever piece of the
// sprite a frame redraws.
inline double ScaledSource(std::int64_t delta, double inverse_scale, double offset) {
  return std::floor(static_cast<double>(delta) * inverse_scale + offset);
}
