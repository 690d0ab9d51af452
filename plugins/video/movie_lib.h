// The movie library of the video plug-in, over FFmpeg: a movie is opened
// from a file (or from bytes in memory), decoded one frame at a time when
// its owner asks, and each frame is copied into 32-bit pixels that the
// caller holds. Its sound plays as a voice of a digital sound driver
// (platform/digital_sound.h), resampled to the driver's rate.
//
// Nothing here runs on its own: no thread, no timer. The caller polls:
// MovieWait says whether the next frame is due on the millisecond clock
// (platform/clock.h), MovieDoFrame decodes it, MovieCopyToBuffer puts it
// into pixels, MovieNextFrame moves on. The sound's buffers are refilled on
// each of those calls.
//
// Any container and codec that the FFmpeg libraries open is taken. A movie
// file never makes the library open another file or address: the demuxers'
// own opening of further inputs (playlists, references) is refused.
//
// Every size and count a movie file gives is checked against MovieLimits
// before it is used; a movie beyond them does not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vid {

// Flags of MovieOpen.
constexpr std::uint32_t MOVIE_OPEN_NO_SOUND = 0x2000;  // the sound track stays silent
// The frame count is made exact at open: when the container does not give
// it, the video packets are counted once. Without it a count the container
// does not give is estimated from the duration and the frame rate.
constexpr std::uint32_t MOVIE_OPEN_EXACT_FRAMES = 0x80000;
constexpr std::uint32_t MOVIE_OPEN_PRELOAD = 0x20000000;  // the whole file is read into memory at open

// Bits of Movie::flags.
constexpr std::uint32_t MOVIE_LOOPS = 0x1;  // the movie asks to be played in a loop (container tag "loop")

// Surface types of MovieCopyToBuffer (low four bits of its flags).
constexpr std::uint32_t MOVIE_SURFACE_MASK = 0xF;
constexpr std::uint32_t MOVIE_SURFACE_32 = 3;  // 32-bit pixels, B G R A in memory (ARGB words)

// Flags of MovieGetRects.
constexpr std::uint32_t MOVIE_RECTS_ALL = 0x8000000;  // the whole frame, whatever changed

// Sound systems of MovieSetSoundSystem.
constexpr int MOVIE_SOUND_DIRECT = 1;  // a direct sound object: there is none here, refused
constexpr int MOVIE_SOUND_DRIVER = 2;  // a plat::SndDriver*

constexpr std::int32_t kUnityVolume = 32768;

struct MovieRect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};
constexpr int kMaxMovieRects = 8;

// What the library accepts of a movie.
struct MovieLimits {
  std::int32_t max_side = 8192;                  // pixels of a width or height
  std::int64_t max_pixels = 4096 * 4096;         // width x height
  std::uint32_t max_frames = 1u << 22;           // frames of one movie
  std::uint64_t max_preload_bytes = 1ull << 30;  // MOVIE_OPEN_PRELOAD of a larger file fails
};

// An open movie. The fields are read by the caller; the library keeps them.
struct Movie {
  std::int32_t width = 0, height = 0;
  std::uint32_t frames = 0;
  std::uint32_t frame_num = 1;                       // the current frame, 1 to frames
  std::uint32_t frame_rate = 0, frame_rate_div = 1;  // frames a second = frame_rate / frame_rate_div
  MovieRect frame_rects[kMaxMovieRects];             // filled by MovieGetRects
  std::uint32_t flags = 0;                           // MOVIE_LOOPS
  std::int32_t volume = kUnityVolume;                // of the sound track, kUnityVolume = as recorded
  bool has_sound = false;                            // the sound track plays through a driver
  bool sound_on = true;
  // What was found wrong with the file while it played, in words to follow
  // its name ("is damaged: frame 3 of 8 cannot be decoded ..."): the first
  // fault met, empty while none was. The movie plays on past it.
  std::string problem;

  virtual ~Movie() = default;
};

