// Short movies that the ffmpeg program makes from its test sources (the
// moving test picture and a sine tone), and ffmpeg's own decoding of them
// (pictures as 32-bit B G R A pixels, sound as 16-bit stereo), for the
// tests and benchmarks of the video plug-in and for the demo's movie. No
// encoder of the product's own movie format exists here, so the movies are
// of codecs and containers that ffmpeg writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct MovieSpec {
  int width = 64, height = 48;
  int frames = 10;
  int rate = 10;                      // frames a second
  std::string video_codec = "mpeg4";  // ffmpeg's encoder name
  std::string pixel_format;           // the encoder's input form, empty for its default
  std::string audio_codec;            // empty: no sound
  int sample_rate = 22050;
  int channels = 2;
  int tone_hz = 440;
  std::string extra;  // further output options, such as "-metadata loop=1"
};

// The ffmpeg program is there to make and decode movies.
bool HaveFfmpeg();

// Writes the movie (the container follows the file's extension); false,
// with ffmpeg's complaint in *error, when ffmpeg cannot.
bool MakeMovie(const std::filesystem::path& file, const MovieSpec& spec, std::string* error = nullptr);

// Makes every movie of `movies` (a file and its spec each) in one run of
// ffmpeg, much quicker than a run each; false, with ffmpeg's complaint in
// *error, when it cannot make them all.
bool MakeMovies(const std::vector<std::pair<std::filesystem::path, MovieSpec>>& movies,
                std::string* error = nullptr);

// A movie made once for the whole program, in a scratch folder of its own,
// under `name` (which picks the container): later calls with the same name
// answer the same file. Empty when ffmpeg cannot make it.
std::filesystem::path SharedMovie(const std::string& name, const MovieSpec& spec);

// ffmpeg's decoding of every frame as width x height ARGB words (B G R A in
// memory); empty when it fails.
std::vector<std::vector<std::uint32_t>> DecodeMovieFrames(const std::filesystem::path& file, int width,
                                                          int height);

// The same for every movie of `movies` (a file and the make-up of its picture
// size each) in one run of ffmpeg, in their order; all empty when it fails.
std::vector<std::vector<std::vector<std::uint32_t>>> DecodeMoviesFrames(
    const std::vector<std::pair<std::filesystem::path, MovieSpec>>& movies);

// The movie's sound decoded and resampled by ffmpeg to 16-bit stereo
// samples at `rate`, interleaved; empty when it fails.
std::vector<std::int16_t> DecodeMovieSound(const std::filesystem::path& file, int rate);

// The same, mixed down to 16-bit mono samples at `rate` by ffmpeg.
std::vector<std::int16_t> DecodeMovieSoundMono(const std::filesystem::path& file, int rate);

}  // namespace testkit
