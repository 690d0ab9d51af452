/*
 * Converts rows of 32-bit source pixels (red in bits 16 to 23, green 8 to 15, blue 0 to 7) into
 * the 16, 24 or 32 bit layout of a display surface, darkened by a brightness level.
 * ChooseConverter reads the surface's masks into a PixelFormatRecord and names a kind, and
 * ConverterFor turns the kind into the function to call with that record. The level lives in one
 * table set shared by the whole program, which SetBrightnessLevel rebuilds and the converters
 * read. A second, cached table set holds the field values of the last format used. Each layout has
 * a plain converter, and the faster forms must give the same bytes.
 */
#include "mainprog/pixel_convert.h"

#include <cstring>

#include "platform/window.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The shuffle code needs the target attribute and the processor query of GCC or Clang; with 0 the
// whole-byte layouts go through their plain converters.
#define KF_PIXEL_SSSE3 1
#include <tmmintrin.h>
#else
#define KF_PIXEL_SSSE3 0
#endif

namespace {

// Scaled field values for the current level: table[n][c] is the n-bit value
// of the 8-bit component c (n = 1..8).
struct Tables {
  // 0 is black and 255 is full level, at which components pass unscaled.
  std::int32_t level = 255;
  // Equals the level up to 127 and the level plus one from 128 to 254, so level 128 gives 129. It
  // stays below 256 except at full level, which is how ShuffleRows tells whether to scale.
  std::uint32_t multiplier = 256;  // m of the component rule; 256 at full level
  std::uint8_t scaled[9][256];
  Tables() { Build(255); }
  void Build(std::int32_t lv) {
    level = lv;
    multiplier = lv == 255  ? 256u
                 : lv < 128 ? static_cast<std::uint32_t>(lv)
                            : static_cast<std::uint32_t>(lv + 1);
    for (int n = 1; n <= 8; ++n)
      for (std::uint32_t c = 0; c < 256; ++c) {
        // The component is cut to n bits first and scaled afterwards; the other order could give
        // different values. For n = 5, c = 200 and level 128: 200 >> 3 is 25, and 25 * 129 >> 8 is
        // 12.
        const std::uint32_t x = c >> (8 - n);
        scaled[n][c] = static_cast<std::uint8_t>(level == 255 ? x : (x * multiplier) >> 8);
      }
    for (std::uint32_t c = 0; c < 256; ++c) scaled[0][c] = 0;
  }
};

// The one table set of the program, built at full level on first use. Build rewrites it in place
// while converters hold references to it, so the level must not change during a conversion.
Tables& T() {
  static Tables t;
  return t;
}

inline std::uint32_t Red(std::uint32_t p) { return (p >> 16) & 0xFF; }
inline std::uint32_t Green(std::uint32_t p) { return (p >> 8) & 0xFF; }
inline std::uint32_t Blue(std::uint32_t p) { return p & 0xFF; }

// The pitch counts bytes, not pixels, hence the detour through a byte pointer. It is signed, so a
// negative pitch walks the rows upwards.
inline const std::uint32_t* NextRow(const std::uint32_t* s, std::int32_t pitch) {
  return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(s) + pitch);
}

// One field of a generic format: the component's value placed at the field.
inline std::uint32_t FieldValue(std::uint32_t c, const ColourField& f, const Tables& t) {
  const std::int32_t n = f.bits;
  // A component without a field, as AnalyseMask gives for an empty mask, adds nothing to the
  // pixel.
  if (n <= 0) return 0;
  std::uint32_t x;
  if (n <= 8) {
    x = t.scaled[n][c];
  } else {
    // Fields wider than a component take it in their top bits.
    x = c << (n - 8);
    // The product needs 64 bits: for fields of 25 bits or more it can pass 32. With n = 10, c =
    // 200 and level 128, x is 800 and becomes 800 * 129 >> 8 = 403.
    if (t.level != 255) x = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * t.multiplier) >> 8);
  }
  return x << f.lowest_bit;
}

inline std::uint32_t GenericValue(std::uint32_t p, const PixelFormatRecord& fmt, const Tables& t) {
  return FieldValue(Red(p), fmt.red, t) | FieldValue(Green(p), fmt.green, t) |
         FieldValue(Blue(p), fmt.blue, t);
}

