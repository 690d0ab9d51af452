// Registration rows of the globe, memory, movies, print, files, sound, text, shapes and world groups.
//
// Each table lists its group's bindings in the order the group makes them.
// A native row binds `slots` consecutive chains to one routine; a routine
// bound again further on gets a second row of the same name.
#include <cstdint>

#include "engine/runtime/registration.h"

namespace {

constexpr RegRow Type(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow Native(const char* name, std::uint16_t slots = 1) { return {RegKind::kNative, name, slots}; }
constexpr RegRow NameId(const char* key) { return {RegKind::kNameId, key}; }
constexpr RegRow Scanner(const char* what) { return {RegKind::kRootScanner, what}; }
constexpr RegRow Loader(const char* extension) { return {RegKind::kFileLoader, extension}; }
constexpr RegRow Step(const char* what) { return {RegKind::kStep, what}; }

constexpr RegReader kReads = RegReader::kReads;
constexpr RegReader kNoRoutine = RegReader::kNoRoutine;

// 5: globe. No name ids.
constexpr RegRow kGlobe[] = {
    Type("GlobeData"),
    Native("GlobeData_fromDirectory"),
    Loader("GLB"),  // globe data of that directory
    Type("Globe"),
    Native("Globe_new"),
    Native("Globe_latitudeAt"),
    Native("Globe_longitudeAt"),
    Native("Globe_latLonAt"),
    Native("Globe_pointOf"),
    Native("Globe_turn"),
    Native("Globe_closestMarker"),
    Native("Globe_closestMarkerIndex"),
    Native("Globe_clearMarkers"),
    Native("Globe_showLabels"),
    Native("Globe_hideLabels"),
    Native("Globe_scrollNorth"),
    Native("Globe_scrollSouth"),
    Native("Globe_scrollEast"),
    Native("Globe_scrollWest"),
    Type("LatLon", kReads),  // from its 4-byte data block
    Native("LatLon_fromAngles"),
    Native("LatLon_closestIn"),
};

// 8: memory. The twelve memory report and test commands, then the scratch stack.
constexpr RegRow kMemory[] = {
    Native("Memory_requestCollection"),
    Native("Memory_reportPoolUse"),  // not available in this build: fatal
    Native("Memory_dumpCache"),
    Native("Memory_reportPoolThings"),  // not available in this build: fatal
    Native("Memory_poolFreeBytes"),
    Native("Memory_fileHandlesAvailable"),  // not available in this build: fatal
    Native("Memory_poolUsedBytes"),
    Native("Memory_checkPool"),
    Native("Memory_checkCache"),
    Native("Memory_provokeFault"),  // must keep its slot whatever it does
    Native("Memory_setCacheReportThreshold"),
    Native("Memory_reportTables"),
    Step("scratch stack"),
};

// 9: movies: image arrays, the engine's own movies, QuickTime, then the ring buffer.
constexpr RegRow kMovies[] = {
    // Image arrays.
    Type("ImageArray", kReads),  // an array of the stored file path
    Native("ImageArray_newFromPath"),
    Native("ImageArray_newFromPathOrQuickTime"),  // a QuickTime movie name while the switch is on
    Loader("MOV"),
    Loader("IMA"),
    Native("ImageArray_close"),
    Native("ImageArray_closeAndPreload"),
    Type("ImageFrame", kReads),  // the bitmap value's reader
    Type("ImageFrameBitmap", kNoRoutine),
    // Movies.
    Type("Movie", kReads),  // a movie of the stored file path
    Native("Movie_newFromPath"),
    Loader("MVL"),
    Loader("MVI"),
    Type("MoviePlayer"),
    Native("Movie_playAndWait"),
    Native("Movie_playOnScreen"),              // frame 0 not decoded ahead
    Native("Movie_playOnScreenShowingFirst"),  // frame 0 decoded and shown first
    Native("Movie_playOnScreenAndCapture"),
    Native("Movie_stop"),
    Native("Movie_muteSoundtrack"),
    Native("Movie_unmuteSoundtrack"),
    Native("Movie_doublePassOff"),
    Native("Movie_doublePassOn"),
    Native("Movie_unusedSwitchOff"),  // a switch nothing reads; the slots must stay
    Native("Movie_unusedSwitchOn"),
    Type("CapturedBitmap", kNoRoutine),
    Type("MovieBitmap", kNoRoutine),
    // QuickTime.
    Type("QtMovieValue", kNoRoutine),
    Native("QtMovieValue_newBetweenNamed"),
    Native("QtMovieValue_newNamed"),
    Native("QtMovieValue_newAtNamed"),
    Native("QtMovieValue_newAtSizeNamed"),
    Native("QuickTime_versionText"),
    Native("QtMovieValue_preroll"),
    Native("QtMovieValue_playAndWait"),
    Native("QtMovieValue_step"),
    Native("QtMovieValue_hide"),
    Native("QtMovieValue_show"),
    Native("QtMovieValue_idle"),
    NameId("qtStateA"),  // first QuickTime state of a movie value
    NameId("qtStateB"),  // second QuickTime state
    Type("QtMoviePlayer", kNoRoutine),
    Native("QtMoviePlayer_new"),
    Native("QtMoviePlayer_newNamed"),
    Type("QtAudioExtractor", kNoRoutine),
    Native("QtAudioExtractor_newNamed"),
    Native("QtAudioExtractor_extractAndWait"),
    Type("QtMovieName", kNoRoutine),
    Native("QuickTime_on"),
    Native("QuickTime_off"),
    Step("interleaved-movie ring buffer"),
};

// 11: print: the clipboard, the printing commands, then the printer pen.
constexpr RegRow kPrint[] = {
    Native("Clipboard_hasText"),
    Native("Clipboard_copyText"),
    Native("Clipboard_getText"),
    Native("Clipboard_copyBitmap"),
    Native("Clipboard_copyBitmapAndText"),
    Native("Clipboard_copyTextAndBitmap"),
    Native("Clipboard_copyTileMap"),
    Native("Clipboard_copyTileMapAndText"),
    Native("Clipboard_copyTextAndTileMap"),
    Native("Print_hasPrinter"),
    Native("Print_printerName"),
    Native("Print_setup"),
    Native("Print_wasCancelled"),
    Native("Print_properties"),
    Native("Print_startDoc"),
    Native("Print_startDocTitled"),
    Native("Print_endDoc"),
    Native("Print_pageWidth"),
    Native("Print_pageHeight"),
    Native("Print_paperWidth"),
    Native("Print_paperHeight"),
    Native("Print_bitmapToCorner"),
    Native("Print_bitmapWidth"),
    Native("Print_bitmapHeight"),
    Native("Print_text"),
    Native("Print_textSized"),
    Native("Print_textFace"),
    Native("Print_textWithPen"),
    Native("Print_setStylePen"),
    Native("Print_metafile"),
    Native("Print_metafileToCorner"),
    Native("Print_metafileWidth"),
    Native("Print_metafileHeight"),
    Type("PrinterPen"),  // no reader given: cannot come from data files
    Native("PrinterPen_new"),
};

// 12: files: file handles and system services, settings sections, preload
// and the hard-disk cache, volumes and the CD door.
constexpr RegRow kFiles[] = {
    Type("FileHandle"),  // no reader given: cannot come from data files
    Native("Volume_name"),
    Native("Volume_drive"),
    Native("System_programDirectory", 2),  // the same routine in two slots
    Native("File_exists"),
    Native("File_existsLiteral"),
    Native("File_notExists"),
    Native("File_notExistsLiteral"),
    Native("Directory_exists"),
    Native("Directory_notExists"),
    Native("System_commandWords"),
    Native("FileHandle_openRead"),
    Native("FileHandle_openWrite"),
    Native("FileHandle_write"),
    Native("FileHandle_writeLineEnd"),
    Native("FileHandle_readLine"),
    Native("Window_postUser0"),
    Native("Window_postUser1"),
    Native("Window_postUser2"),
    Native("Window_postUser"),
    Type("IniSectionValue"),              // no reader given: cannot come from data files
    Native("IniSectionValue_new"),        // a section of the engine settings file
    Native("IniSectionValue_newInFile"),  // a section of a named file
    Native("Preload_pathLiteral"),
    Native("Preload_pathString"),
    Native("Preload_excludeLiteral"),
    Native("Preload_setLargestFile"),
    Native("Preload_treeLiteral"),
    Native("Preload_autoDirectoriesOn"),
    Native("Preload_autoDirectoriesOff"),
    Native("Preload_autoFilesOn"),
    Native("Preload_autoFilesOff"),
    Native("Preload_anyDriveOff"),
    Native("Preload_anyDriveOn"),
    Native("Preload_addExtraPathString"),
    Native("Preload_pathLiteral2"),
    Native("Cache_setBufferSize"),
    Native("Drive_isCdRom"),
    Native("Cache_logStatistics"),
    Native("Cache_logTree"),
    Native("Cache_logSwapList"),
    Native("Cache_logNothing"),
    Native("Cache_purge"),
    Native("File_copy"),
    Native("File_copyReserved"),
    Native("Bale_copy"),
    Native("File_deleteMatching"),
    Native("Messages_export"),
    Native("Volume_isMountedNo"),
    Native("Volume_isMountedYes"),
    Native("Volume_nothing"),
    Native("Cd_openDoor"),
    Native("Volume_ignore", 2),  // the same routine in two slots
};

// 13: sound, tunes, sound players, segments and mixers.
constexpr RegRow kSound[] = {
    Type("Sound", kReads),  // from a path block
    Native("Sound_newFromPath"), Loader("SND"), Native("Sound_playAndWait"), Native("Sound_setMasterVolume"),
    Native("Sound_masterVolume"), Native("Sound_setMusicAdjustment"), Native("Sound_musicAdjustment"),
    Native("Sound_setChannelCount"), Native("Sound_channelCount"), Native("Sound_setChannelsAuto"),
    Native("Sound_setChannelsStereo"), Native("Sound_setChannelsMono"), Native("Sound_enableVirtual"),
    Native("Sound_disableVirtual"), Native("Sound_virtualInstalled"), Native("Sound_virtualNotInstalled"),
    NameId("compressed"),  // state value of sounds
    NameId("virtual"),     // state value of sounds
    Native("Sound_newVirtual"),
    // MIDI tunes.
    Type("Tune", kReads),  // from a path block
    Native("Tune_newFromPath"), Loader("MID"), Type("TunePlayer", kNoRoutine), NameId("tune"),
    Native("TunePlayer_new"), Native("TunePlayer_newNamed"), Native("Tune_playAndWait"),
    Native("Tune_setMusicVolume"), Native("Tune_musicVolume"), Native("Tune_setMusicBalance"),
    Native("Tune_setFileExtension"),
    // Sound players.
    Type("SoundPlayer", kNoRoutine), Native("SoundPlayer_new"), Native("SoundPlayer_newNamed"),
    Native("SoundPlayer_newAt"), Native("SoundPlayer_newAtNamed"), Native("SoundPlayer_newAfter"),
    Native("SoundPlayer_newAfterNamed"), Native("SoundPlayer_newAtFor"), Native("SoundPlayer_newAtForNamed"),
    Native("SoundPlayer_newAfterFor"), Native("SoundPlayer_newAfterForNamed"),
    Native("SoundPlayer_newAtFromFor"), Native("SoundPlayer_newAtFromForNamed"),
    Native("SoundPlayer_newAfterFromFor"), Native("SoundPlayer_newAfterFromForNamed"),
    NameId("sound"),      // property of players and segments
    NameId("offset"),     // property of players and segments
    NameId("wrapping"),   // state value of players
    NameId("immediate"),  // state value of players
    // Segments and mixers.
    Native("SoundSegment_new"), Native("SoundSegment_newAt"), Native("SoundSegment_newWithVolume"),
    Native("SoundSegment_newAtWithVolume"),
    Type("SoundSegment", kReads),  // 16 bytes, then the sound's path block
    Type("SoundMixer", kNoRoutine), Native("SoundMixer_newNamed"), Native("SoundMixer_mixAndWait"),
    NameId("compressing"),  // state value of mixers
    NameId("segments"),     // property of mixers
};

// 16: text: characters, fixed strings, fonts, pens, string boxes, strings,
// string points, styles and the text direction.
constexpr RegRow kText[] = {
    Type("Character"),
    Native("Character_fromKey"),
    Type("FixedString", kReads),
    Native("FixedString_new"),
    Native("FixedString_fromString"),
    Native("FixedString_ofLength"),
    Native("FixedString_fromStringOfLength"),
    Native("String_appendTo"),
    Type("Font"),
    Native("Font_fromFile"),
    Loader("FNT"),
    Native("Font_measureString"),
    Type("Pen"),
    Native("Pen_fromFont"),
    Native("Pen_fromFontAndColors"),
    Type("StringBox"),
    Native("StringBox_fromCorners"),
    Native("StringBox_fromCornersWithPen"),
    Native("StringBox_fromPlaceAndSize"),
    Native("StringBox_fromPlaceAndSizeWithPen"),
    Native("StringBox_penForStyle"),
    Native("StringBox_heightAtWidth"),
    Native("StringBox_extentAtWidth"),
    Native("StringBox_setPenForStyle"),
    Native("StringBox_highlightPenForStyle"),
    Native("StringBox_setHighlightPenForStyle"),
    NameId("highlightBeginning"),
    NameId("highlightEnd"),
    NameId("viewEnd"),
    NameId("linesInView"),
    Native("StringBox_scrollDownLine"),
    Native("StringBox_scrollUpLine"),
    Native("StringBox_scrollDownLines"),
    Native("StringBox_scrollUpLines"),
    Native("StringBox_pageDown"),
    Native("StringBox_pageUp"),
    Type("String", kReads),
    Native("String_appendValue"),
    Native("String_literal"),
    Native("String_fromTextFile"),
    Loader("TXT"),
    Native("String_copy"),
    Native("String_own"),
    Native("String_isLess"),
    Native("String_isGreater"),
    Native("String_isEqual"),
    Native("String_isNotEqual"),
    Native("String_between"),
    Native("String_findAfter"),
    // No reader: stored data never makes a string point (it is bad data).
    Type("StringPoint"),
    Native("StringPoint_beforeIndex"),
    Native("StringPoint_afterIndex"),
    Native("StringPoint_atStart"),
    Native("StringPoint_atEnd"),
    Native("StringPoint_charAfter"),
    Native("StringPoint_charBefore"),
    Native("StringPoint_visibleCharAfter"),
    Native("StringPoint_visibleCharBefore"),
    Native("StringPoint_styleAfter"),
    Native("StringPoint_styleBefore"),
    Native("StringPoint_moveVisible"),
    Native("StringPoint_move"),
    Native("StringPoint_moveVisibleBack"),
    Native("StringPoint_moveBack"),
    Native("StringPoint_isAtStart"),
    Native("StringPoint_isAtVisibleStart"),
    Native("StringPoint_isAtEnd"),
    Native("StringPoint_isAtVisibleEnd"),
    Native("StringPoint_isSameVisiblePlace"),
    Native("StringPoint_isNotAtStart"),
    Native("StringPoint_isNotAtVisibleStart"),
    Native("StringPoint_isNotAtEnd"),
    Native("StringPoint_isNotAtVisibleEnd"),
    Native("StringPoint_isDifferentVisiblePlace"),
    Native("StringPoint_visibleCountBetween"),
    Type("Style"),
    Native("Style_plain"),
    Native("Style_bold"),
    Native("Style_italic"),
    Native("Style_header"),
    Native("Style_boldHeader"),
    Native("Style_italicHeader"),
    Native("Text_setRightToLeft"),
    Native("Text_setLeftToRight"),
};

// 18: shapes, with the metafile, the screen and the 2D object base.
constexpr RegRow kShapes[] = {
    Type("EllipseShape"),
    Native("Ellipse_new"),
    Native("Ellipse_newFilled"),
    Native("Ellipse_newBordered"),
    Native("Ellipse_newFilledBordered"),
    Type("Metafile", kReads),  // from the stored file path
    Native("Metafile_new"),
    Loader("WMF"),
    Type("PolygonShape", kReads),
    Native("Polygon_new"),
    Native("Polygon_newFilled"),
    Native("Polygon_newBordered"),
    Native("Polygon_newFilledBordered"),
    Type("RoundRectShape"),
    NameId("corner"),  // corner size of rounded rectangles
    Native("RoundRect_new"),
    Native("RoundRect_newFilled"),
    Native("RoundRect_newBordered"),
    Native("RoundRect_newFilledBordered"),
    Type("Shape"),
    Type("DrawCanvas", kNoRoutine),  // the 2D drawable
    Type("RectShape"),
    Native("Rect_new"),
    Native("Rect_newFilled"),
    Native("Rect_newBordered"),
    Native("Rect_newFilledBordered"),
    Type("Screen"),
    Scanner("current screen"),
    Native("Screen_new"),
    Native("Screen_newWithColor"),
    Native("Screen_show"),
    Native("Screen_hide"),
    Native("Screen_current"),
    Native("Screen_noOp", 2),  // the same routine in two slots
    Native("Screen_itself"),
    NameId("screenActivated"),
    NameId("screenDeactivated"),
    Type("XyObject"),
    Native("XyObject_new"),
    Native("XyObject_clearDelegate"),
    Native("XyObject_setDelegate"),
    Native("XyObject_freeHotspot"),
    Native("XyObject_fixHotspot"),
};

// 19: the 3D world. No type can come from data files; no name ids.
constexpr RegRow kWorld[] = {
    Type("Actor"),
    Native("Actor_newAt"),
    Native("Actor_newShowing"),
    Native("Actor_newShowingSized"),
    Native("Actor_moveForward"),
    Native("Actor_moveLeft"),
    Native("Actor_rise"),
    Native("Actor_turnRight"),
    Native("Actor_setDirection"),
    Native("Actor_moveBack"),
    Native("Actor_moveRight"),
    Native("Actor_sink"),
    Native("Actor_turnLeft"),
    Type("Doorway"),
    Native("Doorway_newTo"),
    Native("Doorway_new"),
    Type("HPlane"),
    Native("HPlane_new"),
    Type("Floor"),    // a horizontal plane with a picture, facing up
    Type("Ceiling"),  // a horizontal plane with a picture, facing down
    Native("Floor_new"),
    Native("Ceiling_new"),
    Type("Surface3D"),
    Type("Portal"),
    Native("Portal_new"),
    Type("Room"),
    Native("Room_new"),
    Type("Container"),
    Type("Trigger"),
    Native("Trigger_new"),
    Native("Trigger_reverse"),
    Type("VPlane"),
    Native("VPlane_new"),
    Type("Wall"),
    Scanner("wall bitmap"),  // the wall module's remembered bitmap
    Native("Wall_newWithBitmap"),
    Native("Wall_newReusingBitmap"),
    Native("Wall_newWithColor"),
    Type("WallPos"),
    Native("WallPos_new"),
    Type("XyzObject"),
    Native("World_newObject"),
};

}  // namespace

std::span<const RegRow> Registration_Globe() { return kGlobe; }
std::span<const RegRow> Registration_Memory() { return kMemory; }
std::span<const RegRow> Registration_Movies() { return kMovies; }
std::span<const RegRow> Registration_Files() { return kFiles; }
std::span<const RegRow> Registration_Sound() { return kSound; }
std::span<const RegRow> Registration_Text() { return kText; }
std::span<const RegRow> Registration_Shapes() { return kShapes; }
std::span<const RegRow> Registration_World() { return kWorld; }
std::span<const RegRow> Registration_Print() { return kPrint; }
