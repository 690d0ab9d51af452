// The movie library on short movies that ffmpeg writes: every frame as
// ffmpeg itself decodes it, whatever the codec and container; copies cut to
// the buffer; the timing on a fake clock; looping; refused files; and the
// sound reaching a capturing output as ffmpeg decodes it.
#include "plugins/video/movie_lib.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/digital_sound.h"
#include "platform/sound_output.h"
#include "testkit/movie_files.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testkit::MovieSpec;

struct Closer {
  void operator()(vid::Movie* m) const { vid::MovieClose(m); }
};
using MoviePtr = std::unique_ptr<vid::Movie, Closer>;

fs::path Made(const std::string& name, const MovieSpec& spec) {
  fs::path file = testkit::SharedMovie(name, spec);
  EXPECT_FALSE(file.empty()) << "ffmpeg could not make " << name;
  return file;
}

MovieSpec Spec(int w, int h, int frames, int rate, const char* codec, const char* pixels = "",
               const char* audio = "") {
  MovieSpec s;
  s.width = w;
  s.height = h;
  s.frames = frames;
  s.rate = rate;
  s.video_codec = codec;
  s.pixel_format = pixels;
  s.audio_codec = audio;
  return s;
}

// The picture as ARGB words, copied at (0, 0) into a buffer of its size.
std::vector<std::uint32_t> Copy(vid::Movie* m) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(m->width) * m->height, 0x12345678u);
  EXPECT_EQ(vid::MovieCopyToBuffer(m, px.data(), m->width * 4, static_cast<std::uint32_t>(m->height), 0, 0,
                                   vid::MOVIE_SURFACE_32),
            0);
  return px;
}

struct CodecCase {
  const char* name;  // file name: the extension picks the container
  MovieSpec spec;
  std::uint32_t open_flags;
};

class EveryFrame : public ::testing::TestWithParam<CodecCase> {};

// Each frame copied out of the library is ffmpeg's own decoding of it, the
// fields describe the movie, and after the last frame the movie starts over.
TEST_P(EveryFrame, IsFfmpegsOwnDecodingAndTheMovieStartsOver) {
  const CodecCase& c = GetParam();
  const fs::path file = Made(c.name, c.spec);
  const auto expected = testkit::DecodeMovieFrames(file, c.spec.width, c.spec.height);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.spec.frames)) << c.name;

  MoviePtr m(vid::MovieOpen(file, c.open_flags));
  ASSERT_TRUE(m) << c.name;
  EXPECT_EQ(m->width, c.spec.width);
  EXPECT_EQ(m->height, c.spec.height);
  EXPECT_EQ(m->frames, static_cast<std::uint32_t>(c.spec.frames));
  EXPECT_EQ(m->frame_rate, static_cast<std::uint32_t>(c.spec.rate));
  EXPECT_EQ(m->frame_rate_div, 1u);
  EXPECT_EQ(m->frame_num, 1u);
  EXPECT_EQ(vid::MovieGetRects(m.get(), 0), 0) << "no picture yet";
  for (int f = 0; f < c.spec.frames; ++f) {
    ASSERT_EQ(m->frame_num, static_cast<std::uint32_t>(f + 1));
    ASSERT_EQ(vid::MovieDoFrame(m.get()), 0) << c.name << " frame " << f;
    ASSERT_EQ(Copy(m.get()), expected[static_cast<std::size_t>(f)]) << c.name << " frame " << f;
    vid::MovieNextFrame(m.get());
  }
  EXPECT_EQ(m->frame_num, 1u);
  ASSERT_EQ(vid::MovieDoFrame(m.get()), 0);
  EXPECT_EQ(Copy(m.get()), expected[0]) << c.name << " after the wrap";
  vid::MovieNextFrame(m.get());
  ASSERT_EQ(vid::MovieDoFrame(m.get()), 0);
  EXPECT_EQ(Copy(m.get()), expected[1]) << c.name << " after the wrap";
  // The whole frame is what changed.
  ASSERT_EQ(vid::MovieGetRects(m.get(), 0), 1);
  EXPECT_EQ(m->frame_rects[0].left, 0);
  EXPECT_EQ(m->frame_rects[0].top, 0);
  EXPECT_EQ(m->frame_rects[0].width, c.spec.width);
  EXPECT_EQ(m->frame_rects[0].height, c.spec.height);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EveryFrame,
    ::testing::Values(
        CodecCase{"mpeg4.avi", Spec(66, 50, 12, 10, "mpeg4", "", "pcm_s16le"), vid::MOVIE_OPEN_EXACT_FRAMES},
        // B-frames: the decoder gives pictures late and is drained at the end.
        CodecCase{"h264.mp4", Spec(64, 48, 20, 25, "libx264", "yuv420p", "aac"),
                  vid::MOVIE_OPEN_EXACT_FRAMES},
        // No frame count in the container: counted at open, or estimated.
        CodecCase{"ffv1-odd.mkv", Spec(63, 47, 9, 10, "ffv1", "yuv444p"), vid::MOVIE_OPEN_EXACT_FRAMES},
        CodecCase{"ffv1-odd-estimated.mkv", Spec(63, 47, 9, 10, "ffv1", "yuv444p"), 0},
        CodecCase{"vp8.webm", Spec(48, 32, 8, 10, "libvpx", "", "libvorbis"), vid::MOVIE_OPEN_EXACT_FRAMES},
        CodecCase{"rgb.mov", Spec(40, 30, 6, 5, "qtrle", "rgb24"), vid::MOVIE_OPEN_PRELOAD}),
    [](const auto& info) {
      std::string n = info.param.name;
      std::replace_if(
          n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return n;
    });

