// The warper: copies a run of pixels from a source picture into a
// destination picture along 16.16 fixed-point steps, with tiling, mirroring
// of alternate tiles, the transparent colour 255 and a colour mapping. The
// caller fills the request; Warp_run completes it, picks the span routine
// that fits its shape and runs it. The general routine is the reference:
// every faster routine gives the same pixels (see the notes on colour 255
// below). Spans are cut to the destination: nothing is written outside it.
#pragma once

#include <array>
#include <cstdint>

#include "engine/display/geometry.h"
#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

class Bitmap;
class Frap;
struct WarpSpan;

// One 16.16 pixel.
constexpr std::int32_t kWarpOne = 0x10000;

// Bit 0 of the tiling word: the row and column routines cut every span at
// the source's tile edges.
constexpr std::uint32_t kWarpCutAtTiles = 1;

// The colour mapping: offset + (source AND mask), or table[source AND mask].
struct WarpColours {
  bool tableForm = false;
  std::uint8_t offset = 0;
  std::uint8_t mask = 255;
  // offset and mask replicated into every byte, for four-pixel work
  std::uint32_t offset4 = 0;
  std::uint32_t mask4 = 0xFFFFFFFFu;
  std::array<std::uint8_t, 256> table{};
};

// The span routines.
enum class WarpRoutine : std::uint8_t {
  kNone,
  kGeneral,
  kRow,
  kOneColour,
  kTexture256,
  kTiledAffine,
  kColumn,
};

struct WarpSpan {
  // -- filled by the caller
  std::int32_t n = 0;  // destination pixels
  bool mirrorU = false;
  bool mirrorV = false;
  std::uint32_t tiling = 0;
  Bitmap* source = nullptr;
  std::int32_t u = 0, v = 0, du = 0, dv = 0;  // 16.16
  Pict* dest = nullptr;
  std::int32_t x = 0, y = 0, dx = kWarpOne, dy = 0;  // 16.16

  // -- completed by Warp_run
  RefPtr<Pict> sourcePict;
  Bitmap* preparedFor = nullptr;
  const std::uint8_t* sourceRow0 = nullptr;  // row 0 (the top row)
  std::int32_t sourceStride = 0;
  std::uint8_t* destRow0 = nullptr;
  std::int32_t destStride = 0;
  std::int64_t sourceW = 0, sourceH = 0;  // << 16
  bool transparent = false;
  WarpColours colours;
  WarpRoutine routine = WarpRoutine::kNone;
  bool slowLogged = false;
  // the one-colour span's kept colour and the source point it was taken at
  bool haveOneColour = false;
  std::int32_t oneColourU = 0;
  std::int32_t oneColourRow = 0;
  std::uint8_t oneColour = 0;

  // Forgets what was completed (the next Warp_run reads the source again).
  void reset() {
    sourcePict.release();
    preparedFor = nullptr;
    routine = WarpRoutine::kNone;
    haveOneColour = false;
  }
};

// Completes the record from its source and destination, picks the span
// routine (stored in the record) and runs it. A record whose source is the
// one it was completed for keeps its picture and colour mapping.
void Warp_run(WarpSpan& span);
// Runs the general routine alone, whatever the shape (the reference).
void Warp_runGeneral(WarpSpan& span);
// The routine Warp_run picks for the record's shape (after completion).
WarpRoutine Warp_chooseRoutine(const WarpSpan& span);

// The colour mapping of a frap (null: identity).
void Warp_setupColours(WarpSpan& span, Frap* frap);
// The mapping as a 256-entry table, and its colour count.
int Warp_colourTable(const WarpSpan& span, std::uint8_t* table);
std::uint8_t Warp_mapColour(const WarpSpan& span, std::uint8_t colour);

// Sets every pixel of the rectangle (edges included) to the colour mapped
// through the frap; the rectangle is cut to the picture.
void Paint_FillRect(Pict& picture, const ShortRect& rect, Frap* frap, std::uint8_t colour);

// A source stretched over the screen rectangle whose top-left corner is
// `fullCorner` (32 bits: it may lie far off the screen), `du` and `dv`
// (16.16) source pixels to a screen pixel: one warp per row of `area`
// (inside the rectangle). Pixel centres are sampled; a centre on a source
// pixel's edge takes the pixel before it. `shift` (source pixels) is taken
// off every sample, for a source that holds only a window of the whole
// starting there.
void Paint_StretchedRowsFrom(Bitmap* source, Pict& target, Point fullCorner, const ShortRect& area,
                             std::int32_t du, std::int32_t dv, Point shift, bool mirrorU, bool mirrorV);
// The 16.16 sample of the screen pixel `offset` pixels into the stretched
// source.
std::int64_t Paint_StretchedSample(std::int32_t offset, std::int32_t step);

// Where the general routine's first-run message goes (zul.log unless
// replaced; null puts it back). For tests.
using Warp_LogSink = void (*)(const char* text);
void Warp_setLogSink(Warp_LogSink sink);
