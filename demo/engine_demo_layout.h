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

// The globe: 200 x 200 pixels at 10000 miles (its region file's level 15)
// from above latitude 0, longitude 0, where its one marker stands (a square
// of 2 x 2 pixels from the surface's middle pixel), ringed by a pin (a
// picture of its own whose other pixels are see-through) placed where the
// globe says the marker is. An island's coast lies north-east of it.
constexpr const char* kGlobeDirectory = "GLOBE";
constexpr int kGlobeLevel = 15;
constexpr int kGlobeLeft = 130;
constexpr int kGlobeTop = 40;
constexpr int kGlobeSize = 200;
constexpr int kGlobeMiddleX = kGlobeLeft + 99;
constexpr int kGlobeMiddleY = kGlobeTop + 99;
// The disc's radii in pixels at that scale and size.
constexpr int kGlobeRadiusX = 80;
constexpr int kGlobeRadiusY = 78;
// The pin: a white ring from kPinInner to kPinOuter pixels around the
// marker's middle (the corner its four pixels share).
constexpr const char* kPinFile = "PIN.CMP";
constexpr int kPinSize = 20;  // LzH2 pictures: a multiple of 4 wide
constexpr double kPinInner = 5, kPinOuter = 8;
constexpr Rgb kPinColour{255, 255, 255};
// The island: a square of latitudes and longitudes (degrees).
constexpr double kIslandSouth = 15, kIslandNorth = 35, kIslandWest = 15, kIslandEast = 45;

// The engine movie: a list naming its frames, four frames of one colour
// each (the frames carry their own colours), a quarter of a second each,
// played over and over.
constexpr const char* kMovieFile = "FLIP.MVL";
constexpr const char* kMovieFramesFile = "FLIP.LZH";
constexpr int kMovieLeft = 360;
constexpr int kMovieTop = 40;
constexpr int kMovieWidth = 64;
constexpr int kMovieHeight = 48;
constexpr int kMovieFrameMs = 250;
constexpr Rgb kMovieColours[] = {{255, 128, 0}, {128, 0, 255}, {0, 128, 128}, {255, 255, 255}};

// The QuickTime movie: ffmpeg's test picture, 160 x 120 in QuickTime's
// run-length code (shown exactly), ten frames a second with a 440 Hz tone,
// looping, centred at its place.
constexpr const char* kQtMovieFile = "CLIP.MOV";
constexpr int kQtLeft = 440;
constexpr int kQtTop = 310;
constexpr int kQtWidth = 160;
constexpr int kQtHeight = 120;
constexpr int kQtFrames = 10;
constexpr int kQtRate = 10;

// The room scene (key R): a monitor right of the globe, clear of every
// other part, shows a room (sky and ground colours of its own) with one
// wall and an actor, seen from a camera place of the monitor; the actor
// takes the mouse and is steered by it: a move of the pointer up or down
// walks it forward or back (the wall stops it), sideways turns it. Key F
// hides the room and gives the mouse back to the follower. World units:
// 256 to a pixel's unit.
constexpr int kRoomLeft = 390;
constexpr int kRoomTop = 112;
constexpr int kRoomWidth = 240;
constexpr int kRoomHeight = 180;
constexpr Rgb kRoomSky{0, 255, 255};       // exact in the display's palette
constexpr Rgb kRoomGround{128, 128, 128};  // exact too
constexpr Rgb kWallColour{255, 0, 255};    // exact too
constexpr Rgb kActorColour{255, 128, 0};   // the actor's picture's own colour
// The eye (units), looking along +y; the wall across at y = kWallY from
// -kWallHalf to +kWallHalf, the standard height (240) from the ground; the
// actor stands at the origin facing the wall.
constexpr int kEyeY = -400;
constexpr int kEyeZ = 120;
constexpr int kWallY = 300;
constexpr int kWallHalf = 400;
constexpr const char* kActorFile = "ACTOR.CMP";

// Keys: S plays the chime, Q quits, R shows the room scene, F leaves it.
constexpr char kChimeKey = 's';
constexpr char kQuitKey = 'q';
constexpr char kRoomKey = 'r';
constexpr char kFollowerKey = 'f';

}  // namespace engine_demo