fs::path SmallMovie() { return Made("small.avi", Spec(66, 50, 4, 10, "mpeg4")); }

// Copies at every kind of place: the expected buffer is the movie's frame
// placed by hand, and nothing outside the buffer's pixels is written.
TEST(MovieCopy, IsCutToTheBuffer) {
  const fs::path file = SmallMovie();
  const auto frames = testkit::DecodeMovieFrames(file, 66, 50);
  ASSERT_FALSE(frames.empty());
  const std::vector<std::uint32_t>& frame = frames[0];
  MoviePtr m(vid::MovieOpen(file, 0));
  ASSERT_TRUE(m);
  ASSERT_EQ(vid::MovieDoFrame(m.get()), 0);

  constexpr int kW = 100, kH = 80, kPad = 6;  // rows of kW pixels and kPad more
  constexpr std::uint32_t kFill = 0xFF00FF00u;
  struct Place {
    const char* what;
    int x, y;
    bool bottom_up;
    int width;  // the width handed over, -1 for the pitch's
  };
  const Place places[] = {
      {"inside", 5, 3, false, kW},
      {"at the origin", 0, 0, false, kW},
      {"off the top left", -20, -13, false, kW},
      {"off the bottom right", 70, 60, false, kW},
      {"off every side", -10, -10, false, 40},
      {"past the right end, into the row's padding", 60, 10, false, kW},
      {"the padding counts when no width is given", 60, 10, false, -1},
      {"bottom-up", 5, 3, true, kW},
      {"bottom-up, off the bottom", 10, 50, true, kW},
      {"wholly outside", kW, 0, false, kW},
      {"wholly outside above", 0, -50, false, kW},
      {"far outside", INT32_MIN, INT32_MAX, false, kW},
  };
  const int pitch_px = kW + kPad;
  for (const Place& p : places) {
    // One row more than the buffer before and after it, to see strays.
    std::vector<std::uint32_t> block(static_cast<std::size_t>(pitch_px) * (kH + 2), kFill);
    std::uint32_t* buffer = block.data() + pitch_px;
    std::vector<std::uint32_t> expected = block;
    const int visible_w = p.width < 0 ? pitch_px : p.width;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 66; ++x) {
        const std::int64_t bx = std::int64_t{p.x} + x, by = std::int64_t{p.y} + y;
        if (bx < 0 || by < 0 || bx >= visible_w || by >= kH) continue;
        const std::int64_t row = p.bottom_up ? kH - 1 - by : by;
        expected[static_cast<std::size_t>(pitch_px + row * pitch_px + bx)] =
            frame[static_cast<std::size_t>(y) * 66 + static_cast<std::size_t>(x)];
      }
    const std::int32_t pitch = (p.bottom_up ? -1 : 1) * pitch_px * 4;
    EXPECT_EQ(vid::MovieCopyToBuffer(m.get(), buffer, pitch, kH, p.x, p.y, vid::MOVIE_SURFACE_32, p.width), 0)
        << p.what;
    EXPECT_EQ(block, expected) << p.what;
  }

  // Refused: another surface type, no buffer, no pitch.
  std::vector<std::uint32_t> px(66 * 50, kFill);
  EXPECT_EQ(vid::MovieCopyToBuffer(m.get(), px.data(), 66 * 4, 50, 0, 0, 1), -1);
  EXPECT_EQ(vid::MovieCopyToBuffer(m.get(), nullptr, 66 * 4, 50, 0, 0, vid::MOVIE_SURFACE_32), -1);
  EXPECT_EQ(vid::MovieCopyToBuffer(m.get(), px.data(), 0, 50, 0, 0, vid::MOVIE_SURFACE_32), -1);
  EXPECT_EQ(px, std::vector<std::uint32_t>(66 * 50, kFill));
}

