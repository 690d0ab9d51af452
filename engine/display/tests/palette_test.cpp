#include "engine/display/palette.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"
#include "testkit/palette_files.h"

namespace {

using enginetest::DriveC;
using enginetest::EngineTest;
using testkit::PalColour;
using testkit::PalForm;

class PaletteFileTest : public EngineTest {
 protected:
  static void Put(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be read at once. Binary mode keeps the line ends exactly as given.
    std::ofstream(DriveC() / name, std::ios::binary) << text;
  }
  // Blue, green, red of each entry.
  static std::vector<std::vector<int>> Colours(const QuadPalette& q) {
    std::vector<std::vector<int>> out;
    for (int i = 0; i < q.count(); ++i) {
      const std::uint8_t* e = q.entries() + 4 * i;
      // Blue is stored first, so reading backwards gives red, green, blue, the order of the file
      // text. The fourth byte is not compared.
      out.push_back({e[2], e[1], e[0]});
    }
    return out;
  }
};

TEST_F(PaletteFileTest, BothFormsAndTheReducedSectionRead) {
  const std::vector<PalColour> full = {{255, 0, 0}, {0, 0, 255}};
  const std::vector<PalColour> reduced = {{250, 1, 2}};
  // Components become multiples of 4 with 252 as the top, so 255 reads as 252.
  const std::vector<std::vector<int>> redBlue = {{252, 0, 0}, {0, 0, 252}};
  struct Case {
    std::string text;
    bool reduced;
    int result;
    std::vector<std::vector<int>> colours;
  } cases[] = {
      {testkit::PalFileText(full), false, kPaletteDone, redBlue},
      {testkit::PalFileText(full, PalForm::kCountFirst), false, kPaletteDone, redBlue},
      {testkit::PalFileText(full, PalForm::kPalFirst, nullptr, "\n"), false, kPaletteDone, redBlue},
      // Rounding: 250 to 252, 1 to 0, 2 to 4.
      {testkit::PalFileText(full, PalForm::kCountFirst, &reduced), true, kPaletteDone, {{252, 0, 4}}},
      {testkit::PalFileText(full, PalForm::kPalFirst, &reduced), false, kPaletteDone, redBlue},
      {testkit::PalFileText(full), true, kPaletteNoReduced, {}},
      // Out-of-range values are held to 0..255, never wrapped.
      {"PAL\n1\n-4 999 -1\n", false, kPaletteDone, {{0, 252, 0}}},
      // Bad counts.
      {"PAL\n0\n", false, kPaletteBadFile, {}},
      {"PAL\n257\n", false, kPaletteBadFile, {}},
      {"PAL\n99999999999999999999\n", false, kPaletteBadFile, {}},
      {"PAL\n", false, kPaletteBadFile, {}},
      {"", false, kPaletteBadFile, {}},
      {"COLOURS\n1\n", false, kPaletteBadFile, {}},
  };
  for (const Case& c : cases) {
    Put("p.pal", c.text);
    // A fresh palette for each case, because reading into one that has entries asserts. The file
    // is written as p.pal and opened as P.PAL, so the lookup must ignore case.
    QuadPalette q;
    EXPECT_EQ(Palette_readFile(q, "C:\\P.PAL", c.reduced), c.result) << c.text;
    EXPECT_EQ(Colours(q), c.colours) << c.text;
  }
}

TEST_F(PaletteFileTest, AShortLineFailsAndKeepsWhatWasRead) {
  Put("p.pal", "PAL\n3\n4 8 12\n16 20\n");
  QuadPalette q;
  EXPECT_EQ(Palette_readFile(q, "C:\\P.PAL", false), kPaletteBadFile);
  // The count comes from the header, so it is 3 although only one line was complete. The 16 and 20
  // of the short line are not stored: entry 1 stays black.
  ASSERT_EQ(q.count(), 3);
  EXPECT_EQ(Colours(q)[0], (std::vector<int>{4, 8, 12}));
  EXPECT_EQ(Colours(q)[1], (std::vector<int>{0, 0, 0}));
}

TEST_F(PaletteFileTest, MissingFileAndReadingIntoAFullPalette) {
  QuadPalette q;
  EXPECT_EQ(Palette_readFile(q, "C:\\NONE.PAL", false), kPaletteNotOpened);
  QuadPalette full(2);
  // The file does not exist either, yet the result is the assertion and not kPaletteNotOpened: the
  // check for an empty palette comes first.
  EXPECT_ASSERTION(Palette_readFile(full, "C:\\NONE.PAL", false), "palread");
  QuadPalette empty;
  EXPECT_ASSERTION(Palette_writeFile(empty, "C:\\OUT.PAL"), "palwrite");
}

TEST_F(PaletteFileTest, WrittenFilesReadBack) {
  QuadPalette q(3);
  const std::uint8_t bgr[3][3] = {{0, 0, 0}, {252, 128, 4}, {8, 100, 200}};
  // Three bytes go into each four-byte entry, hence the step of 4 in the target only.
  for (int i = 0; i < 3; ++i) std::copy(bgr[i], bgr[i] + 3, q.entries() + 4 * i);
  ASSERT_EQ(Palette_writeFile(q, "C:\\OUT.PAL"), kPaletteDone);
  std::ifstream in(DriveC() / "OUT.PAL", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Red is written first in columns three wide, so the stored bytes 252, 128, 4 become "  4 128
  // 252".
  EXPECT_EQ(text, "PAL\r\n3\r\n  0   0   0\r\n  4 128 252\r\n200 100   8\r\n");
  QuadPalette back;
  ASSERT_EQ(Palette_readFile(back, "C:\\OUT.PAL", false), kPaletteDone);
  // Equality holds because the components used are multiples of 4, which rounding leaves alone.
  EXPECT_EQ(Colours(back), Colours(q));
}

TEST_F(PaletteFileTest, VgaAndQuadConvertBothWays) {
  const std::uint8_t rgb[] = {63, 0, 1, 32, 16, 8};
  VgaPalette vga(2, rgb);
  QuadPalette quad(vga);
  // Six-bit components are multiplied by 4: 63 gives 252 and 1 gives 4. Going back divides
  // exactly, so no colour is lost.
  EXPECT_EQ(Colours(quad), (std::vector<std::vector<int>>{{252, 0, 4}, {128, 64, 32}}));
  VgaPalette again(quad);
  EXPECT_TRUE(again.equals(vga));
  VgaPalette other(1, rgb);
  EXPECT_FALSE(other.equals(vga));
  // Whole little-endian words, then the loose bytes at shifts 0, 8, 16.
  EXPECT_EQ(vga.checksum(0), 0x2001003Fu + 0x0810u);
  // The argument is the starting sum, which lets checksums be chained. One colour has three bytes,
  // so there is no whole word, just the loose bytes 3F, 00, 01.
  EXPECT_EQ(VgaPalette(1, rgb).checksum(5), 5u + 0x01003Fu);
  auto block = quad.detachEntries();
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(quad.count(), 0);
}

TEST(PaletteRemap, NearestColourTakesTheFirstOnATie) {
  // Full colour (10, 10, 10); reduced 2 and 5 both 4 away, the others farther.
  const std::uint8_t reducedRgb[] = {0,  0, 0, 30, 30, 30, 10, 10, 6,  63, 63,
                                     63, 0, 0, 0,  10, 10, 14, 20, 20, 20};
  // The second colour is 3 away from reduced 3. The third is equally far from the two blacks at 0
  // and 4, so 0 wins.
  const std::uint8_t fullRgb[] = {10, 10, 10, 63, 63, 60, 1, 1, 1};
  VgaPalette full(3, fullRgb), reduced(7, reducedRgb);
  std::uint8_t out[3] = {};
  EXPECT_EQ(Palette_remapNearest(out, full, reduced), 3);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 0);
}

}  // namespace

namespace {

// The name runs from the last slash, backslash or colon to the first dot after it, in upper case.
// Sea.Blue.pal therefore gives SEA, and the dot in dir.d does not count. A name of 255 characters
// is taken and one of 256 is refused.
TEST(PaletteName, FromThePath) {
  struct Case {
    std::string path;
    bool ok;
    std::string name;
  } cases[] = {
      {"C:\\Data\\sky.pal", true, "SKY"},
      {"d:/pics/Sea.Blue.pal", true, "SEA"},
      {"a.b/c.pal", true, "C"},
      {"x:plain", true, "PLAIN"},
      {"noext", true, "NOEXT"},
      {"dir.d\\f", true, "F"},
      {std::string(255, 'a'), true, std::string(255, 'A')},
      {std::string(256, 'a'), false, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(Palette_nameFromPath(c.path.c_str(), name), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
}

}  // namespace
