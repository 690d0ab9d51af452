// Arguments of image-operation messages read from fuzz input: mostly small
// values around the test images' sizes, sometimes any 32-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imagefuzz {

class ArgReader {
 public:
  ArgReader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::int32_t Next() {
    if (i_ >= n_) return 0;
    const std::uint8_t b = d_[i_++];
    if (b < 0xF0) return static_cast<std::int32_t>(b % 40) - 12;
    std::int32_t v = 0;
    for (int k = 0; k < 4 && i_ < n_; ++k)
      v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8 | d_[i_++]);
    return v;
  }
  // Quarter steps around the small values, else the bits as a float.
  float NextFloat() {
    const std::int32_t v = Next();
    if (v >= -12 && v < 28) return static_cast<float>(v) / 4.0f;
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

// Pseudo-random pixels; with `equal_runs` about a third are the same opaque
// black, so fills find regions.
inline std::vector<std::uint32_t> Pixels(int w, int h, std::uint32_t seed, bool equal_runs = false) {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(w * h));
  for (auto& v : p) {
    seed = seed * 1664525u + 1013904223u;
    v = equal_runs && (seed >> 8) % 3 == 0 ? 0xFF000000u : seed;
  }
  return p;
}

}  // namespace imagefuzz
