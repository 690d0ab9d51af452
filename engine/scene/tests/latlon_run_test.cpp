// Places made by compiled programs: from two angle operands, described,
// and their validity as the state value.
#include <sstream>
#include <string>
#include <vector>

#include "engine/runtime/natives.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/scene/latlon.h"
#include "engine/scene/scene.h"
#include "engine/scene/tests/text_run_support.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

const RegRow kGlobeRows[] = {
    {RegKind::kType, "LatLon", 1, RegReader::kReads},
    N("LatLon_fromAngles"),
    N("Test_Show"),
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"globe", kGlobeRows}};
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = enginetest::RunParentsWithValues({"LatLon"});
  return kParents;
}

const enginetest::OverloadMap& Overloads() {
  static const enginetest::OverloadMap kOverloads = enginetest::RunOverloadsWithThing({"Test_Show"});
  return kOverloads;
}

// Records the description of the top value and its valid state.
std::uint8_t Show(ExecutionContext* c) {
  Thing* v = ValueStack_At(0)->value();
  std::ostringstream out;
  v->describe(out, 0);
  std::string text = out.str();
  if (!text.empty() && text.back() == ' ') text.pop_back();
  Seen().push_back(text + " | " + std::to_string(v->stateValueMode(3, LatLon::kValidStateId)));
  return c->returnTop();
}

class LatLonRunTest : public enginetest::TextProgramTest {
 protected:
  LatLonRunTest() : TextProgramTest(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Natives_add("Test_Show", &Show);
  }
  void TearDown() override {
    while (ValueStack_depth() > 0) ValueStack_Drop();
    ProgramTest::TearDown();
  }
};

TEST_F(LatLonRunTest, PlacesFromAnglesInRadians) {
  testkit::Script s = script();
  // 1 radian is the angle 10430 (x 32768 / pi, truncated): 57.2937 degrees.
  s.Cmd("Test_Int").Int32(1).Cmd("Test_Int").Int32(0).Cmd("LatLon_fromAngles").Cmd("Test_Show");
  // 2 radians of latitude (the angle 20860) lie past the pole: not a valid
  // place.
  s.Cmd("Test_Int").Int32(2).Cmd("Test_Int").Int32(-1).Cmd("LatLon_fromAngles").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(),
            (Strings{"LatLon of 57.2937 degs, 0 degs | 1", "LatLon of 114.587 degs, -57.2937 degs | 0"}));
}

}  // namespace
