// Metafile values: the headers' sizes and checks, loading once and
// retrying after a failure, the native, loader, path property, describe
// and stored form through compiled programs, and metafiles played onto a
// drawing canvas beside libwmf's rendering of the same files.
#include "engine/scene/metafile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <uwmf.h>

#include "engine/display/palette.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/scene/drawcanvas.h"
#include "engine/scene/scene.h"
#include "testkit/metafile_writer.h"
#include "testkit/tempdir.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;
using testkit::MetafilePlaceableHeader;
using testkit::MetafileWriter;

constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

const RegRow kRows[] = {
    T("Metafile", RegReader::kReads),
    N("Metafile_new"),
    {RegKind::kFileLoader, "WMF"},
    N("Files_Load"),
    N("Vars_FindIn"),
    N("Test_Show"),
    N("Test_MetaSize"),
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"shapes", kRows}};
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = enginetest::RunParentsWithValues({"Metafile"});
  return kParents;
}

const enginetest::OverloadMap& Overloads() {
  static const enginetest::OverloadMap kOverloads =
      enginetest::RunOverloadsWithThing({"Test_Show", "Test_MetaSize"});
  return kOverloads;
}

std::uint8_t Show(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  if (e && e->value()) e->value()->describe(s, 0);
  Seen().push_back(s.str());
  return c->returnTop();
}

// Loads the metafile on top and records its size (or that it did not load).
std::uint8_t Load(ExecutionContext* c) {
  auto* m = dynamic_cast<Metafile*>(ValueStack_At(0)->value());
  if (!m || !m->load())
    Seen().push_back("not loaded");
  else
    Seen().push_back(std::to_string(m->width()) + " x " + std::to_string(m->height()));
  return c->returnTop();
}

// A small drawing: a white page, a bordered rectangle.
std::string SmallDrawing() {
  MetafileWriter w;
  w.MapMode(8).WindowOrg(0, 0).WindowExt(100, 50);
  w.Pen(0, 0, 0x0000FF).Brush(0, 0x00FF00).Select(0).Select(1).Rectangle(10, 10, 90, 40);
  return w.Metafile(2);
}

class MetafileTest : public enginetest::ProgramTest {
 protected:
  MetafileTest() : program_(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Natives_add("Test_Show", &Show);
    Natives_add("Test_MetaSize", &Load);
  }
  testkit::Script script() { return testkit::Script(program_); }
  void load(const testkit::Script& code) { loadProgram(program_, Groups(), code); }
  void run(const testkit::Script& code) {
    load(code);
    runToEnd();
  }
  // Binds the tables without running anything, so values can be made here.
  void bindOnly() { load(script()); }

  testkit::EngineProgram program_;
};

// ---- headers ------------------------------------------------------------------------------

TEST(MetafileHeaders, SizesAndChecksFollowTheHeaders) {
  const std::string plain = MetafileWriter().Metafile(0);
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::int32_t width, height;
    std::size_t start;
  };
  const Case cases[] = {
      {"1440 a inch, 1 x 0.5 inch", MetafilePlaceableHeader(0, 0, 1440, 720, 1440) + plain, true, 650, 325,
       22},
      {"box not at 0", MetafilePlaceableHeader(-720, 100, 720, 820, 1440) + plain, true, 650, 325, 22},
      // 65535 units at 1 an inch: the product passes 32 bits on the way.
      {"widest box", MetafilePlaceableHeader(-32768, 0, 32767, 1, 1) + plain, true, 42613478, 650, 22},
      {"checksum off by one", MetafilePlaceableHeader(0, 0, 1440, 720, 1440, 1) + plain, false, 0, 0, 0},
      {"units per inch 0", MetafilePlaceableHeader(0, 0, 1440, 720, 0) + plain, false, 0, 0, 0},
      {"plain metafile", plain, true, 1280, 1280, 0},
      {"type 0, version 0x0100", MetafileWriter().Metafile(0, 0, 0x0100), true, 1280, 1280, 0},
      {"type 2", MetafileWriter().Metafile(0, 2), false, 0, 0, 0},
      {"version 0x0200", MetafileWriter().Metafile(0, 1, 0x0200), false, 0, 0, 0},
      {"placeable header alone", MetafilePlaceableHeader(0, 0, 10, 10, 96), false, 0, 0, 0},
      {"placeable, standard header cut", MetafilePlaceableHeader(0, 0, 10, 10, 96) + plain.substr(0, 17),
       false, 0, 0, 0},
      {"signature cut", MetafilePlaceableHeader(0, 0, 10, 10, 96).substr(0, 10), false, 0, 0, 0},
      {"plain header cut", plain.substr(0, 17), false, 0, 0, 0},
      {"empty", "", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetafileHeaders h;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    ASSERT_EQ(Metafile_readHeaders(bytes, std::min<std::size_t>(c.bytes.size(), 40), c.bytes.size(), &h),
              c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.dataStart, c.start);
  }
}

