/*
 * Draws a source rectangle onto a destination rectangle in place, by blending, copying or a
 * per-channel rule; the source comes as plain pixels, with or without a mask, or in run-length
 * form. The kernels first work out which channels may be written, then compute pixels through
 * OverPixel or ArithPixel and merge them with Select, so that the other channels keep their bits.
 * Where the draw modes promise opaque or two-valued alpha, shorter paths rely on that promise. The
 * result mode follows from the modes, the type and the channels, without a look at the finished
 * pixels.
 */
#include "plugins/imageops/kernel_draw.h"

#include <algorithm>
#include <cstring>

#include "plugins/imageops/kernel_channels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imageops {

// Composes s over d. The alphas are passed apart from the pixels, so a caller can put 255 or 0 in
// place of the destination's stored alpha. Callers skip sa == 0, which over a clear destination
// would still replace d's colour.
std::uint32_t OverPixel(std::uint32_t d, std::uint32_t s, std::uint32_t sa, std::uint32_t da) {
  if (sa == 255) return s | 0xFF000000u;
  const auto es = static_cast<std::uint32_t>(AlphaWeight(static_cast<int>(sa)));
  if (da == 255) return (LerpPixel(d, s, es) & 0x00FFFFFFu) | (d & 0xFF000000u);
  // Nothing shows through from below, so the leftover colour of a clear pixel must not be mixed
  // in.
  if (da == 0) return (s & 0x00FFFFFFu) | (sa << 24);
  const auto ed = static_cast<std::uint32_t>(AlphaWeight(static_cast<int>(da)));
  // The joint weight, on a scale of 0 to 256: es = ed = 129 gives (127 x 129 + 256 x 129) >> 8 =
  // 192. Weights above 128 are one higher than their alpha, so the next line stores 191.
  const std::uint32_t a = ((256 - es) * ed + 256 * es) >> 8;
  std::uint32_t out = (a > 128 ? a - 1 : a) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t sc = (s >> shift) & 0xFFu;
    const std::uint32_t dc = (d >> shift) & 0xFFu;
    // Each colour counts by its share of the joint weight. With es = ed = 129 and a = 192, source
    // 200 over 100 gives 8243100 / 193 = 42710, then >> 8 = 166. The divisor cannot be zero, and
    // the sum fits in 32 bits.
    const std::uint32_t c = ((256 * es * sc + (256 - es) * ed * dc) / (a + 1)) >> 8;
    out |= std::min<std::uint32_t>(c, 255) << shift;
  }
  return out;
}

