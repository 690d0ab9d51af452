#include "engine/media/adpcm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class AdpcmTest : public EngineTest {};

std::vector<std::uint8_t> Pack(const std::vector<std::int16_t>& in, int width, int leak, std::uint32_t step,
                               std::uint32_t* finalStep = nullptr) {
  std::vector<std::uint8_t> out(in.size() + 1);
  const std::uint32_t s = Adpcm_pack(in.data(), out.data(), static_cast<int>(in.size()), width, leak, step);
  if (finalStep) *finalStep = s;
  return out;
}

std::vector<std::int16_t> Unpack(const std::vector<std::uint8_t>& in, int width, int leak, std::uint32_t step,
                                 int scale = 1, int major = 2, std::uint32_t* finalStep = nullptr) {
  std::vector<std::int16_t> out(in.size() - 1);
  const std::uint32_t s =
      Adpcm_unpack(in.data(), out.data(), static_cast<int>(out.size()), width, leak, step, scale, major);
  if (finalStep) *finalStep = s;
  return out;
}

// A tone rising in pitch with a little noise, at three loudnesses.
std::vector<std::int16_t> TestSignal(double amplitude, int frames = 4000) {
  std::vector<std::int16_t> v(frames);
  std::srand(7);
  double phase = 0;
  for (int i = 0; i < frames; ++i) {
    phase += 0.02 + 0.1 * i / frames;
    const double noise = (std::rand() % 201 - 100) * amplitude / 3000.0;
    v[i] = static_cast<std::int16_t>(
        std::lround(std::clamp(amplitude * std::sin(phase) + noise, -32768.0, 32767.0)));
  }
  return v;
}

TEST_F(AdpcmTest, WorkedCaseOfTheSmallestWidth) {
  std::uint32_t packStep = 0;
  const auto packed = Pack({0, 1000, 1000}, 2, 102, 0, &packStep);
  EXPECT_EQ(packed, (std::vector<std::uint8_t>{0, 0, 2, 2}));
  EXPECT_EQ(packStep, 10u);
  std::uint32_t unpackStep = 0;
  EXPECT_EQ(Unpack(packed, 2, 102, 0, 1, 2, &unpackStep), (std::vector<std::int16_t>{0, 2, 5}));
  EXPECT_EQ(unpackStep, 10u);
}

// The decoder follows the coder's own reconstruction: both end on the same
// step and the decoded track stays near the signal.
TEST_F(AdpcmTest, UnpackFollowsThePackerForEveryWidth) {
  for (int width : {2, 3, 4, 6}) {
    for (double amplitude : {300.0, 8000.0, 32000.0}) {
      SCOPED_TRACE(testing::Message() << "w=" << width << " a=" << amplitude);
      const auto signal = TestSignal(amplitude);
      std::uint32_t packStep = 0;
      std::uint32_t unpackStep = 0;
      const auto packed = Pack(signal, width, 102, 77, &packStep);
      const auto decoded = Unpack(packed, width, 102, 77, 1, 2, &unpackStep);
      EXPECT_EQ(packStep, unpackStep);
      EXPECT_EQ(decoded[0], signal[0]);
      // The track stays near the signal: a bound per width, looser for few bits.
      const double bound[] = {0, 0, 0.9, 0.5, 0.3, 0, 0.12};
      double err = 0;
      double energy = 0;
      for (std::size_t i = 0; i < signal.size(); ++i) {
        err += std::pow(decoded[i] - signal[i], 2);
        energy += std::pow(signal[i], 2);
      }
      EXPECT_LT(std::sqrt(err / energy), bound[width]);
    }
  }
}

