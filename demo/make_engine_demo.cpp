// make_engine_demo: writes the engine demo, a compiled program for kestrun,
// into a folder: START.ZUL (its source note), START.inf, START.dna and
// START.PAC (the program), and the files it reads. Usage:
// make_engine_demo <folder>
//
// What the demo does:
//  - the background is a picture (sky over ground) of an LzH2 file with its
//    own colours;
//  - a square (a picture of its own) is the mouse cursor: the screen's
//    mouse target, it follows the pointer, and clicks go to what lies under
//    it;
//  - a string box of styled text whose anchor answers a click (it writes
//    the anchor's name to zul.log), and a yellow rectangle, a shape;
//  - key S plays a short chime; a MIDI tune plays from the start;
//  - a number is written to the data file C:\KESTDEMO.DAT, and the next run
//    reads it back and writes it to zul.log;
//  - the globe from above latitude 0, longitude 0 with one marker there,
//    ringed by a pin placed where the globe says the marker is, and an
//    island's coast;
//  - an engine movie of four coloured frames, played over and over in a
//    picture of the movie's bitmap;
//  - a QuickTime movie (made by ffmpeg) playing in a loop;
//  - key R shows a room with one wall and an actor that the mouse steers,
//    key F hides it and gives the mouse back to the follower;
//  - key Q quits.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "demo/engine_demo_layout.h"
#include "engine/runtime/registration.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"
#include "testkit/globe_coast.h"
#include "testkit/globe_files.h"
#include "testkit/lzh2_writer.h"
#include "testkit/lzh3_writer.h"
#include "testkit/midi_files.h"
#include "testkit/movie_files.h"
#include "testkit/qxrf_fonts.h"
#include "testkit/sound_files.h"

