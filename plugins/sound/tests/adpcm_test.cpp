// The ADPCM decoder and the "WAVE" header: the decoder's samples against
// ffmpeg's decoding of IMA ADPCM files that ffmpeg and sox made (data/), and
// the header's checks.
#include "plugins/sound/adpcm.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/le_bytes.h"
#include "testkit/sound_resources.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::int16_t> Pcm(const std::string& bytes) {
  std::vector<std::int16_t> v(bytes.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = le::S16(bytes.data() + 2 * i);
  return v;
}

const std::uint8_t* U8(const std::string& s, std::size_t at = 0) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + at;
}

// Nibble k (low first) of a run of bytes.
unsigned Nibble(const std::uint8_t* p, int k) { return (p[k / 2] >> (4 * (k % 2))) & 15; }

// The blocks of an IMA ADPCM WAV file through our decoder: each block starts
// the state afresh from its header (whose predictor is the block's first
// sample); in stereo, runs of 8 codes per channel are put together into our
// one-frame-a-byte order.
std::vector<std::int16_t> DecodeImaWav(const std::string& file) {
  std::size_t at = 12, data = 0, data_size = 0;
  int channels = 0, align = 0;
  while (at + 8 <= file.size()) {
    const std::uint32_t len = le::U32At(file, at + 4);
    if (file.compare(at, 4, "fmt ") == 0) {
      channels = le::U16At(file, at + 10);
      align = le::U16At(file, at + 20);
    } else if (file.compare(at, 4, "data") == 0) {
      data = at + 8;
      data_size = std::min<std::size_t>(len, file.size() - data);
      break;
    }
    at += 8 + len + (len & 1);
  }
  std::vector<std::int16_t> out;
  if (channels < 1 || channels > 2 || align <= 4 * channels) return out;
  for (std::size_t b = data; b + align <= data + data_size; b += align) {
    std::int16_t pred[2], index[2];
    for (int ch = 0; ch < channels; ++ch) {
      pred[ch] = le::S16(file.data() + b + 4 * ch);
      index[ch] = U8(file, b + 4 * ch + 2)[0];
      out.push_back(pred[ch]);
    }
    AdpcmSound d;
    d.SetState(channels, pred, index);
    const std::uint8_t* codes = U8(file, b + 4 * channels);
    const int code_bytes = align - 4 * channels;
    std::string ours;
    if (channels == 1) {
      ours.assign(reinterpret_cast<const char*>(codes), code_bytes);
    } else {
      for (int g = 0; g + 8 <= code_bytes; g += 8)
        for (int k = 0; k < 8; ++k)
          ours.push_back(static_cast<char>(Nibble(codes + g, k) | Nibble(codes + g + 4, k) << 4));
    }
    std::vector<std::int16_t> pcm(ours.size() * 2);
    EXPECT_EQ(d.Decode(U8(ours), pcm.data(), static_cast<std::int32_t>(ours.size())),
              static_cast<std::int32_t>(4 * ours.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  return out;
}

// QuickTime IMA packets through our decoder: 34 bytes per channel, a 2-byte
// big-endian header (top 9 bits predictor, low 7 bits step index) and 64
// codes. As ffmpeg does, the running state is kept unless the header's step
// index differs from it or its predictor lies more than 127 away.
std::vector<std::int16_t> DecodeImaQt(const std::string& file, int channels) {
  std::vector<std::int16_t> out;
  AdpcmSound d;
  std::int16_t pred[2] = {0, 0}, index[2] = {0, 0};
  d.SetState(channels, pred, index);
  const std::size_t packet = 34 * static_cast<std::size_t>(channels);
  for (std::size_t p = 0; p + packet <= file.size(); p += packet) {
    std::string ours(32, '\0');
    for (int ch = 0; ch < channels; ++ch) {
      const std::uint8_t* h = U8(file, p + 34 * static_cast<std::size_t>(ch));
      const auto header = static_cast<std::int16_t>(h[0] << 8 | h[1]);
      const auto hp = static_cast<std::int16_t>(header & ~0x7F);
      const auto hi = static_cast<std::int16_t>(header & 0x7F);
      pred[ch] = d.Predictor(ch);
      index[ch] = d.StepIndex(ch);
      if (index[ch] != hi || std::abs(hp - pred[ch]) > 0x7F) pred[ch] = hp, index[ch] = hi;
    }
    d.SetState(channels, pred, index);
    std::vector<std::int16_t> pcm;
    if (channels == 1) {
      ours.assign(reinterpret_cast<const char*>(U8(file, p + 2)), 32);
    } else {
      ours.clear();
      for (int k = 0; k < 64; ++k)
        ours.push_back(static_cast<char>(Nibble(U8(file, p + 2), k) | Nibble(U8(file, p + 36), k) << 4));
    }
    pcm.resize(ours.size() * 2);
    d.Decode(U8(ours), pcm.data(), static_cast<std::int32_t>(ours.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  return out;
}

struct FixtureCase {
  const char* file;
  int channels;
  bool quicktime;
};

class FfmpegReference : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FfmpegReference, DecodesAsFfmpegDoes) {
  const fs::path dir = KF_SOUND_TESTDATA;
  const FixtureCase c = GetParam();
  const std::string file = Slurp(dir / c.file);
  const std::vector<std::int16_t> expected = Pcm(Slurp(dir / (std::string(c.file) + ".s16")));
  ASSERT_GT(expected.size(), 4000u) << c.file;
  const std::vector<std::int16_t> ours = c.quicktime ? DecodeImaQt(file, c.channels) : DecodeImaWav(file);
  ASSERT_EQ(ours.size(), expected.size()) << c.file;
  for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], expected[i]) << c.file << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, FfmpegReference,
                         ::testing::Values(FixtureCase{"ff_ima_wav_mono.wav", 1, false},
                                           FixtureCase{"sox_ima_wav_stereo.wav", 2, false},
                                           FixtureCase{"ff_ima_qt_mono.qt", 1, true},
                                           FixtureCase{"ff_ima_qt_stereo.qt", 2, true}));

TEST(AdpcmDecode, SingleCodesAndStereoStateRows) {
  AdpcmSound d;
  const std::int16_t zero[4] = {0, 0, 0, 0};
  std::int16_t out[4];
  d.SetState(1, zero, zero);
  const std::uint8_t seven = 0x07;  // codes 7 then 0
  ASSERT_EQ(d.Decode(&seven, out, 1), 4);
  EXPECT_EQ(out[0], 11);  // 0 + 7 + 3 + 1
  d.SetState(1, zero, zero);
  const std::uint8_t fifteen = 0x0F;
  d.Decode(&fifteen, out, 1);
  EXPECT_EQ(out[0], -11);

  // Stereo: the low nibble moves the left state only; the right one still
  // takes its code 0 (index -1, limited to 0).
  d.SetState(2, zero, zero);
  ASSERT_EQ(d.Decode(&seven, out, 1), 4);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(d.StepIndex(0), 8);
  EXPECT_EQ(d.StepIndex(1), 0);

  // Nothing for no bytes or a channel count other than 1 or 2.
  EXPECT_EQ(d.Decode(&seven, out, 0), 0);
  d.SetState(3, zero, zero);
  out[0] = 1234;
  EXPECT_EQ(d.Decode(&seven, out, 1), 0);
  EXPECT_EQ(out[0], 1234);
}

TEST(AdpcmDecode, TwoCallsGiveWhatOneCallGives) {
  const std::string adpcm = testkit::EncodeIma(testkit::Tone(3001, 2, 700, 20000), 2, {{100, 20}, {-50, 40}});
  const std::string r = testkit::WriteWaveResource(2, {{100, 20}, {-50, 40}}, adpcm);
  AdpcmSound one, two;
  std::uint32_t offset = 0, length = 0;
  ASSERT_TRUE(one.ReadHeader(U8(r), static_cast<std::uint32_t>(r.size()), &offset, &length));
  ASSERT_TRUE(two.ReadHeader(U8(r), static_cast<std::uint32_t>(r.size()), &offset, &length));
  const auto n = static_cast<std::int32_t>(length);
  std::vector<std::int16_t> a(2 * length), b(2 * length);
  one.Decode(U8(r, offset), a.data(), n);
  two.Decode(U8(r, offset), b.data(), 1001);
  two.Decode(U8(r, offset + 1001), b.data() + 2002, n - 1001);
  EXPECT_EQ(a, b);
  // Restart goes back to the header's state.
  one.Restart();
  std::vector<std::int16_t> again(2 * length);
  one.Decode(U8(r, offset), again.data(), n);
  EXPECT_EQ(again, a);
}

TEST(AdpcmHeader, OffsetsLengthsAndRefusals) {
  std::string r = testkit::WriteWaveResource(1, {{-300, 12}}, std::string(1000, '\x11'));
  const auto size = static_cast<std::uint32_t>(r.size());
  AdpcmSound d;
  std::uint32_t offset = 0, length = 0;
  EXPECT_EQ(AdpcmSound::DataLength(U8(r)), 1000);
  ASSERT_TRUE(d.ReadHeader(U8(r), size, &offset, &length));
  EXPECT_EQ(offset, 38u);
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(d.Channels(), 1);
  EXPECT_EQ(d.Predictor(0), -300);
  EXPECT_EQ(d.StepIndex(0), 12);
  std::vector<std::int16_t> pcm(2000);
  EXPECT_EQ(d.Decode(U8(r, offset), pcm.data(), 1000), 4000);

  struct Bad {
    const char* what;
    std::size_t at;
    std::string bytes;
  };
  const Bad bad[] = {
      {"magic", 0, "ADP2"},
      {"chunk name", 8, "hdx "},
      {"data past the end", 4, le::Bytes32(1031)},
      {"header chunk past the end", 12, le::Bytes32(0x7FFFFFF0)},
      {"negative header chunk", 12, le::Bytes32(0xFFFFFFF0)},
      {"negative data length", 4, le::Bytes32(10)},
  };
  for (const Bad& b : bad) {
    std::string broken = r;
    broken.replace(b.at, b.bytes.size(), b.bytes);
    AdpcmSound fresh;
    EXPECT_FALSE(fresh.ReadHeader(U8(broken), size, &offset, &length)) << b.what;
    EXPECT_EQ(fresh.Channels(), 0) << b.what;
  }
  EXPECT_EQ(AdpcmSound::DataLength(U8(std::string(38, 'x'))), 0);
  // Shorter than its own header.
  EXPECT_FALSE(d.ReadHeader(U8(r), 37, &offset, &length));
}

}  // namespace
