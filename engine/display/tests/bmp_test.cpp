/*
 * Exercises BMP reading and writing through a codec that keeps its rows in memory, then through
 * whole pictures. Reader tests build file bytes from a layout, write them to a temporary file and
 * compare the result code, rows and palette. Writer tests go the other way: they fill a codec,
 * save it and check the bytes, a read-back and a second decoder's view. Rows are held top first in
 * memory while the files store them bottom first, so both directions depend on the row number
 * passed to the codec.
 */
#include "engine/display/bmp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/display/palette.h"
#include "engine/display/pict.h"
#include "platform/le_bytes.h"
#include "testkit/file_limits.h"
#include "testkit/image_files.h"
#include "testkit/tempdir.h"

namespace {

using Rows = std::vector<std::vector<std::uint8_t>>;

// Collects what the reader hands over, or hands out rows for the writer.
class RowCodec : public BmpCodec {
 public:
  // The height is known only once the reader has parsed the header, so the table is sized when the
  // first row arrives. Storing by row number makes the order of arrival irrelevant.
  int putIndexRow(std::int32_t row, const std::uint8_t* indexes) override {
    if (rows.size() != static_cast<std::size_t>(height)) rows.assign(static_cast<std::size_t>(height), {});
    rows[static_cast<std::size_t>(row)].assign(indexes, indexes + width);
    return 0;
  }
  // Copies the stored row's own length, not width, so a test that writes must first fill rows with
  // height rows of exactly width indexes.
  int getIndexRow(std::int32_t row, std::uint8_t* buffer) override {
    const auto& r = rows[static_cast<std::size_t>(row)];
    std::copy(r.begin(), r.end(), buffer);
    return 0;
  }
  Rows rows;
};

// The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
// the path is returned. Reusing a name replaces the earlier file.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + "h45_" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A 5 x 3 picture, top row first, in the given depth (indexes fit it).
const Rows kPixels = {{1, 0, 1, 1, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 0}};

// Walks the rows backwards because the file wants the bottom row first. Each row starts as zeros
// at its padded length, so pixels can be ORed in and the padding stays 0.
std::string PackRows(const Rows& topDown, int bits) {
  const auto rowLen = static_cast<std::size_t>(testkit::BmpRowLength(bits, 5));
  std::string out;
  for (auto it = topDown.rbegin(); it != topDown.rend(); ++it) {
    std::string row(rowLen, '\0');
    for (std::size_t x = 0; x < it->size(); ++x) {
      const int v = (*it)[x];
      if (bits == 8) row[x] = static_cast<char>(v);
      // The even pixel takes the high half of the byte. The row 1 0 1 1 0 packs to 10 11 00 in hex
      // here, and to B0 at one bit per pixel.
      if (bits == 4) row[x / 2] = static_cast<char>(row[x / 2] | (v << ((x % 2) != 0 ? 0 : 4)));
      if (bits == 1) row[x / 8] = static_cast<char>(row[x / 8] | (v << (7 - x % 8)));
    }
    out += row;
  }
  return out;
}

testkit::BmpLayout LayoutFor(int bits) {
  testkit::BmpLayout l;
  l.width = 5;
  l.height = 3;
  l.bits = static_cast<std::uint16_t>(bits);
  // Two colours are enough at each tested depth, since kPixels holds only 0 and 1.
  l.palette = {0x102030, 0xA0B0C0};
  l.rows = PackRows(kPixels, bits);
  return l;
}

TEST(BmpRead, UnpacksEveryDepthTopRowFirst) {
  for (int bits : {1, 4, 8}) {
    const std::string path = WriteTemp("depth.bmp", testkit::BuildBmp(LayoutFor(bits)));
    RowCodec codec;
    ASSERT_EQ(Bmp_read(codec, path.c_str()), kBmpDone) << bits;
    EXPECT_EQ(codec.width, 5);
    EXPECT_EQ(codec.height, 3);
    EXPECT_EQ(codec.rows, kPixels) << bits;
    ASSERT_NE(codec.palette(), nullptr);
    ASSERT_EQ(codec.palette()->count(), 2);
    // Entries are four bytes in the order blue, green, red, zero, so 0x102030 comes back as 30 20
    // 10 00.
    const std::uint8_t* q = codec.palette()->entries();
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3], q[4], q[5], q[6]}),
              (std::vector<int>{0x30, 0x20, 0x10, 0, 0xC0, 0xB0, 0xA0}));
  }
}

