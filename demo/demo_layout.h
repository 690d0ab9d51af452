// Where the demo puts things and what they look like; its generator and its
// end-to-end test share these.
#pragma once

#include <cstdint>

namespace demo {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kGroundTop = 180;
constexpr std::uint32_t kSkyColour = 0xFF3C78C8;
constexpr std::uint32_t kGroundColour = 0xFF3C963C;
// The background is JPEG coded: its colours come back within this much per
// channel away from the line where sky meets ground.
constexpr int kBackgroundQuality = 90;
constexpr int kJpegTolerance = 8;

// Resource ids.
constexpr std::uint16_t kBackground = 100, kFollower = 101, kButtonFace = 102, kAnimFrame = 103;
constexpr std::uint16_t kButton = 12, kTable = 3, kAnim = 4;
constexpr std::uint16_t kClickSound = 7;  // a "WAVE" played on the button's click
constexpr std::int32_t kShotImage = 200;  // the imported picture
constexpr int kMarkX = 10, kMarkY = 200;  // the mark of a file read back

constexpr int kFollowerSize = 16;
constexpr std::uint32_t kFollowerColour = 0xFFE03020;
constexpr int kButtonX = 20, kButtonY = 20, kButtonW = 60, kButtonH = 30;
constexpr std::uint32_t kButtonColour = 0xFF20C040;
constexpr int kAnimX = 220, kAnimY = 40, kAnimSize = 24;
constexpr std::uint32_t kAnimColour = 0xFFF0D020;

constexpr int kExportKey = 'E', kImportKey = 'I';
constexpr const char* kShotName = "SHOT.BMP";
constexpr int kPrintKey = 'P';
constexpr const char* kPrintName = "PRINTOUT.PDF";  // the printed screen when no printer is set up

// The movie on key M: movie 1 of section "Binks", made by ffmpeg from its
// test picture and a tone when the demo is written, played once into the
// background at its place (its own rate, not the demo's, so it follows its
// own timing).
constexpr int kMovieKey = 'M';
constexpr std::int32_t kMovie = 1;
constexpr const char* kMovieName = "MOVIE.AVI";
constexpr int kMovieX = 120, kMovieY = 60, kMovieW = 64, kMovieH = 48;
constexpr int kMovieFrames = 8, kMovieRate = 10;

}  // namespace demo
