/*
 * Checks how palettes and their remap tables are shared, and the colour arithmetic used alongside
 * them. The fixture tests ask for the same colours repeatedly and compare the returned pointers,
 * so sharing is proved by identity rather than by equal contents. They depend on call order: an
 * entry made without a name can take one from a later lookup, and the loads by name then rely on
 * it. The remaining tests need no pool or tables and run rows of inputs through plain functions.
 */
#include "engine/display/frap.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

// Every frap taken in a test is held, so that the tables are empty again
// when the test's pool goes.
class FrapTest : public EngineTest {};

TEST_F(FrapTest, SharedFrapsAreFoundByContentsThenNamed) {
  const std::uint8_t rgb[] = {1, 2, 3, 40, 50, 60};
  // Differs from rgb only in the last component, 61 for 60, which is enough to need a separate
  // entry.
  const std::uint8_t other[] = {1, 2, 3, 40, 50, 61};
  VgaPalette full(2, rgb), same(2, rgb), different(2, other), none;
  RefPtr<SharedFrap> a = SharedFrap_Find(full, none, nullptr, false, nullptr);
  RefPtr<SharedFrap> b = SharedFrap_Find(same, none, nullptr, false, nullptr);
  EXPECT_EQ(a.get(), b.get());
  RefPtr<SharedFrap> c = SharedFrap_Find(different, none, nullptr, false, nullptr);
  EXPECT_NE(a.get(), c.get());
  // A name fills in the unnamed entry (eight characters of it) ...
  RefPtr<SharedFrap> named = SharedFrap_Find(full, none, nullptr, false, "LONGNAME99");
  EXPECT_EQ(named.get(), a.get());
  EXPECT_EQ(a->name(), "LONGNAME");
  // ... a name that differs makes a new entry; the same name finds it.
  RefPtr<SharedFrap> other1 = SharedFrap_Find(full, none, nullptr, false, "OTHER");
  EXPECT_NE(other1.get(), a.get());
  RefPtr<SharedFrap> other2 = SharedFrap_Find(full, none, nullptr, false, "OTHER");
  EXPECT_EQ(other1.get(), other2.get());
  // Loading by name, counts and checksum; a name from a file needs no end.
  const std::uint32_t sum = full.checksum(0);
  const char fileName[8] = {'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E'};
  EXPECT_EQ(SharedFrap_Load(fileName, sum, 2, 0), a.get());
  EXPECT_EQ(SharedFrap_Load("OTHER", sum, 2, 0), other1.get());
  EXPECT_EQ(SharedFrap_Load("OTHER", sum, 2, 1), nullptr);
  EXPECT_EQ(SharedFrap_Load("OTHER", sum + 1, 2, 0), nullptr);
}

TEST_F(FrapTest, ALongNameFindsItsOwnEntryAgain) {
  const std::uint8_t rgb[] = {5, 6, 7};
  VgaPalette full(1, rgb), none;
  // made with a long name, then filled in on an unnamed entry
  RefPtr<SharedFrap> made = SharedFrap_Find(full, none, nullptr, false, "BACKGROUND");
  EXPECT_EQ(made->name(), "BACKGROU");
  // The lookup has to cut the name to eight characters before comparing. Matching all ten of
  // BACKGROUND against the stored BACKGROU would miss and make a second entry for the same
  // colours.
  EXPECT_EQ(SharedFrap_Find(full, none, nullptr, false, "BACKGROUND"), made.get());
  EXPECT_EQ(SharedFrap_Load("BACKGROUND", full.checksum(0), 1, 0), made.get());
  const std::uint8_t other[] = {5, 6, 8};
  VgaPalette second(1, other);
  RefPtr<SharedFrap> unnamed = SharedFrap_Find(second, none, nullptr, false, nullptr);
  // The first call names the unnamed entry, and the second must match that shortened name.
  EXPECT_EQ(SharedFrap_Find(second, none, nullptr, false, "FOREGROUND"), unnamed.get());
  EXPECT_EQ(SharedFrap_Find(second, none, nullptr, false, "FOREGROUND"), unnamed.get());
}

TEST_F(FrapTest, ReducedFrapsRemapAndMask) {
  const std::uint8_t fullRgb[] = {0, 0, 0, 60, 60, 60, 2, 2, 2, 63, 63, 60};
  const std::uint8_t reducedRgb[] = {0, 0, 0, 63, 63, 63};
  VgaPalette full(4, fullRgb), reduced(2, reducedRgb);
  std::uint8_t remap[4];
  // Dark entries 0 and 2 go to reduced colour 0, bright entries 1 and 3 to colour 1, giving 0, 1,
  // 0, 1. The fill below adds its base of 100 to each.
  ASSERT_EQ(Palette_remapNearest(remap, full, reduced), 4);
  RefPtr<SharedFrap> f = SharedFrap_Find(full, reduced, remap, true, nullptr);
  // Two reduced colours give the mask 2 - 1 = 1.
  EXPECT_EQ(f->reducedMask, 1);
  std::uint8_t out[4] = {};
  f->fillRemap(out, 100);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{100, 101, 100, 101}));
  // An editable copy recomputes its remap table when its colours change.
  RefPtr<OwnPaletteFrap> own = new OwnPaletteFrap(*f);
  // Colour 0 becomes 63, 63, 0. It is now one full component away from white but two from black,
  // so its remap entry changes from 0 to 1.
  own->palette()->entries()[0] = 63;
  own->palette()->entries()[1] = 63;
  // Set by hand after the direct writes to the entries; fillRemap rebuilds the table when it sees
  // the flag, then clears it.
  own->remapDirty = 1;
  own->fillRemap(out, 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 1, 0, 1}));
  EXPECT_EQ(own->remapDirty, 0);
  // Without reduced colours nothing is written.
  RefPtr<SharedFrap> plain = SharedFrap_Find(full, VgaPalette(), nullptr, true, nullptr);
  std::uint8_t untouched[4] = {7, 7, 7, 7};
  plain->fillRemap(untouched, 0);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(plain->reducedMask, 0);
}

