/*
 * Checks that BmpReader turns BMP bytes into top-down 32-bit ARGB pixels, and that WriteBmp24
 * produces files which the reader takes back. Most tests fill a BmpLayout with hand-written stored
 * rows, let BuildBmp make the file, pass it through Load and compare Pixels(). Within a test the
 * layout and the reader are often reused, so a later step inherits the fields set before it, and
 * each load has to replace the previous result.
 */
#include "plugins/imageops/bmp_file.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/le_bytes.h"
#include "testkit/image_files.h"

namespace {

using imageops::BmpReader;
using imageops::MemoryStream;
using testkit::BmpLayout;
using testkit::BuildBmp;

// Gives the reader's result, 1 for success and 0 for refusal. The stream ends with this call, so
// what the tests look at afterwards comes from the reader alone.
int Load(BmpReader& r, const std::string& file, bool header_only = false) {
  MemoryStream s(file.data(), file.size());
  return r.Load(s, header_only);
}

TEST(BmpReader, OneBitRowsArePaddedAndReadFromTheTopBit) {
  BmpLayout layout;
  layout.width = 33;
  layout.height = 2;
  layout.bits = 1;
  layout.palette = {0x000000, 0xFF8000};
  // 33 bits need 5 bytes, and rows are padded to a multiple of 4.
  ASSERT_EQ(8, testkit::BmpRowLength(1, 33));
  // Stored bottom-up: the first stored row is the bottom row.
  layout.rows =
      std::string("\x80\x00\x00\x00\x80\x00\x00\x00", 8) + std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8);
  BmpReader r;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ(8, r.RowLength());
  const auto& px = r.Pixels();
  // The last stored row starts with 0x40, binary 01000000: pixel 0 takes palette entry 0 and pixel
  // 1 entry 1.
  EXPECT_EQ(0xFF000000u, px[0]);
  EXPECT_EQ(0xFFFF8000u, px[1]);        // top row from the last stored row
  EXPECT_EQ(0xFFFF8000u, px[33 + 0]);   // bottom row
  EXPECT_EQ(0xFFFF8000u, px[33 + 32]);  // the 33rd pixel lies in the fifth byte
}

TEST(BmpReader, FourAndEightBitPalettes) {
  BmpLayout layout;
  layout.width = 3;
  layout.height = 1;
  layout.bits = 4;
  layout.palette = {0x000001, 0x000002, 0x000003};
  // The high half of a byte comes first: 0x21 0x00 gives the indices 2, 1, 0. The explicit length
  // is needed because the literal alone would end at its first zero byte.
  layout.rows = std::string("\x21\x00\x00\x00", 4);
  BmpReader r;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF000003u, 0xFF000002u, 0xFF000001u}), r.Pixels());

  layout.bits = 8;
  layout.rows = std::string("\x02\x00\x09\x00", 4);  // index 9 lies past the palette
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  // An index past the palette does not fail the load: its pixel becomes 0, alpha included, while
  // Indices() keeps the 9.
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF000003u, 0xFF000001u, 0u}), r.Pixels());
  EXPECT_EQ((std::vector<std::uint8_t>{2, 0, 9}), r.Indices());

  layout.palette.clear();  // a palette image without palette entries
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 0}), r.Pixels());
}

TEST(BmpReader, SixteenTwentyFourAndThirtyTwoBits) {
  BmpLayout layout;
  layout.width = 2;
  layout.height = 1;
  layout.bits = 16;
  // The little-endian values 0x7FFF and 0x7C00, with five bits per channel and red on top. A full
  // channel of 31 has to widen to 255.
  layout.rows = std::string("\xFF\x7F\x00\x7C", 4);
  BmpReader r;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  // 16-bit pixels have no alpha: they are read as opaque.
  EXPECT_EQ((std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFF0000u}), r.Pixels());

  layout.bits = 24;
  // Two pixels of three bytes in B, G, R order, then two bytes of padding to reach 8.
  layout.rows = std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8);
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF030201u, 0xFF060504u}), r.Pixels());

  layout.bits = 32;
  // The 0x80 in the second pixel makes the fourth bytes count as alpha for the whole image, so the
  // first pixel stays fully transparent.
  layout.rows = std::string("\x01\x02\x03\x00\x04\x05\x06\x80", 8);
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{0x00030201u, 0x80060504u}), r.Pixels());
  // No pixel with any alpha: the fourth bytes were left empty, not transparent.
  layout.rows = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF030201u, 0xFF060504u}), r.Pixels());
}

TEST(BmpReader, RowOrderFollowsTheSignOfTheHeight) {
  BmpLayout layout;
  layout.width = 1;
  layout.height = 2;
  layout.rows = std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
  BmpReader r;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  // With a positive height the first stored row is the bottom one, so it comes out last. The
  // negative height below keeps the stored order, and Height() still reports 2.
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF000002u, 0xFF000001u}), r.Pixels());
  layout.height = -2;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ(2, r.Height());
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF000001u, 0xFF000002u}), r.Pixels());
}

