/*
 * Copies runs of pixels between pictures, and draws stretched rectangles as one run per row. A
 * caller fills a WarpSpan; Complete adds addresses, sizes and colour mapping, Warp_chooseRoutine
 * judges the shape from these, and Dispatch cuts the run to the destination and hands the
 * remaining index range to one Run routine. These start k0 steps into the source as well, so a cut
 * run does not shift. The record is the state shared between calls: while its source stays the
 * same it keeps picture, mapping and the one-colour result.
 */
#include "engine/display/warp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/display/bitmap.h"
#include "engine/display/frap.h"
#include "engine/foundation/logs.h"

namespace {

Warp_LogSink g_logSink = nullptr;

void LogSlowPath(WarpSpan& span) {
  // The flag lives in the span, so a record reused for many rows reports once; reset() leaves it
  // set.
  if (span.slowLogged) return;
  span.slowLogged = true;
  constexpr const char* kText = "Using the really slow but general warper\n";
  if (g_logSink) {
    g_logSink(kText);
    return;
  }
  ZulLog log;
  log.stream() << kText;
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -3 / 2 gives -1,
// corrected here to -2. Negative positions need this to fall into the right tile.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// The pixel indexes k in [k0, k1) for which start + k * step stays in
// [0, limit) (16.16 positions).
void ClipAxis(std::int64_t start, std::int64_t step, std::int64_t limit, std::int64_t& k0, std::int64_t& k1) {
  // A position that does not move is inside for every k or for none; returning here also keeps a
  // zero step out of the divisions below.
  if (step == 0) {
    if (start < 0 || start >= limit) k1 = k0;
    return;
  }
  std::int64_t lo, hi;
  if (step > 0) {
    // With start -1.5 pixels, step 1 and limit 4, lo is 2 (position 0.5) and hi is 5 (position
    // 3.5).
    lo = CeilDiv(-start, step);
    hi = FloorDiv(limit - 1 - start, step);
  } else {
    // Dividing by a negative step turns the comparisons round, so the far edge gives the first
    // index and 0 the last.
    lo = CeilDiv(limit - 1 - start, step);
    hi = FloorDiv(-start, step);
  }
  k0 = std::max(k0, lo);
  k1 = std::min(k1, hi + 1);
}

// The source pixel of a position along one axis: the position taken modulo
// two tiles; in the second tile it is mirrored when the axis mirrors.
std::int32_t Sample(std::int64_t pos, std::int64_t w, bool mirror) {
  // For a tile of 4 pixels, position 5.25 lies 1.25 into the second tile: column 1 unmirrored,
  // column 2 mirrored. The - 1 in the mirrored form keeps q = 0 on the last column instead of one
  // past it.
  std::int64_t q = FloorMod(pos, 2 * w);
  if (q >= w) {
    q -= w;
    if (mirror) q = w - q - 1;
  }
  return static_cast<std::int32_t>(q >> 16);
}

// Where a span's pixels lie: the destination range that stays inside the
// destination picture.
struct Range {
  std::int64_t k0, k1;
};

Range DestRange(const WarpSpan& s) {
  std::int64_t k0 = 0, k1 = std::max<std::int32_t>(s.n, 0);
  ClipAxis(s.x, s.dx, std::int64_t{s.dest->width()} << 16, k0, k1);
  ClipAxis(s.y, s.dy, std::int64_t{s.dest->height()} << 16, k0, k1);
  if (k1 < k0) k1 = k0;
  return {k0, k1};
}

std::uint8_t Map(const WarpColours& c, std::uint8_t s) {
  return c.tableForm ? c.table[s & c.mask] : static_cast<std::uint8_t>(c.offset + (s & c.mask));
}

// Four bytes added pairwise, modulo 256 each.
std::uint32_t AddBytes(std::uint32_t a, std::uint32_t b) {
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
// Whether any byte of the word is 255.
bool HasFF(std::uint32_t w) {
  // A byte of 255 is 0 in z, and subtracting 1 from it borrows into its top bit. That borrow can
  // also mark a higher neighbour, but only when a real zero byte lies below, so the yes or no
  // answer holds.
  const std::uint32_t z = ~w;
  return ((z - 0x01010101u) & ~z & 0x80808080u) != 0;
}

// Splits a run along one source axis into pieces that stay within one
// tile: for each piece, the position inside the tile (mirrored tiles
// counted from the far edge), the step there and the pixel count.
template <typename Piece>
void ForEachTilePiece(std::int64_t pos, std::int64_t step, std::int64_t w, bool mirror, std::int64_t count,
                      Piece&& piece) {
  while (count > 0) {
    std::int64_t q = FloorMod(pos, 2 * w);
    bool second = q >= w;
    if (second) q -= w;
    std::int64_t e = q, ed = step;
    if (second && mirror) {
      // In a mirrored 4-pixel tile, 1.25 with step 1 becomes about 2.75 with step -1.
      e = w - q - 1;
      ed = -step;
    }
    std::int64_t cnt = count;
    // Counts the pixels until e would leave [0, w): tile 4, e 1 and step 1 give 2 + 1 = 3 pixels
    // (1, 2, 3). As e starts inside, cnt is at least 1 and the loop always advances. A zero step
    // never leaves the tile and takes the whole count.
    if (ed > 0)
      cnt = std::min(cnt, (w - 1 - e) / ed + 1);
    else if (ed < 0)
      cnt = std::min(cnt, e / -ed + 1);
    piece(e, ed, cnt);
    pos += cnt * step;
    count -= cnt;
  }
}

// The row routines' ways of writing one source byte.
enum class RowKind { kOffsetTransparent, kOffsetMasked, kOffsetPlain, kTableTransparent, kTablePlain };

// Writes one tile piece. Nothing is tested here, so e must stay inside the tile for all cnt
// pixels, which ForEachTilePiece sees to.
template <RowKind K>
void RowPiece(const WarpColours& c, const std::uint8_t* src, std::int64_t e, std::int64_t ed,
              std::int64_t cnt, std::uint8_t* d) {
  auto put = [&](std::uint8_t s, std::uint8_t* to) {
    if constexpr (K == RowKind::kOffsetTransparent) {
      if (s != 255) *to = static_cast<std::uint8_t>(c.offset + (s & c.mask));
    } else if constexpr (K == RowKind::kOffsetMasked) {
      *to = static_cast<std::uint8_t>(c.offset + (s & c.mask));
    } else if constexpr (K == RowKind::kOffsetPlain) {
      *to = static_cast<std::uint8_t>(c.offset + s);
    } else if constexpr (K == RowKind::kTableTransparent) {
      if (s != 255) *to = c.table[s & c.mask];
    } else {
      *to = c.table[s];
    }
  };
  std::int64_t i = 0;
  // Only a step of +1 pixel reads source bytes in ascending order, as the word copy needs; the
  // fraction of e never changes and drops out in the shift. Mirrored pieces step by -1 and take
  // the lower loop.
  if (ed == kWarpOne) {
    // unscaled: whole words once the rest is a multiple of four
    const std::uint8_t* s = src + (e >> 16);
    for (; (cnt - i) % 4 != 0; ++i) put(s[i], d + i);
    for (; i < cnt; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, s + i, 4);
      if constexpr (K == RowKind::kOffsetPlain || K == RowKind::kOffsetMasked ||
                    K == RowKind::kOffsetTransparent) {
        // A word holding a 255 goes to the byte loop, where put leaves that pixel alone. Table
        // kinds go there too, since a lookup has no four-byte form.
        if (K != RowKind::kOffsetTransparent || !HasFF(w)) {
          const std::uint32_t out = AddBytes(w & c.mask4, c.offset4);
          std::memcpy(d + i, &out, 4);
          continue;
        }
      }
      for (int j = 0; j < 4; ++j) put(s[i + j], d + i + j);
    }
    return;
  }
  // With cnt 10, two single pixels come first, then two groups of four.
  for (; (cnt - i) % 4 != 0; ++i, e += ed) put(src[e >> 16], d + i);
  for (; i < cnt; i += 4) {
    put(src[e >> 16], d + i);
    put(src[(e + ed) >> 16], d + i + 1);
    put(src[(e + 2 * ed) >> 16], d + i + 2);
    put(src[(e + 3 * ed) >> 16], d + i + 3);
    e += 4 * ed;
  }
}

RowKind ChooseRowKind(const WarpSpan& s) {
  const WarpColours& c = s.colours;
  // Transparency is tested first because that writer masks as well and so serves every mask. The
  // plain writer does no masking and is chosen only for mask 255, where masking changes nothing.
  if (!c.tableForm) {
    if (s.transparent) return RowKind::kOffsetTransparent;
    return c.mask == 255 ? RowKind::kOffsetPlain : RowKind::kOffsetMasked;
  }
  if (!s.transparent && c.mask == 255) return RowKind::kTablePlain;
  return RowKind::kTableTransparent;
}

template <RowKind K>
void RunRowKind(WarpSpan& s, Range r) {
  const std::int32_t row = Sample(s.v, s.sourceH, s.mirrorV);
  const std::uint8_t* src = s.sourceRow0 + static_cast<std::ptrdiff_t>(row) * s.sourceStride;
  // With x at -3 pixels k0 is 3: the first pixel lands in column 0, and the source is read from u
  // + 3 * du.
  std::uint8_t* d = s.destRow0 + static_cast<std::ptrdiff_t>(s.y >> 16) * s.destStride +
                    ((std::int64_t{s.x} + r.k0 * s.dx) >> 16);
  ForEachTilePiece(std::int64_t{s.u} + r.k0 * s.du, s.du, s.sourceW, s.mirrorU, r.k1 - r.k0,
                   [&](std::int64_t e, std::int64_t ed, std::int64_t cnt) {
                     RowPiece<K>(s.colours, src, e, ed, cnt, d);
                     d += cnt;
                   });
}

void RunRow(WarpSpan& s, Range r) {
  switch (ChooseRowKind(s)) {
    case RowKind::kOffsetTransparent:
      return RunRowKind<RowKind::kOffsetTransparent>(s, r);
    case RowKind::kOffsetMasked:
      return RunRowKind<RowKind::kOffsetMasked>(s, r);
    case RowKind::kOffsetPlain:
      return RunRowKind<RowKind::kOffsetPlain>(s, r);
    case RowKind::kTableTransparent:
      return RunRowKind<RowKind::kTableTransparent>(s, r);
    case RowKind::kTablePlain:
      return RunRowKind<RowKind::kTablePlain>(s, r);
  }
}

void RunOneColour(WarpSpan& s, Range r) {
  const std::int32_t wholeV = s.v >> 16;
  // Spans at the same u and the same whole source row reuse the kept colour; the fraction of v
  // does not matter. Complete drops it when the source changes.
  if (!s.haveOneColour || s.oneColourU != s.u || s.oneColourRow != wholeV) {
    const std::int32_t col = Sample(s.u, s.sourceW, s.mirrorU);
    const std::int32_t row = Sample(s.v, s.sourceH, s.mirrorV);
    const std::uint8_t px = s.sourceRow0[static_cast<std::ptrdiff_t>(row) * s.sourceStride + col];
    s.oneColour = px == 255 ? 255 : Map(s.colours, px);
    s.oneColourU = s.u;
    s.oneColourRow = wholeV;
    s.haveOneColour = true;
  }
  std::uint8_t* d = s.destRow0 + static_cast<std::ptrdiff_t>(s.y >> 16) * s.destStride +
                    ((std::int64_t{s.x} + r.k0 * s.dx) >> 16);
  std::memset(d, s.oneColour, static_cast<std::size_t>(r.k1 - r.k0));
}

void RunTexture256(WarpSpan& s, Range r) {
  // Unsigned sums wrap at 2^32, a multiple of the 256-pixel tile (2^24 in 16.16), so overflow and
  // negative starts still reach the right pixel.
  std::uint32_t u = static_cast<std::uint32_t>(std::int64_t{s.u} + r.k0 * s.du);
  std::uint32_t v = static_cast<std::uint32_t>(std::int64_t{s.v} + r.k0 * s.dv);
  const auto du = static_cast<std::uint32_t>(s.du), dv = static_cast<std::uint32_t>(s.dv);
  std::uint8_t* d = s.destRow0 + static_cast<std::ptrdiff_t>(s.y >> 16) * s.destStride +
                    ((std::int64_t{s.x} + r.k0 * s.dx) >> 16);
  const WarpColours& c = s.colours;
  for (std::int64_t k = r.k0; k < r.k1; ++k, ++d, u += du, v += dv) {
    // Row in the high byte, column in the low: v at 5 pixels and u at 7 give 0x0507. The masks do
    // the tiling, which is why only an unmirrored 256 by 256 source may come here.
    const std::uint32_t index = ((v >> 8) & 0xFF00u) | ((u >> 16) & 0xFFu);
    const std::uint8_t px =
        s.sourceRow0[static_cast<std::ptrdiff_t>(index >> 8) * s.sourceStride + (index & 0xFF)];
    if (px != 255) *d = Map(c, px);
  }
}

// A step reduced into one tile period [0, w).
std::int64_t StepInTile(std::int64_t step, std::int64_t w) { return FloorMod(step, w); }

void RunTiledAffine(WarpSpan& s, Range r) {
  const std::int64_t w = s.sourceW, h = s.sourceH;
  std::int64_t u = FloorMod(std::int64_t{s.u} + r.k0 * s.du, w);
  std::int64_t v = FloorMod(std::int64_t{s.v} + r.k0 * s.dv, h);
  // With position and step both in [0, w) their sum is below 2 * w, so one subtraction folds it.
  // In a 4-pixel tile a step of -1 becomes +3: from 0 it reaches 3, the same pixel.
  const std::int64_t du = StepInTile(s.du, w), dv = StepInTile(s.dv, h);
  std::uint8_t* d = s.destRow0 + static_cast<std::ptrdiff_t>(s.y >> 16) * s.destStride +
                    ((std::int64_t{s.x} + r.k0 * s.dx) >> 16);
  const WarpColours& c = s.colours;
  for (std::int64_t k = r.k0; k < r.k1; ++k, ++d) {
    const std::uint8_t px = s.sourceRow0[static_cast<std::ptrdiff_t>(v >> 16) * s.sourceStride + (u >> 16)];
    if (px != 255) *d = Map(c, px);
    u += du;
    if (u >= w) u -= w;
    v += dv;
    if (v >= h) v -= h;
  }
}

void RunColumn(WarpSpan& s, Range r) {
  // One source coordinate stands still, so the run reads down a source column or along a source
  // row. If both stand still, the first branch takes it as a single piece.
  const bool alongV = s.du == 0;
  std::uint8_t* d = s.destRow0 +
                    static_cast<std::ptrdiff_t>((std::int64_t{s.y} + r.k0 * s.dy) >> 16) * s.destStride +
                    (s.x >> 16);
  const WarpColours& c = s.colours;
  const std::int32_t dstStride = s.destStride;
  if (alongV) {
    const std::int32_t col = Sample(s.u, s.sourceW, s.mirrorU);
    const std::uint8_t* src = s.sourceRow0 + col;
    ForEachTilePiece(std::int64_t{s.v} + r.k0 * s.dv, s.dv, s.sourceH, s.mirrorV, r.k1 - r.k0,
                     [&](std::int64_t e, std::int64_t ed, std::int64_t cnt) {
                       for (std::int64_t i = 0; i < cnt; ++i, e += ed, d += dstStride) {
                         const std::uint8_t px = src[static_cast<std::ptrdiff_t>(e >> 16) * s.sourceStride];
                         // Offset form only: Warp_chooseRoutine sends table mappings to the
                         // general routine.
                         if (px != 255) *d = static_cast<std::uint8_t>(c.offset + (px & c.mask));
                       }
                     });
  } else {
    const std::int32_t row = Sample(s.v, s.sourceH, s.mirrorV);
    const std::uint8_t* src = s.sourceRow0 + static_cast<std::ptrdiff_t>(row) * s.sourceStride;
    ForEachTilePiece(std::int64_t{s.u} + r.k0 * s.du, s.du, s.sourceW, s.mirrorU, r.k1 - r.k0,
                     [&](std::int64_t e, std::int64_t ed, std::int64_t cnt) {
                       for (std::int64_t i = 0; i < cnt; ++i, e += ed, d += dstStride) {
                         const std::uint8_t px = src[e >> 16];
                         if (px != 255) *d = static_cast<std::uint8_t>(c.offset + (px & c.mask));
                       }
                     });
  }
}

void RunGeneral(WarpSpan& s, Range r) {
  LogSlowPath(s);
  const WarpColours& c = s.colours;
  // Each position is worked out from k in 64 bits, which hold any 32-bit step times a 32-bit
  // count. DestRange has already kept every k inside the destination, so the write needs no test.
  for (std::int64_t k = r.k0; k < r.k1; ++k) {
    const std::int32_t col = Sample(std::int64_t{s.u} + k * s.du, s.sourceW, s.mirrorU);
    const std::int32_t row = Sample(std::int64_t{s.v} + k * s.dv, s.sourceH, s.mirrorV);
    const std::uint8_t px = s.sourceRow0[static_cast<std::ptrdiff_t>(row) * s.sourceStride + col];
    if (px == 255) continue;
    const std::int64_t dx = (std::int64_t{s.x} + k * s.dx) >> 16;
    const std::int64_t dy = (std::int64_t{s.y} + k * s.dy) >> 16;
    s.destRow0[static_cast<std::ptrdiff_t>(dy) * s.destStride + dx] = Map(c, px);
  }
}

// Reads the source's picture and mapping when the record was not completed
// for it, and the addresses of both pictures. False when there is nothing
// to draw from or into.
bool Complete(WarpSpan& s) {
  if (!s.source || !s.dest) return false;
  // A source that gave no picture is asked again on the next run. Otherwise the same pointer means
  // the kept picture and mapping stand, and a change of the source's frap goes unseen until
  // reset().
  if (s.preparedFor != s.source || !s.sourcePict) {
    s.sourcePict.release();
    s.source->picture(s.sourcePict);
    s.transparent = s.source->isTransparent();
    RefPtr<Frap> frap;
    s.source->frap(frap);
    Warp_setupColours(s, frap.get());
    s.preparedFor = s.source;
    s.haveOneColour = false;
  }
  Pict* src = s.sourcePict.get();
  if (!src || src->width() <= 0 || src->height() <= 0) return false;
  if (s.dest->width() <= 0 || s.dest->height() <= 0) return false;
  // Addresses and sizes are taken afresh on every run, as the caller may have set another
  // destination in between.
  s.sourceRow0 = src->row(0);
  s.sourceStride = src->stride();
  s.sourceW = std::int64_t{src->width()} << 16;
  s.sourceH = std::int64_t{src->height()} << 16;
  s.destRow0 = s.dest->row(0);
  s.destStride = s.dest->stride();
  return s.sourceRow0 && s.destRow0;
}

void Dispatch(WarpSpan& s, WarpRoutine routine) {
  const Range r = DestRange(s);
  // A run cut away entirely still reports the slow path, so the message depends on the shape and
  // not on where the run lies.
  if (r.k1 <= r.k0) {
    if (routine == WarpRoutine::kGeneral) LogSlowPath(s);
    return;
  }
  switch (routine) {
    case WarpRoutine::kRow:
      return RunRow(s, r);
    case WarpRoutine::kOneColour:
      return RunOneColour(s, r);
    case WarpRoutine::kTexture256:
      return RunTexture256(s, r);
    case WarpRoutine::kTiledAffine:
      return RunTiledAffine(s, r);
    case WarpRoutine::kColumn:
      return RunColumn(s, r);
    case WarpRoutine::kGeneral:
    case WarpRoutine::kNone:
      return RunGeneral(s, r);
  }
}

}  // namespace

WarpRoutine Warp_chooseRoutine(const WarpSpan& s) {
  // A screen row, left to right. Once v moves as well, the two affine routines are the fast ones;
  // neither can mirror, so mirrored sources go to the general routine.
  if (s.dx == kWarpOne && s.dy == 0) {
    if (s.dv == 0) return s.du == 0 ? WarpRoutine::kOneColour : WarpRoutine::kRow;
    if (s.mirrorU || s.mirrorV) return WarpRoutine::kGeneral;
    return s.sourceW == (std::int64_t{256} << 16) && s.sourceH == (std::int64_t{256} << 16)
               ? WarpRoutine::kTexture256
               : WarpRoutine::kTiledAffine;
  }
  // A screen column is fast only when it follows one source axis; slanted reads fall through to
  // the general routine.
  if (s.dx == 0 && s.dy == kWarpOne && (s.du == 0 || s.dv == 0))
    return s.colours.tableForm ? WarpRoutine::kGeneral : WarpRoutine::kColumn;
  return WarpRoutine::kGeneral;
}

void Warp_run(WarpSpan& span) {
  if (!Complete(span)) return;
  span.routine = Warp_chooseRoutine(span);
  Dispatch(span, span.routine);
}

void Warp_runGeneral(WarpSpan& span) {
  if (!Complete(span)) return;
  Dispatch(span, WarpRoutine::kGeneral);
}

void Warp_setupColours(WarpSpan& span, Frap* frap) {
  WarpColours& c = span.colours;
  c = WarpColours{};
  if (frap) {
    // A second position overrides whatever the mode says. A null frap, or a mode not named here,
    // keeps the identity set above.
    if (frap->secondPosition != -1) {
      c.offset = static_cast<std::uint8_t>(frap->secondPosition);
    } else if (frap->mode == Frap::kReduced) {
      c.offset = static_cast<std::uint8_t>(frap->position);
      // An explicit mask wins; otherwise 16 colours give mask 15, and with position 32 the source
      // value 18 maps to 32 + (18 & 15) = 34.
      c.mask =
          frap->reducedMask != 0 ? frap->reducedMask : static_cast<std::uint8_t>(frap->reducedColors() - 1);
    } else if (frap->mode == Frap::kFull) {
      c.offset = static_cast<std::uint8_t>(frap->position);
    } else if (frap->mode == Frap::kNearest && frap->nearest) {
      c.tableForm = true;
      std::memcpy(c.table.data(), frap->nearest.get(), 256);
      if (span.dx == 0 && span.dy == kWarpOne && span.du == 0) c.offset = c.table[0];
    } else if (frap->mode == Frap::kWholeScreen || frap->mode == Frap::kStaticColors) {
      c.tableForm = true;
      for (int i = 0; i < 256; ++i) c.table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
      frap->fillRemap(c.table.data(), frap->position);
      if (span.dx == 0 && span.dy == kWarpOne && span.du == 0) c.offset = c.table[0];
    }
  }
  // Has to follow the branches that settle offset and mask. Offset 0x20 becomes 0x20202020; a
  // single byte cannot carry into its neighbour.
  c.offset4 = 0x01010101u * c.offset;
  c.mask4 = 0x01010101u * c.mask;
}

int Warp_colourTable(const WarpSpan& span, std::uint8_t* table) {
  const WarpColours& c = span.colours;
  if (c.tableForm) {
    std::memcpy(table, c.table.data(), 256);
    return 256;
  }
  // All 256 entries are written, so the table needs that room whatever count is returned. With
  // mask 15 the entries repeat every 16 and the count is 16.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(c.offset + (i & c.mask));
  return c.mask + 1;
}

std::uint8_t Warp_mapColour(const WarpSpan& span, std::uint8_t colour) { return Map(span.colours, colour); }

void Paint_FillRect(Pict& picture, const ShortRect& rect, Frap* frap, std::uint8_t colour) {
  if (rect.isEmpty()) return;
  WarpSpan span;
  span.dx = 0;
  span.dy = 0;
  Warp_setupColours(span, frap);
  const std::uint8_t c = Warp_mapColour(span, colour);
  const std::int32_t left = std::max<std::int32_t>(rect.left, 0);
  const std::int32_t top = std::max<std::int32_t>(rect.top, 0);
  // Edges are inclusive, hence the - 1 here and the + 1 in the memset. A rectangle wholly outside
  // the picture ends up crossed over and is dropped below.
  const std::int32_t right = std::min<std::int32_t>(rect.right, picture.width() - 1);
  const std::int32_t bottom = std::min<std::int32_t>(rect.bottom, picture.height() - 1);
  if (right < left || bottom < top) return;
  std::uint8_t* row = picture.row(top);
  if (!row) return;
  for (std::int32_t y = top; y <= bottom; ++y, row += picture.stride())
    std::memset(row + left, c, static_cast<std::size_t>(right - left + 1));
}

namespace {

// Paint_StretchedSample for an offset of any 32-bit corner: the product
// stays far inside 64 bits (offsets below 2^33, steps below 2^31).
std::int64_t StretchedSample64(std::int64_t offset, std::int32_t step) {
  // Doubling keeps the half-pixel centre whole until the division. At step 0x20000, offset 0 has
  // its centre at 0x10000, the edge between source pixels 0 and 1; the - 1 makes it 0xFFFF, pixel
  // 0. Step 0 would give -1, which becomes 0.
  return std::max<std::int64_t>(0, (offset * 2 + 1) * step / 2 - 1);
}

}  // namespace

std::int64_t Paint_StretchedSample(std::int32_t offset, std::int32_t step) {
  return StretchedSample64(offset, step);
}

void Paint_StretchedRowsFrom(Bitmap* source, Pict& target, Point fullCorner, const ShortRect& area,
                             std::int32_t du, std::int32_t dv, Point shift, bool mirrorU, bool mirrorV) {
  if (area.isEmpty()) return;
  // One record serves all rows: the first Warp_run reads picture and mapping, and later rows
  // change only the positions.
  WarpSpan span;
  span.source = source;
  span.dest = &target;
  span.mirrorU = mirrorU;
  span.mirrorV = mirrorV;
  span.n = area.width();
  span.dx = kWarpOne;
  span.dy = 0;
  span.du = du;
  span.dv = 0;
  const std::int64_t u =
      StretchedSample64(std::int64_t{area.left} - fullCorner.x, du) - std::int64_t{shift.x} * kWarpOne;
  for (std::int32_t y = area.top; y <= area.bottom; ++y) {
    span.x = std::int32_t{area.left} * kWarpOne;
    span.y = y * kWarpOne;
    const std::int64_t v =
        StretchedSample64(std::int64_t{y} - fullCorner.y, dv) - std::int64_t{shift.y} * kWarpOne;
    // A sample before the source's start sticks to its first pixel, and a huge one stops at the
    // top of the 16.16 range instead of wrapping when narrowed.
    span.u =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(u, 0, std::numeric_limits<std::int32_t>::max()));
    span.v =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
    Warp_run(span);
  }
}

void Warp_setLogSink(Warp_LogSink sink) { g_logSink = sink; }
