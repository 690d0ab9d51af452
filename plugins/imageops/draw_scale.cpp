// Resampling of a source rectangle for the draw engine, in 16.16 fixed point.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// out[c] = (256 - fy) a[c] + fy b[c] on each channel, as four 16-bit lanes.
void VerticalStep(std::uint64_t* out, const std::uint32_t* a, const std::uint32_t* b, std::int32_t n,
                  std::uint32_t fy) {
  std::int32_t c = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wf = _mm_set1_epi16(static_cast<short>(fy));
  const __m128i wg = _mm_set1_epi16(static_cast<short>(256 - fy));
  for (; c + 4 <= n; c += 4) {
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c));
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), wg),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wf));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wg),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wf));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + 2), hi);
  }
#endif
  const std::uint32_t gy = 256 - fy;
  for (; c < n; ++c) {
    std::uint64_t r = 0;
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t va = (a[c] >> (8 * k)) & 255u, vb = (b[c] >> (8 * k)) & 255u;
      r |= (gy * va + fy * vb) << (16 * k);
    }
    out[c] = r;
  }
}

#if defined(__SSE2__)
// 16-byte lanes kept in vectors (a vector of the vector type itself would
// drop its alignment attribute).
struct alignas(16) Lane {
  std::uint64_t q[2];
};
inline __m128i Load(const Lane& l) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&l)); }
inline void Store(Lane& l, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(&l), v); }
#endif

#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KF_HAVE_AVX2_PATH 1
#include <immintrin.h>
// The horizontal step for eight destination pixels at a time, two per
// 256-bit register; the same arithmetic as the SSE2 loop. Returns the pixels done.
__attribute__((target("avx2"))) inline __m256i PairLanes(const Lane& a, const Lane& b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(&a))),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(&b)), 1);
}

// Destination pixels k and k + 1 as eight 32-bit channel values.
__attribute__((target("avx2"))) inline __m256i TwoPixels(const Lane* hi, const Lane* lo, const Lane* weights,
                                                         const std::int32_t* c1, std::int32_t k) {
  const __m256i w = PairLanes(weights[k], weights[k + 1]);
  const __m256i h = _mm256_madd_epi16(PairLanes(hi[c1[k]], hi[c1[k + 1]]), w);
  const __m256i l = _mm256_madd_epi16(PairLanes(lo[c1[k]], lo[c1[k + 1]]), w);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(h, 8), l), 16);
}

__attribute__((target("avx2"))) std::int32_t HorizontalAvx2(std::uint32_t* dst, const Lane* hi,
                                                            const Lane* lo, const Lane* weights,
                                                            const std::int32_t* c1, std::int32_t dw) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::int32_t i = 0;
  for (; i + 8 <= dw; i += 8) {
    const __m256i a =
        _mm256_packs_epi32(TwoPixels(hi, lo, weights, c1, i), TwoPixels(hi, lo, weights, c1, i + 2));
    const __m256i b =
        _mm256_packs_epi32(TwoPixels(hi, lo, weights, c1, i + 4), TwoPixels(hi, lo, weights, c1, i + 6));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
  }
  return i;
}

