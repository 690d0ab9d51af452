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
//  - key Q quits.
// Rooms with actors and QuickTime movies join the demo when the engine has
// them (see the empty sections below).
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
#include "testkit/lzh2_writer.h"
#include "testkit/midi_files.h"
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
// its own colours (6 bits a component).
std::string PictureWithColours(const std::vector<std::uint8_t>& pixels, int width, int height,
                               const std::vector<Rgb>& colours) {
  testkit::LzH2Writer w = testkit::LzH2FramesWriter({pixels}, width, height, 8, false);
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

// A room with one wall and an actor steered by the pointer: added when the
// engine's world has rooms and actors.
void RoomAndActor(Script&) {}

// A QuickTime movie: added when the engine plays them.
void QuickTimeMovie(Script&) {}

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

  EngineProgram program(Registration_Groups(), DemoParents());
  Script code(program);
  Background(code);
  Follower(code);
  RoomAndActor(code);
  QuickTimeMovie(code);
  Keys(code);
  DataFile(code);
  // the window is there once the first frame is drawn
  code.Cmd("Blocks_WaitFrame");
  Tune(code);
  TextBox(code);
  Shape(code);
  Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);

  const testkit::ProgramWriter& w = program.Writer();
  bool ok =
      WriteFile(folder / "START.inf", w.StartupFile()) && WriteFile(folder / "START.dna", w.NameFile()) &&
      WriteFile(folder / "START.PAC", testkit::CodeFileBytes(w.stamp, code.Bytes())) &&
      WriteFile(folder / kProgram, "The engine demo, compiled by make_engine_demo.\n") &&
      WriteFile(folder / kBackgroundFile, BackgroundPicture()) &&
      WriteFile(folder / kFollowerFile, FollowerPicture()) && WriteFile(folder / kChimeFile, ChimeSound()) &&
      WriteFile(folder / kTuneFile, testkit::MidiScale(8, 300000));
  std::string error;
  const auto font = testkit::UnifontFont(FontCharacters(), &error);
  if (!font) {
    std::fprintf(stderr, "make_engine_demo: no font: %s\n", error.c_str());
    return 1;
  }
  ok = ok && WriteFile(folder / kFontFile, testkit::QxrfFile(*font));
  return ok ? 0 : 1;
}
