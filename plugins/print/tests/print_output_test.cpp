// What reaches the paper: the job's PDF file rasterised at the printer's
// resolution with pdftoppm, and the pixels looked at where the scripts
// placed their pictures.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "plugins/print/print_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

struct Page {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  }
};

Page ReadPpm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  Page p;
  if (magic != "P6" || w <= 0 || h <= 0 || w > 10000 || h > 10000 || max != 255) return p;
  p.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  if (!in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()))) return {};
  p.width = w;
  p.height = h;
  return p;
}

// Every page of the PDF at 300 dpi, in order.
std::vector<Page> Rasterise(const fs::path& pdf, const fs::path& dir) {
  const std::string command = "pdftoppm -r 300 '" + pdf.string() + "' '" + (dir / "page").string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".ppm") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Page> pages;
  for (const auto& f : files) pages.push_back(ReadPpm(f));
  return pages;
}

// Each channel of a and b within `tolerance` of each other.
::testing::AssertionResult Near(std::uint32_t a, std::uint32_t b, int tolerance = 10) {
  for (int shift : {16, 8, 0}) {
    const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
    if (d > tolerance || d < -tolerance)
      return ::testing::AssertionFailure() << std::hex << a << " is not near " << b;
  }
  return ::testing::AssertionSuccess();
}

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// 2 x 1.5 inches, margins 0.1 inch left and 0.2 inch top: device (x, y) is
// (x + 30, y + 60) on the rasterised page.
print::PrintMedia SmallMedia(std::int32_t colour_bits) {
  print::PrintMedia m;
  m.sheet_width = 5080;
  m.sheet_height = 3810;
  m.left = 254;
  m.top = 508;
  m.bottom = 254;
  m.colour_bits = colour_bits;
  return m;
}
constexpr int kLeft = 30, kTop = 60;

class PrintOutput : public ::testing::Test {
 protected:
  // Prints `pages` pages; on page p the four-colour picture (red, green /
  // blue, white) goes at place[p - 1] {left, top, right, bottom}; a fifth
  // number picks the 400 x 400 copy (6) in place of the 2 x 2 one (5).
  std::vector<Page> PrintPictures(std::int32_t colour_bits,
                                  const std::vector<std::vector<std::int32_t>>& place) {
    testkit::FakeBus bus;
    testkit::FakeImageOwner owner(bus);
    owner.AddImage(5, 2, 2, {0xFF000000u | kRed, 0x80000000u | kGreen, 0x00000000u | kBlue, 0xFFFFFFFFu}, 0);
    // The same picture at 400 x 400, to be shrunk.
    std::vector<std::uint32_t> big(400 * 400);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x)
        big[static_cast<std::size_t>(y) * 400 + x] =
            y < 200 ? (x < 200 ? kRed : kGreen) : (x < 200 ? kBlue : kWhite);
    owner.AddImage(6, 400, 400, big, 0);
    const fs::path pdf = dir_.Path() / "job.pdf";
    CPrintSubscriber sub([&](CDispatcher*) { return print::MakeFilePrinter(pdf, SmallMedia(colour_bits)); });
    sub.Init(&bus);
    bus.SetAnswer(MSG_PRINT_PAGE, [&](MessageRecord* m, MsgWord* result) {
      const auto& r = place.at(static_cast<std::size_t>(m->IntArg(0) - 1));
      MessageBuf<5> image(MSG_PRINT_IMAGE, r.size() > 4 ? r[4] : 5, r[0], r[1], r[2], r[3]);
      EXPECT_EQ(bus.Send(&image), 1);
      *result = 1;
    });
    MessageBuf<1> job(MSG_PRINT, static_cast<std::int32_t>(place.size()));
    EXPECT_EQ(bus.Send(&job), 1);
    EXPECT_EQ(owner.OpenLocks(), 0);
    sub.DeInit();
    const fs::path raster = dir_.Path() / "raster";
    fs::create_directories(raster);
    return Rasterise(pdf, raster);
  }

  testkit::TempDir dir_;
};

