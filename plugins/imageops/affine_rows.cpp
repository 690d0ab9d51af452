/*
 * Maps a row of destination pixels back into the source and blends the four neighbours of each,
 * once in scalar code and once in SSE2 lanes, with an eight-pixel AVX2 step where the processor
 * has it. The fast route works out coordinates four pixels at a time. Quads lying wholly inside
 * the source are gathered and blended together, and the others go pixel by pixel through Single.
 * The blends repeat the same arithmetic in the same order, so a change to the rounding, the clamp
 * or the order of operations in one must be made in the others too.
 */
#include "plugins/imageops/affine_rows.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#endif

namespace imageops {

// Works out the source position of each pixel afresh from x instead of adding a step, so no
// rounding error builds up along the row. The row is blended in place: out is both the background
// and the result.
void AffineRowPlain(std::uint32_t* out, std::int32_t width, float v, const AffineMap& m,
                    const AffineSource& src) {
  const std::int32_t sw = src.width, sh = src.height;
  for (std::int32_t x = 0; x < width; ++x) {
    const float u = static_cast<float>(static_cast<double>(x) - m.rtx);
    const float xs = m.i0 * u + m.i1 * v;
    // Matrix space counts rows upwards, source rows count downwards: with sh = 10, a mapped height
    // of 0 gives ys = 9, the bottom row.
    const float ys = static_cast<float>(sh - 1) - (m.i2 * u + m.i3 * v);
    const float fsx = std::floor(xs), fsy = std::floor(ys);
    // Written as a negated test so that NaN fails it too; the casts below then only see small
    // whole numbers. The floor -1 is let in because the right or lower neighbours are then column
    // or row 0.
    if (!(fsx >= -1 && fsx <= static_cast<float>(sw) && fsy >= -1 && fsy <= static_cast<float>(sh))) continue;
    const auto sx = static_cast<std::int32_t>(fsx), sy = static_cast<std::int32_t>(fsy);
    const std::uint32_t here = out[x];
    auto sample = [&](std::int32_t px, std::int32_t py) {
      return (px >= 0 && py >= 0 && px < sw && py < sh) ? src.At(px, py) : here;
    };
    const std::uint32_t s00 = sample(sx, sy), s01 = sample(sx, sy + 1), s10 = sample(sx + 1, sy),
                        s11 = sample(sx + 1, sy + 1);
    // Leaving early keeps the pixel's exact bits, whatever the rounding of the weights would make
    // of four equal values.
    if (s00 == here && s01 == here && s10 == here && s11 == here) continue;
    // For xs = 2.25 the left column weighs w0 = 0.75 and the right one w1 = 0.25; fy is the share
    // of the lower row.
    const float fy = ys - fsy, w0 = (fsx + 1) - xs, w1 = xs - fsx;
    std::uint32_t p = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      auto ch = [&](std::uint32_t s) { return static_cast<float>((s >> shift) & 0xFF); };
      const float v0 = ch(s00) + (ch(s01) - ch(s00)) * fy, v1 = ch(s10) + (ch(s11) - ch(s10)) * fy;
      float value = v0 * w0 + v1 * w1;
      // The clamp comes before the conversion, which drops the fraction: 131.9 is stored as 131.
      value = value < 0 ? 0 : value > 255 ? 255 : value;
      p |= static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << shift;
    }
    out[x] = p;
  }
}

#if defined(__SSE2__)