// ---- 16 bits: pixel pairs per 32-bit store, single pixels at the ends -------------

template <class F>
inline void Rows16(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height, F f) {
  for (std::int32_t y = 0; y < height; ++y, dst += dst_pitch, src = NextRow(src, src_pitch)) {
    std::int32_t x = 0;
    // A row that starts halfway into a 32-bit word writes one pixel alone, so that the pair stores
    // below fall on word boundaries. With width 5 such a row is written as 1 + 2 + 2 pixels, an
    // aligned one as 2 + 2 + 1.
    if ((reinterpret_cast<std::uintptr_t>(dst) & 2) != 0 && width > 0) {
      const std::uint16_t v = static_cast<std::uint16_t>(f(src[0]));
      std::memcpy(dst, &v, 2);
      x = 1;
    }
    for (; x + 1 < width; x += 2) {
      // On a little-endian machine the low half lands first, so it holds the left pixel. The mask
      // keeps excess bits of that pixel out of its neighbour; the shift drops those of the right
      // one.
      const std::uint32_t v = (f(src[x]) & 0xFFFFu) | f(src[x + 1]) << 16;
      std::memcpy(dst + 2 * x, &v, 4);
    }
    // An odd pixel is left at the end; a pair store here would write two bytes beyond the row.
    if (x < width) {
      const std::uint16_t v = static_cast<std::uint16_t>(f(src[x]));
      std::memcpy(dst + 2 * x, &v, 2);
    }
  }
}

// Serves the layouts with five bits each of red and blue and GBits of green; the shifts say where
// the fields start. The record is ignored, since the layout is fixed by the template arguments.
template <int RShift, int GBits, int GShift, int BShift>
void Convert16(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
               std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  const Tables& t = T();
  if (t.level == 255) {
    Rows16(dst, dst_pitch, src, src_pitch, width, height, [](std::uint32_t p) {
      return (Red(p) >> 3) << RShift | (Green(p) >> (8 - GBits)) << GShift | (Blue(p) >> 3) << BShift;
    });
  } else {
    // Red and blue scaled together in two 16-bit lanes of one word.
    const std::uint32_t m = t.multiplier;
    Rows16(dst, dst_pitch, src, src_pitch, width, height, [=](std::uint32_t p) {
      // The lanes cannot disturb each other: 31 * 255 is 7905, well inside 16 bits, so blue never
      // carries into red. The final mask removes the fraction of red that the shift moves down
      // into the lower lane. White at level 128 gives 31 * 129 >> 8 = 15 in both lanes.
      const std::uint32_t rb = (((((p >> 19) & 0x1Fu) << 16 | ((p >> 3) & 0x1Fu)) * m) >> 8) & 0x001F001Fu;
      const std::uint32_t g = ((Green(p) >> (8 - GBits)) * m) >> 8;
      return (rb >> 16) << RShift | g << GShift | (rb & 0x1Fu) << BShift;
    });
  }
}

// Full-level fast paths of the two common layouts.
void Convert565Rgb(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                   const PixelFormatRecord& fmt) {
  // The single-shift form below has no room for scaling, so any lower level goes to the template.
  // At full level 0xFF8040 becomes 0xF800 | 0x0400 | 0x0008 = 0xFC08.
  if (T().level != 255) return Convert16<11, 6, 5, 0>(dst, dst_pitch, src, src_pitch, width, height, fmt);
  Rows16(dst, dst_pitch, src, src_pitch, width, height,
         [](std::uint32_t p) { return ((p >> 8) & 0xF800u) | ((p >> 5) & 0x07E0u) | ((p >> 3) & 0x001Fu); });
}

void Convert555Rgb(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                   const PixelFormatRecord& fmt) {
  // Green has five bits here, one fewer than in 565, so red and green move one place further down:
  // 0xFF8040 becomes 0x7C00 | 0x0200 | 0x0008 = 0x7E08.
  if (T().level != 255) return Convert16<10, 5, 5, 0>(dst, dst_pitch, src, src_pitch, width, height, fmt);
  Rows16(dst, dst_pitch, src, src_pitch, width, height,
         [](std::uint32_t p) { return ((p >> 9) & 0x7C00u) | ((p >> 6) & 0x03E0u) | ((p >> 3) & 0x001Fu); });
}

