// Bitmap values and tile maps made by compiled programs through the
// display's natives.
#include "engine/display/bitmap_value.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/bmp.h"
#include "engine/display/palette_value.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "testkit/lzh2_writer.h"
#include "testkit/memory_bitmap.h"
#include "testkit/palette_files.h"
#include "testkit/til_files.h"

namespace enginetest {
namespace {

// Filled by the test natives while a script runs and read by the test afterwards, in command
// order. SetUp empties it.
std::vector<std::string>& Described() {
  static std::vector<std::string> seen;
  return seen;
}

// Records the printed form of the top value (a number as its integer) and
// pops it.
std::uint8_t Describe(ExecutionContext*) {
  // An empty stack or an entry without a value still adds an empty string, so the number of
  // records matches the number of calls and tests can index by position.
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  if (auto* n = e ? dynamic_cast<NumberValue*>(e->value()) : nullptr)
    s << n->integer();
  else if (e && e->value())
    e->value()->describe(s, 0);
  Described().push_back(s.str());
  ValueStack_Drop();
  return 0;
}

// Pushes the 2D coordinate of the two 24.8 components in the code.
std::uint8_t Point(ExecutionContext* c) {
  // The two reads must be separate statements: x comes first in the code, and the order in which
  // call arguments are evaluated is not fixed. In 24.8 form 256 is one whole pixel.
  const std::int32_t x = c->reader().readInt32();
  const std::int32_t y = c->reader().readInt32();
  RefPtr<Thing> p(Coordinate2D_New(x, y));
  return ValueStack_PushObject(p.get());
}

// Pushes the string in the code.
std::uint8_t Text(ExecutionContext* c) {
  RefPtr<Thing> s(ScriptText_new(c->reader().readString()));
  return ValueStack_PushObject(s.get());
}

// Records the level that pictures showing the top bitmap value go by and
// pops it.
std::uint8_t Level(ExecutionContext*) {
  auto* b = ValueStack_Operand<BitmapValue>(0, Types_bitmapValue());
  // With another kind of value on top nothing is recorded, which shows up as a missing record in
  // the test.
  if (!b) return 0;
  Described().push_back(std::to_string(b->bitmap()->levelFor(0)));
  ValueStack_Drop();
  return 0;
}

// Leaves the cache so that its next allocation purges (the operands on the
// stack stay), then tells whether it did.
std::unique_ptr<CacheSqueeze>& Squeezed() {
  // Static, because the squeeze has to last from one script command to another. TearDown clears it
  // for scripts that end before Test_Unsqueeze.
  static std::unique_ptr<CacheSqueeze> squeeze;
  return squeeze;
}
std::uint8_t Squeeze(ExecutionContext*) {
  Squeezed() = std::make_unique<CacheSqueeze>();
  return 0;
}
std::uint8_t Unsqueeze(ExecutionContext*) {
  // The answer is taken before the reset, which destroys the squeeze. Without one the record reads
  // \"not purged\".
  Described().push_back(Squeezed() && Squeezed()->purged() ? "purged" : "not purged");
  Squeezed().reset();
  return 0;
}
// Bitmap values a script keeps by number (a word in the code) across
// commands: Test_Keep pops the top one, Test_Kept pushes it again.
std::array<::Kept<Thing>, 2>& KeptValues() {
  // Two slots, so the word in the code must be 0 or 1; at() throws for anything else.
  static std::array<::Kept<Thing>, 2> kept;
  return kept;
}
std::uint8_t Keep(ExecutionContext* c) {
  const std::uint16_t k = c->reader().readWord();
  Entry* top = ValueStack_At(0);
  // The slot takes hold of the value before the stack lets go of it. Dropping first could destroy
  // it.
  KeptValues().at(k) = top ? top->value() : nullptr;
  ValueStack_Drop();
  return 0;
}
std::uint8_t PushKept(ExecutionContext* c) {
  return ValueStack_PushObject(KeptValues().at(c->reader().readWord()).get());
}

// Makes the cache purge now.
std::uint8_t Purge(ExecutionContext*) {
  Described().push_back(PurgeCacheNow() ? "purged" : "not purged");
  return 0;
}

// What the compiled programs may name. Each Test_ row needs a routine added under the same name in
// the fixture's SetUp.
constexpr RegRow kBitmapRows[] = {
    {RegKind::kType, "Bitmap value", 1, RegReader::kReads},
    {RegKind::kNative, "Bitmap_load", 1},
    {RegKind::kFileLoader, "CMP"},
    {RegKind::kFileLoader, "CMS"},
    {RegKind::kNative, "Bitmap_colorAt", 1},
    {RegKind::kNative, "Bitmap_setColorAt", 1},
    {RegKind::kNative, "Bitmap_screenShot", 1},
    {RegKind::kNative, "Bitmap_saveBmp", 1},
    {RegKind::kNative, "Bitmap_advance", 1},
    {RegKind::kType, "Palette", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Tile map", 1, RegReader::kReads},
    {RegKind::kNative, "TileMap_load", 1},
    {RegKind::kFileLoader, "TIL"},
    {RegKind::kNative, "TileMap_colorAt", 1},
    {RegKind::kType, "Bitmap file", 1, RegReader::kNoRoutine},
    {RegKind::kType, "Two-size bitmap file", 1, RegReader::kNoRoutine},
    {RegKind::kType, "Bitmap base", 1, RegReader::kNoRoutine},
    {RegKind::kType, "String", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Test_Describe", 1},
    {RegKind::kNative, "Test_Point", 1},
    {RegKind::kNative, "Test_Text", 1},
    {RegKind::kNative, "Test_Level", 1},
    {RegKind::kNative, "Test_Squeeze", 1},
    {RegKind::kNative, "Test_Unsqueeze", 1},
    {RegKind::kNative, "Test_Purge", 1},
    {RegKind::kNative, "Test_Keep", 1},
    {RegKind::kNative, "Test_Kept", 1},
};

std::span<const RegGroup> Groups() {
  // The span returned only points at the groups, so they are kept in a static and built once.
  static const std::vector<RegGroup> kGroups =
      RunGroupsWith({{"values", Registration_Values()}, {"bitmaps", kBitmapRows}});
  return kGroups;
}

// A 4 x 2 picture file: top row 1 2 3 4, bottom row 5 6 7 8.
std::string SmallPicture() { return testkit::LzH2RawPicture({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, false, 1); }

// Runs scripts compiled against the tables above with the display's real natives. A test builds a
// Script, hands it to run() and then looks at the records, or calls the engine directly
// afterwards.
class BitmapValueTest : public ProgramTest {
 protected:
  BitmapValueTest() : program_(Groups(), RunParents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Described().clear();
    // The natives are added again for each test, after the base's SetUp, and before any script
    // runs.
    AddTestNatives();
    Display_registerNatives();
    Natives_add("Test_Describe", &Describe);
    Natives_add("Test_Point", &Point);
    Natives_add("Test_Text", &Text);
    Natives_add("Test_Level", &Level);
    Natives_add("Test_Squeeze", &Squeeze);
    Natives_add("Test_Unsqueeze", &Unsqueeze);
    Natives_add("Test_Purge", &Purge);
    Natives_add("Test_Keep", &Keep);
    Natives_add("Test_Kept", &PushKept);
  }
  void TearDown() override {
    // Squeeze and kept values live in statics and would outlast the test, so they are let go
    // first, while the base's engine state is still there.
    Squeezed().reset();
    for (auto& kept : KeptValues()) kept = nullptr;
    PaletteFiles_resetForTesting();
    CmsBitmap_resetForTesting();
    FileNameAssoc_resetForTesting();
    ProgramTest::TearDown();
  }
  // Gives a test that runs several programs a fresh engine after one of them ended in an error.
  // SetUp also empties the records.
  void restart() {
    TearDown();
    SetUp();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Runs the code; answers the error that ended the program, or "".
  std::string run(const testkit::Script& s) { return runProgram(program_, Groups(), s); }

  testkit::EngineProgram program_;
};

TEST_F(BitmapValueTest, ColorAtCountsRowsUpwardAndAnswers0Outside) {
  put("GAME/P.CMP", SmallPicture());
  // The points at -1 lie 1/256 outside the picture. Cutting the fraction toward zero would move
  // them to column or row 0 and give a colour, so they prove that coordinates round down.
  const struct {
    std::int32_t x, y;
    // The pixel plus one: pixel 5 reads as 6, which leaves 0 free to mean outside.
    int expected;
  } cases[] = {
      {0, 0, 5 + 1},                          // bottom-left: the last row
      {3 * 256, 0, 8 + 1},                    // bottom-right
      {0, 1 * 256, 1 + 1},                    // top-left
      {3 * 256 + 255, 1 * 256 + 255, 4 + 1},  // fractions are dropped
      {4 * 256, 0, 0},                        // (width, 0)
      {0, 2 * 256, 0},                        // (0, height)
      {-1, 0, 0},                             // just left of the picture
      {0, -1, 0},
  };
  testkit::Script s = script();
  for (const auto& c : cases)
    s.Cmd("Bitmap_load")
        .Str("C:\\GAME\\P.CMP")
        .Cmd("Test_Point")
        .Int32(c.x)
        .Int32(c.y)
        .Cmd("Bitmap_colorAt")
        .Cmd("Test_Describe");
  ASSERT_EQ(run(s), "");
  // One record per case, needed before the loop below indexes by case.
  ASSERT_EQ(Described().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Described()[i], std::to_string(cases[i].expected)) << cases[i].x << "," << cases[i].y;
}

TEST_F(BitmapValueTest, SetColorAtChangesOnlyPointsInsideWithNumbers1To256) {
  put("GAME/P.CMP", SmallPicture());
  // Number 256 stores pixel 255 and number 1 stores pixel 0. Numbers 0 and 257 are refused, so the
  // old pixels 6 and 7 still read as 7 and 8. The point at x = 4 is outside and reads 0.
  const struct {
    std::int32_t x, y, n;
    int after;  // the colour number read back there
  } sets[] = {{0, 0, 256, 256},
              {256, 0, 0, 6 + 1},
              {2 * 256, 0, 257, 7 + 1},
              {4 * 256, 0, 9, 0},
              {3 * 256, 256, 1, 1}};
  testkit::Script s = script();
  for (const auto& c : sets) {
    // the bitmap stays alive as the command's result, so the next bitmap
    // of the file shares its picture
    s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Test_Point").Int32(c.x).Int32(c.y);
    // The operands go on the stack in the order bitmap, point, number.
    s.Cmd("Number_Literal32").Int32(c.n).Cmd("Bitmap_setColorAt");
    s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Test_Point").Int32(c.x).Int32(c.y);
    s.Cmd("Bitmap_colorAt").Cmd("Test_Describe");
  }
  s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Test_Describe");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Described().size(), std::size(sets) + 1);
  for (std::size_t i = 0; i < std::size(sets); ++i)
    EXPECT_EQ(Described()[i], std::to_string(sets[i].after)) << i;
  // hotspot (2, 1) counted from the top is (2, 0) counted upward
  EXPECT_EQ(Described().back(),
            "Bitmap value of C:\\GAME\\P.CMP{\n    HOTSPOT: 2,0\n    WIDTH 4\n    HEIGHT 2\n} ");
}

TEST_F(BitmapValueTest, ABitmapValueThroughADataFileOpensTheSameFile) {
  put("GAME/P.CMP", SmallPicture());
  ASSERT_EQ(run(script()), "");
  RefPtr<Thing> value(FileLoaders_Load("C:\\GAME\\P.CMP"));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(DataWriters_byteFormOf(value.get(), &bytes));
  RefPtr<Thing> back(DataReaders_valueOf(Types_bitmapValue(), bytes));
  auto* b = dynamic_cast<BitmapValue*>(back.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->fileName(), "C:\\GAME\\P.CMP");
  // Pixel 5 plus one. The reopened bitmap has real pixels behind its name.
  EXPECT_EQ(Bitmap_colorNumberAt(*b->bitmap(), 0, 0), 6);

  // a bitmap of no file keeps nothing and reads back as none
  RefPtr<testkit::MemoryBitmap> plain(new testkit::MemoryBitmap(2, 2));
  RefPtr<Thing> shot(BitmapValue_New(plain.get()));
  // `bytes` still holds the form of the first value, so finding it empty below also shows that the
  // call replaces old contents.
  ASSERT_TRUE(DataWriters_byteFormOf(shot.get(), &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(RefPtr<Thing>(DataReaders_valueOf(Types_bitmapValue(), bytes)).get(), nullptr);

  // a tile map keeps its file name
  RefPtr<Thing> map(TileMap_New("C:\\GAME\\M.TIL"));
  ASSERT_TRUE(DataWriters_byteFormOf(map.get(), &bytes));
  RefPtr<Thing> mapBack(DataReaders_valueOf(Types_tileMap(), bytes));
  auto* m = dynamic_cast<TileMap*>(mapBack.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fileName(), "C:\\GAME\\M.TIL");
}

TEST_F(BitmapValueTest, TileMapsPlaceTheirTilesAndShareOnePalette) {
  put("GAME/T/A.CMP", SmallPicture());
  put("GAME/T/B.CMP", testkit::LzH2RawPicture({11, 12, 13, 14, 15, 16, 17, 18}, 4, 2, 1, false, 1));
  // Each tile gives left, bottom, right and top edges in pixels, with the right one exclusive: the
  // first covers columns 0 to 3 and the second 4 to 7. The picture names are found in the map's
  // own directory.
  put("GAME/T/M.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}, {"B.CMP", 4, 0, 8, 2}}));
  const std::vector<testkit::PalColour> colours = {{0, 0, 0}, {252, 0, 0}, {0, 0, 248}};
  put("GAME/T/TILES.PAL", testkit::PalFileText(colours, testkit::PalForm::kPalFirst));
  put("GAME/T/P.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}, {"B.CMP", 4, 0, 8, 2}}, "TILES.PAL"));
  put("GAME/T/Q.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}}, "NOSUCH.PAL"));
  testkit::Script s = script();
  s.Cmd("TileMap_load").Str("C:\\GAME\\T\\M.TIL").Cmd("Test_Point").Int32(4 * 256).Int32(0);
  s.Cmd("TileMap_colorAt").Cmd("Test_Describe");
  s.Cmd("TileMap_load").Str("C:\\GAME\\T\\M.TIL").Cmd("Test_Describe");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Described().size(), 2u);
  EXPECT_EQ(Described()[0], "16");  // tile b, column 0, bottom row
  EXPECT_EQ(Described()[1], "Tile map of C:\\GAME\\T\\M.TIL {\n    WIDTH 8\n    HEIGHT 2\n} ");

  RefPtr<TileMap> m(TileMap_New("C:\\GAME\\T\\M.TIL"));
  std::int32_t w = 0, h = 0;
  m->size(&w, &h);
  // Sizes are in 24.8 form like the coordinates, so 8 pixels read as 2048.
  EXPECT_EQ(w, 8 * 256);
  EXPECT_EQ(h, 2 * 256);
  EXPECT_EQ(m->count(), 2);
  // Column 3 of row 1 is the top right pixel of the first tile, 4 plus one. The next check is at x
  // = 8, one column past the map's right edge.
  EXPECT_EQ(m->colorAt(3 * 256, 256), 4 + 1);
  EXPECT_EQ(m->colorAt(8 * 256, 0), 0);
  EXPECT_EQ(m->palette(), nullptr);
  // without a palette line both tiles take the first tile's palette
  RefPtr<Frap> a, b;
  m->firstTile()->bitmap->bitmap()->frap(a);
  m->firstTile()->next->bitmap->bitmap()->frap(b);
  EXPECT_EQ(a.get(), b.get());

  RefPtr<TileMap> p(TileMap_New("C:\\GAME\\T\\P.TIL"));
  ASSERT_EQ(p->count(), 2);
  ASSERT_NE(p->palette(), nullptr);
  for (TileMapTile* t = p->firstTile(); t; t = t->next.get()) {
    RefPtr<Frap> f;
    t->bitmap->bitmap()->frap(f);
    // The very same frap object, not just equal colours, is in use by both tiles.
    EXPECT_EQ(f.get(), p->palette()->frap());
  }
  // a palette file that is not there: the first tile's palette
  RefPtr<TileMap> q(TileMap_New("C:\\GAME\\T\\Q.TIL"));
  EXPECT_EQ(q->count(), 1);
  EXPECT_EQ(q->palette(), nullptr);
}

TEST_F(BitmapValueTest, TileColoursAreReadFromTheTilePictureOnly) {
  // the second tile's rectangle is larger than its 4 x 2 picture
  put("GAME/A.CMP", SmallPicture());
  // The point (0, 2) is the tile's own bottom left pixel, 5. The points (100, 100) and (0, 5) are
  // inside its rectangle but beyond the 4 x 2 picture, and read 0.
  put("GAME/BIG.TIL", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}, {"A.CMP", 0, 2, 400, 300}}));
  ASSERT_EQ(run(script()), "");
  RefPtr<TileMap> m(TileMap_New("C:\\GAME\\BIG.TIL"));
  EXPECT_EQ(m->colorAt(0, 2 * 256), 5 + 1);
  EXPECT_EQ(m->colorAt(100 * 256, 100 * 256), 0);
  EXPECT_EQ(m->colorAt(0, 5 * 256), 0);
}

TEST_F(BitmapValueTest, BadTiledBitmapFilesEndTheProgram) {
  put("GAME/A.CMP", SmallPicture());
  const std::string readError = "Error reading tiled bitmap file";
  // The edge 8388608 is 2^23, and times 256 it is 2^31, one more than a signed 32-bit number
  // holds; 9000000000 is too large even before scaling. No palette line (nullopt) is allowed,
  // while a blank one has an error of its own.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", readError},
      {"no number", "two\r\n", readError},
      {"negative count", testkit::TilFileText({}, std::nullopt, -1), readError},
      {"count beyond the lines", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}}, std::nullopt, 2), readError},
      {"short tile line", "1\r\nA.CMP 0 0 4\r\n", readError},
      {"reversed rectangle", testkit::TilFileText({{"A.CMP", 4, 0, 0, 2}}), readError},
      {"overflowing edge", testkit::TilFileText({{"A.CMP", 0, 0, 4, 9000000000}}), readError},
      {"edge beyond 24.8", testkit::TilFileText({{"A.CMP", 0, 0, 4, 8388608}}), readError},
      {"blank palette line", testkit::TilFileText({{"A.CMP", 0, 0, 4, 2}}, ""),
       "Error reading palette name from tiled bitmap file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("GAME/BAD.TIL", c.text);
    testkit::Script s = script();
    s.Cmd("TileMap_load").Str("C:\\GAME\\BAD.TIL").Cmd("Test_Point").Int32(0).Int32(0);
    s.Cmd("TileMap_colorAt").Cmd("Test_Describe");
    EXPECT_THAT(run(s), ::testing::HasSubstr(c.error));
    // The error ends the program before Test_Describe is reached.
    EXPECT_TRUE(Described().empty());
    restart();
  }
  testkit::Script s = script();
  // A missing file has a message different from that of a malformed one.
  s.Cmd("TileMap_load").Str("C:\\GAME\\NONE.TIL").Cmd("Test_Describe");
  EXPECT_THAT(run(s), ::testing::HasSubstr("Can't open tiled bitmap file"));
}

TEST_F(BitmapValueTest, SaveBmpWritesThePictureAndLogsAFailure) {
  put("GAME/P.CMP", SmallPicture());
  testkit::Script s = script();
  s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Test_Text").Str("C:\\GAME\\OUT.BMP").Cmd("Bitmap_saveBmp");
  // The directory does not exist, so this save fails. The Test_Describe after it is there to show
  // that the script continues, and its single record proves it.
  s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Test_Text").Str("C:\\NO\\SUCH\\DIR\\X.BMP");
  s.Cmd("Bitmap_saveBmp");
  s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Test_Describe");
  ASSERT_EQ(run(s), "");
  // the script went on after the failure
  ASSERT_EQ(Described().size(), 1u);
  Pict back;
  // Loading answers 0 on success.
  ASSERT_EQ(Pict_loadBmp(back, Engine_hostPath("C:\\GAME\\OUT.BMP")->c_str()), 0);
  ASSERT_EQ(back.width(), 4);
  ASSERT_EQ(back.height(), 2);
  // The first pixel of the top row and the last of the bottom row: a file written upside down
  // would give 5 and 4 here.
  EXPECT_EQ(back.row(0)[0], 1);
  EXPECT_EQ(back.row(1)[3], 8);
  std::ifstream log(ZulLog_hostPath());
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_THAT(text, ::testing::HasSubstr("saving bitmap to file C:\\NO\\SUCH\\DIR\\X.BMP"));
}

// A 64 x 32 picture of many colours, rows top-down.
std::vector<std::uint8_t> Pattern() {
  std::vector<std::uint8_t> p;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) p.push_back(static_cast<std::uint8_t>((x * 3 + y * 5) % 250));
  return p;
}

// A pixel a script set is the picture's own: the cache making room between
// two commands keeps it, and every bitmap of the file shows it and tells
// the pictures showing it to draw again.
TEST_F(BitmapValueTest, APixelSetByAScriptStaysThroughAPurgeAndIsShown) {
  put("GAME/BIG.CMP", testkit::LzH2RawPicture(Pattern(), 64, 32, 4, false, 1));
  // two bitmaps of the file, kept as 0 and 1
  testkit::Script s = script();
  // Keeping both bitmaps also keeps the picture they share alive between the commands.
  s.Cmd("Bitmap_load").Str("C:\\GAME\\BIG.CMP").Cmd("Test_Keep").Word(0);
  s.Cmd("Bitmap_load").Str("C:\\GAME\\BIG.CMP").Cmd("Test_Keep").Word(1);
  // The level of bitmap 1 is recorded before and after a pixel is set through bitmap 0, so a
  // difference can only have come by way of the shared picture.
  s.Cmd("Test_Kept").Word(1).Cmd("Test_Level");
  s.Cmd("Test_Kept").Word(0).Cmd("Test_Point").Int32(5 * 256).Int32(7 * 256);
  // Colour number 251 stores pixel 250. The pattern stops at 249, so reading 251 after the purge
  // cannot come from the file's own pixels.
  s.Cmd("Number_Literal32").Int32(251).Cmd("Bitmap_setColorAt");
  s.Cmd("Test_Kept").Word(1).Cmd("Test_Level");
  s.Cmd("Test_Purge");
  for (const std::uint16_t k : {0, 1}) {
    s.Cmd("Test_Kept").Word(k).Cmd("Test_Point").Int32(5 * 256).Int32(7 * 256);
    s.Cmd("Bitmap_colorAt").Cmd("Test_Describe");
  }
  ASSERT_EQ(run(s), "");
  // Two levels, the purge and one colour for each bitmap.
  ASSERT_EQ(Described().size(), 5u);
  EXPECT_NE(Described()[1], Described()[0]) << "the other bitmap's pictures are not drawn again";
  EXPECT_EQ(Described()[2], "purged");
  EXPECT_EQ(Described()[3], "251");
  EXPECT_EQ(Described()[4], "251");
}

// Making the copy that is saved allocates: the picture it copies may not be
// purged meanwhile (nor may the file get other blocks' bytes).
TEST_F(BitmapValueTest, SaveBmpCopiesThePictureWhenMakingTheCopyPurges) {
  const std::vector<std::uint8_t> pattern = Pattern();
  put("GAME/BIG.CMP", testkit::LzH2RawPicture(pattern, 64, 32, 4, false, 1));
  testkit::Script s = script();
  s.Cmd("Bitmap_load").Str("C:\\GAME\\BIG.CMP").Cmd("Test_Keep").Word(0);
  // read once, so that the pixels are there and removable
  s.Cmd("Test_Kept").Word(0).Cmd("Test_Point").Int32(0).Int32(0).Cmd("Bitmap_colorAt").Cmd("Test_Describe");
  s.Cmd("Test_Kept").Word(0).Cmd("Test_Text").Str("C:\\GAME\\OUT.BMP");
  // The squeeze comes after the operands are pushed and directly before the save, so that making
  // the copy is the allocation that purges.
  s.Cmd("Test_Squeeze").Cmd("Bitmap_saveBmp");
  s.Cmd("Test_Unsqueeze");
  ASSERT_EQ(run(s), "");
  ASSERT_EQ(Described().size(), 2u);
  // Without a purge during the save the comparison below would prove nothing.
  EXPECT_EQ(Described()[1], "purged");
  Pict back;
  ASSERT_EQ(Pict_loadBmp(back, Engine_hostPath("C:\\GAME\\OUT.BMP")->c_str()), 0);
  ASSERT_EQ(back.width(), 64);
  ASSERT_EQ(back.height(), 32);
  // Differences are counted, so a spoilt picture gives one failure rather than up to 2048.
  int wrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) wrong += back.row(y)[x] != pattern[static_cast<std::size_t>(y * 64 + x)];
  EXPECT_EQ(wrong, 0);
}

TEST_F(BitmapValueTest, ScreenShotWithoutADisplayIsAScriptError) {
  testkit::Script s = script();
  // Two corner points, (0, 0) and (10, 10), form the rectangle. It is a valid one, so the missing
  // display is what causes the error.
  s.Cmd("Test_Point").Int32(0).Int32(0).Cmd("Test_Point").Int32(10 * 256).Int32(10 * 256);
  s.Cmd("Bitmap_screenShot").Cmd("Test_Describe");
  EXPECT_THAT(run(s), ::testing::HasSubstr("Can't take a screen shot of that rectangle."));
  EXPECT_TRUE(Described().empty());
}

TEST_F(BitmapValueTest, AdvanceOnAPlainFileChangesNothing) {
  put("GAME/P.CMP", SmallPicture());
  testkit::Script s = script();
  // Bitmap_advance is run once with the bitmap alone and once with a number on top of it; the
  // script must get through both.
  s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Bitmap_advance");
  s.Cmd("Bitmap_load").Str("C:\\GAME\\P.CMP").Cmd("Number_Literal32").Int32(3).Cmd("Bitmap_advance");
  ASSERT_EQ(run(s), "");
  RefPtr<Thing> v(FileLoaders_Load("C:\\GAME\\P.CMP"));
  EXPECT_EQ(static_cast<BitmapValue*>(v.get())->bitmap()->version(), 1);
}

TEST_F(BitmapValueTest, PropertiesOfBitmapValuesAndTileMaps) {
  put("GAME/P.CMP", SmallPicture());
  put("GAME/M.TIL", testkit::TilFileText({{"P.CMP", 0, 0, 4, 2}, {"P.CMP", 4, 0, 8, 2}}));
  ASSERT_EQ(run(script()), "");
  RefPtr<Thing> v(FileLoaders_Load("C:\\GAME\\P.CMP"));
  RefPtr<Thing> m(FileLoaders_Load("C:\\GAME\\M.TIL"));
  ASSERT_TRUE(v && m);
  // Reads a property straight from its owner and answers its printed form, or an empty string when
  // there is no entry or no value.
  const auto describe = [](Thing* owner, std::int16_t id) {
    Entry* e = owner->getMember(id, 0);
    std::ostringstream s;
    if (e && e->value()) e->value()->describe(s, 0);
    return s.str();
  };
  // A number's own printed form ends in a space, unlike the plain integers that Test_Describe
  // records.
  EXPECT_EQ(describe(v.get(), kBitmapWidthId), "4 ");
  EXPECT_EQ(describe(v.get(), kBitmapHeightId), "2 ");
  std::ostringstream size;
  // The expected text is printed from an equal coordinate, so the check does not depend on how
  // coordinates are written out.
  RefPtr<Thing>(Coordinate2D_New(4 * 256, 2 * 256))->describe(size, 0);
  EXPECT_EQ(describe(v.get(), kBitmapSizeId), size.str());
  // Two tiles 4 pixels wide, side by side.
  EXPECT_THAT(describe(m.get(), kBitmapWidthId), ::testing::StartsWith("8"));
  EXPECT_THAT(describe(m.get(), kBitmapFileNameId), ::testing::HasSubstr("M.TIL"));
  EXPECT_THAT(describe(v.get(), kBitmapFileNameId), ::testing::HasSubstr("P.CMP"));
  // a palette stored in a bitmap value's palette property is substituted
  const std::vector<testkit::PalColour> colours = {{0, 0, 0}, {252, 0, 0}};
  put("GAME/TWO.PAL", testkit::PalFileText(colours, testkit::PalForm::kPalFirst));
  RefPtr<Thing> palette(Palette_loadFile("C:\\GAME\\TWO.PAL"));
  ASSERT_TRUE(palette);
  Entry* property = v->getMember(kBitmapPaletteId, 0);
  ASSERT_NE(property, nullptr);
  // A store to this property works through the entry's routine, so the test calls it the same way,
  // with the owner, the property's id and the new value.
  ASSERT_NE(property->routine(), nullptr);
  property->routine()(v.get(), kBitmapPaletteId, palette.get());
  RefPtr<Frap> now;
  static_cast<BitmapValue*>(v.get())->bitmap()->frap(now);
  // The bitmap now answers the palette value's own frap, not a copy of it.
  EXPECT_EQ(now.get(), static_cast<PaletteValue*>(palette.get())->frap());
}

}  // namespace
}  // namespace enginetest