TEST_F(AdpcmTest, StepsStayInsideTheirRange) {
  // Full-scale square waves drive the step to its top; silence to its bottom.
  std::vector<std::int16_t> square(400);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 2 ? 32767 : -32768;
  for (int width : {2, 3, 4, 6}) {
    std::uint32_t s = 0;
    Pack(square, width, 128, 0x7fffffff, &s);
    EXPECT_LE(s, 0x20000u);
    Pack(std::vector<std::int16_t>(1000, 0), width, 102, 0x7fffffff, &s);
    EXPECT_EQ(s, 1u << width);
  }
  // Scaled decoding: version 1 caps at scale << 16, later versions at << 17.
  std::vector<std::uint8_t> loud(200, 63);
  loud[0] = loud[1] = 0;
  struct Case {
    int scale, major;
    std::uint32_t cap;
  } cases[] = {{1, 1, 1u << 16}, {1, 2, 1u << 17}, {200, 2, 200u << 17}, {255, 1, 255u << 16}};
  for (const auto& c : cases) {
    std::uint32_t s = 0;
    Unpack(loud, 6, 128, 0, c.scale, c.major, &s);
    EXPECT_EQ(s, c.cap) << c.scale << " " << c.major;
  }
}

TEST_F(AdpcmTest, HostileDecodingInputsStayInRange) {
  // A scaled first sample clamps; a leak above 1 and codes beyond the width
  // saturate instead of wrapping.
  std::vector<std::uint8_t> in = {0x00, 0x40, 0xff, 0xfe, 0x01, 0x00};  // 16384, then codes
  const auto out = Unpack(in, 2, 65535, 0, 4, 2);
  EXPECT_EQ(out[0], 32767);
  for (std::int16_t v : out) EXPECT_GE(v, -32768);
  const auto neg = Unpack({0x00, 0x80, 0x01, 0x01}, 4, 200, 0, 3, 2);
  EXPECT_EQ(neg[0], -32768);
  EXPECT_EQ(neg[1], -32768);
}

TEST_F(AdpcmTest, WidthWithoutATableIsAnAssertion) {
  std::int16_t s[2] = {0, 0};
  std::uint8_t b[3] = {0, 0, 0};
  EXPECT_ASSERTION(Adpcm_pack(s, b, 2, 5, 102, 0), "adpcmpk");
  EXPECT_ASSERTION(Adpcm_unpack(b, s, 2, 8, 102, 0, 1, 2), "adpcmupk");
}

}  // namespace

namespace {

// 16-bit mono at 22050 Hz made by sox from its synth arguments; empty when
// sox is missing.
std::vector<std::int16_t> SoxSignal(const std::string& synth) {
  const auto file = std::filesystem::temp_directory_path() / ("adpcm_" + std::to_string(::getpid()) + ".s16");
  const std::string cmd = "sox -R -D -n -t raw -e signed -b 16 -L -c 1 -r 22050 " + file.string() +
                          " synth " + synth + " 2> /dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  std::vector<std::int16_t> out(raw.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                       static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
  }
  return out;
}

// Signal to error ratio in dB of the decoded track.
double SnrDb(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    signal += static_cast<double>(a[i]) * a[i];
    error += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  }
  return 10 * std::log10(signal / std::max(error, 1.0));
}

// Each width keeps the error on sox-made sweeps, noise and square waves
// within its bound (about 1.5 dB below what the codec reaches; each extra
// bit of width gains several dB).
TEST_F(AdpcmTest, ErrorBoundPerWidthOnSoxSignals) {
  if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sox";
  struct Signal {
    const char* synth;
    double minDb[4];  // widths 2, 3, 4, 6
  } signals[] = {
      {"1 sine 100-3000 vol 0.5", {15.5, 22, 28, 39}},
      {"1 pinknoise vol 0.3", {8, 13.5, 18, 26}},
      {"1 square 440 vol 0.25", {9.5, 11.5, 14, 17}},
  };
  const int widths[4] = {2, 3, 4, 6};
  for (const Signal& s : signals) {
    const auto in = SoxSignal(s.synth);
    ASSERT_EQ(in.size(), 22050u) << s.synth;
    for (int w = 0; w < 4; ++w) {
      const auto out = Unpack(Pack(in, widths[w], 102, 0), widths[w], 102, 0);
      const double db = SnrDb(in, out);
      EXPECT_GE(db, s.minDb[w]) << s.synth << " width " << widths[w];
    }
  }
}