void ConvertGeneric16(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                      std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                      const PixelFormatRecord& fmt) {
  // Works each field out anew for every pixel; FastGeneric16 gets the same values from tables.
  const Tables& t = T();
  Rows16(dst, dst_pitch, src, src_pitch, width, height,
         [&](std::uint32_t p) { return GenericValue(p, fmt, t); });
}

// ---- 24 bits: four pixels as three words, bytes at the end ------------------------

template <class F>
inline void Rows24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height, F f) {
  for (std::int32_t y = 0; y < height; ++y, dst += dst_pitch, src = NextRow(src, src_pitch)) {
    // The restrict qualifiers promise the compiler that source and destination do not overlap;
    // converting a buffer in place would break that promise.
    std::uint8_t* __restrict d = dst;
    const std::uint32_t* __restrict s = src;
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4, d += 12, s += 4) {
      const std::uint32_t a = f(s[0]), b = f(s[1]), c = f(s[2]), e = f(s[3]);
      // Three little-endian words carry the twelve bytes. Pixels 0x030201, 0x060504, 0x090807 and
      // 0x0C0B0A give 0x04030201, 0x08070605 and 0x0C0B0A09. The masks and shifts also drop the
      // top byte of each value, so f may leave alpha in it.
      const std::uint32_t w0 = (a & 0xFFFFFFu) | b << 24;
      const std::uint32_t w1 = ((b >> 8) & 0xFFFFu) | c << 16;
      const std::uint32_t w2 = ((c >> 16) & 0xFFu) | e << 8;
      std::memcpy(d, &w0, 4);
      std::memcpy(d + 4, &w1, 4);
      std::memcpy(d + 8, &w2, 4);
    }
    // Up to three pixels remain. They are written byte by byte, because a 32-bit store for the
    // last one would touch a byte after the row.
    for (; x < width; ++x, d += 3, ++s) {
      const std::uint32_t v = f(*s);
      d[0] = static_cast<std::uint8_t>(v);
      d[1] = static_cast<std::uint8_t>(v >> 8);
      d[2] = static_cast<std::uint8_t>(v >> 16);
    }
  }
}

// Scales the three colour bytes of a word (alpha becomes 0).
inline std::uint32_t ScaleRgb(std::uint32_t p, std::uint32_t m) {
  // Red and blue share one multiplication: 255 * 255 is 65025, which fits in 16 bits, so blue does
  // not carry into red. Each mask after the shift cuts off the fractions. With m = 129, 0xC86432
  // becomes 0x643219 (200, 100, 50 to 100, 50, 25).
  return ((((p & 0xFF00FFu) * m) >> 8) & 0xFF00FFu) | ((((p & 0x00FF00u) * m) >> 8) & 0x00FF00u);
}
inline std::uint32_t SwapRedBlue(std::uint32_t p) {
  // Green stays in place and alpha is dropped: 0xFF112233 becomes 0x00332211.
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}

void ConvertRgb24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
                  std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  const Tables& t = T();
  if (t.level == 255) {
    // The pixel needs no change, as Rows24 stores only its low three bytes: blue, green, red in
    // memory.
    Rows24(dst, dst_pitch, src, src_pitch, width, height, [](std::uint32_t p) { return p; });
  } else {
    const std::uint32_t m = t.multiplier;
    Rows24(dst, dst_pitch, src, src_pitch, width, height, [=](std::uint32_t p) { return ScaleRgb(p, m); });
  }
}

void ConvertBgr24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
                  std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  const Tables& t = T();
  if (t.level == 255) {
    Rows24(dst, dst_pitch, src, src_pitch, width, height, [](std::uint32_t p) { return SwapRedBlue(p); });
  } else {
    const std::uint32_t m = t.multiplier;
    // All three components share one multiplier, so scaling before the swap gives the same result
    // as scaling after it.
    Rows24(dst, dst_pitch, src, src_pitch, width, height,
           [=](std::uint32_t p) { return SwapRedBlue(ScaleRgb(p, m)); });
  }
}

void ConvertGeneric24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                      std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                      const PixelFormatRecord& fmt) {
  const Tables& t = T();
  Rows24(dst, dst_pitch, src, src_pitch, width, height,
         [&](std::uint32_t p) { return GenericValue(p, fmt, t); });
}

