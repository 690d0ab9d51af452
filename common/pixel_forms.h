// Pixel forms of every image: 32-bit ARGB words (alpha in bits 24-31, red
// 16-23, green 8-15, blue 0-7), the format word that names the form and the
// draw mode, the alpha weight, and the sprite engine's 256-entry palette.
#pragma once

#include <cstdint>

// Form codes in the low 7 bits of a format word.
constexpr std::uint32_t kFormArgb = 0x21;
constexpr std::uint32_t kFormRle = 0x25;
constexpr std::uint32_t kFormMask = 0x7F;

// Draw modes as numbers (messages, lock flags, blits). A smaller number is the
// more general mode.
enum : int {
  kDrawModeBlend = 0,   // alpha varies
  kDrawModeOpaque = 1,  // every alpha is 0 or 255
  kDrawModeCopy = 2,    // every pixel is opaque
};

// Draw mode stored in bits 14-15 of a format word: 00 opaque-only, 01 blend,
// 10 copy, 11 blend.
inline int DrawModeOfFormat(std::uint32_t format) {
  switch ((format >> 14) & 3u) {
    case 0:
      return kDrawModeOpaque;
    case 2:
      return kDrawModeCopy;
    default:
      return kDrawModeBlend;
  }
}

// The format word with its draw-mode bits set for `mode`; any other mode
// leaves the word as it is.
inline std::uint32_t FormatWithDrawMode(std::uint32_t format, int mode) {
  std::uint32_t code;
  switch (mode) {
    case kDrawModeBlend:
      code = 1;
      break;
    case kDrawModeOpaque:
      code = 0;
      break;
    case kDrawModeCopy:
      code = 2;
      break;
    default:
      return format;
  }
  return (format & ~0xC000u) | (code << 14);
}

// The format word with its draw mode lowered to `mode` when that is lower;
// never raised.
inline std::uint32_t FormatLoweredTo(std::uint32_t format, int mode) {
  return mode < DrawModeOfFormat(format) ? FormatWithDrawMode(format, mode) : format;
}

inline std::uint32_t AlphaOf(std::uint32_t p) { return p >> 24; }

// The draw mode that describes pixels all of this colour's alpha.
inline int DrawModeOfColour(std::uint32_t colour) {
  const std::uint32_t a = AlphaOf(colour);
  return a == 255 ? kDrawModeCopy : a == 0 ? kDrawModeOpaque : kDrawModeBlend;
}

// Weight of an 8-bit alpha or amount: 0..255 -> 0..256 (255 -> 256, 128 -> 129).
inline int AlphaWeight(int a) { return a + (a >> 7); }

// One channel d moved toward t with weight w (0..256): (w (t - d) + 256 d) >> 8.
inline int LerpChannel(int d, int t, int w) { return (w * (t - d) + 256 * d) >> 8; }

// LerpChannel on all four bytes at once. For w in 0..256 each 16-bit lane holds
// w t + (256 - w) d <= 65280, which is the same value as the per-byte formula.
inline std::uint32_t LerpPixel(std::uint32_t d, std::uint32_t t, std::uint32_t w) {
  const std::uint32_t iw = 256 - w;
  const std::uint32_t rb = (((t & 0x00FF00FFu) * w + (d & 0x00FF00FFu) * iw) >> 8) & 0x00FF00FFu;
  const std::uint32_t ag = ((((t >> 8) & 0x00FF00FFu) * w + ((d >> 8) & 0x00FF00FFu) * iw)) & 0xFF00FF00u;
  return rb | ag;
}

// The blend rule of the blits: an opaque source replaces the pixel, a
// transparent one leaves it, anything between moves red, green and blue toward
// the source by the source's weight and keeps the destination's alpha.
inline std::uint32_t BlendPixel(std::uint32_t d, std::uint32_t s) {
  const std::uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0) return d;
  return (LerpPixel(d, s, static_cast<std::uint32_t>(AlphaWeight(static_cast<int>(a)))) & 0x00FFFFFFu) |
         (d & 0xFF000000u);
}

// One source pixel onto a destination pixel by a draw mode: copied, copied
// only where opaque, or blended.
inline void PutPixel(std::uint32_t& d, std::uint32_t s, int mode) {
  if (mode == kDrawModeCopy) {
    d = s;
  } else if (mode == kDrawModeOpaque) {
    if ((s >> 24) == 255) d = s;
  } else {
    d = BlendPixel(d, s);
  }
}

// The sprite engine's palette: entries first .. first + count - 1 become opaque
// colours from RGB byte triples (red, green, blue); indexes beyond 255 are not
// written; entries 0 and 255 always end with alpha 0. A null triple pointer
// changes nothing.
inline void SetPaletteEntries(std::uint32_t (&palette)[256], const std::uint8_t* rgb, std::int32_t first,
                              std::int32_t count) {
  if (!rgb) return;
  for (std::int64_t i = first < 0 ? -static_cast<std::int64_t>(first) : 0; i < count; ++i) {
    const std::int64_t index = static_cast<std::int64_t>(first) + i;
    if (index > 255) break;
    const std::uint8_t* t = rgb + 3 * i;
    palette[index] =
        0xFF000000u | static_cast<std::uint32_t>(t[0]) << 16 | static_cast<std::uint32_t>(t[1]) << 8 | t[2];
  }
  palette[0] &= 0x00FFFFFFu;
  palette[255] &= 0x00FFFFFFu;
}
