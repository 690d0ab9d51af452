// Resampling of a source rectangle for the draw engine, in 16.16 fixed point.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"

namespace {

std::uint32_t Step(std::int32_t from, std::int32_t to) {
  const std::uint64_t s = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 16) /
                          static_cast<std::uint32_t>(to);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, 0xFFFFFFFFu));
}

// 16-bit lanes (bits 0-15 and 16-31) spread into the 32-bit halves of a word.
inline std::uint64_t Spread(std::uint32_t v) {
  return (v & 0xFFFFu) | static_cast<std::uint64_t>(v >> 16) << 32;
}

}  // namespace

bool ScaleImage(std::uint32_t* dst, std::ptrdiff_t ds, std::int32_t dw, std::int32_t dh, const std::uint32_t* src,
                std::ptrdiff_t ss, std::int32_t sw, std::int32_t sh, std::int32_t channels, bool interior) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  const std::uint32_t xstep = Step(sw, dw);
  const std::uint32_t ystep = Step(sh, dh);
  if ((channels & imageops::kChannelBilinear) == 0) {
    std::vector<std::int32_t> cols(static_cast<std::size_t>(dw));
    std::uint32_t xa = 0;
    for (std::int32_t i = 0; i < dw; ++i, xa += xstep) cols[static_cast<std::size_t>(i)] = std::min<std::int32_t>(static_cast<std::int32_t>(xa >> 16), sw - 1);
    std::uint32_t ya = 0;
    for (std::int32_t j = 0; j < dh; ++j, ya += ystep, dst += ds) {
      std::int32_t r = static_cast<std::int32_t>(ya >> 16);
      if (r >= sh) r = sh - 1;
      const std::uint32_t* row = src + r * ss;
      for (std::int32_t i = 0; i < dw; ++i) dst[i] = row[cols[static_cast<std::size_t>(i)]];
    }
    return true;
  }

  // Bilinear: sample either the source itself (it has a pixel beyond the
  // rectangle on every side) or a copy padded by repeating the edges, whose
  // pixel (1, 1) is source pixel (0, 0).
  std::vector<std::uint32_t> padded;
  const std::uint32_t* base = src;
  std::ptrdiff_t bs = ss;
  if (!interior) {
    const std::size_t pw = static_cast<std::size_t>(sw) + 2;
    try {
      padded.resize(pw * (static_cast<std::size_t>(sh) + 2));
    } catch (...) {
      return false;
    }
    for (std::int32_t k = 0; k < sh + 2; ++k) {
      const std::uint32_t* from = src + std::clamp(k - 1, 0, sh - 1) * ss;
      std::uint32_t* to = padded.data() + static_cast<std::size_t>(k) * pw;
      to[0] = from[0];
      std::memcpy(to + 1, from, static_cast<std::size_t>(sw) * 4);
      to[pw - 1] = from[sw - 1];
    }
    base = padded.data() + pw + 1;
    bs = static_cast<std::ptrdiff_t>(pw);
  }
  // Columns and their weights are the same for every row.
  std::vector<std::int32_t> c1(static_cast<std::size_t>(dw));
  std::vector<std::uint32_t> fxs(static_cast<std::size_t>(dw));
  std::uint32_t xa = 0x7FFF;
  for (std::int32_t i = 0; i < dw; ++i, xa += xstep) {
    c1[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(xa >> 16);
    fxs[static_cast<std::size_t>(i)] = (xa >> 8) & 255u;
  }
  std::uint32_t ya = 0x7FFF;
  for (std::int32_t j = 0; j < dh; ++j, ya += ystep, dst += ds) {
    const std::int32_t r1 = static_cast<std::int32_t>(ya >> 16);
    const std::uint32_t fy = (ya >> 8) & 255u, gy = 256 - fy;
    const std::uint32_t* p0 = base + (r1 - 1) * bs;
    const std::uint32_t* p1 = base + r1 * bs;
    for (std::int32_t i = 0; i < dw; ++i) {
      const std::int32_t c = c1[static_cast<std::size_t>(i)];
      const std::uint32_t fx = fxs[static_cast<std::size_t>(i)], gx = 256 - fx;
      // Vertical step on 16-bit lanes: (256 - fy) a + fy b <= 65280 per lane.
      const std::uint32_t a1 = p0[c], b1 = p1[c], a0 = p0[c - 1], b0 = p1[c - 1];
      const std::uint32_t rb1 = gy * (a1 & 0x00FF00FFu) + fy * (b1 & 0x00FF00FFu);
      const std::uint32_t ag1 = gy * ((a1 >> 8) & 0x00FF00FFu) + fy * ((b1 >> 8) & 0x00FF00FFu);
      const std::uint32_t rb0 = gy * (a0 & 0x00FF00FFu) + fy * (b0 & 0x00FF00FFu);
      const std::uint32_t ag0 = gy * ((a0 >> 8) & 0x00FF00FFu) + fy * ((b0 >> 8) & 0x00FF00FFu);
      // Horizontal step on 32-bit lanes.
      const std::uint64_t rb = fx * Spread(rb1) + gx * Spread(rb0);
      const std::uint64_t ag = fx * Spread(ag1) + gx * Spread(ag0);
      dst[i] = static_cast<std::uint32_t>((rb >> 16) & 0xFFu) | static_cast<std::uint32_t>((rb >> 48) & 0xFFu) << 16 |
               static_cast<std::uint32_t>((ag >> 16) & 0xFFu) << 8 | static_cast<std::uint32_t>((ag >> 48) & 0xFFu) << 24;
    }
  }
  return true;
}
