/*
 * Builds Standard MIDI files in memory as byte strings. The event methods of the writer all end in
 * Raw, which appends to the newest track and opens one if there is none yet; Bytes then puts the
 * file header and the track lengths around what was gathered. End-of-track events are not added by
 * themselves, so the caller writes them. A separate search lists MIDI files found on the system.
 */
#include "testkit/midi_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace testkit {

std::string MidiVarLen(std::uint32_t value) {
  // Seven bits go in each byte, lowest group last, and every byte but the last has its high bit
  // set: 480 becomes 0x83 0x60.
  std::string out(1, char(value & 0x7F));
  while ((value >>= 7) != 0) out.insert(out.begin(), char(0x80 | (value & 0x7F)));
  return out;
}

std::uint16_t MidiSmpteDivision(int fps, int ticksPerFrame) {
  // SMPTE time is marked by a negative frame rate in the high byte: 25 frames of 40 ticks give
  // 0xE7 and 0x28, so 0xE728.
  return std::uint16_t((std::uint8_t(-fps) << 8) | (ticksPerFrame & 0xFF));
}

MidiWriter& MidiWriter::Track() {
  tracks_.emplace_back();
  // Running status must not reach across tracks, so the first channel event of the new one writes
  // its status byte.
  last_status_ = 0;
  return *this;
}

MidiWriter& MidiWriter::Raw(const std::string& bytes) {
  if (tracks_.empty()) Track();
  tracks_.back() += bytes;
  return *this;
}

MidiWriter& MidiWriter::Channel(std::uint32_t delta, std::uint8_t status, std::vector<std::uint8_t> data) {
  std::string e = MidiVarLen(delta);
  if (!(running_status_ && status == last_status_)) e += char(status);
  last_status_ = status;
  for (std::uint8_t b : data) e += char(b);
  return Raw(e);
}

MidiWriter& MidiWriter::Meta(std::uint32_t delta, std::uint8_t type, const std::string& data) {
  return Raw(MidiVarLen(delta) + char(0xFF) + char(type) + MidiVarLen(std::uint32_t(data.size())) + data);
}

MidiWriter& MidiWriter::Tempo(std::uint32_t delta, std::uint32_t us) {
  // The tempo takes three bytes, highest first: 500000 is 07 A1 20. Bits above the lowest 24 are
  // lost.
  return Meta(delta, 0x51, std::string{char(us >> 16), char(us >> 8), char(us)});
}

MidiWriter& MidiWriter::Program(std::uint32_t delta, int channel, int program) {
  return Channel(delta, std::uint8_t(0xC0 | channel), {std::uint8_t(program)});
}

MidiWriter& MidiWriter::NoteOn(std::uint32_t delta, int channel, int key, int velocity) {
  return Channel(delta, std::uint8_t(0x90 | channel), {std::uint8_t(key), std::uint8_t(velocity)});
}

MidiWriter& MidiWriter::NoteOff(std::uint32_t delta, int channel, int key) {
  // a note-on of velocity 0, so that running status can carry it
  return NoteOn(delta, channel, key, 0);
}

MidiWriter& MidiWriter::EndOfTrack(std::uint32_t delta) { return Meta(delta, 0x2F, ""); }

std::string MidiWriter::Bytes() const {
  auto be = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The override changes only the number in the header; the tracks written below stay the same.
  const int count = header_tracks_ ? header_tracks_ : int(tracks_.size());
  std::string out =
      "MThd" + be(6, 4) + be(std::uint32_t(format_), 2) + be(std::uint32_t(count), 2) + be(division_, 2);
  for (const std::string& t : tracks_) out += "MTrk" + be(std::uint32_t(t.size()), 4) + t;
  return out;
}

std::string MidiScale(int notes, std::uint32_t usPerQuarter, std::uint16_t ticksPerQuarter) {
  MidiWriter w(0, ticksPerQuarter);
  w.Track().Tempo(0, usPerQuarter).Program(0, 0, 0);
  for (int i = 0; i < notes; ++i) {
    const int key = 60 + (i % 12);
    // The note-off carries the whole quarter as its delta and the next note-on has 0, so each note
    // starts as the one before it ends.
    w.NoteOn(0, 0, key, 100).NoteOff(ticksPerQuarter, 0, key);
  }
  return w.EndOfTrack().Bytes();
}

std::vector<std::string> InstalledMidiFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const char* dir : {"/usr/share/games/planetblupi/music", "/usr/share/planetblupi/music"}) {
    // With the error code a missing folder gives an empty loop instead of an exception.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".mid" || ext == ".MID") out.push_back(e.path().string());
    }
  }
  // Directory order is unspecified, so sorting keeps the list the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testkit
