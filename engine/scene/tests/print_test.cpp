// Printing through compiled programs: pages printed to a PDF file (the
// settings name it) and rasterised by pdftoppm, checked where bitmaps, tile
// maps, text and metafiles land; failures and Cancel through a stand-in
// printer; the printer pen; string boxes turned into text.
#include "engine/scene/print.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/display/bitmap_value.h"
#include "engine/display/cancel_dialog.h"
#include "engine/display/clipboard.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/menu_draw.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/messages.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/scene/metafile.h"
#include "engine/scene/pen.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "engine/scene/stringpoint.h"
#include "testkit/lzh2_writer.h"
#include "testkit/memory_bitmap.h"
#include "testkit/metafile_writer.h"
#include "testkit/palette_files.h"
#include "testkit/til_files.h"

namespace {

using enginetest::AddArg;
using enginetest::Seen;

constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

const RegRow kRows[] = {
    T("ConditionValue"),
    T("String", RegReader::kReads),
    T("StringPoint"),
    T("Coordinate2D"),
    T("DistanceValue"),
    T("Bitmap value"),
    T("Tile map", RegReader::kReads),
    N("TileMap_load"),
    T("Metafile", RegReader::kReads),
    N("Metafile_new"),
    T("Pen"),
    T("Style"),
    N("Print_hasPrinter"),
    N("Print_printerName"),
    N("Print_setup"),
    N("Print_wasCancelled"),
    N("Print_properties"),
    N("Print_startDoc"),
    N("Print_startDocTitled"),
    N("Print_endDoc"),
    N("Print_pageWidth"),
    N("Print_pageHeight"),
    N("Print_paperWidth"),
    N("Print_paperHeight"),
    N("Print_bitmapToCorner"),
    N("Print_bitmapWidth"),
    N("Print_bitmapHeight"),
    N("Print_text"),
    N("Print_textSized"),
    N("Print_textFace"),
    N("Print_textWithPen"),
    N("Print_setStylePen"),
    N("Print_metafile"),
    N("Print_metafileToCorner"),
    N("Print_metafileWidth"),
    N("Print_metafileHeight"),
    T("PrinterPen"),
    N("PrinterPen_new"),
    N("Memory_requestCollection"),
    N("V_Arg"),
    N("V_Keep"),
    N("V_Cancel"),
    N("V_Show"),
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"print", kRows}};
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    auto p = enginetest::RunParents();
    for (const char* c : {"ConditionValue", "String", "StringPoint", "Coordinate2D", "DistanceValue",
                          "Bitmap value", "Metafile", "Style"})
      p[c] = "ThingValue";
    p["Tile map"] = "Thing";
    p["Pen"] = "Item";
    p["PrinterPen"] = "Pen";
    return p;
  }();
  return kParents;
}

const std::map<std::string, std::vector<std::vector<std::string>>>& Overloads() {
  static const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = [] {
    auto o = enginetest::RunOverloads();
    auto things = [](int n) {
      return std::vector<std::vector<std::string>>{std::vector<std::string>(n, "Thing")};
    };
    for (const char* n : {"Print_startDocTitled", "V_Keep", "V_Show"}) o[n] = things(1);
    for (const char* n : {"Print_setStylePen", "Print_metafile", "PrinterPen_new"}) o[n] = things(2);
    for (const char* n : {"Print_bitmapToCorner", "Print_bitmapWidth", "Print_bitmapHeight", "Print_text",
                          "Print_metafileToCorner", "Print_metafileWidth", "Print_metafileHeight"})
      o[n] = things(3);
    for (const char* n : {"Print_textSized", "Print_textWithPen"}) o[n] = things(4);
    o["Print_textFace"] = things(5);
    return o;
  }();
  return kOverloads;
}

// Records the top value: a number's integer, a condition's truth, else its class.
std::uint8_t Show(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  if (auto* q = dynamic_cast<Quantity*>(v))
    Seen().push_back(std::to_string(q->integer()));
  else if (auto* b = dynamic_cast<ConditionValue*>(v))
    Seen().push_back(b->truth() ? "true" : "false");
  else if (ScriptText_is(v))
    Seen().push_back(ScriptText_narrow(static_cast<ScriptText*>(v)->text()));
  else
    Seen().push_back("?");
  return c->returnTop();
}

std::uint8_t PressCancel(ExecutionContext* c) {
  Print_cancelPressed();
  return c->returnNothing();
}

// Page units: 1/25.6 mm.
std::int32_t Mm(double mm) { return std::int32_t(mm * 25.6); }

