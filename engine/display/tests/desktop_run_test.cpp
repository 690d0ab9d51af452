// The clipboard, window icon, help, launcher and title natives run by
// compiled programs on the headless window.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/bitmap_value.h"
#include "engine/display/clipboard.h"
#include "engine/display/desktop.h"
#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/widetext.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "platform/window.h"
#include "testkit/image_files.h"
#include "testkit/lzh2_writer.h"
#include "testkit/memory_bitmap.h"
#include "testkit/tempdir.h"
#include "testkit/til_files.h"

namespace enginetest {
namespace {

// Pushes a string of the UTF-8 text that follows in the code.
std::uint8_t PushText(ExecutionContext* c) {
  // The string operand must follow the opcode in the code, as the fixture's text() writes it.
  // Reading it also moves the reader on to the next command.
  const std::string utf8 = c->reader().readString();
  RefPtr<Thing> s(ScriptText_newWide(Clipboard_textFromDesktop(utf8)));
  return ValueStack_PushObject(s.get());
}

// Records the top string as UTF-8, or a condition's truth; leaves it.
std::uint8_t ShowText(ExecutionContext* c) {
  // An empty stack gives a null entry here. The null is carried into v, both casts then fail, and
  // "neither" is recorded.
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  if (auto* t = dynamic_cast<ScriptText*>(v)) {
    // The text is copied so that a terminating zero can be added for WideToUtf8, which is given no
    // input length.
    std::vector<std::uint16_t> w(t->text().begin(), t->text().end());
    w.push_back(0);
    // One 16-bit unit needs at most three bytes of UTF-8, and a surrogate pair needs four for its
    // two units, so the buffer cannot be too short. Ten characters and the zero make 11 units and
    // a buffer of 34 bytes.
    std::string utf8(w.size() * 3 + 1, '\0');
    WideToUtf8(utf8.data(), w.data(), utf8.size());
    // Going through c_str() stops at the first zero, so the unused tail of the buffer does not end
    // up in the recorded string.
    Seen().push_back(utf8.c_str());
  } else if (auto* b = dynamic_cast<ConditionValue*>(v)) {
    Seen().push_back(b->truth() ? "true" : "false");
  } else {
    Seen().push_back("neither");
  }
  return c->returnTop();
}

// The bitmap the test made, pushed as a bitmap value.
Kept<Bitmap>& TestBitmap() {
  // The native takes no operand for its bitmap, so this static is how a test hands one over. It
  // has to be set before run(), and TearDown clears it so that no bitmap passes from one test to
  // the next.
  static Kept<Bitmap> b;
  return b;
}
std::uint8_t PushBitmap(ExecutionContext*) {
  RefPtr<Thing> value(BitmapValue_New(TestBitmap().get()));
  return ValueStack_PushObject(value.get());
}

// The three Test_ names must match those that SetUp gives to Natives_add, and a script can name
// only commands that are listed here or in the groups RunGroupsWith adds.
constexpr RegRow kRows[] = {
    {RegKind::kType, "String", 1, RegReader::kAnswersNull},
    {RegKind::kType, "ConditionValue", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Bitmap value", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Test_Text", 1},
    {RegKind::kNative, "Test_ShowText", 1},
    {RegKind::kNative, "Test_Bitmap", 1},
    {RegKind::kType, "Tile map", 1, RegReader::kReads},
    {RegKind::kNative, "TileMap_load", 1},
    {RegKind::kNative, "Clipboard_copyTextAndTileMap", 1},
    {RegKind::kNative, "Clipboard_hasText", 1},
    {RegKind::kNative, "Clipboard_copyText", 1},
    {RegKind::kNative, "Clipboard_getText", 1},
    {RegKind::kNative, "Clipboard_copyBitmap", 1},
    {RegKind::kNative, "Clipboard_copyBitmapAndText", 1},
    {RegKind::kNative, "Clipboard_copyTextAndBitmap", 1},
    {RegKind::kNative, "Bitmap_saveBmp", 1},
    {RegKind::kNative, "Launcher_run", 1},
    {RegKind::kNative, "Help_setFile", 1},
    {RegKind::kNative, "Help_addMenuItem", 1},
    {RegKind::kNative, "Window_setIcon", 1},
    {RegKind::kNative, "setWindowTitle", 1},
};

std::span<const RegGroup> Groups() {
  // Static because the function returns a span, which only points into the vector. The same groups
  // serve both the program_ constructor and loadProgram, so the two agree on what is registered.
  static const std::vector<RegGroup> kGroups = RunGroupsWith({{"desktop", kRows}});
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  // The lambda fills the map once, on the first call: the shared parents first, then the value
  // types under ThingValue and the tile map directly under Thing.
  static const std::map<std::string, std::string> kParents = [] {
    auto p = RunParents();
    for (const char* c : {"String", "ConditionValue", "Bitmap value"}) p[c] = "ThingValue";
    p["Tile map"] = "Thing";
    return p;
  }();
  return kParents;
}

// Several tests call TearDown and SetUp themselves to start afresh in mid-test, so the pair must
// stay repeatable and balanced: GoogleTest still runs one SetUp before the body and one TearDown
// after it. The members window_ and program_ are not rebuilt by such a restart.
class DesktopRunTest : public ProgramTest {
 protected:
  DesktopRunTest() : program_(Groups(), Parents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    // State is reset before anything is registered or attached, so a test does not depend on what
    // ran before it. Clearing Seen() here is what lets tests compare its whole content.
    VgaWin_resetForTesting();
    Desktop_resetForTesting();
    Seen().clear();
    AddTestNatives();
    Display_registerNatives();
    Natives_add("Test_Text", &PushText);
    Natives_add("Test_ShowText", &ShowText);
    Natives_add("Test_Bitmap", &PushBitmap);
    window_.SetDesktop(640, 480);
    // The window is attached after its desktop size is set, and run() relies on it being in place
    // before a program starts.
    VgaWin_SetInstance(&window_);
  }
  void TearDown() override {
    // The static outlives the fixture, so its bitmap is let go here, before the base class takes
    // down the runtime.
    TestBitmap() = nullptr;
    Desktop_resetForTesting();
    VgaWin_resetForTesting();
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Returns the script itself, so the command that consumes the text can be chained straight on.
  static testkit::Script& text(testkit::Script& s, const std::string& utf8) {
    return s.Cmd("Test_Text").Str(utf8);
  }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) {
    // The natives must already be registered by SetUp. If a FatalError ends the program, whatever
    // it left on the value stack is dropped before the error text is returned, so leftovers do not
    // reach the next run.
    loadProgram(program_, Groups(), s);
    try {
      MainLoop_Run();
    } catch (const FatalError& e) {
      while (ValueStack_depth() > 0) ValueStack_Drop();
      return e.text;
    }
    return "";
  }
  void openWindow() {
    // Asking for the current mode opens the window as a side effect, and its answer is not needed.
    // The assertion below leaves only this helper when it fails; the calling test goes on.
    VgaWin_CurrentModeQuery();
    ASSERT_TRUE(VgaWin_WindowExists());
  }

