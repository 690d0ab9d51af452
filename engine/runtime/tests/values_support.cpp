/*
 * Builds the program the values tests run in and turns a line of words into its code. The row
 * groups and the class parents are assembled once, then copied into each fixture, whose program is
 * constructed from those copies. While a script runs, Show and Print append one line per call to
 * the list behind Seen(), which SetUp empties and run() returns as a copy.
 */
#include "engine/runtime/tests/values_support.h"

#include <cstring>
#include <sstream>

#include "engine/runtime/conditions.h"
#include "engine/runtime/numbervalue.h"

namespace enginetest {

namespace {

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }

// The value classes first, each after its parent: the values group binds
// a class before its parent (a short number before numbers, numbers before
// quantities), and the program's classes are found by their first row.
constexpr RegRow kClassRows[] = {
    T("Thing"),
    T("ThingValue"),
    T("ConditionValue"),
    T("Quantity"),
    T("NumberValue"),
    T("ShortNumberValue"),
    T("AngleValue"),
    T("DistanceValue"),
    T("DurationValue"),
    T("MassValue"),
    T("SpeedValue"),
    // strings, for the values' text properties
    {RegKind::kType, "String", 1, RegReader::kReads},     // read by the text layer when it is there
    {RegKind::kType, "ListValue", 1, RegReader::kReads},  // empty lists come back from arrays
    T("ArrayObject"),
    T("LinkValue"),
};

constexpr RegRow kTestRows[] = {
    {RegKind::kNative, "Test_Show", 1},
    {RegKind::kNative, "Test_Print", 1},
};

// The class rows go in front because a class is found by its first row, so a later group that
// names the same class again does not move it.
std::vector<RegGroup> MakeGroups() {
  std::vector<RegGroup> groups = {{"value classes", kClassRows}};
  groups.insert(groups.end(), RunGroups().begin(), RunGroups().end());
  groups.push_back({"values", Registration_Values()});
  groups.push_back({"arrays", Registration_Arrays()});
  groups.push_back({"values test", kTestRows});
  return groups;
}

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = MakeGroups();
  return kGroups;
}

// Assignment through [] replaces whatever RunParents() holds for the same class, unlike Merged
// below, where an existing entry stays. A chain reads, for example, ShortNumberValue, NumberValue,
// Quantity, ThingValue.
std::map<std::string, std::string> MakeParents() {
  std::map<std::string, std::string> parents = RunParents();
  parents["ConditionValue"] = "ThingValue";
  parents["Quantity"] = "ThingValue";
  parents["NumberValue"] = "Quantity";
  parents["ShortNumberValue"] = "NumberValue";
  for (const char* q : {"AngleValue", "DistanceValue", "DurationValue", "MassValue", "SpeedValue"})
    parents[q] = "Quantity";
  for (const char* v : {"DirectionValue", "TimeValue", "Coordinate2D", "Coordinate3D", "String"})
    parents[v] = "ThingValue";
  parents["ListValue"] = "ThingValue";
  parents["ArrayObject"] = "ListValue";
  parents["LinkValue"] = "ThingValue";
  parents["DataFile"] = "ThingValue";
  return parents;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = MakeParents();
  return kParents;
}

std::string ClassOf(Thing* t) {
  if (!t || !t->type()) return "none";
  return Names_NameOfId(t->type()->nameId());
}

// Quantities and conditions get their own form because their exact value matters to a test; other
// values fall back to describe(). An empty entry or a null value is recorded as "none".
std::uint8_t Show(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  std::ostringstream s;
  s << ClassOf(v);
  if (auto* q = dynamic_cast<Quantity*>(v)) {
    char text[64];
    // Seventeen significant digits identify a double exactly, so 0.1 is recorded as "R
    // 0.10000000000000001" and a difference in the last bit shows up.
    if (q->isInteger())
      std::snprintf(text, sizeof text, " I %d", q->integer());
    else
      std::snprintf(text, sizeof text, " R %.17g", q->real());
    s << text;
  } else if (auto* cond = dynamic_cast<ConditionValue*>(v)) {
    s << (cond->truth() ? " true" : " false");
  } else if (v) {
    s << " ";
    v->describe(s, 0);
  }
  Seen().push_back(s.str());
  return c->returnTop();
}

