#include "engine/display/pict.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/palette.h"
#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class PictTest : public EngineTest {};

TEST_F(PictTest, SetSizeLaysRowsOutPaddedAndBottomUp) {
  struct Case {
    std::int32_t w, h, rowBytes, rows;
  } cases[] = {{16, 16, 16, 16},     {17, 3, 48, 4},       {40, 5, 48, 6}, {256, 256, 256, 256},
               {256, 255, 272, 256}, {640, 480, 656, 480}, {1, 1, 16, 2}};
  for (const Case& c : cases) {
    Pict p(c.w, c.h);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(p.width(), c.w);
    EXPECT_EQ(p.height(), c.h);
    EXPECT_EQ(p.rowBytes(), c.rowBytes);
    EXPECT_EQ(p.stride(), -c.rowBytes);
    EXPECT_EQ(p.rows(), c.rows);
    EXPECT_EQ(p.byteSize(), static_cast<std::size_t>(c.rowBytes) * c.rows);
    // Row 0 at the highest row address, the last row at the block start.
    std::uint8_t* base = p.lockPixels();
    EXPECT_EQ(p.row(c.h - 1), base);
    EXPECT_EQ(p.row(0), base + static_cast<std::ptrdiff_t>(c.h - 1) * c.rowBytes);
    EXPECT_EQ(p.pixels(), p.row(0));
  }
}

TEST_F(PictTest, AZeroSideFreesTheBlock) {
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}}) {
    Pict p(8, 8);
    ASSERT_TRUE(p.hasBlock());
    p.setSize(w, h);
    EXPECT_FALSE(p.hasBlock());
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
    EXPECT_EQ(p.size().x, 0);
    EXPECT_EQ(p.size().y, 0);
    EXPECT_EQ(p.pixels(), nullptr);
    EXPECT_ASSERTION(p.prepare(), "pict");
  }
}

// Sizes whose bytes cannot exist end as the cache does when it runs out of
// room, never with a wrapped size.
TEST_F(PictTest, ImpossibleSizesFailThroughTheCache) {
  const char* exhausted = "MemCache memory pool was exhausted (see zul.log for contents dump).";
  Pict p;
  EXPECT_FATAL(p.setSize(0x7FFFFFF0, 0x7FFFFFF0), exhausted);
  EXPECT_FATAL(p.setSize(-5, 10), exhausted);
  Pict q;
  EXPECT_FATAL(q.reshape(100, -16, 10, 10), exhausted);  // rows narrower than the width
  Pict r;
  EXPECT_FATAL(r.reshape(16, -16, 10, 4), exhausted);  // fewer rows than the height
}

TEST_F(PictTest, CopiesTakeOverAndReshape) {
  Pict a(17, 3);
  a.hotspotX = 4;
  a.transparent = 1;
  for (int y = 0; y < 3; ++y) std::memset(a.row(y), 10 + y, 17);
  Pict b(a);
  EXPECT_EQ(b.hotspotX, 4);
  EXPECT_EQ(b.transparent, 1);
  EXPECT_EQ(b.rowBytes(), 48);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(b.row(y)[16], 10 + y);
  Pict c;
  c.takeOver(b);
  EXPECT_FALSE(b.hasBlock());
  EXPECT_EQ(b.size().x, 0);
  EXPECT_EQ(c.row(2)[0], 12);
  Pict& same = c;
  c = same;  // assignment to itself keeps the picture
  EXPECT_EQ(c.row(1)[5], 11);
  // A top-down layout starts at the block start.
  Pict d;
  d.reshape(4, 8, 3, 3);
  EXPECT_EQ(d.startOffset(), 0);
  EXPECT_EQ(d.row(1), d.lockPixels() + 8);
}

TEST_F(PictTest, PlainPicturesCannotBlit) {
  Pict p(4, 4);
  EXPECT_ASSERTION(p.blit({}, {}), "p8draw");
  EXPECT_ASSERTION(p.reserved(), "p8draw");
}

struct DrawFixture {
  Pict src{4, 2};
  Pict dst{6, 4};
  std::uint8_t table[256];
  DrawFixture() {
    const std::uint8_t s[2][4] = {{1, 255, 2, 255}, {3, 4, 255, 5}};
    for (int y = 0; y < 2; ++y) std::memcpy(src.row(y), s[y], 4);
    for (int y = 0; y < 4; ++y) std::memset(dst.row(y), 9, 6);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i + 100);
    table[255] = 77;
  }
  std::vector<int> Row(int y) { return {dst.row(y), dst.row(y) + 6}; }
};

TEST_F(PictTest, DrawRemappedHonoursTransparencyAndTheTable) {
  struct Case {
    int transparent, force;
    const bool withTable;
    std::vector<int> row1, row2;
  } cases[] = {
      {0, 0, false, {9, 1, 255, 2, 255, 9}, {9, 3, 4, 255, 5, 9}},
      {1, 0, false, {9, 1, 9, 2, 9, 9}, {9, 3, 4, 9, 5, 9}},
      {0, 1, true, {9, 101, 9, 102, 9, 9}, {9, 103, 104, 9, 105, 9}},
      {0, 0, true, {9, 101, 77, 102, 77, 9}, {9, 103, 104, 77, 105, 9}},
  };
  for (const Case& c : cases) {
    DrawFixture f;
    f.src.transparent = c.transparent;
    f.src.drawRemapped(f.dst, {1, 1}, {0, 0, 3, 1}, c.withTable ? f.table : nullptr, c.force);
    SCOPED_TRACE(testing::Message() << c.transparent << c.force << c.withTable);
    EXPECT_EQ(f.Row(0), std::vector<int>(6, 9));
    EXPECT_EQ(f.Row(1), c.row1);
    EXPECT_EQ(f.Row(2), c.row2);
    EXPECT_EQ(f.Row(3), std::vector<int>(6, 9));
  }
}