// ---- 32 bits -------------------------------------------------------------------------

template <class F>
inline void Rows32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height, F f) {
  for (std::int32_t y = 0; y < height; ++y, dst += dst_pitch, src = NextRow(src, src_pitch))
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t v = f(src[x]);
      std::memcpy(dst + 4 * x, &v, 4);
    }
}

void ConvertRgb32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
                  std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  const Tables& t = T();
  if (t.level == 255) {
    // Only the visible width is copied, so padding between the end of a row and the pitch is left
    // as it was. Alpha is copied too, whereas the scaled branch writes it as 0.
    const std::size_t bytes = static_cast<std::size_t>(width) * 4;
    for (std::int32_t y = 0; y < height; ++y, dst += dst_pitch, src = NextRow(src, src_pitch))
      std::memcpy(dst, src, bytes);
  } else {
    const std::uint32_t m = t.multiplier;
    Rows32(dst, dst_pitch, src, src_pitch, width, height, [=](std::uint32_t p) { return ScaleRgb(p, m); });
  }
}

void ConvertBgr32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
                  std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  const Tables& t = T();
  if (t.level == 255) {
    Rows32(dst, dst_pitch, src, src_pitch, width, height, [](std::uint32_t p) { return SwapRedBlue(p); });
  } else {
    const std::uint32_t m = t.multiplier;
    Rows32(dst, dst_pitch, src, src_pitch, width, height,
           [=](std::uint32_t p) { return SwapRedBlue(ScaleRgb(p, m)); });
  }
}

void ConvertGeneric32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                      std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                      const PixelFormatRecord& fmt) {
  const Tables& t = T();
  Rows32(dst, dst_pitch, src, src_pitch, width, height,
         [&](std::uint32_t p) { return GenericValue(p, fmt, t); });
}

// ---- faster forms ---------------------------------------------------------------
//
// The converters above are the reference; those below give the same bytes.
// The generic formats look each component up in a table of its field's
// values (built once per format and level); formats whose fields are whole
// bytes (RGB and BGR 24, BGR 32, any such generic 24 or 32, and RGB 32 below
// full level) move bytes with SSSE3 shuffles where the processor has them.

// Field values of a generic format at the current level: one table per
// component, so that a pixel is three look-ups.
struct FieldTables {
  // The tables mean something only once this is set; before that, the level and fields below must
  // not be trusted as a key.
  bool valid = false;
  std::int32_t level = -1;
  ColourField red, green, blue;
  std::uint32_t r[256], g[256], b[256];
};

bool SameField(const ColourField& a, const ColourField& b) {
  return a.lowest_bit == b.lowest_bit && a.highest_bit == b.highest_bit && a.bits == b.bits;
}

const FieldTables& TablesFor(const PixelFormatRecord& fmt) {
  // One entry only: a call with another format or level overwrites the tables behind the reference
  // handed out before. Callers therefore fetch it anew for each conversion and do not keep it.
  static FieldTables cache;
  const Tables& t = T();
  // The key is the level and the three fields. Pixel size and pitch are left out because the
  // values do not depend on them. Comparing the level here is what makes a brightness change reach
  // these tables, as SetBrightnessLevel does not touch them.
  if (!cache.valid || cache.level != t.level || !SameField(cache.red, fmt.red) ||
      !SameField(cache.green, fmt.green) || !SameField(cache.blue, fmt.blue)) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      cache.r[c] = FieldValue(c, fmt.red, t);
      cache.g[c] = FieldValue(c, fmt.green, t);
      cache.b[c] = FieldValue(c, fmt.blue, t);
    }
    cache.red = fmt.red;
    cache.green = fmt.green;
    cache.blue = fmt.blue;
    cache.level = t.level;
    cache.valid = true;
  }
  return cache;
}

inline std::uint32_t TableValue(std::uint32_t p, const FieldTables& f) {
  return f.r[Red(p)] | f.g[Green(p)] | f.b[Blue(p)];
}

