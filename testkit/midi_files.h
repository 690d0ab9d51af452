// Standard MIDI files written for tests: formats 0 and 1 (and 2), tempo
// changes, running status and SMPTE time division. Tracks are built event
// by event; nothing is checked, so broken files are as easy to write as
// good ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// A variable-length number.
std::string MidiVarLen(std::uint32_t value);
// The division word of SMPTE time: frames a second (24, 25, 29, 30) and
// ticks a frame.
std::uint16_t MidiSmpteDivision(int fps, int ticksPerFrame);

class MidiWriter {
 public:
  MidiWriter(int format, std::uint16_t division) : format_(format), division_(division) {}

  // Leaves out a channel status byte equal to the one before it.
  MidiWriter& RunningStatus(bool on) {
    running_status_ = on;
    return *this;
  }
  // Starts the next track.
  MidiWriter& Track();
  MidiWriter& Tempo(std::uint32_t delta, std::uint32_t usPerQuarter);
  MidiWriter& Program(std::uint32_t delta, int channel, int program);
  MidiWriter& NoteOn(std::uint32_t delta, int channel, int key, int velocity);
  MidiWriter& NoteOff(std::uint32_t delta, int channel, int key);
  // A channel event of the status byte and its data bytes.
  MidiWriter& Channel(std::uint32_t delta, std::uint8_t status, std::vector<std::uint8_t> data);
  // A meta event of the type and data.
  MidiWriter& Meta(std::uint32_t delta, std::uint8_t type, const std::string& data);
  // Bytes as they stand (delta time included by the caller).
  MidiWriter& Raw(const std::string& bytes);
  MidiWriter& EndOfTrack(std::uint32_t delta = 0);
  // Overrides the track count the header gives (0: the real count).
  MidiWriter& HeaderTracks(int count) {
    header_tracks_ = count;
    return *this;
  }

  std::string Bytes() const;

 private:
  int format_;
  std::uint16_t division_;
  bool running_status_ = false;
  int header_tracks_ = 0;
  std::uint8_t last_status_ = 0;
  std::vector<std::string> tracks_;
};

// A tune of `notes` quarter notes (a scale on the piano) at the tempo, in
// format 0, ending with the last note.
std::string MidiScale(int notes, std::uint32_t usPerQuarter, std::uint16_t ticksPerQuarter = 480);

// Real MIDI files installed on the system for tests (may be empty).
std::vector<std::string> InstalledMidiFiles();

}  // namespace testkit
