/*
 * Builds small TGA files in memory, loads them through TgaReader and compares the pixels, indices,
 * tags and error state with values worked out by hand. Most cases describe a file in a TgaLayout,
 * turn it into bytes with BuildTga and pass it to the Load helper; the writer test instead feeds
 * the output of WriteTga back to the reader. Several tests load repeatedly with one reader, so
 * they also depend on each Load dropping the results of the one before. Expected pixels are
 * 0xAARRGGBB words with the top row first.
 */
#include "plugins/imageops/tga_file.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testkit/image_files.h"

namespace {

using imageops::MemoryStream;
using imageops::TgaReader;
using testkit::BuildTga;
using testkit::TgaLayout;

// Each call makes a new stream at position 0, so one reader can take several files in turn.
int Load(TgaReader& r, const std::string& file, bool header_only = false) {
  MemoryStream s(file.data(), file.size());
  return r.Load(s, header_only);
}

// Three bytes in file order, so Bgr(1, 2, 3) is read back as 0xFF030201.
std::string Bgr(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  return std::string{char(b), char(g), char(r)};
}

TEST(TgaReader, RunLengthTrueColourDecodesFully) {
  TgaLayout layout;
  layout.image_type = 10;
  layout.width = 5;
  layout.height = 2;
  // Bottom row: a run of 4 and one raw pixel; top row: a run of 5.
  layout.pixels = "\x83" + Bgr(1, 2, 3) + std::string(1, '\0') + Bgr(4, 5, 6) + "\x84" + Bgr(7, 8, 9);
  const std::string file = BuildTga(layout);
  // The packed file is smaller than its raw pixels would be, so a reader that asked for width *
  // height * 3 bytes would refuse it.
  ASSERT_LT(file.size(), 18u + 5 * 2 * 3);
  TgaReader r;
  ASSERT_EQ(1, Load(r, file));
  const auto& px = r.Pixels();
  // File rows run from bottom to top here, so the second packet row, the run of 5, comes out first
  // in Pixels().
  for (int x = 0; x < 5; ++x) EXPECT_EQ(0xFF090807u, px[static_cast<std::size_t>(x)]);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(0xFF030201u, px[static_cast<std::size_t>(5 + x)]);
  EXPECT_EQ(0xFF060504u, px[9]);
}

TEST(TgaReader, RunsCrossRowsAndStopAtTheLastPixel) {
  TgaLayout layout;
  layout.image_type = 10;
  layout.width = 3;
  layout.height = 2;
  // Packet 0xFF announces 128 pixels where 6 remain; the surplus is dropped and the load succeeds.
  // The run also passes the end of the first row of three.
  layout.pixels = "\xFF" + Bgr(1, 1, 1);  // a run of 128 for 6 pixels
  TgaReader r;
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF010101u), r.Pixels());
  layout.pixels = "\x85" + Bgr(1, 1, 1);  // exactly six
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF010101u), r.Pixels());
}

TEST(TgaReader, SixteenBitMapEntriesAndPixelsAgree) {
  TgaLayout layout;
  layout.image_type = 1;
  layout.map_length = 2;
  layout.map_entry_bits = 16;
  // The explicit length is needed because the bytes contain zeros, at which a plain C string would
  // end.
  layout.map = std::string("\x00\x7C\x1F\x00", 4);
  layout.width = 2;
  layout.height = 1;
  layout.depth = 8;
  layout.pixels = std::string("\x00\x01", 2);
  TgaReader r;
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  // Entry 0 is 0x7C00, red 31, which becomes 31 << 3 = 0xF8. Entry 1 is 0x001F, the same amount of
  // blue.
  EXPECT_EQ((std::vector<std::uint32_t>{0xFFF80000u, 0xFF0000F8u}), r.Pixels());
  EXPECT_EQ((std::vector<std::uint8_t>{0, 1}), r.Indices());

  TgaLayout direct;
  direct.width = 2;
  direct.height = 1;
  direct.depth = 16;
  direct.pixels = std::string("\x00\x7C\x00\xFC", 4);  // bit 15 is ignored
  ASSERT_EQ(1, Load(r, BuildTga(direct)));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFFF80000u, 0xFFF80000u}), r.Pixels());
}