  plat::HeadlessWindow window_;
  testkit::EngineProgram program_;
};

// Reads four bytes, lowest first: 0x36, 0x04, 0, 0 give 54 + 4 * 256 = 1078. Each byte is widened
// before its shift, so the top one cannot overflow a signed int. Nothing checks the range, so
// callers assert the size of the data first.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

TEST_F(DesktopRunTest, TextRoundTripsWithLineBreaksAsCrLf) {
  testkit::Script s = script();
  text(s, "Caf\xC3\xA9\nzwei").Cmd("Clipboard_copyText");
  s.Cmd("Clipboard_hasText").Cmd("Test_ShowText");
  // Reading the text back does not turn the line break into a lone \n again: the program sees the
  // same \r\n that the desktop holds.
  s.Cmd("Clipboard_getText").Cmd("Test_ShowText");
  ASSERT_EQ(run(s), "");
  EXPECT_EQ(window_.Clipboard().text, "Caf\xC3\xA9\r\nzwei");
  EXPECT_TRUE(window_.Clipboard().bmp.empty());
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[0], "true");
  EXPECT_EQ(Seen()[1], "Caf\xC3\xA9\r\nzwei");
}

TEST_F(DesktopRunTest, TextFromOtherProgramsAndAnEmptyClipboard) {
  struct Case {
    bool has;
    const char* desktop;
    const char* seen;
  };
  // The last text is split into pieces because a hex escape takes every hex digit after it, so
  // "\xFFb" would be read as a single escape.
  const Case cases[] = {
      {false, "", ""},                                     // nothing there: an empty string
      {true, "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},  // non-ASCII
      {true,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // not UTF-8: U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    // Each case starts afresh, so Seen() holds just this case's string. The case without any text
    // comes first, before anything has been put on the clipboard of the shared window_.
    TearDown();
    SetUp();
    if (c.has) window_.SetClipboardText(c.desktop);
    testkit::Script s = script();
    s.Cmd("Clipboard_getText").Cmd("Test_ShowText");
    ASSERT_EQ(run(s), "");
    EXPECT_EQ(Seen(), std::vector<std::string>{c.seen});
  }
}

// A 13 x 2 bitmap of three colours: the top row 1s, the bottom row 0..12.
void MakeThirteenWide() {
  // Palette components have 6 bits and go out multiplied by four, so 63 becomes 252 and 32 becomes
  // 128. The bottom row deliberately uses numbers 3 to 12, which lie beyond the three colours.
  RefPtr<PaletteFrap> frap(new PaletteFrap(3));
  const std::uint8_t colours[9] = {63, 0, 0, 0, 63, 0, 0, 0, 32};
  std::memcpy(frap->palette()->entries(), colours, 9);
  RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(13, 2, frap.get()));
  for (int x = 0; x < 13; ++x) {
    bitmap->at(x, 0) = 1;                             // top row
    bitmap->at(x, 1) = static_cast<std::uint8_t>(x);  // bottom row
  }
  // The static keeps the bitmap once the local pointer is gone, so it is still there when the
  // program runs.
  TestBitmap() = bitmap.get();
}

TEST_F(DesktopRunTest, ABitmapGoesAsAPackedDibWithPaddedRowsBottomFirst) {
  MakeThirteenWide();
  testkit::Script s = script();
  s.Cmd("Test_Bitmap").Cmd("Clipboard_copyBitmap");
  ASSERT_EQ(run(s), "");
  const std::vector<std::uint8_t>& bmp = window_.Clipboard().bmp;
  EXPECT_FALSE(window_.Clipboard().has_text);
  // 14 bytes of file header, then 1064 = 40 of info header + 256 colours of 4 bytes, then 2 rows
  // of 16 bytes: 1110 in all. Asserted, since the reads below index without checks.
  ASSERT_EQ(bmp.size(), 14u + 1064u + 32u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(U32(bmp, 10), 14u + 1064u);
  // Start of the info header. The offsets from here are its size at 0, width at 4, height at 8,
  // bits per pixel at 14, image size at 20, colours used at 32 and important colours at 36. A
  // positive height means that the bottom row is stored first.
  const std::size_t h = 14;
  EXPECT_EQ(U32(bmp, h), 40u);
  EXPECT_EQ(U32(bmp, h + 4), 13u);
  EXPECT_EQ(U32(bmp, h + 8), 2u);
  EXPECT_EQ(bmp[h + 14], 8);
  EXPECT_EQ(U32(bmp, h + 20), 32u);  // rows of 16 bytes
  EXPECT_EQ(U32(bmp, h + 32), 256u);
  EXPECT_EQ(U32(bmp, h + 36), 3u);  // the palette's count
  // blue, green, red, 0; the rest of the table zero
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + h + 40, bmp.begin() + h + 56),
            (std::vector<std::uint8_t>{0, 0, 252, 0, 0, 252, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0}));
  // The pixels follow the header and the full table of 256 colours. Rows are padded to a multiple
  // of four bytes, so 13 pixels take 16 bytes and the second stored row starts at px + 16.
  const std::size_t px = h + 1064;
  for (int x = 0; x < 13; ++x) EXPECT_EQ(bmp[px + x], x) << x;  // the bottom row first
  for (int x = 13; x < 16; ++x) EXPECT_EQ(bmp[px + x], 0) << x;
  for (int x = 0; x < 13; ++x) EXPECT_EQ(bmp[px + 16 + x], 1) << x;
  // ImageMagick reads the file to the same colours: the top row green, the
  // bottom row red, green, dark blue, then black
  const testkit::TempDir dir;
  const std::string path = (dir.Path() / "clipboard_dib.bmp").string();
  // The stream is a temporary that closes at the end of this statement, so the whole file is
  // written before convert opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  const std::string pam = path + ".pam";
  ASSERT_EQ(std::system(("convert '" + path + "' '" + pam + "' 2>/dev/null").c_str()), 0);
  testkit::PamImage image;
  ASSERT_TRUE(testkit::ReadPam(testkit::ReadFileBytes(pam), &image));
  ASSERT_EQ(image.width, 13);
  ASSERT_EQ(image.height, 2);
  // The same colours as above, now as alpha, red, green, blue: 252 is 0xFC and 128 is 0x80. Pixels
  // 3 to 12 point at zeroed table entries and so come out as opaque black.
  const std::uint32_t bottom[3] = {0xFFFC0000u, 0xFF00FC00u, 0xFF000080u};
  for (int x = 0; x < 13; ++x) {
    EXPECT_EQ(image.Argb(x, 0), 0xFF00FC00u) << x;
    EXPECT_EQ(image.Argb(x, 1), x < 3 ? bottom[x] : 0xFF000000u) << x;
  }

  // with text as well both go; a failing clipboard changes nothing
  TearDown();
  SetUp();
  // TearDown dropped the first bitmap, so it has to be made again before the program can push it.
  MakeThirteenWide();
  testkit::Script both = script();
  both.Cmd("Test_Bitmap");
  text(both, "pic").Cmd("Clipboard_copyBitmapAndText");
  ASSERT_EQ(run(both), "");
  EXPECT_EQ(window_.Clipboard().text, "pic");
  EXPECT_EQ(window_.Clipboard().bmp.size(), 14u + 1064u + 32u);
  window_.FailClipboard(true);
  TearDown();
  SetUp();
  window_.SetClipboardText("kept");
  window_.FailClipboard(true);
  testkit::Script failing = script();
  text(failing, "lost").Cmd("Clipboard_copyText");
  // A clipboard that fails is not an error for the program: the run ends normally and the earlier
  // text is still there.
  ASSERT_EQ(run(failing), "");
  EXPECT_EQ(window_.Clipboard().text, "kept");
}

// The colours ImageMagick reads from a BMP file's bytes, left to right
// along its one row.
std::vector<std::uint32_t> BmpRowColours(const std::string& bytes, const std::string& name) {
  const testkit::TempDir dir;
  const std::string path = (dir.Path() / name).string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string pam = path + ".pam";
  // A failed conversion or an unreadable result gives an empty row, which then fails the caller's
  // comparison with the expected colours.
  if (std::system(("convert '" + path + "' '" + pam + "' 2>/dev/null").c_str()) != 0) return {};
  testkit::PamImage image;
  if (!testkit::ReadPam(testkit::ReadFileBytes(pam), &image)) return {};
  std::vector<std::uint32_t> row;
  // The mask removes the alpha byte, so 0xFFFC8040 is compared as 0xFC8040.
  for (int x = 0; x < image.width; ++x) row.push_back(image.Argb(x, 0) & 0xFFFFFFu);
  return row;
}

// A picture in the screen's palette holds palette entries, one in the
// static colours' palette numbers of those colours: copied or saved, either
// carries the colours the window shows for its pixels.
TEST_F(DesktopRunTest, PicturesWithoutPalettesOfTheirOwnGoOutInTheColoursShown) {
  struct Case {
    const char* name;
    Frap* frap;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> colours;
  };
  // entries 0 and 7, 249 and 255 are static colours; 100 is the frame's
  const Case cases[] = {
      {"screen", Frap_Screen(), {0, 7, 100, 249, 255}, {0x000000, 0xC0C0C0, 0xFC8040, 0xFF0000, 0xFFFFFF}},
      // the static colours' numbers: 0-9 are entries 246-255, 10-19 entries 0-9
      {"static", Frap_SystemColors(), {0, 3, 9, 10, 19}, {0xFFFBF0, 0xFF0000, 0xFFFFFF, 0x000000, 0xA4C8F0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWindow();
    // Multiplied by four this is 252, 128, 64, the 0xFC8040 expected for entry 100 in the first
    // case.
    const std::uint8_t orange[3] = {63, 32, 16};  // 6 bits a component
    VgaWin_SetPaletteEntries(orange, 100, 1);
    VgaWin_RealizePalette();
    const auto width = static_cast<std::int32_t>(c.pixels.size());
    {
      RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(width, 1, c.frap));
      for (std::int32_t x = 0; x < width; ++x) bitmap->at(x, 0) = c.pixels[std::size_t(x)];
      TestBitmap() = bitmap.get();
    }
    testkit::Script s = script();
    s.Cmd("Test_Bitmap").Cmd("Clipboard_copyBitmap");
    // The bitmap is pushed a second time because the copy and the save each get an argument of
    // their own. For the save, the bitmap goes below the path.
    s.Cmd("Test_Bitmap");
    text(s, "C:\\SHOWN.BMP").Cmd("Bitmap_saveBmp");
    ASSERT_EQ(run(s), "");
    const std::vector<std::uint8_t>& clip = window_.Clipboard().bmp;
    EXPECT_EQ(BmpRowColours(std::string(clip.begin(), clip.end()), "clipboard_shown.bmp"), c.colours);
    EXPECT_EQ(
        BmpRowColours(testkit::ReadFileBytes(Engine_hostPath("C:\\SHOWN.BMP")->string()), "saved_shown.bmp"),
        c.colours);
    // The restart comes at the end of the loop because the fixture's own SetUp has already
    // prepared the first case. It ends with SetUp, so GoogleTest's final TearDown still has its
    // partner.
    TearDown();
    SetUp();
  }
}

TEST_F(DesktopRunTest, ATileMapGoesAsOneDibOfItsRowsOfTiles) {
  // Each tile is 4 pixels wide and 2 high with its upper line first: A has 1 to 4 above 5 to 8,
  // and B has 11 to 14 above 15 to 18.
  put("GAME/A.CMP", testkit::LzH2RawPicture({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, false, 1));
  put("GAME/B.CMP", testkit::LzH2RawPicture({11, 12, 13, 14, 15, 16, 17, 18}, 4, 2, 1, false, 1));
  // the bottom row of tiles first in the file, then the top row
  put("GAME/M.TIL",
      testkit::TilFileText(
          {{"A.CMP", 0, 0, 4, 2}, {"B.CMP", 4, 0, 8, 2}, {"A.CMP", 0, 2, 4, 4}, {"B.CMP", 4, 2, 8, 4}}));
  testkit::Script s = script();
  text(s, "map");
  s.Cmd("TileMap_load").Str("C:\\GAME\\M.TIL").Cmd("Clipboard_copyTextAndTileMap");
  ASSERT_EQ(run(s), "");
  EXPECT_EQ(window_.Clipboard().text, "map");
  const std::vector<std::uint8_t>& bmp = window_.Clipboard().bmp;
  // Two tiles by two make 8 x 4 pixels. Rows of 8 bytes need no padding, so four of them take 32
  // bytes, the same total as the 13 x 2 bitmap.
  ASSERT_EQ(bmp.size(), 14u + 1064u + 32u);
  EXPECT_EQ(U32(bmp, 14 + 4), 8u);
  EXPECT_EQ(U32(bmp, 14 + 8), 4u);
  const std::vector<std::uint8_t> bottom = {5, 6, 7, 8, 15, 16, 17, 18};
  const std::vector<std::uint8_t> top = {1, 2, 3, 4, 11, 12, 13, 14};
  const std::size_t px = 14 + 1064;
  // Stored rows run from the bottom up, so rows 0 and 2 are the lower lines of the tiles and rows
  // 1 and 3 the upper ones. Both rows of tiles are A then B, hence the simple alternation.
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + px + row * 8, bmp.begin() + px + row * 8 + 8),
              row % 2 == 0 ? bottom : top);
  }
}