namespace {

// floor() of four floats, exact: values of 2^23 and more (and NaN) are
// whole already and pass unchanged. A result of 0 may come out as +0 where
// floor() gives -0, which no use below can tell apart.
inline __m128 Floor4(__m128 x) {
  // Clearing the sign bit gives the absolute value. NaN compares false against the limit, so it is
  // not small and is passed through as x.
  const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  const __m128 small = _mm_cmplt_ps(magnitude, _mm_set1_ps(8388608.0f));
  __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  // The conversion cuts towards zero, which is one too high for negative fractions: -1.25 becomes
  // -1, and as -1 > -1.25 the mask subtracts 1, giving -2.
  t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
  return _mm_or_ps(_mm_and_ps(small, t), _mm_andnot_ps(small, x));
}

// The blend of one pixel from its neighbours (s00, s10, s01, s11 in the
// lanes of `q`), channel by channel in the lanes, with the same operations
// in the same order as the plain form.
inline std::uint32_t Blend(__m128i q, float fy, float w0, float w1) {
  const __m128i zero = _mm_setzero_si128();
  // Widening goes from bytes to 16 and then to 32 bits by interleaving with zero, so each of the c
  // registers ends up with the four channels of one neighbour.
  const __m128i top = _mm_unpacklo_epi8(q, zero);     // s00, s10
  const __m128i bottom = _mm_unpackhi_epi8(q, zero);  // s01, s11
  const __m128 c00 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(top, zero));
  const __m128 c10 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(top, zero));
  const __m128 c01 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(bottom, zero));
  const __m128 c11 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(bottom, zero));
  const __m128 vfy = _mm_set1_ps(fy);
  const __m128 v0 = _mm_add_ps(c00, _mm_mul_ps(_mm_sub_ps(c01, c00), vfy));
  const __m128 v1 = _mm_add_ps(c10, _mm_mul_ps(_mm_sub_ps(c11, c10), vfy));
  __m128 value = _mm_add_ps(_mm_mul_ps(v0, _mm_set1_ps(w0)), _mm_mul_ps(v1, _mm_set1_ps(w1)));
  value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i n = _mm_cvttps_epi32(value);
  // The values are already within 0-255, so neither saturating pack changes them; they only narrow
  // the four lanes back to the four bytes of a pixel.
  const __m128i w = _mm_packs_epi32(n, n);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

// Four pixels whose neighbours all lie inside the source, side by side in
// the lanes (one channel at a time), with the same operations in the same
// order as the plain form. `q` holds each pixel's s00, s10, s01, s11.
inline __m128i BlendFour(const __m128i (&q)[4], __m128i here, __m128 xs, __m128 ys, __m128 fx, __m128 fy) {
  // Transpose into one register per neighbour.
  const __m128i t0 = _mm_unpacklo_epi32(q[0], q[1]), t1 = _mm_unpacklo_epi32(q[2], q[3]);
  const __m128i t2 = _mm_unpackhi_epi32(q[0], q[1]), t3 = _mm_unpackhi_epi32(q[2], q[3]);
  // t0 holds s00 of pixels 0 and 1 followed by their s10, and t1 the same for pixels 2 and 3;
  // joining the low halves gives the four s00 in pixel order, the high halves the four s10.
  const __m128i s00 = _mm_unpacklo_epi64(t0, t1), s10 = _mm_unpackhi_epi64(t0, t1);
  const __m128i s01 = _mm_unpacklo_epi64(t2, t3), s11 = _mm_unpackhi_epi64(t2, t3);
  const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(s00, here), _mm_cmpeq_epi32(s01, here)),
                                     _mm_and_si128(_mm_cmpeq_epi32(s10, here), _mm_cmpeq_epi32(s11, here)));
  // Here fx and fy are the floors of the coordinates, not the fraction that Blend takes as its fy.
  const __m128 wy = _mm_sub_ps(ys, fy);
  const __m128 w0 = _mm_sub_ps(_mm_add_ps(fx, _mm_set1_ps(1.0f)), xs);
  const __m128 w1 = _mm_sub_ps(xs, fx);
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128 zero = _mm_setzero_ps(), full = _mm_set1_ps(255.0f);
  __m128i result = _mm_setzero_si128();
  for (int shift = 0; shift < 32; shift += 8) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    auto ch = [&](__m128i v) { return _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(v, sh), byte)); };
    const __m128 c00 = ch(s00), c01 = ch(s01), c10 = ch(s10), c11 = ch(s11);
    const __m128 v0 = _mm_add_ps(c00, _mm_mul_ps(_mm_sub_ps(c01, c00), wy));
    const __m128 v1 = _mm_add_ps(c10, _mm_mul_ps(_mm_sub_ps(c11, c10), wy));
    __m128 value = _mm_add_ps(_mm_mul_ps(v0, w0), _mm_mul_ps(v1, w1));
    value = _mm_min_ps(_mm_max_ps(value, zero), full);
    result = _mm_or_si128(result, _mm_sll_epi32(_mm_cvttps_epi32(value), sh));
  }
  return _mm_or_si128(_mm_and_si128(same, here), _mm_andnot_si128(same, result));
}