// The vertical step fused with the splitting of the pairs (v[c], v[c - 1])
// for columns 0 .. cmax, four columns at a time. Returns the columns done.
__attribute__((target("avx2"))) std::int32_t PairsAvx2(Lane* hi, Lane* lo, const std::uint32_t* a,
                                                       const std::uint32_t* b, std::int32_t cmax,
                                                       std::uint32_t fy) {
  const __m256i wf = _mm256_set1_epi16(static_cast<short>(fy));
  const __m256i wg = _mm256_set1_epi16(static_cast<short>(256 - fy));
  const __m256i low = _mm256_set1_epi16(0xFF);
  auto load = [](const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  std::int32_t c = 0;
  for (; c + 3 <= cmax; c += 4) {
    const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(load(a + c)), wg),
                                       _mm256_mullo_epi16(_mm256_cvtepu8_epi16(load(b + c)), wf));
    const __m256i vp = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(load(a + c - 1)), wg),
                                        _mm256_mullo_epi16(_mm256_cvtepu8_epi16(load(b + c - 1)), wf));
    const __m256i p02 = _mm256_unpacklo_epi16(v, vp);  // pairs of columns c and c + 2
    const __m256i p13 = _mm256_unpackhi_epi16(v, vp);  // pairs of columns c + 1 and c + 3
    const __m256i h02 = _mm256_srli_epi16(p02, 8), l02 = _mm256_and_si256(p02, low);
    const __m256i h13 = _mm256_srli_epi16(p13, 8), l13 = _mm256_and_si256(p13, low);
    auto put = [](Lane& l, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(&l), x); };
    put(hi[c], _mm256_castsi256_si128(h02));
    put(hi[c + 2], _mm256_extracti128_si256(h02, 1));
    put(hi[c + 1], _mm256_castsi256_si128(h13));
    put(hi[c + 3], _mm256_extracti128_si256(h13, 1));
    put(lo[c], _mm256_castsi256_si128(l02));
    put(lo[c + 2], _mm256_extracti128_si256(l02, 1));
    put(lo[c + 1], _mm256_castsi256_si128(l13));
    put(lo[c + 3], _mm256_extracti128_si256(l13, 1));
  }
  return c;
}

bool HaveAvx2() {
  static const bool kHave = __builtin_cpu_supports("avx2");
  return kHave;
}
#endif

// dst[i] = (fx v[c1] + (256 - fx) v[c1 - 1]) >> 16 on each channel.
class HorizontalStep {
 public:
  HorizontalStep(const std::int32_t* c1, const std::uint32_t* fxs, std::int32_t dw, std::int32_t cmax)
      : c1_(c1), fxs_(fxs), dw_(dw) {
#if defined(__SSE2__)
    weights_.resize(static_cast<std::size_t>(dw));
    for (std::int32_t i = 0; i < dw; ++i) {
      Store(weights_[static_cast<std::size_t>(i)],
            _mm_set1_epi32(static_cast<int>(fxs[i] | (256 - fxs[i]) << 16)));
    }
    hi_.resize(static_cast<std::size_t>(cmax) + 1);
    lo_.resize(static_cast<std::size_t>(cmax) + 1);
#else
    (void)cmax;
#endif
  }

  // One destination row from source rows a (r1 - 1) and b (r1), whose
  // columns -1 .. cmax are read; v is scratch for columns -1 .. cmax.
  void Row(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t fy,
           std::uint64_t* v, std::int32_t cmax) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    // Each channel value is 256 vh + vl with vh, vl < 256, so that
    // fx vh1 + gx vh0 and fx vl1 + gx vl0 come exactly from 16-bit products.
    // The pairs (v[c], v[c - 1]) are split once per source column.
    std::int32_t c = 0;
#if defined(KF_HAVE_AVX2_PATH)
    if (HaveAvx2()) c = PairsAvx2(hi_.data(), lo_.data(), a, b, cmax, fy);
#endif
    VerticalStep(v + c - 1, a + c - 1, b + c - 1, cmax - c + 2, fy);
    const __m128i low = _mm_set1_epi16(0xFF);
    for (; c <= cmax; ++c) {
      const __m128i pv = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c - 1)));
      Store(hi_[static_cast<std::size_t>(c)], _mm_srli_epi16(pv, 8));
      Store(lo_[static_cast<std::size_t>(c)], _mm_and_si128(pv, low));
    }
    auto one = [&](std::int32_t k) {
      const auto c = static_cast<std::size_t>(c1_[k]);
      const __m128i w = Load(weights_[static_cast<std::size_t>(k)]);
      const __m128i hi = _mm_madd_epi16(Load(hi_[c]), w);
      const __m128i lo = _mm_madd_epi16(Load(lo_[c]), w);
      return _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 8), lo), 16);
    };
#if defined(KF_HAVE_AVX2_PATH)
    if (HaveAvx2()) i = HorizontalAvx2(dst, hi_.data(), lo_.data(), weights_.data(), c1_, dw_);
