// Registration rows of the runtime, arrays, values, display, input, views, pictures, window and core groups.
//
// Each table lists, in the order the group's start-up makes them, the type
// records it binds (T), the native routines bound to the next unbound command
// chains (N, with the number of consecutive chains bound to the routine), the
// reserved chains (R), the name ids taken from the shared counter (ID), the
// root scanners (S), the file loaders (L) and the set-up steps that bind
// nothing. A compiled program depends on this order row for row.
#include "engine/runtime/registration.h"

namespace {

constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow N(const char* name, std::uint16_t slots = 1) { return {RegKind::kNative, name, slots}; }
constexpr RegRow R(std::uint16_t count) { return {RegKind::kReserved, "", count}; }
constexpr RegRow ID(const char* key) { return {RegKind::kNameId, key}; }
constexpr RegRow S(const char* what) { return {RegKind::kRootScanner, what}; }
constexpr RegRow L(const char* extension) { return {RegKind::kFileLoader, extension}; }
constexpr RegRow Step(const char* what) { return {RegKind::kStep, what}; }

constexpr RegReader kNull = RegReader::kAnswersNull;
constexpr RegReader kNone = RegReader::kNoRoutine;
constexpr RegReader kReads = RegReader::kReads;

// ---------------------------------------------------------------------------
// 1. Script runtime: contexts, blocks, tracing, loops, players, procedures,
// scripts and script players.
constexpr RegRow kScriptRuntime[] = {
    T("CommandBlockContext", kNull),  // a command block run inline
    T("function context", kNull),     // a procedure that returns a value
    T("procedure context", kNull),
    T("conditional-block context", kNull),  // the block of an if command
    N("Blocks_ReturnValue"),
    N("Blocks_Return"),
    N("Blocks_WaitFrame"),
    N("Blocks_Nothing"),
    N("Blocks_RunBlock"),
    N("Blocks_StartBlock"),
    N("Blocks_PushBlockScript"),
    N("Trace_OnMainLog"),
    N("Trace_Off"),
    N("Trace_OnPrintLog"),
    N("Trace_Off"),               // the same routine again, after the print-log switch
    ID("noOverloadFits"),         // no command of an overload chain fits the operands
    ID("nameResolvesToNothing"),  // a name operand resolves to nothing
    N("Blocks_RunHeadedBlock"),
    N("CodeFiles_AllowMissingOn"),
    N("CodeFiles_AllowMissingOff"),
    R(21),
    T("In-block context", kNull),
    N("In_Run"),
    T("loop context", kNull),
    T("loop-body context", kNull),
    N("Loops_Repeat"),
    N("Loops_RepeatTimes"),
    ID("repeatListChanged"),  // the list of a repeat-with-each loop changed under it
    N("Loops_RepeatWithEach"),
    N("Loops_RepeatFromToBy"),
    N("Loops_RepeatFromTo"),
    N("Loops_RepeatUpToBy"),
    N("Loops_RepeatUpTo"),
    N("Loops_RepeatDownToBy"),
    N("Loops_RepeatDownTo"),
    N("Loops_While"),
    N("Loops_Until"),
    ID("sourceFileUnopenable"),   // the source file of a code location cannot be opened
    ID("noCodeFile"),             // a program file has no code file
    ID("codeFileStampMismatch"),  // a code file's stamp differs from the startup file's
    ID("noLineForOffset"),        // the line table has no line for a code offset
    T("Player", kNull),
    N("Players_This"),
    N("Players_Start"),
    N("Players_Stop"),
    N("Players_Pause"),
    N("Players_Resume"),
    N("Players_StartAndWait"),
    S("command table procedure objects"),
    N("Procedures_NoResult"),
    N("Procedures_Return"),
    ID("noUnboundSlotLeft"),  // a native is bound with no unbound chain left (fatal)
    N("Procedures_Define"),
    N("Code_GoBack"),
    R(2),
    T("unreferenced type", kNone),  // referenced by nothing else
    T("ExecutionContext", kNull),
    N("Contexts_Reset"),
    T("ScriptValue", kReads),  // rebuilt as the script of a stored path
    N("Scripts_FromPath"),
    L("ZUL"),
    T("ScriptPlayer", kNull),
    N("ScriptPlayers_New"),
    N("ScriptPlayers_NewNamed"),
    N("ScriptPlayers_RunAndWait"),
    S("play list"),
    N("Script_Quit"),
};

// ---------------------------------------------------------------------------
// 2. Arrays and data-file values.
constexpr RegRow kArrays[] = {
    T("DataFile", kReads),  // a path from its bytes
    N("DataFile_Literal"),
    L("DAT"),
    T("ArrayObject", kReads),  // an array from its bytes
    N("ArrayObject_PushNew"),
    N("ArrayObject_CopyOf"),
    N("ArrayObject_OfDataFile"),
    N("ArrayObject_Save"),
    N("ArrayObject_SaveAs"),
    N("ArrayObject_Load"),
    N("ArrayObject_Search"),
    N("ArrayObject_SearchClosest"),
    ID("arrayState"),  // the array's state value
};

// ---------------------------------------------------------------------------
// 3. Display pipeline: one member each, every member run once (the step
// after a member's row marks it started).
constexpr RegRow kDisplay[] = {
    T("BitCan", kNone),  // display canvases
    Step("display canvases started"),
    T("Canvas", kNone),  // canvases
    Step("canvases started"),
    S("software cursor"),  // sprites: the pictures the cursor holds
    Step("sprites started"),
    S("fraps"),
    Step("fraps started"),
    S("current frame"),  // display
    Step("display started"),
    S("hardware palette copy"),  // frames
    Step("frames started"),
    Step("warper code writable"),  // paint: the self-patching span routines
};

// ---------------------------------------------------------------------------
// 4. Input: events, keys, keyboards, mouse locations, mouse buttons, When
// handler contexts.
constexpr RegRow kInput[] = {
    // events
    T("event", kNull),
    N("keyDown"),
    N("keyUp"),
    N("keyPress"),
    N("blockCursorEvents"),
    N("unblockEvents"),
    N("blockEvents"),
    N("Events_NoOp", 2),
    // the When commands: key, button, enter/leave, mouse moved, any event
    N("Events_WhenKeyDown"),
    N("Events_WhenKeyUp"),
    N("Events_WhenKeyDownFiltered"),
    N("Events_WhenKeyUpFiltered"),
    N("Events_WhenButtonDown"),
    N("Events_WhenButtonUp"),
    N("Events_WhenButtonDownFiltered"),
    N("Events_WhenButtonUpFiltered"),
    N("Events_WhenEnter"),
    N("Events_WhenLeave"),
    N("Events_WhenEnterFallback"),  // the enter event tried when the first has no handler
    N("Events_WhenMouseMoved"),
    N("Events_WhenMouseMovedFiltered"),
    N("Events_WhenEvent"),  // event id read from the code stream
    N("Events_WhenEventFiltered"),
    // keys
    T("KeyValue", kNull),
    N("keyFromCode", 2),
    N("keyFromNumber"),
    N("keySpace"),
    N("keyFromCode", 3),
    // keyboards
    T("KeyboardValue", kNull),
    N("releaseKeyTarget"),
    N("setKeyTarget"),
    N("keyTarget"),
    // mouse locations
    S("cursor target, its screen and mouse value"),
    T("MouseValue", kNull),
    N("releaseMouseTarget"),
    N("setMouseTarget"),
    N("holdPointer"),
    N("mouseTarget"),
    N("clickLeft"),
    N("clickButton"),
    N("pressButton"),
    N("releaseButton"),
    // mouse buttons
    T("MouseButtonValue", kNull),
    N("leftButton"),
    N("centerButton"),
    N("rightButton"),
    // When-handler contexts: the procedure type's reader
    T("When-handler context", kNull),
};

// ---------------------------------------------------------------------------
// 6. Views: cameras, colours, monitors, display objects, viewpoints, video modes.
constexpr RegRow kViews[] = {
    T("Camera", kNull),
    N("cameraNew"),
    T("ColorValue", kReads),  // a colour from 4 stored bytes
    N("colorNew"),
    N("colorTransparent"),
    N("colorRed"),
    N("colorGreen"),
    N("colorBlue"),
    N("colorYellow"),
    N("colorBlack"),
    N("colorWhite"),
    T("Monitor", kNull),
    N("monitorNew"),
    T("display object", kNull),
    N("objectNew"),
    N("objectShow"),
    N("objectHide"),
    T("ViewpointValue", kNull),
    N("viewpointNew"),
    N("viewpointLookingAt"),
    T("VideoModeValue", kNull),
    S("display's video mode"),
    N("videoModeOfSize"),  // width and height as numbers
    N("graphicsModeOfSize"),
    N("textModeOfSize"),
    N("videoModeOfSize"),  // the same three again, for a 2D coordinate
    N("graphicsModeOfSize"),
    N("textModeOfSize"),
    N("currentVideoMode"),
    N("displayVideoMode"),
    N("defaultVideoMode"),
    N("hiResVideoMode"),
    N("windowVideoMode"),
    N("videoModeOfCode"),
    N("detachEntry"),
};

// ---------------------------------------------------------------------------
// 7. Pictures: bitmaps, palettes, picture tiles, pictures, fades, tile maps.
constexpr RegRow kPictures[] = {
    T("Bitmap value", kReads),  // the bitmap file named in the stored data
    N("Bitmap_load"),
    L("CMP"),
    L("CMS"),
    N("Bitmap_colorAt"),
    N("Bitmap_setColorAt"),
    N("Bitmap_screenShot"),
    N("Bitmap_saveBmp"),
    N("Bitmap_advance"),
    T("Palette", kNull),
    T("Palette colour list", kReads),  // the list's reader: an empty list
    N("Palette_load"),
    L("PAL"),
    N("Palette_make"),
    T("Picture tile", kNull),
    N("PictureTile_newSpan"),
    N("PictureTile_newCentred"),
    T("Picture", kNull),
    N("Picture_newSpan"),
    N("Picture_new"),
    N("Picture_newAt"),
    N("Picture_newAtSize"),
    T("Fader", kNull),
    N("Fade_fromColor"),
    N("Fade_fromColorPercent"),
    N("Fade_fromColorPercentTimed"),
    N("Fade_toColor"),
    N("Fade_toColorPercent"),
    N("Fade_toColorPercentTimed"),
    N("Fade_between"),
    N("Fade_betweenTimed"),
    T("Tile map", kReads),  // the tiled-bitmap file named in the stored data
    N("TileMap_load"),
    L("TIL"),
    N("TileMap_colorAt"),
    T("Bitmap file", kNone),           // what BitmapFile objects answer
    T("Two-size bitmap file", kNone),  // what CmsBitmap objects answer
    T("Bitmap base", kNone),           // what other bitmaps answer
    Step("frame decoder set-up"),
};

// ---------------------------------------------------------------------------
// 10. Values: twelve classes, each followed by its natives. A "Swapped" routine
// exchanges the two top values and then runs the plain one.
constexpr RegRow kValues[] = {
    // short numbers
    T("ShortNumberValue", kReads),
    N("ShortNumber_New"),
    N("ShortNumber_FromNumber"),
    // angles (19 chains)
    T("AngleValue", kReads),
    N("AngleValue_FromRadians"),
    N("AngleValue_FromDegrees"),
    N("AngleValue_ToRadians"),
    N("AngleValue_ToDegrees"),
    N("AngleValue_Sine", 2),
    N("AngleValue_Cosine", 2),
    N("AngleValue_Tangent", 2),
    N("AngleValue_ArcSine", 2),
    N("AngleValue_ArcCosine", 2),
    N("AngleValue_ArcTangent", 2),
    N("AngleValue_OfCoordinate", 2),
    N("AngleValue_Pi"),
    // directions: no byte form
    T("DirectionValue", kNull),
    N("DirectionValue_FromBearing"),
    N("DirectionValue_FromAngle"),
    N("DirectionValue_North"),
    N("DirectionValue_South"),
    N("DirectionValue_East"),
    N("DirectionValue_West"),
    N("DirectionValue_NorthEast"),
    N("DirectionValue_NorthWest"),
    N("DirectionValue_SouthEast"),
    N("DirectionValue_SouthWest"),
    // distances
    T("DistanceValue", kReads),
    N("DistanceValue_Miles"),
    N("DistanceValue_Yards"),
    N("DistanceValue_Feet"),
    N("DistanceValue_Hands"),
    N("DistanceValue_Inches"),
    N("DistanceValue_Kilometres"),
    N("DistanceValue_Metres"),
    N("DistanceValue_Centimetres"),
    N("DistanceValue_Millimetres"),
    // durations and the wait commands
    T("DurationValue", kReads),
    N("DurationValue_Milliseconds"),
    N("DurationValue_Hundredths"),
    N("DurationValue_Seconds"),
    N("DurationValue_Minutes"),
    N("DurationValue_Hours"),
    N("DurationValue_Days"),
    N("DurationValue_Weeks"),
    N("Wait_NextFrame"),
    N("Wait_Forever"),
    N("Wait_Duration"),
    // masses
    T("MassValue", kReads),
    N("MassValue_Grams"),
    N("MassValue_Kilograms"),
    N("MassValue_Ounces"),
    N("MassValue_Pounds"),
    // numbers (30 chains, the last 11 reserved)
    T("NumberValue", kReads),
    N("Number_Remainder"),
    N("Number_IntegerQuotient"),
    N("Number_BitAnd"),
    N("Number_BitOr"),
    N("Number_BitXor"),
    N("Number_Power"),
    N("Number_SquareRoot", 2),
    N("Number_Logarithm", 2),
    N("Number_IntegerPart"),
    N("Number_RandomInteger"),
    N("Number_RandomReal"),
    N("Number_Randomize"),
    N("Number_Seed"),
    N("Number_Literal16"),
    N("Number_Literal32"),
    N("Number_LiteralReal"),
    N("Number_Literal32"),
    R(11),
    // quantity arithmetic, rounding and comparison (32 chains)
    T("Quantity", kNull),
    N("Quantity_Add"),
    N("Quantity_AddTo"),
    N("Quantity_AddToSwapped"),
    N("Quantity_Subtract"),
    N("Quantity_SubtractFrom"),
    N("Quantity_SubtractFromSwapped"),
    N("Quantity_TimesNumber"),
    N("Quantity_TimesNumberSwapped"),
    N("Quantity_MultiplyBy"),
    N("Quantity_MultiplyEntry"),
    N("Quantity_MultiplyBySwapped"),
    N("Quantity_MultiplyEntrySwapped"),
    N("Quantity_SpeedTimesDuration"),
    N("Quantity_RoundDown"),
    N("Quantity_RoundNearest"),
    N("Quantity_RoundUp"),
    N("Quantity_Ratio"),
    N("Quantity_DistanceOverDuration"),
    N("Quantity_DividedByNumber"),
    N("Quantity_RatioIntoEntry"),
    N("Quantity_DivideBy"),
    N("Quantity_RatioIntoEntrySwapped"),
    N("Quantity_DivideBySwapped"),
    N("Quantity_Negate"),
    N("Quantity_NegateInPlace"),
    N("Quantity_Absolute", 2),
    N("Quantity_Less"),
    N("Quantity_LessOrEqual"),
    N("Quantity_Greater"),
    N("Quantity_GreaterOrEqual"),
    N("Quantity_AtLeast"),
    // speeds
    T("SpeedValue", kReads),
    N("SpeedValue_MillimetresPerSecond"),
    N("SpeedValue_CentimetresPerSecond"),
    N("SpeedValue_MetresPerSecond"),
    N("SpeedValue_FeetPerSecond"),
    N("SpeedValue_InchesPerSecond"),
    N("SpeedValue_KilometresPerHour"),
    N("SpeedValue_MilesPerHour"),
    // times
    T("TimeValue", kReads),  // from 8 bytes
    N("TimeValue_Difference"),
    N("TimeValue_Plus", 2),
    N("TimeValue_AddTo"),
    N("TimeValue_Minus", 2),
    N("TimeValue_SubtractFrom"),
    N("TimeValue_Before"),
    N("TimeValue_NotAfter"),
    N("TimeValue_After"),
    N("TimeValue_NotBefore"),
    N("TimeValue_PushNow"),
    N("TimeValue_DayOf"),
    N("TimeValue_Tomorrow"),
    N("TimeValue_Yesterday"),
    Step("time base set"),
    // 2D coordinates
    T("Coordinate2D", kReads),  // from 8 bytes
    N("Coordinate2D_FromPair"),
    N("Coordinate2D_Add"),
    N("Coordinate2D_AddTo"),
    N("Coordinate2D_AddToSwapped"),
    N("Coordinate2D_Subtract"),
    N("Coordinate2D_SubtractFrom"),
    N("Coordinate2D_SubtractFromSwapped"),
    N("Coordinate2D_Scale"),
    N("Coordinate2D_ScaleSwapped"),
    N("Coordinate2D_ScaleBy"),
    N("Coordinate2D_ScaleBySwapped"),
    N("Coordinate2D_ScaleEntry"),
    N("Coordinate2D_Divide"),
    N("Coordinate2D_DivideBy"),
    N("Coordinate2D_DivideBySwapped"),
    N("Coordinate2D_Negate"),
    N("Coordinate2D_NegateInPlace"),
    N("Coordinate2D_Distance"),
    // 3D coordinates
    T("Coordinate3D", kReads),  // from 12 bytes
    N("Coordinate3D_FromFirstAndPair"),
    N("Coordinate3D_FromPairAndLast"),
    N("Coordinate3D_Add"),
    N("Coordinate3D_AddTo"),
    N("Coordinate3D_AddToSwapped"),
    N("Coordinate3D_Subtract"),
    N("Coordinate3D_SubtractFrom"),
    N("Coordinate3D_SubtractFromSwapped"),
    N("Coordinate3D_Scale"),
    N("Coordinate3D_ScaleSwapped"),
    N("Coordinate3D_ScaleBy"),
    N("Coordinate3D_ScaleBySwapped"),
    N("Coordinate3D_ScaleEntry"),
    N("Coordinate3D_Divide"),
    N("Coordinate3D_DivideBy"),
    N("Coordinate3D_DivideBySwapped"),
    N("Coordinate3D_Negate"),
    N("Coordinate3D_NegateInPlace"),
    N("Coordinate3D_Distance"),
};

// ---------------------------------------------------------------------------
// 14. Window: launcher, library calls, menus, registry, help, icon, window
// primitives, linker maps, code-usage monitor, display-window commands and
// system measures.
constexpr RegRow kWindow[] = {
    // program launcher
    N("Launcher_run"),
    // library functions, then libraries
    T("LIBFUNCTION", kNone),
    N("LibFunction_Find"),
    N("LibFunction_MainWindowHandle"),
    N("LibFunction_Call"),
    T("LIBRARY", kNone),
    N("Library_Open"),
    // menus
    T("MENU", kNull),
    N("Menu_popUp"),
    N("Menu_show"),
    N("Menu_hide"),
    N("Menu_enable"),
    N("Menu_disable"),
    N("Menu_new"),
    N("Menu_newText"),
    N("Menu_newAt"),
    N("Menu_newTextAt"),
    // menu bar
    T("MENUBAR", kNull),
    S("menu bar"),
    N("MenuBar_show"),
    N("MenuBar_hide"),
    N("MenuBar_get"),
    // menu items
    T("MENUITEM", kNull),
    N("MenuItem_new"),
    N("MenuItem_check"),
    N("MenuItem_uncheck"),
    N("MenuItem_enable"),
    N("MenuItem_disable"),
    N("MenuItem_show"),
    N("MenuItem_hide"),
    N("MenuItem_select"),
    // registry keys and values
    T("RegistryKey", kNull),
    T("RegistryValue", kNull),
    ID("registryValue"),        // the value property
    ID("registryValueExists"),  // the state: the value exists
    N("Registry_OpenKey"),
    N("Registry_CreateKey"),
    N("Registry_Value"),
    N("Registry_DefaultValue"),
    N("Registry_DeleteValue"),
    N("Registry_DeleteKey"),
    // help
    N("Help_setFile"),
    N("Help_addMenuItem"),
    // window icon
    N("Window_setIcon"),
    // window primitives
    N("blitOutlineOn"),
    N("blitOutlineOff"),
    N("blitOutlineSet"),
    N("blitOutlineHoldTime"),
    N("paletteSettleTime"),
    N("setWindowTitle"),
    // linker map files
    T("MapFile", kNull),
    N("MapFile_New"),
    L("MAP"),
    // code-usage monitor
    T("UseMap", kNull),
    N("UseMap_New"),
    N("UseMap_Simulate"),
    N("UseMap_Start"),
    N("UseMap_Stop"),
    // display-window commands
    N("kidProofOn"),
    N("kidProofOff"),
    N("trueColorOn"),
    N("trueColorOff"),
    N("DisplayWindow_NoOp", 2),
    // system measures
    N("Winsys_TotalMemory"),
    N("Winsys_FreeSpaceOfPathOperand"),
    N("Winsys_FreeSpace"),
    N("Winsys_DiskUsageRatio"),
    N("Winsys_DriveReadSpeedOfPathOperand"),
    N("Winsys_DriveReadSpeed"),
};

// ---------------------------------------------------------------------------
// 15. Core object types: conditions, files, categories, variables, items,
// descriptions, profiles, links, lists, null, the system object, things.
constexpr RegRow kCore[] = {
    T("ConditionValue", kReads),  // from a stored byte
    N("Conditions_PushFalse"), N("Conditions_PushTrue"), N("Conditions_NoOp"), N("Conditions_WaitUntil"),
    N("Conditions_Check"), N("Conditions_If"), N("Conditions_IfElse"), R(1), T("pending-or marker", kNull),
    N("Conditions_OrBegin"), N("Conditions_OrEnd"), T("pending-and marker", kNull), N("Conditions_AndBegin"),
    N("Conditions_AndEnd"), N("Conditions_Not"), N("Conditions_KeepPending"), R(1), N("Files_Load"),
    N("Files_LoadRelative"), N("Files_DirectoryOf"), N("Files_CurrentDirectory"),
    // the five category types
    T("category 1", kNull), T("category 2", kNull), T("category 3", kNull), T("category 4", kNull),
    T("category 5", kNull), N("Categories_WithOrdinal", 2), N("Categories_OrdinalFirst"),
    N("Categories_NameAndType"), N("Categories_Ordinal1"), N("Categories_Ordinal2"), N("Categories_Ordinal3"),
    N("Categories_Ordinal4"), N("Categories_Ordinal5"), N("Categories_Ordinal6"), N("Categories_Ordinal7"),
    N("Categories_Ordinal8"), N("Categories_Ordinal9"), N("Categories_Ordinal10"), N("Categories_Make"),
    // variables (21 chains)
    N("Vars_Get"), N("Vars_PushTypeCategory"), N("Vars_GetByType"),
    N("Vars_Get"),  // the first routine's second chain
    N("Vars_FindOfCategory"), N("Vars_It"), N("Vars_Bind"), N("Vars_Make"), N("Vars_MakeValue"),
    N("Vars_MakeFromIt"), N("Vars_CopyNamed"), N("Vars_Keep"), N("Vars_FindInIt"), N("Vars_FindIn"),
    N("Vars_FindInPopped"), N("Vars_MakeCopy"), N("Vars_Accessible"), N("Vars_Exists"), N("Vars_NotExists"),
    N("Vars_ExistsIn"), N("Vars_NotExistsIn"),
    // items (20 chains)
    T("Item", kNull), N("Items_AddFirst"), N("Items_AddFirstToIn"), N("Items_AddLast"),
    N("Items_AddLastToIn"), N("Items_AddBefore"), N("Items_AddAfter"), N("Items_Count"), N("Items_New"),
    N("Values_Equal", 2), N("Values_NotEqual", 2), N("Items_Remove"), N("Items_RemoveKeepName"),
    N("Items_RemoveAll"), N("Items_NoOp"), N("Items_Next"), N("Items_Previous"), N("Items_Swap"),
    N("Items_Put"),
    // descriptions
    N("Describe_ToMainLog"), N("Describe_ToPrintLog"), N("Diag_SetReservedWord"),
    N("Describe_ToPrintLogNoBreak"),
    // profiler sections
    T("profile section", kNull), N("Profile_Begin"), N("Profile_BeginFromText"), N("Profile_End"),
    // links: the reader refuses (links cannot be stored in data files)
    T("LinkValue", kReads), N("Links_New"),
    // lists: only empty lists are stored
    T("ListValue", kReads), T("list element", kNull), N("Lists_New"),
    ID("notAList"),  // a list operand is not of the list kind
    N("Lists_Element"), N("Lists_ElementAfter"), N("Lists_Make"),
    // null
    T("NullValue", kNull), N("Null_Push"),
    // the system object
    T("system", kNull), S("system object"),
    Step("system object made and published"),  // under the system type's own name id
    N("System_When"),
    ID("keepActive"),  // the system's keep-active state value
    // things
    T("Thing", kNull), N("Things_SetState"), N("Things_ClearState"), N("Things_ForgetState"), N("Things_Is"),
    N("Things_IsNot"), N("Things_IsA"), N("Things_IsNotA"), N("Things_Nothing"), T("ThingValue", kNull),
    N("ThingValues_New"),
    ID("typeTableOverrun"),  // a type binding runs past the type table
};

}  // namespace

std::span<const RegRow> Registration_ScriptRuntime() { return kScriptRuntime; }
std::span<const RegRow> Registration_Arrays() { return kArrays; }
std::span<const RegRow> Registration_Display() { return kDisplay; }
std::span<const RegRow> Registration_Input() { return kInput; }
std::span<const RegRow> Registration_Views() { return kViews; }
std::span<const RegRow> Registration_Pictures() { return kPictures; }
std::span<const RegRow> Registration_Values() { return kValues; }
std::span<const RegRow> Registration_Window() { return kWindow; }
std::span<const RegRow> Registration_Core() { return kCore; }
