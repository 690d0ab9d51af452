// The engine's sound: the wave-out mix of four sounds beside a plain loop
// scaling each sample by the same volume (one fixed-point multiply) and
// adding it with saturation, and a minute of the compressed sound files'
// decoding beside libavcodec decoding as many IMA ADPCM samples, each pair
// in the same run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "anchor_ratio.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/media/sndfile.h"
#include "engine/media/wavemix.h"
#include "testkit/sound_files.h"

namespace {

constexpr int kRate = 22050;
constexpr int kMinute = kRate * 60;

std::vector<std::int16_t> Music(int frames, double a, double b) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    s[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(12000 * std::sin(i * a) + 6000 * std::sin(i * b) +
                                  static_cast<int>(std::int64_t{i} * 7919 % 2001) - 1000);
  }
  return s;
}

// The gain the mix gives a 16-bit sound at volume 1 ... 100, as a multiplier
// with 15 fraction bits: a right shift of 16 - c / 100 and a factor of
// 1 + (c mod 100) / 100 in quarters, where c = 16 x volume + 24.
int VolumeGainQ15(int volume) {
  const int c = 16 * volume + 24;
  const int quarters = 4 + (c % 100) / 25;
  return (quarters << 13) >> (16 - c / 100);
}

// One second of four sounds mixed into the ring at volumes 100, 90, 70 and
// 45 (all four volume factors), beside scaling each sound by the same gain
// with one multiply a sample and adding it with saturation.
void BM_WaveOutMixFourSounds(benchmark::State& state) {
  const std::vector<std::int16_t> sounds[4] = {Music(kRate, 0.031, 0.17), Music(kRate, 0.043, 0.11),
                                               Music(kRate, 0.057, 0.23), Music(kRate, 0.019, 0.29)};
  const int volumes[4] = {100, 90, 70, 45};
  std::vector<std::int16_t> ring(kRate);
  benchanchor::RunBesideAnchor(
      state, "scaled_saturating_adds",
      [&] {
        std::fill(ring.begin(), ring.end(), 0);
        for (int i = 0; i < 4; ++i) WaveMix_add16(ring.data(), sounds[i].data(), kRate, false, volumes[i], 0);
        benchmark::DoNotOptimize(ring.data());
      },
      [&] {
        std::fill(ring.begin(), ring.end(), 0);
        for (int i = 0; i < 4; ++i) {
          const auto& s = sounds[i];
          const int gain = VolumeGainQ15(volumes[i]);
          for (int k = 0; k < kRate; ++k) {
            const int sum =
                ring[static_cast<std::size_t>(k)] + ((s[static_cast<std::size_t>(k)] * gain) >> 15);
            ring[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
          }
        }
        benchmark::DoNotOptimize(ring.data());
      });
  state.SetItemsProcessed(state.iterations() * 4 * kRate);
}
BENCHMARK(BM_WaveOutMixFourSounds)->Unit(benchmark::kMicrosecond);

// IMA ADPCM as WAV blocks of 1024 bytes (mono): a 4-byte header and 2040
// nibbles, 2041 samples a block.
constexpr int kImaBlock = 1024;
constexpr int kImaSamplesPerBlock = 1 + (kImaBlock - 4) * 2;

std::vector<std::string> ImaBlocks(int samples) {
  std::vector<std::string> blocks;
  std::uint32_t seed = 12345;
  for (int done = 0; done < samples; done += kImaSamplesPerBlock) {
    std::string b(kImaBlock, '\0');
    b[2] = 40;  // step index
    for (int i = 4; i < kImaBlock; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Small steps up and down keep the signal moving without clipping.
      b[static_cast<std::size_t>(i)] = static_cast<char>((seed >> 16) & 0x33);
    }
    blocks.push_back(b);
  }
  return blocks;
}

void BM_AdpcmDecodeOneMinute(benchmark::State& state) {
  MemPool::resetForTesting(8 << 20);
  MemCache::resetForTesting(8 << 20);
  const auto samples = Music(kMinute, 0.031, 0.17);
  testkit::AdpcmFileSpec spec;
  spec.width = 4;
  spec.rate_code = 2;
  spec.block_size = 16384;
  std::vector<std::vector<std::int16_t>> blocks;
  for (std::size_t at = 0; at < samples.size(); at += 8192) {
    blocks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                        samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 8192)));
  }
  const std::string file = testkit::AdpcmSoundFile(spec, blocks);

  const auto ima = ImaBlocks(kMinute);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no IMA WAV decoder");
    return;
  }
  av_log_set_level(AV_LOG_ERROR);
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->sample_rate = kRate;
  ctx->block_align = kImaBlock;
  ctx->bits_per_coded_sample = 4;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) < 0 || !pkt || !frame) {
    state.SkipWithError("cannot open the decoder");
    return;
  }

  std::vector<std::uint8_t> out(32768);
  std::int64_t ours = 0;
  std::int64_t theirs = 0;
  benchanchor::RunBesideAnchor(
      state, "libavcodec_ima_wav",
      [&] {
        std::istringstream in(file);
        SndFileRead r;
        if (r.openOnStream(&in) != kSndOk) return;
        for (;;) {
          std::uint32_t n = static_cast<std::uint32_t>(out.size());
          if (r.read(out.data(), n) != kSndOk || n == 0) break;
          ours += n / 2;
        }
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        for (const std::string& b : ima) {
          av_new_packet(pkt, kImaBlock);
          std::copy(b.begin(), b.end(), pkt->data);
          if (avcodec_send_packet(ctx, pkt) == 0) {
            while (avcodec_receive_frame(ctx, frame) == 0) theirs += frame->nb_samples;
          }
          av_packet_unref(pkt);
        }
      });
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  state.SetItemsProcessed(ours);
  state.counters["samples_per_pass"] = static_cast<double>(ours) / static_cast<double>(state.iterations());
  state.counters["anchor_samples"] = static_cast<double>(theirs);
}
BENCHMARK(BM_AdpcmDecodeOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