// The byte of a pixel of `bytes` bytes that each source byte (blue 0, green
// 1, red 2) lands in, when every field is a whole byte inside the pixel;
// false otherwise.
[[maybe_unused]] bool WholeByteFields(const PixelFormatRecord& fmt, std::int32_t bytes,
                                      std::int32_t (&at)[3]) {
  const ColourField* f[3] = {&fmt.blue, &fmt.green, &fmt.red};
  for (int k = 0; k < 3; ++k) {
    // With 3 bytes a field at bit 24 is refused, since 24 / 8 = 3 lies outside the pixel. A
    // five-bit field, or a byte-wide one starting at bit 4, is refused as well.
    if (f[k]->bits != 8 || f[k]->lowest_bit % 8 != 0 || f[k]->lowest_bit / 8 >= bytes) return false;
    at[k] = f[k]->lowest_bit / 8;
  }
  // Two components in the same byte would have to be combined, which a shuffle cannot do. RGB 24
  // gives 0, 1, 2 and BGR 24 gives 2, 1, 0.
  return at[0] != at[1] && at[0] != at[2] && at[1] != at[2];
}

#if KF_PIXEL_SSSE3
bool HaveSsse3() {
  // The processor is asked once and the answer kept. The functions marked for SSSE3 may run only
  // after this has answered true, since the rest of the program can be built for processors
  // without it.
  static const bool kHave = __builtin_cpu_supports("ssse3");
  return kHave;
}

// Scales the colour bytes of four pixels by m / 256 (m = 256 leaves them).
__attribute__((target("ssse3"))) inline __m128i Scale4(__m128i p, __m128i m) {
  const __m128i zero = _mm_setzero_si128();
  // Bytes are widened to 16 bits so that the product fits: even 255 * 256 = 65280 does. After the
  // shift no lane is above 255, so the packing below never has to clamp. Alpha is scaled along
  // with the rest, but the shuffle discards it.
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), m), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), m), 8);
  return _mm_packus_epi16(lo, hi);
}

// Four source pixels, scaled when asked, their bytes moved by `shuffle`.
__attribute__((target("ssse3"))) inline __m128i Load4(const std::uint32_t* s, __m128i shuffle, bool scale,
                                                      __m128i mul) {
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  return _mm_shuffle_epi8(scale ? Scale4(p, mul) : p, shuffle);
}

// Rows of whole-byte pixels: each source pixel's blue, green and red bytes
// moved to the bytes `at` names (the rest 0), scaled by m / 256 first when
// m < 256. `one` converts the pixels left over at a row's end.
template <int Bytes, class One>
__attribute__((target("ssse3"))) void ShuffleRows(std::uint8_t* dst, std::int32_t dst_pitch,
                                                  const std::uint32_t* src, std::int32_t src_pitch,
                                                  std::int32_t width, std::int32_t height,
                                                  const std::int32_t (&at)[3], std::uint32_t m, One one) {
  alignas(16) std::int8_t order[16];
  for (int i = 0; i < 16; ++i) order[i] = -128;  // a set top bit gives 0
  // Each entry names the source byte for one output byte. For BGR 24, blue of pixel 1 is source
  // byte 4 and goes to output byte 1 * 3 + 2 = 5. Source byte 3 of a pixel, alpha, is never named.
  // With three-byte pixels the last four entries stay at -128, leaving twelve bytes of pixels
  // followed by four zeros.
  for (int px = 0; px < 4; ++px)
    for (int k = 0; k < 3; ++k) order[px * Bytes + at[k]] = static_cast<std::int8_t>(px * 4 + k);
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
  const bool scale = m < 256;
  const __m128i mul = _mm_set1_epi16(static_cast<short>(m));
  for (std::int32_t y = 0; y < height; ++y, dst += dst_pitch, src = NextRow(src, src_pitch)) {
    std::int32_t x = 0;
    std::uint8_t* d = dst;
    if (Bytes == 4) {
      // Stops while fewer than four pixels are left, because each step loads and stores a full 16
      // bytes.
      for (; x + 4 <= width; x += 4, d += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Load4(src + x, shuffle, scale, mul));
    } else {
      // Sixteen pixels make three full stores of twelve-byte groups.
      for (; x + 16 <= width; x += 16, d += 48) {
        // Each of the four values holds four finished pixels in its low twelve bytes and zeros
        // above, so shifted neighbours can be joined by OR. The first store takes all of a and 4
        // bytes of b, the second 8 of b and 8 of c, the third 4 of c and 12 of e: 48 bytes, with
        // nothing written beyond them.
        const __m128i a = Load4(src + x, shuffle, scale, mul), b = Load4(src + x + 4, shuffle, scale, mul),
                      c = Load4(src + x + 8, shuffle, scale, mul),
                      e = Load4(src + x + 12, shuffle, scale, mul);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                         _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
      }
    }
    for (; x < width; ++x, d += Bytes) {
      // The leftover pixels take the scalar way, up to 3 of them for four-byte pixels and up to 15
      // for three-byte ones. Copying just Bytes bytes keeps the last one inside the row.
      const std::uint32_t v = one(src[x]);
      std::memcpy(d, &v, Bytes);
    }
  }
}
#endif

