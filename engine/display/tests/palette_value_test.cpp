// Palette values made by compiled programs through the display's natives.
#include "engine/display/palette_value.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/color_value.h"
#include "engine/display/frame.h"
#include "engine/display/palette_colors.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "testkit/palette_files.h"

namespace enginetest {
namespace {

std::vector<std::string>& Described() {
  // Lives as long as the process, so descriptions outlast a test unless SetUp clears them.
  static std::vector<std::string> seen;
  return seen;
}

// Records the printed form of the top value and pops it.
std::uint8_t Describe(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  // An entry without a value records an empty string. The text is taken before the drop, while the
  // stack still holds the value.
  if (e && e->value()) e->value()->describe(s, 0);
  Described().push_back(s.str());
  ValueStack_Drop();
  return 0;
}

// Names what the test programs may refer to. Test_Describe is listed like the real natives so that
// a script can call it; SetUp supplies its function.
constexpr RegRow kPaletteRows[] = {
    {RegKind::kType, "Palette", 1, RegReader::kAnswersNull},
    {RegKind::kType, "ColorValue", 1, RegReader::kAnswersNull},
    {RegKind::kType, "ListValue", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Palette colour list", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Palette_load", 1},
    {RegKind::kFileLoader, "PAL"},
    {RegKind::kNative, "Palette_make", 1},
    {RegKind::kNative, "Test_Describe", 1},
};

std::span<const RegGroup> Groups() {
  // Static because the function answers a span: a local vector would be gone before the caller
  // could read it.
  static const std::vector<RegGroup> kGroups =
      RunGroupsWith({{"values", Registration_Values()}, {"palettes", kPaletteRows}});
  return kGroups;
}

// Runs small scripts against the palette natives, or just binds the tables so that a test can call
// the C++ side directly. Tests that loop over cases call TearDown and SetUp themselves to start
// clean; program_ is a member and survives that.
class PaletteValueTest : public ProgramTest {
 protected:
  PaletteValueTest() : program_(Groups(), RunParents(), RunOverloads()) {}
  void TearDown() override {
    // Palette file state is dropped first, before the base class takes down its own part.
    PaletteFiles_resetForTesting();
    ProgramTest::TearDown();
  }
  void SetUp() override {
    ProgramTest::SetUp();
    // The list is static, and run() answers its first element, so a leftover from an earlier case
    // would be taken for the new result.
    Described().clear();
    AddTestNatives();
    // Natives must be registered before loadProgram, which binds the program's tables to them.
    Display_registerNatives();
    Natives_add("Test_Describe", &Describe);
  }
  // Runs Palette_make over two counts and describes the result; answers
  // the description, or the error that ended the program.
  std::string make(std::int32_t full, std::int32_t reduced) {
    testkit::Script s(program_);
    // The full count is pushed first, so the reduced count is on top when Palette_make runs. The
    // list form of the call uses the same order.
    s.Cmd("Number_Literal32").Int32(full).Cmd("Number_Literal32").Int32(reduced);
    s.Cmd("Palette_make").Cmd("Test_Describe");
    return run(s);
  }
  // Writes the program and binds the tables without running it.
  void bind() { loadProgram(program_, Groups(), testkit::Script(program_)); }
  // Runs the code; answers the first description, or the error that ended
  // the program.
  std::string run(const testkit::Script& s) {
    loadProgram(program_, Groups(), s);
    // An error in the script ends the main loop as a FatalError, so its text becomes the answer
    // and a test can compare success and failure in the same way.
    try {
      MainLoop_Run();
    } catch (const FatalError& e) {
      return e.text;
    }
    // Just the first description is answered; a script that describes several values leaves the
    // rest in Described(). Running twice without SetUp in between would answer the first run's
    // text again.
    return Described().empty() ? "" : Described().front();
  }