TEST(BmpRead, RefusesFilesOutsideTheAcceptedForm) {
  struct Case {
    const char* what;
    // A case either patches the finished bytes or alters the layout; a layout change has no effect
    // until the case rebuilds the bytes from it.
    void (*change)(testkit::BmpLayout&, std::string&);
    int expected;
  };
  const Case cases[] = {
      {"file size field / 4 is accepted",
       [](testkit::BmpLayout&, std::string& s) {
         // The size in units of four bytes, rounded up: 54 header bytes, 8 of palette and 24 of
         // rows make 86, so the field holds 22.
         le::Put32(&s[2], static_cast<std::uint32_t>((s.size() + 3) / 4));
       },
       kBmpDone},
      {"wrong file size", [](testkit::BmpLayout&, std::string& s) { le::Put32(&s[2], 7); }, kBmpBadFile},
      {"not BM", [](testkit::BmpLayout&, std::string& s) { s[0] = 'X'; }, kBmpBadFile},
      {"image size 0", [](testkit::BmpLayout&, std::string& s) { le::Put32(&s[34], 0); }, kBmpBadFile},
      {"top-down rows",
       [](testkit::BmpLayout& l, std::string& s) {
         l.height = -3;
         s = testkit::BuildBmp(l);
       },
       kBmpBadFile},
      {"zero width",
       [](testkit::BmpLayout& l, std::string& s) {
         l.width = 0;
         l.rows.clear();
         s = testkit::BuildBmp(l);
       },
       kBmpBadFile},
      {"24 bits",
       [](testkit::BmpLayout& l, std::string& s) {
         l.bits = 24;
         // Rows of the right size for 24 bits (15 bytes padded to 16, three times) leave the depth
         // as the only reason to refuse.
         l.rows = std::string(static_cast<std::size_t>(testkit::BmpRowLength(24, 5)) * 3, '\0');
         s = testkit::BuildBmp(l);
       },
       kBmpUnsupported},
      {"RLE", [](testkit::BmpLayout&, std::string& s) { le::Put32(&s[30], 1); }, kBmpUnsupported},
      {"info header of 108",
       [](testkit::BmpLayout& l, std::string& s) {
         l.info_size = 108;
         s = testkit::BuildBmp(l);
       },
       kBmpBadFile},
      {"colour table too short",
       [](testkit::BmpLayout& l, std::string& s) {
         l.palette = {0x010203};
         s = testkit::BuildBmp(l);
       },
       kBmpBadFile},
      {"colour table not whole entries",
       [](testkit::BmpLayout& l, std::string& s) {
         // Leaves 10 bytes between the headers and the pixels, which is two and a half entries.
         l.pixel_offset = 54 + 10;
         s = testkit::BuildBmp(l);
       },
       kBmpBadFile},
      {"rows cut short",
       [](testkit::BmpLayout&, std::string& s) {
         // Removes only the padding of the last stored row, 5 indexes plus 3 bytes, and that
         // already counts as a failed read. The size field is corrected so that the size check
         // does not refuse the file first.
         s.resize(s.size() - 3);
         le::Put32(&s[2], static_cast<std::uint32_t>(s.size()));
       },
       kBmpReadFailed},
      {"huge width with a matching image size",
       [](testkit::BmpLayout&, std::string& s) {
         // The width is a multiple of 4, so one 8-bit row needs no padding and the image size
         // agrees with it. The header is consistent, and the failure comes from the missing pixel
         // data.
         le::Put32(&s[18], 0x3FFFFFF0);
         le::Put32(&s[22], 1);
         le::Put32(&s[34], 0x3FFFFFF0);
       },
       kBmpReadFailed},
  };
  for (const Case& c : cases) {
    testkit::BmpLayout l = LayoutFor(8);
    std::string bytes = testkit::BuildBmp(l);
    c.change(l, bytes);
    const std::string path = WriteTemp("refuse.bmp", bytes);
    RowCodec codec;
    EXPECT_EQ(Bmp_read(codec, path.c_str()), c.expected) << c.what;
  }
  RowCodec codec;
  EXPECT_EQ(Bmp_read(codec, "/nonexistent/h45.bmp"), kBmpCannotOpen);
}

