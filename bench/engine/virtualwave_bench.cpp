// The virtual wave driver's queue: a minute of 22050 Hz 16-bit mono in
// buffers of a tenth of a second, each queued through its message handler,
// read by the nameless sound's reader and handed back to the driver once it
// is due (the clock moving on a tenth of a second a buffer), beside a plain
// std::deque that queues, copies out and marks done the same buffers in the
// same run.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "anchor_ratio.h"
#include "engine/display/vgawin.h"
#include "engine/media/virtualwave.h"
#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"
#include "platform/window.h"
#include "testkit/virtual_wave_world.h"

namespace {

constexpr std::uint32_t kBufferBytes = 4410;  // a tenth of a second
constexpr int kBuffers = 600;                 // a minute
constexpr int kRing = 20;

// The engine listening, and a ring of client buffers in 16:16 blocks.
struct Setup : testkit::VirtualWaveWorld {
  Setup() {
    for (int k = 0; k < kRing; ++k) {
      headers[k] = plat::WowGlobalAllocLock16(0, plat::kWaveHdr16Bytes, nullptr);
      data[k] = plat::WowGlobalAllocLock16(0, kBufferBytes, nullptr);
      auto* h = static_cast<std::uint8_t*>(plat::WowGetVdmPointerFix(headers[k], plat::kWaveHdr16Bytes, 1));
      le::Put32(h + plat::kWaveHdr16Data, data[k]);
      le::Put32(h + plat::kWaveHdr16Length, kBufferBytes);
      plat::WowGetVdmPointerUnfix(headers[k]);
      auto* d = static_cast<std::uint8_t*>(plat::WowGetVdmPointerFix(data[k], kBufferBytes, 1));
      for (std::uint32_t i = 0; i < kBufferBytes; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + k);
      plat::WowGetVdmPointerUnfix(data[k]);
    }
  }

  std::uint32_t headers[kRing] = {};
  std::uint32_t data[kRing] = {};
};

void BM_VirtualQueueOneMinute(benchmark::State& state) {
  Setup s;
  std::vector<std::uint8_t> out(kBufferBytes);
  // the anchor's buffers: the same bytes, a done flag each
  std::vector<std::vector<std::uint8_t>> plain(kRing, std::vector<std::uint8_t>(kBufferBytes, 1));
  std::vector<std::uint32_t> flags(kRing, 0);
  benchanchor::RunBesideAnchor(
      state, "deque_copy",
      [&] {
        for (int k = 0; k < kBuffers; ++k) {
          ZulOut_QueueBuf(0, static_cast<std::intptr_t>(s.headers[k % kRing]));
          std::uint32_t n = kBufferBytes;
          s.reader->read(out.data(), n);
          benchmark::DoNotOptimize(out.data());
          s.clock.Advance(100);
        }
        ZulOut_QueueBuf(0, 0);  // the last one goes back too
      },
      [&] {
        std::deque<int> queue;
        for (int k = 0; k < kBuffers; ++k) {
          queue.push_back(k % kRing);
          const int b = queue.front();
          queue.pop_front();
          std::memcpy(out.data(), plain[static_cast<std::size_t>(b)].data(), kBufferBytes);
          benchmark::DoNotOptimize(out.data());
          flags[static_cast<std::size_t>(b)] |= plat::WHDR_DONE;
        }
        benchmark::DoNotOptimize(flags.data());
      });
  state.SetItemsProcessed(state.iterations() * kBuffers);
  state.SetBytesProcessed(state.iterations() * kBuffers * kBufferBytes);
}
BENCHMARK(BM_VirtualQueueOneMinute)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