namespace {

// An extra of 100 passes alphas from 100 up, -100 those below 100. An extra of 0 passes nothing,
// so callers test for it first.
bool PassesThreshold(std::uint32_t sa, std::int32_t extra) {
  return extra > 0 ? static_cast<std::int64_t>(sa) >= extra
                   : static_cast<std::int64_t>(sa) < -static_cast<std::int64_t>(extra);
}

// The channels a type writes: the colour group and alpha for most, alpha for
// type 11, the single colour nibbles for type 12. Zero when the type has
// nothing to write with these channels.
std::uint32_t WriteMaskForType(int type, std::int32_t channels) {
  switch (type) {
    case DRAW_COLOR_TO_ALPHA:
      // Needs alpha to write to and at least one colour nibble to read from.
      return (AlphaSelected(channels) && (channels & kChannelColour)) ? 0xFF000000u : 0u;
    case DRAW_ALPHA_TO_COLOR:
      return ChannelMask(channels) & 0x00FFFFFFu;
    default:
      return GroupMask(channels);
  }
}

// Result of types 3-6, 11 and 12 on every channel the type writes (others
// keep d).
std::uint32_t ArithPixel(std::uint32_t d, std::uint32_t s, int type, std::int32_t channels,
                         std::uint32_t wmask) {
  std::uint32_t r = 0;
  switch (type) {
    case DRAW_ADD:
    case DRAW_SUBTRACT:
    case DRAW_LIGHTEN:
    case DRAW_DARKEN:
      for (int shift = 0; shift <= 24; shift += 8) {
        const int dc = ByteOf(d, shift), sc = ByteOf(s, shift);
        int v;
        if (type == DRAW_ADD)
          v = std::min(255, dc + sc);
        else if (type == DRAW_SUBTRACT)
          v = std::max(0, dc - sc);
        else if (type == DRAW_LIGHTEN)
          v = std::max(dc, sc);
        else
          v = std::min(dc, sc);
        r |= static_cast<std::uint32_t>(v) << shift;
      }
      break;
    case DRAW_COLOR_TO_ALPHA: {
      // Averages only the selected source colours: red 200 and blue 101 give 301 / 2 = 150. With
      // none selected n is 0, and d is used to avoid the division.
      int sum = 0, n = 0;
      if (channels & kChannelRed) sum += ByteOf(s, 16), ++n;
      if (channels & kChannelGreen) sum += ByteOf(s, 8), ++n;
      if (channels & kChannelBlue) sum += ByteOf(s, 0), ++n;
      r = n ? static_cast<std::uint32_t>(sum / n) << 24 : d;
      break;
    }
    case DRAW_ALPHA_TO_COLOR: {
      const std::uint32_t a = s >> 24;
      r = a << 16 | a << 8 | a;
      break;
    }
    default:
      return d;
  }
  return Select(d, r, wmask);
}

bool IsKnownType(int type) {
  // The range test accepts each number between DRAW_BLEND and DRAW_DARKEN, so a type numbered in
  // between counts as known.
  return (type >= DRAW_BLEND && type <= DRAW_DARKEN) || type == DRAW_COLOR_TO_ALPHA ||
         type == DRAW_ALPHA_TO_COLOR;
}

void Lower(int* result, int mode) {
  if (mode < *result) *result = mode;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attribute lets this one function use AVX2 without a build flag for the whole file, so
// it may be called only after HaveAvx2 has agreed.
#define KF_HAVE_AVX2_PATH 1
#include <immintrin.h>
// One row of the opaque-destination blend, eight pixels at a time; the same
// arithmetic as the SSE2 loop below. Returns the pixels done.
__attribute__((target("avx2"))) std::int32_t BlendRowOverOpaqueAvx2(std::uint32_t* dst,
                                                                    const std::uint32_t* src, std::int32_t w,
                                                                    bool alpha) {
  // Stores all three colours unconditionally, so it suits only write masks that include them; the
  // alpha argument tells whether alpha may be raised too.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha_bits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i opaque = _mm256_set1_epi32(255);
  const __m256i set_alpha = alpha ? alpha_bits : zero;
  std::int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
    const __m256i sa = _mm256_srli_epi32(s, 24);
    // Alpha to weight: 128 becomes 129 and 255 becomes 256, so that a full alpha replaces the
    // colour exactly.
    const __m256i w32 = _mm256_add_epi32(sa, _mm256_srli_epi32(sa, 7));
    // Packing and unpacking work within each 128-bit half. The final pack does the same, which
    // puts the pixels back in their places.
    const __m256i w16 = _mm256_packs_epi32(w32, w32);
    const __m256i wq = _mm256_unpacklo_epi16(w16, w16);
    const __m256i wlo = _mm256_unpacklo_epi32(wq, wq);
    const __m256i whi = _mm256_unpackhi_epi32(wq, wq);
    const __m256i s_lo = _mm256_unpacklo_epi8(s, zero), d_lo = _mm256_unpacklo_epi8(d, zero);
    const __m256i s_hi = _mm256_unpackhi_epi8(s, zero), d_hi = _mm256_unpackhi_epi8(d, zero);
    // The shift has to be the logical one: s 200, d 100 and weight 129 sum to 38500, negative as a
    // signed 16-bit number, and must give 38500 >> 8 = 150.
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(s_lo, d_lo), wlo), _mm256_slli_epi16(d_lo, 8)),
        8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(s_hi, d_hi), whi), _mm256_slli_epi16(d_hi, 8)),
        8);
    const __m256i colour = _mm256_andnot_si256(alpha_bits, _mm256_packus_epi16(lo, hi));
    // Destination alpha stays, except that a fully opaque source pixel sets it to 255 when alpha
    // may be written.
    const __m256i a = _mm256_or_si256(_mm256_and_si256(d, alpha_bits),
                                      _mm256_and_si256(_mm256_cmpeq_epi32(sa, opaque), set_alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_or_si256(colour, a));
  }
  return x;
}

bool HaveAvx2() {
  static const bool kHave = __builtin_cpu_supports("avx2");
  return kHave;
}
#endif