// A whole picture with rows of whole blocks of 32 pixels is converted straight
// into aligned rows of the caller, every frame: the same pixels as ffmpeg's
// decoding and as the copy through the library's own buffer (a place off
// the row's alignment), and nothing written into the rows' padding or
// around them.
TEST(MovieCopy, WholePicturesGoStraightIntoAlignedRows) {
  constexpr int kW = 96, kH = 40, kFrames = 3, kPad = 4;  // 400-byte rows
  const fs::path file = Made("whole96.avi", Spec(kW, kH, kFrames, 10, "mpeg4"));
  const auto frames = testkit::DecodeMovieFrames(file, kW, kH);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  MoviePtr m(vid::MovieOpen(file, 0));
  ASSERT_TRUE(m);
  constexpr std::uint32_t kFill = 0xFF00FF00u;
  constexpr int kPitchPx = kW + kPad;
  for (int f = 0; f < kFrames; ++f) {
    ASSERT_EQ(vid::MovieDoFrame(m.get()), 0) << f;
    for (int pass = 0; pass < 3; ++pass) {
      // Passes 0 and 2 whole at 16-byte aligned rows (before and after the
      // library's buffer holds the picture), pass 1 one pixel in.
      const int x = pass == 1 ? 1 : 0;
      std::vector<std::uint32_t> block(static_cast<std::size_t>(kPitchPx) * (kH + 2) + 4, kFill);
      std::uint32_t* start = block.data() + kPitchPx;
      while (reinterpret_cast<std::uintptr_t>(start) % 16 != 0) ++start;
      std::vector<std::uint32_t> expected = block;
      const std::size_t offset = static_cast<std::size_t>(start - block.data());
      for (int y = 0; y < kH; ++y)
        for (int px = 0; px < kW; ++px)
          expected[offset + static_cast<std::size_t>(y * kPitchPx + x + px)] =
              frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(y * kW + px)];
      EXPECT_EQ(vid::MovieCopyToBuffer(m.get(), start, kPitchPx * 4, kH, x, 0, vid::MOVIE_SURFACE_32), 0);
      EXPECT_EQ(block, expected) << "frame " << f << " pass " << pass;
    }
    vid::MovieNextFrame(m.get());
  }
}

