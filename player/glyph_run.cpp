#include "player/glyph_run.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Palette value that a drawing mode below this one gives; coverage from here on.
constexpr std::int8_t kCoverageMode = 2;
// Palette mode whose first two level entries draw the two explicit colours.
constexpr std::int8_t kTwoColourMode = -3;

// The part of a glyph's cell inside the target.
struct Clip {
  std::int64_t x0, x1, y0, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};
Clip ClipCell(const PlacedGlyph& p, const GlyphTarget& t) {
  return {std::max<std::int64_t>(p.left, 0), std::min<std::int64_t>(p.left + p.glyph->width, t.width),
          std::max<std::int64_t>(p.top, 0), std::min<std::int64_t>(p.top + p.glyph->height, t.height)};
}

std::uint32_t* Row(const GlyphTarget& t, std::int64_t y) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(t.pixels) + y * t.pitch);
}

// One row of coverage values of colour f over dst, n pixels; the `room`
// pixels from dst on (at least n) may be read and written back unchanged,
// and four values from each of cov's first n may be read.
void CoverRow(std::uint32_t* dst, const std::uint8_t* cov, std::int64_t n, std::int64_t room,
              std::uint32_t f) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i full32 = _mm_set1_epi32(255);
  const __m128i full16 = _mm_set1_epi16(255);
  const __m128i f32 = _mm_set1_epi32(static_cast<int>(f));
  const __m128i f16 = _mm_unpacklo_epi8(f32, zero);
  for (; i < n; i += 4) {
    const std::int64_t left = n - i;
    if (left < 4 && room - i < 4) break;  // the last few on their own
    std::uint32_t y4;
    std::memcpy(&y4, cov + i, 4);
    if (left < 4) y4 &= (1u << (8 * left)) - 1;  // the pixels past the row keep their value
    if (y4 == 0) continue;
    if (y4 == 0xFFFFFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), f32);
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, alpha), alpha)) != 0xFFFF) {
      // A translucent pixel among them: one at a time.
      for (std::int64_t k = i; k < std::min<std::int64_t>(i + 4, n); ++k)
        dst[k] = BlendCoverage(dst[k], f, cov[k]);
      continue;
    }
    // Opaque: each channel (c * (255 - y) + fc * y) >> 8 in 16-bit lanes,
    // whose sums stay under 1 << 16; coverage 0 keeps the pixel and 255
    // gives the colour itself.
    const __m128i y16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(y4)), zero);
    const __m128i y32 = _mm_unpacklo_epi16(y16, zero);
    const __m128i yq = _mm_unpacklo_epi16(y16, y16);
    const __m128i ylo = _mm_unpacklo_epi32(yq, yq), yhi = _mm_unpackhi_epi32(yq, yq);
    const __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(dlo, _mm_sub_epi16(full16, ylo)), _mm_mullo_epi16(f16, ylo)), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(dhi, _mm_sub_epi16(full16, yhi)), _mm_mullo_epi16(f16, yhi)), 8);
    const __m128i mix = _mm_or_si128(_mm_packus_epi16(lo, hi), alpha);
    const __m128i keep = _mm_cmpeq_epi32(y32, zero), whole = _mm_cmpeq_epi32(y32, full32);
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_and_si128(keep, d), _mm_and_si128(whole, f32)),
                                     _mm_andnot_si128(_mm_or_si128(keep, whole), mix));
    if (left >= 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
      continue;
    }
    // Only the row's own pixels are written back, so that the next glyph's
    // loads do not wait for a store they only partly overlap.
    if (left >= 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), out);
      if (left == 3) dst[i + 2] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
    } else {
      dst[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(out));
    }
  }
#else
  (void)room;
#endif
  for (; i < n; ++i) dst[i] = BlendCoverage(dst[i], f, cov[i]);
}

// One row of palette values through their colours; 0 keeps the pixel.
void PaintRow(std::uint32_t* dst, const std::uint8_t* v, std::int64_t n, const std::uint32_t* colours) {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint32_t c = colours[v[i]];
    dst[i] = v[i] != 0 ? c : dst[i];
  }
}

}  // namespace

void GlyphRun::Add(const CUfiFont& font, const CUfiFont::Glyph& glyph, std::int64_t left, std::int64_t top,
                   const GlyphInk& ink) {
  if (glyph.width == 0 || glyph.height == 0) return;
  if (inks_.empty() || !(inks_.back() == ink)) inks_.push_back(ink);
  glyphs_.push_back({&font, &glyph, left, top, static_cast<std::uint32_t>(inks_.size() - 1)});
}