  testkit::EngineProgram program_;
};

TEST_F(PaletteValueTest, MakeChecksTheCounts) {
  // The same message covers every bad pair below: too many colours, more reduced than full, a
  // reduced count such as 12 that is no power of 2, and negative counts. Equal counts, 16 and 16,
  // are accepted.
  const std::string bad = "Full colors must be <= 256, > reduced, and reduced must be 0 or a power of 2.";
  struct Case {
    std::int32_t full, reduced;
    std::string expected;  // a description, or part of the error
  } const cases[] = {
      {256, 16, "Palette of 256 full colors and 16 reduced colors."},
      {16, 16, "Palette of 16 full colors and 16 reduced colors."},
      {100, 0, "Palette of 100 full colors and 0 reduced colors."},
      {16, 32, bad},
      {256, 12, bad},
      {257, 0, bad},
      {16, -1, bad},
      {-5, 0, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.full) + "," + std::to_string(c.reduced));
    EXPECT_THAT(make(c.full, c.reduced), ::testing::HasSubstr(c.expected));
    // Starts the next case with an empty description list and a fresh engine, also after a case
    // that ended in an error.
    TearDown();
    SetUp();
  }
}

TEST_F(PaletteValueTest, LoadReadsBothSectionsAndSharesByContents) {
  const std::vector<testkit::PalColour> full = {{0, 0, 0}, {255, 0, 0}, {0, 0, 248}};
  const std::vector<testkit::PalColour> reduced = {{0, 0, 0}, {252, 0, 0}};
  // FISH and SAME get identical text, so a difference between them can come only from the file
  // name. PLAIN has no reduced section and must still load, with 0 reduced colours.
  put("GAME/FISH.PAL", testkit::PalFileText(full, testkit::PalForm::kPalFirst, &reduced));
  put("GAME/PLAIN.PAL", testkit::PalFileText(full, testkit::PalForm::kCountFirst));
  put("GAME/SAME.PAL", testkit::PalFileText(full, testkit::PalForm::kPalFirst, &reduced));

  testkit::Script s(program_);
  s.Cmd("Palette_load").Str("C:\\GAME\\FISH.PAL").Cmd("Test_Describe");
  s.Cmd("Palette_load").Str("C:\\GAME\\PLAIN.PAL").Cmd("Test_Describe");
  EXPECT_THAT(run(s), ::testing::StartsWith("Palette of 3 full colors and 2 reduced colors."));
  ASSERT_EQ(Described().size(), 2u);
  EXPECT_THAT(Described()[1], ::testing::StartsWith("Palette of 3 full colors and 0 reduced colors."));

  // the "PAL" loader is bound by start-up; the same contents under another
  // name get a frap of their own, the same file shares one
  ASSERT_EQ(FileLoaders_Find("C:\\GAME\\FISH.PAL"), &Palette_fileLoader);
  // run() has left the tables bound, so the loader can be called directly. FISH.PAL is loaded
  // twice to show that both values share one frap.
  RefPtr<Thing> a(FileLoaders_Load("C:\\GAME\\FISH.PAL"));
  RefPtr<Thing> b(FileLoaders_Load("C:\\GAME\\FISH.PAL"));
  RefPtr<Thing> other(FileLoaders_Load("C:\\GAME\\SAME.PAL"));
  ASSERT_TRUE(a && b && other);
  EXPECT_TRUE(static_cast<ThingValue*>(a.get())->sameValue(b.get()));
  EXPECT_FALSE(static_cast<ThingValue*>(a.get())->sameValue(other.get()));
  // Answers -1 when the property is missing or is not a number. If that happened for all three
  // palettes, the equality below would pass but the inequality after it would fail.
  const auto number = [](Thing* palette) {
    Entry* e = palette->getBuiltinProperty(PaletteValue::kFrapNumberId);
    auto* n = e ? dynamic_cast<NumberValue*>(e->value()) : nullptr;
    return n ? n->integer() : -1;
  };
  EXPECT_EQ(number(a.get()), number(b.get()));
  EXPECT_NE(number(a.get()), number(other.get()));
  auto* frap = static_cast<PaletteValue*>(a.get())->frap();
  ASSERT_EQ(frap->fullColors(), 3);
  // Entries hold three six-bit bytes per colour, so index 3 is the red of colour 1 and index 8 the
  // blue of colour 2. 255 becomes 63 and 248 becomes 62.
  EXPECT_EQ(frap->palette()->entries()[3], 255 >> 2);
  EXPECT_EQ(frap->palette()->entries()[8], 248 >> 2);
  std::uint8_t remap[3] = {};
  frap->fillRemap(remap, 10);
  // The second argument, 10, is added to each reduced index. Black maps to 0 and red to 1; blue
  // (0, 0, 62) is nearer to black than to red, so it maps to 0 as well, giving 10, 11, 10.
  EXPECT_EQ(std::vector<int>(remap, remap + 3), (std::vector<int>{10, 11, 10}));
}

TEST_F(PaletteValueTest, LoadFailuresAreScriptErrors) {
  // A count of 0 makes the file bad. The script sees the same message for this as for a file that
  // cannot be opened.
  put("GAME/BAD.PAL", "PAL\r\n0\r\n");
  const struct {
    std::string path, error;
  } cases[] = {
      {"C:\\GAME\\NONE.PAL", "Error loading palette."},
      {"C:\\GAME\\BAD.PAL", "Error loading palette."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testkit::Script s(program_);
    s.Cmd("Palette_load").Str(c.path).Cmd("Test_Describe");
    EXPECT_THAT(run(s), ::testing::HasSubstr(c.error));
    TearDown();
    SetUp();
  }
}

// A picture names its palette and gives a checksum and both counts. The lookup tries the palettes
// already in the table, then a .PAL file in the directory of the picture that asks. Without a
// requesting path a miss answers null; with one it is fatal.
TEST_F(PaletteValueTest, PictureFilesFindTheirPaletteFileBesideThem) {
  const std::vector<testkit::PalColour> full = {{0, 0, 0}, {252, 0, 0}, {0, 0, 248}};
  const std::vector<testkit::PalColour> reduced = {{0, 0, 0}, {252, 0, 0}};
  put("GAME/PICS/FISHTANK.PAL", testkit::PalFileText(full, testkit::PalForm::kPalFirst, &reduced));
  bind();
  // The same colours as in the file, in six bits: 252 is 63 and 248 is 62. They must agree with
  // what loading produces, or the checksum would not match.
  const std::uint8_t fullSix[] = {0, 0, 0, 63, 0, 0, 0, 0, 62};
  const std::uint8_t reducedSix[] = {0, 0, 0, 63, 0, 0};
  // The sum over the full colours starts at 0, and its result is the starting value for the
  // reduced colours. Swapping the two would give the wrong seed order for a chained sum.
  const std::uint32_t sum = VgaPalette(2, reducedSix).checksum(VgaPalette(3, fullSix).checksum(0));
  // the name field of a picture file: eight characters, no terminator
  const char name[8] = {'F', 'I', 'S', 'H', 'T', 'A', 'N', 'K'};

  // The array has no terminator, so the lookup must stop after eight characters by itself.
  SharedFrap* found = SharedFrap_LoadFor(name, sum, 3, 2, "C:\\GAME\\PICS\\TANK.CMP");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name(), "FISHTANK");
  EXPECT_EQ(found->fullColors(), 3);
  // kept: a second picture finds it in the table, after a collection too
  EXPECT_EQ(SharedFrap_LoadFor(name, sum, 3, 2, nullptr), found);
  // The test has only a bare pointer to the frap, which the collector does not see. The "fraps"
  // scanner reports the table's fraps as roots, and the same address must be found again after the
  // collection.
  MemPool::addRootScanner(RootScanners_find("fraps"));
  MemPool::collect();
  EXPECT_EQ(SharedFrap_LoadFor(name, sum, 3, 2, nullptr), found);
  // other counts, or no file, without a requesting file: none
  EXPECT_EQ(SharedFrap_LoadFor(name, sum, 3, 0, nullptr), nullptr);
  // Seven letters and the terminator fill the eight-character field, so this also covers a name
  // shorter than the field.
  EXPECT_EQ(SharedFrap_LoadFor("NOWHERE", sum, 3, 2, nullptr), nullptr);

  // Removes earlier log text, so what is read back below was written by this failure.
  std::filesystem::remove(ZulLog_hostPath());
  EXPECT_FATAL(SharedFrap_LoadFor("NOWHERE", sum, 3, 2, "C:\\GAME\\PICS\\TANK.CMP"),
               "Error: see zul.log for details.");
  std::ifstream log(ZulLog_hostPath());
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_THAT(text,
              ::testing::HasSubstr("The palette named NOWHERE.pal is needed by C:\\GAME\\PICS\\TANK.CMP\nbut "
                                   "wasn't found.\n"));
}

// A list value of these elements.
RefPtr<ListValue> ListOf(const std::vector<RefPtr<Thing>>& elements) {
  RefPtr<ListValue> list(new ListValue());
  for (const RefPtr<Thing>& e : elements) {
    // Each list wraps the value in an Entry of its own, which is why the same black and red can be
    // in both the full and the reduced list of one case.
    RefPtr<Entry> entry(new Entry(e.get()));
    list->appendEntry(entry.get());
  }
  return list;
}

// Calls Palette_make directly with two lists of colours in place of two counts. A refusal shows up
// as the current engine message here, not as an exception.
TEST_F(PaletteValueTest, MakeFromListsOfColours) {
  bind();
  const RefPtr<Thing> black(ColorValue_New({0, 0, 0, 255}));
  // Coordinates count in 1/256, so 252 * 256 is a red component of 252.
  const RefPtr<Thing> red(new Coordinate3D(252 * 256, 0, 0));
  const RefPtr<Thing> pink(ColorValue_New({240, 100, 100, 255}));
  const RefPtr<Thing> faint(ColorValue_New({240, 100, 100, 100}));
  const RefPtr<Thing> five(NumberValue_NewInteger(5));
  const std::string counts = "Full colors must be <= 256, > reduced, and reduced must be 0 or a power of 2.";
  // a stack of the test's own, as a player gives its running code
  Entry* slots[16] = {};
  // The stack is a global. The old state must be put back at the end, because the new pointers
  // lead into an array that dies with this test.
  const ValueStackState saved = g_valueStack;
  g_valueStack = {slots, slots, slots + 12};
  const struct {
    const char* name;
    std::vector<RefPtr<Thing>> full, reduced;
    std::string error;
    std::vector<int> remap;
  } cases[] = {
      {"three onto two", {black, red, pink}, {black, red}, "", {0, 1, 1}},
      {"no reduced colours", {black, pink}, {}, "", {}},
      {"reduced not a power of two", {black, red, pink}, {black, red, pink}, counts, {}},
      {"more reduced than full", {black}, {black, red}, counts, {}},
      {"a colour with alpha", {black, faint}, {}, "Color alpha must be 255.", {}},
      {"a number", {black}, {five}, "Can only use x,y,z numbers or colors.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message stays set until it is cleared, so one case's refusal would otherwise be read as
    // the next one's.
    Engine_clearCurrentMessage();
    const int depth = ValueStack_depth();
    // The temporary list pointer is gone after this statement, so from here on the stack entry is
    // what keeps the list. The full list goes in first and the reduced one ends on top.
    ValueStack_PushObject(ListOf(c.full).get());
    ValueStack_PushObject(ListOf(c.reduced).get());
    try {
      Palette_make(nullptr);
    } catch (const FatalError& e) {
      // Even the refused cases must not throw when the native is called outside the main loop.
      ADD_FAILURE() << e.text;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""), c.error);
    } else {
      // Both lists have been taken off and one palette pushed, so the depth grows by one from
      // where the case began.
      ASSERT_EQ(ValueStack_depth(), depth + 1);
      auto* palette = dynamic_cast<PaletteValue*>(ValueStack_At(0)->value());
      ASSERT_NE(palette, nullptr);
      EXPECT_FALSE(palette->editable());
      EXPECT_EQ(palette->frap()->fullColors(), int(c.full.size()));
      EXPECT_EQ(palette->frap()->reducedColors(), int(c.reduced.size()));
      std::vector<std::uint8_t> remap(c.full.size());
      palette->frap()->fillRemap(remap.data(), 0);
      // Cases with no expected remap still call fillRemap, but its output is not compared. In the
      // first case pink (240, 100, 100) lies nearer to red than to black, which gives 0, 1, 1.
      if (!c.remap.empty()) {
        EXPECT_EQ(std::vector<int>(remap.begin(), remap.end()), c.remap);
      }
    }
    while (ValueStack_depth() > depth) ValueStack_Drop();
  }
  g_valueStack = saved;
}

