#include "engine/runtime/natives.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/categories.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/filecommands.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/inisections.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/libcalls_values.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/measures.h"
#include "engine/runtime/memcommands.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"
#include "engine/runtime/profile.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/registryobjects.h"
#include "engine/runtime/scripterrors.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/typetable.h"
#include "engine/runtime/usemapcommands.h"
#include "engine/runtime/values.h"
#include "engine/runtime/variables.h"

namespace {

// One row of the compiled table. Two rows may point to one routine under different names, as
// Preload_pathLiteral and Preload_pathLiteral2 do, so a routine does not lead back to a single
// name.
struct NamedRoutine {
  // Must point to text that lives as long as the program, such as a literal: BuiltInByName keeps
  // views of these characters, not copies.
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
    // Numbers, quantities, angles, directions, coordinates and times.
    {"ShortNumber_New", &ShortNumber_New},
    {"ShortNumber_FromNumber", &ShortNumber_FromNumber},
    {"AngleValue_FromRadians", &AngleValue_FromRadians},
    {"AngleValue_FromDegrees", &AngleValue_FromDegrees},
    {"AngleValue_ToRadians", &AngleValue_ToRadians},
    {"AngleValue_ToDegrees", &AngleValue_ToDegrees},
    {"AngleValue_Sine", &AngleValue_Sine},
    {"AngleValue_Cosine", &AngleValue_Cosine},
    {"AngleValue_Tangent", &AngleValue_Tangent},
    {"AngleValue_ArcSine", &AngleValue_ArcSine},
    {"AngleValue_ArcCosine", &AngleValue_ArcCosine},
    {"AngleValue_ArcTangent", &AngleValue_ArcTangent},
    {"AngleValue_OfCoordinate", &AngleValue_OfCoordinate},
    {"AngleValue_Pi", &AngleValue_Pi},
    {"DirectionValue_FromBearing", &DirectionValue_FromBearing},
    {"DirectionValue_FromAngle", &DirectionValue_FromAngle},
    {"DirectionValue_North", &DirectionValue_North},
    {"DirectionValue_South", &DirectionValue_South},
    {"DirectionValue_East", &DirectionValue_East},
    {"DirectionValue_West", &DirectionValue_West},
    {"DirectionValue_NorthEast", &DirectionValue_NorthEast},
    {"DirectionValue_NorthWest", &DirectionValue_NorthWest},
    {"DirectionValue_SouthEast", &DirectionValue_SouthEast},
    {"DirectionValue_SouthWest", &DirectionValue_SouthWest},
    {"DistanceValue_Miles", &DistanceValue_Miles},
    {"DistanceValue_Yards", &DistanceValue_Yards},
    {"DistanceValue_Feet", &DistanceValue_Feet},
    {"DistanceValue_Hands", &DistanceValue_Hands},
    {"DistanceValue_Inches", &DistanceValue_Inches},
    {"DistanceValue_Kilometres", &DistanceValue_Kilometres},
    {"DistanceValue_Metres", &DistanceValue_Metres},
    {"DistanceValue_Centimetres", &DistanceValue_Centimetres},
    {"DistanceValue_Millimetres", &DistanceValue_Millimetres},
    {"DurationValue_Milliseconds", &DurationValue_Milliseconds},
    {"DurationValue_Hundredths", &DurationValue_Hundredths},
    {"DurationValue_Seconds", &DurationValue_Seconds},
    {"DurationValue_Minutes", &DurationValue_Minutes},
    {"DurationValue_Hours", &DurationValue_Hours},
    {"DurationValue_Days", &DurationValue_Days},
    {"DurationValue_Weeks", &DurationValue_Weeks},
    {"Wait_NextFrame", &Wait_NextFrame},
    {"Wait_Forever", &Wait_Forever},
    {"Wait_Duration", &Wait_Duration},
    {"MassValue_Grams", &MassValue_Grams},
    {"MassValue_Kilograms", &MassValue_Kilograms},
    {"MassValue_Ounces", &MassValue_Ounces},
    {"MassValue_Pounds", &MassValue_Pounds},
    {"Number_Remainder", &Number_Remainder},
    {"Number_IntegerQuotient", &Number_IntegerQuotient},
    {"Number_BitAnd", &Number_BitAnd},
    {"Number_BitOr", &Number_BitOr},
    {"Number_BitXor", &Number_BitXor},
    {"Number_Power", &Number_Power},
    {"Number_SquareRoot", &Number_SquareRoot},
    {"Number_Logarithm", &Number_Logarithm},
    {"Number_IntegerPart", &Number_IntegerPart},
    {"Number_RandomInteger", &Number_RandomInteger},
    {"Number_RandomReal", &Number_RandomReal},
    {"Number_Randomize", &Number_Randomize},
    {"Number_Seed", &Number_Seed},
    {"Number_Literal16", &Number_Literal16},
    {"Number_Literal32", &Number_Literal32},
    {"Number_LiteralReal", &Number_LiteralReal},
    {"Quantity_Add", &Quantity_Add},
    {"Quantity_AddTo", &Quantity_AddTo},
    {"Quantity_AddToSwapped", &Quantity_AddToSwapped},
    {"Quantity_Subtract", &Quantity_Subtract},
    {"Quantity_SubtractFrom", &Quantity_SubtractFrom},
    {"Quantity_SubtractFromSwapped", &Quantity_SubtractFromSwapped},
    {"Quantity_TimesNumber", &Quantity_TimesNumber},
    {"Quantity_TimesNumberSwapped", &Quantity_TimesNumberSwapped},
    {"Quantity_MultiplyBy", &Quantity_MultiplyBy},
    {"Quantity_MultiplyEntry", &Quantity_MultiplyEntry},
    {"Quantity_MultiplyBySwapped", &Quantity_MultiplyBySwapped},
    {"Quantity_MultiplyEntrySwapped", &Quantity_MultiplyEntrySwapped},
    {"Quantity_SpeedTimesDuration", &Quantity_SpeedTimesDuration},
    {"Quantity_RoundDown", &Quantity_RoundDown},
    {"Quantity_RoundNearest", &Quantity_RoundNearest},
    {"Quantity_RoundUp", &Quantity_RoundUp},
    {"Quantity_Ratio", &Quantity_Ratio},
    {"Quantity_DistanceOverDuration", &Quantity_DistanceOverDuration},
    {"Quantity_DividedByNumber", &Quantity_DividedByNumber},
    {"Quantity_RatioIntoEntry", &Quantity_RatioIntoEntry},
    {"Quantity_DivideBy", &Quantity_DivideBy},
    {"Quantity_RatioIntoEntrySwapped", &Quantity_RatioIntoEntrySwapped},
    {"Quantity_DivideBySwapped", &Quantity_DivideBySwapped},
    {"Quantity_Negate", &Quantity_Negate},
    {"Quantity_NegateInPlace", &Quantity_NegateInPlace},
    {"Quantity_Absolute", &Quantity_Absolute},
    {"Quantity_Less", &Quantity_Less},
    {"Quantity_LessOrEqual", &Quantity_LessOrEqual},
    {"Quantity_Greater", &Quantity_Greater},
    {"Quantity_GreaterOrEqual", &Quantity_GreaterOrEqual},
    {"Quantity_AtLeast", &Quantity_AtLeast},
    {"SpeedValue_MillimetresPerSecond", &SpeedValue_MillimetresPerSecond},
    {"SpeedValue_CentimetresPerSecond", &SpeedValue_CentimetresPerSecond},
    {"SpeedValue_MetresPerSecond", &SpeedValue_MetresPerSecond},
    {"SpeedValue_FeetPerSecond", &SpeedValue_FeetPerSecond},
    {"SpeedValue_InchesPerSecond", &SpeedValue_InchesPerSecond},
    {"SpeedValue_KilometresPerHour", &SpeedValue_KilometresPerHour},
    {"SpeedValue_MilesPerHour", &SpeedValue_MilesPerHour},
    {"TimeValue_Difference", &TimeValue_Difference},
    {"TimeValue_Plus", &TimeValue_Plus},
    {"TimeValue_AddTo", &TimeValue_AddTo},
    {"TimeValue_Minus", &TimeValue_Minus},
    {"TimeValue_SubtractFrom", &TimeValue_SubtractFrom},
    {"TimeValue_Before", &TimeValue_Before},
    {"TimeValue_NotAfter", &TimeValue_NotAfter},
    {"TimeValue_After", &TimeValue_After},
    {"TimeValue_NotBefore", &TimeValue_NotBefore},
    {"TimeValue_PushNow", &TimeValue_PushNow},
    {"TimeValue_DayOf", &TimeValue_DayOf},
    {"TimeValue_Tomorrow", &TimeValue_Tomorrow},
    {"TimeValue_Yesterday", &TimeValue_Yesterday},
    {"Coordinate2D_FromPair", &Coordinate2D_FromPair},
    {"Coordinate2D_Add", &Coordinate2D_Add},
    {"Coordinate2D_AddTo", &Coordinate2D_AddTo},
    {"Coordinate2D_AddToSwapped", &Coordinate2D_AddToSwapped},
    {"Coordinate2D_Subtract", &Coordinate2D_Subtract},
    {"Coordinate2D_SubtractFrom", &Coordinate2D_SubtractFrom},
    {"Coordinate2D_SubtractFromSwapped", &Coordinate2D_SubtractFromSwapped},
    {"Coordinate2D_Scale", &Coordinate2D_Scale},
    {"Coordinate2D_ScaleSwapped", &Coordinate2D_ScaleSwapped},
    {"Coordinate2D_ScaleBy", &Coordinate2D_ScaleBy},
    {"Coordinate2D_ScaleBySwapped", &Coordinate2D_ScaleBySwapped},
    {"Coordinate2D_ScaleEntry", &Coordinate2D_ScaleEntry},
    {"Coordinate2D_Divide", &Coordinate2D_Divide},
    {"Coordinate2D_DivideBy", &Coordinate2D_DivideBy},
    {"Coordinate2D_DivideBySwapped", &Coordinate2D_DivideBySwapped},
    {"Coordinate2D_Negate", &Coordinate2D_Negate},
    {"Coordinate2D_NegateInPlace", &Coordinate2D_NegateInPlace},
    {"Coordinate2D_Distance", &Coordinate2D_Distance},
    {"Coordinate3D_FromFirstAndPair", &Coordinate3D_FromFirstAndPair},
    {"Coordinate3D_FromPairAndLast", &Coordinate3D_FromPairAndLast},
    {"Coordinate3D_Add", &Coordinate3D_Add},
    {"Coordinate3D_AddTo", &Coordinate3D_AddTo},
    {"Coordinate3D_AddToSwapped", &Coordinate3D_AddToSwapped},
    {"Coordinate3D_Subtract", &Coordinate3D_Subtract},
    {"Coordinate3D_SubtractFrom", &Coordinate3D_SubtractFrom},
    {"Coordinate3D_SubtractFromSwapped", &Coordinate3D_SubtractFromSwapped},
    {"Coordinate3D_Scale", &Coordinate3D_Scale},
    {"Coordinate3D_ScaleSwapped", &Coordinate3D_ScaleSwapped},
    {"Coordinate3D_ScaleBy", &Coordinate3D_ScaleBy},
    {"Coordinate3D_ScaleBySwapped", &Coordinate3D_ScaleBySwapped},
    {"Coordinate3D_ScaleEntry", &Coordinate3D_ScaleEntry},
    {"Coordinate3D_Divide", &Coordinate3D_Divide},
    {"Coordinate3D_DivideBy", &Coordinate3D_DivideBy},
    {"Coordinate3D_DivideBySwapped", &Coordinate3D_DivideBySwapped},
    {"Coordinate3D_Negate", &Coordinate3D_Negate},
    {"Coordinate3D_NegateInPlace", &Coordinate3D_NegateInPlace},
    {"Coordinate3D_Distance", &Coordinate3D_Distance},
    // Names, lists, links, items, variables, categories, null and the system object.
    {"Categories_WithOrdinal", &Categories_WithOrdinal},
    {"Categories_OrdinalFirst", &Categories_OrdinalFirst},
    {"Categories_NameAndType", &Categories_NameAndType},
    {"Categories_Ordinal1", &Categories_Ordinal1},
    {"Categories_Ordinal2", &Categories_Ordinal2},
    {"Categories_Ordinal3", &Categories_Ordinal3},
    {"Categories_Ordinal4", &Categories_Ordinal4},
    {"Categories_Ordinal5", &Categories_Ordinal5},
    {"Categories_Ordinal6", &Categories_Ordinal6},
    {"Categories_Ordinal7", &Categories_Ordinal7},
    {"Categories_Ordinal8", &Categories_Ordinal8},
    {"Categories_Ordinal9", &Categories_Ordinal9},
    {"Categories_Ordinal10", &Categories_Ordinal10},
    {"Categories_Make", &Categories_Make},
    {"Things_Is", &Things_Is},
    {"Things_IsNot", &Things_IsNot},
    {"Things_IsA", &Things_IsA},
    {"Things_IsNotA", &Things_IsNotA},
    {"Vars_Get", &Vars_Get},
    {"Vars_PushTypeCategory", &Vars_PushTypeCategory},
    {"Vars_GetByType", &Vars_GetByType},
    {"Vars_FindOfCategory", &Vars_FindOfCategory},
    {"Vars_It", &Vars_It},
    {"Vars_Bind", &Vars_Bind},
    {"Vars_Make", &Vars_Make},
    {"Vars_MakeValue", &Vars_MakeValue},
    {"Vars_MakeFromIt", &Vars_MakeFromIt},
    {"Vars_CopyNamed", &Vars_CopyNamed},
    {"Vars_Keep", &Vars_Keep},
    {"Vars_FindInIt", &Vars_FindInIt},
    {"Vars_FindIn", &Vars_FindIn},
    {"Vars_FindInPopped", &Vars_FindInPopped},
    {"Vars_MakeCopy", &Vars_MakeCopy},
    {"Vars_Accessible", &Vars_Accessible},
    {"Vars_Exists", &Vars_Exists},
    {"Vars_NotExists", &Vars_NotExists},
    {"Vars_ExistsIn", &Vars_ExistsIn},
    {"Vars_NotExistsIn", &Vars_NotExistsIn},
    {"Items_AddFirst", &Items_AddFirst},
    {"Items_AddFirstToIn", &Items_AddFirstToIn},
    {"Items_AddLast", &Items_AddLast},
    {"Items_AddLastToIn", &Items_AddLastToIn},
    {"Items_AddBefore", &Items_AddBefore},
    {"Items_AddAfter", &Items_AddAfter},
    {"Items_Count", &Items_Count},
    {"Items_New", &Items_New},
    {"Values_Equal", &Values_Equal},
    {"Values_NotEqual", &Values_NotEqual},
    {"Items_Remove", &Items_Remove},
    {"Items_RemoveKeepName", &Items_RemoveKeepName},
    {"Items_RemoveAll", &Items_RemoveAll},
    {"Items_NoOp", &Items_NoOp},
    {"Items_Next", &Items_Next},
    {"Items_Previous", &Items_Previous},
    {"Items_Swap", &Items_Swap},
    {"Items_Put", &Items_Put},
    {"Describe_ToMainLog", &Describe_ToMainLog},
    {"Describe_ToPrintLog", &Describe_ToPrintLog},
    {"Diag_SetReservedWord", &Diag_SetReservedWord},
    {"Describe_ToPrintLogNoBreak", &Describe_ToPrintLogNoBreak},
    {"Links_New", &Links_New},
    {"Lists_New", &Lists_New},
    {"Lists_Element", &Lists_Element},
    {"Lists_ElementAfter", &Lists_ElementAfter},
    {"Lists_Make", &Lists_Make},
    {"Null_Push", &Null_Push},
    {"System_When", &System_When},
    {"Files_Load", &Files_Load},
    {"Files_LoadRelative", &Files_LoadRelative},
    {"Files_DirectoryOf", &Files_DirectoryOf},
    {"Files_CurrentDirectory", &Files_CurrentDirectory},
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
    // The command line's words.
    {"System_commandWords", &System_commandWords},
    // Arrays and data files.
    {"ArrayObject_PushNew", &ArrayObject_PushNew},
    {"ArrayObject_CopyOf", &ArrayObject_CopyOf},
    {"ArrayObject_SearchClosest", &ArrayObject_SearchClosest},
    {"DataFile_Literal", &DataFile_Literal},
    {"ArrayObject_OfDataFile", &ArrayObject_OfDataFile},
    {"ArrayObject_Save", &ArrayObject_Save},
    {"ArrayObject_SaveAs", &ArrayObject_SaveAs},
    {"ArrayObject_Load", &ArrayObject_Load},
    // calls into other libraries
    {"Library_Open", &Library_Open},
    {"LibFunction_Find", &LibFunction_Find},
    {"LibFunction_MainWindowHandle", &LibFunction_MainWindowHandle},
    {"LibFunction_Call", &LibFunction_Call},
    // arrays: search
    {"ArrayObject_Search", &ArrayObject_Search},
};

// The counterpart of NamedRoutine for root scanners, kept apart so that a scanner and a command
// can bear the same name without hiding each other.
struct NamedScanner {
  const char* name;
  RootScannerRoutine routine;
};

// The names are compared character for character, blanks and case included, so a row's text must
// match exactly what RootScanners_find is asked for.
constexpr NamedScanner kScanners[] = {
    {"command table procedure objects", &CommandTable_ScanRoots},
    {"play list", &PlayList_ScanRoots},
    {"system object", &System_ScanRoots},
};

// The added routines in the order they came, with repeated names kept as separate rows. The vector
// is a local static, made on the first call, so that Natives_add also works when another file
// calls it during static initialisation.
std::vector<std::pair<std::string, NativeRoutine>>& Added() {
  static std::vector<std::pair<std::string, NativeRoutine>> added;
  return added;
}

// The same routines by name, made once: the added ones as they come (a
// later one of a name replaces the earlier), the built-in ones on the first
// look-up (the first row of a name wins, as the table is read in order).
std::unordered_map<std::string, NativeRoutine>& AddedByName() {
  // Holds one entry per name, where Added() may hold several. The keys are strings of its own, so
  // a caller's name need not outlive the call that added it.
  static std::unordered_map<std::string, NativeRoutine> byName;
  return byName;
}
// Needs no counterpart to the clearing of the added routines: its contents come from the constant
// table alone and cannot go out of date during a run.
const std::unordered_map<std::string_view, NativeRoutine>& BuiltInByName() {
  // The lambda runs once, when control first gets here; every later call returns the finished map.
  // A run that never takes the hashed path never pays for building it.
  static const std::unordered_map<std::string_view, NativeRoutine> byName = [] {
    std::unordered_map<std::string_view, NativeRoutine> m;
    // Room for every row at once, so the map does not rehash while it fills.
    m.reserve(std::size(kBuiltIn));
    // emplace leaves a key that is already there alone. An assignment here would let the last of
    // two equal names win, and the hashed path would then disagree with the strcmp loop in
    // Natives_find, which stops at the first.
    for (const NamedRoutine& r : kBuiltIn) m.emplace(r.name, r.routine);
    return m;
  }();
  return byName;
}

// Stand-ins: one function per slot, each reporting the name given to its
// slot. Names share a slot when they are equal.
constexpr std::size_t kStandIns = 2048;
// The position in this vector is the slot number: the text at index k is what StandIn<k> reports.
// Entries are only appended, since moving or removing one would make pointers already handed out
// report another command's name.
std::vector<std::string>& StandInNames() {
  static std::vector<std::string> names;
  return names;
}
// The reverse of StandInNames: for each name n in it, StandInNames()[StandInSlots()[n]] is n. It
// spares Natives_routineFor a search through up to 2048 names, and the two must grow together.
std::unordered_map<std::string, std::size_t>& StandInSlots() {
  static std::unordered_map<std::string, std::size_t> slots;
  return slots;
}

// A NativeRoutine is a plain function pointer with no room for data of its own, so the slot number
// is made part of the function's type instead. Each N gives a separate function with its own
// address, and that address is all that is needed to find the name again.
template <std::size_t N>
std::uint8_t StandIn(ExecutionContext*) {
  const auto& names = StandInNames();
  // The test of N covers a slot that has been given no name yet, where names[N] would read past
  // the end. With the name "Foo_Bar" in slot 3, StandIn<3> reports "Foo_Bar isn't built into this
  // engine yet".
  Engine_setCurrentMessage((N < names.size() ? names[N] : std::string("A command")) +
                           " isn't built into this engine yet");
  return 0;
}

// Used once every slot is taken: the name is lost, the error is not.
std::uint8_t UnnamedStandIn(ExecutionContext*) {
  // One function serves all names that come after the slots have run out, so it cannot tell which
  // of them was called and the message names none.
  Engine_setCurrentMessage("A command that isn't built into this engine yet was called");
  return 0;
}

template <std::size_t... I>
constexpr std::array<NativeRoutine, sizeof...(I)> MakeStandIns(std::index_sequence<I...>) {
  // The order of the pack decides the order of the array: element i has to be &StandIn<i>, because
  // StandInIndex and Natives_routineFor both treat the array index as the slot number.
  return {&StandIn<I>...};
}
// Raising kStandIns makes the compiler create that many more functions. The table is constant and
// complete from the start; what changes during a run is only how many of its slots have a name.
constexpr std::array<NativeRoutine, kStandIns> kStandInTable =
    MakeStandIns(std::make_index_sequence<kStandIns>{});

long StandInIndex(NativeRoutine r) {
  // UnnamedStandIn has no place in kStandInTable, so the loop below would miss it and answer -1 as
  // for an ordinary routine.
  if (r == &UnnamedStandIn) return -2;
  for (std::size_t i = 0; i < StandInNames().size(); ++i)
    if (kStandInTable[i] == r) return long(i);
  return -1;
}

// Rows for one class name may repeat; DataReaders_find reads from the back, so the newest counts.
std::vector<std::pair<std::string, TypeDataReader>>& Readers() {
  static std::vector<std::pair<std::string, TypeDataReader>> readers;
  return readers;
}

}  // namespace

