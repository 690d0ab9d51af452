// Standard MIDI files as far as the music layer needs them: the checked
// structure (chunk lengths, variable-length numbers, track counts, running
// status) and the tempo map, which turns ticks into milliseconds. A file
// that fails the check is never given to a synthesizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct MidiTempoMap {
  int format = 0;  // 0, 1 or 2
  int tracks = 0;
  // Ticks a quarter note (metrical time), or for SMPTE time the frames a
  // second (24, 25, 29 for 29.97, 30) and the ticks a frame.
  int ticks_per_quarter = 0;
  int smpte_fps = 0;
  int ticks_per_frame = 0;
  struct Change {
    std::uint64_t tick;
    std::uint32_t us_per_quarter;
  };
  // Tempo changes in order of tick; metrical time only (SMPTE time has no
  // tempo). Before the first one a quarter lasts 500000 us.
  std::vector<Change> tempos;
  // The tick of the last event of the longest track.
  std::uint64_t end_tick = 0;

  bool Smpte() const { return smpte_fps != 0; }
  // Milliseconds from the start to the tick (rounded down).
  std::uint64_t MsAtTick(std::uint64_t tick) const;
  std::uint64_t LengthMs() const { return MsAtTick(end_tick); }
};

// Reads and checks a whole file held in memory; false with the reason in
// `why` (when given).
bool ReadMidiTempoMap(const std::uint8_t* data, std::size_t size, MidiTempoMap* out,
                      std::string* why = nullptr);

// The same for a file on disc: 0 read, 1 missing or unreadable, 16 not a
// MIDI file (or a broken one). The bytes are kept in `bytes` when given.
int ReadMidiFile(const std::string& hostPath, MidiTempoMap* out, std::vector<std::uint8_t>* bytes = nullptr,
                 std::string* why = nullptr);

// Rewrites a checked file into its header (six bytes long) and the track
// chunks the reader took, in their order: chunks of other names and whatever
// follows the last track are left out. FluidSynth's player walks chunks of
// other names its own way (it takes the words after such a chunk for more
// lengths, and a length with its top bit set for a step back, which can
// send it round the same bytes without end), so it is given tracks alone.
// False, the bytes unchanged, for a file that cannot be read.
bool MidiTracksOnly(std::vector<std::uint8_t>* bytes);

// Rewrites a checked file so that every channel event right after a meta or
// system-exclusive event carries its status byte. The reader lets running
// status go on across those events, as files written that way expect;
// FluidSynth's player takes them for the running status instead and stops
// reading the track there, so the tune would end at once. Only the track
// chunks are kept (as MidiTracksOnly does). False, the bytes unchanged, for a
// file that cannot be read.
bool MidiExplicitStatus(std::vector<std::uint8_t>* bytes);

// Rewrites a checked file in SMPTE time into quarter-note time that plays
// the same (for synthesizers that know only quarter-note time): the ticks
// stay as they are, a quarter becomes a second's worth of them (29.97 frames
// a second keep their length to a microsecond a second), every tempo event
// of the file (which SMPTE time ignores) gets that tempo, and a track holding
// only that tempo is added (a single-track file becomes format 1). False,
// the bytes unchanged, for a file not in SMPTE time or one that cannot be
// read.
bool MidiSmpteToMetrical(std::vector<std::uint8_t>* bytes);

}  // namespace plat