// With no value on top it still records an empty string, so the recorded lines stay in step with
// the print words.
std::uint8_t Print(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  if (e && e->value()) e->value()->describe(s, 0);
  Seen().push_back(s.str());
  return c->returnTop();
}

}  // namespace

// The program is built from the members, not from the shared tables, and members are initialised
// in the order of their declaration. Keep groups_ and parents_ declared before program_.
ValuesRunTest::ValuesRunTest()
    : groups_(Groups().begin(), Groups().end()),
      parents_(Parents()),
      program_(groups_, parents_, RunOverloads()) {}

namespace {

std::vector<RegGroup> Joined(std::span<const RegGroup> more, bool first) {
  std::vector<RegGroup> groups(Groups().begin(), Groups().end());
  groups.insert(first ? groups.begin() : groups.end(), more.begin(), more.end());
  return groups;
}

// insert() skips keys that are already there, so a caller can add parents but cannot change one
// from Parents().
std::map<std::string, std::string> Merged(const std::map<std::string, std::string>& more) {
  std::map<std::string, std::string> parents = Parents();
  parents.insert(more.begin(), more.end());
  return parents;
}

}  // namespace

ValuesRunTest::ValuesRunTest(std::span<const RegGroup> more,
                             const std::map<std::string, std::string>& parents, bool first)
    : groups_(Joined(more, first)), parents_(Merged(parents)), program_(groups_, parents_, RunOverloads()) {}

// The names added here must match the rows in kTestRows. The recorded list lives outside the
// fixture and would otherwise carry lines over from the previous test.
void ValuesRunTest::SetUp() {
  ProgramTest::SetUp();
  Seen().clear();
  AddTestNatives();
  Natives_add("Test_Show", &Show);
  Natives_add("Test_Print", &Print);
}

testkit::Script ValuesRunTest::words(const std::string& text) {
  testkit::Script s(program_);
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    // A minus sign counts only with a digit behind it, so "-5" is a number and "-" a native. A
    // word like ".5" is not numeric either; write 0.5.
    const bool numeric = (std::isdigit(static_cast<unsigned char>(w[0])) != 0) ||
                         (w.size() > 1 && w[0] == '-' && std::isdigit(static_cast<unsigned char>(w[1])) != 0);
    if (numeric && w.find_first_of(".e") == std::string::npos) {
      // Parsed as 64 bits and cut to 32, so 4294967295 is written as -1.
      s.Cmd("Number_Literal32").Int32(std::int32_t(std::stoll(w)));
    } else if (numeric) {
      // The bits go out as two words, the low half first: 1.0 becomes 0 and then 0x3FF00000.
      const double d = std::stod(w);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      s.Cmd("Number_LiteralReal")
          .Int32(std::int32_t(std::uint32_t(bits)))
          .Int32(std::int32_t(std::uint32_t(bits >> 32)));
    } else if (w == "show") {
      s.Cmd("Test_Show");
    } else if (w == "print") {
      s.Cmd("Test_Print");
    } else if (w[0] == '#') {
      s.Word(std::uint16_t(std::stoi(w.substr(1))));
    } else if (w[0] == '@') {
      s.Name(w.substr(1));
    } else if (w[0] == '=') {
      s.Cmd("Test_Bind").Id(program_.Name(w.substr(1)));
    } else {
      s.Cmd(w);
    }
  }
  return s;
}

std::vector<std::string> ValuesRunTest::run(const std::string& text) { return run(words(text)); }

std::vector<std::string> ValuesRunTest::run(const testkit::Script& code) {
  runCleanly(program_, groups_, code);
  return Seen();
}

std::string ValuesRunTest::runToError(const std::string& text) { return runToError(words(text)); }

// An error is an expected outcome here, so this calls runProgram instead of runCleanly and passes
// its answer on.
std::string ValuesRunTest::runToError(const testkit::Script& code) {
  return runProgram(program_, groups_, code);
}

}  // namespace enginetest
