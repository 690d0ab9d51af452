// MIDI files through the tempo-map reader and, when it takes them, through
// the rewrite of SMPTE time and FluidSynth's player for a bounded stretch:
// what the reader accepts must never upset the player.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fluidsynth.h>

#include "platform/midi_file.h"

namespace {

void Quiet(int, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::MidiTempoMap map;
  if (!plat::ReadMidiTempoMap(data, size, &map)) return 0;
  (void)map.LengthMs();
  (void)map.MsAtTick(map.end_tick / 2);
  static fluid_settings_t* settings = [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, &Quiet, nullptr);
    fluid_settings_t* s = new_fluid_settings();
    fluid_settings_setnum(s, "synth.sample-rate", 22050);
    fluid_settings_setstr(s, "player.timing-source", "sample");
    return s;
  }();
  static fluid_synth_t* synth = new_fluid_synth(settings);
  // as the sequencer hands it over: tracks alone, status bytes written out
  // after meta and system-exclusive events, SMPTE time rewritten, each read
  // again the same
  std::vector<std::uint8_t> bytes(data, data + size);
  plat::MidiTempoMap tracks;
  if (!plat::MidiTracksOnly(&bytes) || !plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &tracks) ||
      tracks.end_tick != map.end_tick || tracks.tempos.size() != map.tempos.size())
    __builtin_trap();
  plat::MidiTempoMap stated;
  if (!plat::MidiExplicitStatus(&bytes) || !plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &stated) ||
      stated.end_tick != map.end_tick || stated.tempos.size() != map.tempos.size())
    __builtin_trap();
  if (plat::MidiSmpteToMetrical(&bytes)) {
    plat::MidiTempoMap again;
    if (!plat::ReadMidiTempoMap(bytes.data(), bytes.size(), &again) || again.Smpte() ||
        again.end_tick != map.end_tick)
      __builtin_trap();
  }
  fluid_player_t* player = new_fluid_player(synth);
  fluid_player_add_mem(player, bytes.data(), bytes.size());
  fluid_player_play(player);
  std::vector<std::int16_t> buffer(2 * 256);
  // a quarter of a second of play at most
  for (int i = 0; i < 22 && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING; ++i)
    fluid_synth_write_s16(synth, 256, buffer.data(), 0, 2, buffer.data(), 1, 2);
  fluid_player_stop(player);
  delete_fluid_player(player);
  fluid_synth_system_reset(synth);
  return 0;
}