// An RGB raster read from a binary PPM.
struct Raster {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

// Rasterises the PDF's first page at `dpi` with pdftoppm.
Raster Rasterise(const std::filesystem::path& pdf, int dpi) {
  const std::filesystem::path out = pdf.parent_path() / "page";
  const std::string command = "pdftoppm -r " + std::to_string(dpi) + " -singlefile -f 1 -l 1 '" +
                              pdf.string() + "' '" + out.string() + "'";
  Raster r;
  if (std::system(command.c_str()) != 0) return r;
  std::ifstream in(out.string() + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return Raster{};
  r.rgb.resize(std::size_t(r.width) * std::size_t(r.height) * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
  return r;
}

// Counts of the pixels of a raster rectangle by colour class.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) return false;
  return true;
}

class PrintTest : public enginetest::ProgramTest {
 protected:
  PrintTest() : program_(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    enginetest::ResetTestValues();
    Print_resetForTesting();
    FileNameAssoc_resetForTesting();
    boxes_.Clear();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Display_registerNatives();
    Natives_add("V_Arg", &enginetest::PushMadeArg);
    Natives_add("V_Keep", &enginetest::KeepTop);
    Natives_add("V_Cancel", &PressCancel);
    Natives_add("V_Show", &Show);
    pdf_ = enginetest::DriveC() / "printed.pdf";
    enginetest::Settings()["PrintToFile"] = pdf_.string();
  }
  void TearDown() override {
    Print_resetForTesting();
    plat::SetPrintService(nullptr);
    ScriptText_setFactory(nullptr);
    FileNameAssoc_resetForTesting();
    enginetest::ResetTestValues();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  void run(const testkit::Script& code) { runCleanly(program_, Groups(), code); }
  // Pushes a value made when the program runs.
  static testkit::Script& arg(testkit::Script& s, enginetest::MakeValue make) {
    return s.Cmd("V_Arg").Int32(AddArg(std::move(make)));
  }
  static testkit::Script& at(testkit::Script& s, double xMm, double yMm) {
    return arg(s, [=] { return Coordinate2D_New(Mm(xMm), Mm(yMm)); });
  }
  static testkit::Script& mm(testkit::Script& s, double v) {
    return arg(s, [=] { return UnitQuantity_NewReal(QuantityKind::kDistance, v); });
  }
  static testkit::Script& text(testkit::Script& s, const std::u16string& t) {
    return arg(s, [=] { return ScriptText_newWide(t); });
  }
  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes_.Boxes()) texts.push_back(b.text + " | " + b.caption);
    return texts;
  }
  // The printed page at 150 dots an inch: pixel of a point in millimetres
  // from the A4 sheet's bottom-left corner.
  Raster page() { return Rasterise(pdf_, 150); }
  static int Px(double mm) { return int(mm / 25.4 * 150 + 0.5); }
  static std::uint32_t Pixel(const Raster& r, double xMm, double yMm) {
    return r.at(Px(xMm), r.height - 1 - Px(yMm));
  }

  std::filesystem::path pdf_;
  testkit::EngineProgram program_;
};

// A 100 x 50 bitmap: the top half red, the bottom half blue, its left
// fifth index 255 (black in the palette).
RefPtr<testkit::MemoryBitmap> Flag(bool transparent) {
  RefPtr<PaletteFrap> frap(new PaletteFrap(256));
  std::uint8_t* e = frap->palette()->entries();
  e[1 * 3] = 63;      // 1 red
  e[2 * 3 + 2] = 63;  // 2 blue
  RefPtr<testkit::MemoryBitmap> b(new testkit::MemoryBitmap(100, 50, frap.get(), transparent));
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) b->at(x, y) = x < 20 ? 255 : y < 25 ? 1 : 2;
  return b;
}

constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0, kRed = 0xFC0000, kBlue = 0x0000FC;

TEST_F(PrintTest, ABitmapPrintsUprightAtItsPlaceAndClearUnderIndex255) {
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    TearDown();
    SetUp();
    testkit::Script s = script();
    s.Cmd("Print_startDoc");
    arg(s, [=] { return BitmapValue_New(Flag(transparent).get()); });
    at(s, 30, 200);
    mm(s, 20).Cmd("Print_bitmapWidth").Cmd("Print_endDoc");
    run(s);
    EXPECT_TRUE(boxes().empty()) << boxes()[0];
    const Raster r = page();
    ASSERT_NEAR(r.width, Px(210), 1);
    // 20 mm wide, 10 mm high: from (30, 200) to (50, 210), y upwards
    EXPECT_TRUE(Near(Pixel(r, 45, 208), kRed));   // top half
    EXPECT_TRUE(Near(Pixel(r, 45, 202), kBlue));  // bottom half
    EXPECT_TRUE(Near(Pixel(r, 31, 205), transparent ? kWhite : kBlack));
    for (auto [x, y] : {std::pair{28.5, 205.0}, {51.5, 205.0}, {40.0, 198.5}, {40.0, 211.5}})
      EXPECT_TRUE(Near(Pixel(r, x, y), kWhite)) << x << "," << y;
  }
}

