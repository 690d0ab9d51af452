/*
 * Drives the ffmpeg program through the shell to make short test movies and to decode movies into
 * pixels and samples. To make one, Inputs and Output each write a part of the command line,
 * Capture runs it, and the files are then looked for on disk. To decode, ffmpeg writes raw data
 * without headers, to its standard output for a single movie or to scratch files for several, and
 * the caller's sizes tell how to cut it up. SharedMovie keeps its finished movies in static
 * storage.
 */
#include "testkit/movie_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/le_bytes.h"
#include "testkit/tempdir.h"

namespace testkit {

namespace {

// Single quotes stop the shell from reading anything inside them. A quote in the path closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::filesystem::path& p) {
  std::string q = "'";
  for (char c : p.string()) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a command and answers everything it wrote on its standard output;
// *ok tells whether it ended well.
std::string Capture(const std::string& command, bool* ok) {
  std::string out;
  *ok = false;
  FILE* pipe = popen(command.c_str(), "r");
  // *ok is still false here, so a command that could not be started counts as failed.
  if (!pipe) return out;
  char buffer[65536];
  // The output is read to its end before pclose, which closes the pipe and would cut off a command
  // still writing.
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *ok = pclose(pipe) == 0;
  return out;
}

}  // namespace

// The status is 0 only when the shell finds the program and it ends well; what it prints is thrown
// away.
bool HaveFfmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

namespace {

// The seconds a movie of `spec` lasts, as ffmpeg's sources take them.
std::string Seconds(const MovieSpec& spec) {
  char seconds[32];
  // The cast keeps the fraction: 5 frames at 10 a second give 0.500000, where whole numbers would
  // give 0.
  std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(spec.frames) / spec.rate);
  return seconds;
}

// ffmpeg's inputs for a movie of `spec`: the test picture, then the tone
// when it has sound.
std::string Inputs(const MovieSpec& spec) {
  // The test picture comes in even sizes; an odd size is cut out of it.
  const int even_w = spec.width + spec.width % 2, even_h = spec.height + spec.height % 2;
  std::string cmd = " -f lavfi -i testsrc2=size=" + std::to_string(even_w) + "x" + std::to_string(even_h) +
                    ":rate=" + std::to_string(spec.rate) + ":duration=" + Seconds(spec);
  // The tone follows its picture as the next input, and MakeMovies numbers the inputs by this
  // order.
  if (!spec.audio_codec.empty())
    cmd += " -f lavfi -i sine=frequency=" + std::to_string(spec.tone_hz) +
           ":sample_rate=" + std::to_string(spec.sample_rate) + ":duration=" + Seconds(spec);
  return cmd;
}

// ffmpeg's output options writing the movie of `spec` to `file`; `map`
// picks its inputs (empty: ffmpeg's own choice).
std::string Output(const MovieSpec& spec, const std::filesystem::path& file, const std::string& map) {
  const int even_w = spec.width + spec.width % 2, even_h = spec.height + spec.height % 2;
  std::string cmd = map;
  std::string filter;
  if (!spec.pixel_format.empty()) filter = "format=" + spec.pixel_format;
  // A comma joins the crop to a format filter before it. A yuv444p movie of 63 x 48 is generated
  // at 64 x 48 and gets format=yuv444p,crop=63:48:0:0.
  if (even_w != spec.width || even_h != spec.height)
    filter.append(filter.empty() ? "" : ",")
        .append("crop=")
        .append(std::to_string(spec.width))
        .append(":")
        .append(std::to_string(spec.height))
        .append(":0:0");
  if (!filter.empty()) cmd += " -vf " + filter;
  // Both sources end after the same time; a frame limit would end the
  // sound early too.
  cmd += " -c:v " + spec.video_codec;
  if (!spec.pixel_format.empty()) cmd += " -pix_fmt " + spec.pixel_format;
  if (!spec.audio_codec.empty()) cmd += " -c:a " + spec.audio_codec + " -ac " + std::to_string(spec.channels);
  // The extra options are not quoted, so the shell splits them into several arguments. They must
  // come before the file name, as ffmpeg applies output options to the file that follows them.
  if (!spec.extra.empty()) cmd += " " + spec.extra;
  return cmd.append(" ").append(Quoted(file));
}

}  // namespace

bool MakeMovie(const std::filesystem::path& file, const MovieSpec& spec, std::string* error) {
  // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite an existing file
  // without asking.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y" + Inputs(spec) + Output(spec, file, "");
  cmd.append(" 2>&1");  // (appended: GCC 12's -Wrestrict misreads " " + a temporary)
  bool ok = false;
  const std::string said = Capture(cmd, &ok);
  // Standard error is merged into the captured output, so `said` holds ffmpeg's complaint; when it
  // printed nothing, the command itself is reported.
  if (!ok && error) *error = said.empty() ? "ffmpeg failed: " + cmd : said;
  return ok && std::filesystem::is_regular_file(file);
}

