// Puts the anchor beside a benchmark in the same run: after the timed loop
// the anchor runs as many passes (within a time bound), and the counter
// "x_<anchor>" gives the benchmark's time per pass over the anchor's, so
// that the ratio can be read off one line of the output.
//
// Both sides are timed by the CPU clock of this thread (AnchorClock::kCpu,
// the default): on a loaded machine the wall clock also counts the time
// other processes held the core, and the ratio swings with the load. Work
// that runs elsewhere is not on that clock: when child processes (counted
// once waited for) or other threads of this process used more than a
// twentieth of this thread's CPU time during the runs, both sides are timed
// by the wall clock instead, and the counter "anchor_wall_clock" (1) says so.
// AnchorClock::kWall times both sides by the wall clock outright.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

namespace benchanchor {

enum class AnchorClock {
  kCpu,   // this thread's CPU time, or the wall clock for work done elsewhere
  kWall,  // the wall clock
};

// An anchor and the name its counter takes ("x_" + name).
template <class Fn>
struct Anchor {
  const char* name;
  Fn fn;
};
template <class Fn>
Anchor(const char*, Fn) -> Anchor<Fn>;

namespace detail {

inline double ClockNs(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

inline double ChildrenCpuNs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e9 +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) * 1e3;
}

// The clocks at one moment.
struct Mark {
  std::chrono::steady_clock::time_point wall;
  double thread_ns;
  double process_ns;
  double children_ns;

  static Mark Now() {
    Mark m;
    m.children_ns = ChildrenCpuNs();
    m.process_ns = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
    m.thread_ns = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    m.wall = std::chrono::steady_clock::now();
    return m;
  }
};

// The time between two marks, by each clock.
struct Span {
  double wall_ns = 0;
  double thread_ns = 0;
  double elsewhere_ns = 0;  // other threads and waited-for children

  Span() = default;
  Span(const Mark& a, const Mark& b)
      : wall_ns(std::chrono::duration<double, std::nano>(b.wall - a.wall).count()),
        thread_ns(b.thread_ns - a.thread_ns),
        elsewhere_ns(std::max(0.0, (b.process_ns - a.process_ns) - thread_ns) +
                     (b.children_ns - a.children_ns)) {}
  bool RanElsewhere() const { return elsewhere_ns > thread_ns / 20; }
  double Ns(bool wall) const { return wall ? wall_ns : thread_ns; }
};

// Runs `anchor` `passes` times (at least once), in batches that double with
// the clock read between them only, so that its passes are timed as bare as
// ours; stops early once the wall clock passes `bound_ns`. Answers the
// passes run.
template <class Fn>
std::int64_t RunAnchor(Fn& anchor, std::int64_t passes, double bound_ns, Span* span) {
  const Mark start = Mark::Now();
  std::int64_t done = 0;
  for (std::int64_t batch = 1; done < passes; batch *= 2) {
    const std::int64_t n = std::min(batch, passes - done);
    for (std::int64_t i = 0; i < n; ++i) anchor();
    done += n;
    if (std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start.wall).count() >
        bound_ns)
      break;
  }
  *span = Span(start, Mark::Now());
  return done;
}

}  // namespace detail

// Runs `ours` in the benchmark's loop and each anchor as many times after it
// (at least once, at most for about as long again and 50 ms), and sets a
// counter "x_<name>" for each.
template <class Ours, class... Fns>
void RunBesideAnchors(benchmark::State& state, AnchorClock clock, Ours&& ours, Anchor<Fns>... anchors) {
  const detail::Mark start = detail::Mark::Now();
  for (auto _ : state) ours();
  const detail::Span our_span(start, detail::Mark::Now());
  const std::int64_t passes = std::max<std::int64_t>(1, static_cast<std::int64_t>(state.iterations()));
  const double bound_ns = our_span.wall_ns + 50e6;

  constexpr std::size_t kCount = sizeof...(Fns);
  detail::Span spans[kCount];
  std::int64_t done[kCount];
  std::size_t i = 0;
  ((done[i] = detail::RunAnchor(anchors.fn, passes, bound_ns, &spans[i]), ++i), ...);

  bool wall = clock == AnchorClock::kWall;
  if (!wall) {
    wall = our_span.RanElsewhere();
    for (const detail::Span& s : spans) wall = wall || s.RanElsewhere();
    if (wall) state.counters["anchor_wall_clock"] = 1;
  }
  const double per_ours = our_span.Ns(wall) / static_cast<double>(passes);
  i = 0;
  (
      [&](const char* name) {
        const double per_anchor = spans[i].Ns(wall) / static_cast<double>(done[i]);
        state.counters[std::string("x_") + name] = per_anchor > 0 ? per_ours / per_anchor : 0.0;
        ++i;
      }(anchors.name),
      ...);
}

// The same with one anchor.
template <class Ours, class AnchorFn>
void RunBesideAnchor(benchmark::State& state, const char* anchor_name, Ours&& ours, AnchorFn&& anchor,
                     AnchorClock clock = AnchorClock::kCpu) {
  RunBesideAnchors(state, clock, ours, Anchor<AnchorFn&>{anchor_name, anchor});
}

}  // namespace benchanchor