// Frames fall due on the millisecond clock at the movie's own rate; a movie
// that fell far behind (paused) starts its timing again instead of racing.
TEST(MovieTiming, FramesFallDueAtTheMoviesRate) {
  plat::FakeClock clock(0xFFFFFF00u);  // the count wraps on the way
  plat::ScopedClock scoped(clock);
  const fs::path file = Made("rate25.avi", Spec(32, 32, 50, 25, "mpeg4"));
  MoviePtr m(vid::MovieOpen(file, 0));
  ASSERT_TRUE(m);
  int shown = 0;
  for (int ms = 0; ms < 1000; ms += 10) {
    if (vid::MovieWait(m.get()) == 0) {
      vid::MovieDoFrame(m.get());
      vid::MovieNextFrame(m.get());
      ++shown;
    }
    clock.Advance(10);
  }
  EXPECT_EQ(shown, 25);

  // Five seconds without a look: one frame is due, then the rate again.
  clock.Advance(5000);
  EXPECT_EQ(vid::MovieWait(m.get()), 0);
  vid::MovieNextFrame(m.get());
  EXPECT_EQ(vid::MovieWait(m.get()), 1);
  clock.Advance(39);
  EXPECT_EQ(vid::MovieWait(m.get()), 1);
  clock.Advance(1);
  EXPECT_EQ(vid::MovieWait(m.get()), 0);
}

TEST(MovieOpen, RefusesWhatIsNoMovieOrTooLarge) {
  testkit::TempDir dir;
  const fs::path good = SmallMovie();
  const fs::path garbage = dir.WriteFile("garbage.avi", std::string(5000, '\x5a'));
  const fs::path empty = dir.WriteFile("empty.avi", "");
  const fs::path sound_only = dir.Path() / "tone.wav";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=duration=0.2 '" +
                         sound_only.string() + "'")
                            .c_str()),
            0);
  // A playlist and a concatenation list naming a good movie: the library
  // opens no file that a movie file names.
  const fs::path list =
      dir.WriteFile("list.ffconcat", "ffconcat version 1.0\nfile '" + good.string() + "'\n");
  const fs::path playlist = dir.WriteFile(
      "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + good.string() + "\n#EXT-X-ENDLIST\n");

  // A pipe in a movie's place: refused at once, not waited on for a writer.
  const fs::path fifo = dir.Path() / "pipe.avi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  vid::MovieLimits narrow;
  narrow.max_side = 64;
  vid::MovieLimits small_area;
  small_area.max_pixels = 66 * 50 - 1;
  vid::MovieLimits short_movies;
  short_movies.max_frames = 3;
  vid::MovieLimits tiny_preload;
  tiny_preload.max_preload_bytes = 100;
  struct Row {
    const char* what;
    fs::path file;
    std::uint32_t flags;
    vid::MovieLimits limits;
  };
  const Row rows[] = {
      {"no such file", dir.Path() / "missing.avi", 0, {}},
      {"a folder", dir.Path(), 0, {}},
      {"a pipe", fifo, 0, {}},
      {"an empty file", empty, 0, {}},
      {"not a movie", garbage, vid::MOVIE_OPEN_EXACT_FRAMES, {}},
      {"sound without pictures", sound_only, 0, {}},
      {"a concatenation list", list, vid::MOVIE_OPEN_EXACT_FRAMES, {}},
      {"a playlist", playlist, vid::MOVIE_OPEN_EXACT_FRAMES, {}},
      {"wider than the limit", good, 0, narrow},
      {"more pixels than the limit", good, 0, small_area},
      {"more frames than the limit", good, 0, short_movies},
      {"larger than a preload may be", good, vid::MOVIE_OPEN_PRELOAD, tiny_preload},
  };
  for (const Row& r : rows) {
    MoviePtr m(vid::MovieOpen(r.file, r.flags, r.limits));
    EXPECT_FALSE(m) << r.what;
  }
  MoviePtr m(vid::MovieOpen(good, 0));
  EXPECT_TRUE(m);
  const std::string bytes(5000, '\0');
  EXPECT_FALSE(MoviePtr(vid::MovieOpenMemory(bytes.data(), bytes.size(), 0)));
  EXPECT_FALSE(MoviePtr(vid::MovieOpenMemory(nullptr, 10, 0)));
}