NativeRoutine Natives_find(const char* name) {
  // Both a std::string and a std::string_view need a real text to be made from, and strcmp needs
  // one too.
  if (!name) return nullptr;
  if (EngineFast_enabled()) {
    const auto& added = AddedByName();
    // This map has std::string keys, so a look-up first copies the name into a string. The test
    // skips that copy while nothing has been added.
    if (!added.empty())
      if (const auto it = added.find(name); it != added.end()) return it->second;
    const auto& builtIn = BuiltInByName();
    // A view of the caller's text is enough as the key here, so nothing is copied. Hash and
    // comparison go by the characters, not by the pointer.
    const auto it = builtIn.find(std::string_view(name));
    return it == builtIn.end() ? nullptr : it->second;
  }
  const auto& added = Added();
  // From the back, so that the latest of several equal names is met first: after adding "X" with
  // routine a and then "X" with routine b, this finds b, just as the map does, where b has
  // overwritten a. A row added with a null routine also ends the search, and hides a built-in
  // routine of that name.
  for (auto it = added.rbegin(); it != added.rend(); ++it)
    if (it->first == name) return it->second;
  // Reached only when no added row matched; that is what lets an added routine take the place of a
  // built-in one.
  for (const NamedRoutine& r : kBuiltIn)
    if (std::strcmp(r.name, name) == 0) return r.routine;
  return nullptr;
}