void BlendRowsShortcut(std::uint32_t* dst, std::ptrdiff_t ds, const std::uint32_t* src, std::ptrdiff_t ss,
                       std::int32_t w, std::int32_t h, std::uint32_t mask, int dmode, int smode) {
  const bool colour = (mask & 0x00FFFFFFu) != 0;
  const bool alpha = (mask & 0xFF000000u) != 0;
  // Writing alpha alone over an opaque destination changes nothing, as the blend leaves it opaque
  // for any source alpha.
  if (dmode == kDrawModeCopy && !colour) return;
  if (smode == kDrawModeCopy) {
    // Every source pixel counts as opaque.
    for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss) {
      if (mask == 0xFFFFFFFFu) {
        std::memmove(dst, src, static_cast<std::size_t>(w) * 4);
      } else {
        for (std::int32_t x = 0; x < w; ++x) dst[x] = Select(dst[x], src[x] | 0xFF000000u, mask);
      }
    }
    return;
  }
  if (dmode == kDrawModeCopy && smode == kDrawModeBlend) {
    // Every destination pixel counts as opaque: one weighted move per pixel,
    // which also covers alpha 0 (weight 0) and 255 (weight 256).
    const std::uint32_t keep_alpha = alpha ? 0u : 0xFF000000u;
    for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss) {
      std::int32_t x = 0;
#if defined(KF_HAVE_AVX2_PATH)
      // Returns how far it got; the loops below go on from that x, by four and then singly.
      if (HaveAvx2()) x = BlendRowOverOpaqueAvx2(dst, src, w, alpha);
#endif
#if defined(__SSE2__)
      if (mask == 0xFFFFFFFFu || mask == 0x00FFFFFFu) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i alpha_bits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i opaque = _mm_set1_epi32(255);
        const __m128i set_alpha = alpha ? alpha_bits : zero;
        for (; x + 4 <= w; x += 4) {
          const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
          const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
          const __m128i sa = _mm_srli_epi32(s, 24);
          const __m128i w32 = _mm_add_epi32(sa, _mm_srli_epi32(sa, 7));
          const __m128i w16 = _mm_packs_epi32(w32, w32);    // w0 w1 w2 w3 w0 w1 w2 w3
          const __m128i wq = _mm_unpacklo_epi16(w16, w16);  // w0 w0 w1 w1 w2 w2 w3 w3
          const __m128i wlo = _mm_unpacklo_epi32(wq, wq);   // pixels 0 and 1
          const __m128i whi = _mm_unpackhi_epi32(wq, wq);   // pixels 2 and 3
          // w (s - d) + 256 d lies in 0..65280, so 16-bit arithmetic that
          // wraps gives it exactly.
          const __m128i s_lo = _mm_unpacklo_epi8(s, zero), d_lo = _mm_unpacklo_epi8(d, zero);
          const __m128i s_hi = _mm_unpackhi_epi8(s, zero), d_hi = _mm_unpackhi_epi8(d, zero);
          const __m128i lo = _mm_srli_epi16(
              _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(s_lo, d_lo), wlo), _mm_slli_epi16(d_lo, 8)), 8);
          const __m128i hi = _mm_srli_epi16(
              _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(s_hi, d_hi), whi), _mm_slli_epi16(d_hi, 8)), 8);
          const __m128i colour = _mm_andnot_si128(alpha_bits, _mm_packus_epi16(lo, hi));
          const __m128i a = _mm_or_si128(_mm_and_si128(d, alpha_bits),
                                         _mm_and_si128(_mm_cmpeq_epi32(sa, opaque), set_alpha));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(colour, a));
        }
      }
#endif
      for (; x < w; ++x) {
        const std::uint32_t s = src[x], d = dst[x];
        const std::uint32_t sa = s >> 24;
        // Has to match the vector loops bit for bit, or the last pixels of a row would differ from
        // the rest.
        const std::uint32_t c = LerpPixel(d, s, sa + (sa >> 7)) & 0x00FFFFFFu;
        const std::uint32_t a = (d & 0xFF000000u) | ((sa == 255 && !keep_alpha) ? 0xFF000000u : 0u);
        dst[x] = c | a;
      }
    }
    return;
  }
  for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t s = src[x], d = dst[x];
      std::uint32_t sa = s >> 24;
      if (smode == kDrawModeOpaque && sa != 255) continue;
      if (sa == 0) continue;
      std::uint32_t da = d >> 24;
      // The mode outranks the stored bits: a copy-mode destination counts as opaque, and in a
      // two-valued one anything but 255 counts as clear. With da at 255 or 0, OverPixel never
      // reaches its division.
      if (dmode == kDrawModeCopy)
        da = 255;
      else if (dmode == kDrawModeOpaque && da != 255)
        da = 0;
      dst[x] = Select(d, OverPixel(d, s, sa, da), mask);
    }
  }
}

}  // namespace