bool MakeMovies(const std::vector<std::pair<std::filesystem::path, MovieSpec>>& movies, std::string* error) {
  // (one thread each: two dozen coders, each with threads for every core,
  // only get in each other's way)
  std::string inputs, outputs;
  int input = 0;
  for (const auto& [file, spec] : movies) {
    inputs += Inputs(spec);
    // A movie takes one input number, or two with sound: if the first has sound it gets 0:v and
    // 1:a, and the second starts at 2:v. The explicit maps are needed because ffmpeg would
    // otherwise choose among the inputs of all the movies.
    std::string map = " -map " + std::to_string(input++) + ":v";
    if (!spec.audio_codec.empty()) map += " -map " + std::to_string(input++) + ":a";
    outputs += Output(spec, file, map + " -threads 1");
  }
  // All inputs stand before all outputs, so that the input numbers in the maps hold for every
  // output.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -filter_threads 1" + inputs + outputs;
  cmd.append(" 2>&1");
  bool ok = false;
  const std::string said = Capture(cmd, &ok);
  if (!ok && error) *error = said.empty() ? "ffmpeg failed: " + cmd : said;
  // One failure fails the whole batch, though some of the files may have been written by then.
  if (!ok) return false;
  for (const auto& movie : movies)
    if (!std::filesystem::is_regular_file(movie.first)) return false;
  return true;
}

std::filesystem::path SharedMovie(const std::string& name, const MovieSpec& spec) {
  static TempDir dir;
  static std::map<std::string, std::filesystem::path> made;
  auto it = made.find(name);
  // The name alone is the key: a later call with another spec still gets the first movie.
  if (it != made.end()) return it->second;
  const std::filesystem::path file = dir.Path() / name;
  // A failure is not remembered, so the next call with this name tries again.
  if (!MakeMovie(file, spec)) return {};
  made.emplace(name, file);
  return file;
}

std::vector<std::vector<std::uint32_t>> DecodeMovieFrames(const std::filesystem::path& file, int width,
                                                          int height) {
  bool ok = false;
  const std::string raw = Capture("ffmpeg -hide_banner -loglevel error -nostdin -i " + Quoted(file) +
                                      " -f rawvideo -pix_fmt bgra - 2>/dev/null",
                                  &ok);
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::vector<std::uint32_t>> frames;
  // The raw stream has no frame marks, so its length must be a whole number of frames: at 64 x 48
  // a frame is 12288 bytes, and ten make 122880. A remainder means that the size given does not
  // fit the movie.
  if (!ok || frame_bytes == 0 || raw.size() % frame_bytes != 0) return frames;
  for (std::size_t at = 0; at < raw.size(); at += frame_bytes) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = le::U32(raw.data() + at + 4 * i);
    frames.push_back(std::move(px));
  }
  return frames;
}

std::vector<std::vector<std::vector<std::uint32_t>>> DecodeMoviesFrames(
    const std::vector<std::pair<std::filesystem::path, MovieSpec>>& movies) {
  const TempDir dir;
  std::string inputs, outputs;
  for (std::size_t i = 0; i < movies.size(); ++i) {
    inputs += " -threads 1 -i " + Quoted(movies[i].first);
    // Each movie gets a raw file named by its index, since a single output stream would not keep
    // the pictures of several movies apart.
    outputs += " -map " + std::to_string(i) + ":v -f rawvideo -pix_fmt bgra " +
               Quoted(dir.Path() / (std::to_string(i) + ".raw"));
  }
  bool ok = false;
  Capture("ffmpeg -hide_banner -loglevel error -nostdin -y -filter_threads 1" + inputs + outputs + " 2>&1",
          &ok);
  // There is an entry for each movie even on failure, so callers can index the result like
  // `movies`.
  std::vector<std::vector<std::vector<std::uint32_t>>> all(movies.size());
  if (!ok) return all;
  for (std::size_t i = 0; i < movies.size(); ++i) {
    std::ifstream in(dir.Path() / (std::to_string(i) + ".raw"), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frame_bytes =
        static_cast<std::size_t>(movies[i].second.width) * movies[i].second.height * 4;
    // Only this movie's entry stays empty; the others are still read.
    if (frame_bytes == 0 || raw.size() % frame_bytes != 0) continue;
    for (std::size_t at = 0; at < raw.size(); at += frame_bytes) {
      std::vector<std::uint32_t> px(frame_bytes / 4);
      for (std::size_t k = 0; k < px.size(); ++k) px[k] = le::U32(raw.data() + at + 4 * k);
      all[i].push_back(std::move(px));
    }
  }
  return all;
}

namespace {

std::vector<std::int16_t> DecodeSoundTrack(const std::filesystem::path& file, int rate, int channels) {
  bool ok = false;
  const std::string raw = Capture("ffmpeg -hide_banner -loglevel error -nostdin -i " + Quoted(file) +
                                      " -vn -f s16le -acodec pcm_s16le -ac " + std::to_string(channels) +
                                      " -ar " + std::to_string(rate) + " - 2>/dev/null",
                                  &ok);
  std::vector<std::int16_t> pcm;
  if (!ok) return pcm;
  // The count covers all channels: one second of stereo at 22050 gives 44100 values. An odd last
  // byte is dropped.
  pcm.resize(raw.size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = le::S16(raw.data() + 2 * i);
  return pcm;
}

}  // namespace

std::vector<std::int16_t> DecodeMovieSound(const std::filesystem::path& file, int rate) {
  return DecodeSoundTrack(file, rate, 2);
}

std::vector<std::int16_t> DecodeMovieSoundMono(const std::filesystem::path& file, int rate) {
  return DecodeSoundTrack(file, rate, 1);
}

}  // namespace testkit
