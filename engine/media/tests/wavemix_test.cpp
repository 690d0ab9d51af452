/*
 * Checks that the mixers of 16-bit input into 16-bit and 8-bit rings add scaled samples to what
 * the ring already holds. The early tests compare short mixes with results worked out by hand:
 * volume steps, pan, saturation and the assertion on odd stereo counts. The last one runs each
 * mixer and its Plain counterpart on identical copies of a ring and requires equal output. Mixing
 * happens in place, so every comparison needs a ring of its own.
 */
#include "engine/media/wavemix.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class WaveMixTest : public EngineTest {};

// Read as stereo, even indexes are the left channel and odd ones the right, so the length must
// stay even.
const std::vector<std::int16_t> kPairs = {1000, -1000, 32767, -32768, -1, 1, 12345, -777};

// Takes the ring by value, so the caller's vector stays as it was and the mixed copy is returned.
// The count passed on is in samples, not stereo pairs, and the ring must be at least as long as
// the input.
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
  // Volume 94 gives c = 1528, so a shift by 1 and factor 1.25: 1024 becomes 512, then 640.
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
  // Around 128, 250 stands for 122; adding 127 gives 249, which is held at 127 and stored as 255.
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

// The mix's grouped path gives what the sample-at-a-time one gives, at every
// volume, over pans that take either path, lengths around its groups of
// eight and samples and rings at both ends of their range.
TEST_F(WaveMixTest, MatchesThePlainMix) {
  std::vector<std::int16_t> in = {-32768, 32767, -1, 1, 0, -2, 2, 16384, -16385, 28671, -28672};
  std::vector<std::int16_t> ring16 = {32767, -32768, 0, -1, 30000, -30000, 12, 5000, -5000, 32000, -32000};
  std::uint32_t seed = 99;
  // Both vectors grow together to 41, one more than the largest count, so a write past the end by
  // one mixer alone shows up in the comparison.
  while (in.size() < 41) {
    seed = seed * 1103515245u + 12345u;
    in.push_back(static_cast<std::int16_t>(seed >> 12));
    ring16.push_back(static_cast<std::int16_t>(seed >> 15));
  }
  std::vector<std::uint8_t> ring8(in.size());
  // The cast wraps instead of adding 128: 0 stays 0 and -1 becomes 255, which puts both extremes
  // in the 8-bit ring.
  for (std::size_t i = 0; i < in.size(); ++i) ring8[i] = static_cast<std::uint8_t>(ring16[i] >> 8);
  // The odd count 7 is run in mono only, because stereo asserts on it.
  const int counts[] = {0, 2, 7, 8, 16, 18, 40};
  const int pans[] = {0, 1, -1, 50, -100, 100};
  for (int count : counts)
    for (bool stereo : {false, true})
      for (int pan : pans)
        for (int volume = -1; volume <= 101 && !(stereo && count % 2); ++volume) {
          auto fast16 = ring16, plain16 = ring16;
          WaveMix_add16(fast16.data(), in.data(), count, stereo, volume, pan);
          WaveMix_add16Plain(plain16.data(), in.data(), count, stereo, volume, pan);
          ASSERT_EQ(fast16, plain16) << count << " " << stereo << " " << pan << " " << volume;
          auto fast8 = ring8, plain8 = ring8;
          WaveMix_add8(fast8.data(), in.data(), count, stereo, volume, pan);
          WaveMix_add8Plain(plain8.data(), in.data(), count, stereo, volume, pan);
          ASSERT_EQ(fast8, plain8) << count << " " << stereo << " " << pan << " " << volume;
        }
}

}  // namespace