namespace {

using namespace engine_demo;
using testkit::EngineProgram;
using testkit::Script;

// Kept by the demo's script: names bound in the main script's context.
constexpr const char* kScreen = "screen";
constexpr const char* kFollowerName = "follower";
constexpr const char* kSaved = "saved";
constexpr const char* kGlobeName = "globe";
constexpr const char* kMarkers = "markers";
constexpr const char* kMovieName = "movie";
constexpr const char* kMoviePictureName = "moviePicture";
constexpr const char* kQtMovieName = "qtMovie";
constexpr const char* kRoomName = "room";
constexpr const char* kMonitorName = "monitor";
constexpr const char* kActorName = "actor";
// Property names of the engine's values.
constexpr std::int16_t kMarkersId = -115;      // a globe's markers
constexpr std::int16_t kBitmapId = -14;        // a movie's bitmap
constexpr std::int16_t kUpperId = -175;        // a room's sky colour
constexpr std::int16_t kLowerId = -80;         // a room's ground colour
constexpr std::int16_t kMouseId = -126;        // a screen's mouse
constexpr std::int16_t kHotspotAt = -152;      // where a 2D object or mouse is
constexpr std::int16_t kLoopingId = -112;      // a QuickTime movie's looping state
constexpr std::int16_t kEventObjectId = -133;  // a When handler's object
// The screen's states of the room scene: asked for, and shown.
constexpr const char* kRoomWanted = "roomWanted";
constexpr const char* kRoomShown = "roomShown";

std::string ProgramPath(const char* file) { return std::string("P:\\") + file; }

Script& Num(Script& s, std::int32_t n) { return s.Cmd("Number_Literal32").Int32(n); }
Script& Point(Script& s, std::int32_t x, std::int32_t y) {
  Num(s, x);
  Num(s, y);
  return s.Cmd("Coordinate2D_FromPair");
}
// Binds the top value to a name of the running script and drops it.
Script& Bind(Script& s, const char* name) { return s.Cmd("Vars_Bind").Id(s.Program().Name(name)); }
// Adds the top value to the screen, last (drawn over what is there).
Script& AddToScreen(Script& s) { return s.Name(kScreen).Cmd("Items_AddLast"); }
// A 3D coordinate of whole units.
Script& Point3(Script& s, std::int32_t x, std::int32_t y, std::int32_t z) {
  Point(s, x, y);
  Num(s, z);
  return s.Cmd("Coordinate3D_FromPairAndLast");
}
// A colour of the display's.
Script& Colour(Script& s, Rgb c) { return Point3(s, c.r, c.g, c.b).Cmd("colorNew"); }
// Sets the named value's property to what `value` pushes.
Script& SetProperty(Script& s, const char* owner, std::int16_t id, const Script& value) {
  s.Name(owner).Cmd("Vars_FindIn").Id(id);
  return s.Append(value).Cmd("Items_Put");
}

// The parents of the classes the demo's values belong to, so that each is
// taken where its parent class is asked for (a tune player is a player).
std::map<std::string, std::string> DemoParents() {
  std::map<std::string, std::string> p =
      testkit::Parents({testkit::ContextClassParents(), testkit::ArrayClassParents(),
                        testkit::CoreItemParents(), testkit::ValueClassParents()});
  const std::pair<const char*, const char*> more[] = {
      {"display object", "Thing"},
      {"XyzObject", "display object"},
      {"Container", "XyzObject"},
      {"Screen", "Container"},
      {"XyObject", "display object"},
      {"Picture", "XyObject"},
      {"Monitor", "XyObject"},
      {"Shape", "XyObject"},
      {"RectShape", "Shape"},
      {"EllipseShape", "Shape"},
      {"RoundRectShape", "Shape"},
      {"PolygonShape", "Shape"},
      {"StringBox", "XyObject"},
      {"Globe", "XyObject"},
      {"GlobeData", "ThingValue"},
      {"LatLon", "ThingValue"},
      {"MovieBitmap", "Bitmap value"},
      {"Room", "Container"},
      {"Surface3D", "XyzObject"},
      {"VPlane", "Surface3D"},
      {"Wall", "VPlane"},
      {"WallPos", "ThingValue"},
      {"Actor", "XyzObject"},
      {"Camera", "Actor"},
      {"ViewpointValue", "ThingValue"},
      {"QtMovieValue", "XyObject"},
      {"QtMoviePlayer", "Player"},
      {"QtMovieName", "ThingValue"},
      {"ImageArray", "ThingValue"},
      {"Bitmap value", "ThingValue"},
      {"ColorValue", "ThingValue"},
      {"Coordinate2D", "ThingValue"},
      {"String", "ThingValue"},
      {"FixedString", "String"},
      {"Font", "Thing"},
      {"Pen", "Item"},
      {"KeyValue", "ThingValue"},
      {"KeyboardValue", "ThingValue"},
      {"MouseValue", "ThingValue"},
      {"MouseButtonValue", "ThingValue"},
      {"event", "ExecutionContext"},
      {"When-handler context", "CommandBlockContext"},
      {"In-block context", "CommandBlockContext"},
      {"Sound", "ThingValue"},
      {"SoundPlayer", "Player"},
      {"Tune", "ThingValue"},
      {"TunePlayer", "Player"},
      {"Movie", "ThingValue"},
      {"MoviePlayer", "Player"},
      {"DataFile", "ThingValue"},
  };
  for (const auto& [cls, parent] : more) p[cls] = parent;
  return p;
}

// ---- the files ----------------------------------------------------------------

// An LzH2 still picture of the pixels (indices into `colours`), carrying
// its own colours (6 bits a component); with `seeThrough` its pixels of
// index 255 let what lies under it show.
std::string PictureWithColours(const std::vector<std::uint8_t>& pixels, int width, int height,
                               const std::vector<Rgb>& colours, bool seeThrough = false) {
  testkit::LzH2Writer w = testkit::LzH2FramesWriter({pixels}, width, height, 8, false);
  if (seeThrough) w.flags = static_cast<std::uint16_t>(w.flags | 0x0004);
  for (const Rgb& c : colours)
    for (std::uint8_t v : {c.r, c.g, c.b}) w.colours.push_back(static_cast<std::uint8_t>(v >> 2));
  return w.Write();
}

std::string BackgroundPicture() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) px[static_cast<std::size_t>(y) * kWidth + x] = y < kGroundTop ? 0 : 1;
  return PictureWithColours(px, kWidth, kHeight, {kSky, kGround});
}

