// The pieces of registration tables that the tests' programs share,
// written once: the display-object classes, the parents of the classes the
// display and scene tests bind, and the group list, parents and overloads
// built on the run tests' own.
//   std::span<const RegGroup> Groups() {
//     static const std::vector<RegGroup> kGroups =
//         RunGroupsWith({{"display objects", DisplayObjectRows()}, {"shapes", kRows}});
//     return kGroups;
//   }
// Only names are shared here: the engine's classes themselves belong to the
// layers that bind them.
#pragma once

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/registration.h"

namespace enginetest {

using OverloadMap = std::map<std::string, std::vector<std::vector<std::string>>>;

// The display-object classes, each after its parent: "display object",
// "XyzObject", "Container", "Screen" and "XyObject".
std::span<const RegRow> DisplayObjectRows();

// The run tests' runtime groups (`RunGroups()`) followed by `more`.
std::vector<RegGroup> RunGroupsWith(std::initializer_list<RegGroup> more);

// The groups of the tests that run programs over views: `RunGroupsWith`
// the values group, the display objects, `name` of `rows`, the views group
// and, with `input`, the input group.
std::vector<RegGroup> ViewRunGroups(const char* name, std::span<const RegRow> rows, bool input = false);

// `RunParents()` with the parents of the display-object classes, of the
// input group's event, When-handler context and key and mouse values, and
// of the colour and viewpoint values. A parent named for a class the
// tables do not bind is passed over, so a test takes the whole map and adds
// its own classes.
const std::map<std::string, std::string>& DisplayParents();

// `RunOverloads()` with "In_Run" taking any thing (the object whose
// handlers its block sets up).
const OverloadMap& InRunOverloads();

// `RunParents()` with each of `values` a child of "ThingValue".
std::map<std::string, std::string> RunParentsWithValues(std::initializer_list<const char*> values);

// `RunOverloads()` with each of `oneThing` taking one thing (of any class).
OverloadMap RunOverloadsWithThing(std::initializer_list<const char*> oneThing);

}  // namespace enginetest
