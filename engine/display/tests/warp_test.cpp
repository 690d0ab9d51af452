/*
 * Checks the span warper by running it on small 8-bit pictures and comparing the bytes left in the
 * destination. The central test draws random spans twice, once through Warp_run, which picks a
 * routine from the steps and source, and once through Warp_runGeneral, and demands identical
 * blocks. The other tests pin clipping, mirrored tiling, colour mapping, source pixel 255,
 * logging, rectangle fills and the sprite list with hand-worked values. Log text reaches the tests
 * through a sink the fixture installs before each test and removes afterwards.
 */
#include "engine/display/warp.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/frap.h"
#include "engine/display/sprite.h"
#include "engine/foundation/tests/support.h"
#include "testkit/memory_bitmap.h"

namespace {

using enginetest::EngineTest;
using testkit::MemoryBitmap;

// Lives at namespace scope because the sink lambda captures nothing. It is cleared before each
// test, so log counts start from zero.
std::vector<std::string> g_log;

class WarpTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_log.clear();
    Warp_setLogSink([](const char* text) { g_log.emplace_back(text); });
  }
  void TearDown() override {
    // The sink goes before the base teardown, the reverse of SetUp, so nothing logged during that
    // teardown lands in g_log.
    Warp_setLogSink(nullptr);
    EngineTest::TearDown();
  }
};

// Every byte of the picture's block, padding included.
std::vector<std::uint8_t> Block(Pict& p) {
  const std::uint8_t* b = p.lockPixels();
  return {b, b + p.byteSize()};
}

// Fills the padding too, so that two blocks compared afterwards differ only where something was
// drawn.
void Fill(Pict& p, std::uint8_t c) { std::memset(p.lockPixels(), c, p.byteSize()); }

// The colour mappings the tests run through.
enum class Mapping { kIdentity, kOffsetMasked, kOffsetFull, kTable };

// Builds the frap for a mapping; identity is expressed as no frap at all, so callers must accept
// null. With kOffsetMasked a colour c becomes 16 + (c & 15), so 0x2A gives 0x1A. With kOffsetFull
// it becomes (c + 200) modulo 256, so 100 gives 44.
RefPtr<Frap> MakeFrap(Mapping m) {
  RefPtr<Frap> f = new PaletteFrap(16);
  switch (m) {
    case Mapping::kIdentity:
      return nullptr;
    case Mapping::kOffsetMasked:
      f->mode = Frap::kReduced;
      f->position = 16;
      f->reducedMask = 15;
      break;
    case Mapping::kOffsetFull:
      f->mode = Frap::kFull;
      f->position = 200;
      break;
    case Mapping::kTable:
      f->mode = Frap::kWholeScreen;
      f->position = 40;
      break;
  }
  return f;
}

// One source and step combination, with the routine Warp_run must choose for it. The source is sw
// by sh pixels; du and dv are the steps through it per drawn pixel, dx and dy the steps through
// the destination, where kWarpOne is one whole pixel.
struct Shape {
  const char* name;
  WarpRoutine routine;
  std::int32_t sw, sh;
  std::int32_t du, dv, dx, dy;
  bool mirrorU, mirrorV;
  std::uint32_t tiling;
  Mapping mapping;
  bool transparent;
};

