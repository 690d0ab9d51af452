// Files made by ImageMagick and ffmpeg (data/make_fixtures.sh), imported
// through the data-stream messages and compared with ImageMagick's own
// decoding of each file.
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "plugins/imageops/import_export.h"
#include "testkit/data_streams.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/image_files.h"

namespace {

const std::string kData = KF_IMAGEOPS_TESTDATA;

// The code expected from the import also selects the expected draw mode in the test below: 1032
// and 2032 must give mode 0, the other codes mode 2.
struct Fixture {
  const char* file;
  int code;
  int tolerance;  // per channel
};

// 16-bit files: this reader widens 5 bits as the formats define (BMP
// c x 255 / 31 rounded down, TGA c << 3); ImageMagick rounds to nearest.
// JPEG: both decoders use libjpeg, with other DCT and colour settings.
const Fixture kAccepted[] = {
    {"im_bmp1.bmp", 1001, 0},       {"im_bmp4.bmp", 1004, 0},
    {"im_bmp8.bmp", 1008, 0},       {"ff_bmp8.bmp", 1008, 0},
    {"ff_bmp16.bmp", 1016, 1},      {"im_bmp24.bmp", 1024, 0},
    {"ff_bmp32.bmp", 1032, 0},      {"im_tga8map.tga", 2008, 0},
    {"im_tga8maprle.tga", 2008, 0}, {"ff_tga8map.tga", 2008, 0},
    {"im_tga8grey.tga", 2008, 0},   {"im_tga8greyrle.tga", 2008, 0},
    {"ff_tga16.tga", 2016, 7},      {"ff_tga16rle.tga", 2016, 7},
    {"im_tga24.tga", 2024, 0},      {"im_tga24rle.tga", 2024, 0},
    {"ff_tga24rle.tga", 2024, 0},   {"im_tga32.tga", 2032, 0},
    {"im_tga32rle.tga", 2032, 0},   {"ff_tga32rle.tga", 2032, 0},
    {"im_jpeg_color.jpg", 3024, 3}, {"im_jpeg_progressive.jpg", 3024, 3},
    {"ff_jpeg_color.jpg", 3024, 3}, {"im_jpeg_grey.jpg", 3008, 3},
    {"im_jpeg_cmyk.jpg", 3024, 3},
};

// GoogleTest finds this overload through the argument's namespace and prints the file name for a
// parameter, where it would otherwise dump the struct's bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

// Compares the four bytes of two pixels separately, the top one included, and returns the largest
// difference: 0xFF102030 against 0xFF132030 gives 3. The bytes are subtracted as signed ints, so a
// smaller first value cannot wrap round to a huge one.
int ChannelDiff(std::uint32_t a, std::uint32_t b) {
  int m = 0;
  for (int s = 0; s < 32; s += 8)
    m = std::max(m, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return m;
}

class FixtureFiles : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureFiles, DecodeLikeAnIndependentDecoder) {
  const Fixture& f = GetParam();
  const std::string bytes = testkit::ReadFileBytes(kData + "/" + f.file);
  ASSERT_FALSE(bytes.empty()) << f.file;
  testkit::PamImage ref;
  ASSERT_TRUE(testkit::ReadPam(testkit::ReadFileBytes(kData + "/" + f.file + ".pam"), &ref)) << f.file;

  testkit::FakeBus bus;
  // The owner and the streams meet the import only through the bus: ImportImage is given handle 1
  // and image id 42, never these objects.
  testkit::FakeImageOwner owner(bus);
  testkit::FakeDataStreams streams(bus);
  streams.Put(1, bytes);
  std::int32_t code = 0, stage = -1;
  ASSERT_EQ(1, imageops::ImportImage(&bus, 1, 42, &code, &stage, nullptr)) << f.file << " stage " << stage;
  EXPECT_EQ(f.code, code);
  const auto* img = owner.Find(42);
  ASSERT_NE(nullptr, img);
  // Both sizes must match before the loop, which indexes the imported pixels by the reference's
  // width and height; a mismatch would read the wrong pixels or run past the end.
  ASSERT_EQ(ref.width, img->width);
  ASSERT_EQ(ref.height, img->height);
  const auto px = owner.Pixels(42);
  int worst = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x)
      worst = std::max(worst, ChannelDiff(ref.Argb(x, y), px[static_cast<std::size_t>(y * ref.width + x)]));
  EXPECT_LE(worst, f.tolerance) << f.file;
  // The conditional binds last, so this reads as (1032 or 2032) ? 0 : 2.
  EXPECT_EQ(f.code == 1032 || f.code == 2032 ? 0 : 2, img->mode);
  EXPECT_EQ(0, owner.OpenLocks());
}

INSTANTIATE_TEST_SUITE_P(Accepted, FixtureFiles, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           // Test names take only letters, digits and underscores, so im_bmp1.bmp
                           // becomes im_bmp1_bmp. Two files whose names differ only in punctuation
                           // would collide here.
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(FixtureFilesRefused, RunLengthBmpVersionFiveBmpAndPng) {
  struct Case {
    const char* file;
    int stage, code;
  } cases[] = {
      {"bad_bmp8rle.bmp", imageops::kStageDecodeFailed, 1008},
      {"bad_bmp32v5.bmp", imageops::kStageUnknownFormat, 0},
      {"bad_png.png", imageops::kStageUnknownFormat, 0},
  };
  for (const auto& c : cases) {
    testkit::FakeBus bus;
    testkit::FakeImageOwner owner(bus);
    testkit::FakeDataStreams streams(bus);
    streams.Put(1, testkit::ReadFileBytes(kData + "/" + c.file));
    // Both start at -1, a value no case expects, so an expected code of 0 shows that the import
    // wrote it. The run-length file still reports 1008, although its decoding fails.
    std::int32_t code = -1, stage = -1;
    EXPECT_EQ(0, imageops::ImportImage(&bus, 1, 42, &code, &stage, nullptr)) << c.file;
    EXPECT_EQ(c.stage, stage) << c.file;
    EXPECT_EQ(c.code, code) << c.file;
    EXPECT_EQ(nullptr, owner.Find(42));
  }
}

}  // namespace