TEST(TgaReader, MapEntrySizesAndGreyRamp) {
  TgaLayout layout;
  layout.image_type = 1;
  // The map's one entry goes to index 1. Pixel index 0 has no entry and shows the opaque black
  // that the palette starts with.
  layout.map_first = 1;
  layout.map_length = 1;
  layout.map_entry_bits = 32;
  layout.map = std::string("\x01\x02\x03\x40", 4);
  layout.width = 2;
  layout.height = 1;
  layout.depth = 8;
  layout.pixels = std::string("\x01\x00", 2);
  TgaReader r;
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{0x40030201u, 0xFF000000u}), r.Pixels());

  TgaLayout grey;
  grey.image_type = 3;
  grey.width = 3;
  grey.height = 1;
  grey.depth = 8;
  // Grey needs no map in the file: value 0x7F becomes 0xFF7F7F7F.
  grey.pixels = std::string("\x00\x7F\xFF", 3);
  ASSERT_EQ(1, Load(r, BuildTga(grey)));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF000000u, 0xFF7F7F7Fu, 0xFFFFFFFFu}), r.Pixels());
}

TEST(TgaReader, DescriptorBitsSetRowOrderAndMirror) {
  TgaLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.depth = 32;
  layout.pixels = std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x04\x00\x00\x00", 16);
  TgaReader r;
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  // The file holds 1, 2 and then 3, 4. Without descriptor bits the first row is the bottom one;
  // 0x20 makes it the top one, and 0x10 alone mirrors each row while the order stays bottom up.
  EXPECT_EQ((std::vector<std::uint32_t>{3, 4, 1, 2}), r.Pixels());
  // HasAlpha goes by the depth of 32, although each alpha byte here is 0.
  EXPECT_TRUE(r.HasAlpha());
  layout.descriptor = 0x20;
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4}), r.Pixels());
  layout.descriptor = 0x10;
  ASSERT_EQ(1, Load(r, BuildTga(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{4, 3, 2, 1}), r.Pixels());
}

TEST(TgaReader, RefusesBadHeadersAndShortData) {
  TgaLayout good;
  good.width = 2;
  good.height = 2;
  good.pixels = std::string(12, '\x20');
  TgaReader r;
  ASSERT_EQ(1, Load(r, BuildTga(good)));
  struct Case {
    const char* what;
    std::function<void(TgaLayout&)> change;
  } cases[] = {
      {"map 200 + 100",
       [](TgaLayout& s) {
         s.map_first = 200;
         s.map_length = 100;
         s.map_entry_bits = 24;
         s.map = std::string(300, 'x');
       }},
      {"image type 4", [](TgaLayout& s) { s.image_type = 4; }},
      {"image type 32 (Huffman)", [](TgaLayout& s) { s.image_type = 32; }},
      {"no image data", [](TgaLayout& s) { s.image_type = 0; }},
      {"depth 12", [](TgaLayout& s) { s.depth = 12; }},
      {"entry size 8", [](TgaLayout& s) { s.map_entry_bits = 8; }},
      {"zero width", [](TgaLayout& s) { s.width = 0; }},
      {"short raw data", [](TgaLayout& s) { s.pixels.pop_back(); }},
      {"short id",
       [](TgaLayout& s) {
         s.id = "abc";
         s.pixels.clear();
       }},
      {"short map",
       [](TgaLayout& s) {
         // Four entries of 3 bytes need 12 bytes and the file has 2, so reading the first entry
         // already fails.
         s.map_length = 4;
         s.map_entry_bits = 24;
         s.map = "xx";
         s.pixels.clear();
       }},
      {"run-length data ends early",
       [](TgaLayout& s) {
         s.image_type = 10;
         // 0x81 is a run of two pixels, but the image needs four. The minimum size test passes,
         // and the decoder then finds no second packet.
         s.pixels = "\x81" + Bgr(1, 2, 3);
       }},
      {"huge run-length image, tiny data",
       [](TgaLayout& s) {
         s.image_type = 10;
         // 900,000,000 pixels need at least 7,031,250 packets, or 28,125,000 bytes at 24 bits,
         // against the four given.
         s.width = 30000;
         s.height = 30000;
         s.pixels = "\xFF" + Bgr(1, 2, 3);
       }},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy of the valid layout, so a change does not carry over into the
    // next case.
    TgaLayout layout = good;
    c.change(layout);
    EXPECT_EQ(0, Load(r, BuildTga(layout))) << c.what;
    EXPECT_EQ(TgaReader::kFormat, r.Error()) << c.what;
    EXPECT_TRUE(r.Pixels().empty()) << c.what;
  }
  EXPECT_EQ(0, Load(r, BuildTga(good).substr(0, 17)));
}