TEST(MovieOpen, LoopTagSetsTheLoopFlag) {
  MovieSpec tagged = Spec(32, 32, 3, 10, "mpeg4");
  tagged.extra = "-metadata loop=1";
  MoviePtr m(vid::MovieOpen(Made("tagged.mkv", tagged), 0));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->flags & vid::MOVIE_LOOPS, vid::MOVIE_LOOPS);
  MoviePtr plain(vid::MovieOpen(SmallMovie(), 0));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->flags & vid::MOVIE_LOOPS, 0u);
}

// ---- sound ----

class MovieSound : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetSoundOutput(&output_);
    plat::SndStartup();
    plat::SndWaveFormat format;  // 16-bit stereo at 22050 a second
    ASSERT_EQ(plat::SndWaveOutOpen(&driver_, 0, format), plat::SND_OK);
    ASSERT_EQ(vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DRIVER, driver_), 1);
  }
  void TearDown() override {
    vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DRIVER, nullptr);
    plat::SndWaveOutClose(driver_);
    plat::SndShutdown();
    plat::SetSoundOutput(nullptr);
  }
  // Plays the movie through to its end as the plug-in does, 10 ms a tick,
  // and a second more for the sound to drain.
  void Play(vid::Movie* m) {
    bool ended = false;
    for (int tick = 0; tick < 1000 && !ended; ++tick) {
      if (vid::MovieWait(m) == 0) {
        vid::MovieDoFrame(m);
        if (m->frame_num == m->frames)
          ended = true;
        else
          vid::MovieNextFrame(m);
      }
      clock_.Advance(10);
    }
    for (int i = 0; i < 100; ++i) {
      clock_.Advance(10);
      vid::MovieWait(m);
    }
  }
  // The output as 16-bit samples, from the first one that is not silent.
  std::vector<std::int16_t> Heard() const {
    const std::string& raw = output_.Captured();
    std::vector<std::int16_t> v(raw.size() / 2);
    std::memcpy(v.data(), raw.data(), v.size() * 2);
    auto first = std::find_if(v.begin(), v.end(), [](std::int16_t s) { return s != 0; });
    return {first, v.end()};
  }

  plat::FakeClock clock_{1000};
  plat::ScopedClock scoped_{clock_};
  plat::ClockSoundOutput output_{true};
  plat::SndDriver* driver_ = nullptr;
};

// Sound at the output's own format reaches it exactly as ffmpeg decodes it,
// and at half volume as the mixer scales it.
TEST_F(MovieSound, ReachesTheOutputAsFfmpegDecodesIt) {
  MovieSpec spec = Spec(32, 32, 10, 10, "mpeg4", "", "pcm_s16le");
  spec.sample_rate = 22050;
  spec.channels = 2;
  const fs::path file = Made("tone22k.avi", spec);
  const std::vector<std::int16_t> expected = testkit::DecodeMovieSound(file, 22050);
  ASSERT_GT(expected.size(), 2u * 22050 * 99 / 100);
  for (const std::int32_t volume : {vid::kUnityVolume, vid::kUnityVolume / 2}) {
    output_.ClearCaptured();
    MoviePtr m(vid::MovieOpen(file, 0));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->has_sound);
    vid::MovieSetVolume(m.get(), 0, volume);
    EXPECT_EQ(m->volume, volume);
    Play(m.get());
    const std::vector<std::int16_t> heard = Heard();
    const std::int32_t level = volume == vid::kUnityVolume ? 127 : 63;
    // The first sample of the tone is 0: what was heard starts one later.
    const std::size_t skip = expected.size() > 2 && expected[0] == 0 ? 2 : 0;
    const std::size_t n = std::min(heard.size(), expected.size() - skip);
    ASSERT_EQ(n, expected.size() - skip) << volume;
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(heard[i], expected[i + skip] * level / 127) << "sample " << i << " at volume " << volume;
  }
}

