#include "engine/runtime/natives.h"

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/runtime/filecommands.h"
#include "engine/runtime/inisections.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/measures.h"
#include "engine/runtime/memcommands.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/registryobjects.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/typetable.h"
#include "engine/runtime/usemapcommands.h"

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
    // The foundation's script commands: memory, measures, registry objects,
    // settings sections and the file layer.
    {"Memory_requestCollection", &Memory_requestCollection},
    {"Memory_reportPoolUse", &Memory_reportPoolUse},
    {"Memory_dumpCache", &Memory_dumpCache},
    {"Memory_reportPoolThings", &Memory_reportPoolThings},
    {"Memory_poolFreeBytes", &Memory_poolFreeBytes},
    {"Memory_fileHandlesAvailable", &Memory_fileHandlesAvailable},
    {"Memory_poolUsedBytes", &Memory_poolUsedBytes},
    {"Memory_checkPool", &Memory_checkPool},
    {"Memory_checkCache", &Memory_checkCache},
    {"Memory_provokeFault", &Memory_provokeFault},
    {"Memory_setCacheReportThreshold", &Memory_setCacheReportThreshold},
    {"Memory_reportTables", &Memory_reportTables},
    {"Winsys_TotalMemory", &Winsys_TotalMemory},
    {"Winsys_FreeSpaceOfPathOperand", &Winsys_FreeSpaceOfPathOperand},
    {"Winsys_FreeSpace", &Winsys_FreeSpace},
    {"Winsys_DiskUsageRatio", &Winsys_DiskUsageRatio},
    {"Winsys_DriveReadSpeedOfPathOperand", &Winsys_DriveReadSpeedOfPathOperand},
    {"Winsys_DriveReadSpeed", &Winsys_DriveReadSpeed},
    {"Registry_OpenKey", &Registry_OpenKey},
    {"Registry_CreateKey", &Registry_CreateKey},
    {"Registry_Value", &Registry_Value},
    {"Registry_DefaultValue", &Registry_DefaultValue},
    {"Registry_DeleteValue", &Registry_DeleteValue},
    {"Registry_DeleteKey", &Registry_DeleteKey},
    {"IniSectionValue_new", &IniSectionValue_new},
    {"IniSectionValue_newInFile", &IniSectionValue_newInFile},
    {"Volume_name", &Volume_name},
    {"Volume_drive", &Volume_drive},
    {"System_programDirectory", &System_programDirectory},
    {"File_exists", &File_exists},
    {"File_existsLiteral", &File_existsLiteral},
    {"File_notExists", &File_notExists},
    {"File_notExistsLiteral", &File_notExistsLiteral},
    {"Directory_exists", &Directory_exists},
    {"Directory_notExists", &Directory_notExists},
    {"FileHandle_openRead", &FileHandle_openRead},
    {"FileHandle_openWrite", &FileHandle_openWrite},
    {"FileHandle_write", &FileHandle_write},
    {"FileHandle_writeLineEnd", &FileHandle_writeLineEnd},
    {"FileHandle_readLine", &FileHandle_readLine},
    {"Window_postUser0", &Window_postUser0},
    {"Window_postUser1", &Window_postUser1},
    {"Window_postUser2", &Window_postUser2},
    {"Window_postUser", &Window_postUser},
    {"Preload_pathLiteral", &Preload_pathLiteral},
    {"Preload_pathString", &Preload_pathString},
    {"Preload_excludeLiteral", &Preload_excludeLiteral},
    {"Preload_setLargestFile", &Preload_setLargestFile},
    {"Preload_treeLiteral", &Preload_treeLiteral},
    {"Preload_autoDirectoriesOn", &Preload_autoDirectoriesOn},
    {"Preload_autoDirectoriesOff", &Preload_autoDirectoriesOff},
    {"Preload_autoFilesOn", &Preload_autoFilesOn},
    {"Preload_autoFilesOff", &Preload_autoFilesOff},
    {"Preload_anyDriveOff", &Preload_anyDriveOff},
    {"Preload_anyDriveOn", &Preload_anyDriveOn},
    {"Preload_addExtraPathString", &Preload_addExtraPathString},
    {"Preload_pathLiteral2", &Preload_pathLiteral},
    {"Cache_setBufferSize", &Cache_setBufferSize},
    {"Drive_isCdRom", &Drive_isCdRom},
    {"Cache_logStatistics", &Cache_logStatistics},
    {"Cache_logTree", &Cache_logTree},
    {"Cache_logSwapList", &Cache_logSwapList},
    {"Cache_logNothing", &Cache_logNothing},
    {"Cache_purge", &Cache_purge},
    {"File_copy", &File_copy},
    {"File_copyReserved", &File_copyReserved},
    {"Bale_copy", &Bale_copyCommand},
    {"File_deleteMatching", &File_deleteMatching},
    {"Messages_export", &Messages_export},
    {"Volume_isMountedNo", &Volume_isMountedNo},
    {"Volume_isMountedYes", &Volume_isMountedYes},
    {"Volume_nothing", &Volume_nothing},
    {"Cd_openDoor", &Cd_openDoor},
    {"Volume_ignore", &Volume_ignore},
    {"MapFile_New", &MapFile_New},
    {"UseMap_New", &UseMap_New},
    {"UseMap_Simulate", &UseMap_Simulate},
    {"UseMap_Start", &UseMap_Start},
    {"UseMap_Stop", &UseMap_Stop},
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