TEST_F(PrintOutput, PicturesAppearWhereThePagesPutThemInTheirColours) {
  const auto pages = PrintPictures(32, {{100, 50, 300, 250}, {300, 20, 100, 220}, {100, 50, 300, 250, 6}});
  ASSERT_EQ(pages.size(), 3u);
  for (const Page& p : pages) {
    ASSERT_EQ(p.width, 600);
    ASSERT_EQ(p.height, 450);
  }
  const Page& first = pages[0];
  // The quarters' middles; alpha plays no part.
  EXPECT_TRUE(Near(first.At(kLeft + 150, kTop + 100), kRed));
  EXPECT_TRUE(Near(first.At(kLeft + 250, kTop + 100), kGreen));
  EXPECT_TRUE(Near(first.At(kLeft + 150, kTop + 200), kBlue));
  EXPECT_TRUE(Near(first.At(kLeft + 250, kTop + 200), kWhite));
  // Just inside each corner, and nothing outside the rectangle.
  EXPECT_TRUE(Near(first.At(kLeft + 103, kTop + 53), kRed));
  EXPECT_TRUE(Near(first.At(kLeft + 296, kTop + 246), kWhite));
  EXPECT_TRUE(Near(first.At(kLeft + 96, kTop + 100), kWhite));
  EXPECT_TRUE(Near(first.At(kLeft + 150, kTop + 46), kWhite));
  EXPECT_TRUE(Near(first.At(kLeft + 200, kTop + 254), kWhite));
  // The margins stay blank.
  EXPECT_TRUE(Near(first.At(10, 10), kWhite));

  // Right before left mirrors the picture.
  const Page& second = pages[1];
  EXPECT_TRUE(Near(second.At(kLeft + 150, kTop + 70), kGreen));
  EXPECT_TRUE(Near(second.At(kLeft + 250, kTop + 70), kRed));
  EXPECT_TRUE(Near(second.At(kLeft + 150, kTop + 170), kWhite));
  EXPECT_TRUE(Near(second.At(kLeft + 250, kTop + 170), kBlue));

  // A larger picture is shrunk to the same place in the same colours.
  const Page& third = pages[2];
  EXPECT_TRUE(Near(third.At(kLeft + 150, kTop + 100), kRed));
  EXPECT_TRUE(Near(third.At(kLeft + 250, kTop + 100), kGreen));
  EXPECT_TRUE(Near(third.At(kLeft + 150, kTop + 200), kBlue));
  EXPECT_TRUE(Near(third.At(kLeft + 250, kTop + 200), kWhite));
  EXPECT_TRUE(Near(third.At(kLeft + 103, kTop + 53), kRed));
  EXPECT_TRUE(Near(third.At(kLeft + 96, kTop + 100), kWhite));
}

TEST_F(PrintOutput, AGreyPrinterGetsTheGreyOfEachColour) {
  for (std::int32_t bits : {1, 8}) {
    const auto pages = PrintPictures(bits, {{100, 50, 300, 250}});
    ASSERT_EQ(pages.size(), 1u) << bits;
    const Page& p = pages[0];
    // (10 red + 18 green + 4 blue) >> 5: red 79, green 143, blue 31, white 255.
    EXPECT_TRUE(Near(p.At(kLeft + 150, kTop + 100), 0x4F4F4F, 2)) << bits;
    EXPECT_TRUE(Near(p.At(kLeft + 250, kTop + 100), 0x8F8F8F, 2)) << bits;
    EXPECT_TRUE(Near(p.At(kLeft + 150, kTop + 200), 0x1F1F1F, 2)) << bits;
    EXPECT_TRUE(Near(p.At(kLeft + 250, kTop + 200), 0xFFFFFF, 2)) << bits;
    fs::remove_all(dir_.Path() / "raster");
  }
}

}  // namespace