// The multiplier of the component rule as the shuffles take it (256 at full
// level).
[[maybe_unused]] std::uint32_t ShuffleMultiplier() {
  const Tables& t = T();
  return t.level == 255 ? 256u : t.multiplier;
}

// Whole-byte layouts: the shuffle where the processor has it, else `plain`.
template <int Bytes>
void WholeBytes(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
                std::int32_t width, std::int32_t height, const PixelFormatRecord& fmt, PixelConverter plain) {
#if KF_PIXEL_SSSE3
  // Filled by WholeByteFields, and complete only when it answers true.
  std::int32_t at[3];
  if (HaveSsse3() && WholeByteFields(fmt, Bytes, at)) {
    // The tables serve only the pixels at the row ends. They come from the same record as the
    // shuffle, so both parts of a row agree. The record must describe the layout that plain
    // writes, or the result would depend on the processor.
    const FieldTables& f = TablesFor(fmt);
    ShuffleRows<Bytes>(dst, dst_pitch, src, src_pitch, width, height, at, ShuffleMultiplier(),
                       [&f](std::uint32_t p) { return TableValue(p, f); });
    return;
  }
#endif
  plain(dst, dst_pitch, src, src_pitch, width, height, fmt);
}

void FastGeneric16(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                   const PixelFormatRecord& fmt) {
  // Fetched once per conversion, so the key is compared once and not for each pixel.
  const FieldTables& f = TablesFor(fmt);
  Rows16(dst, dst_pitch, src, src_pitch, width, height, [&f](std::uint32_t p) { return TableValue(p, f); });
}

void TableGeneric24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                    std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                    const PixelFormatRecord& fmt) {
  const FieldTables& f = TablesFor(fmt);
  Rows24(dst, dst_pitch, src, src_pitch, width, height, [&f](std::uint32_t p) { return TableValue(p, f); });
}

void TableGeneric32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                    std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                    const PixelFormatRecord& fmt) {
  const FieldTables& f = TablesFor(fmt);
  Rows32(dst, dst_pitch, src, src_pitch, width, height, [&f](std::uint32_t p) { return TableValue(p, f); });
}

// The fixed layouts pass a record of their own fields, so that the generic
// machinery serves them.
PixelFormatRecord Layout(std::int32_t bpp, std::int32_t red_at, std::int32_t blue_at) {
  // Green is in the middle byte for both orders, so only red and blue are given. Layout(24, 16, 0)
  // describes bytes in the order blue, green, red. The pitch is not filled in, as the converters
  // receive it as an argument.
  PixelFormatRecord f;
  f.bits_per_pixel = bpp;
  f.red = ColourField{red_at, red_at + 7, 8};
  f.green = ColourField{8, 15, 8};
  f.blue = ColourField{blue_at, blue_at + 7, 8};
  return f;
}

void FastRgb24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
               std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  // The caller's record is ignored in favour of this fixed one, built on the first call.
  static const PixelFormatRecord kLayout = Layout(24, 16, 0);
  WholeBytes<3>(dst, dst_pitch, src, src_pitch, width, height, kLayout, ConvertRgb24);
}

void FastBgr24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
               std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  static const PixelFormatRecord kLayout = Layout(24, 0, 16);
  WholeBytes<3>(dst, dst_pitch, src, src_pitch, width, height, kLayout, ConvertBgr24);
}

void FastGeneric24(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                   const PixelFormatRecord& fmt) {
  // Fields that are not whole bytes, say six bits each, fail the test in WholeBytes and are
  // converted by TableGeneric24.
  WholeBytes<3>(dst, dst_pitch, src, src_pitch, width, height, fmt, TableGeneric24);
}