// Coordinates of four pixels of a row (lanes past the row's end are worked
// out and ignored), with their floors and whether all four have their
// neighbours inside the source.
struct Quad {
  __m128 xs, ys, fx, fy;
  __m128i sx, sy;
  bool inside;
};

// What stays constant along a row, spread over the lanes. i1v and i3v are the matrix terms already
// multiplied by the row's v; last_x and last_y are the highest valid source indices.
struct RowSetup {
  __m128 i0, i2, i1v, i3v, top;
  __m128d rtx;
  __m128i last_x, last_y;
};

inline Quad Coordinates(std::int32_t x, const RowSetup& r) {
  Quad q;
  // The translation is subtracted in double and only the difference is rounded to float, as in the
  // plain form; doing it in float could shift the weights.
  const __m128d xa = _mm_sub_pd(_mm_cvtepi32_pd(_mm_setr_epi32(x, x + 1, 0, 0)), r.rtx);
  const __m128d xb = _mm_sub_pd(_mm_cvtepi32_pd(_mm_setr_epi32(x + 2, x + 3, 0, 0)), r.rtx);
  const __m128 u = _mm_movelh_ps(_mm_cvtpd_ps(xa), _mm_cvtpd_ps(xb));
  q.xs = _mm_add_ps(_mm_mul_ps(r.i0, u), r.i1v);
  q.ys = _mm_sub_ps(r.top, _mm_add_ps(_mm_mul_ps(r.i2, u), r.i3v));
  q.fx = Floor4(q.xs);
  q.fy = Floor4(q.ys);
  // NaN and values beyond the integer range convert to the lowest integer, so they fail the test
  // against -1 below and the quad counts as not inside.
  q.sx = _mm_cvttps_epi32(q.fx);
  q.sy = _mm_cvttps_epi32(q.fy);
  const __m128i minus_one = _mm_set1_epi32(-1);
  // The comparison with the last index is strict because the neighbour at +1 is read as well: in a
  // source 10 wide, sx may be 0 to 8.
  const __m128i inside =
      _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(q.sx, minus_one), _mm_cmpgt_epi32(r.last_x, q.sx)),
                    _mm_and_si128(_mm_cmpgt_epi32(q.sy, minus_one), _mm_cmpgt_epi32(r.last_y, q.sy)));
  q.inside = _mm_movemask_epi8(inside) == 0xFFFF;
  return q;
}

// The neighbours of the four pixels of an inside quad.
inline void Gather(const Quad& c, const AffineSource& src, __m128i (&q)[4]) {
  alignas(16) std::int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), c.sx);
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), c.sy);
  for (int k = 0; k < 4; ++k) {
    // One 8-byte load takes two adjacent pixels, s00 and s10, and the same load a pitch further on
    // takes s01 and s11. Both reach one pixel past (ix, iy), hence the need for an inside quad.
    const std::uint8_t* r0 = src.base + src.pitch * iy[k] + 4 * static_cast<std::ptrdiff_t>(ix[k]);
    q[k] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + src.pitch)));
  }
}

