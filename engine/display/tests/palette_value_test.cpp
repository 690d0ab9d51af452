// Palette values made by compiled programs through the display's natives.
#include "engine/display/palette_value.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/runtime/fileloaders.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/run_support.h"
#include "testkit/palette_files.h"

namespace enginetest {
namespace {

std::vector<std::string>& Described() {
  static std::vector<std::string> seen;
  return seen;
}

// Records the printed form of the top value and pops it.
std::uint8_t Describe(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  if (e && e->value()) e->value()->describe(s, 0);
  Described().push_back(s.str());
  ValueStack_Drop();
  return 0;
}

constexpr RegRow kPaletteRows[] = {
    {RegKind::kType, "Palette", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Palette_load", 1},
    {RegKind::kFileLoader, "PAL"},
    {RegKind::kNative, "Palette_make", 1},
    {RegKind::kNative, "Test_Describe", 1},
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = [] {
    std::vector<RegGroup> g(RunGroups().begin(), RunGroups().end());
    g.push_back({"values", Registration_Values()});
    g.push_back({"palettes", kPaletteRows});
    return g;
  }();
  return kGroups;
}

class PaletteValueTest : public ProgramTest {
 protected:
  PaletteValueTest() : program_(Groups(), RunParents(), RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Described().clear();
    AddTestNatives();
    Display_registerNatives();
    Natives_add("Test_Describe", &Describe);
  }
  // Runs Palette_make over two counts and describes the result; answers
  // the description, or the error that ended the program.
  std::string make(std::int32_t full, std::int32_t reduced) {
    testkit::Script s(program_);
    s.Cmd("Number_Literal32").Int32(full).Cmd("Number_Literal32").Int32(reduced);
    s.Cmd("Palette_make").Cmd("Test_Describe");
    return run(s);
  }
  // Runs the code; answers the first description, or the error that ended
  // the program.
  std::string run(const testkit::Script& s) {
    writeProgram(program_.Writer());
    put("GAME/START.PAC", testkit::CodeFileBytes(program_.Writer().stamp, s.Bytes()));
    Startup_BindAndCheck(Groups());
    try {
      MainLoop_Run();
    } catch (const FatalError& e) {
      return e.text;
    }
    return Described().empty() ? "" : Described().front();
  }

  testkit::EngineProgram program_;
};

TEST_F(PaletteValueTest, MakeChecksTheCounts) {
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
    TearDown();
    SetUp();
  }
}

TEST_F(PaletteValueTest, LoadReadsBothSectionsAndSharesByContents) {
  const std::vector<testkit::PalColour> full = {{0, 0, 0}, {255, 0, 0}, {0, 0, 248}};
  const std::vector<testkit::PalColour> reduced = {{0, 0, 0}, {252, 0, 0}};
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
  RefPtr<Thing> a(FileLoaders_Load("C:\\GAME\\FISH.PAL"));
  RefPtr<Thing> b(FileLoaders_Load("C:\\GAME\\FISH.PAL"));
  RefPtr<Thing> other(FileLoaders_Load("C:\\GAME\\SAME.PAL"));
  ASSERT_TRUE(a && b && other);
  EXPECT_TRUE(static_cast<ThingValue*>(a.get())->sameValue(b.get()));
  EXPECT_FALSE(static_cast<ThingValue*>(a.get())->sameValue(other.get()));
  auto* frap = static_cast<PaletteValue*>(a.get())->frap();
  ASSERT_EQ(frap->fullColors(), 3);
  EXPECT_EQ(frap->palette()->entries()[3], 255 >> 2);
  EXPECT_EQ(frap->palette()->entries()[8], 248 >> 2);
  std::uint8_t remap[3] = {};
  frap->fillRemap(remap, 10);
  EXPECT_EQ(std::vector<int>(remap, remap + 3), (std::vector<int>{10, 11, 10}));
}

TEST_F(PaletteValueTest, LoadFailuresAreScriptErrors) {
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

TEST(PaletteValue, SameValueIsTheSameFrapAndEditingCopies) {
  RefPtr<PaletteValue> a(new PaletteValue(16, 0));
  RefPtr<Thing> b(a->copy());
  EXPECT_TRUE(a->sameValue(b.get()));
  RefPtr<PaletteValue> c(new PaletteValue(16, 0));
  EXPECT_FALSE(a->sameValue(c.get()));

  RefPtr<PaletteValue> shared(new PaletteValue(a->frap()));
  shared->makeEditable();
  EXPECT_TRUE(shared->editable());
  EXPECT_NE(shared->frap(), a->frap());
  EXPECT_EQ(shared->frap()->fullColors(), 16);
}

}  // namespace
}  // namespace enginetest
