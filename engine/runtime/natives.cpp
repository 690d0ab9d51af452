#include "engine/runtime/natives.h"

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"
#include "engine/runtime/profile.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/scripterrors.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/typetable.h"

namespace {

struct NamedRoutine {
  const char* name;
  NativeRoutine routine;
};

// The routines built into the engine so far, by the names the registration
// tables give them.
constexpr NamedRoutine kBuiltIn[] = {
    {"CodeFiles_AllowMissingOn", &CodeFiles_AllowMissingOn},
    {"CodeFiles_AllowMissingOff", &CodeFiles_AllowMissingOff},
    {"Players_This", &Players_This},
    {"Players_Start", &Players_Start},
    {"Players_Stop", &Players_Stop},
    {"Players_Pause", &Players_Pause},
    {"Players_Resume", &Players_Resume},
    {"Players_StartAndWait", &Players_StartAndWait},
    {"Code_GoBack", &Code_GoBack},
    {"Contexts_Reset", &Contexts_Reset},
    {"Scripts_FromPath", &Scripts_FromPath},
    {"ScriptPlayers_New", &ScriptPlayers_New},
    {"ScriptPlayers_NewNamed", &ScriptPlayers_NewNamed},
    {"ScriptPlayers_RunAndWait", &ScriptPlayers_RunAndWait},
    {"Script_Quit", &Script_Quit},
    {"Things_SetState", &Things_SetState},
    {"Things_ClearState", &Things_ClearState},
    {"Things_ForgetState", &Things_ForgetState},
    {"Things_Nothing", &Things_Nothing},
    {"ThingValues_New", &ThingValues_New},
    // Procedures, blocks, loops and conditions.
    {"Blocks_ReturnValue", &Blocks_ReturnValue},
    {"Blocks_Return", &Blocks_Return},
    {"Blocks_WaitFrame", &Blocks_WaitFrame},
    {"Blocks_Nothing", &Blocks_Nothing},
    {"Blocks_RunBlock", &Blocks_RunBlock},
    {"Blocks_StartBlock", &Blocks_StartBlock},
    {"Blocks_PushBlockScript", &Blocks_PushBlockScript},
    {"Blocks_RunHeadedBlock", &Blocks_RunHeadedBlock},
    {"In_Run", &In_Run},
    {"Loops_Repeat", &Loops_Repeat},
    {"Loops_RepeatTimes", &Loops_RepeatTimes},
    {"Loops_RepeatWithEach", &Loops_RepeatWithEach},
    {"Loops_RepeatFromToBy", &Loops_RepeatFromToBy},
    {"Loops_RepeatFromTo", &Loops_RepeatFromTo},
    {"Loops_RepeatUpToBy", &Loops_RepeatUpToBy},
    {"Loops_RepeatUpTo", &Loops_RepeatUpTo},
    {"Loops_RepeatDownToBy", &Loops_RepeatDownToBy},
    {"Loops_RepeatDownTo", &Loops_RepeatDownTo},
    {"Loops_While", &Loops_While},
    {"Loops_Until", &Loops_Until},
    {"Procedures_NoResult", &Procedures_NoResult},
    {"Procedures_Return", &Procedures_Return},
    {"Procedures_Define", &Procedures_Define},
    {"Conditions_PushFalse", &Conditions_PushFalse},
    {"Conditions_PushTrue", &Conditions_PushTrue},
    {"Conditions_NoOp", &Conditions_NoOp},
    {"Conditions_WaitUntil", &Conditions_WaitUntil},
    {"Conditions_Check", &Conditions_Check},
    {"Conditions_If", &Conditions_If},
    {"Conditions_IfElse", &Conditions_IfElse},
    {"Conditions_OrBegin", &Conditions_OrBegin},
    {"Conditions_OrEnd", &Conditions_OrEnd},
    {"Conditions_AndBegin", &Conditions_AndBegin},
    {"Conditions_AndEnd", &Conditions_AndEnd},
    {"Conditions_Not", &Conditions_Not},
    {"Conditions_KeepPending", &Conditions_KeepPending},
    // Script errors, tracing and the profiler.
    {"Trace_OnMainLog", &Trace_OnMainLog},
    {"Trace_OnPrintLog", &Trace_OnPrintLog},
    {"Trace_Off", &Trace_Off},
    {"Profile_Begin", &Profile_Begin},
    {"Profile_BeginFromText", &Profile_BeginFromText},
    {"Profile_End", &Profile_End},
};

struct NamedScanner {
  const char* name;
  RootScannerRoutine routine;
};

constexpr NamedScanner kScanners[] = {
    {"command table procedure objects", &CommandTable_ScanRoots},
    {"play list", &PlayList_ScanRoots},
    {"system object", &System_ScanRoots},
};

std::vector<std::pair<std::string, NativeRoutine>>& Added() {
  static std::vector<std::pair<std::string, NativeRoutine>> added;
  return added;
}

// Stand-ins: one function per slot, each reporting the name given to its
// slot. Names share a slot when they are equal.
constexpr std::size_t kStandIns = 2048;
std::vector<std::string>& StandInNames() {
  static std::vector<std::string> names;
  return names;
}
std::unordered_map<std::string, std::size_t>& StandInSlots() {
  static std::unordered_map<std::string, std::size_t> slots;
  return slots;
}

template <std::size_t N>
std::uint8_t StandIn(ExecutionContext*) {
  const auto& names = StandInNames();
  Engine_setCurrentMessage((N < names.size() ? names[N] : std::string("A command")) +
                           " isn't built into this engine yet");
  return 0;
}

// Used once every slot is taken: the name is lost, the error is not.
std::uint8_t UnnamedStandIn(ExecutionContext*) {
  Engine_setCurrentMessage("A command that isn't built into this engine yet was called");
  return 0;
}

template <std::size_t... I>
constexpr std::array<NativeRoutine, sizeof...(I)> MakeStandIns(std::index_sequence<I...>) {
  return {&StandIn<I>...};
}
constexpr std::array<NativeRoutine, kStandIns> kStandInTable =
    MakeStandIns(std::make_index_sequence<kStandIns>{});

long StandInIndex(NativeRoutine r) {
  if (r == &UnnamedStandIn) return -2;
  for (std::size_t i = 0; i < StandInNames().size(); ++i)
    if (kStandInTable[i] == r) return long(i);
  return -1;
}

std::vector<std::pair<std::string, TypeDataReader>>& Readers() {
  static std::vector<std::pair<std::string, TypeDataReader>> readers;
  return readers;
}

}  // namespace