// ---- loading ------------------------------------------------------------------------------

TEST_F(MetafileTest, LoadsOnceAndAClonesLoadsItsOwn) {
  bindOnly();
  const auto host = put("GAME/A.WMF", MetafilePlaceableHeader(0, 0, 1440, 720, 1440) + SmallDrawing());
  RefPtr<Metafile> m(new Metafile("C:\\GAME\\A.WMF"));
  plat::HMETAFILE first = m->load();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m->width(), 650);
  EXPECT_EQ(m->height(), 325);
  EXPECT_EQ(first->records().size(), 8u);
  std::filesystem::remove(host);  // not read again
  EXPECT_EQ(m->load(), first);

  RefPtr<Metafile> clone(static_cast<Metafile*>(m->copy()));
  EXPECT_EQ(clone->handle(), nullptr);
  EXPECT_EQ(clone->width(), 650);
  EXPECT_TRUE(clone->sameValue(m.get()));
  EXPECT_EQ(clone->load(), nullptr);  // its own load finds no file
}

TEST_F(MetafileTest, ABadFileLeavesTheValueUnloadedAndTheNextUseTriesAgain) {
  bindOnly();
  const std::string head = MetafilePlaceableHeader(0, 0, 100, 50, 72);
  const std::string good = SmallDrawing();
  std::string runsPast = good;
  runsPast[18] = char(0x40);  // the first record claims 64 words
  std::string tooShort = good;
  tooShort[18] = 2;  // a record of 2 words
  const std::string cases[] = {
      head + runsPast,
      head + tooShort,
      head + good.substr(0, 21),  // a record cut inside its size and function
      MetafilePlaceableHeader(0, 0, 100, 50, 72, 7) + good,
  };
  RefPtr<Metafile> m(new Metafile("C:\\GAME\\B.WMF"));
  EXPECT_EQ(m->load(), nullptr);  // no file
  for (const std::string& bytes : cases) {
    put("GAME/B.WMF", bytes);
    EXPECT_EQ(m->load(), nullptr);
    EXPECT_EQ(m->handle(), nullptr);
  }
  put("GAME/B.WMF", head + good);
  EXPECT_NE(m->load(), nullptr);
}

// ---- through compiled programs --------------------------------------------------------------

TEST_F(MetafileTest, MadeByNativeAndLoaderDescribedAndNamingTheirPath) {
  put("GAME/PIC.WMF", MetafilePlaceableHeader(0, 0, 1440, 720, 1440) + SmallDrawing());
  put("GAME/PLAIN.WMF", SmallDrawing());
  testkit::Script s = script();
  s.Cmd("Metafile_new").Str("C:\\GAME\\PIC.WMF").Cmd("Test_Show");
  s.Cmd("Metafile_new").Str("C:\\GAME\\PIC.WMF").Cmd("Test_MetaSize");
  s.Cmd("Metafile_new").Str("C:\\GAME\\PLAIN.WMF").Cmd("Test_MetaSize");
  s.Cmd("Metafile_new").Str("C:\\GAME\\NONE.WMF").Cmd("Test_MetaSize");
  run(s);
  EXPECT_EQ(Seen(),
            (Strings{"Metafile of C:\\GAME\\PIC.WMF{\n} ", "650 x 325", "1280 x 1280", "not loaded"}));

  RefPtr<Thing> loaded = FileLoaders_Load("C:\\GAME\\PIC.WMF");
  auto* byLoader = dynamic_cast<Metafile*>(loaded.get());
  ASSERT_NE(byLoader, nullptr);
  EXPECT_STREQ(byLoader->path(), "C:\\GAME\\PIC.WMF");
  Entry* path = byLoader->getMember(-130, 0);
  ASSERT_TRUE(path && path->value());
  std::ostringstream text;
  path->value()->describe(text, 0);
  EXPECT_NE(text.str().find("C:\\GAME\\PIC.WMF"), std::string::npos) << text.str();

  // Stored as its path and read back unloaded.
  RefPtr<DataBlock> block(DataBlock_NewFromPath(byLoader->path()));
  RefPtr<RefObject> back(Metafile_readData(block.get()));
  auto* read = dynamic_cast<Metafile*>(back.get());
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->sameValue(byLoader));
  EXPECT_EQ(read->handle(), nullptr);
}