void FastRgb32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
               std::int32_t width, std::int32_t height, const PixelFormatRecord& fmt) {
  // At full level the pixels are copied as they are, alpha and all.
  if (T().level == 255) return ConvertRgb32(dst, dst_pitch, src, src_pitch, width, height, fmt);
  static const PixelFormatRecord kLayout = Layout(32, 16, 0);
  WholeBytes<4>(dst, dst_pitch, src, src_pitch, width, height, kLayout, ConvertRgb32);
}

void FastBgr32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src, std::int32_t src_pitch,
               std::int32_t width, std::int32_t height, const PixelFormatRecord&) {
  // Unlike RGB 32, this needs no separate way for full level: the shuffle and ConvertBgr32 both
  // write the fourth byte as 0.
  static const PixelFormatRecord kLayout = Layout(32, 0, 16);
  WholeBytes<4>(dst, dst_pitch, src, src_pitch, width, height, kLayout, ConvertBgr32);
}

void FastGeneric32(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                   std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                   const PixelFormatRecord& fmt) {
  WholeBytes<4>(dst, dst_pitch, src, src_pitch, width, height, fmt, TableGeneric32);
}

// Stands in when there is no usable format, so that the function pointer handed out can be called
// without a test; the destination stays untouched.
void ConvertNone(std::uint8_t*, std::int32_t, const std::uint32_t*, std::int32_t, std::int32_t, std::int32_t,
                 const PixelFormatRecord&) {}

bool Is(const ColourField& f, std::int32_t lo, std::int32_t hi) {
  // The width needs no test of its own, because AnalyseMask derives it from the same two ends.
  return f.lowest_bit == lo && f.highest_bit == hi;
}

}  // namespace

const char* ConverterName(ConverterKind k) {
  switch (k) {
    case ConverterKind::kRgb565:
      return "565 RGB";
    case ConverterKind::kRgb555:
      return "555 RGB";
    case ConverterKind::kBgr565:
      return "565 BGR";
    case ConverterKind::kBgr555:
      return "555 BGR";
    case ConverterKind::kGeneric16:
      return "generic 16";
    case ConverterKind::kRgb24:
      return "RGB 24";
    case ConverterKind::kBgr24:
      return "BGR 24";
    case ConverterKind::kGeneric24:
      return "generic 24";
    case ConverterKind::kRgb32:
      return "RGB 32";
    case ConverterKind::kBgr32:
      return "BGR 32";
    case ConverterKind::kGeneric32:
      return "generic 32";
    default:
      return "none";
  }
}

ColourField AnalyseMask(std::uint32_t mask) {
  ColourField f;
  // Without this return the search for the lowest set bit would never find one and would shift
  // past the width of the word.
  if (mask == 0) return f;
  std::int32_t lo = 0;
  while (!(mask >> lo & 1u)) ++lo;
  // Counts only the run that starts at the lowest set bit; bits above a gap are ignored. The mask
  // 0x07E0 gives lowest bit 5, 6 bits and highest bit 10. The test against 32 ends the count for a
  // mask that reaches the top bit, where a further shift would be undefined.
  std::int32_t n = 0;
  while (lo + n < 32 && (mask >> (lo + n) & 1u)) ++n;
  f.lowest_bit = lo;
  f.bits = n;
  f.highest_bit = lo + n - 1;
  return f;
}