// Sound at another rate and channel count is resampled: what reaches the
// output is ffmpeg's own resampling of it, give or take a step or two of the
// last bit.
TEST_F(MovieSound, IsResampledToTheOutputsRate) {
  MovieSpec spec = Spec(32, 32, 10, 10, "libx264", "yuv420p", "aac");
  spec.sample_rate = 44100;
  spec.channels = 1;
  spec.tone_hz = 1000;
  const fs::path file = Made("tone44k.mp4", spec);
  const std::vector<std::int16_t> expected = testkit::DecodeMovieSound(file, 22050);
  MoviePtr m(vid::MovieOpen(file, 0));
  ASSERT_TRUE(m);
  Play(m.get());
  const std::vector<std::int16_t> heard = Heard();
  const auto first = std::find_if(expected.begin(), expected.end(), [](std::int16_t s) { return s != 0; });
  const std::vector<std::int16_t> tone(first, expected.end());
  ASSERT_GT(tone.size(), 2u * 22050 * 9 / 10);
  ASSERT_GE(heard.size(), tone.size());
  int worst = 0;
  for (std::size_t i = 0; i < tone.size(); ++i) worst = std::max(worst, std::abs(heard[i] - tone[i]));
  EXPECT_LE(worst, 2);
  // A 1000 Hz tone: 2000 crossings of zero a second.
  int crossings = 0;
  for (std::size_t f = 1; f < 22050 / 2; ++f) crossings += (heard[2 * f - 2] < 0) != (heard[2 * f] < 0);
  EXPECT_NEAR(crossings, 1000, 10);
}

// Sound off halts the voice where it stands; on lets it go on.
TEST_F(MovieSound, OffHaltsTheVoiceAndOnLetsItPlayOn) {
  MovieSpec spec = Spec(32, 32, 10, 10, "mpeg4", "", "pcm_s16le");
  MoviePtr m(vid::MovieOpen(Made("tone22k.avi", spec), 0));
  ASSERT_TRUE(m);
  ASSERT_EQ(vid::MovieDoFrame(m.get()), 0);
  clock_.Advance(100);
  vid::MovieWait(m.get());
  EXPECT_EQ(vid::MovieSetSoundOnOff(m.get(), 0), 1);
  EXPECT_FALSE(m->sound_on);
  const std::size_t at = output_.Captured().size();
  for (int i = 0; i < 50; ++i) {
    clock_.Advance(10);
    vid::MovieWait(m.get());
  }
  // The mixer keeps a little output ahead; nothing is mixed past that.
  EXPECT_LE(output_.Captured().size(), at + 22050 * 4 / 10);
  const std::size_t halted = output_.Captured().size();
  EXPECT_EQ(vid::MovieSetSoundOnOff(m.get(), 1), 1);
  for (int i = 0; i < 50; ++i) {
    clock_.Advance(10);
    vid::MovieWait(m.get());
  }
  EXPECT_GT(output_.Captured().size(), halted + 22050 * 4 * 3 / 10);

  // Without a sound system, or with the direct kind (there is none here),
  // movies are silent.
  EXPECT_EQ(vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DIRECT, driver_), 0);
  MoviePtr silent(vid::MovieOpen(Made("tone22k.avi", spec), vid::MOVIE_OPEN_NO_SOUND));
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->has_sound);
  EXPECT_EQ(vid::MovieSetSoundOnOff(silent.get(), 0), 0);
  vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DRIVER, nullptr);
  MoviePtr none(vid::MovieOpen(Made("tone22k.avi", spec), 0));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_sound);
}

}  // namespace
