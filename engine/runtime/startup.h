// Start-up's walk of the registration tables: every module group, in order,
// binds its classes to the next type records, its native routines to the
// next unbound command chains and takes its built-in name ids from the
// shared counter. The ids are kept per group and key, so that later code
// can ask for "the id of the missing-code-file error of the script runtime
// group".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/registration.h"

class TypeRecord;

inline constexpr const char* kScriptRuntimeGroupName = "script runtime";
inline constexpr const char* kCoreGroupName = "core";

// Positions of the script runtime group's ids among the ids it takes, in
// registration order.
enum : int {
  kIdNoOverloadFits = 0,  // no command of an overload chain fits the operands
  kIdNameNotFound = 1,    // a name operand resolves to nothing
  kIdListChanged = 2,     // the list of a repeat-with-each loop changed
  kIdNoSourceFile = 3,    // the source file of a code location cannot be opened
  kIdNoCodeFile = 4,      // a program file has no code file
  kIdStampDiffers = 5,    // a code file's stamp differs from the startup file's
  kIdNoLine = 6,          // the line table has no line for a code offset
  kIdNoUnboundSlot = 7,   // a native is bound with no unbound chain left
};

// Binds every group's rows in order (the engine passes
// Registration_Groups(); tests pass tables of their own).
void Startup_BindGroups(std::span<const RegGroup> groups);
// The engine's whole registration: the groups of Registration_Groups().
void Startup_InitAllModules();
// Binds the groups, then checks that the binding came out exact.
void Startup_BindAndCheck(std::span<const RegGroup> groups);

// The id a group's row of that key took; 0 when it has not run.
std::int16_t EngineIds_of(const char* group, const char* key);
// The n-th id (from 0) the group took; 0 when it took fewer.
std::int16_t EngineIds_nth(const char* group, int n);
// The last id the group took; 0 when none.
std::int16_t EngineIds_lastOf(const char* group);
// The record a group's type row of that class bound; null when none.
const TypeRecord* EngineTypes_of(const char* group, const char* className);
// The record the first type row of that class bound, in any group; null when
// none.
const TypeRecord* EngineTypes_find(const char* className);

// Moves whenever a type row is bound or the walk is forgotten.
namespace enginetypes {
inline std::uint32_t g_generation = 1;
}  // namespace enginetypes

// A class's type record, found by name once and then held: the hot paths
// keep one of these instead of asking EngineTypes_find every time. It finds
// the record again after the walk has changed (a rebinding, or a test that
// forgets the walk), so it always answers what EngineTypes_find would.
// Constant-initialised, so it can be a function's static.
class EngineTypeHandle {
 public:
  explicit constexpr EngineTypeHandle(const char* className) : className_(className) {}
  const TypeRecord* get() const {
    if (generation_ != enginetypes::g_generation) resolve();
    return record_;
  }

 private:
  void resolve() const;
  const char* className_;
  mutable const TypeRecord* record_ = nullptr;
  mutable std::uint32_t generation_ = 0;
};

// A class name as a template argument.
template <std::size_t N>
struct EngineTypeName {
  constexpr EngineTypeName(const char (&name)[N]) {  // NOLINT: made from string literals
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  char text[N];
};

// The class's type record through one handle per name, so that a call site
// names its class once: `EngineType<"Picture">()`.
template <EngineTypeName Name>
const TypeRecord* EngineType() {
  static constinit EngineTypeHandle handle(Name.text);
  return handle.get();
}

// Root scanners and file loaders named by the rows walked so far, in order.
// A scanner that is built (RootScanners_find) is added to the pool as its
// row is walked; the loaders are wired by their own module.
const std::vector<std::string>& Startup_rootScanners();
const std::vector<std::string>& Startup_fileLoaders();

// Forgets the walk. For tests.
void Startup_resetForTesting();

// A set-up step that a higher layer builds (before binding): it runs where
// the step row of that name stands. Adding a name again replaces its
// routine.
void Startup_addStep(const char* name, void (*run)());
// Runs once every group has been bound (the input layer sets the mouse layer
// up there). Null: nothing.
void Startup_setAfterGroups(void (*run)());