NativeRoutine Natives_routineFor(const char* name) {
  if (NativeRoutine r = Natives_find(name)) return r;
  auto& names = StandInNames();
  // A std::string cannot be made from a null pointer, so a null name gets a text in its place and
  // takes part in the sharing of slots like any other.
  const std::string n = name ? name : "";
  // Comes before the test for free slots, so a name that already has a slot keeps getting the same
  // pointer even when the table is full.
  const auto found = StandInSlots().find(n);
  if (found != StandInSlots().end()) return kStandInTable[found->second];
  // With 2048 names the slots 0 to 2047 are all taken and index 2048 would lie past the end of
  // kStandInTable. From then on every new unknown name gets the same function, and none of them is
  // recorded.
  if (names.size() >= kStandIns) return &UnnamedStandIn;
  // The size before the push is the index the name is about to get, so this has to come before
  // push_back. With 5 names so far, the map gets 5, the text goes to index 5, and the return below
  // picks slot 6 - 1 = 5.
  StandInSlots().emplace(n, names.size());
  names.push_back(n);
  return kStandInTable[names.size() - 1];
}

bool Natives_isStandIn(NativeRoutine routine) { return routine && StandInIndex(routine) != -1; }

// The pointer leads into a string held by StandInNames, whose vector may move its strings when it
// grows. Use or copy the text before Natives_routineFor is next called with an unknown name.
const char* Natives_standInName(NativeRoutine routine) {
  const long i = routine ? StandInIndex(routine) : -1;
  if (i == -1) return nullptr;
  if (i == -2) return "";
  return StandInNames()[std::size_t(i)].c_str();
}