TEST_F(DesktopRunTest, TitleGoesThroughTheLocalCodePageAndIsCut) {
  openWindow();
  testkit::Script s = script();
  text(s, "Caf\xC3\xA9").Cmd("setWindowTitle");
  ASSERT_EQ(run(s), "");
  EXPECT_EQ(window_.Title(), "Caf\xC3\xA9");
  TearDown();
  SetUp();
  testkit::Script longer = script();
  text(longer, std::string(100, 'x')).Cmd("setWindowTitle");
  ASSERT_EQ(run(longer), "");
  // The 100 characters are cut to 80. This part does not call openWindow() again, and it reads the
  // title that VgaWin keeps instead of the window's.
  EXPECT_EQ(std::string(VgaWin_Title()).size(), 80u);
}

TEST_F(DesktopRunTest, IconsAreRecordedOrRefused) {
  struct Case {
    int w, h;
    bool fixedColours;
    int iconSize;  // 0: refused
    const char* error;
  };
  // The larger dimension decides: up to 16 gives an icon of 16 x 16, 20 x 8 gives 32 x 32, and 33
  // is refused although the height is only 4. The last case is small enough and fails on its
  // palette alone.
  const Case cases[] = {
      {16, 16, true, 16, ""},
      {20, 8, true, 32, ""},
      {33, 4, true, 0, "Bitmap is too large to be an icon.  Limit is 32 pixels in each dimension."},
      {8, 8, false, 0, "Bitmap must use Windows fixed colors (pixforge -pw) to be an icon."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    TearDown();
    SetUp();
    openWindow();
    ::Kept<PaletteFrap> own(new PaletteFrap(4));
    Frap* frap = c.fixedColours ? static_cast<Frap*>(Frap_SystemColors()) : own.get();
    ::Kept<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(c.w, c.h, frap, true));
    // Column 0 gets 255, which the assertions below expect to be transparent, and the other
    // columns get static colour 0. With every row alike, the first two pixels of the icon show
    // both kinds.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) bitmap->at(x, y) = x == 0 ? 255 : 0;
    TestBitmap() = bitmap.get();
    // One window_ serves all the cases, so icons are counted from here and not from zero.
    const std::size_t before = window_.Icons().size();
    testkit::Script s = script();
    s.Cmd("Test_Bitmap").Cmd("Window_setIcon");
    const std::string error = run(s);
    if (c.iconSize == 0) {
      EXPECT_THAT(error, ::testing::HasSubstr(c.error));
      EXPECT_EQ(window_.Icons().size(), before);
      continue;
    }
    EXPECT_EQ(error, "");
    ASSERT_EQ(window_.Icons().size(), before + 1);
    const auto& icon = window_.Icons().back();
    EXPECT_EQ(icon.width, c.iconSize);
    EXPECT_EQ(icon.height, c.iconSize);
    // Pixels are four bytes, red, green, blue, alpha, so index 3 is the alpha of the first pixel
    // and bytes 4 to 7 are the second.
    EXPECT_EQ(icon.rgba[3], 0);  // the transparent column is clear
    // static colour 0 (palette entry 246) is opaque, in its own colour
    EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin() + 4, icon.rgba.begin() + 8),
              (std::vector<std::uint8_t>{255, 251, 240, 255}));
    if (c.w < c.iconSize) {  // outside the picture
      // The alpha of the last pixel, at 32 * 32 * 4 - 1 = 4095 for the 20 x 8 picture. The 16 x 16
      // picture fills its icon, so there is nothing outside it to test.
      EXPECT_EQ(icon.rgba[std::size_t(c.iconSize) * c.iconSize * 4 - 1], 0);
    }
  }
}