// Pixels of a quad one at a time: those outside the source's reach are left,
// neighbours outside the source count as the pixel itself.
inline void Single(std::uint32_t* out, std::int32_t n, const Quad& c, const AffineSource& src) {
  // Takes the coordinates from the quad instead of recomputing them; n is below 4 at the end of a
  // row, and lanes from n on are never written.
  const std::int32_t sw = src.width, sh = src.height;
  const float fw = static_cast<float>(sw), fh = static_cast<float>(sh);
  alignas(16) float xs[4], ys[4], fx[4], fy[4];
  _mm_store_ps(xs, c.xs);
  _mm_store_ps(ys, c.ys);
  _mm_store_ps(fx, c.fx);
  _mm_store_ps(fy, c.fy);
  for (std::int32_t k = 0; k < n; ++k) {
    const float fsx = fx[k], fsy = fy[k];
    if (!(fsx >= -1 && fsx <= fw && fsy >= -1 && fsy <= fh)) continue;
    const auto sx = static_cast<std::int32_t>(fsx), sy = static_cast<std::int32_t>(fsy);
    std::uint32_t* o = out + k;
    const std::uint32_t here = *o;
    __m128i q;
    // The direct loads need all four neighbours to exist; at the border each one is tested on its
    // own and replaced by the destination pixel where it is missing.
    if (sx >= 0 && sy >= 0 && sx + 1 < sw && sy + 1 < sh) {
      const std::uint8_t* r0 = src.base + src.pitch * sy + 4 * static_cast<std::ptrdiff_t>(sx);
      q = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + src.pitch)));
    } else {
      auto sample = [&](std::int32_t px, std::int32_t py) {
        return static_cast<int>((px >= 0 && py >= 0 && px < sw && py < sh) ? src.At(px, py) : here);
      };
      q = _mm_setr_epi32(sample(sx, sy), sample(sx + 1, sy), sample(sx, sy + 1), sample(sx + 1, sy + 1));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(q, _mm_set1_epi32(static_cast<int>(here)))) == 0xFFFF) continue;
    const float xv = xs[k], yv = ys[k];
    *o = Blend(q, yv - fsy, (fsx + 1) - xv, xv - fsx);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KF_AFFINE_AVX2 1
// Asks the processor once and keeps the answer. The AVX2 functions are compiled for that
// instruction set by their own attribute, so they may only be called after this has said yes.
bool HaveAvx2() {
  static const bool kHave = __builtin_cpu_supports("avx2");
  return kHave;
}

// a becomes the lower half and b the upper; the cast leaves the upper half undefined until the
// insert fills it.
__attribute__((target("avx2"))) inline __m256i Pair(__m128i a, __m128i b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}
__attribute__((target("avx2"))) inline __m256 PairPs(__m128 a, __m128 b) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

// BlendFour on eight pixels (two inside quads) at once.
__attribute__((target("avx2"))) void BlendEight(std::uint32_t* out, const Quad& a, const Quad& b,
                                                const AffineSource& src) {
  __m128i qa[4], qb[4];
  Gather(a, src, qa);
  Gather(b, src, qb);
  const __m256i p0 = Pair(qa[0], qb[0]), p1 = Pair(qa[1], qb[1]), p2 = Pair(qa[2], qb[2]),
                p3 = Pair(qa[3], qb[3]);
  // These unpacks work within each 128-bit half separately. With quad a in the low halves and b in
  // the high ones, the transpose therefore yields pixels 0-3 and 4-7 in order.
  const __m256i t0 = _mm256_unpacklo_epi32(p0, p1), t1 = _mm256_unpacklo_epi32(p2, p3);
  const __m256i t2 = _mm256_unpackhi_epi32(p0, p1), t3 = _mm256_unpackhi_epi32(p2, p3);
  const __m256i s00 = _mm256_unpacklo_epi64(t0, t1), s10 = _mm256_unpackhi_epi64(t0, t1);
  const __m256i s01 = _mm256_unpacklo_epi64(t2, t3), s11 = _mm256_unpackhi_epi64(t2, t3);
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
  const __m256i same =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(s00, here), _mm256_cmpeq_epi32(s01, here)),
                       _mm256_and_si256(_mm256_cmpeq_epi32(s10, here), _mm256_cmpeq_epi32(s11, here)));
  const __m256 xs = PairPs(a.xs, b.xs), ys = PairPs(a.ys, b.ys), fx = PairPs(a.fx, b.fx),
               fy = PairPs(a.fy, b.fy);
  const __m256 wy = _mm256_sub_ps(ys, fy);
  const __m256 w0 = _mm256_sub_ps(_mm256_add_ps(fx, _mm256_set1_ps(1.0f)), xs);
  const __m256 w1 = _mm256_sub_ps(xs, fx);
  const __m256 zero = _mm256_setzero_ps(), full = _mm256_set1_ps(255.0f);
  __m256i result = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    // Byte k of every lane, alone in its lane; the result's byte goes back
    // there.
    const char z = -128;
    // An index with its top bit set makes a zero byte. For k = 1 a lane of 0xAABBCCDD becomes
    // 0x000000CC, ready for conversion to float.
    const __m256i pick = _mm256_setr_epi8(
        static_cast<char>(k), z, z, z, static_cast<char>(4 + k), z, z, z, static_cast<char>(8 + k), z, z, z,
        static_cast<char>(12 + k), z, z, z, static_cast<char>(k), z, z, z, static_cast<char>(4 + k), z, z, z,
        static_cast<char>(8 + k), z, z, z, static_cast<char>(12 + k), z, z, z);
    const __m256 c00 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(s00, pick));
    const __m256 c01 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(s01, pick));
    const __m256 c10 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(s10, pick));
    const __m256 c11 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(s11, pick));
    const __m256 v0 = _mm256_add_ps(c00, _mm256_mul_ps(_mm256_sub_ps(c01, c00), wy));
    const __m256 v1 = _mm256_add_ps(c10, _mm256_mul_ps(_mm256_sub_ps(c11, c10), wy));
    __m256 value = _mm256_add_ps(_mm256_mul_ps(v0, w0), _mm256_mul_ps(v1, w1));
    value = _mm256_min_ps(_mm256_max_ps(value, zero), full);
    result = _mm256_or_si256(result, _mm256_sll_epi32(_mm256_cvttps_epi32(value), _mm_cvtsi32_si128(8 * k)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_or_si256(_mm256_and_si256(same, here), _mm256_andnot_si256(same, result)));
}
#endif

}  // namespace