TEST_F(WarpTest, EveryFastRoutineDrawsWhatTheGeneralRoutineDraws) {
  constexpr std::int32_t kOne = kWarpOne;
  // Apart from the 256 by 256 case, no source side is a power of two, so wrapping by a bit mask
  // would show up as a mismatch.
  const Shape shapes[] = {
      {"row unscaled", WarpRoutine::kRow, 37, 11, kOne, 0, kOne, 0, false, false, 0, Mapping::kIdentity,
       false},
      {"row unscaled transparent", WarpRoutine::kRow, 37, 11, kOne, 0, kOne, 0, false, false, 0,
       Mapping::kOffsetMasked, true},
      {"row 2x mirrored", WarpRoutine::kRow, 13, 7, kOne / 2, 0, kOne, 0, true, true, 0, Mapping::kOffsetFull,
       false},
      {"row 0.5x tiled", WarpRoutine::kRow, 13, 7, 2 * kOne, 0, kOne, 0, false, false, kWarpCutAtTiles,
       Mapping::kOffsetMasked, false},
      {"row backwards odd step", WarpRoutine::kRow, 9, 5, -0x1A3C5, 0, kOne, 0, true, false, 0,
       Mapping::kTable, true},
      {"row table", WarpRoutine::kRow, 9, 5, 0x9876, 0, kOne, 0, false, false, 0, Mapping::kTable, false},
      {"one colour", WarpRoutine::kOneColour, 9, 5, 0, 0, kOne, 0, false, false, 0, Mapping::kOffsetMasked,
       false},
      {"256 affine", WarpRoutine::kTexture256, 256, 256, 0x12345, -0x2468A, kOne, 0, false, false, 0,
       Mapping::kOffsetFull, true},
      {"tiled affine", WarpRoutine::kTiledAffine, 23, 17, -0x31234, 0x1F000, kOne, 0, false, false, 0,
       Mapping::kTable, true},
      {"affine mirrored", WarpRoutine::kGeneral, 23, 17, 0x11111, 0x7777, kOne, 0, true, false, 0,
       Mapping::kIdentity, true},
      {"column along v", WarpRoutine::kColumn, 11, 6, 0, 0x8000, 0, kOne, true, true, kWarpCutAtTiles,
       Mapping::kOffsetMasked, true},
      {"column along u", WarpRoutine::kColumn, 11, 6, -0x23456, 0, 0, kOne, true, false, 0,
       Mapping::kOffsetFull, false},
      {"diagonal", WarpRoutine::kGeneral, 11, 6, 0x5555, 0x3333, 0xC000, 0x4000, false, true, 0,
       Mapping::kOffsetFull, false},
  };
  // The fixed seed makes a failing span number repeat on the next run.
  std::mt19937 rng(58);
  std::uniform_int_distribution<std::int32_t> pos(-0x400000, 0x400000);
  std::uniform_int_distribution<std::int32_t> len(0, 120);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    RefPtr<Frap> frap = MakeFrap(s.mapping);
    RefPtr<MemoryBitmap> src = new MemoryBitmap(s.sw, s.sh, frap.get(), s.transparent);
    // The row and column routines write mapped 255s where the general one
    // skips them: those sources hold no 255 unless they are transparent.
    src->fillRandom(rng, s.transparent || s.routine == WarpRoutine::kTexture256 ||
                             s.routine == WarpRoutine::kTiledAffine || s.routine == WarpRoutine::kGeneral);
    Pict fast(61, 43), slow(61, 43);
    int drawn = 0;
    for (int i = 0; i < 200; ++i) {
      // Both pictures are reset for every span, so a mismatch belongs to the span named in the
      // failure message, and the check for drawn pixels below can rely on a background of 3.
      Fill(fast, 3);
      Fill(slow, 3);
      WarpSpan a;
      a.n = len(rng);
      a.mirrorU = s.mirrorU;
      a.mirrorV = s.mirrorV;
      a.tiling = s.tiling;
      a.source = src.get();
      a.u = pos(rng);
      a.v = pos(rng);
      a.du = s.du;
      a.dv = s.dv;
      // Halving and shifting gives starts from -0x100000 to 0x300000, so some spans begin outside
      // the destination and must be clipped on entry.
      a.x = pos(rng) / 2 + 0x100000;
      a.y = pos(rng) / 2 + 0x100000;
      a.dx = s.dx;
      a.dy = s.dy;
      // The copy is taken before Warp_run touches the record, so both routines start from the same
      // input.
      WarpSpan b = a;
      a.dest = &fast;
      b.dest = &slow;
      Warp_run(a);
      Warp_runGeneral(b);
      // Without this check a shape could fall back to the general routine and pass by being
      // compared with itself.
      ASSERT_EQ(a.routine, s.routine);
      ASSERT_EQ(Block(fast), Block(slow))
          << "span " << i << " n " << a.n << " u " << a.u << " v " << a.v << " x " << a.x << " y " << a.y;
      // Counts spans that changed at least one byte. Two untouched pictures are also equal, so
      // more than half of the 200 spans must really draw for the comparison to mean anything.
      drawn += Block(fast) != std::vector<std::uint8_t>(fast.byteSize(), 3);
    }
    EXPECT_GT(drawn, 100);
  }
}