TEST_F(DesktopRunTest, AnIconSetBeforeTheWindowIsAppliedWhenItOpens) {
  RefPtr<testkit::MemoryBitmap> bitmap(new testkit::MemoryBitmap(4, 4, Frap_SystemColors()));
  TestBitmap() = bitmap.get();
  testkit::Script s = script();
  s.Cmd("Test_Bitmap").Cmd("Window_setIcon");
  ASSERT_EQ(run(s), "");
  // The run itself must not have opened the window, or the icon would not be left waiting.
  EXPECT_TRUE(window_.Icons().empty());
  // only the icon's state holds the bitmap now, across a collection
  TestBitmap() = nullptr;
  bitmap.release();
  // A bitmap that the waiting icon failed to hold could be freed here, before the window opens and
  // needs it.
  MemPool::collect();
  openWindow();
  ASSERT_EQ(window_.Icons().size(), 1u);
  EXPECT_EQ(window_.Icons()[0].width, 16);
}

TEST_F(DesktopRunTest, LauncherStartsTheFoundProgramOrFailsWithItsMessage) {
  put("GAME/TOOLS/PAINT.EXE", "");
  std::vector<std::string> started;
  // Replaces the real start of a program, so nothing is launched. The target and its arguments are
  // joined with bars, which shows where the command line was split; 42 lets the program go on
  // without an error.
  Desktop_setStarter([&](const std::string& target, const std::vector<std::string>& args) {
    std::string line = target;
    for (const std::string& a : args) line += "|" + a;
    started.push_back(line);
    return 42;
  });
  testkit::Script s = script();
  text(s, "TOOLS\\PAINT.EXE pic.bmp \"two words\"").Cmd("Launcher_run").Str("START.ZUL");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(started.size(), 1u);
  // The quoted words arrive as one argument, without their quotes.
  EXPECT_THAT(started[0], ::testing::EndsWith("PAINT.EXE|pic.bmp|two words"));
  EXPECT_THAT(started[0], ::testing::HasSubstr("TOOLS"));

  // the shell's own start of a program that is not there
  TearDown();
  SetUp();
  testkit::Script missing = script();
  // Test_Note comes after the launch, so a program that ran on past the failure would leave a
  // trace in Seen().
  text(missing, "NOWHERE.EXE").Cmd("Launcher_run").Str("START.ZUL").Cmd("Test_Note");
  EXPECT_THAT(run(missing), ::testing::HasSubstr("Error launching program"));
  EXPECT_TRUE(Seen().empty());  // the native ended at once
}

