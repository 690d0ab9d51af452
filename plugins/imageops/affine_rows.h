// Rows of the bilinear affine render: each destination pixel is mapped back
// through the inverse matrix and blended from its four source neighbours; a
// neighbour outside the source counts as the destination pixel itself, and a
// pixel whose four neighbours all equal it is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imageops {

struct AffineSource {
  const std::uint8_t* base = nullptr;
  std::ptrdiff_t pitch = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t At(std::int32_t x, std::int32_t y) const {
    return reinterpret_cast<const std::uint32_t*>(base + pitch * y)[x];
  }
};

// The inverse matrix and the rounded translation of a render.
struct AffineMap {
  float i0 = 1, i1 = 0, i2 = 0, i3 = 1;
  double rtx = 0;
};

// Renders `width` pixels of a destination row whose vertical coordinate
// (after the translation) is v. The plain form is the reference; the fast
// form gives the same bytes.
void AffineRowPlain(std::uint32_t* out, std::int32_t width, float v, const AffineMap& m,
                    const AffineSource& src);
void AffineRowFast(std::uint32_t* out, std::int32_t width, float v, const AffineMap& m,
                   const AffineSource& src);

}  // namespace imageops