TEST(BmpReader, HeaderVariantsAndOffsets) {
  BmpLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.rows = std::string("\x01\x02\x03\x00", 4);
  BmpReader r;
  // A longer info header moves the pixel data further back, yet the same pixel must come out.
  layout.info_size = 108;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ(0xFF030201u, r.Pixels()[0]);
  // Pixel data a few bytes after the headers: read from its stated offset.
  layout.info_size = 40;
  // 54 is the 14-byte file header plus the 40-byte info header; the 6 bytes after them must be
  // skipped.
  layout.pixel_offset = 54 + 6;
  ASSERT_EQ(1, Load(r, BuildBmp(layout)));
  EXPECT_EQ(0xFF030201u, r.Pixels()[0]);
}

TEST(BmpReader, RefusesWhatItCannotRead) {
  BmpLayout good;
  good.width = 4;
  good.height = 2;
  good.rows = std::string(static_cast<std::size_t>(testkit::BmpRowLength(24, 4) * 2), '\x10');
  BmpReader r;
  // The unchanged layout has to load, so that each refusal below can be put down to its one
  // change.
  ASSERT_EQ(1, Load(r, BuildBmp(good)));
  struct Case {
    const char* what;
    std::function<void(BmpLayout&)> change;
  } cases[] = {
      {"run-length 8", [](BmpLayout& s) { s.compression = 1; }},
      {"bit fields", [](BmpLayout& s) { s.compression = 3; }},
      {"core header", [](BmpLayout& s) { s.info_size = 12; }},
      {"version-5 header", [](BmpLayout& s) { s.info_size = 124; }},
      {"2 bits", [](BmpLayout& s) { s.bits = 2; }},
      {"zero width", [](BmpLayout& s) { s.width = 0; }},
      {"negative width", [](BmpLayout& s) { s.width = -4; }},
      {"zero height", [](BmpLayout& s) { s.height = 0; }},
      {"short pixel data", [](BmpLayout& s) { s.rows.pop_back(); }},
      {"huge size, no data",
       [](BmpLayout& s) {
         // Rows of 90000 bytes times 30000 make 2,700,000,000 bytes, more than a signed 32-bit
         // size can hold, against 24 bytes of stored data.
         s.width = 30000;
         s.height = 30000;
       }},
      {"height INT_MIN", [](BmpLayout& s) { s.height = INT32_MIN; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    BmpLayout layout = good;
    c.change(layout);
    EXPECT_EQ(0, Load(r, BuildBmp(layout))) << c.what;
    // The good load left pixels in r, so this also checks that a refusal drops an earlier image.
    EXPECT_TRUE(r.Pixels().empty()) << c.what;
  }
  std::string far = BuildBmp(good);  // a pixel offset, and so a palette, far past the end
  // These are the low three bytes of the little-endian pixel offset, making it at least 0x7F7F7F,
  // or 8,355,711, in a file of 78 bytes.
  far[10] = far[11] = far[12] = '\x7F';
  EXPECT_EQ(0, Load(r, far));
  // A wrong signature on an otherwise good file, then a file that breaks off 6 bytes into its info
  // header.
  EXPECT_EQ(0, Load(r, "BA" + BuildBmp(good).substr(2)));
  EXPECT_EQ(0, Load(r, BuildBmp(good).substr(0, 20)));
}

TEST(BmpWriter, WritesBottomUpRowsWithZeroPadding) {
  const std::uint32_t px[3] = {0xAA010203u, 0xBB040506u, 0xCC070809u};
  auto block = imageops::WriteBmp24(px, 1, 3, 4);
  ASSERT_TRUE(block);
  // One pixel takes 3 bytes, padded to 4, for each of the three rows.
  ASSERT_EQ(54u + 4 * 3, block.size());
  const auto* b = block.As<std::uint8_t>();
  EXPECT_EQ(0, std::memcmp(b, "BM", 2));
  const std::uint32_t file_size = le::U32(b + 2), offset = le::U32(b + 10), image_size = le::U32(b + 34);
  EXPECT_EQ(54u + 12, file_size);
  EXPECT_EQ(54u, offset);
  EXPECT_EQ(12u, image_size);
  // Bottom row first, B G R, then one zero padding byte.
  const std::uint8_t expect[12] = {9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0};
  EXPECT_EQ(0, std::memcmp(b + 54, expect, 12));

  // Round trip: 24-bit files carry no alpha, so the AA, BB and CC of the source come back as FF.
  MemoryStream s(block.get(), block.size());
  BmpReader r;
  ASSERT_EQ(1, r.Load(s, false));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF010203u, 0xFF040506u, 0xFF070809u}), r.Pixels());
}

TEST(BmpWriter, HonoursThePitchOfTheSource) {
  // Two pixels wide with a pitch of 16 bytes, which is four entries per row. The 0xDEAD entries
  // lie between the rows and must not reach the file.
  const std::uint32_t px[2 * 4] = {1, 2, 0xDEAD, 0xDEAD, 3, 4, 0xDEAD, 0xDEAD};
  auto block = imageops::WriteBmp24(px, 2, 2, 16);
  ASSERT_TRUE(block);
  MemoryStream s(block.get(), block.size());
  BmpReader r;
  ASSERT_EQ(1, r.Load(s, false));
  EXPECT_EQ((std::vector<std::uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}), r.Pixels());
  // A width of zero yields an empty block instead of a file without pixels.
  EXPECT_FALSE(imageops::WriteBmp24(px, 0, 2, 16));
}

}  // namespace