TEST_F(PictTest, DrawRemappedCutsTheRectangleToBothPictures) {
  struct Case {
    PictPoint to;
    PictRect from;
    std::vector<int> rows[4];
  } cases[] = {
      // Right of left: nothing.
      {{0, 0},
       {3, 0, 2, 1},
       {{9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}}},
      // Hanging over the destination's right and bottom edges.
      {{4, 3},
       {0, 0, 3, 1},
       {{9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 1, 255}}},
      // Starting left of and above the destination.
      {{-2, -1},
       {0, 0, 3, 1},
       {{255, 5, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}}},
      // A rectangle larger than the source: its corner (-1, -1) lands on the point.
      {{0, 1},
       {-1, -1, 10, 10},
       {{9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, {9, 1, 255, 2, 255, 9}, {9, 3, 4, 255, 5, 9}}},
  };
  for (const Case& c : cases) {
    DrawFixture f;
    f.src.drawRemapped(f.dst, c.to, c.from, nullptr, 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(f.Row(y), c.rows[y]) << c.to.x << "," << c.to.y << " row " << y;
  }
}

TEST_F(PictTest, PalettedPictHoldsItsPalette) {
  auto* palette = new QuadPalette(4);
  palette->addRef();
  {
    PalettedPict p(8, 8, palette);
    EXPECT_EQ(p.palette(), palette);
    EXPECT_EQ(palette->refCount, 2);
  }
  EXPECT_EQ(palette->refCount, 1);
  RefObject::release(palette);
}

TEST(BytesAddDelta, AddsPerByteWithoutCarry) {
  struct Case {
    std::vector<std::uint8_t> in;
    int delta;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {{1, 2, 255}, -1, {0, 1, 254}},
      {{1, 2, 255}, 0, {1, 2, 255}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, {255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {{255, 1, 255, 1, 128, 127, 200, 56, 255, 0}, 1, {0, 2, 0, 2, 129, 128, 201, 57, 0, 1}},
      {{10, 20, 30, 40, 50, 60, 70, 80}, 100, {110, 120, 130, 140, 150, 160, 170, 180}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, -128, {128, 129, 130, 131, 132, 133, 134, 135}},
  };
  for (const Case& c : cases) {
    // Every alignment of the buffer's start, so that words and the loose
    // bytes at both ends are all reached.
    for (std::size_t shift = 0; shift < 4; ++shift) {
      alignas(4) std::uint8_t buf[32] = {};
      std::memcpy(buf + shift, c.in.data(), c.in.size());
      EXPECT_EQ(Bytes_AddDelta(buf + shift, c.in.size(), c.delta), buf + shift + c.in.size());
      EXPECT_EQ(std::vector<std::uint8_t>(buf + shift, buf + shift + c.in.size()), c.out)
          << "delta " << c.delta << " shift " << shift;
      EXPECT_EQ(buf[shift + c.in.size()], 0);
    }
  }
}

}  // namespace

namespace {

// A picture whose pixels its owner may let the cache purge.
class PurgeablePict : public Pict {
 public:
  PurgeablePict() : Pict(8, 4) { std::memset(lockPixels(), 0x5A, byteSize()); }
  using Pict::setPixelsRemovable;
};

void Purge() { ASSERT_TRUE(enginetest::PurgeCacheNow()); }

}  // namespace

// Holds are counted and keep the pixels through a purge, whatever the
// owner asks meanwhile; the last release gives the owner's wish back, and
// pixels changed in place stay for good. A copy holds its source while it
// makes its own block.
TEST_F(PictTest, HeldAndChangedPixelsStayThroughPurges) {
  struct Case {
    const char* what;
    std::function<void(PurgeablePict&)> between;  // inside two nested holds
    bool purgedAfter;
  };
  const Case cases[] = {
      {"nothing", [](PurgeablePict&) {}, true},
      {"made removable again", [](PurgeablePict& p) { p.setPixelsRemovable(true); }, true},
      {"made to stay", [](PurgeablePict& p) { p.setPixelsRemovable(false); }, false},
      {"changed in place", [](PurgeablePict& p) { p.keepChanges(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefPtr<PurgeablePict> p(new PurgeablePict);
    p->setPixelsRemovable(true);
    {
      const PictHold outer(p.get());
      {
        const PictHold inner(p.get());
        c.between(*p);
      }
      Purge();
      ASSERT_TRUE(p->hasBlock()) << "purged while held";
      EXPECT_EQ(p->row(3)[7], 0x5A);
    }
    Purge();
    EXPECT_EQ(!p->hasBlock(), c.purgedAfter);
  }
  RefPtr<PurgeablePict> source(new PurgeablePict);
  source->setPixelsRemovable(true);
  const enginetest::CacheSqueeze squeeze;
  Pict copy(*source);
  EXPECT_TRUE(squeeze.purged());
  ASSERT_EQ(copy.width(), 8);
  EXPECT_EQ(copy.row(0)[0], 0x5A);
  EXPECT_EQ(copy.row(3)[7], 0x5A);
}