TEST(TgaReader, HeaderOnlyStopsAfterTheHeader) {
  TgaLayout layout;
  layout.width = 300;
  layout.height = 200;
  layout.depth = 24;  // no pixel data at all
  TgaReader r;
  EXPECT_EQ(1, Load(r, BuildTga(layout), true));
  EXPECT_EQ(300, r.Width());
  // The same file fails in a full load, as 300 * 200 * 3 = 180,000 pixel bytes are absent.
  EXPECT_EQ(0, Load(r, BuildTga(layout), false));
}

TEST(TgaFiles, WriterAndReaderAgreeOnTheDeveloperTag) {
  const std::uint32_t px[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
  const std::int32_t record[3] = {2, 0x01020304, -1};
  auto with = imageops::WriteTga(px, 2, 2, 8, 32, record);
  ASSERT_TRUE(with);
  // Header, four pixels of 4 bytes, two record values, then 38 bytes for the directory (12) and
  // the footer (26): 80 in all.
  EXPECT_EQ(18u + 16 + 4 * 2 + 38, with.size());
  const auto* b = with.As<std::uint8_t>();
  EXPECT_EQ(0, std::memcmp(b + with.size() - 18, "TRUEVISION-XFILE.\0", 18));
  EXPECT_EQ(2, b[2]);
  EXPECT_EQ(32, b[16]);
  EXPECT_EQ(0, b[17]);

  MemoryStream s(with.get(), with.size());
  TgaReader r;
  ASSERT_EQ(1, r.Load(s, false));
  EXPECT_EQ((std::vector<std::uint32_t>(px, px + 4)), r.Pixels());
  ASSERT_EQ(1u, r.Tags().size());
  EXPECT_EQ(imageops::kTgaProductTag, r.Tags()[0].id);
  ASSERT_EQ(8u, r.Tags()[0].data.size());
  // The tag holds the values without the leading count, hence record + 1 and 8 bytes.
  EXPECT_EQ(0, std::memcmp(r.Tags()[0].data.data(), record + 1, 8));

  auto without = imageops::WriteTga(px, 2, 2, 8, 24, nullptr);
  ASSERT_TRUE(without);
  EXPECT_EQ(18u + 12, without.size());
  MemoryStream s2(without.get(), without.size());
  ASSERT_EQ(1, r.Load(s2, false));
  EXPECT_TRUE(r.Tags().empty());
  // Depth 24 stores no alpha, so 0x11 is lost and the pixel comes back opaque.
  EXPECT_EQ(0xFF223344u, r.Pixels()[0]);
}

TEST(TgaFiles, DamagedDeveloperAreaIsIgnored) {
  TgaLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.pixels = Bgr(1, 2, 3);
  layout.tags = {{0x414D, "abcd"}};
  std::string file = BuildTga(layout);
  TgaReader r;
  ASSERT_EQ(1, Load(r, file));
  ASSERT_EQ(1u, r.Tags().size());
  EXPECT_EQ("abcd", std::string(r.Tags()[0].data.begin(), r.Tags()[0].data.end()));
  // The tag's size now runs past the end of the file.
  file[18 + 3 + 2 + 2 + 4 + 3] = '\x7F';
  // The changed byte, at index 32, is the top byte of the directory entry's length, which turns 4
  // into 0x7F000004. The tag is dropped while the picture still loads.
  ASSERT_EQ(1, Load(r, file));
  EXPECT_TRUE(r.Tags().empty());
  EXPECT_EQ(0xFF030201u, r.Pixels()[0]);
}

}  // namespace