// Writes to both the list and the map, whichever of them look-ups use at the moment, so that the
// answer does not depend on EngineFast_enabled(). Adding a name again is allowed and puts the new
// routine in front of the old one.
void Natives_add(const char* name, NativeRoutine routine) {
  Added().emplace_back(name ? name : "", routine);
  // The key is taken from the row just appended, where a null name has already been replaced, so
  // this line has to follow the one above. insert_or_assign overwrites an earlier routine of the
  // name; a plain insert would keep the old one and contradict the backward search.
  AddedByName().insert_or_assign(Added().back().first, routine);
}

void Natives_resetForTesting() {
  Added().clear();
  AddedByName().clear();
  Readers().clear();
}

namespace {
std::vector<std::pair<std::string, RootScannerRoutine>>& AddedScanners() {
  static std::vector<std::pair<std::string, RootScannerRoutine>> added;
  return added;
}
}  // namespace

// The text is copied, so the caller's buffer may go away afterwards. There is no map to keep in
// step here, as scanners are looked up by a plain search.
void RootScanners_add(const char* name, RootScannerRoutine routine) {
  AddedScanners().emplace_back(name ? name : "", routine);
}

RootScannerRoutine RootScanners_find(const char* name) {
  if (!name) return nullptr;
  const auto& added = AddedScanners();
  // Backwards, so that a scanner added later replaces an earlier one, and any added one replaces a
  // row of kScanners.
  for (auto it = added.rbegin(); it != added.rend(); ++it)
    if (it->first == name) return it->second;
  for (const NamedScanner& s : kScanners)
    if (std::strcmp(s.name, name) == 0) return s.routine;
  return nullptr;
}

