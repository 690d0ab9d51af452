// A hundred frames of a 640 x 480 movie: the video plug-in decoding each
// into a sprite image (lock, decode, copy, changed area, unlock, frame
// event), beside libavcodec decoding the same frames and libswscale turning
// them into 32-bit B G R A pixels, in the same run. Target (docs/PERFORMANCE.md's
// table): the plug-in's own work (everything beyond the anchor) under a
// tenth of the anchor.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "platform/winpath.h"
#include "player/message_bus.h"
#include "plugins/video/video_subscriber.h"
#include "testkit/movie_files.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 100;

// The movie is made on the first call and shared by both benchmarks. An empty path means that it
// could not be made, so callers test for that first.
const std::filesystem::path& Movie() {
  static const std::filesystem::path kFile = [] {
    testkit::MovieSpec spec;
    spec.width = kW;
    spec.height = kH;
    spec.frames = kFrames;
    spec.rate = 25;
    spec.extra = "-q:v 4";
    return testkit::SharedMovie("bench.avi", spec);
  }();
  return kFile;
}

// The settings and the background image, answered without any other work.
class Stand final : public CSubscriber {
 public:
  explicit Stand(const std::string& path) : path_(path) {}
  const char* GetName() override { return "stand"; }
  bool Init(CDispatcher* bus) override {
    bus->Subscribe(this, MSG_INI_GET_INT, MSG_INI_GET_INT);
    bus->Subscribe(this, MSG_INI_GET_PATH, MSG_INI_GET_PATH);
    // Subscribes to a whole range of ids, which has to include MSG_LOCK_IMAGE, as that has no
    // subscription of its own. The others in the range get the default answer of 1.
    bus->Subscribe(this, MSG_INVALIDATE_RECT, MSG_UNLOCK_IMAGE);
    return true;
  }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    switch (msg->id) {
      // FPS is answered with 25, the rate the movie was made with; any other name gets the
      // message's own third argument back.
      case MSG_INI_GET_INT:
        *result = std::strcmp(msg->PtrArg<const char>(1), "FPS") == 0 ? 25 : msg->Arg(2);
        return 1;
      case MSG_INI_GET_PATH:
        std::strcpy(msg->PtrArg<char>(3), path_.c_str());
        *result = static_cast<MsgWord>(path_.size());
        return 1;
      case MSG_LOCK_IMAGE: {
        std::int32_t info[6] = {1, 0, kW, kH, kW * 4, 0x200001};
        // Fills the second cell, left 0 above, with the address of the pixels. A cell has 32 bits,
        // hence the LowBlock for the pixels. Every lock hands out the same block, so each frame
        // overwrites the one before.
        plat::PtrToCell(pixels_.get(), &info[1]);
        std::memcpy(msg->PtrArg<std::int32_t>(3), info, sizeof info);
        *result = 1;
        return 1;
      }
      default:
        *result = 1;
        return 1;
    }
  }

 private:
  std::string path_;
  plat::LowBlock pixels_{kW * kH * 4};
};

MsgWord Send(CDispatcher& bus, std::int32_t id, MsgWord a = 0, MsgWord b = 0) {
  // The 8 goes out as the fifth argument of every message sent here, ticks included.
  MessageBuf<5> m(id, a, b, 0, 0, 8);  // open flags 8: the movie loops
  return bus.Send(&m);
}

void BM_PluginHundredFramesIntoAnImage(benchmark::State& state) {
  if (Movie().empty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  plat::DriveMap drives;
  drives.Map('C', Movie().parent_path());
  // The map is a local variable, so it is unset again before the function returns. It must be in
  // place before the movie is opened by its C: path.
  plat::SetCurrentDriveMap(&drives);
  CMessageBus bus;
  Stand stand("C:\\" + Movie().filename().string());
  stand.Init(&bus);
  CVideoSubscriber video;
  video.Init(&bus);
  // No return here: after SkipWithError the loop below runs no iterations, and the clean-up after
  // it still takes place.
  if (Send(bus, MSG_MOVIE_OPEN, 1) != 1) state.SkipWithError("the movie did not open");
  // The movie is not reopened between iterations, which is why it has to loop.
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f) Send(bus, MSG_TICK, 1);
  video.DeInit();
  plat::SetCurrentDriveMap(nullptr);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PluginHundredFramesIntoAnImage)->Unit(benchmark::kMillisecond);

// The anchor: the same frames decoded and converted, nothing else.
void BM_FfmpegHundredFramesToBgra(benchmark::State& state) {
  if (Movie().empty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 4);
  for (auto _ : state) {
    // Each iteration opens the file anew to start at the first frame; opening and probing are kept
    // out of the time.
    state.PauseTiming();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, Movie().c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0) {
      state.SkipWithError("libavformat cannot open the movie");
      break;
    }
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[vi]->codecpar);
    // Has to be set before avcodec_open2; it keeps the decoding on a single thread.
    dec->thread_count = 1;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    state.ResumeTiming();
    int done = 0;
    // Takes frames until the decoder wants more input, has ended, or kFrames is reached. The
    // scaler is created at the first frame, within the timed part, and reused while size and
    // format stay the same.
    auto take = [&] {
      while (done < kFrames && avcodec_receive_frame(dec, frame) == 0) {
        sws = sws_getCachedContext(sws, frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {kW * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        ++done;
        av_frame_unref(frame);
      }
    };
    while (done < kFrames && av_read_frame(fmt, packet) >= 0) {
      if (packet->stream_index == vi) avcodec_send_packet(dec, packet);
      av_packet_unref(packet);
      take();
    }
    // A null packet tells the decoder that the input has ended, so that it gives out frames it
    // still holds back. If all 100 are done already, take does nothing.
    avcodec_send_packet(dec, nullptr);
    take();
    benchmark::DoNotOptimize(out.data());
    // Freeing is not timed either, but the timer must be running again when the iteration ends.
    state.PauseTiming();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    state.ResumeTiming();
  }
  // Counting frames as items makes the reported rate frames per second, comparable with the
  // plug-in's.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FfmpegHundredFramesToBgra)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