std::string FollowerPicture() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kFollowerSize) * kFollowerSize, 0);
  return PictureWithColours(px, kFollowerSize, kFollowerSize, {kFollower});
}

// The pin: a ring around the marker's middle. The globe answers the place
// of the marker's top-left pixel, where the picture's middle goes: the ring
// is centred one pixel right of and below the picture's middle, on the
// corner the marker's four pixels share.
std::string PinPicture() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kPinSize) * kPinSize, 255);
  const double centre = kPinSize / 2 + 1;
  for (int y = 0; y < kPinSize; ++y)
    for (int x = 0; x < kPinSize; ++x) {
      const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      if (d >= kPinInner && d <= kPinOuter) px[static_cast<std::size_t>(y) * kPinSize + x] = 0;
    }
  return PictureWithColours(px, kPinSize, kPinSize, {kPinColour}, true);
}

std::string ActorPicture() {
  std::vector<std::uint8_t> px(32 * 64, 0);
  return PictureWithColours(px, 32, 64, {kActorColour});
}

// The engine movie's frames: each of one colour of its own.
std::string MovieFrames() {
  std::vector<std::vector<std::uint8_t>> frames;
  std::uint8_t k = 0;
  for (const Rgb& c : kMovieColours) {
    (void)c;
    frames.emplace_back(static_cast<std::size_t>(kMovieWidth) * kMovieHeight, k++);
  }
  testkit::LzH2Writer w = testkit::LzH2FramesWriter(frames, kMovieWidth, kMovieHeight, 2, true);
  w.extra = testkit::LzH2MovieTiming(static_cast<std::int32_t>(frames.size()), kMovieFrameMs);
  for (const Rgb& c : kMovieColours)
    for (std::uint8_t v : {c.r, c.g, c.b}) w.colours.push_back(static_cast<std::uint8_t>(v >> 2));
  return w.Write();
}

// The globe's region file: the island's coast, at the level the globe's
// scale and size want.
std::vector<std::uint8_t> GlobeRegions() {
  const std::vector<testkit::PathPoint> coast = {{kIslandSouth, kIslandWest},
                                                 {kIslandNorth, kIslandWest},
                                                 {kIslandNorth, kIslandEast},
                                                 {kIslandSouth, kIslandEast},
                                                 {kIslandSouth, kIslandWest}};
  return testkit::RegionFileBytes(kGlobeLevel, testkit::EncodePath(coast, kGlobeLevel, 3));
}

// A fifth of a second of a falling 880 Hz tone, 22050 Hz mono.
std::string ChimeSound() {
  std::vector<std::int16_t> samples(4410);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double fade = 1.0 - static_cast<double>(i) / static_cast<double>(samples.size());
    samples[i] = static_cast<std::int16_t>(9000.0 * fade * std::sin(2.0 * M_PI * 880.0 * i / 22050.0));
  }
  testkit::SoundFileSpec spec;
  spec.rate_code = 2;
  return testkit::PcmSoundFile(spec, samples);
}

// The tune: a C major scale of eight quarter notes, 0.3 s each, on the string
// ensemble at full channel volume and expression: about as loud as the
// chime in the synthesizer's default sound (its loudest 50 ms within a few
// decibels of the chime's).
std::string TuneFile() {
  testkit::MidiWriter w(0, 480);
  w.Track().Tempo(0, 300000).Program(0, 0, 48);
  w.Channel(0, 0xB0, {7, 127}).Channel(0, 0xB0, {11, 127});
  for (int key : {60, 62, 64, 65, 67, 69, 71, 72}) w.NoteOn(0, 0, key, 100).NoteOff(480, 0, key);
  return w.EndOfTrack().Bytes();
}

// ---- the program's sections ------------------------------------------------------

// The screen, shown, with the background picture.
void Background(Script& s) {
  s.Cmd("Screen_new").Id(0);
  Bind(s, kScreen);
  s.Name(kScreen).Cmd("Screen_show");
  s.Cmd("Bitmap_load").Str(ProgramPath(kBackgroundFile)).Cmd("Picture_new");
  AddToScreen(s);
}