#endif
    for (; i + 4 <= dw_; i += 4) {
      const __m128i lo4 = _mm_packs_epi32(one(i), one(i + 1));
      const __m128i hi4 = _mm_packs_epi32(one(i + 2), one(i + 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo4, hi4));
    }
    for (; i < dw_; ++i) {
      const __m128i t = _mm_packs_epi32(one(i), _mm_setzero_si128());
      dst[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
    }
#else
    VerticalStep(v - 1, a - 1, b - 1, cmax + 2, fy);
#endif
    for (; i < dw_; ++i) {
      const std::uint64_t p1 = v[c1_[i]], p0 = v[c1_[i] - 1];
      const std::uint64_t fx = fxs_[i], gx = 256 - fx;
      std::uint32_t r = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint64_t a = (p1 >> (16 * k)) & 0xFFFFu, b = (p0 >> (16 * k)) & 0xFFFFu;
        r |= static_cast<std::uint32_t>(((fx * a + gx * b) >> 16) & 255u) << (8 * k);
      }
      dst[i] = r;
    }
  }

 private:
  const std::int32_t* c1_;
  const std::uint32_t* fxs_;
  std::int32_t dw_;
#if defined(__SSE2__)
  std::vector<Lane> weights_, hi_, lo_;
#endif
};

}  // namespace

namespace {

std::uint32_t Step(std::int32_t from, std::int32_t to) {
  const std::uint64_t s =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 16) / static_cast<std::uint32_t>(to);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, 0xFFFFFFFFu));
}

}  // namespace

bool ScaleImage(std::uint32_t* dst, std::ptrdiff_t ds, std::int32_t dw, std::int32_t dh,
                const std::uint32_t* src, std::ptrdiff_t ss, std::int32_t sw, std::int32_t sh,
                std::int32_t channels, bool interior) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  const std::uint32_t xstep = Step(sw, dw);
  const std::uint32_t ystep = Step(sh, dh);
  if ((channels & imageops::kChannelBilinear) == 0) {
    std::vector<std::int32_t> cols(static_cast<std::size_t>(dw));
    std::uint32_t xa = 0;
    for (std::int32_t i = 0; i < dw; ++i, xa += xstep)
      cols[static_cast<std::size_t>(i)] = std::min<std::int32_t>(static_cast<std::int32_t>(xa >> 16), sw - 1);
    std::uint32_t ya = 0;
    std::int32_t last = -1;
    for (std::int32_t j = 0; j < dh; ++j, ya += ystep, dst += ds) {
      std::int32_t r = static_cast<std::int32_t>(ya >> 16);
      if (r >= sh) r = sh - 1;
      if (r == last) {
        // The same source row as the row above: copy that row.
        std::memcpy(dst, dst - ds, static_cast<std::size_t>(dw) * 4);
        continue;
      }
      last = r;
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
  const std::int32_t cmin = -1;
  std::int32_t cmax = 0;
  for (std::int32_t i = 0; i < dw; ++i, xa += xstep) {
    c1[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(xa >> 16);
    fxs[static_cast<std::size_t>(i)] = (xa >> 8) & 255u;
    cmax = std::max(cmax, static_cast<std::int32_t>(xa >> 16));
  }
  // The vertical step of one destination row, per source column from cmin
  // to cmax: four 16-bit channels (256 - fy) a + fy b <= 65280 per column.
  std::vector<std::uint64_t> vrow(static_cast<std::size_t>(cmax - cmin + 1));
  std::uint64_t* v = vrow.data() - cmin;
  HorizontalStep horizontal(c1.data(), fxs.data(), dw, cmax);
  std::uint32_t ya = 0x7FFF;
  for (std::int32_t j = 0; j < dh; ++j, ya += ystep, dst += ds) {
    const std::int32_t r1 = static_cast<std::int32_t>(ya >> 16);
    const std::uint32_t fy = (ya >> 8) & 255u;
    horizontal.Row(dst, base + (r1 - 1) * bs, base + r1 * bs, fy, v, cmax);
  }
  return true;
}
