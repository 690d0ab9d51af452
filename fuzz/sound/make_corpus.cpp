// Writes the seed corpus of the "WAVE" fuzz target with the sound writers.
// usage: sound_make_corpus DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "testkit/sound_resources.h"

namespace {

// The temporary stream is flushed and closed when the statement ends. The directory must already
// exist, because ofstream does not create one, and binary mode keeps sample bytes from newline
// translation.
void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  using testkit::EncodeIma;
  using testkit::Tone;
  using testkit::WriteWaveResource;
  // The same starting pairs, one per channel, go to both the resource and the encoder.
  Put(dir, "mono", WriteWaveResource(1, {{0, 0}}, EncodeIma(Tone(600, 1, 440, 9000), 1, {{0, 0}})));
  Put(dir, "stereo",
      WriteWaveResource(2, {{100, 10}, {-100, 20}},
                        EncodeIma(Tone(300, 2, 880, 20000), 2, {{100, 10}, {-100, 20}})));
  Put(dir, "trailing",
      WriteWaveResource(1, {{5, 88}}, EncodeIma(Tone(200, 1, 300, 30000), 1, {{5, 88}}), 40));
  // No starting pairs here, and 64 fixed bytes stand in for encoded data.
  Put(dir, "three_channels", WriteWaveResource(3, {}, std::string(64, '\x77')));
  return 0;
}