void DrawKernelPlain(std::uint32_t* dst, std::ptrdiff_t ds, const std::uint32_t* src, std::ptrdiff_t ss,
                     std::int32_t w, std::int32_t h, std::int32_t channels, int type, std::int32_t extra,
                     int dmode, int smode, int* result) {
  if (w <= 0 || h <= 0 || !IsKnownType(type)) return;
  const std::uint32_t mask = GroupMask(channels);
  const bool alpha = AlphaSelected(channels);
  switch (type) {
    case DRAW_BLEND:
      if (extra == 0) {
        BlendRowsShortcut(dst, ds, src, ss, w, h, mask, dmode, smode);
        // Blending over an opaque destination leaves it opaque, so the mode is not lowered in that
        // case.
        if (alpha && dmode != kDrawModeCopy) Lower(result, std::min(dmode, smode));
        return;
      }
      for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss) {
        for (std::int32_t x = 0; x < w; ++x) {
          const std::uint32_t s = src[x], sa = s >> 24;
          // With a threshold the pixels' own alphas decide and the modes serve only the result. A
          // clear source pixel is skipped even where a negative extra would pass it.
          if (sa == 0 || !PassesThreshold(sa, extra)) continue;
          dst[x] = Select(dst[x], OverPixel(dst[x], s, sa, dst[x] >> 24), mask);
        }
      }
      if (alpha) Lower(result, std::min(dmode, smode));
      return;
    case DRAW_COPY:
      for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss) {
        if (extra == 0 && mask == 0xFFFFFFFFu) {
          std::memmove(dst, src, static_cast<std::size_t>(w) * 4);
          continue;
        }
        for (std::int32_t x = 0; x < w; ++x) {
          // Unlike the blend, a copy also carries clear source pixels over, unless the threshold
          // stops them.
          if (extra != 0 && !PassesThreshold(src[x] >> 24, extra)) continue;
          dst[x] = Select(dst[x], src[x], mask);
        }
      }
      // Without a threshold every alpha comes from the source, so smode alone counts; with one,
      // destination pixels may remain and both modes do.
      if (alpha) Lower(result, extra == 0 ? smode : std::min(dmode, smode));
      return;
    default: {
      const std::uint32_t wmask = WriteMaskForType(type, channels);
      // For example alpha to colour with only the alpha nibble set; pixels and mode both stay.
      if (wmask == 0) return;
      for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss) {
        for (std::int32_t x = 0; x < w; ++x) dst[x] = ArithPixel(dst[x], src[x], type, channels, wmask);
      }
      if (!alpha) return;
      // Sums, differences and means can give any alpha. Lighten and darken pick one of two
      // existing alphas, so the lower of both modes still describes them. Alpha to colour writes
      // no alpha and leaves the mode.
      if (type == DRAW_ADD || type == DRAW_SUBTRACT || type == DRAW_COLOR_TO_ALPHA)
        *result = kDrawModeBlend;
      else if (type == DRAW_LIGHTEN || type == DRAW_DARKEN)
        Lower(result, std::min(dmode, smode));
      return;
    }
  }
}

void DrawKernelMasked(std::uint32_t* dst, std::ptrdiff_t ds, const std::uint32_t* src, std::ptrdiff_t ss,
                      std::int32_t w, std::int32_t h, std::int32_t channels, const std::uint32_t* mask,
                      std::ptrdiff_t ms, int type, std::int32_t /*extra: no thresholds with a mask*/,
                      int dmode, int smode, int mmode, int* result) {
  *result = std::min({dmode, smode, mmode});
  // The result is already set, so even a call that draws nothing answers the lowest of the three
  // modes.
  if (w <= 0 || h <= 0 || !IsKnownType(type)) return;
  const std::uint32_t group = GroupMask(channels);
  const std::uint32_t wmask =
      (type == DRAW_BLEND || type == DRAW_COPY) ? group : WriteMaskForType(type, channels);
  if (wmask == 0) return;
  // The mean of the colours becomes alpha: any value, whatever the modes.
  if (type == DRAW_COLOR_TO_ALPHA) *result = kDrawModeBlend;
  for (std::int32_t y = 0; y < h; ++y, dst += ds, src += ss, mask += ms) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t m = mask[x] >> 24;
      if (m == 0) continue;
      const std::uint32_t d = dst[x], s = src[x];
      std::uint32_t r;
      if (type == DRAW_BLEND) {
        const std::uint32_t sa = s >> 24;
        if (sa == 0) continue;
        r = Select(d, OverPixel(d, s, sa, d >> 24), wmask);
      } else if (type == DRAW_COPY) {
        r = Select(d, s, wmask);
      } else {
        r = ArithPixel(d, s, type, channels, wmask);
      }
      // r is the pixel as it would be without a mask; the mask alpha only decides how far d moves
      // towards it.
      if (m == 255) {
        dst[x] = r;
      } else if (type == DRAW_BLEND || type == DRAW_COPY) {
        dst[x] = LerpPixel(d, r, static_cast<std::uint32_t>(AlphaWeight(static_cast<int>(m))));
      } else {
        // These types weigh by 255 - m and m, not by AlphaWeight: m 128 between 100 and 200 gives
        // (12700 + 25600) >> 8 = 149, where a weight of 129 gives 150. Channels outside wmask are
        // taken over from d unscaled.
        std::uint32_t out = d & ~wmask;
        for (int shift = 0; shift <= 24; shift += 8) {
          if (!((wmask >> shift) & 0xFFu)) continue;
          const std::uint32_t v = ((255 - m) * ((d >> shift) & 0xFFu) + m * ((r >> shift) & 0xFFu)) >> 8;
          out |= v << shift;
        }
        dst[x] = out;
      }
    }
  }
}