TEST_F(DesktopRunTest, HelpOpensItsDocumentOrLogsAWindowsHelpFile) {
  put("GAME/GUIDE.PDF", "%PDF");
  std::vector<std::string> started;
  Desktop_setStarter([&](const std::string& target, const std::vector<std::string>&) {
    started.push_back(target);
    return 2;  // the viewer is missing: only logged
  });
  testkit::Script s = script();
  text(s, "GUIDE.PDF").Cmd("Help_setFile").Str("START.ZUL");
  // Given "helpme", the launcher opens the help file instead of looking for a program, so the file
  // has to be set first.
  text(s, "helpme").Cmd("Launcher_run").Str("START.ZUL");
  text(s, "&Help").Cmd("Help_addMenuItem");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0], ::testing::EndsWith("GUIDE.PDF"));
  // Help counts as open although the starter answered 2, and the program ended without an error.
  EXPECT_TRUE(Help_isOpen());
  EXPECT_EQ(Help_menuItemText(), "&Help");
  Help_close();
  EXPECT_FALSE(Help_isOpen());

  // a Windows help file is not handed to the desktop; F1's command opens help
  TearDown();
  SetUp();
  // The vector is shared with the first half of the test, so the PDF recorded there must go before
  // the final check that nothing was started.
  started.clear();
  Desktop_setStarter([&](const std::string& target, const std::vector<std::string>&) {
    started.push_back(target);
    return 42;
  });
  put("GAME/OLD.HLP", "");
  testkit::Script old = script();
  text(old, "OLD.HLP").Cmd("Help_setFile").Str("START.ZUL");
  ASSERT_EQ(run(old), "");
  EXPECT_THAT(Help_file(), ::testing::EndsWith("OLD.HLP"));
  ASSERT_NE(VgaWin_hooks().openHelp, nullptr);
  // Calls the hook directly in place of a key press. Only setting the file does not open help;
  // this call does.
  VgaWin_hooks().openHelp();
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(Help_isOpen());
}

}  // namespace
}  // namespace enginetest
