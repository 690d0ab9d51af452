// Our movie library: 100 frames of a 320 x 240 qtrle and a cinepak movie
// decoded and painted into a 32-bit surface through the ordinals the engine
// binds, beside libavformat, libavcodec and libswscale decoding the same
// frames and converting them to the same format.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "bench/engine/anchor_ratio.h"
#include "engine/media/qtw_abi.h"
#include "testkit/movie_files.h"

// Builds a test movie, opens it through functions looked up by ordinal, and times two passes over
// it. One pass drives a movie controller, which paints through the callbacks of a Surface; the
// other has Anchor demux, decode and convert the same file. The set-up and the disposal lie
// outside both timed passes, and each pass begins by going back to the start of the movie, so it
// can be repeated.
extern "C" void* QTW32_EntryPoint(int ordinal);

namespace {

constexpr int kW = 320, kH = 240, kFrames = 100;

// Nothing checks that Fn matches the ordinal: the cast accepts any pairing, so each call site must
// name the right function type for its number.
template <class Fn>
Fn At(int ordinal) {
  return reinterpret_cast<Fn>(QTW32_EntryPoint(ordinal));
}

struct Surface {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kW * kH);
  // The offset is counted in pixels before the cast to bytes, while the pitch is in bytes.
  // Position (10, 2) gives pixel 2 * 320 + 10 = 650, which is byte 2600, with a pitch of 1280.
  static std::uint8_t* Lock(void* c, int x, int y, int, int, int* pitch) {
    *pitch = kW * 4;
    return reinterpret_cast<std::uint8_t*>(static_cast<Surface*>(c)->pixels.data() + y * kW + x);
  }
  static void Unlock(void*) {}
  static int Width(void*) { return kW; }
  static int Height(void*) { return kH; }
};

// The file name carries the codec but not the pixel format, so two formats of one codec would ask
// for the same name. The caller takes an empty path as failure.
std::string MovieOf(const char* codec, const char* pixels) {
  testkit::MovieSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.frames = kFrames;
  spec.rate = 25;
  spec.video_codec = codec;
  spec.pixel_format = pixels;
  return testkit::SharedMovie(std::string("bench_") + codec + ".mov", spec).string();
}

// ffmpeg's own decoding of every frame to B G R X.
struct Anchor {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  int stream = -1;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kW * kH * 4);

  explicit Anchor(const std::string& file) {
    av_log_set_level(AV_LOG_QUIET);
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0) return;
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
  }
  // These calls all accept null, so members the constructor left unset after an early return need
  // no test here.
  ~Anchor() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  void convert() {
    // The source format is known only once a frame is decoded, so the scaler is made here and then
    // reused while the format stays the same.
    scaler = sws_getCachedContext(scaler, kW, kH, static_cast<AVPixelFormat>(frame->format), kW, kH,
                                  AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr);
    std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {kW * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, kH, planes, pitches);
  }
  void pass() {
    av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
    // Besides dropping old frames, the flush ends the drained state left by a pass that reached
    // the end of the file; without it the decoder would refuse new packets.
    avcodec_flush_buffers(decoder);
    int frames = 0;
    while (frames < kFrames) {
      const int got = avcodec_receive_frame(decoder, frame);
      if (got == 0) {
        convert();
        ++frames;
        continue;
      }
      if (got == AVERROR_EOF) break;
      if (av_read_frame(format, packet) < 0) {
        // The null packet starts draining: frames still held in the decoder come out on later
        // turns, then AVERROR_EOF ends the loop.
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
    }
    benchmark::DoNotOptimize(out.data());
  }
};

void BM_DecodeAndPaint(benchmark::State& state, const char* codec, const char* pixels) {
  const std::string file = MovieOf(codec, pixels);
  if (file.empty()) {
    state.SkipWithError("ffmpeg cannot make the movie");
    return;
  }
  std::intptr_t ref = 0;
  QtwMovie* movie = nullptr;
  if (At<QtwOpenMovieFile>(149)(file.c_str(), &ref, 0) != 0 ||
      At<QtwNewMovieFromFile>(147)(&movie, ref, 0, 0, 0, 0) != 0) {
    state.SkipWithError("the library cannot open the movie");
    return;
  }
  At<QtwCloseMovieFile>(104)(ref);
  Surface surface;
  // The surface address comes back to Lock as its first argument. The window points to s and s to
  // surface, so all three must outlive the controller.
  const QtwSurface s{&surface, &Surface::Lock, &Surface::Unlock, &Surface::Width, &Surface::Height};
  QtwWindow window{0, 0, kW, kH, 1, &s};
  const QtwRect rect{0, 0, kW, kH};
  QtwController* c = At<QtwNewController>(145)(movie, &rect, kQtwScaleMovieToFit | kQtwNotVisible, &window);
  At<QtwSetMovieActive>(154)(movie, 1);
  auto act = At<QtwDoAction>(161);
  const std::int32_t scale = At<QtwGetMovieTimeScale>(132)(movie);
  Anchor anchor(file);
  benchanchor::RunBesideAnchor(
      state, "ffmpeg",
      [&] {
        QtwTimeRecord start{0, 0, scale};
        act(c, kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&start));
        // Counting from 1 gives 99 steps, the jump to time 0 accounting for the first of the 100
        // frames.
        for (int f = 1; f < kFrames; ++f) act(c, kQtwActionStep, 1);
        benchmark::DoNotOptimize(surface.pixels.data());
      },
      [&] { anchor.pass(); });
  // The controller was made on the movie, so it goes first.
  At<QtwDisposeController>(110)(c);
  At<QtwDisposeMovie>(109)(movie);
}

BENCHMARK_CAPTURE(BM_DecodeAndPaint, qtrle, "qtrle", "rgb24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndPaint, cinepak, "cinepak", "rgb24")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