TEST(BmpWrite, WritesAnEightBitFileThatReadsBack) {
  RowCodec out;
  out.width = 5;
  out.height = 3;
  out.rows = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 2, 2, 2, 2}};
  QuadPalette* pal = new QuadPalette(5);
  for (int i = 0; i < 5; ++i) {
    pal->entries()[i * 4] = static_cast<std::uint8_t>(i * 50);  // blue
    pal->entries()[i * 4 + 1] = static_cast<std::uint8_t>(10 + i);
    pal->entries()[i * 4 + 2] = static_cast<std::uint8_t>(200 - i);
  }
  out.setPalette(pal);
  const std::string path = testing::TempDir() + "h45_written.bmp";
  ASSERT_EQ(Bmp_write8(out, path.c_str()), kBmpDone);

  const std::string bytes = testkit::ReadFileBytes(path);
  // The 5 colours are written as a table of 64, and each 5-pixel row is padded to 8 bytes: 54 +
  // 256 + 24 = 334.
  ASSERT_EQ(bytes.size(), 54u + 64 * 4 + 8 * 3);
  EXPECT_EQ(le::U32At(bytes, 46), 64u);  // colours used
  RowCodec in;
  ASSERT_EQ(Bmp_read(in, path.c_str()), kBmpDone);
  EXPECT_EQ(in.rows, out.rows);
  ASSERT_EQ(in.palette()->count(), 64);
  // The blue byte of colour 4, set above as 4 * 50.
  EXPECT_EQ(in.palette()->entries()[4 * 4], 200);

  // ImageMagick reads it to the same colours.
  const std::string pam = path + ".pam";
  const std::string cmd = "convert '" + path + "' '" + pam + "' 2>/dev/null";
  // Needs the convert program; without it the test fails and stops here, before the checks below.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  testkit::PamImage image;
  ASSERT_TRUE(testkit::ReadPam(testkit::ReadFileBytes(pam), &image));
  ASSERT_EQ(image.width, 5);
  ASSERT_EQ(image.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const int i = out.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      // Colour 3, for example, has red 197, green 13 and blue 150, so the expected value is
      // 0xFFC50D96.
      const std::uint32_t want = (0xFFu << 24) | (static_cast<std::uint32_t>(200 - i) << 16) |
                                 (static_cast<std::uint32_t>(10 + i) << 8) |
                                 static_cast<std::uint32_t>(i * 50);
      EXPECT_EQ(image.Argb(x, y), want) << x << "," << y;
    }

  RowCodec bare;
  bare.width = 2;
  bare.height = 2;
  // The size is set but there is no palette, and that is refused as unsupported.
  EXPECT_EQ(Bmp_write8(bare, path.c_str()), kBmpUnsupported);
  EXPECT_EQ(Bmp_write8(out, "/nonexistent/dir/h45.bmp"), kBmpCannotOpen);
}

