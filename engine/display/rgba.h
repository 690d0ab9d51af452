// A colour of the display: red, green, blue and alpha bytes; alpha 0 is
// transparent, 255 opaque.
#pragma once

#include <cstdint>
#include <string>

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;

  // Two transparent colours are equal whatever their other bytes.
  bool operator==(const Rgba& o) const {
    return (alpha == 0 && o.alpha == 0) ||
           (red == o.red && green == o.green && blue == o.blue && alpha == o.alpha);
  }
  bool operator!=(const Rgba& o) const { return !(*this == o); }
  // "Transparent", or "Color r,g,b" with "@n%" for a partial alpha.
  std::string describe() const;
  // The stored form: red, green, blue, alpha.
  void store(std::uint8_t out[4]) const {
    out[0] = red;
    out[1] = green;
    out[2] = blue;
    out[3] = alpha;
  }
  static Rgba load(const std::uint8_t in[4]) { return {in[0], in[1], in[2], in[3]}; }
};

inline constexpr Rgba kRgbaTransparent{0, 0, 0, 0};
