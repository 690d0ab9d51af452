/*
 * Checks the conversion of raw 8-bit unsigned and 16-bit little-endian samples to signed 16-bit
 * ones, first against worked values for the channel modes, then against sox for every 8-bit value.
 * Both tests go through one helper, which sizes the buffers and trims the result.
 */
#include "engine/media/pcm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The frame count comes from the byte count: 8 bytes of 16-bit stereo are 8 / 2 / 2 = 2 frames.
std::vector<std::int16_t> Convert(const std::vector<std::uint8_t>& in, int bits, int channels, int mode) {
  const int frames = static_cast<int>(in.size()) / (bits / 8) / channels;
  // Room for two samples a frame, the most a mode yields; the returned sample count then cuts the
  // vector to what was written.
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2);
  out.resize(SndPcm_convert(in.data(), frames, bits, channels, mode, out.data()));
  return out;
}

TEST(SndPcmTest, ChannelModes) {
  // Mode 0 keeps the channels, 1 gives mono, 2 stereo. An 8-bit value v becomes (v - 128) * 256,
  // so 255 gives 32512. Mixing to mono halves the sum rounding down: (-32768 - 1) / 2 gives
  // -16385; 32767 + 1 must not wrap before it is halved.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
    int bits, channels, mode;
    std::vector<std::int16_t> out;
  } cases[] = {
      {"8-bit mono as is", {0, 128, 255}, 8, 1, 0, {-32768, 0, 32512}},
      {"8-bit mono to stereo", {0, 255}, 8, 1, 2, {-32768, -32768, 32512, 32512}},
      {"8-bit stereo to mono", {0, 255, 128, 128, 255, 255}, 8, 2, 1, {-128, 0, 32512}},
      {"8-bit stereo as is", {0, 255}, 8, 2, 2, {-32768, 32512}},
      {"16-bit stereo to mono", {0x00, 0x80, 0xff, 0xff, 0xff, 0x7f, 0x01, 0x00}, 16, 2, 1, {-16385, 16384}},
      {"16-bit mono to stereo", {0x34, 0x12}, 16, 1, 2, {0x1234, 0x1234}},
      {"16-bit mono to mono", {0x34, 0x12, 0x00, 0x80}, 16, 1, 1, {0x1234, -32768}},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.in, c.bits, c.channels, c.mode), c.out) << c.what;
}

// sox's widening of 8-bit unsigned to 16-bit signed is the reader's own.
TEST(SndPcmTest, WideningMatchesSox) {
  if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sox";
  const auto dir = std::filesystem::temp_directory_path() / ("sndpcm_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.u8").string();
  const std::string out = (dir / "out.s16").string();
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // The temporary stream closes at the end of this statement, so the file is complete before sox
  // reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 256);
  // -D turns dithering off, without which the samples could not be compared exactly; "remix 1 1"
  // copies the single channel to both sides, like mode 2.
  const std::string cmd = "sox -D -t raw -e unsigned -b 8 -c 1 -r 11025 " + in +
                          " -t raw -e signed -b 16 -L -c 2 " + out + " remix 1 1 2> /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> sox(raw.size() / 2);
  for (std::size_t i = 0; i < sox.size(); ++i)
    sox[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                       static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(Convert(bytes, 8, 1, 2), sox);
}

}  // namespace