// The follower: made here and made the screen's mouse target, which makes it
// the mouse cursor: it follows the pointer, and clicks go to what lies under
// its hotspot.
void Follower(Script& s) {
  s.Cmd("Bitmap_load").Str(ProgramPath(kFollowerFile)).Cmd("Picture_new");
  AddToScreen(s);
  s.Cmd("Vars_It");
  Bind(s, kFollowerName);
  s.Name(kFollowerName);
  s.Name(kScreen).Cmd("Vars_FindIn").Id(-126);  // the screen's mouse
  s.Cmd("setMouseTarget");
}

// Window pixels (from the top left) as a script place (from the bottom
// left).
Script& Place(Script& s, int left, int bottom) { return Point(s, left, kHeight - bottom); }

// The string box and its handler. The display's mode must be set: this
// comes after the first frame.
void TextBox(Script& s) {
  s.Cmd("String_literal").Str(kBoxText);
  s.Cmd("Font_fromFile").Str(ProgramPath(kFontFile)).Cmd("Pen_fromFont").Id(0);
  Place(s, kBoxLeft, kBoxTop + kBoxHeight);
  Point(s, kBoxWidth, kBoxHeight);
  s.Cmd("StringBox_fromPlaceAndSizeWithPen").Id(0);
  AddToScreen(s);
  Script clicked(s.Program());
  clicked.Id(-62).Cmd("Describe_ToMainLog");  // the anchor under the pointer
  Script in(s.Program());
  in.Cmd("Events_WhenButtonDown").Block(clicked);
  s.Cmd("Vars_It").Cmd("In_Run").Block(in);
}

// A shape: a filled yellow rectangle.
void Shape(Script& s) {
  s.Cmd("colorYellow");
  Place(s, kShapeLeft, kShapeBottom);
  Place(s, kShapeRight, kShapeTop);
  s.Cmd("Rect_newFilled").Id(0);
  AddToScreen(s);
}

// The When handlers of the screen: the chime's key and the quit key.
void Keys(Script& s) {
  Script in(s.Program());
  Script chime(s.Program());
  chime.Cmd("Sound_newFromPath").Str(ProgramPath(kChimeFile)).Cmd("SoundPlayer_new").Cmd("Players_Start");
  Num(in, kChimeKey).Cmd("keyFromNumber").Cmd("Events_WhenKeyDownFiltered").Block(chime);
  Script quit(s.Program());
  quit.Cmd("Script_Quit");
  Num(in, kQuitKey).Cmd("keyFromNumber").Cmd("Events_WhenKeyDownFiltered").Block(quit);
  // the room scene is asked for and left: the screen (the handlers' object)
  // keeps the wish, and the main script's frame loop acts on it
  Script room(s.Program());
  room.Id(kEventObjectId).Cmd("Things_SetState").Id(s.Program().Name(kRoomWanted));
  Num(in, kRoomKey).Cmd("keyFromNumber").Cmd("Events_WhenKeyDownFiltered").Block(room);
  Script follower(s.Program());
  follower.Id(kEventObjectId).Cmd("Things_ClearState").Id(s.Program().Name(kRoomWanted));
  Num(in, kFollowerKey).Cmd("keyFromNumber").Cmd("Events_WhenKeyDownFiltered").Block(follower);
  s.Name(kScreen).Cmd("In_Run").Block(in);
}

// The tune, started once the window is there; it plays on while the demo
// runs.
void Tune(Script& s) {
  s.Cmd("Tune_newFromPath").Str(ProgramPath(kTuneFile)).Cmd("TunePlayer_newNamed").Id(0).Cmd("Players_Start");
}

// The data file: what the last run wrote is read back and logged; then
// this run's number is written.
void DataFile(Script& s) {
  Script read(s.Program());
  read.Cmd("ArrayObject_PushNew").Id(0).Cmd("DataFile_Literal").Str(kDataFile).Cmd("ArrayObject_Load");
  read.Cmd("Vars_It").Cmd("Describe_ToMainLog");
  s.Cmd("File_existsLiteral").Str(kDataFile).Cmd("Conditions_If").Block(read);
  s.Cmd("ArrayObject_PushNew").Id(0);
  Bind(s, kSaved);
  Num(s, kSavedNumber).Name(kSaved).Cmd("Items_AddLast");
  s.Name(kSaved).Cmd("DataFile_Literal").Str(kDataFile).Cmd("ArrayObject_SaveAs");
}

