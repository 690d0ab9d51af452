// The segment mixer: eight overlapping segments of one second at 22050 Hz
// mixed into a PCM file (reading, volume, saturating adds and writing),
// beside a plain loop of as many saturating 16-bit additions in the same
// run.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/foundation/errors.h"
#include "engine/media/sound.h"
#include "engine/runtime/lists.h"
#include "testkit/engine_run.h"
#include "testkit/sound_files.h"

namespace {

constexpr int kRate = 22050;
constexpr int kSegments = 8;

testkit::BenchRun& Engine() {
  static testkit::BenchRun run("kf_bench_soundmixer");
  return run;
}

// Eight sounds of one second, each a segment starting 40 ms after the one
// before and ending with the others at one second.
RefPtr<Thing> SegmentList() {
  // the engine first: it sizes the memory pool afresh
  Engine();
  RefPtr<Thing> list(new ListValue());
  testkit::SoundFileSpec spec;
  spec.bits = 16;
  spec.rate_code = 2;
  for (int k = 0; k < kSegments; ++k) {
    std::vector<std::int16_t> samples(kRate);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = std::int16_t((int(i) * (k + 3)) % 16000 - 8000);
    // built in steps: GCC 12 at -O3 warns (wrongly) of an overlapping copy
    // for a literal plus a string
    std::string name = "S";
    name += std::to_string(k);
    name += ".SND";
    Engine().Drive().Write(name.c_str(), testkit::PcmSoundFile(spec, samples));
    RefPtr<Sound> sound(new Sound("C:\\GAME\\" + name));
    RefPtr<Thing> segment(new SoundSegment(sound.get(), 0, 1000 - 40 * k, 40 * k, k % 2 ? 80 : -1));
    RefPtr<Entry> e(new Entry(segment.get()));
    list->appendEntry(e.get());
  }
  return list;
}

void BM_MixEightSegments(benchmark::State& state) {
  RefPtr<Thing> list = SegmentList();
  RefPtr<SoundMixer> mixer(new SoundMixer());
  mixer->setSegments(list.get());
  mixer->setTarget("C:\\GAME\\OUT.SND");
  mixer->setCompressing(false);
  std::vector<std::int16_t> a(kRate * kSegments);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::int16_t((int(i) * 7) % 30000 - 15000);
  std::vector<std::int16_t> sum(kRate);
  benchanchor::RunBesideAnchor(
      state, "saturating_adds",
      [&] {
        if (!mixer->prepare()) {
          state.SkipWithError(Engine_currentMessage ? Engine_currentMessage : "the mixer did not start");
          return;
        }
        std::string error;
        while (mixer->pass() < 2 && mixer->mixBlock(&error)) {
        }
        benchmark::DoNotOptimize(mixer->pass());
      },
      [&] {
        std::fill(sum.begin(), sum.end(), 0);
        for (int k = 0; k < kSegments; ++k)
          for (int i = 0; i < kRate; ++i)
            sum[std::size_t(i)] =
                std::int16_t(std::clamp(sum[std::size_t(i)] + a[std::size_t(k * kRate + i)], -32768, 32767));
        benchmark::DoNotOptimize(sum.data());
      });
  mixer->stop();
}
BENCHMARK(BM_MixEightSegments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