ConverterKind ChooseConverterFor(std::int32_t bpp, std::int32_t pitch, std::uint32_t red_mask,
                                 std::uint32_t green_mask, std::uint32_t blue_mask, PixelFormatRecord* fmt) {
  // Size and pitch are recorded even when the depth is refused; the three fields then keep
  // whatever the record held before.
  fmt->bits_per_pixel = bpp;
  fmt->pitch = pitch;
  if (bpp != 16 && bpp != 24 && bpp != 32) return ConverterKind::kNone;
  fmt->red = AnalyseMask(red_mask);
  fmt->green = AnalyseMask(green_mask);
  fmt->blue = AnalyseMask(blue_mask);
  const ColourField &r = fmt->red, &g = fmt->green, &b = fmt->blue;
  if (bpp == 16) {
    // Both ends of all three fields must match a fixed layout. The masks 0xF800, 0x07E0 and 0x001F
    // do; a 4-4-4 layout matches none and falls through to the generic kind.
    if (Is(r, 11, 15) && Is(g, 5, 10) && Is(b, 0, 4)) return ConverterKind::kRgb565;
    if (Is(r, 10, 14) && Is(g, 5, 9) && Is(b, 0, 4)) return ConverterKind::kRgb555;
    if (Is(r, 0, 4) && Is(g, 5, 10) && Is(b, 11, 15)) return ConverterKind::kBgr565;
    if (Is(r, 0, 4) && Is(g, 5, 9) && Is(b, 10, 14)) return ConverterKind::kBgr555;
    return ConverterKind::kGeneric16;
  }
  const bool rgb = Is(r, 16, 23) && Is(g, 8, 15) && Is(b, 0, 7);
  const bool bgr = Is(r, 0, 7) && Is(g, 8, 15) && Is(b, 16, 23);
  if (bpp == 24) return rgb ? ConverterKind::kRgb24 : bgr ? ConverterKind::kBgr24 : ConverterKind::kGeneric24;
  // Any other 32-bit layout, such as ten bits per component, is generic; FastGeneric32 then
  // decides between shuffle and tables.
  return rgb ? ConverterKind::kRgb32 : bgr ? ConverterKind::kBgr32 : ConverterKind::kGeneric32;
}

ConverterKind ChooseConverter(plat::Window* window, PixelFormatRecord* fmt) {
  plat::SurfaceLayout l;
  // When no layout can be had, the record is left unchanged.
  if (!window || !window->GetLayout(&l)) return ConverterKind::kNone;
  return ChooseConverterFor(l.bits_per_pixel, l.pitch, l.red_mask, l.green_mask, l.blue_mask, fmt);
}

PixelConverter ConverterFor(ConverterKind k) {
  switch (k) {
    case ConverterKind::kRgb565:
      return Convert565Rgb;
    case ConverterKind::kRgb555:
      return Convert555Rgb;
    case ConverterKind::kBgr565:
      // Red at bit 0, six bits of green at bit 5, blue at bit 11. There is no separate full-level
      // form for this order; the template handles both cases.
      return Convert16<0, 6, 5, 11>;
    case ConverterKind::kBgr555:
      return Convert16<0, 5, 5, 10>;
    case ConverterKind::kGeneric16:
      return FastGeneric16;
    case ConverterKind::kRgb24:
      return FastRgb24;
    case ConverterKind::kBgr24:
      return FastBgr24;
    case ConverterKind::kGeneric24:
      return FastGeneric24;
    case ConverterKind::kRgb32:
      return FastRgb32;
    case ConverterKind::kBgr32:
      return FastBgr32;
    case ConverterKind::kGeneric32:
      return FastGeneric32;
    default:
      return ConvertNone;
  }
}

// Gives the reference converter for each kind, which must write the same bytes as the one from
// ConverterFor. The four fixed 16-bit kinds and the empty one use the same function in both lists.
PixelConverter PlainConverterFor(ConverterKind k) {
  switch (k) {
    case ConverterKind::kRgb565:
      return Convert565Rgb;
    case ConverterKind::kRgb555:
      return Convert555Rgb;
    case ConverterKind::kBgr565:
      return Convert16<0, 6, 5, 11>;
    case ConverterKind::kBgr555:
      return Convert16<0, 5, 5, 10>;
    case ConverterKind::kGeneric16:
      return ConvertGeneric16;
    case ConverterKind::kRgb24:
      return ConvertRgb24;
    case ConverterKind::kBgr24:
      return ConvertBgr24;
    case ConverterKind::kGeneric24:
      return ConvertGeneric24;
    case ConverterKind::kRgb32:
      return ConvertRgb32;
    case ConverterKind::kBgr32:
      return ConvertBgr32;
    case ConverterKind::kGeneric32:
      return ConvertGeneric32;
    default:
      return ConvertNone;
  }
}

std::int32_t GetBrightness() { return T().level; }

void SetBrightnessLevel(std::int32_t level) {
  if (level < 0) level = 0;
  if (level > 255) level = 255;
  // Setting the present level again costs nothing. A new one rebuilds the shared tables and shows
  // from the next conversion on; pixels already converted keep their old brightness.
  if (level != T().level) T().Build(level);
}