// Prepares the row constants, then goes through the row in steps of eight and finally of four,
// choosing the blend for each quad by where its neighbours lie.
void AffineRowFast(std::uint32_t* out, std::int32_t width, float v, const AffineMap& m,
                   const AffineSource& src) {
  RowSetup r;
  r.i0 = _mm_set1_ps(m.i0);
  r.i2 = _mm_set1_ps(m.i2);
  r.i1v = _mm_set1_ps(m.i1 * v);
  r.i3v = _mm_set1_ps(m.i3 * v);
  r.top = _mm_set1_ps(static_cast<float>(src.height - 1));
  r.rtx = _mm_set1_pd(m.rtx);
  r.last_x = _mm_set1_epi32(src.width - 1);
  r.last_y = _mm_set1_epi32(src.height - 1);
#if defined(KF_AFFINE_AVX2)
  const bool wide = HaveAvx2();
#endif
  std::int32_t x = 0;
  // The quads of a row; an inside quad is blended in the lanes, others
  // pixel by pixel.
  auto quad = [&](const Quad& c, std::int32_t at) {
    // BlendFour stores four pixels at once, so a quad reaching past the row's end takes the single
    // route even when it is inside.
    if (c.inside && at + 4 <= width) {
      __m128i q[4];
      Gather(c, src, q);
      __m128i* o = reinterpret_cast<__m128i*>(out + at);
      _mm_storeu_si128(o, BlendFour(q, _mm_loadu_si128(o), c.xs, c.ys, c.fx, c.fy));
    } else {
      Single(out + at, width - at < 4 ? width - at : 4, c, src);
    }
  };
  for (; x + 8 <= width; x += 8) {
    const Quad a = Coordinates(x, r), b = Coordinates(x + 4, r);
#if defined(KF_AFFINE_AVX2)
    // If just one of the two quads is inside, both fall back to the four-pixel choice below.
    if (wide && a.inside && b.inside) {
      BlendEight(out + x, a, b, src);
      continue;
    }
#endif
    quad(a, x);
    quad(b, x + 4);
  }
  // Up to seven pixels remain: with width 13 the quads start at 8 and 12, and the last one draws a
  // single pixel.
  for (; x < width; x += 4) quad(Coordinates(x, r), x);
}

#else

// Without SSE2 the plain form does the work, so callers need no condition of their own.
void AffineRowFast(std::uint32_t* out, std::int32_t width, float v, const AffineMap& m,
                   const AffineSource& src) {
  AffineRowPlain(out, width, v, m, src);
}

#endif

}  // namespace imageops
