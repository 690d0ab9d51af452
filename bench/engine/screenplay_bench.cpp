// Movies on the screen and image arrays: 100 frames of a 320 x 240 movie
// played onto the screen the way the screen loop does (decoded into the
// screen picture, the changed area copied to the headless window through the
// display) beside libavcodec decoding the same frames encoded as zmbv and
// libswscale converting each to the window's 32-bit format; and random
// access to the items of a navigable movie's image array beside libavcodec
// decoding the same frames from an all-key zmbv stream, flushed before each
// (a seek to the frame's packet).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench/engine/anchor_ratio.h"
#include "bench/engine/zmbv_packets.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/framesource.h"
#include "engine/display/rectlist.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/display.h"
#include "engine/media/imagearray.h"
#include "engine/media/movies.h"
#include "engine/runtime/startup.h"
#include "platform/window.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"
#include "testkit/lzh2_writer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 100;
constexpr int kBase = 10;

using Bytes = std::vector<std::uint8_t>;

// The engine with its program bound, the movie files written, and the
// display open on the headless window: made once for the run.
struct Engine {
  testkit::BenchRun run{"kf_screenplay_bench_"};
  testkit::EngineProgram program{testkit::MovieProgramGroups(), testkit::MovieProgramParents()};
  plat::HeadlessWindow window;
  std::vector<Bytes> frames = benchzmbv::MovingSquare(kWidth, kHeight, kFrames);

  Engine() {
    run.Drive().Write("LIN.LZH", testkit::LzH2EncodeFrames(frames, kWidth, kHeight, 8, true));
    run.Drive().Write("NAV.LZH", testkit::LzH2EncodeNavigable(frames, kWidth, kHeight));
    Movies_registerNatives();
    run.Bind(testkit::MovieProgramGroups(), program.Writer(), std::string(2, '\0'));
    window.SetDesktop(1024, 768);
    window.SetModes({{640, 480, 32}});
    VgaWin_SetInstance(&window);
    if (!Display_SetMode(kVgaWinWindowMode) || !Display_screenCanvas()) {
      std::fprintf(stderr, "no display on the headless window\n");
      std::abort();
    }
    VgaWin_WindowProc(plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
  }
};

Engine& E() {
  static Engine e;
  return e;
}

// The movie's 100 frames decoded into the screen picture at (160, 120) and
// the changed area copied to the window, rectangle by rectangle.
void PlayOnScreen() {
  Pict* screen = Display_screenCanvas()->picture();
  RefPtr<FrameSource> source = new FrameSource("C:\\GAME\\LIN.LZH");
  RectList changed;
  const ShortRect area{160, 120, 160 + kWidth - 1, 120 + kHeight - 1};
  for (int f = 0; f < kFrames; ++f) {
    benchmark::DoNotOptimize(source->nextFrame(screen, PictPoint{area.left, area.top}, kBase, &changed));
    for (const ShortRect& r : changed) {
      RectList one;
      one.add(ShortRect{static_cast<std::int16_t>(area.left + r.left),
                        static_cast<std::int16_t>(area.top + (kHeight - 1 - r.bottom)),
                        static_cast<std::int16_t>(area.left + r.right),
                        static_cast<std::int16_t>(area.top + (kHeight - 1 - r.top))});
      Display_Flush(one, 1);
    }
    changed.clear();
  }
}

void BM_MovieOnScreen(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  Engine& e = E();
  const std::vector<std::vector<std::uint8_t>> packets = benchzmbv::Packets(e.frames, kWidth, kHeight, 300);
  benchzmbv::Decoder zmbv(kWidth, kHeight);
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_PAL8, kWidth, kHeight, AV_PIX_FMT_BGRA,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  if (packets.size() != e.frames.size() || !zmbv.found() || !sws) {
    sws_freeContext(sws);
    state.SkipWithError("libavcodec has no zmbv encoder or decoder, or libswscale no PAL8 conversion");
    return;
  }
  std::vector<std::uint8_t> window(static_cast<std::size_t>(kWidth) * kHeight * 4);
  benchanchor::RunBesideAnchor(
      state, "zmbv_swscale", [&] { PlayOnScreen(); },
      [&] {
        if (!zmbv.open()) return;
        for (const auto& p : packets)
          zmbv.decode(p, [&](const AVFrame& decoded) {
            std::uint8_t* dst[1] = {window.data()};
            const int dstStride[1] = {kWidth * 4};
            sws_scale(sws, decoded.data, decoded.linesize, 0, kHeight, dst, dstStride);
            benchmark::DoNotOptimize(window.data());
          });
      });
  sws_freeContext(sws);
}
BENCHMARK(BM_MovieOnScreen)->Unit(benchmark::kMillisecond);

// 100 items picked at random (the same for both sides).
std::vector<int> Picks() {
  std::mt19937 random(68);
  std::uniform_int_distribution<int> pick(0, kFrames - 1);
  std::vector<int> out;
  for (int i = 0; i < kFrames; ++i) out.push_back(pick(random));
  return out;
}

void BM_ImageArrayRandomItems(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  Engine& e = E();
  const std::vector<int> picks = Picks();
  const std::vector<std::vector<std::uint8_t>> packets = benchzmbv::Packets(e.frames, kWidth, kHeight, 1);
  benchzmbv::Decoder zmbv(kWidth, kHeight);
  if (packets.size() != e.frames.size() || !zmbv.found()) {
    state.SkipWithError("libavcodec has no zmbv encoder or decoder");
    return;
  }
  RefPtr<ImageArray> array = new ImageArray("C:\\GAME\\NAV.LZH");
  if (array->countEntries(0, 0) != kFrames) {
    state.SkipWithError("the navigable movie has not its frames");
    return;
  }
  // every item decodes to its frame
  for (int n : {1, 50, kFrames}) {
    RefPtr<ImageFrameBitmap> b = new ImageFrameBitmap(array.get(), n);
    RefPtr<Pict> p;
    b->picture(p);
    for (int y = 0; y < kHeight; ++y)
      if (!std::equal(p->row(y), p->row(y) + kWidth,
                      e.frames[static_cast<std::size_t>(n - 1)].begin() + std::ptrdiff_t(y) * kWidth)) {
        state.SkipWithError("an item does not decode to its frame");
        return;
      }
  }
  zmbv.open();
  benchanchor::RunBesideAnchor(
      state, "zmbv_seek",
      [&] {
        for (int n : picks) {
          // a new item each time: its picture is decoded afresh
          RefPtr<ImageFrameBitmap> b = new ImageFrameBitmap(array.get(), n + 1);
          RefPtr<Pict> p;
          b->picture(p);
          benchmark::DoNotOptimize(p.get());
        }
      },
      [&] {
        for (int n : picks) {
          zmbv.flush();
          zmbv.decode(packets[static_cast<std::size_t>(n)],
                      [](const AVFrame& f) { benchmark::DoNotOptimize(f.data[0]); });
        }
      });
}
BENCHMARK(BM_ImageArrayRandomItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