NativeRoutine Natives_find(const char* name) {
  if (!name) return nullptr;
  const auto& added = Added();
  for (auto it = added.rbegin(); it != added.rend(); ++it)
    if (it->first == name) return it->second;
  for (const NamedRoutine& r : kBuiltIn)
    if (std::strcmp(r.name, name) == 0) return r.routine;
  return nullptr;
}

NativeRoutine Natives_routineFor(const char* name) {
  if (NativeRoutine r = Natives_find(name)) return r;
  auto& names = StandInNames();
  const std::string n = name ? name : "";
  const auto found = StandInSlots().find(n);
  if (found != StandInSlots().end()) return kStandInTable[found->second];
  if (names.size() >= kStandIns) return &UnnamedStandIn;
  StandInSlots().emplace(n, names.size());
  names.push_back(n);
  return kStandInTable[names.size() - 1];
}

bool Natives_isStandIn(NativeRoutine routine) { return routine && StandInIndex(routine) != -1; }

const char* Natives_standInName(NativeRoutine routine) {
  const long i = routine ? StandInIndex(routine) : -1;
  if (i == -1) return nullptr;
  if (i == -2) return "";
  return StandInNames()[std::size_t(i)].c_str();
}

void Natives_add(const char* name, NativeRoutine routine) { Added().emplace_back(name ? name : "", routine); }

void Natives_resetForTesting() {
  Added().clear();
  Readers().clear();
}

RootScannerRoutine RootScanners_find(const char* name) {
  if (!name) return nullptr;
  for (const NamedScanner& s : kScanners)
    if (std::strcmp(s.name, name) == 0) return s.routine;
  return nullptr;
}

RefObject* TypeData_AnswerNull(DataBlock*) { return nullptr; }

TypeDataReader DataReaders_find(const char* className) {
  if (!className) return nullptr;
  const auto& readers = Readers();
  for (auto it = readers.rbegin(); it != readers.rend(); ++it)
    if (it->first == className) return it->second;
  return nullptr;
}

void DataReaders_add(const char* className, TypeDataReader reader) {
  Readers().emplace_back(className ? className : "", reader);
}
