#include "engine/media/wavemix.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class WaveMixTest : public EngineTest {};

const std::vector<std::int16_t> kPairs = {1000, -1000, 32767, -32768, -1, 1, 12345, -777};

std::vector<std::int16_t> Mix16(std::vector<std::int16_t> ring, const std::vector<std::int16_t>& in,
                                bool stereo, int volume, int pan) {
  WaveMix_add16(ring.data(), in.data(), static_cast<int>(in.size()), stereo, volume, pan);
  return ring;
}

TEST_F(WaveMixTest, FullVolumeAddsSamplesUnchangedAndSilenceAddsNothing) {
  const std::vector<std::int16_t> zero(kPairs.size(), 0);
  EXPECT_EQ(Mix16(zero, kPairs, true, 100, 0), kPairs);
  EXPECT_EQ(Mix16(zero, kPairs, false, 100, 0), kPairs);
  EXPECT_EQ(Mix16(zero, kPairs, true, 0, 0), zero);
  EXPECT_EQ(Mix16(zero, kPairs, false, -5, 0), zero);
  // Pan +100 silences the left (first) channel, -100 the right one; mono
  // sounds ignore the pan.
  const auto right = Mix16(zero, kPairs, true, 100, 100);
  const auto left = Mix16(zero, kPairs, true, 100, -100);
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    EXPECT_EQ(right[i], i % 2 ? kPairs[i] : 0) << i;
    EXPECT_EQ(left[i], i % 2 ? 0 : kPairs[i]) << i;
  }
  EXPECT_EQ(Mix16(zero, kPairs, false, 100, 100), kPairs);
}

TEST_F(WaveMixTest, VolumeSteps) {
  // c = 16v + 24: a shift by 16 - c/100 and a factor 1, 1.25, 1.5 or 1.75
  // from (c mod 100) / 25; factor 1 keeps negative values exact.
  const std::vector<std::int16_t> zero(1, 0);
  struct Step {
    int volume;
    std::int16_t in, out;
  } steps[] = {
      {100, 20000, 20000}, {99, 4096, 4096}, {97, 4096, 3584}, {96, 4096, 3072},
      {94, 1024, 640},     {50, 2560, 10},   {50, -2560, -10},
  };
  for (const auto& s : steps) EXPECT_EQ(Mix16(zero, {s.in}, false, s.volume, 0)[0], s.out) << s.volume;
}

TEST_F(WaveMixTest, PanHalfWayAndEightBitOutput) {
  // Pan 50: the attenuated channel is shifted by 8 more bits.
  EXPECT_EQ(Mix16({0, 0}, {2560, 2560}, true, 100, 50), (std::vector<std::int16_t>{10, 2560}));
  EXPECT_EQ(Mix16({0, 0}, {2560, 2560}, true, 100, -50), (std::vector<std::int16_t>{2560, 10}));
  // 8-bit output keeps the top byte of each sample, around 128.
  std::vector<std::uint8_t> ring = {128, 128, 128, 128};
  const std::vector<std::int16_t> in = {256, -256, 32512, -32768};
  WaveMix_add8(ring.data(), in.data(), 4, false, 100, 0);
  EXPECT_EQ(ring, (std::vector<std::uint8_t>{129, 127, 255, 0}));
}

TEST_F(WaveMixTest, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(Mix16({32767, -32768, 30000}, {32767, -32768, -30000}, false, 100, 0),
            (std::vector<std::int16_t>{32767, -32768, 0}));
  std::vector<std::uint8_t> ring = {128, 250, 5};
  const std::vector<std::int16_t> in = {32767, 32767, -32768};
  WaveMix_add8(ring.data(), in.data(), 3, false, 100, 0);
  EXPECT_EQ(ring, (std::vector<std::uint8_t>{255, 255, 0}));
}

TEST_F(WaveMixTest, OddStereoCountIsAnAssertion) {
  std::int16_t ring[3] = {};
  std::uint8_t ring8[3] = {};
  const std::int16_t in[3] = {};
  EXPECT_ASSERTION(WaveMix_add16(ring, in, 3, true, 100, 0), "wsndadd");
  EXPECT_ASSERTION(WaveMix_add8(ring8, in, 3, true, 100, 0), "wsndad2");
}

}  // namespace