TEST_F(FrapTest, ColourPairsAndColourFraps) {
  const Rgba clear{9, 9, 9, 0}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  // Two invisible colours need no frap at all. With one visible colour, in either position, the
  // pair comes down to that colour's own shared frap.
  EXPECT_EQ(SharedFrap_ForColorPair(clear, kRgbaTransparent), nullptr);
  RefPtr<Frap> one = SharedFrap_ForColorPair(clear, red);
  RefPtr<ColorFrap> redFrap = ColorFrap_Get(red);
  EXPECT_EQ(one.get(), redFrap.get());
  EXPECT_EQ(SharedFrap_ForColorPair(red, clear), redFrap.get());
  // Palette components have six bits, so 255 is stored as 63.
  EXPECT_EQ(redFrap->palette()->entries()[0], 63);
  RefPtr<Frap> pair = SharedFrap_ForColorPair(red, blue);
  ASSERT_NE(pair.get(), nullptr);
  EXPECT_EQ(pair->fullColors(), 2);
  EXPECT_EQ(pair->reducedColors(), 2);
  EXPECT_EQ(SharedFrap_ForColorPair(red, blue), pair.get());
  std::uint8_t out[2] = {};
  pair->fillRemap(out, 10);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 11);
}

// Alpha matters only when it is 0, which gives 255: half-transparent red still counts as 3. A
// visible colour outside the static set gives -1.
TEST(FrapColours, StaticColourNumbers) {
  struct Case {
    Rgba colour;
    int number;
  } cases[] = {
      {{0, 0, 0, 255}, 10},      {{164, 200, 240, 255}, 19}, {{255, 251, 240, 255}, 0},
      {{255, 255, 255, 255}, 9}, {{128, 128, 128, 255}, 2},  {{1, 2, 3, 0}, 255},
      {{1, 2, 3, 255}, -1},      {{255, 0, 0, 128}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Frap_StaticColorNumber(c.colour), c.number) << c.colour.describe();
}

// The rows fit six + (((fade >> 2) - six) * (alpha + 1) >> 8), with the shift rounding down. For
// 40, 0, 128 that is -40 * 129 = -5160, shifted to -21, giving 19. The same rounding makes alpha 0
// turn 40 into 39 when fading towards 0.
TEST(FrapColours, FadeBlendByAlpha) {
  struct Case {
    int six, fade, alpha, out;
  } cases[] = {
      {40, 0, 255, 0},  {40, 200, 255, 50}, {10, 255, 255, 63}, {40, 0, 0, 39},
      {40, 160, 0, 40}, {40, 0, 128, 19},   {0, 252, 128, 31},  {63, 255, 0, 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Frap_BlendComponent(static_cast<std::uint8_t>(c.six), static_cast<std::uint8_t>(c.fade),
                                  static_cast<std::uint8_t>(c.alpha)),
              c.out)
        << c.six << " " << c.fade << " " << c.alpha;
  }
}

TEST(FrapColours, RgbaEqualityAndText) {
  EXPECT_EQ((Rgba{1, 2, 3, 0}), kRgbaTransparent);
  EXPECT_NE((Rgba{1, 2, 3, 255}), (Rgba{1, 2, 3, 254}));
  EXPECT_EQ(kRgbaTransparent.describe(), "Transparent");
  EXPECT_EQ((Rgba{1, 2, 3, 255}).describe(), "Color 1,2,3");
  // 128 of 255 is 50.2 percent, shown without the fraction.
  EXPECT_EQ((Rgba{1, 2, 3, 128}).describe(), "Color 1,2,3@50%");
  std::uint8_t stored[4];
  Rgba{5, 6, 7, 8}.store(stored);
  EXPECT_EQ(Rgba::load(stored), (Rgba{5, 6, 7, 8}));
  EXPECT_EQ(stored[0], 5);
}

// The full count may reach 256. The reduced count may be 0 or a power of two no larger than the
// full count, so 12 fails, as does 32 out of 16, while 16 out of 16 passes. A power of two is what
// lets count - 1 serve as a bit mask.
TEST(PaletteCounts, FullAndReducedCounts) {
  struct Case {
    int full, reduced;
    bool ok;
  } cases[] = {{256, 16, true}, {16, 16, true}, {16, 32, false}, {256, 12, false},
               {257, 0, false}, {10, 0, true},  {10, -1, false}, {64, 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(Palette_countsValid(c.full, c.reduced), c.ok) << c.full << "/" << c.reduced;
}

}  // namespace
