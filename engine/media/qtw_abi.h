// The calling interface between the engine and the movie library "QTW32.DLL"
// (our stand-in, engine/media/qtw/): the library exports one function that
// answers the entry point of an ordinal from 100 to 210 (null when the
// library has none), and the engine binds the ordinals it uses to the
// signatures below.
//
// A movie has no window of its own: the engine gives the library a
// `QtwWindow`, a rectangle of the display window's 32-bit surface that the
// library paints its frames (and its controller bar) into, through the
// engine's lock and unlock callbacks.
#pragma once

#include <cstdint>

extern "C" {

// The library's one export.
#define QTW_ENTRY_SYMBOL "QTW32_EntryPoint"
using QtwEntryFn = void* (*)(int ordinal);

constexpr int kQtwFirstOrdinal = 100;
constexpr int kQtwLastOrdinal = 210;
constexpr int kQtwOrdinals = kQtwLastOrdinal - kQtwFirstOrdinal + 1;

struct QtwMovie;
struct QtwController;

struct QtwRect {
  std::int32_t left, top, right, bottom;
};

// A time as the controller takes it: value in units of `scale` a second.
struct QtwTimeRecord {
  std::int64_t value;
  std::intptr_t base;  // always 0
  std::int32_t scale;
};

// The engine's 32-bit window surface.
struct QtwSurface {
  void* context;
  // Pixels of the surface's top-left corner of (x, y, w, h) and the row
  // pitch, or null when the surface cannot be reached (nothing is painted).
  // The surface holds B G R X bytes a pixel.
  std::uint8_t* (*lock)(void* context, int x, int y, int width, int height, int* pitch);
  void (*unlock)(void* context);
  // The surface's size in pixels.
  int (*width)(void* context);
  int (*height)(void* context);
};

// A movie's place on the display window.
struct QtwWindow {
  std::int32_t x, y, width, height;
  std::int32_t visible;
  const QtwSurface* surface;  // null: nothing is painted
};

// Entry points by ordinal.
using QtwInitialize = std::int32_t (*)(std::int32_t* version);              // 100
using QtwTerminate = void (*)(std::int32_t);                                // 101
using QtwCloseMovieFile = std::int32_t (*)(std::intptr_t file);             // 104
using QtwDisposeMovie = void (*)(QtwMovie*);                                // 109
using QtwDisposeController = void (*)(QtwController*);                      // 110
using QtwEnterMovies = std::int32_t (*)(std::int32_t);                      // 114
using QtwExitMovies = void (*)();                                           // 115
using QtwGetMovieBox = void (*)(QtwMovie*, QtwRect*);                       // 118
using QtwGetMovieDuration = std::int32_t (*)(QtwMovie*);                    // 121
using QtwGetMovieTime = std::int32_t (*)(QtwMovie*);                        // 125
using QtwGetMovieRate = std::int32_t (*)(QtwMovie*);                        // 126
using QtwGetMovieTimeRecord = std::int32_t (*)(QtwMovie*, QtwTimeRecord*);  // 131
using QtwGetMovieTimeScale = std::int32_t (*)(QtwMovie*);                   // 132
// 0: the movie's sound plays through the virtual driver's device (22050 Hz
// mono 16-bit), so that it reaches the engine's mixer.
using QtwSoundToEngine = std::int32_t (*)(QtwMovie*, void*);                                       // 140
using QtwNewController = QtwController* (*)(QtwMovie*, const QtwRect*, std::int32_t, QtwWindow*);  // 145
using QtwNewMovieFromFile = std::int32_t (*)(QtwMovie**, std::intptr_t, std::int32_t, std::int32_t,
                                             std::int32_t, std::int32_t);              // 147
using QtwOpenMovieFile = std::int32_t (*)(const char*, std::intptr_t*, std::int32_t);  // 149
using QtwPrerollMovie = std::int32_t (*)(QtwMovie*, std::int32_t, std::int32_t);       // 152
using QtwSetMovieActive = void (*)(QtwMovie*, std::int32_t);                           // 154
using QtwDoAction = std::int32_t (*)(QtwController*, std::int32_t, std::intptr_t);     // 161
using QtwDraw = std::int32_t (*)(QtwController*, void*);                               // 162
using QtwGetControllerBox = std::int32_t (*)(QtwController*, QtwRect*);                // 164
using QtwGetStatus = std::int32_t (*)(QtwController*, std::int32_t*);                  // 165
using QtwIdle = std::int32_t (*)(QtwController*);                                      // 169
using QtwIsEvent = std::int32_t (*)(QtwController*, QtwWindow*, std::uint32_t, std::uintptr_t,
                                    std::intptr_t);                            // 171
using QtwSetControllerBox = std::int32_t (*)(QtwController*, const QtwRect*);  // 179
// Our own, for tests: the library's millisecond clock follows the given
// time from now on (negative: the real clock again).
using QtwSetClock = void (*)(std::int64_t ms);  // 210

// Controller actions.
enum : std::int32_t {
  kQtwActionPlay = 8,
  kQtwActionGoToTime = 12,
  kQtwActionSetVolume = 14,
  kQtwActionGetVolume = 15,  // parameter: std::int16_t*
  kQtwActionStep = 18,
  kQtwActionSetLooping = 21,
  kQtwActionGetLooping = 22,  // parameter: std::int32_t*
  kQtwActionSetGrowBoxBounds = 25,
  kQtwActionSetSelectionBegin = 29,
  kQtwActionSetSelectionDuration = 30,
  kQtwActionSetPlaySelection = 34,
  kQtwActionSetPlayEveryFrame = 40,
  kQtwActionGetPlayEveryFrame = 41,  // parameter: std::int32_t*
};

// Controller flags of ordinal 145.
enum : std::int32_t {
  kQtwTopLeftMovie = 1,
  kQtwScaleMovieToFit = 2,
  kQtwNotVisible = 8,  // no controller bar
};

// Status bit of ordinal 165 while the movie plays.
constexpr std::int32_t kQtwStatusPlaying = 0x40;
// Height of the controller bar in pixels.
constexpr int kQtwBarHeight = 16;
// Answer of every ordinal the library does not carry out.
constexpr std::int32_t kQtwUnimplemented = -2010;

}  // extern "C"
