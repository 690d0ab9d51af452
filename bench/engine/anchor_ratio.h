// Puts the anchor beside a benchmark in the same run: after the timed loop
// the anchor runs as many passes (within a time bound), and the counter
// "x_<anchor>" gives the benchmark's time per pass over the anchor's, so
// that the ratio can be read off one line of the output.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

namespace benchanchor {

// Runs `ours` in the benchmark's loop and `anchor` as many times after it
// (at least once, at most for about twice as long again), and sets the
// counter.
template <class Ours, class Anchor>
void RunBesideAnchor(benchmark::State& state, const char* anchor_name, Ours&& ours, Anchor&& anchor) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (auto _ : state) ours();
  const double ours_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const std::int64_t passes = std::max<std::int64_t>(1, static_cast<std::int64_t>(state.iterations()));
  // The anchor runs in batches that double, the clock read between them
  // only, so that its passes are timed as bare as ours.
  const auto bound = std::chrono::duration<double, std::nano>(ours_ns) + std::chrono::milliseconds(50);
  const auto anchor_start = Clock::now();
  std::int64_t done = 0;
  for (std::int64_t batch = 1; done < passes; batch *= 2) {
    const std::int64_t n = std::min(batch, passes - done);
    for (std::int64_t i = 0; i < n; ++i) anchor();
    done += n;
    if (Clock::now() - anchor_start > bound) break;
  }
  const double anchor_ns = std::chrono::duration<double, std::nano>(Clock::now() - anchor_start).count();
  const double per_ours = ours_ns / static_cast<double>(passes);
  const double per_anchor = anchor_ns / static_cast<double>(done);
  state.counters[std::string("x_") + anchor_name] = per_anchor > 0 ? per_ours / per_anchor : 0.0;
}

}  // namespace benchanchor