Rgba ColourOf(Entry* e) {
  auto* c = e ? dynamic_cast<ColorValue*>(e->value()) : nullptr;
  // The fallback matches no colour expected below, so a missing entry or a value of another type
  // fails the comparison and does not crash the test.
  return c ? c->colour() : Rgba{1, 2, 3, 4};
}

// A palette's full and reduced colours appear as two lists whose elements are live: storing into
// an element changes the palette. The steps build on one another, from the shared frap through the
// first change, which gives the palette a frap of its own, to the release of the palette while its
// lists are still held.
TEST_F(PaletteValueTest, ColourListsShowAndChangeThePaletteColours) {
  bind();
  const std::uint8_t fullSix[] = {0, 0, 0, 63, 0, 0, 0, 63, 0, 1, 2, 3};
  const std::uint8_t reducedSix[] = {0, 0, 0, 63, 63, 63};
  const std::uint8_t remap[4] = {0, 1, 1, 0};
  SharedFrap* shared =
      SharedFrap_Find(VgaPalette(4, fullSix), VgaPalette(2, reducedSix), remap, true, nullptr);
  RefPtr<PaletteValue> palette(new PaletteValue(shared));
  // The first store moves the palette to another frap. This reference keeps the shared one alive
  // so that its colours can still be checked afterwards.
  RefPtr<Frap> keepShared(shared);

  Entry* fullProperty = palette->getMember(PaletteColorList::kFullId, 0);
  Entry* reducedProperty = palette->getMember(PaletteColorList::kReducedId, 0);
  auto* full = fullProperty ? dynamic_cast<PaletteColorList*>(fullProperty->value()) : nullptr;
  auto* reduced = reducedProperty ? dynamic_cast<PaletteColorList*>(reducedProperty->value()) : nullptr;
  ASSERT_TRUE(full && reduced);
  // Asking again answers the same list object, so elements handed out earlier stay part of it.
  EXPECT_EQ(palette->getMember(PaletteColorList::kFullId, 0)->value(), full);  // kept
  EXPECT_EQ(full->countEntries(0, 0), 4);
  EXPECT_EQ(reduced->countEntries(0, 0), 2);
  // The second argument filters by type: all four elements count as colours and none as numbers.
  EXPECT_EQ(full->countEntries(0, TypeRecord::typeNumber(Types_color())), 4);
  EXPECT_EQ(full->countEntries(0, TypeRecord::typeNumber(Types_number())), 0);

  // elements 1..count, made once, neighbours by position
  EXPECT_EQ(full->findEntry(0, 0, 0), nullptr);
  EXPECT_EQ(full->findEntry(5, 0, 0), nullptr);
  // Positions start at 1, and negative ones count from the end, so -1 is element 4. Repeated
  // lookups answer the same entry, which the pointer comparisons below depend on.
  Entry* second = full->findEntry(2, 0, 0);
  EXPECT_EQ(full->findEntry(2, 0, 0), second);
  EXPECT_EQ(full->findEntry(-1, 0, 0), full->elementAt(4));
  // The stored 63 is shown as 63 * 4 = 252, with full alpha.
  EXPECT_EQ(ColourOf(second), (Rgba{252, 0, 0, 255}));
  EXPECT_EQ(ColourOf(reduced->findEntry(2, 0, 0)), (Rgba{252, 252, 252, 255}));
  // Neighbours are asked for through the entry's handler, which works from the element's position
  // in the list. The last element has none after it and answers null.
  EXPECT_EQ(second->handler()->nextEntry(second), full->elementAt(3));
  EXPECT_EQ(second->handler()->previousEntry(second), full->firstEntry());
  EXPECT_EQ(full->elementAt(4)->handler()->nextEntry(full->elementAt(4)), nullptr);

  // appending is refused
  Engine_clearCurrentMessage();
  RefPtr<Entry> extra(new Entry(ColorValue_New({1, 1, 1, 255})));
  full->appendEntry(extra.get());
  EXPECT_STREQ(Engine_currentMessage, "Can't append to a Palette Color List.");

  // storing gives the palette colours of its own; the shared ones stay
  Engine_clearCurrentMessage();
  RefPtr<Thing> teal(new Coordinate3D(0, 128 * 256, 200 * 256));
  // Assigning to an element runs the colour rule and writes the result into the palette. The first
  // such change also replaces the shared frap with an OwnPaletteFrap, which makes the palette
  // editable.
  ASSERT_TRUE(Entry_Assign(second, teal.get()));
  EXPECT_TRUE(palette->editable());
  auto* own = dynamic_cast<OwnPaletteFrap*>(palette->frap());
  ASSERT_NE(own, nullptr);
  // Bytes 3 to 5 are the second colour: 0, 128 and 200 divided by 4 give 0, 32 and 50.
  EXPECT_EQ(std::vector<int>(own->palette()->entries() + 3, own->palette()->entries() + 6),
            (std::vector<int>{0, 32, 50}));
  EXPECT_EQ(shared->palette()->entries()[3], 63);
  // The remap was worked out for the old colours, so a change marks it dirty.
  EXPECT_EQ(own->remapDirty, 1);
  EXPECT_EQ(Display_paletteState().paletteState, 0);  // shown by this value only

  // a colour that breaks the rule is refused and the element keeps its value
  const struct {
    RefPtr<Thing> value;
    const char* error;
  } refused[] = {
      {ColorValue_New({1, 2, 3, 100}), "Color alpha must be 255."},
      {new Coordinate3D(256 * 256, 0, 0), "Color components must be > 0 and < 256."},
      {NumberValue_NewInteger(5), "Can only use x,y,z numbers or colors."},
  };
  for (const auto& r : refused) {
    Engine_clearCurrentMessage();
    Entry* third = full->elementAt(3);
    // The pointer is compared and not the colour: a refused store must leave the very same value
    // object in place.
    Thing* before = third->value();
    EXPECT_FALSE(Entry_Assign(third, r.value.get()));
    EXPECT_STREQ(Engine_currentMessage, r.error);
    EXPECT_EQ(third->value(), before);
  }
  Engine_clearCurrentMessage();

  // a palette shown elsewhere as well: its new colours reach the hardware
  // palette before the next paint
  RefPtr<Frap> shown(own);
  RefPtr<Thing> white(ColorValue_New({255, 255, 255, 255}));
  ASSERT_TRUE(Entry_Assign(reduced->elementAt(1), white.get()));
  // palette2() holds the reduced colours; 255 becomes 63 there.
  EXPECT_EQ(own->palette2()->entries()[0], 63);
  EXPECT_EQ(Display_paletteState().paletteState, 1);
  // The display state is global, so it is put back for the tests that follow.
  Display_paletteState().paletteState = 0;

  // a copy of a list keeps its palette; the palette's own list does not
  RefPtr<Thing> copied(full->copy());
  // Keeps the list object itself alive past its palette, to show that it does not keep the palette
  // alive.
  RefPtr<Thing> ownList(full);
  palette = nullptr;
  // The copy holds the palette, so it still counts 4 after the last outside reference is gone.
  // Once the copy goes too, the palette's own list must drop its link and behave as empty.
  EXPECT_EQ(static_cast<PaletteColorList*>(copied.get())->countEntries(0, 0), 4);
  copied = nullptr;
  EXPECT_EQ(static_cast<PaletteColorList*>(ownList.get())->countEntries(0, 0), 0);
  EXPECT_EQ(static_cast<PaletteColorList*>(ownList.get())->elementAt(1), nullptr);
}