TEST_F(PrintTest, BitmapSizesByCornerWidthAndHeight) {
  // the same 20 x 10 mm place three ways
  struct Case {
    const char* native;
    std::function<void(testkit::Script&)> size;
  };
  const Case cases[] = {
      {"Print_bitmapToCorner", [](testkit::Script& s) { at(s, 50, 210); }},
      {"Print_bitmapWidth", [](testkit::Script& s) { mm(s, 20); }},
      {"Print_bitmapHeight", [](testkit::Script& s) { mm(s, 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    TearDown();
    SetUp();
    testkit::Script s = script();
    s.Cmd("Print_startDoc");
    arg(s, [] { return BitmapValue_New(Flag(false).get()); });
    at(s, 30, 200);
    c.size(s);
    s.Cmd(c.native).Cmd("Print_endDoc");
    run(s);
    const Raster r = page();
    EXPECT_TRUE(Near(Pixel(r, 49, 209), kRed));
    EXPECT_TRUE(Near(Pixel(r, 49, 201), kBlue));
    EXPECT_TRUE(Near(Pixel(r, 51, 205), kWhite));
    EXPECT_TRUE(Near(Pixel(r, 40, 211), kWhite));
  }
}

TEST_F(PrintTest, TileMapsPrintTheirTilesInRows) {
  // four 4 x 2 tiles of one colour each: the bottom row first in the file
  auto tile = [](std::uint8_t c) {
    return testkit::LzH2RawPicture(std::vector<std::uint8_t>(8, c), 4, 2, 1, false, 1);
  };
  put("GAME/A.CMP", tile(1));
  put("GAME/B.CMP", tile(2));
  put("GAME/C.CMP", tile(3));
  put("GAME/D.CMP", tile(4));
  put("GAME/M.PAL", testkit::PalFileText({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}));
  put("GAME/M.TIL",
      testkit::TilFileText(
          {{"A.CMP", 0, 0, 4, 2}, {"B.CMP", 4, 0, 8, 2}, {"C.CMP", 0, 2, 4, 4}, {"D.CMP", 4, 2, 8, 4}},
          "M.PAL"));
  testkit::Script s = script();
  s.Cmd("Print_startDoc").Cmd("TileMap_load").Str("C:\\GAME\\M.TIL");
  at(s, 20, 100);
  at(s, 100, 140).Cmd("Print_bitmapToCorner").Cmd("Print_endDoc");
  run(s);
  const Raster r = page();
  // an 80 x 40 mm map: bottom row A B, top row C D
  EXPECT_TRUE(Near(Pixel(r, 40, 110), 0xFC0000));
  EXPECT_TRUE(Near(Pixel(r, 80, 110), 0x00FC00));
  EXPECT_TRUE(Near(Pixel(r, 40, 130), 0x0000FC));
  EXPECT_TRUE(Near(Pixel(r, 80, 130), 0xFCFC00));
  EXPECT_TRUE(Near(Pixel(r, 60, 142), kWhite));
}

// Dark pixels inside and outside a rectangle (millimetres from the bottom-left).
std::pair<int, int> DarkInsideOutside(const Raster& r, double x0, double y0, double x1, double y1) {
  int inside = 0, outside = 0;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      if (!Near(r.at(x, y), kBlack)) continue;
      const double xm = x * 25.4 / 150, ym = (r.height - 1 - y) * 25.4 / 150;
      (xm >= x0 && xm <= x1 && ym >= y0 && ym <= y1 ? inside : outside)++;
    }
  }
  return {inside, outside};
}

TEST_F(PrintTest, TextPrintsInItsBoxAndAStringPointContinues) {
  std::u16string words;
  for (int i = 0; i < 20; ++i) words += u"word ";
  ::Kept<String> long_text(new String(words));  // held across the run
  testkit::Script s = script();
  text(s, u"Title").Cmd("Print_startDocTitled");
  // asking about the printer while a document is open changes nothing
  s.Cmd("Print_hasPrinter").Cmd("V_Show").Cmd("Print_printerName").Cmd("V_Show");
  text(s, u"Hello printer");
  at(s, 20, 250);
  at(s, 120, 230).Cmd("Print_text");
  // a string point: only what fits in a 30 x 8 mm box, then it moves on
  arg(s, [&] { return new StringPoint(long_text.get(), 0); }).Cmd("V_Keep");
  at(s, 20, 100);
  at(s, 50, 92).Cmd("Print_text").Cmd("Print_endDoc");
  run(s);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(Seen(), (std::vector<std::string>{"true", "PDF file"}));
  const Raster r = page();
  const auto [in, out] = DarkInsideOutside(r, 20, 230, 120, 250);
  EXPECT_GT(in, 200);
  const auto [in2, out2] = DarkInsideOutside(r, 20, 92, 50, 100);
  EXPECT_GT(in2, 200);
  EXPECT_EQ(out, in2);  // nothing outside the two boxes
  auto* point = dynamic_cast<StringPoint*>(enginetest::LastKept());
  ASSERT_NE(point, nullptr);
  EXPECT_GT(point->pos().position, 0);
  EXPECT_LT(point->pos().position, 100);
}

// A style's pen stays set for the document when the script keeps no
// reference to it and memory is collected before the text prints: bold
// text comes out at the style pen's 48 points (capitals about 12 mm tall),
// not at the 12 points of a pen made for the style.
TEST_F(PrintTest, AStylePenSetEarlierPrintsItsStyleAfterACollection) {
  testkit::Script s = script();
  s.Cmd("Print_startDoc");
  arg(s, [] { return new Style(false, true, 0); });
  arg(s, [] { return new PrinterPen(48, "modern"); }).Cmd("Print_setStylePen");
  s.Cmd("Memory_requestCollection").Cmd("Test_WaitFrame");
  text(s, u"<b>HH</b>");
  at(s, 20, 250);
  at(s, 190, 150).Cmd("Print_text").Cmd("Print_endDoc");
  run(s);
  const Raster r = page();
  const auto [in, out] = DarkInsideOutside(r, 20, 150, 190, 250);
  EXPECT_GT(in, 200);
  EXPECT_EQ(out, 0);
  int top = r.height, bottom = -1;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (Near(r.at(x, y), kBlack)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  const double tallMm = (bottom - top + 1) * 25.4 / 150;
  EXPECT_GT(tallMm, 9.0);
  EXPECT_LT(tallMm, 16.0);
}

TEST_F(PrintTest, AMetafileRectanglePrintsInPlace) {
  testkit::MetafileWriter w;
  w.Pen(0, 0, 0x000000).Brush(0, 0x0000FF).Select(0).Select(1).Rectangle(0, 0, 1000, 500);
  put("GAME/R.WMF", testkit::MetafilePlaceableHeader(0, 0, 1000, 500, 1000) + w.Metafile(2));
  testkit::Script s = script();
  s.Cmd("Print_startDoc").Cmd("Metafile_new").Str("C:\\GAME\\R.WMF");
  at(s, 40, 150);
  mm(s, 50).Cmd("Print_metafileWidth").Cmd("Print_endDoc");
  run(s);
  const Raster r = page();
  // 50 x 25 mm of red from (40, 150)
  EXPECT_TRUE(Near(Pixel(r, 65, 162), 0xFF0000));
  EXPECT_TRUE(Near(Pixel(r, 42, 152), 0xFF0000));
  EXPECT_TRUE(Near(Pixel(r, 88, 173), 0xFF0000));
  for (auto [x, y] : {std::pair{38.0, 160.0}, {92.0, 160.0}, {65.0, 148.0}, {65.0, 177.0}})
    EXPECT_TRUE(Near(Pixel(r, x, y), kWhite)) << x << "," << y;
}

TEST_F(PrintTest, FailuresAndCancelTellTheUser) {
  plat::FakePrintService fake;
  plat::SetPrintService(&fake);
  struct Case {
    const char* what;
    bool noDestination, failSubmit, cancel, noBitmaps;
    std::vector<std::string> boxes;
    int submitted;
  };
  const std::string init = std::string(Msg_get("PRINIT")) + " | " + Msg_get("ERROR");
  const std::string error = std::string(Msg_get("PRERROR")) + " | " + Msg_get("ERROR");
  const std::string cancelled = std::string(Msg_get("PRCANUSR")) + " | " + Msg_get("PRINTING");
  const std::string noBitmaps = std::string(Msg_get("PRBITMAP")) + " | " + Msg_get("WARNING");
  const Case cases[] = {
      {"printed", false, false, false, false, {}, 1},
      {"no printer", true, false, false, false, {init}, 0},
      {"refused", false, true, false, false, {error}, 0},
      {"cancelled", false, false, true, false, {cancelled}, 0},
      {"no bitmaps", false, false, false, true, {noBitmaps}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    enginetest::Settings()["PrintToFile"] = "";
    plat::SetPrintService(&fake);
    fake.noDestination = c.noDestination;
    fake.failSubmit = c.failSubmit;
    fake.geometry.canPrintBitmaps = !c.noBitmaps;
    fake.submitted = 0;
    testkit::Script s = script();
    s.Cmd("Print_startDoc");
    arg(s, [] { return BitmapValue_New(Flag(false).get()); });
    at(s, 30, 200);
    mm(s, 20).Cmd("Print_bitmapWidth");
    text(s, u"x");
    at(s, 10, 10);
    at(s, 60, 0).Cmd("Print_text");
    if (c.cancel) s.Cmd("V_Cancel");
    s.Cmd("Print_wasCancelled").Cmd("V_Show").Cmd("Print_endDoc");
    run(s);
    EXPECT_EQ(Seen(), std::vector<std::string>{c.cancel ? "true" : "false"});
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(fake.submitted, c.submitted);
    EXPECT_EQ(Print_dialogShown(), false);
  }
}

// A second start inside a document fails with the error box and the first
// document still prints at its end; a print setup during a document leaves
// no document to end: the end reports the error and printing stops (its
// dialog no longer holds the window's input), or tells of the Cancel
// pressed before the setup; a text size at the largest
// integer prints.
TEST_F(PrintTest, StartsAndSetupsInsideADocument) {
  const std::string error = std::string(Msg_get("PRERROR")) + " | " + Msg_get("ERROR");
  const std::string cancelled = std::string(Msg_get("PRCANUSR")) + " | " + Msg_get("PRINTING");
  struct Case {
    const char* what;
    bool restart, cancel, setup, hugeText;
    std::vector<std::string> seen;
    std::vector<std::string> boxes;
    bool printed;
  };
  const Case cases[] = {
      {"a second start", true, false, false, false, {}, {error}, true},
      {"a setup", false, false, true, false, {"true"}, {error}, false},
      {"a setup after Cancel", false, true, true, false, {"true"}, {cancelled}, false},
      {"a text of the largest size", false, false, false, true, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testkit::Script s = script();
    s.Cmd("Print_startDoc");
    arg(s, [] { return BitmapValue_New(Flag(false).get()); });
    at(s, 30, 200);
    mm(s, 20).Cmd("Print_bitmapWidth");
    if (c.restart) text(s, u"Second").Cmd("Print_startDocTitled");
    if (c.cancel) s.Cmd("V_Cancel");
    if (c.setup) s.Cmd("Print_setup").Cmd("V_Show");
    if (c.hugeText) {
      text(s, u"x");
      at(s, 10, 10);
      at(s, 60, 0);
      arg(s, [] { return NumberValue_NewInteger(2147483647); }).Cmd("Print_textSized");
    }
    s.Cmd("Print_endDoc");
    run(s);
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_FALSE(Print_dialogShown());
    EXPECT_FALSE(CancelDialog_shown());
    ASSERT_EQ(std::filesystem::exists(pdf_), c.printed);
    if (c.printed) {
      const Raster r = page();
      EXPECT_TRUE(Near(Pixel(r, 45, 208), kRed));
      EXPECT_TRUE(Near(Pixel(r, 45, 202), kBlue));
    }
  }
}

TEST_F(PrintTest, PageAndPaperSizes) {
  plat::FakePrintService fake;
  fake.geometry.leftMm = 5;
  fake.geometry.topMm = 5;
  fake.geometry.printableWidthMm = 200;
  fake.geometry.printableHeightMm = 287;
  struct Case {
    const char* what;
    bool printer, mediaKnown;
    std::vector<std::string> sizes;
  };
  const Case cases[] = {
      {"no printer yet", false, true, {"0", "0", "0", "0"}},
      // 200 x 2480 / 2362 and 287 x 3508 / 3390, in whole millimetres
      {"after setup", true, true, {"true", "200", "287", "209", "296"}},
      {"media unknown", true, false, {"true", "200", "287", "0", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    enginetest::Settings()["PrintToFile"] = "";
    fake.geometry.mediaKnown = c.mediaKnown;
    plat::SetPrintService(&fake);
    testkit::Script s = script();
    if (c.printer) s.Cmd("Print_setup").Cmd("V_Show");
    for (const char* n : {"Print_pageWidth", "Print_pageHeight", "Print_paperWidth", "Print_paperHeight"})
      s.Cmd(n).Cmd("V_Show");
    run(s);
    EXPECT_EQ(Seen(), c.sizes);
  }
}

}  // namespace

namespace {

TEST_F(PrintTest, AFinePrinterPutsThingsInTheSamePlaces) {
  // 1200 dots an inch maps a quarter as many page units to each dot
  plat::FakePrintService fake;
  fake.geometry.dotsPerInchX = 1200;
  fake.geometry.dotsPerInchY = 1200;
  fake.target = pdf_;
  enginetest::Settings()["PrintToFile"] = "";
  plat::SetPrintService(&fake);
  testkit::Script s = script();
  s.Cmd("Print_startDoc");
  arg(s, [] { return BitmapValue_New(Flag(false).get()); });
  at(s, 30, 200);
  mm(s, 20).Cmd("Print_bitmapWidth").Cmd("Print_endDoc");
  run(s);
  ASSERT_EQ(fake.submitted, 1);
  const Raster r = page();
  EXPECT_TRUE(Near(Pixel(r, 49, 209), kRed));
  EXPECT_TRUE(Near(Pixel(r, 49, 201), kBlue));
  EXPECT_TRUE(Near(Pixel(r, 51, 205), kWhite));
}

TEST_F(PrintTest, PrinterPensMakeTheirFontsFromFaceSizeAndFlags) {
  testkit::Script s = script();
  arg(s, [] { return NumberValue_NewInteger(14); });
  text(s, u"modern").Cmd("PrinterPen_new").Cmd("V_Keep");
  run(s);
  auto* pen = dynamic_cast<PrinterPen*>(enginetest::LastKept());
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->printerFont().family, "monospace");
  EXPECT_EQ(pen->pageHeight(), 126);  // 14 x 65024 / 7200
  EXPECT_EQ(pen->textColor(), (Rgba{0, 0, 0, 255}));
  pen->stateValueMode(1, kStyleBoldStateId);
  pen->stateValueMode(1, kStyleItalicStateId);
  EXPECT_TRUE(pen->printerFont().bold && pen->printerFont().italic);
  pen->setFace("DejaVu Serif");
  pen->setSize(0);
  RefPtr<PrinterPen> copy(static_cast<PrinterPen*>(pen->copy()));
  EXPECT_EQ(copy->printerFont().family, "DejaVu Serif");
  EXPECT_TRUE(copy->printerFont().bold && copy->printerFont().italic);
  EXPECT_EQ(copy->size(), 0);
  EXPECT_EQ(copy->pageHeight(), 108);  // no size: 12 points
}

// The new pen takes the place of its two operands, as every maker's value
// does: what lay below them stays next.
TEST_F(PrintTest, APrinterPenTakesThePlaceOfItsSizeAndFace) {
  const NativeRoutine make = Natives_find("PrinterPen_new");
  ASSERT_NE(make, nullptr);
  // a stack of the test's own, as a player gives its running code
  Entry* slots[8] = {};
  const ValueStackState saved = g_valueStack;
  g_valueStack = {slots, slots, slots + 6};
  const int depth = ValueStack_depth();
  RefPtr<Thing> below(NumberValue_NewInteger(7));
  RefPtr<Thing> size(NumberValue_NewInteger(14));
  RefPtr<Thing> face(new String(u"modern"));
  for (Thing* t : {below.get(), size.get(), face.get()}) ValueStack_PushObject(t);
  make(nullptr);
  ASSERT_EQ(ValueStack_depth(), depth + 2);
  EXPECT_NE(dynamic_cast<PrinterPen*>(ValueStack_At(0)->value()), nullptr);
  EXPECT_EQ(ValueStack_At(1)->value(), below.get());
  while (ValueStack_depth() > depth) ValueStack_Drop();
  g_valueStack = saved;
}

TEST_F(PrintTest, AStringBoxBecomesTextWithALineEndForEachLine) {
  RefPtr<String> two(new String(u"first line<p>second"));
  RefPtr<Pen> pen(new Pen());
  StringBoxLayout box(two.get(), pen.get());
  EXPECT_EQ(StringBox_exportText(box), "first line\r\nsecond");
}

// Script text goes to the clipboard as a string box shows it: markup read,
// white space runs as one space, a line end (CR LF) at each line break.
TEST_F(PrintTest, ClipboardTextIsLaidOutAsAStringBox) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  const Case cases[] = {
      {u"first line<p>second", "first line\r\nsecond"},
      {u"<b>Bold</b> &amp; plain", "Bold & plain"},
      {u"one\n two", "one two"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clipboard_textForDesktop(c.text), c.utf8);
}

// The printing dialog over a true-colour window painted in the border
// colour (white); the program's input queued while it shows.
plat::HeadlessWindow* g_dialogWindow = nullptr;
std::vector<plat::WinMessage> g_dialogInput;
struct DialogSeen {
  bool shown = false;
  plat::ScreenRect frame, button;
  std::vector<std::uint8_t> rgb;
} g_dialogSeen;

// V_Cancel here: notes the dialog and the window, then queues the input.
std::uint8_t NoteDialogAndQueueInput(ExecutionContext* c) {
  g_dialogSeen.shown = CancelDialog_shown();
  g_dialogSeen.frame = CancelDialog_frame();
  g_dialogSeen.button = CancelDialog_button();
  g_dialogSeen.rgb = g_dialogWindow->Rgb();
  for (const plat::WinMessage& m : g_dialogInput) g_dialogWindow->PushInput(m);
  return c->returnNothing();
}

class PrintDialogTest : public PrintTest {
 protected:
  void SetUp() override {
    PrintTest::SetUp();
    VgaWin_resetForTesting();
    window_.SetDesktop(640, 480);
    window_.SetModes({{640, 480, 32}});
    VgaWin_SetTrueColor(true);
    VgaWin_SetInstance(&window_);
    VgaWin_CurrentModeQuery();
    VgaWin_FillRect({0, 0, 639, 479}, -1);
    g_dialogWindow = &window_;
    g_dialogSeen = DialogSeen();
    Natives_add("V_Cancel", &NoteDialogAndQueueInput);
  }
  void TearDown() override {
    g_dialogWindow = nullptr;
    PrintTest::TearDown();
    VgaWin_resetForTesting();
  }
  plat::HeadlessWindow window_;
};

std::vector<std::uint8_t> RgbAt(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::size_t i = (std::size_t(y) * 640 + std::size_t(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// While a document prints, the dialog lies over the display (142 x 68
// dialog units of two pixels at (39, 45), with its caption and frame): the
// title, the text and the Cancel button. A click on Cancel (or Escape)
// abandons the job: nothing is printed and the user is told; other input
// changes nothing. What the dialog covered is back afterwards.
TEST_F(PrintDialogTest, TheDialogShowsWhilePrintingAndCancelAbandonsTheJob) {
  plat::FakePrintService fake;
  const std::string cancelled = std::string(Msg_get("PRCANUSR")) + " | " + Msg_get("PRINTING");
  // the button's centre, from its place in dialog units
  const plat::ScreenRect frame{78, 90, 78 + 284 + 4, 90 + 136 + 20 + 4};
  const plat::ScreenRect button{frame.left + 2 + 90, frame.top + 22 + 90, frame.left + 2 + 90 + 96,
                                frame.top + 22 + 90 + 28};
  const int bx = (button.left + button.right) / 2, by = (button.top + button.bottom) / 2;
  auto press = [](std::uint32_t m, int x, int y) {
    return plat::WinMessage{m, m == plat::WM_LBUTTONDOWN ? plat::MK_LBUTTON : 0u, plat::MakePointParam(x, y)};
  };
  struct Case {
    const char* what;
    std::vector<plat::WinMessage> input;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"a click on Cancel", {press(plat::WM_LBUTTONDOWN, bx, by), press(plat::WM_LBUTTONUP, bx, by)}, true},
      {"Escape", {{plat::WM_KEYDOWN, plat::VK_ESCAPE, 0}}, true},
      {"a click on the text",
       {press(plat::WM_LBUTTONDOWN, frame.left + 60, frame.top + 40),
        press(plat::WM_LBUTTONUP, frame.left + 60, frame.top + 40)},
       false},
      {"pressed on Cancel, released beside it",
       {press(plat::WM_LBUTTONDOWN, bx, by), press(plat::WM_LBUTTONUP, button.left - 10, by)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    enginetest::Settings()["PrintToFile"] = "";
    plat::SetPrintService(&fake);
    fake.submitted = 0;
    g_dialogInput = c.input;
    const std::vector<std::uint8_t> before = window_.Rgb();
    testkit::Script s = script();
    text(s, u"Report").Cmd("Print_startDocTitled").Cmd("V_Cancel");
    text(s, u"x");
    at(s, 10, 10);
    at(s, 60, 0).Cmd("Print_text");
    s.Cmd("Print_endDoc").Cmd("Print_wasCancelled").Cmd("V_Show");
    run(s);

    ASSERT_TRUE(g_dialogSeen.shown);
    EXPECT_EQ(g_dialogSeen.frame, frame);
    EXPECT_EQ(g_dialogSeen.button, button);
    const std::vector<std::uint8_t>& seen = g_dialogSeen.rgb;
    const MenuColors& colors = Menu_colors();
    auto rgb = [](const std::uint8_t* v) { return std::vector<std::uint8_t>{v[0], v[1], v[2]}; };
    // the caption's right end, the frame's outer edges
    EXPECT_EQ(RgbAt(seen, frame.right - 8, frame.top + 10), rgb(colors.hotFace));
    EXPECT_EQ(RgbAt(seen, frame.left + 10, frame.bottom - 1), rgb(colors.text));
    EXPECT_EQ(RgbAt(seen, frame.right - 1, frame.top + 60), rgb(colors.text));
    // the button raised: light on top, dark below; ink in its middle and in
    // the text's box
    EXPECT_EQ(RgbAt(seen, bx, button.top), rgb(colors.light));
    EXPECT_EQ(RgbAt(seen, bx, button.bottom - 1), rgb(colors.text));
    auto darkest = [&](int left, int top, int right, int bottom) {
      int least = 255;
      for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) least = std::min<int>(least, RgbAt(seen, x, y)[0]);
      return least;
    };
    EXPECT_LT(darkest(button.left + 4, button.top + 4, button.right - 4, button.bottom - 4), 100);
    EXPECT_LT(
        darkest(frame.left + 2 + 42, frame.top + 22 + 12, frame.left + 2 + 42 + 204, frame.top + 22 + 84),
        100);
    // nothing drawn outside the frame
    for (int y = 0; y < 480; y += 7)
      for (int x = 0; x < 640; x += 7)
        if (x < frame.left || x >= frame.right || y < frame.top || y >= frame.bottom) {
          ASSERT_EQ(RgbAt(seen, x, y), RgbAt(before, x, y)) << x << "," << y;
        }

    EXPECT_FALSE(CancelDialog_shown());
    EXPECT_EQ(window_.Rgb(), before);
    EXPECT_EQ(Seen(), std::vector<std::string>{c.cancelled ? "true" : "false"});
    EXPECT_EQ(boxes(), c.cancelled ? std::vector<std::string>{cancelled} : std::vector<std::string>{});
    EXPECT_EQ(fake.submitted, c.cancelled ? 0 : 1);
  }
}

// Pictures in the screen's palette hold palette entries, those in the
// static colours the numbers of those colours: printed, either shows the
// colours the window shows for its pixels, on a palette device and in true
// colour. Five blocks of 10 x 10 pixels, printed 50 mm wide.
TEST_F(PrintDialogTest, PicturesWithoutPalettesOfTheirOwnPrintInTheColoursShown) {
  struct Case {
    const char* name;
    Frap* frap;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> colours;
  };
  // entry 100 is the frame's (orange); 0-9 and 246-255 are the static
  // colours; static colour numbers 0-9 are entries 246-255, 10-19 entries 0-9
  const Case cases[] = {
      {"screen", Frap_Screen(), {0, 7, 100, 249, 252}, {0x000000, 0xC0C0C0, 0xFC8040, 0xFF0000, 0x0000FF}},
      {"static", Frap_SystemColors(), {3, 6, 10, 17, 19}, {0xFF0000, 0x0000FF, 0x000000, 0xC0C0C0, 0xA4C8F0}},
  };
  for (const bool trueColour : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (trueColour ? " in true colour" : " on a palette device"));
      TearDown();
      SetUp();
      VgaWin_resetForTesting();
      VgaWin_SetTrueColor(trueColour);
      VgaWin_SetInstance(&window_);
      VgaWin_CurrentModeQuery();
      const std::uint8_t orange[3] = {63, 32, 16};  // 6 bits a component
      VgaWin_SetPaletteEntries(orange, 100, 1);
      VgaWin_RealizePalette();
      testkit::Script s = script();
      s.Cmd("Print_startDoc");
      const std::vector<std::uint8_t> pixels = c.pixels;
      Frap* frap = c.frap;
      arg(s, [=] {
        RefPtr<testkit::MemoryBitmap> b(new testkit::MemoryBitmap(50, 10, frap, false));
        for (int y = 0; y < 10; ++y)
          for (int x = 0; x < 50; ++x) b->at(x, y) = pixels[std::size_t(x / 10)];
        return BitmapValue_New(b.get());
      });
      at(s, 30, 200);
      mm(s, 50).Cmd("Print_bitmapWidth").Cmd("Print_endDoc");
      run(s);
      const Raster r = page();
      for (std::size_t k = 0; k < c.colours.size(); ++k) {
        const std::uint32_t seen = Pixel(r, 35 + 10 * double(k), 205);
        EXPECT_TRUE(Near(seen, c.colours[k])) << k << ": " << std::hex << seen;
      }
    }
  }
}

}  // namespace