// Does not touch the block, so nothing is consumed from it and even a null pointer will do.
RefObject* TypeData_AnswerNull(DataBlock*) { return nullptr; }

// Asks in a fixed order: readers added at run time, then the three classes named here, then
// DataReaders_builtIn. An added reader for "ListValue", for example, is found before
// Lists_ReadData is considered. Null means that no reader is known for the class.
TypeDataReader DataReaders_find(const char* className) {
  if (!className) return nullptr;
  const auto& readers = Readers();
  for (auto it = readers.rbegin(); it != readers.rend(); ++it)
    if (it->first == className) return it->second;
  // the readers built into the engine
  if (std::strcmp(className, "ListValue") == 0) return &Lists_ReadData;
  if (std::strcmp(className, "LinkValue") == 0) return &Links_ReadData;
  if (std::strcmp(className, "ArrayObject") == 0) return &Arrays_ReadData;
  // Asked last, so for the three names above an entry in DataReaders_builtIn would have no effect.
  if (TypeDataReader r = DataReaders_builtIn(className)) return r;
  return nullptr;
}

// A row stored for a null class name cannot be reached with a null name, since DataReaders_find
// answers null for that before it searches.
void DataReaders_add(const char* className, TypeDataReader reader) {
  Readers().emplace_back(className ? className : "", reader);
}