TEST_F(WarpTest, SpansAndRectanglesStayInsideTheDestination) {
  RefPtr<MemoryBitmap> src = new MemoryBitmap(16, 16);
  std::mt19937 rng(7);
  src->fillRandom(rng, false);
  Pict dest(17, 5);  // rows padded to 48 bytes
  struct Case {
    std::int32_t x, y, dx, dy, n;
  } cases[] = {{-40 * kWarpOne, 2 * kWarpOne, kWarpOne, 0, 200},
               {10 * kWarpOne, -3 * kWarpOne, 0, kWarpOne, 100},
               {16 * kWarpOne + 0xFFFF, 4 * kWarpOne, -kWarpOne, -kWarpOne / 2, 1000},
               {0, 5 * kWarpOne, kWarpOne, 0, 30},
               {-kWarpOne, 0, kWarpOne, kWarpOne, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    for (const std::int32_t du : {0, kWarpOne, 3 * kWarpOne / 2}) {
      Fill(dest, 9);
      std::vector<std::uint8_t> before = Block(dest);
      WarpSpan s;
      s.source = src.get();
      s.dest = &dest;
      s.x = c.x;
      s.y = c.y;
      s.dx = c.dx;
      s.dy = c.dy;
      s.n = c.n;
      s.du = du;
      s.dv = c.dy ? 0 : 0x3000;
      Warp_run(s);
      std::vector<std::uint8_t> after = Block(dest);
      // only the 17 pixels of each row may change
      for (std::size_t i = 0; i < after.size(); ++i) {
        // Rows are 48 bytes apart, so i % 48 is the byte's column. Byte 65 is column 17 of row 1,
        // the first padding byte there, and must keep its value.
        if (i % 48 >= 17) {
          ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
      }
    }
  }
  Fill(dest, 9);
  std::vector<std::uint8_t> before = Block(dest);
  // The rectangle overhangs all four sides; exactly the 17 by 5 visible pixels may take colour 4,
  // which a null frap leaves unmapped.
  Paint_FillRect(dest, {-5, -5, 100, 100}, nullptr, 4);
  std::vector<std::uint8_t> after = Block(dest);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool inside = i % 48 < 17 && i / 48 < 5;
    ASSERT_EQ(after[i], inside ? 4 : before[i]) << "byte " << i;
  }
}

// The source columns a one-row span reads from a 4-wide source whose
// column c holds c.
std::string ColumnsRead(bool mirror, std::int32_t du, bool general) {
  RefPtr<MemoryBitmap> src = new MemoryBitmap(4, 1);
  for (int c = 0; c < 4; ++c) src->at(c, 0) = static_cast<std::uint8_t>(c);
  Pict dest(10, 1);
  WarpSpan s;
  s.source = src.get();
  s.dest = &dest;
  s.n = 10;
  s.du = du;
  s.mirrorU = mirror;
  if (general)
    Warp_runGeneral(s);
  else
    Warp_run(s);
  std::string out;
  for (int x = 0; x < 10; ++x) out += static_cast<char>('0' + dest.row(0)[x]);
  return out;
}

TEST_F(WarpTest, MirroredTilesReadBackwards) {
  for (const bool general : {false, true}) {
    // Every second tile is reversed: pixels 0 to 3 read 0123, pixels 4 to 7 read 3210, and pixels
    // 8 and 9 start forwards again with 01.
    EXPECT_EQ(ColumnsRead(true, kWarpOne, general), "0123321001");
    EXPECT_EQ(ColumnsRead(false, kWarpOne, general), "0123012301");
  }
}

TEST_F(WarpTest, ColourMappings) {
  RefPtr<Frap> f = new PaletteFrap(16);
  f->mode = Frap::kReduced;
  f->position = 16;
  f->reducedMask = 15;
  WarpSpan s;
  Warp_setupColours(s, f.get());
  // 0x2A & 15 is 10, and adding the position 16 gives 26, which is 0x1A.
  EXPECT_EQ(Warp_mapColour(s, 0x2A), 0x1A);
  // The offset and mask are also kept repeated in each of four bytes, for mapping four pixels at
  // once.
  EXPECT_EQ(s.colours.offset4, 0x10101010u);
  EXPECT_EQ(s.colours.mask4, 0x0F0F0F0Fu);
  std::uint8_t table[256];
  // The returned 16 is no limit on the entries filled: entry 0x2A, well past it, holds its mapped
  // colour too.
  EXPECT_EQ(Warp_colourTable(s, table), 16);
  EXPECT_EQ(table[0x2A], 0x1A);

  // the second position wins, with every bit of the colour
  f->secondPosition = 100;
  Warp_setupColours(s, f.get());
  EXPECT_EQ(Warp_mapColour(s, 0x2A), 100 + 0x2A);
  // -1 means no second position, so the cases below go back to using position.
  f->secondPosition = -1;
  // a reduced mask of 0 takes the reduced count - 1 (this palette has none
  // reduced, so every bit)
  f->reducedMask = 0;
  Warp_setupColours(s, f.get());
  EXPECT_EQ(s.colours.mask, 255);
  // the offset is added modulo 256
  f->mode = Frap::kFull;
  f->position = 250;
  Warp_setupColours(s, f.get());
  // 250 + 10 is 260, which wraps to 4.
  EXPECT_EQ(Warp_mapColour(s, 10), 4);
  // the screen's fraps map through their remap table
  Warp_setupColours(s, Frap_SystemColors());
  EXPECT_TRUE(s.colours.tableForm);
  EXPECT_EQ(Warp_colourTable(s, table), 256);
  EXPECT_EQ(Warp_mapColour(s, 0), 246);
  EXPECT_EQ(Warp_mapColour(s, 10), 0);
  // none: identity
  Warp_setupColours(s, nullptr);
  EXPECT_EQ(Warp_mapColour(s, 77), 77);
}

// What each routine writes for a source pixel 255 over a destination of 9.
TEST_F(WarpTest, SourcePixel255) {
  struct Case {
    const char* name;
    std::int32_t du, dv, dx, dy;
    bool transparent;
    Mapping mapping;
    WarpRoutine routine;
    int expect;
  } cases[] = {
      {"general", 0x8000, 0x4000, 0x8000, 0x8000, false, Mapping::kOffsetFull, WarpRoutine::kGeneral, 9},
      {"tiled affine", 0x8000, 0x4000, kWarpOne, 0, false, Mapping::kOffsetFull, WarpRoutine::kTiledAffine,
       9},
      {"column", 0, 0x4000, 0, kWarpOne, false, Mapping::kOffsetFull, WarpRoutine::kColumn, 9},
      {"row transparent", kWarpOne, 0, kWarpOne, 0, true, Mapping::kOffsetFull, WarpRoutine::kRow, 9},
      {"row offset", kWarpOne, 0, kWarpOne, 0, false, Mapping::kOffsetFull, WarpRoutine::kRow,
       (200 + 255) & 255},
      {"row offset masked", kWarpOne, 0, kWarpOne, 0, false, Mapping::kOffsetMasked, WarpRoutine::kRow,
       16 + 15},
      {"row table", kWarpOne, 0, kWarpOne, 0, false, Mapping::kTable, WarpRoutine::kRow, 255},
      {"one colour", 0, 0, kWarpOne, 0, true, Mapping::kOffsetFull, WarpRoutine::kOneColour, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<Frap> frap = MakeFrap(c.mapping);
    RefPtr<MemoryBitmap> src = new MemoryBitmap(4, 4, frap.get(), c.transparent);
    Fill(src->pict(), 255);
    Pict dest(8, 8);
    Fill(dest, 9);
    WarpSpan s;
    s.source = src.get();
    s.dest = &dest;
    s.n = 8;
    s.du = c.du;
    s.dv = c.dv;
    s.dx = c.dx;
    s.dy = c.dy;
    Warp_run(s);
    EXPECT_EQ(s.routine, c.routine);
    EXPECT_EQ(dest.row(0)[0], c.expect);
  }
}

// The slowLogged flag in the span record limits the message to one per record, so running the same
// record twice logs once.
TEST_F(WarpTest, TheGeneralRoutineLogsOncePerRecord) {
  RefPtr<MemoryBitmap> src = new MemoryBitmap(4, 4);
  Pict dest(8, 8);
  WarpSpan s;
  s.source = src.get();
  s.dest = &dest;
  s.n = 4;
  s.du = s.dv = s.dx = s.dy = 0x8000;
  Warp_run(s);
  Warp_run(s);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "Using the really slow but general warper\n");
  WarpSpan other = s;
  // The copy inherits the flag already set by the runs above; it must be cleared for the copy to
  // count as a new record.
  other.slowLogged = false;
  Warp_run(other);
  EXPECT_EQ(g_log.size(), 2u);
  // a row span does not log
  WarpSpan row;
  row.source = src.get();
  row.dest = &dest;
  row.n = 4;
  row.du = kWarpOne;
  Warp_run(row);
  EXPECT_EQ(g_log.size(), 2u);
}

TEST_F(WarpTest, FillRectMapsTheColourAndIncludesBothEdges) {
  Pict p(8, 6);
  RefPtr<Frap> f = MakeFrap(Mapping::kOffsetMasked);
  Fill(p, 0);
  // Reversed rectangles must draw nothing. Colour 1 would map to 17 here, so a stray write would
  // show against the 0 background.
  Paint_FillRect(p, {5, 3, 4, 4}, f.get(), 1);  // right < left
  Paint_FillRect(p, {1, 4, 2, 3}, f.get(), 1);  // bottom < top
  EXPECT_EQ(Block(p), std::vector<std::uint8_t>(p.byteSize(), 0));
  // Edges are inclusive: columns 1 to 3 and rows 2 to 4, nine pixels in all.
  Paint_FillRect(p, {1, 2, 3, 4}, f.get(), 0x2A);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(p.row(y)[x], (x >= 1 && x <= 3 && y >= 2 && y <= 4) ? 0x1A : 0) << x << "," << y;
}

// The sprite list is shared by the whole program. The test expects it empty at the start and
// deletes both frobs so that it is empty again at the end.
TEST_F(WarpTest, SpriteFrobsListNewestFirstAndWeighTheirFraps) {
  RefPtr<Frap> f1 = MakeFrap(Mapping::kOffsetFull);
  RefPtr<Frap> f2 = MakeFrap(Mapping::kOffsetMasked);
  RefPtr<MemoryBitmap> a = new MemoryBitmap(4, 4, f1.get());
  RefPtr<MemoryBitmap> b = new MemoryBitmap(4, 4, f2.get());
  SpriteFrob* first = Sprite_MakeFrob(nullptr, a.get());
  SpriteFrob* second = Sprite_MakeFrob(nullptr, b.get());
  EXPECT_EQ(Sprite_first(), second);
  EXPECT_EQ(second->nextSprite(), first);
  EXPECT_EQ(first->frap.get(), f1.get());
  // A leftover weight shows that preparing a frame replaces the value and does not add to it.
  f1->weight = 7;
  Sprite_PrepareFrame();
  EXPECT_EQ(f1->weight, kSpriteFrapWeight);
  EXPECT_EQ(f2->weight, kSpriteFrapWeight);
  HitRecord hit;
  EXPECT_FALSE(second->hitTest(hit));
  // a deleted frob leaves the list
  Frob_Delete(second);
  EXPECT_EQ(Sprite_first(), first);
  EXPECT_EQ(first->nextSprite(), nullptr);
  Frob_Delete(first);
  EXPECT_EQ(Sprite_first(), nullptr);
}

}  // namespace
