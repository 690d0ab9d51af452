/*
 * Builds the shared tables by layering: each builder copies what the run tests answer and adds to
 * the copy, so the run tests' own tables are left alone. The two maps answered by reference are
 * made on the first call and kept in function-local statics, while the functions that answer by
 * value build a fresh container on every call.
 */
#include "engine/runtime/tests/test_tables.h"

#include "engine/runtime/tests/run_support.h"

namespace enginetest {

namespace {

constexpr RegRow kDisplayObjectRows[] = {
    {RegKind::kType, "display object", 1, RegReader::kAnswersNull},
    {RegKind::kType, "XyzObject", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Container", 1, RegReader::kAnswersNull},
    {RegKind::kType, "Screen", 1, RegReader::kAnswersNull},
    {RegKind::kType, "XyObject", 1, RegReader::kAnswersNull},
};

std::map<std::string, std::string> MakeDisplayParents() {
  std::map<std::string, std::string> p = RunParentsWithValues(
      {"KeyValue", "KeyboardValue", "MouseValue", "MouseButtonValue", "ColorValue", "ViewpointValue"});
  // Assigning through [] replaces any parent the copied map already gave the name. The chain built
  // here runs Screen, Container, XyzObject, display object, Thing.
  p["display object"] = "Thing";
  p["XyzObject"] = "display object";
  p["Container"] = "XyzObject";
  p["Screen"] = "Container";
  p["XyObject"] = "display object";
  p["event"] = "ExecutionContext";
  p["When-handler context"] = "CommandBlockContext";
  return p;
}

}  // namespace

std::span<const RegRow> DisplayObjectRows() { return kDisplayObjectRows; }

std::vector<RegGroup> RunGroupsWith(std::initializer_list<RegGroup> more) {
  // begin and end come from two separate calls, so both calls must answer views of the same
  // storage.
  std::vector<RegGroup> groups(RunGroups().begin(), RunGroups().end());
  groups.insert(groups.end(), more.begin(), more.end());
  return groups;
}

std::vector<RegGroup> ViewRunGroups(const char* name, std::span<const RegRow> rows, bool input) {
  std::vector<RegGroup> groups = RunGroupsWith({{"values", Registration_Values()},
                                                {"display objects", DisplayObjectRows()},
                                                {name, rows},
                                                {"views", Registration_Views()}});
  if (input) groups.push_back({"input", Registration_Input()});
  return groups;
}

const std::map<std::string, std::string>& DisplayParents() {
  static const std::map<std::string, std::string> kParents = MakeDisplayParents();
  return kParents;
}

const OverloadMap& InRunOverloads() {
  static const OverloadMap kOverloads = RunOverloadsWithThing({"In_Run"});
  return kOverloads;
}

std::map<std::string, std::string> RunParentsWithValues(std::initializer_list<const char*> values) {
  std::map<std::string, std::string> p = RunParents();
  for (const char* v : values) p[v] = "ThingValue";
  return p;
}

OverloadMap RunOverloadsWithThing(std::initializer_list<const char*> oneThing) {
  OverloadMap o = RunOverloads();
  // The inner braces are one overload and its single parameter class; the assignment replaces all
  // overloads the name had before.
  for (const char* n : oneThing) o[n] = {{"Thing"}};
  return o;
}

}  // namespace enginetest
