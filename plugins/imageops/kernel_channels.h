// Channel flags of the image operations and the pixel helpers the draw and
// compose kernels share.
#pragma once

#include <cstdint>

#include "common/pixel_forms.h"

namespace imageops {

constexpr std::int32_t kChannelRed = 0xF000;
constexpr std::int32_t kChannelGreen = 0x0F00;
constexpr std::int32_t kChannelBlue = 0x00F0;
constexpr std::int32_t kChannelAlpha = 0x000F;
constexpr std::int32_t kChannelColour = 0xFFF0;
constexpr std::int32_t kChannelBilinear = 0xF0000;
constexpr std::int32_t kChannelNoInvalidate = 0x100000;

inline bool ColourSelected(std::int32_t channels) { return (channels & kChannelColour) != 0; }
inline bool AlphaSelected(std::int32_t channels) { return (channels & kChannelAlpha) != 0; }

// Write mask with each channel by its own nibble.
inline std::uint32_t ChannelMask(std::int32_t channels) {
  std::uint32_t m = 0;
  if (channels & kChannelRed) m |= 0x00FF0000u;
  if (channels & kChannelGreen) m |= 0x0000FF00u;
  if (channels & kChannelBlue) m |= 0x000000FFu;
  if (channels & kChannelAlpha) m |= 0xFF000000u;
  return m;
}

// Write mask with red, green and blue taken together when any colour nibble
// is set, and alpha by its own nibble.
inline std::uint32_t GroupMask(std::int32_t channels) {
  return (ColourSelected(channels) ? 0x00FFFFFFu : 0u) | (AlphaSelected(channels) ? 0xFF000000u : 0u);
}

inline std::uint32_t Select(std::uint32_t d, std::uint32_t r, std::uint32_t mask) {
  return (r & mask) | (d & ~mask);
}

inline int ByteOf(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFFu); }

// Classes of alpha, or-ed together over the pixels an operation wrote.
constexpr int kAlphaPartial = 1, kAlphaClear = 2, kAlphaOpaque = 4;
inline int AlphaClass(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  return a == 255 ? kAlphaOpaque : a == 0 ? kAlphaClear : kAlphaPartial;
}
inline int AlphaClassesOf(const std::uint32_t* p, std::int64_t n) {
  int classes = 0;
  for (std::int64_t i = 0; i < n; ++i) classes |= AlphaClass(p[i]);
  return classes;
}
// The highest draw mode that still describes pixels of these classes.
inline int ModeOfAlphaClasses(int classes) {
  return (classes & kAlphaPartial) ? kDrawModeBlend
         : (classes & kAlphaClear) ? kDrawModeOpaque
                                   : kDrawModeCopy;
}

// A draw mode answered by another component, read as one of the three.
inline int SaneDrawMode(long long m) { return (m >= 0 && m <= 2) ? static_cast<int>(m) : kDrawModeBlend; }

}  // namespace imageops
