// Metafiles: the record stream's checks, the player's device context
// (mapping, objects, saved states) and its refusals, and the cairo target.
#include "platform/metafile.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "testkit/metafile_writer.h"

namespace {

using testkit::MetafileWriter;

plat::HMETAFILE Read(const std::string& bytes) {
  return plat::SetMetaFileBitsEx(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

TEST(MetafileReader, TheWholeRecordStreamMustFit) {
  const std::string good = MetafileWriter().Rectangle(0, 0, 5, 5).MoveTo(1, 1).Metafile(0);
  std::string noEnd = good.substr(0, good.size() - 6);  // stops at the end of the data
  std::string headerSize = good;
  headerSize[2] = 8;
  std::string shortRecord = good;
  shortRecord[18] = 2;
  std::string pastEnd = good;
  pastEnd[18] = 100;
  struct Case {
    const char* what;
    std::string bytes;
    int records;  // -1: refused
  };
  const Case cases[] = {
      {"two records and the end", good, 2},
      {"no end record", noEnd, 2},
      {"header alone", good.substr(0, 18), 0},
      {"17 bytes", good.substr(0, 17), -1},
      {"header size not 9 words", headerSize, -1},
      {"a record of 2 words", shortRecord, -1},
      {"a record past the data", pastEnd, -1},
      {"a record cut in its head", good.substr(0, 18 + 4), -1},
      {"a record cut in its parameters", good.substr(0, 18 + 10), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::HMETAFILE m = Read(c.bytes);
    if (c.records < 0) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(int(m->records().size()), c.records);
    EXPECT_TRUE(plat::DeleteMetaFile(m));
  }
  EXPECT_FALSE(plat::DeleteMetaFile(nullptr));
  EXPECT_EQ(plat::SetMetaFileBitsEx(plat::GlobalBlock()), nullptr);
}

// Records what it is asked to draw, one line a call.
class RecordingTarget : public plat::MetaTarget {
 public:
  std::vector<std::string> calls;
  static std::string Points(std::span<const plat::MetaPoint> ps) {
    std::string s;
    for (const auto& p : ps) s += " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
    return s;
  }
  void fill(std::span<const std::vector<plat::MetaPoint>> rings, bool winding, plat::ColorRef c) override {
    std::string s = std::string(winding ? "fill winding " : "fill ") + std::to_string(c);
    for (const auto& r : rings) s += " [" + Points(r) + " ]";
    calls.push_back(s);
  }
  void stroke(std::span<const plat::MetaPoint> ps, bool closed, plat::ColorRef c, double w) override {
    calls.push_back(std::string(closed ? "ring " : "line ") + std::to_string(c) + " w" +
                    std::to_string(int(w)) + Points(ps));
  }
  void picture(double x0, double y0, double x1, double y1, int w, int h,
               std::span<const std::uint32_t>) override {
    calls.push_back("picture " + std::to_string(int(x0)) + "," + std::to_string(int(y0)) + " " +
                    std::to_string(int(x1)) + "," + std::to_string(int(y1)) + " " + std::to_string(w) + "x" +
                    std::to_string(h));
  }
};

std::vector<std::string> Play(const std::string& bytes, plat::MetaPlayReport* report,
                              const plat::MetaPlayState& start = plat::MetaPlayState_forBox(0, 0, 1, 1, 0, 0,
                                                                                            1, 1)) {
  plat::HMETAFILE m = Read(bytes);
  EXPECT_NE(m, nullptr);
  RecordingTarget t;
  EXPECT_TRUE(plat::PlayMetaFile(t, m, start, report));
  plat::DeleteMetaFile(m);
  return t.calls;
}

TEST(MetafilePlayer, WindowMappingObjectsAndSavedStates) {
  MetafileWriter w;
  w.MapMode(8).WindowOrg(100, 0).WindowExt(200, 100);
  w.Pen(0, 0, 0x0000FF).Brush(0, 0x00FF00).Select(0).Select(1);
  w.Rectangle(120, 20, 200, 60);                // the fill, then the outline inside it
  w.Record(0x001E, {});                         // saved
  w.WindowExt(100, 50).Pen(5, 0, 0).Select(2);  // twice the scale, no pen
  w.Polygon({{100, 0}, {110, 0}, {110, 10}});
  w.Record(0x0127, {-1});  // restored: the first mapping and pen
  w.MoveTo(100, 0).LineTo(300, 100);
  w.Delete(1).Rectangle(100, 0, 110, 10);  // the deleted brush stays selected
  plat::MetaPlayReport report;
  const auto calls = Play(w.Metafile(3), &report, plat::MetaPlayState_forBox(0, 0, 1, 1, 0, 0, 100, 50));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "fill 65280 [ 10,10 50,10 50,30 10,30 ]",
                       "ring 255 w1 10,10 49,10 49,29 10,29",
                       "fill 65280 [ 0,0 10,0 10,10 ]",
                       "line 255 w1 0,0 100,50",
                       "fill 65280 [ 0,0 5,0 5,5 0,5 ]",
                       "ring 255 w1 0,0 4,0 4,4 0,4",
                   }));
  EXPECT_EQ(report.skipped, 0);
}

TEST(MetafilePlayer, RecordsThatDoNotFitAreSkippedNotRead) {
  MetafileWriter w;
  w.Pen(0, 0, 0x0000FF);
  w.Select(1).Select(7).Delete(9);                 // empty slot, outside the table (2 slots)
  w.Record(0x0324, {50, 0, 0, 10, 0});             // 50 points claimed, 2 there
  w.Record(0x0538, {2, 3, 40, 0, 0, 1, 1, 2, 2});  // counts beyond the record
  w.Record(0x041B, {1, 2});                        // a rectangle without its corners
  w.Record(0x0F43, {0x20, 0xCC, 0, 3, 4, 0, 0, 3, 4, 0, 0, 40, 0});  // a DIB header cut short
  w.Record(0x0F43, {0x20, 0xCC, 0, 1, 1, 0, 0, 1, 1, 0, 0, 40, 0, 1, 0, 0x7FFF, 0,
                    1,    8,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0});  // 32767 rows claimed
  w.Record(0x0626, {1, 2, 3});            // a record the player does not know
  w.Select(0).MoveTo(0, 0).LineTo(3, 4);  // still plays after all that
  plat::MetaPlayReport report;
  const auto calls = Play(w.Metafile(2), &report);
  EXPECT_EQ(calls, (std::vector<std::string>{"line 255 w1 0,0 3,4"}));
  EXPECT_EQ(report.skipped, 9);
  EXPECT_EQ(report.played, 4);
}

// Objects go into the lowest free slot of the table, whatever order the
// creates and deletes come in; a create with no free slot is lost. A
// random sequence of both against a model of the table.
TEST(MetafilePlayer, CreatesTakeTheLowestFreeSlot) {
  constexpr int kSlots = 8;
  std::mt19937 random(117);
  for (int round = 0; round < 20; ++round) {
    MetafileWriter w;
    std::vector<int> model(kSlots, -1);  // the pen colour in each slot
    for (int step = 0; step < 60; ++step) {
      if (random() % 3 == 0) {
        const int slot = static_cast<int>(random() % kSlots);
        w.Delete(slot);
        model[std::size_t(slot)] = -1;
      } else {
        const int colour = round * 100 + step;
        w.Pen(0, 0, std::uint32_t(colour));
        const auto free = std::find(model.begin(), model.end(), -1);
        if (free != model.end()) *free = colour;
      }
    }
    std::vector<std::string> expected;
    for (int slot = 0; slot < kSlots; ++slot) {
      w.Select(slot).MoveTo(0, 0).LineTo(1, slot + 1);
      const int colour = model[std::size_t(slot)];
      if (colour >= 0)
        expected.push_back("line " + std::to_string(colour) + " w1 0,0 1," + std::to_string(slot + 1));
    }
    // a slot left empty keeps the pen selected before it, so only the
    // lines drawn after selecting a filled slot are compared
    plat::MetaPlayReport report;
    const auto calls = Play(w.Metafile(kSlots), &report);
    std::vector<std::string> drawn;
    for (const std::string& c : calls) {
      if (c.rfind("line ", 0) == 0) drawn.push_back(c);
    }
    ASSERT_EQ(drawn.size(), std::size_t(kSlots)) << "round " << round;
    std::vector<std::string> fromFilled;
    for (int slot = 0; slot < kSlots; ++slot)
      if (model[std::size_t(slot)] >= 0) fromFilled.push_back(drawn[std::size_t(slot)]);
    EXPECT_EQ(fromFilled, expected) << "round " << round;
  }
}

// Played onto an image with cairo: the fill leaves out the right and bottom
// edges, the outline runs on the pixels inside them.
TEST(MetafileCairo, RectangleFillAndOutlinePixels) {
  MetafileWriter w;
  w.MapMode(8).WindowOrg(0, 0).WindowExt(40, 30);
  w.Pen(0, 0, 0x0000FF).Brush(0, 0x00FF00).Select(0).Select(1).Rectangle(5, 5, 35, 25);
  plat::HMETAFILE m = Read(w.Metafile(2));
  ASSERT_NE(m, nullptr);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  auto target = plat::MetaTarget_cairo(cr);
  ASSERT_TRUE(plat::PlayMetaFile(*target, m, plat::MetaPlayState_forBox(0, 0, 40, 30, 0, 0, 40, 30)));
  cairo_surface_flush(s);
  const auto* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
      const bool inside = x >= 5 && x <= 34 && y >= 5 && y <= 24;
      const bool edge = inside && (x == 5 || x == 34 || y == 5 || y == 24);
      const std::uint32_t want = edge ? 0xFF0000 : inside ? 0x00FF00 : 0xFFFFFF;
      ASSERT_EQ(px, want) << x << "," << y;
    }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  plat::DeleteMetaFile(m);
}

}  // namespace