// ---- drawn on a canvas beside libwmf ----------------------------------------------------------

// Colour classes both renderings are compared in.
enum : std::uint8_t { kWhite, kRed, kGreen, kBlue, kBlack, kOther };
std::uint8_t ClassOf(int r, int g, int b) {
  auto hi = [](int v) { return v > 200; };
  auto lo = [](int v) { return v < 56; };
  if (hi(r) && hi(g) && hi(b)) return kWhite;
  if (hi(r) && lo(g) && lo(b)) return kRed;
  if (lo(r) && hi(g) && lo(b)) return kGreen;
  if (lo(r) && lo(g) && hi(b)) return kBlue;
  if (lo(r) && lo(g) && lo(b)) return kBlack;
  return kOther;
}
std::uint8_t ClassOfRef(plat::ColorRef c) {
  return ClassOf(plat::ColorRed(c), plat::ColorGreen(c), plat::ColorBlue(c));
}

bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// libwmf's rendering of the file in colour classes (72 dots an inch), or
// empty when it could not make one.
std::vector<std::uint8_t> LibwmfClasses(const std::filesystem::path& wmf, int w, int h) {
  const auto png = wmf.string() + ".png", rgb = wmf.string() + ".rgb";
  const std::string cmd = "wmf2gd -o '" + png + "' '" + wmf.string() + "' >/dev/null 2>&1 && convert '" +
                          png + "' -depth 8 'rgb:" + rgb + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(rgb, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != std::size_t(w) * std::size_t(h) * 3) return {};
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bytes.size(); i += 3)
    out.push_back(ClassOf(std::uint8_t(bytes[i]), std::uint8_t(bytes[i + 1]), std::uint8_t(bytes[i + 2])));
  return out;
}

// Pixels that differ and have no pixel of the other's class within `reach`
// pixels in the other picture.
int FarDifferences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w, int h,
                   int reach, std::string* where) {
  int far = 0;
  auto near = [&](const std::vector<std::uint8_t>& in, int x, int y, std::uint8_t c) {
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && yy >= 0 && xx < w && yy < h && in[std::size_t(yy * w + xx)] == c) return true;
      }
    return false;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y * w + x);
      if (a[i] == b[i]) continue;
      if (near(b, x, y, a[i]) && near(a, x, y, b[i])) continue;
      if (++far <= 5) *where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  return far;
}

// The classes as letters, a row a line.
std::string Grid(const std::vector<std::uint8_t>& in, int w, int h) {
  std::string out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out += ".RGBK?"[std::min<int>(in[std::size_t(y * w + x)], 5)];
    out += '\n';
  }
  return out;
}

class MetafileCanvasTest : public MetafileTest {
 protected:
  // Plays the placeable file onto a canvas of its box (72 units an inch:
  // one unit a pixel) and compares with libwmf: every pixel that differs
  // must find its class within `reach` pixels in the other picture, except
  // at most `allowed` of them.
  void compare(const char* name, const std::string& file, int w, int h, int reach = 1, int allowed = 0) {
    SCOPED_TRACE(name);
    const auto host = put(std::string("GAME/") + name + ".WMF", file);
    RefPtr<Metafile> m(new Metafile(std::string("C:\\GAME\\") + name + ".WMF"));
    RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{w, h}, nullptr));
    ASSERT_TRUE(m->drawInto(*canvas, Rect{0, 0, w - 1, h - 1}, &ClassOfRef));
    std::vector<std::uint8_t> ours;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ours.push_back(canvas->pixelAt(x, y));
    const std::vector<std::uint8_t> theirs = LibwmfClasses(host, w, h);
    ASSERT_FALSE(theirs.empty()) << "libwmf made no picture of " << name;
    std::string where;
    EXPECT_LE(FarDifferences(ours, theirs, w, h, reach, &where), allowed)
        << "first at" << where << "\nours:\n"
        << Grid(ours, w, h) << "libwmf:\n"
        << Grid(theirs, w, h);
  }
  void SetUp() override {
    MetafileTest::SetUp();
    if (!HaveTool("wmf2gd") || !HaveTool("convert")) GTEST_SKIP() << "wmf2gd (libwmf-bin) or convert missing";
    bindOnly();
  }
};