TEST_F(PaletteValueTest, TheDisplaysScannersAndReadersAreBuilt) {
  for (const char* name : {"fraps", "current frame", "hardware palette copy"})
    EXPECT_NE(RootScanners_find(name), nullptr) << name;
  TypeDataReader reader = DataReaders_find("Palette colour list");
  ASSERT_NE(reader, nullptr);
  // With no data the reader answers a plain, empty ListValue and not null, so a stored colour list
  // comes back as an ordinary list.
  RefPtr<RefObject> stored(reader(nullptr));
  auto* list = dynamic_cast<ListValue*>(stored.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->firstEntry(), nullptr);
}

TEST_F(PaletteValueTest, UnreachableColourListsAreCollected) {
  bind();
  // A palette with both lists and their elements, held by nothing the
  // collector sees, and a list whose palette went while an element entry is
  // still held.
  auto* lost = new PaletteValue(8, 2);
  // This reference has no holder that the collector can find, so reference counting alone never
  // frees the palette; the collection at the end must.
  lost->addRef();
  for (std::int16_t id : {PaletteColorList::kFullId, PaletteColorList::kReducedId}) {
    auto* list = dynamic_cast<PaletteColorList*>(lost->getMember(id, 0)->value());
    ASSERT_NE(list, nullptr);
    // Elements are made when first asked for. Touching all of them, 8 and then 2, fills both
    // lists, so the collector has entries to deal with as well as the lists.
    for (std::int32_t i = 1; i <= list->countEntries(0, 0); ++i) ASSERT_NE(list->elementAt(i), nullptr);
  }
  RefPtr<Entry> element;
  {
    RefPtr<PaletteValue> palette(new PaletteValue(4, 0));
    RefPtr<Thing> copied(
        dynamic_cast<PaletteColorList*>(palette->getMember(PaletteColorList::kFullId, 0)->value())->copy());
    // When this block ends, the palette and the copied list are released and just the element
    // entry remains.
    element = static_cast<PaletteColorList*>(copied.get())->elementAt(2);
  }
  // The entry must not keep a pointer to the list that is gone: its container is null, and asking
  // for a neighbour answers null.
  EXPECT_EQ(element->container(), nullptr);
  EXPECT_EQ(element->handler()->nextEntry(element.get()), nullptr);
  element = nullptr;  // the collector sees no holder on this stack
  // There is no expectation after this call; the test is that the collection gets through these
  // half-released objects.
  MemPool::collect();
}