// The globe with its marker.
void GlobeAndMarker(Script& s) {
  s.Cmd("GlobeData_fromDirectory").Str(ProgramPath(kGlobeDirectory));
  Place(s, kGlobeLeft, kGlobeTop + kGlobeSize);
  Place(s, kGlobeLeft + kGlobeSize, kGlobeTop);
  s.Cmd("Globe_new");
  AddToScreen(s);
  s.Cmd("Vars_It");
  Bind(s, kGlobeName);
  s.Cmd("ArrayObject_PushNew").Id(0);
  Bind(s, kMarkers);
  Num(s, 0);
  Num(s, 0);
  s.Cmd("LatLon_fromAngles").Name(kMarkers).Cmd("Items_AddLast");
  Script markers(s.Program());
  markers.Name(kMarkers);
  SetProperty(s, kGlobeName, kMarkersId, markers);
}

// The pin over the globe's marker, where the globe shows the marker's
// place (known once the globe has been drawn).
void Pin(Script& s) {
  s.Cmd("Bitmap_load").Str(ProgramPath(kPinFile));
  s.Name(kGlobeName);
  Num(s, 0);
  Num(s, 0);
  s.Cmd("LatLon_fromAngles").Cmd("Globe_pointOf").Cmd("Picture_newAt");
  AddToScreen(s);
}

// The engine movie: a picture of its bitmap, and a script of its own that
// plays it over and over.
void EngineMovie(Script& s) {
  s.Cmd("Movie_newFromPath").Str(ProgramPath(kMovieFile));
  Bind(s, kMovieName);
  // the picture's hotspot (its centre) at the place
  s.Name(kMovieName).Cmd("Vars_FindIn").Id(kBitmapId);
  Place(s, kMovieLeft + kMovieWidth / 2, kMovieTop + kMovieHeight / 2);
  s.Cmd("Picture_newAt");
  AddToScreen(s);
  s.Cmd("Vars_It");
  Bind(s, kMoviePictureName);
  // A movie that has played to its end lets its bitmap go and makes a new
  // one when it plays again: the picture takes the new one each time.
  Script again(s.Program());
  Script bitmap(s.Program());
  bitmap.Name(kMovieName).Cmd("Vars_FindIn").Id(kBitmapId);
  SetProperty(again, kMoviePictureName, kBitmapId, bitmap);
  again.Name(kMovieName).Cmd("Movie_playAndWait");
  Script loop(s.Program());
  loop.Cmd("Loops_Repeat").Block(again);
  s.Cmd("Blocks_StartBlock").Block(loop);
}

// The QuickTime movie, centred at its place, looping.
void QuickTimeMovie(Script& s) {
  s.Cmd("QuickTime_on").Cmd("ImageArray_newFromPathOrQuickTime").Str(ProgramPath(kQtMovieFile));
  Place(s, kQtLeft + kQtWidth / 2, kQtTop + kQtHeight / 2);
  s.Cmd("QtMovieValue_newAtNamed").Id(0);
  AddToScreen(s);
  s.Cmd("Vars_It");
  Bind(s, kQtMovieName);
  // The movie plays through its controller, which its first drawing makes:
  // looping is asked for and the player started two frames on, after that
  // drawing (asked before, the movie has no controller to take the wish,
  // and the player would find nothing to play and end at once).
  Script later(s.Program());
  later.Cmd("Blocks_WaitFrame").Cmd("Blocks_WaitFrame");
  later.Name(kQtMovieName).Cmd("Things_SetState").Id(kLoopingId);
  later.Name(kQtMovieName).Cmd("QtMoviePlayer_new").Cmd("Players_Start");
  s.Cmd("Blocks_StartBlock").Block(later);
}

