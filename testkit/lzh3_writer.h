// Writes interleaved movie files ("LzH3") from their parts, independently of
// the engine's writer: the header in either form, the description block,
// chunks with or without pacing values, and the zero padding to a sector;
// and the text of movie lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct LzH3Writer {
  struct Chunk {
    int stream = 0;
    std::string data;  // 1 to 65536 bytes
    std::uint16_t pacing = 0;
  };

  // The older layout: the stream count after the magic, no header block,
  // chunk headers without pacing.
  bool older = false;
  std::uint32_t format = 1;
  std::uint32_t buffer_size = 131072;
  std::uint32_t rate = 153600;
  std::vector<std::uint32_t> kinds{0};
  std::string description;
  std::vector<Chunk> chunks;
  bool pad = true;

  std::string Write() const;
};

// The description block: magic, frame duration, spot count, value A,
// interval, data rate, spot frames, spot names and the frame file name.
struct LzH3Description {
  std::uint32_t magic = 5551215;
  std::uint32_t duration = 100000;
  std::uint32_t value_a = 0;
  std::uint32_t interval = 1000;
  std::uint32_t rate = 153600;
  std::vector<std::pair<std::int32_t, std::string>> spots;
  std::string frame_file = "FRAMES.LZH";

  std::string Write() const;
};

// An interleaved movie of the frame file's bytes and the spot sounds (frame,
// sound file bytes) with the frame duration: every stream cut into chunks of
// `chunk` bytes, a chunk of each sound after each chunk of frames.
std::string LzH3Movie(const std::string& frames, const std::vector<std::pair<int, std::string>>& sounds,
                      std::uint32_t durationUs, std::size_t chunk = 4000);

// A movie list: the frame file line, then "frame name" lines; `comments`
// adds a comment line, a blank line and a trailing comment.
std::string MovieListText(const std::string& frame_file,
                          const std::vector<std::pair<int, std::string>>& spots, bool comments = false);

}  // namespace testkit
