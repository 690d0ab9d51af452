// One second of sound on all six channels: the plug-in decoding six stereo
// "WAVE" streams and mixing them into the output (serviced every 10 ms of a
// fake clock), beside libavcodec's IMA ADPCM decoder decoding the same
// number of codes (six stereo seconds, as QuickTime IMA packets) in the same
// run. Target (docs/PERFORMANCE.md's table): decoding and mixing no slower than
// libavcodec's decoding alone.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/sound_output.h"
#include "plugins/sound/sound_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/sound_resources.h"

namespace {

constexpr int kFrames = 22050;  // one second
constexpr int kChannels = 6;

std::vector<std::int16_t> Music(int frames) {
  std::vector<std::int16_t> left = testkit::Tone(frames, 1, 440, 9000),
                            right = testkit::Tone(frames, 1, 660, 7000);
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < frames; ++i) pcm.push_back(left[i]), pcm.push_back(right[i]);
  return pcm;
}

MsgWord Send(CDispatcher& bus, std::int32_t id, MsgWord a = 0, MsgWord b = 0) {
  MessageBuf<2> m(id, a, b);
  return bus.Send(&m);
}

void BM_SixChannelsOneSecond(benchmark::State& state) {
  plat::FakeClock clock(1000);
  plat::ScopedClock scoped(clock);
  plat::ClockSoundOutput output;
  plat::SetSoundOutput(&output);
  testkit::FakeBus bus;
  // A little more than a second, so that no sound ends inside the second.
  const std::string adpcm = testkit::EncodeIma(Music(kFrames + 4096), 2, {{0, 0}, {0, 0}});
  for (int c = 0; c < kChannels; ++c)
    bus.AddResource(static_cast<std::uint32_t>(10 + c), FourCC("WAVE"),
                    testkit::WriteWaveResource(2, {{0, 0}, {0, 0}}, adpcm));
  CSoundSubscriber sound;
  if (!sound.Init(&bus)) state.SkipWithError("no output");
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) Send(bus, MSG_SOUND_PLAY, 10 + c, c);
    for (int ms = 0; ms < 1000; ms += 10) {
      clock.Advance(10);
      Send(bus, MSG_SOUND_SERVICE);
    }
    Send(bus, MSG_SOUND_STOP, 0, 0);
    bus.ClearLog();
  }
  sound.DeInit();
  plat::SetSoundOutput(nullptr);
  state.SetItemsProcessed(state.iterations() * kChannels * kFrames);
}
BENCHMARK(BM_SixChannelsOneSecond)->Unit(benchmark::kMillisecond);

// The same codes as QuickTime IMA packets: per packet and channel a 2-byte
// header and 64 codes.
std::string QtPackets(const std::vector<std::int16_t>& stereo) {
  std::vector<std::int16_t> side[2];
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
    side[0].push_back(stereo[i]), side[1].push_back(stereo[i + 1]);
  const std::string codes[2] = {testkit::EncodeIma(side[0], 1, {{0, 0}}),
                                testkit::EncodeIma(side[1], 1, {{0, 0}})};
  std::string out;
  for (std::size_t p = 0; p + 32 <= codes[0].size(); p += 32)
    for (const std::string& c : codes) out += std::string(2, '\0') + c.substr(p, 32);
  return out;
}

void BM_LibavcodecImaDecode(benchmark::State& state) {
  const std::string packets = QtPackets(Music(kFrames + 64));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_QT);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no IMA decoder");
    return;
  }
  av_log_set_level(AV_LOG_ERROR);
  av_channel_layout_default(&ctx->ch_layout, 2);
  ctx->sample_rate = 22050;
  ctx->block_align = 0;  // one packet carries the whole second
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) < 0 || !pkt || !frame)
    state.SkipWithError("cannot open the decoder");
  std::int64_t decoded = 0;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) {
      av_new_packet(pkt, static_cast<int>(packets.size()));
      std::copy(packets.begin(), packets.end(), pkt->data);
      if (avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, frame) == 0) decoded += frame->nb_samples;
      av_packet_unref(pkt);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  state.SetItemsProcessed(decoded);
  state.counters["frames_per_pass"] = static_cast<double>(decoded) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LibavcodecImaDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