// The room scene, hidden until key R: a monitor showing the room from the
// eye, a wall across, and the actor at the origin facing the wall.
void RoomAndActor(Script& s) {
  s.Cmd("Room_new").Id(0);
  Bind(s, kRoomName);
  Script sky(s.Program());
  Colour(sky, kRoomSky);
  SetProperty(s, kRoomName, kUpperId, sky);
  Script ground(s.Program());
  Colour(ground, kRoomGround);
  SetProperty(s, kRoomName, kLowerId, ground);
  // the wall
  Colour(s, kWallColour);
  Point(s, -kWallHalf, kWallY);
  Point(s, kWallHalf, kWallY);
  s.Cmd("WallPos_new").Cmd("Wall_newWithColor").Id(0);
  s.Name(kRoomName).Cmd("Items_AddLast");
  // the actor, facing the wall
  s.Cmd("Bitmap_load").Str(ProgramPath(kActorFile));
  Point3(s, 0, 0, 0);
  Point3(s, 0, kWallY, 0);
  s.Name(kRoomName).Cmd("viewpointLookingAt");
  s.Cmd("Actor_newShowing").Id(0);
  Bind(s, kActorName);
  s.Name(kActorName).Name(kRoomName).Cmd("Items_AddLast");
  // the monitor, hidden
  Point3(s, 0, kEyeY, kEyeZ);
  Point3(s, 0, kWallY, kEyeZ);
  s.Name(kRoomName).Cmd("viewpointLookingAt");
  Place(s, kRoomLeft, kRoomTop + kRoomHeight);
  Place(s, kRoomLeft + kRoomWidth, kRoomTop);
  s.Cmd("monitorNew");
  AddToScreen(s);
  s.Cmd("Vars_It");
  Bind(s, kMonitorName);
  s.Name(kMonitorName).Cmd("objectHide");
}

// Each frame: the room scene shown when asked for (the actor takes the
// mouse), and hidden when left (the follower takes it back).
void RoomScene(Script& s) {
  EngineProgram& p = s.Program();
  Script show(p), showing(p), hide(p), hiding(p);
  show.Name(kMonitorName).Cmd("objectShow");
  show.Name(kActorName).Name(kScreen).Cmd("Vars_FindIn").Id(kMouseId).Cmd("setMouseTarget");
  show.Name(kScreen).Cmd("Things_SetState").Id(p.Name(kRoomShown));
  showing.Name(kScreen).Cmd("Things_IsNot").Id(p.Name(kRoomShown)).Cmd("Conditions_If").Block(show);
  s.Name(kScreen).Cmd("Things_Is").Id(p.Name(kRoomWanted)).Cmd("Conditions_If").Block(showing);
  hide.Name(kMonitorName).Cmd("objectHide");
  hide.Name(kFollowerName).Name(kScreen).Cmd("Vars_FindIn").Id(kMouseId).Cmd("setMouseTarget");
  hide.Name(kScreen).Cmd("Things_ClearState").Id(p.Name(kRoomShown));
  hiding.Name(kScreen).Cmd("Things_Is").Id(p.Name(kRoomShown)).Cmd("Conditions_If").Block(hide);
  s.Name(kScreen).Cmd("Things_IsNot").Id(p.Name(kRoomWanted)).Cmd("Conditions_If").Block(hiding);
  // Given up by the mouse, the follower is no longer the cursor's picture
  // but a picture like the others, and the cursor shows none: the follower
  // is put where the pointer is, each frame, so that the one square still
  // follows the pointer.
  Script follow(p), place(p);
  place.Name(kScreen).Cmd("Vars_FindIn").Id(kMouseId).Cmd("Vars_FindIn").Id(kHotspotAt);
  SetProperty(follow, kFollowerName, kHotspotAt, place);
  s.Name(kScreen).Cmd("Things_Is").Id(p.Name(kRoomShown)).Cmd("Conditions_If").Block(follow);
}

// The characters of the box's text.
std::u16string FontCharacters() {
  std::u16string chars = u" C";  // ascending, as the font keeps them
  for (char c = 'a'; c <= 'z'; ++c) chars += static_cast<char16_t>(c);
  return chars;
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  if (!out) std::fprintf(stderr, "make_engine_demo: cannot write %s\n", path.string().c_str());
  return static_cast<bool>(out);
}