void DrawKernelRunSource(std::uint32_t* dst, std::ptrdiff_t ds, const RleImage& src, std::int32_t src_width,
                         std::int32_t sx, std::int32_t sy, std::int32_t w, std::int32_t h,
                         std::int32_t channels, int type, int dmode, int smode, int* result) {
  if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || (type != DRAW_BLEND && type != DRAW_COPY)) return;
  w = static_cast<std::int32_t>(std::min<std::int64_t>(w, static_cast<std::int64_t>(src_width) - sx));
  if (w <= 0) return;
  const std::uint32_t mask = GroupMask(channels);
  const bool copy = type == DRAW_COPY;
  for (std::int32_t i = 0; i < h; ++i, dst += ds) {
    std::size_t left = 0;
    const std::uint32_t* words = src.Row(sy + i, &left);
    // A row that yields no words leaves its destination row untouched, even for a copy.
    if (!words) continue;
    std::uint32_t* row = dst;
    WalkRleRow(words, left, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(w),
               [&](const RleSpan& s) {
                 std::uint32_t* p = row + s.x;
                 const int cls = rle::ClassOfCode(s.code);
                 if (copy) {
                   // A copy must write the clear pixels of a zero run as 0, where the blend below
                   // can skip them.
                   const std::uint32_t run = s.code == rle::kZeroRun ? 0u : s.value;
                   if (mask == 0xFFFFFFFFu) {
                     if (s.literals)
                       std::memcpy(p, s.literals, static_cast<std::size_t>(s.count) * 4);
                     else
                       std::fill(p, p + s.count, run);
                   } else {
                     for (std::int32_t k = 0; k < s.count; ++k)
                       p[k] = Select(p[k], s.literals ? s.literals[k] : run, mask);
                   }
                   return;
                 }
                 if (cls == 0) return;
                 if (cls == 1) {
                   // Class 1 counts as opaque, so alpha is forced to 255; with every channel
                   // written, a repeated value becomes a plain fill that reads no destination
                   // pixel.
                   if (!s.literals && mask == 0xFFFFFFFFu) {
                     std::fill(p, p + s.count, s.value | 0xFF000000u);
                   } else {
                     for (std::int32_t k = 0; k < s.count; ++k) {
                       p[k] = Select(p[k], (s.literals ? s.literals[k] : s.value) | 0xFF000000u, mask);
                     }
                   }
                   return;
                 }
                 for (std::int32_t k = 0; k < s.count; ++k) {
                   const std::uint32_t v = s.literals ? s.literals[k] : s.value;
                   const std::uint32_t sa = v >> 24;
                   if (sa == 0) continue;
                   // The destination alpha is replaced by what dmode promises, so that OverPixel
                   // divides only for a blend-mode destination, whose stored alpha stands.
                   std::uint32_t da = p[k] >> 24;
                   if (dmode == kDrawModeCopy)
                     da = 255;
                   else if (dmode == kDrawModeOpaque)
                     da = da == 0 ? 0 : 255;
                   p[k] = Select(p[k], OverPixel(p[k], v, sa, da), mask);
                 }
               });
  }
  // As with plain sources, a copy brings in the source's alphas, while a blend over an opaque
  // destination keeps it opaque and leaves the mode.
  if (!AlphaSelected(channels)) return;
  if (copy)
    Lower(result, smode);
  else if (dmode != kDrawModeCopy)
    Lower(result, std::min(dmode, smode));
}

}  // namespace imageops