// A white page under every drawing: libwmf fits the drawing's own bounds to
// the picture, so the page makes them the placeable box.
MetafileWriter Page(int w, int h) {
  MetafileWriter m;
  m.MapMode(8).WindowOrg(0, 0).WindowExt(w, h);
  m.Pen(5, 0, 0).Brush(0, 0xFFFFFF).Select(0).Select(1).Rectangle(0, 0, w, h).Delete(0).Delete(1);
  return m;
}

TEST_F(MetafileCanvasTest, HandWrittenShapesMatchLibwmf) {
  constexpr int kW = 120, kH = 90;
  const std::string head = MetafilePlaceableHeader(0, 0, kW, kH, 72);
  struct Case {
    const char* name;
    std::function<void(MetafileWriter&)> draw;
    int reach = 1;
  };
  const Case cases[] = {
      {"RECTS",
       [](MetafileWriter& m) {
         m.Pen(0, 0, 0x0000FF).Brush(0, 0x00FF00).Select(0).Select(1).Rectangle(10, 10, 70, 50);
         m.Brush(1, 0).Select(2).Rectangle(60, 40, 110, 80);
       }},
      {"LINES",
       [](MetafileWriter& m) {
         m.Pen(0, 0, 0xFF0000).Select(0).MoveTo(5, 5).LineTo(115, 30).LineTo(60, 85).LineTo(5, 5);
         m.Polyline({{10, 80}, {40, 60}, {70, 80}, {100, 60}});
       }},
      {"POLYGONS",
       [](MetafileWriter& m) {
         m.Pen(0, 0, 0x000000).Brush(0, 0x0000FF).Select(0).Select(1);
         m.Polygon({{60, 5},
                    {72, 40},
                    {110, 40},
                    {80, 60},
                    {92, 85},
                    {60, 68},
                    {28, 85},
                    {40, 60},
                    {10, 40},
                    {48, 40}});
       }},
      {"POLYPOLY",
       [](MetafileWriter& m) {
         m.Pen(5, 0, 0).Brush(0, 0x00FF00).Select(0).Select(1);
         m.PolyPolygon(
             {{{10, 10}, {110, 10}, {110, 80}, {10, 80}}, {{30, 25}, {90, 25}, {90, 65}, {30, 65}}});
       }},
      // libwmf leaves ellipses unfilled and rounded corners square, and
      // draws ellipses up to two pixels inside the box: outlines only,
      // within two pixels.
      {"ELLIPSES",
       [](MetafileWriter& m) {
         m.Pen(0, 0, 0x0000FF)
             .Brush(1, 0)
             .Select(0)
             .Select(1)
             .Ellipse(10, 10, 110, 80)
             .Ellipse(30, 30, 90, 60);
       },
       2},
  };
  for (const Case& c : cases) {
    MetafileWriter m = Page(kW, kH);
    c.draw(m);
    compare(c.name, head + m.Metafile(3), kW, kH, c.reach);
  }
}

// Drawn with the canvas's own palette, as a shape is: each colour becomes
// its nearest entry.
TEST_F(MetafileTest, ColoursBecomeTheCanvasPalettesNearestEntries) {
  bindOnly();
  put("GAME/PAL.WMF", MetafilePlaceableHeader(0, 0, 100, 50, 72) + SmallDrawing());
  RefPtr<Metafile> m(new Metafile("C:\\GAME\\PAL.WMF"));
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{100, 50}, nullptr));
  // 6-bit entries: black, dark red, red, green.
  const std::uint8_t triples[] = {0, 0, 0, 30, 0, 0, 63, 0, 0, 0, 63, 0};
  RefPtr<VgaPalette> palette(new VgaPalette(4, triples));
  canvas->setPalette(*palette);
  ASSERT_TRUE(m->drawInto(*canvas, Rect{0, 0, 99, 49}));
  EXPECT_EQ(canvas->pixelAt(10, 10), 2);    // the red border
  EXPECT_EQ(canvas->pixelAt(50, 25), 3);    // the green fill
  EXPECT_EQ(canvas->pixelAt(5, 5), 255);    // untouched
  EXPECT_EQ(canvas->pixelAt(90, 40), 255);  // the box's far corner is left out
}