// The texts of the engine's error ids, as the program's name file gives
// them to the user (the engine adds the file or name concerned after them).
std::map<std::string, std::string> ErrorTexts() {
  return {
      {"script runtime: noOverloadFits", "No command of that name takes these operands"},
      {"script runtime: nameResolvesToNothing", "A name in the program refers to nothing"},
      {"script runtime: repeatListChanged", "The list changed while a repeat loop went through it"},
      {"script runtime: sourceFileUnopenable", "Can't open the program's source file"},
      {"script runtime: noCodeFile", "No compiled code file (.PAC) for the program file"},
      {"script runtime: codeFileStampMismatch",
       "The compiled code file belongs to another build of the program:"},
      {"script runtime: noLineForOffset", "No source line is known for the code at offset"},
      {"script runtime: noUnboundSlotLeft", "The program's command table is too short for this engine"},
      {"core: notAList", "Must be a list"},
      {"core: typeTableOverrun", "The program's type table is too short for this engine"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_engine_demo <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);

  EngineProgram program(Registration_Groups(), DemoParents(), {}, ErrorTexts());
  Script code(program);
  Background(code);
  GlobeAndMarker(code);
  EngineMovie(code);
  QuickTimeMovie(code);
  RoomAndActor(code);
  Follower(code);
  Keys(code);
  code.Name(kScreen).Cmd("Things_ClearState").Id(program.Name(kRoomWanted));
  code.Name(kScreen).Cmd("Things_ClearState").Id(program.Name(kRoomShown));
  DataFile(code);
  // the window is there once the first frame is drawn
  code.Cmd("Blocks_WaitFrame");
  Tune(code);
  Pin(code);
  TextBox(code);
  Shape(code);
  Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  RoomScene(frame);
  code.Cmd("Loops_Repeat").Block(frame);

  const testkit::ProgramWriter& w = program.Writer();
  bool ok =
      WriteFile(folder / "START.inf", w.StartupFile()) && WriteFile(folder / "START.dna", w.NameFile()) &&
      WriteFile(folder / "START.PAC", testkit::CodeFileBytes(w.stamp, code.Bytes())) &&
      WriteFile(folder / kProgram, "The engine demo, compiled by make_engine_demo.\n") &&
      WriteFile(folder / kBackgroundFile, BackgroundPicture()) &&
      WriteFile(folder / kFollowerFile, FollowerPicture()) && WriteFile(folder / kPinFile, PinPicture()) &&
      WriteFile(folder / kChimeFile, ChimeSound()) && WriteFile(folder / kTuneFile, TuneFile()) &&
      WriteFile(folder / kActorFile, ActorPicture()) && WriteFile(folder / kMovieFramesFile, MovieFrames()) &&
      WriteFile(folder / kMovieFile, testkit::MovieListText(kMovieFramesFile, {}));
  std::error_code made;
  fs::create_directories(folder / kGlobeDirectory, made);
  testkit::WriteBytes(folder / kGlobeDirectory / testkit::RegionFileName(kGlobeLevel), GlobeRegions());
  // the QuickTime movie: ffmpeg's test picture and tone
  testkit::MovieSpec qt;
  qt.width = kQtWidth;
  qt.height = kQtHeight;
  qt.frames = kQtFrames;
  qt.rate = kQtRate;
  qt.video_codec = "qtrle";
  qt.pixel_format = "rgb24";
  qt.audio_codec = "pcm_s16be";
  qt.channels = 1;
  std::string qtError;
  if (ok && !testkit::MakeMovie(folder / kQtMovieFile, qt, &qtError)) {
    std::fprintf(stderr, "make_engine_demo: no QuickTime movie: %s\n", qtError.c_str());
    ok = false;
  }
  std::string error;
  const auto font = testkit::UnifontFont(FontCharacters(), &error);
  if (!font) {
    std::fprintf(stderr, "make_engine_demo: no font: %s\n", error.c_str());
    return 1;
  }
  ok = ok && WriteFile(folder / kFontFile, testkit::QxrfFile(*font));
  return ok ? 0 : 1;
}
