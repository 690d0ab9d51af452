/*
 * Walks the registration rows in order and acts on each: binding a type or native, taking a name
 * id, recording a scanner or loader, or running a set-up step. Position matters, because types and
 * ids are handed out as the next one available, so moving a row changes what later rows get. The
 * results gather in g_w, which the EngineIds and EngineTypes lookups search from the front. Steps
 * and the after-groups routine must be installed before the walk, which reads them as it goes. A
 * generation counter tells type handles when their held record may be out of date.
 */
#include "engine/runtime/startup.h"

#include <cstring>

#include "engine/foundation/diag.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/namegen.h"
#include "engine/runtime/names.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/timevalue.h"
#include "engine/runtime/typetable.h"

namespace {

struct TakenId {
  std::string group;
  std::string key;
  std::int16_t id;
};

struct BoundType {
  std::string group;
  std::string className;
  const TypeRecord* record;
};

// The lists are only appended to during a walk, so they keep registration order, which
// EngineIds_nth and EngineIds_lastOf rely on. A second Startup_BindGroups without a reset adds to
// them, and for a repeated group and key EngineIds_of still answers the earlier id.
struct Walk {
  std::vector<TakenId> ids;
  std::vector<BoundType> types;
  std::vector<std::string> scanners;
  std::vector<std::string> loaders;
};

Walk g_w;

TypeDataReader ReaderFor(const RegRow& row) {
  switch (row.reader) {
    case RegReader::kNoRoutine:
      return nullptr;
    case RegReader::kAnswersNull:
      return &TypeData_AnswerNull;
    case RegReader::kReads: {
      // a class whose reader is not built yet cannot come from data files
      TypeDataReader r = DataReaders_find(row.name);
      return r ? r : &TypeData_AnswerNull;
    }
  }
  return nullptr;
}

// The set-up steps that are built: each runs where its row stands.
struct NamedStep {
  const char* name;
  void (*run)();
};
void MakeSystemObject() { System_entry(); }
// The order here does not matter: a step runs when the walk reaches the row with its name. The
// names must match the rows exactly, as a step row that matches nothing is passed over silently.
constexpr NamedStep kSteps[] = {
    {"scratch stack", &Memory_init},
    {"system object made and published", &MakeSystemObject},
    {"time base set", &TimeValues_setTimeBase},
};

// The set-up steps higher layers add.
struct AddedStep {
  std::string name;
  void (*run)();
};
// Gives a reference to the pointer itself, so the same call reads the routine or, on the left of
// an assignment, replaces it.
void (*&AfterGroups())() {
  static void (*run)() = nullptr;
  return run;
}

// A function's static is built on the first call, so a step can be added even while other modules'
// globals are still being constructed.
std::vector<AddedStep>& AddedSteps() {
  static std::vector<AddedStep> steps;
  return steps;
}

}  // namespace

void Startup_BindGroups(std::span<const RegGroup> groups) {
  for (const RegGroup& g : groups) {
    const std::string group = g.name ? g.name : "";
    for (const RegRow& row : g.rows) {
      const char* name = row.name ? row.name : "";
      switch (row.kind) {
        case RegKind::kType:
          // The generation moves at each type row rather than once after the walk, because a later
          // step row may already ask for a type bound here.
          g_w.types.push_back({group, name, TypeTable_BindNextType(ReaderFor(row))});
          ++enginetypes::g_generation;
          break;
        case RegKind::kNative: {
          const NativeRoutine routine = Natives_routineFor(name);
          // One call per slot: a row with slots = 3 binds the same routine three times in a row,
          // and one with slots = 0 binds nothing.
          for (int k = 0; k < row.slots; ++k) CommandTable_BindNative(routine);
          break;
        }
        case RegKind::kReserved:
          for (int k = 0; k < row.slots; ++k) CommandTable_BindNative(nullptr);
          break;
        case RegKind::kNameId:
          g_w.ids.push_back({group, name, EngineNameIdCounter_take()});
          break;
        case RegKind::kRootScanner:
          // the tables are the engine's own: more scanners than the pool
          // takes is a fault of the engine
          DIAG_ASSERT(g_w.scanners.size() < std::size_t(MemPool::kMaxRootScanners), "startup");
          g_w.scanners.emplace_back(name);
          // the scanners built so far start marking now; the others are
          // added by their modules
          if (RootScannerRoutine scan = RootScanners_find(name)) MemPool::addRootScanner(scan);
          break;
        case RegKind::kFileLoader:
          g_w.loaders.emplace_back(name);
          if (FileLoaderRoutine load = FileLoaders_builtIn(name)) FileLoaders_Register(name, load);
          break;
        case RegKind::kStep:
          // Both tables are searched to the end, so a name found in both runs the built-in step
          // first and then the added one.
          for (const NamedStep& s : kSteps)
            if (std::strcmp(s.name, name) == 0) s.run();
          for (const AddedStep& s : AddedSteps())
            if (s.name == name) s.run();
          break;
      }
    }
  }
  // Strings: once the text group's class is bound, the file commands and
  // the system object read and make script strings.
  if (Types_string()) ScriptText_bindFileBridge();
  // Runs after the string bridge is set, so the routine can already use file commands that read or
  // make script strings.
  if (AfterGroups()) AfterGroups()();
}

