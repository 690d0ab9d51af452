// Where the engine demo puts things, shared by its generator and its tests.
#pragma once

#include <cstdint>

namespace engine_demo {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The program and its files, beside each other in the demo's folder.
constexpr const char* kProgram = "START.ZUL";
constexpr const char* kBackgroundFile = "BACK.CMP";
constexpr const char* kFollowerFile = "DOT.CMP";
constexpr const char* kChimeFile = "CHIME.SND";
constexpr const char* kTuneFile = "TUNE.MID";
// The data file the demo counts its runs in, on drive C: (not the program's
// folder, which may be read-only).
constexpr const char* kDataFile = "C:\\KESTDEMO.DAT";
constexpr const char* kDataFileName = "KESTDEMO.DAT";

// The pictures' colours (each picture carries its own).
struct Rgb {
  std::uint8_t r, g, b;
};
// Full or no intensity: the same whatever the depth of the palette's
// components on the way to the screen.
constexpr Rgb kSky{0, 0, 255};
constexpr Rgb kGround{0, 255, 0};
constexpr Rgb kFollower{255, 0, 0};
// The number each run writes into the data file; the next run logs it.
constexpr std::int32_t kSavedNumber = 7070;

// The background: sky above the ground line, ground below.
constexpr int kGroundTop = 300;
// The follower: a square whose centre is on the pointer.
constexpr int kFollowerSize = 24;

// The string box: a line of Unifont text (8 pixels a character) whose word
// "here" is an anchor; a click on it writes the anchor's name to zul.log.
// Script places count from the bottom left; these are window pixels from
// the top left. The first line starts kBoxInset pixels in.
constexpr const char* kFontFile = "DEMO.FNT";
constexpr const char* kBoxText = "Click <a id=\"chimeanchor\">here</a> to log it";
constexpr const char* kAnchorId = "chimeanchor";
constexpr int kBoxLeft = 40;
constexpr int kBoxTop = 400;
constexpr int kBoxWidth = 300;
constexpr int kBoxHeight = 40;
constexpr int kBoxInset = 20;
constexpr int kAnchorLeft = kBoxLeft + kBoxInset + 6 * 8;  // after "Click "

// The shape: a filled yellow rectangle.
constexpr int kShapeLeft = 500;
constexpr int kShapeTop = 40;
constexpr int kShapeRight = 580;
constexpr int kShapeBottom = 100;

// Keys: S plays the chime, Q quits.
constexpr char kChimeKey = 's';
constexpr char kQuitKey = 'q';

}  // namespace engine_demo