// libwmf blends stretched pictures, so they are checked against the
// source pixels: each of the 4 x 3 pixels covers 20 x 20 of the canvas.
TEST_F(MetafileTest, StretchedPicturesCoverTheirDestination) {
  bindOnly();
  const std::vector<std::uint8_t> px{0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1};
  MetafileWriter w;
  w.MapMode(8).WindowOrg(0, 0).WindowExt(120, 90);
  w.StretchDib(20, 15, 80, 60, 4, 3,
               testkit::MetafileDib8(4, 3, {0x0000FF, 0x00FF00, 0xFF0000, 0x000000}, px));
  // A header that claims more rows than the record holds is skipped.
  w.StretchDib(0, 0, 120, 90, 4, 30, testkit::MetafileDib8(4, 3, {0x0000FF}, px).replace(8, 1, 1, char(30)));
  put("GAME/DIB.WMF", MetafilePlaceableHeader(0, 0, 120, 90, 72) + w.Metafile(0));
  RefPtr<Metafile> m(new Metafile("C:\\GAME\\DIB.WMF"));
  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{120, 90}, nullptr));
  ASSERT_TRUE(m->drawInto(*canvas, Rect{0, 0, 119, 89}, [](plat::ColorRef c) {
    return std::uint8_t(c == 0x0000FF ? 1 : c == 0x00FF00 ? 2 : c == 0xFF0000 ? 3 : c == 0 ? 4 : 9);
  }));
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const bool inside = x >= 20 && x < 100 && y >= 15 && y < 75;
      const int want = inside ? px[std::size_t((y - 15) / 20 * 4 + (x - 20) / 20)] + 1 : 255;
      ASSERT_EQ(canvas->pixelAt(x, y), want) << x << "," << y;
    }
}

// Files written by libuemf, an independent writer of the format. The pen
// is 0 wide: libwmf draws 1-unit pens on the far edges of rectangles, where
// the format draws both widths one pixel wide inside them.
TEST_F(MetafileCanvasTest, FilesWrittenByLibuemfMatchLibwmf) {
  constexpr int kW = 108, kH = 90;  // whole inches in halves and quarters: exact in floats
  const testkit::TempDir dir;       // of this test alone: the program's stress copy runs beside it
  const std::string path = (dir.Path() / "uemf.wmf").string();
  WMFTRACK* wt = nullptr;
  WMFHANDLES* wht = nullptr;
  ASSERT_EQ(wmf_start(path.c_str(), 100000, 10000, &wt), 0);
  ASSERT_EQ(wmf_htable_create(16, 16, &wht), 0);
  U_PAIRF size{kW / 72.0f, kH / 72.0f};
  auto add = [&](char* rec) { wmf_append(reinterpret_cast<U_METARECORD*>(rec), wt, 1); };
  wmf_header_append(reinterpret_cast<U_METARECORD*>(U_WMRHEADER_set(&size, 72)), wt, 1);
  add(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
  add(U_WMRSETWINDOWEXT_set(U_POINT16{kW, kH}));
  add(U_WMRSETWINDOWORG_set(U_POINT16{0, 0}));
  std::uint32_t pen = 0, brush = 0, red = 0, blue = 0;
  add(wcreatepenindirect_set(&pen, wht, U_PEN_set(U_PS_NULL, 1, U_RGB(0, 0, 0))));
  add(wselectobject_set(pen, wht));
  add(wcreatebrushindirect_set(&brush, wht, U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(255, 255, 255), 0)));
  add(wselectobject_set(brush, wht));
  add(U_WMRRECTANGLE_set(U_RECT16{0, 0, kW, kH}));
  add(wcreatepenindirect_set(&red, wht, U_PEN_set(U_PS_SOLID, 0, U_RGB(255, 0, 0))));
  add(wselectobject_set(red, wht));
  add(wcreatebrushindirect_set(&blue, wht, U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(0, 0, 255), 0)));
  add(wselectobject_set(blue, wht));
  add(U_WMRRECTANGLE_set(U_RECT16{5, 5, 45, 35}));
  const U_POINT16 tri[] = {{60, 10}, {95, 70}, {25, 70}};
  add(U_WMRPOLYGON_set(3, tri));
  std::uint32_t hollow = 0;
  add(wcreatebrushindirect_set(&hollow, wht, U_WLOGBRUSH_set(U_BS_NULL, U_RGB(0, 0, 0), 0)));
  add(wselectobject_set(hollow, wht));
  add(U_WMRELLIPSE_set(U_RECT16{10, 40, 50, 75}));
  add(U_WMREOF_set());
  ASSERT_EQ(wmf_finish(wt), 0);
  wmf_free(&wt);
  wmf_htable_free(&wht);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // libwmf puts this file's rectangle one pixel wider, which leaves a few
  // pixels where its corner meets the triangle's edge.
  compare("UEMF", bytes, kW, kH, 2, 4);
}

}  // namespace