void Startup_InitAllModules() { Startup_BindGroups(Registration_Groups()); }

void Startup_BindAndCheck(std::span<const RegGroup> groups) {
  Startup_BindGroups(groups);
  Startup_CheckBindings();
}

std::int16_t EngineIds_of(const char* group, const char* key) {
  for (const TakenId& t : g_w.ids)
    if (t.group == group && t.key == key) return t.id;
  return 0;
}

// The && lets n count down only on rows of the wanted group. With n = 2, the group's first two ids
// take n to 1 and then 0, and the third is returned. A negative n finds nothing and gives 0.
std::int16_t EngineIds_nth(const char* group, int n) {
  for (const TakenId& t : g_w.ids)
    if (t.group == group && n-- == 0) return t.id;
  return 0;
}

std::int16_t EngineIds_lastOf(const char* group) {
  std::int16_t last = 0;
  for (const TakenId& t : g_w.ids)
    if (t.group == group) last = t.id;
  return last;
}

const TypeRecord* EngineTypes_of(const char* group, const char* className) {
  for (const BoundType& t : g_w.types)
    if (t.group == group && t.className == className) return t.record;
  return nullptr;
}

const TypeRecord* EngineTypes_find(const char* className) {
  for (const BoundType& t : g_w.types)
    if (t.className == className) return t.record;
  return nullptr;
}

// A new handle holds generation 0 while the counter starts at 1, so its first get() comes here. A
// class not yet bound is held as null: asked at generation 5, the handle keeps null and 5; the
// next type row makes it 6, and get() looks again.
void EngineTypeHandle::resolve() const {
  record_ = EngineTypes_find(className_);
  // with the fast paths off the handle asks every time, as the plain way did
  generation_ = EngineFast_enabled() ? enginetypes::g_generation : 0;
}

void EngineFast_setEnabled(bool on) {
  enginefast::g_enabled = on;
  // Handles compare only generations, so without this step one that already holds a record would
  // go on using it after the fast paths are turned off.
  ++enginetypes::g_generation;
  NameCache_changed();
  CommandTable_moveGeneration();
}

const std::vector<std::string>& Startup_rootScanners() { return g_w.scanners; }
const std::vector<std::string>& Startup_fileLoaders() { return g_w.loaders; }

// Moving the generation makes handles drop records found in the forgotten walk. Added steps and
// the after-groups routine are kept and run again in the next walk.
void Startup_resetForTesting() {
  g_w = Walk{};
  ++enginetypes::g_generation;
  FileLoaders_resetForTesting();
  Texts_setBridge(nullptr, nullptr);
}

void Startup_setAfterGroups(void (*run)()) { AfterGroups() = run; }

// A replaced step keeps its place in the list. The name is copied into the list, so the caller's
// text need not outlive the call.
void Startup_addStep(const char* name, void (*run)()) {
  for (AddedStep& s : AddedSteps())
    if (s.name == name) {
      s.run = run;
      return;
    }
  AddedSteps().push_back({name, run});
}