// The table-driven decoder answers what the plain loop answers (samples and
// the step after them) for every width, leak, scale and version: from every
// starting step of the range, on random code bytes (levels the width lacks
// included), on runs of the largest codes that drive the predictor into both
// clipping limits, and on runs of the smallest that hold the step at its
// floor, for counts from none to odd lengths.
TEST_F(AdpcmTest, FastUnpackMatchesThePlainLoop) {
  struct Coding {
    int width, leak, scale, major;
  };
  const Coding codings[] = {{2, 102, 1, 2},   {3, 102, 1, 2}, {4, 102, 1, 2},   {6, 102, 1, 2},
                            {4, 128, 1, 1},   {6, 0, 1, 2},   {2, 65535, 1, 2}, {4, 200, 3, 2},
                            {6, 102, 255, 1}, {3, 7, 255, 2}};
  std::mt19937 rng(57);
  std::vector<std::int16_t> a, b;
  auto compare = [&](const std::vector<std::uint8_t>& in, int count, const Coding& c, std::uint32_t step) {
    a.assign(static_cast<std::size_t>(count) + 1, 0x5555);
    b = a;
    const std::uint32_t sa =
        Adpcm_unpackFast(in.data(), a.data(), count, c.width, c.leak, step, c.scale, c.major);
    const std::uint32_t sb =
        Adpcm_unpack(in.data(), b.data(), count, c.width, c.leak, step, c.scale, c.major);
    ASSERT_EQ(sa, sb) << "width " << c.width << " leak " << c.leak << " scale " << c.scale << " step " << step
                      << " count " << count;
    ASSERT_EQ(a, b) << "width " << c.width << " leak " << c.leak << " scale " << c.scale << " step " << step
                    << " count " << count;
  };
  for (std::size_t k = 0; k < std::size(codings); ++k) {
    const Coding& c = codings[k];
    const std::uint32_t lo = static_cast<std::uint32_t>(c.scale) << c.width;
    const std::uint32_t hi = static_cast<std::uint32_t>(c.scale) << (c.major <= 1 ? 16 : 17);
    const unsigned top = (1u << c.width) - 2;  // the largest level, positive
    // Every starting step (in strides past the first four codings), each
    // followed by one code of every level and sign.
    std::vector<std::uint8_t> levels = {0x34, 0x12};
    for (unsigned h = 0; h < (1u << c.width); ++h) levels.push_back(static_cast<std::uint8_t>(h));
    const std::uint32_t stride = k < 4 ? 1 : (hi - lo) / 4096 + 1;
    for (std::uint32_t step = lo > 0 ? lo - 1 : 0; step <= hi + 1 && !HasFatalFailure(); step += stride)
      compare(levels, static_cast<int>(levels.size()) - 1, c, step);
    for (std::uint32_t step : {0u, 0xFFFFFFFFu})
      compare(levels, static_cast<int>(levels.size()) - 1, c, step);
    // Random code bytes of any value, and runs that clip at both ends and
    // sit at the step's floor, from the raw extremes.
    for (int count : {0, 1, 2, 3, 7, 64, 1001}) {
      for (int kind = 0; kind < 4; ++kind) {
        std::vector<std::uint8_t> in(static_cast<std::size_t>(count) + 2);
        for (auto& v : in) v = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 2; i < in.size(); ++i) {
          if (kind == 1) in[i] = static_cast<std::uint8_t>(top + (i / 40 % 2));  // largest up, then down
          if (kind == 2)
            in[i] = static_cast<std::uint8_t>(i % 3 == 0 ? top + 1 : i % 2);  // floor, some falls
        }
        if (kind == 3) {
          const bool low = rng() % 2 != 0;
          in[0] = low ? 0x00 : 0xFF;  // -32768 or 32767
          in[1] = low ? 0x80 : 0x7F;
        }
        for (std::uint32_t step : {0u, lo, (lo + hi) / 2, hi}) {
          compare(in, count, c, step);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace
