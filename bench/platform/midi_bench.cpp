// One minute of a real tune rendered through the sequencer layer into a
// clock-driven output, beside FluidSynth's own file renderer on the same
// file (anchor). Each reports the minute against real time: "x_realtime" is
// how many minutes of music one minute of work renders.
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include "platform/clock.h"
#include "platform/sequencer.h"
#include "platform/sound_output.h"
#include "testkit/midi_files.h"

namespace {

constexpr int kRate = 22050;
constexpr int kSeconds = 60;
const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string RealTune() {
  const auto files = testkit::InstalledMidiFiles();
  return files.empty() ? std::string() : files.front();
}

void Quiet(int, const char*, void*) {}

void ReportRealtime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The layer: the engine's poll every 20 ms of a fake clock.
void BM_SequencerMinute(benchmark::State& state) {
  const std::string file = RealTune();
  if (file.empty()) {
    state.SkipWithError("no MIDI file installed");
    return;
  }
  plat::FakeClock clock(1000);
  plat::ClockSoundOutput out(false);
  plat::SetCurrentClock(&clock);
  plat::SetSoundOutput(&out);
  plat::Sequencer& seq = plat::CurrentSequencer();
  std::uint16_t dev = 0;
  std::uint16_t id = 0;
  if (seq.OpenDevice(&dev) != plat::MCIERR_NONE || seq.OpenFile(file, &id) != plat::MCIERR_NONE) {
    state.SkipWithError("the sequencer did not open");
  } else {
    for (auto _ : state) {
      seq.SeekToStart(id);
      seq.Play(id, [](std::uint32_t, std::uint16_t) {});
      for (int t = 0; t < kSeconds * 1000; t += 20) {
        clock.Advance(20);
        seq.Service();
      }
    }
    ReportRealtime(state);
  }
  seq.Close(id);
  seq.Close(dev);
  plat::SetSoundOutput(nullptr);
  plat::SetCurrentClock(nullptr);
}
BENCHMARK(BM_SequencerMinute)->Unit(benchmark::kMillisecond)->Iterations(2);

// Anchor: FluidSynth's file renderer, blocks of 64 frames for a minute.
void BM_FluidFileRendererMinute(benchmark::State& state) {
  const std::string file = RealTune();
  if (file.empty()) {
    state.SkipWithError("no MIDI file installed");
    return;
  }
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, &Quiet, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_settings_setstr(settings, "audio.file.name", "/dev/null");
  fluid_settings_setstr(settings, "audio.file.type", "raw");
  fluid_synth_t* synth = new_fluid_synth(settings);
  fluid_synth_sfload(synth, kFont, 1);
  int period = 64;
  fluid_settings_getint(settings, "audio.period-size", &period);
  for (auto _ : state) {
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add(player, file.c_str());
    fluid_player_play(player);
    fluid_file_renderer_t* renderer = new_fluid_file_renderer(synth);
    const long blocks = long(kRate) * kSeconds / period;
    for (long b = 0; b < blocks && renderer; ++b) fluid_file_renderer_process_block(renderer);
    if (renderer) delete_fluid_file_renderer(renderer);
    delete_fluid_player(player);
    fluid_synth_system_reset(synth);
  }
  ReportRealtime(state);
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
}
BENCHMARK(BM_FluidFileRendererMinute)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