// An overload beside the list of recorded descriptions: it describes one value directly and cuts
// trailing spaces, so that expected texts can be compared exactly.
std::string Described(Thing* value) {
  std::ostringstream s;
  value->describe(s, 0);
  std::string text = s.str();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST_F(PaletteValueTest, ColourPropertiesAndStoredForm) {
  bind();
  RefPtr<ColorValue> colour(ColorValue_New({10, 20, 30, 255}));
  EXPECT_EQ(Described(colour.get()), "Color 10,20,30");
  const struct {
    std::int16_t id;
    int value;
  } parts[] = {{ColorValue::kRedId, 10},
               {ColorValue::kGreenId, 20},
               {ColorValue::kBlueId, 30},
               {ColorValue::kAlphaId, 255}};
  // The four parts are read as integers through the property table, including alpha, which the
  // printed form leaves out when it is 255.
  for (const auto& p : parts) {
    Entry* e = colour->getBuiltinProperty(p.id);
    auto* n = e ? dynamic_cast<NumberValue*>(e->value()) : nullptr;
    ASSERT_NE(n, nullptr) << p.id;
    EXPECT_EQ(n->integer(), p.value) << p.id;
  }

  // setting takes 0..255 only; a refused value leaves the colour alone
  const struct {
    std::int16_t id;
    std::int32_t value;
    const char* refusal;  // null: taken
    const char* after;
  } sets[] = {
      {ColorValue::kRedId, 255, nullptr, "Color 255,20,30"},
      {ColorValue::kBlueId, 0, nullptr, "Color 255,20,0"},
      {ColorValue::kGreenId, 256, "must be between 0 and 255", "Color 255,20,0"},
      {ColorValue::kGreenId, -1, "must be between 0 and 255", "Color 255,20,0"},
      {ColorValue::kAlphaId, 0, nullptr, "Transparent"},
  };
  // The cases change one colour in turn, so their order matters: each expected text includes the
  // changes accepted before it. Green stays 20 through both refusals, and alpha 0 prints as
  // Transparent whatever the other parts are.
  for (const auto& c : sets) {
    SCOPED_TRACE(c.after);
    Engine_clearCurrentMessage();
    Entry* e = colour->getBuiltinProperty(c.id);
    ASSERT_TRUE(e && e->routine());
    RefPtr<Thing> v(NumberValue_NewInteger(c.value));
    // The property's routine does the setting: it takes the owner, the property id and the new
    // value, and reports a refusal through the current message.
    e->routine()(colour.get(), c.id, v.get());
    const std::string message = Engine_currentMessage ? Engine_currentMessage : "";
    EXPECT_EQ(message, c.refusal ? c.refusal : "");
    EXPECT_EQ(Described(colour.get()), c.after);
  }

  const std::uint8_t stored[] = {1, 2, 3, 128};
  RefPtr<ColorValue> back(ColorValue_FromBytes(stored));
  ASSERT_TRUE(back);
  // Alpha is printed as a percentage when it is partial: 128 of 255 is about 50.
  EXPECT_EQ(Described(back.get()), "Color 1,2,3@50%");
  std::uint8_t again[4] = {};
  back->colour().store(again);
  EXPECT_EQ(std::vector<int>(again, again + 4), (std::vector<int>{1, 2, 3, 128}));
  // The stored form needs all four bytes, red, green, blue and alpha. Three give null, not a
  // colour with a default alpha.
  EXPECT_FALSE(ColorValue_FromBytes(std::span<const std::uint8_t>(stored, 3)));

  // The same stored form comes back through the class's data reader.
  TypeDataReader reader = DataReaders_find("ColorValue");
  ASSERT_TRUE(reader);
  RefPtr<DataBlock> block(DataBlock::fromBytes(stored));
  RefPtr<RefObject> read(reader(block.get()));
  auto* readColour = dynamic_cast<ColorValue*>(read.get());
  ASSERT_TRUE(readColour);
  EXPECT_EQ(Described(readColour), "Color 1,2,3@50%");
  RefPtr<DataBlock> shortBlock(DataBlock::fromBytes(std::span<const std::uint8_t>(stored, 3)));
  // The reader passes the refusal of a short block on as null, so callers have to check its
  // result.
  EXPECT_FALSE(reader(shortBlock.get()));
}

// The rule that turns a script value into a six-bit palette colour: a 3D coordinate with
// components from 0 up to but not including 256, or a colour with alpha exactly 255. Other types
// are refused, a 2D coordinate among them.
TEST_F(PaletteValueTest, ColourRule) {
  bind();
  const std::string ok;
  const struct {
    const char* name;
    RefPtr<Thing> value;
    std::string error;
    std::vector<int> six;
  } cases[] = {
      {"coordinate", RefPtr<Thing>(new Coordinate3D(255 * 256, 0, 128 * 256 + 200)), ok, {63, 0, 32}},
      {"component 256",
       RefPtr<Thing>(new Coordinate3D(256 * 256, 0, 0)),
       "Color components must be > 0 and < 256.",
       {}},
      {"negative",
       RefPtr<Thing>(new Coordinate3D(0, -256, 0)),
       "Color components must be > 0 and < 256.",
       {}},
      {"opaque colour", RefPtr<Thing>(ColorValue_New({252, 8, 3, 255})), ok, {63, 2, 0}},
      {"partial alpha", RefPtr<Thing>(ColorValue_New({252, 8, 3, 254})), "Color alpha must be 255.", {}},
      {"number", RefPtr<Thing>(NumberValue_NewInteger(5)), "Can only use x,y,z numbers or colors.", {}},
      {"2D coordinate", RefPtr<Thing>(Coordinate2D_New(0, 0)), "Can only use x,y,z numbers or colors.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine_clearCurrentMessage();
    std::uint8_t six[3] = {};
    const bool done = Palette_colourFrom(c.value.get(), six);
    EXPECT_EQ(done, c.error.empty());
    if (done) {
      // The low two bits are cut off, not rounded: 3 becomes 0 and 8 becomes 2. The coordinate
      // component 128 * 256 + 200 is a little under 129 and gives 32.
      EXPECT_EQ(std::vector<int>(six, six + 3), c.six);
    } else {
      EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""), c.error);
    }
  }
}

TEST(PaletteValue, SameValueIsTheSameFrapAndEditingCopies) {
  RefPtr<PaletteValue> a(new PaletteValue(16, 0));
  RefPtr<Thing> b(a->copy());
  EXPECT_TRUE(a->sameValue(b.get()));
  // The same counts are not enough to be the same value: this palette has a frap of its own, while
  // the copy above shares one.
  RefPtr<PaletteValue> c(new PaletteValue(16, 0));
  EXPECT_FALSE(a->sameValue(c.get()));

  RefPtr<PaletteValue> shared(new PaletteValue(a->frap()));
  // The frap is held by another value as well, so becoming editable must give this value a copy.
  // Changing it in place would alter the other palette too.
  shared->makeEditable();
  EXPECT_TRUE(shared->editable());
  EXPECT_NE(shared->frap(), a->frap());
  EXPECT_EQ(shared->frap()->fullColors(), 16);
}

}  // namespace
}  // namespace enginetest