std::uint32_t BlendCoverage(std::uint32_t dst, std::uint32_t f, std::uint32_t y) {
  if (y == 0) return dst;
  if (y >= 255) return f;
  const std::uint32_t z = dst >> 24;
  if (z == 0) return (f & 0x00FFFFFFu) | y << 24;
  std::uint32_t out = 0;
  if (z == 255) {
    // Per channel (c * (255 - y) + fc * y) >> 8, red and blue together: a
    // channel's sum stays under 1 << 16, so the lanes never meet.
    const std::uint32_t rb = ((dst & 0xFF00FFu) * (255 - y) + (f & 0xFF00FFu) * y) >> 8;
    const std::uint32_t g = ((dst & 0xFF00u) * (255 - y) + (f & 0xFF00u) * y) >> 8;
    return (rb & 0xFF00FFu) | (g & 0xFF00u) | 0xFF000000u;
  }
  // Both translucent: f with alpha y over dst with alpha z, in 8-bit steps
  // rounded to the nearest.
  const std::uint32_t a255 = y * 255 + z * (255 - y);
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t c = (dst >> shift) & 0xFF, fc = (f >> shift) & 0xFF;
    const std::uint32_t v = (fc * y * 255 + c * z * (255 - y) + a255 / 2) / a255;
    out |= std::min<std::uint32_t>(v, 255) << shift;
  }
  return out | std::min<std::uint32_t>((a255 + 127) / 255, 255) << 24;
}

bool GlyphRunDrawer::Levels(const CUfiFont& font, const CUfiFont::Glyph& g, const GlyphInk& ink,
                            std::array<std::uint8_t, 256>* levels) {
  levels->fill(0);
  const std::uint32_t n = g.Levels();
  std::copy_n(g.LevelTable(), n, levels->begin());
  if (font.Mode() == kCoverageMode && n == 2) {
    (*levels)[0] = 0;
    (*levels)[1] = 255;
  }
  const bool two_colours = font.Mode() == kTwoColourMode && ink.explicit_colours;
  if (two_colours) {
    (*levels)[0] = 1;
    (*levels)[1] = 2;
  }
  return two_colours;
}

std::uint8_t* GlyphRunDrawer::Scratch() {
  if (values_.size() < CUfiFont::kMaxGlyphValues + CUfiFont::kKeptSlack)
    values_.resize(CUfiFont::kMaxGlyphValues + CUfiFont::kKeptSlack);
  return values_.data();
}

void GlyphRunDrawer::DrawPlain(const GlyphRun& run, const GlyphTarget& target) {
  std::array<std::uint8_t, 256> levels{};
  for (const PlacedGlyph& p : run.Glyphs()) {
    const CUfiFont::Glyph& g = *p.glyph;
    const Clip c = ClipCell(p, target);
    if (c.Empty()) continue;
    const GlyphInk& ink = run.Inks()[p.ink];
    const bool two_colours = Levels(*p.font, g, ink, &levels);
    const bool coverage = p.font->Mode() >= kCoverageMode;
    std::uint8_t* values = Scratch();
    if (!CUfiFont::Decode(g, levels.data(), values)) continue;
    for (std::int64_t row = c.y0; row < c.y1; ++row) {
      std::uint32_t* dst = Row(target, row);
      const std::uint8_t* src = values + (row - p.top) * g.width;
      for (std::int64_t col = c.x0; col < c.x1; ++col) {
        const std::uint8_t v = src[col - p.left];
        if (v == 0) continue;
        if (coverage) {
          dst[col] = BlendCoverage(dst[col], ink.foreground, v);
        } else if (two_colours && v <= 2) {
          dst[col] = v == 1 ? ink.colour1 : ink.colour2;
        } else {
          dst[col] = PaletteColour(v);
        }
      }
    }
  }
}

void GlyphRunDrawer::Draw(const GlyphRun& run, const GlyphTarget& target) {
  std::array<std::uint8_t, 256> levels{};
  // The colours of palette values for the ink and reading last used.
  std::array<std::uint32_t, 256> colours{};
  std::uint32_t colours_ink = 0;
  int colours_slot = -1;
  for (const PlacedGlyph& p : run.Glyphs()) {
    const CUfiFont& font = *p.font;
    const CUfiFont::Glyph& g = *p.glyph;
    const Clip c = ClipCell(p, target);
    if (c.Empty()) continue;
    const GlyphInk& ink = run.Inks()[p.ink];
    const int slot = font.Mode() == kTwoColourMode && ink.explicit_colours ? 1 : 0;
    const std::uint8_t* values = font.Kept(g, slot);
    if (!values) {
      Levels(font, g, ink, &levels);
      values = font.Keep(g, slot, levels.data());
      if (!values) {
        std::uint8_t* scratch = Scratch();
        if (!CUfiFont::Decode(g, levels.data(), scratch)) continue;
        values = scratch;
      }
    }
    const std::int64_t n = c.x1 - c.x0;
    const std::uint8_t* src = values + (c.y0 - p.top) * g.width + (c.x0 - p.left);
    if (font.Mode() >= kCoverageMode) {
      const std::int64_t room = target.width - c.x0;
      for (std::int64_t row = c.y0; row < c.y1; ++row, src += g.width)
        CoverRow(Row(target, row) + c.x0, src, n, room, ink.foreground);
      continue;
    }
    if (colours_slot != slot || colours_ink != p.ink) {
      for (std::uint32_t v = 0; v < 256; ++v) colours[v] = PaletteColour(v);
      if (slot == 1) {
        colours[1] = ink.colour1;
        colours[2] = ink.colour2;
      }
      colours_ink = p.ink;
      colours_slot = slot;
    }
    for (std::int64_t row = c.y0; row < c.y1; ++row, src += g.width)
      PaintRow(Row(target, row) + c.x0, src, n, colours.data());
  }
}
