/*
 * Lays out an interleaved movie in memory: header, stream kinds, description, then the chunks in
 * the order given. LzH3Movie fills LzH3Writer and LzH3Description from whole streams, giving
 * stream 0 to the frames and the following numbers to the sounds.
 */
#include "testkit/lzh3_writer.h"

#include "platform/le_bytes.h"

namespace testkit {

std::string LzH3Writer::Write() const {
  std::string s = "LzH3";
  if (older) {
    le::Append32(s, static_cast<std::uint32_t>(kinds.size()));
  } else {
    le::Append32(s, 0);
    le::Append32(s, format);
    le::Append32(s, static_cast<std::uint32_t>(kinds.size()));
    le::Append32(s, buffer_size);
    le::Append32(s, rate);
    s.append(16, '\0');
  }
  for (std::uint32_t k : kinds) le::Append32(s, k);
  le::Append32(s, static_cast<std::uint32_t>(description.size()));
  s += description;
  const bool paced = !older && format == 1;
  for (const Chunk& c : chunks) {
    s.push_back(static_cast<char>(c.stream));
    // The length is stored less one, so 65536 bytes fit sixteen bits as 65535; a chunk therefore
    // needs at least one byte.
    le::Append16(s, static_cast<std::uint32_t>(c.data.size() - 1));
    if (paced) le::Append16(s, c.pacing);
    s += c.data;
  }
  // The outer remainder adds nothing to an exact multiple: 4096 bytes stay as they are, while 5000
  // get 1144 zeros to reach 6144.
  if (pad) s.append((2048 - s.size() % 2048) % 2048, '\0');
  return s;
}

std::string LzH3Description::Write() const {
  std::string s;
  le::Append32(s, magic);
  le::Append32(s, duration);
  le::Append32(s, static_cast<std::uint32_t>(spots.size()));
  le::Append32(s, value_a);
  le::Append32(s, interval);
  le::Append32(s, rate);
  for (const auto& sp : spots) le::Append32(s, static_cast<std::uint32_t>(sp.first));
  // One byte more than the size takes in the terminating zero, which separates the names.
  for (const auto& sp : spots) s.append(sp.second.c_str(), sp.second.size() + 1);
  s.append(frame_file.c_str(), frame_file.size() + 1);
  return s;
}

std::string LzH3Movie(const std::string& frames, const std::vector<std::pair<int, std::string>>& sounds,
                      std::uint32_t durationUs, std::size_t chunk) {
  LzH3Writer file;
  LzH3Description d;
  d.duration = durationUs;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    // kinds already holds the entry of the frame stream, so sound i becomes stream i + 1.
    file.kinds.push_back(1);
    std::string name = "S";
    name += std::to_string(i);
    name += ".SND";
    d.spots.push_back({sounds[i].first, name});
  }
  file.description = d.Write();
  std::vector<std::size_t> at(sounds.size(), 0);
  for (std::size_t f = 0; f < frames.size(); f += chunk) {
    file.chunks.push_back({0, frames.substr(f, chunk), 0});
    for (std::size_t i = 0; i < sounds.size(); ++i)
      if (at[i] < sounds[i].second.size()) {
        file.chunks.push_back({int(i + 1), sounds[i].second.substr(at[i], chunk), 0});
        // This may step past the end of the sound; the size tests here and below keep substr from
        // being called there.
        at[i] += chunk;
      }
  }
  // Sounds that outlast the frames are finished one after another, no longer interleaved.
  for (std::size_t i = 0; i < sounds.size(); ++i)
    for (; at[i] < sounds[i].second.size(); at[i] += chunk)
      file.chunks.push_back({int(i + 1), sounds[i].second.substr(at[i], chunk), 0});
  return file.Write();
}

std::string MovieListText(const std::string& frame_file,
                          const std::vector<std::pair<int, std::string>>& spots, bool comments) {
  std::string s;
  if (comments) s += "// a movie list\r\n\t  \r\n";
  s += frame_file + (comments ? "  // the frames\r\n" : "\r\n");
  for (const auto& sp : spots) s += std::to_string(sp.first) + " " + sp.second + "\r\n";
  return s;
}

}  // namespace testkit