// A picture saved where a file is marked read-only, where a link waits at
// a name beside it, where a pipe stands, or on a full disk: no save goes
// through a link or waits, and the old file stays whole.
TEST(BmpWrite, KeepsTheOldFileWhateverStandsInTheWay) {
  testkit::TempDir dir, outside;
  RowCodec out;
  out.width = 4;
  out.height = 2;
  out.rows = {{0, 1, 2, 3}, {3, 2, 1, 0}};
  out.setPalette(new QuadPalette(4));
  const auto old = dir.WriteFile("old.bmp", "old picture");
  const auto locked = dir.WriteFile("locked.bmp", "locked picture");
  ::chmod(locked.c_str(), 0444);
  // The link's target does not exist, so a save that wrote through it would create stolen.bmp and
  // show up in the check that outside is empty.
  std::filesystem::create_symlink(outside.Path() / "stolen.bmp", dir.Path() / "old.bmp.part");
  ASSERT_EQ(::mkfifo((dir.Path() / "pipe.bmp").c_str(), 0600), 0);
  // Taken after the link and the pipe exist, so the final comparison also catches a leftover
  // temporary file or a removed link.
  const auto names = testkit::FolderNames(dir.Path());

  EXPECT_EQ(Bmp_write8(out, locked.c_str()), kBmpCannotOpen);
  // Nobody holds the other end of the pipe, so a blocking open would hang the test instead of
  // failing it.
  EXPECT_EQ(Bmp_write8(out, (dir.Path() / "pipe.bmp").c_str()), kBmpCannotOpen);
  RowCodec in;
  EXPECT_EQ(Bmp_read(in, (dir.Path() / "pipe.bmp").c_str()), kBmpCannotOpen);
  {
    // The limit lasts only for this block; the save to the same name further down has to succeed.
    const testkit::FileSizeLimit full(100);  // less than the headers and palette
    EXPECT_EQ(Bmp_write8(out, old.c_str()), kBmpWriteFailed);
  }
  EXPECT_EQ(testkit::ReadFileBytes(old.string()), "old picture");
  EXPECT_EQ(testkit::ReadFileBytes(locked.string()), "locked picture");
  ASSERT_EQ(Bmp_write8(out, old.c_str()), kBmpDone);
  RowCodec back;
  ASSERT_EQ(Bmp_read(back, old.c_str()), kBmpDone);
  EXPECT_EQ(back.rows, out.rows);
  EXPECT_EQ(testkit::FolderNames(outside.Path()), std::set<std::string>{});
  EXPECT_EQ(testkit::FolderNames(dir.Path()), names);
}

}  // namespace

namespace {

TEST(PictBmp, SavesAndLoadsPictures) {
  auto* pal = new QuadPalette(3);
  pal->entries()[8] = 77;
  PalettedPict source(6, 4, pal);
  // The modulus keeps each index within the three palette entries.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) source.row(y)[x] = static_cast<std::uint8_t>((x + y) % 3);
  const std::string path = testing::TempDir() + "h45_pict.bmp";
  ASSERT_EQ(Pict_saveBmp(source, path.c_str()), kBmpDone);

  Pict fresh;
  // An empty picture takes its size from the file, unlike the one below that already has pixels.
  ASSERT_EQ(Pict_loadBmp(fresh, path.c_str()), kBmpDone);
  ASSERT_EQ(fresh.width(), 6);
  ASSERT_EQ(fresh.height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(fresh.row(y)[x], (x + y) % 3) << x << "," << y;

  // A picture that already has pixels takes only what fits it.
  Pict small(3, 2);
  // 9 does not occur in the file, so a pixel the load failed to overwrite would show.
  for (int y = 0; y < 2; ++y) std::fill(small.row(y), small.row(y) + 3, std::uint8_t{9});
  ASSERT_EQ(Pict_loadBmp(small, path.c_str()), kBmpDone);
  EXPECT_EQ(small.width(), 3);
  // The pixel keeps its file coordinates, column 2 of row 1, so the expected index is 3 % 3 = 0.
  EXPECT_EQ(small.row(1)[2], (2 + 1) % 3);

  Pict plain(2, 2);
  EXPECT_EQ(Pict_saveBmp(plain, path.c_str()), kBmpUnsupported);
}

}  // namespace