// Opens a movie file (a host path), or null. The sound plays on the driver
// of the last MovieSetSoundSystem, unless MOVIE_OPEN_NO_SOUND; the first
// frame is due at once.
// `why`, when given, says why a movie cannot be opened, in words to follow
// its name ("cannot be played: it holds no frames").
Movie* MovieOpen(const std::filesystem::path& file, std::uint32_t flags, const MovieLimits& limits = {},
                 std::string* why = nullptr);
// The same for a movie held in memory (the bytes are copied).
Movie* MovieOpenMemory(const void* data, std::size_t bytes, std::uint32_t flags,
                       const MovieLimits& limits = {});
// Closes the movie. Null is ignored. A movie closed after its last frame
// was shown (MovieDoFrame of its last frame, no MovieNextFrame since) has
// reached its end: the rest of its sound (what its voice holds and what is
// left of the track, up to a second or two frames' time) plays on through
// MovieServeSound. Closed anywhere else, or with its sound off, it falls
// silent at once. `problem`, when given, gets the movie's problem as it
// stands once the rest of its sound was read.
void MovieClose(Movie* movie, std::string* problem = nullptr);

// Keeps the sound of movies that closed at their end playing: call it at
// least every tenth of a second while MovieSoundsPlayingOn says some are.
// Answers how many still play.
int MovieServeSound();
int MovieSoundsPlayingOn();
// Cuts them short (their driver is about to close).
void MovieEndSounds();

// 0 when the current frame is due (the clock has reached its time), 1 when
// the caller should wait. A movie that fell far behind its time (paused, or
// not polled) starts its timing again at the current frame.
int MovieWait(Movie* movie);
// Decodes the current frame. 0 when there is a picture to copy (the last one
// the movie gave, when this frame could not be decoded), -1 when none.
int MovieDoFrame(Movie* movie);
// Moves to the next frame; after the last frame, back to the first.
void MovieNextFrame(Movie* movie);

// Copies the decoded picture into 32-bit pixels: `dest` is the first byte of
// a buffer of `dest_height` rows of |pitch| bytes; with a negative pitch the
// rows are stored bottom-up (row 0 of the picture is the last in memory).
// The movie's top-left corner goes to (x, y); what falls outside the buffer
// is cut off: it is dest_height rows of dest_width pixels (at most
// |pitch| / 4; a negative dest_width stands for |pitch| / 4). 0 when done
// (also when nothing was visible), -1 when refused: no picture, a surface
// type other than MOVIE_SURFACE_32, no buffer.
int MovieCopyToBuffer(Movie* movie, void* dest, std::int32_t pitch, std::uint32_t dest_height, std::int32_t x,
                      std::int32_t y, std::uint32_t flags, std::int32_t dest_width = -1);
// Fills frame_rects with the parts of the frame that changed since the last
// one and answers their count (0 before the first picture). The decoders
// give no finer account than the whole frame, which is what this answers.
int MovieGetRects(Movie* movie, std::uint32_t flags);

// Sound off (0) halts the movie's voice where it stands; on (nonzero) lets
// it play on. Answers 1 when the movie has sound, else 0.
int MovieSetSoundOnOff(Movie* movie, int on);
// Volume of a sound track: kUnityVolume is as recorded, half of it -6 dB;
// the voice cannot play louder than recorded. Only track 0 is played.
void MovieSetVolume(Movie* movie, std::uint32_t track, std::int32_t volume);

// Keeps the FFmpeg libraries (and what they load) in memory until the
// program ends, even after this library is unloaded: they set up state of
// their own, once per process, that they never give back.
void MovieKeepLibrariesLoaded();

// The sound system for movies opened from now on: MOVIE_SOUND_DRIVER with a
// plat::SndDriver* (null: movies are silent). 1 when taken, 0 when refused
// (the choice stays as it was).
int MovieSetSoundSystem(int kind, void* handle);

}  // namespace vid
