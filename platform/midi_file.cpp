/*
 * Checks a Standard MIDI file held in memory, builds its tempo map and rewrites the bytes for
 * players that accept less. ReadMap checks the header and steps from chunk to chunk, while
 * ReadTrack checks the events of each track and adds to the one map they share; on request they
 * also note where tempo bodies and track chunks lie. The rewriters run ReadMap first, work from
 * those positions, and change the caller's vector only after the last check that can fail.
 * ReadMidiFile loads a file from disc and puts it through the same check.
 */
#include "platform/midi_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

namespace plat {

namespace {

// Shifts single bytes instead of casting the pointer, because a chunk's fields can start at any
// address; the high byte comes first.
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// A walk through one track's bytes.
struct TrackReader {
  const std::uint8_t* p;
  const std::uint8_t* end;

  // A variable-length number: at most four bytes, all inside the track.
  bool Number(std::uint32_t* out) {
    // Each byte adds seven bits, and a set top bit means another follows: 0x81 0x48 gives 1 << 7 |
    // 0x48 = 200. Four bytes hold at most 0x0FFFFFFF, so `v` cannot overflow; a fourth byte that
    // still asks for more is refused.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p >= end) return false;
      const std::uint8_t b = *p++;
      v = v << 7 | (b & 0x7Fu);
      if (!(b & 0x80)) {
        *out = v;
        return true;
      }
    }
    return false;
  }
  bool Skip(std::uint32_t n) {
    // The count is compared with what is left before the pointer moves, so `p` never passes `end`
    // and the difference never goes negative.
    if (static_cast<std::size_t>(end - p) < n) return false;
    p += n;
    return true;
  }
};

// Bytes of data after a channel status byte.
int ChannelDataBytes(std::uint8_t status) {
  // The low nibble is the channel and is masked off: 0xC5 (program change) takes one data byte,
  // 0x93 (note on) takes two.
  const std::uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// `tempo_bodies` (when given) gets where each tempo event's three bytes are.
bool ReadTrack(const std::uint8_t* data, std::size_t size, MidiTempoMap* map, std::string* why,
               std::vector<const std::uint8_t*>* tempo_bodies = nullptr) {
  // Adds up the delta times into an absolute tick and stops at the first broken rule. By then
  // `map` may hold part of the track, which is why ReadMap passes a local map and drops it on
  // failure.
  TrackReader r{data, data + size};
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (r.p < r.end) {
    std::uint32_t delta = 0;
    if (!r.Number(&delta)) return Fail(why, "bad delta time");
    tick += delta;
    if (r.p >= r.end) return Fail(why, "event missing after its delta time");
    std::uint8_t status = *r.p;
    if (status < 0x80) {
      // running status: the previous channel status stands
      if (running == 0) return Fail(why, "data byte without a status");
      // The byte at `p` is already the first data byte, so it is not consumed here; only a written
      // status byte moves the pointer.
      status = running;
    } else {
      ++r.p;
    }
    if (status < 0xF0) {
      // Only channel statuses are remembered, so a meta or system-exclusive event leaves `running`
      // as it was.
      running = status;
      const int n = ChannelDataBytes(status);
      if (r.end - r.p < n) return Fail(why, "event cut short");
      for (int i = 0; i < n; ++i)
        if (r.p[i] & 0x80) return Fail(why, "status byte inside an event");
      r.p += n;
    } else if (status == 0xFF) {
      if (r.p >= r.end) return Fail(why, "meta event cut short");
      const std::uint8_t type = *r.p++;
      std::uint32_t len = 0;
      if (!r.Number(&len)) return Fail(why, "bad meta event length");
      const std::uint8_t* body = r.p;
      if (!r.Skip(len)) return Fail(why, "meta event runs past its track");
      if (type == 0x51) {
        if (len != 3) return Fail(why, "tempo event of the wrong length");
        const std::uint32_t us = std::uint32_t{body[0]} << 16 | std::uint32_t{body[1]} << 8 | body[2];
        if (us == 0) return Fail(why, "tempo of zero");
        // In SMPTE time the tempo is not recorded, but its place still is, for MidiSmpteToMetrical
        // to overwrite. ReadMap sets the time division before it reads any track, so Smpte()
        // already answers correctly here.
        if (!map->Smpte()) map->tempos.push_back({tick, us});
        if (tempo_bodies) tempo_bodies->push_back(body);
      } else if (type == 0x2F) {
        // The end event's own delta time counts, so silence written before it belongs to the
        // length.
        map->end_tick = std::max(map->end_tick, tick);
        return true;  // whatever follows the end of the track is not played
      }
    } else if (status == 0xF0 || status == 0xF7) {
      std::uint32_t len = 0;
      if (!r.Number(&len)) return Fail(why, "bad system exclusive length");
      if (!r.Skip(len)) return Fail(why, "system exclusive runs past its track");
    } else {
      return Fail(why, "system message in a file");
    }
    map->end_tick = std::max(map->end_tick, tick);
  }
  return true;
}

}  // namespace

std::uint64_t MidiTempoMap::MsAtTick(std::uint64_t tick) const {
  if (Smpte()) {
    // 29 stands for 29.97 frames a second
    const std::uint64_t frames_x100 = smpte_fps == 29 ? 2997 : std::uint64_t(smpte_fps) * 100;
    const std::uint64_t per_second_x100 = frames_x100 * std::uint64_t(ticks_per_frame);
    // With 25 frames a second and 40 ticks a frame this is tick * 100000 / 100000, one millisecond
    // a tick.
    return per_second_x100 == 0 ? 0 : tick * 100000 / per_second_x100;
  }
  if (ticks_per_quarter <= 0) return 0;
  // microseconds x ticks-per-quarter, summed exactly, divided once
  unsigned __int128 us_x_tpq = 0;
  std::uint64_t at = 0;
  std::uint32_t tempo = 500000;
  // Needs the tempos sorted by tick, as ReadMap leaves them. With 480 ticks a quarter and a change
  // to 250000 us at tick 480, tick 960 gives 480 * 500000 + 480 * 250000 = 360000000, and dividing
  // by 480 * 1000 makes 750 ms.
  for (const Change& c : tempos) {
    // A change at the asked tick itself affects only later time. Stopping here also keeps `tick -
    // at` from wrapping below zero.
    if (c.tick >= tick) break;
    us_x_tpq += static_cast<unsigned __int128>(c.tick - at) * tempo;
    at = c.tick;
    tempo = c.us_per_quarter;
  }
  us_x_tpq += static_cast<unsigned __int128>(tick - at) * tempo;
  return static_cast<std::uint64_t>(us_x_tpq / (static_cast<unsigned __int128>(ticks_per_quarter) * 1000));
}

namespace {

// `track_chunks` (when given) gets where each track chunk read starts.
bool ReadMap(const std::uint8_t* data, std::size_t size, MidiTempoMap* out, std::string* why,
             std::vector<const std::uint8_t*>* tempo_bodies,
             std::vector<std::size_t>* track_chunks = nullptr) {
  MidiTempoMap map;
  if (!data || size < 14 || std::string_view(reinterpret_cast<const char*>(data), 4) != "MThd")
    return Fail(why, "not a MIDI file");
  const std::uint32_t head_len = Be32(data + 4);
  // The size is at least 14 by now, so `size - 8` cannot wrap, and `pos` below starts no further
  // than the end of the data.
  if (head_len < 6 || head_len > size - 8) return Fail(why, "bad header length");
  map.format = data[8] << 8 | data[9];
  map.tracks = data[10] << 8 | data[11];
  const int division = data[12] << 8 | data[13];
  if (map.format > 2) return Fail(why, "unknown format");
  if (map.tracks == 0) return Fail(why, "no tracks");
  if (map.format == 0 && map.tracks != 1) return Fail(why, "format 0 with more than one track");
  if (division & 0x8000) {
    // The high byte is the negated frame rate: in 0xE728, 0xE7 is -25, so 25 frames a second, and
    // 0x28 is 40 ticks a frame.
    const int fps = -static_cast<std::int8_t>(division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) return Fail(why, "bad SMPTE frame rate");
    map.smpte_fps = fps;
    map.ticks_per_frame = division & 0xFF;
    if (map.ticks_per_frame == 0) return Fail(why, "no ticks a frame");
  } else {
    map.ticks_per_quarter = division;
    if (division == 0) return Fail(why, "no ticks a quarter");
  }
  std::size_t pos = 8 + std::size_t{head_len};
  int found = 0;
  // Chunks of other names are stepped over without being counted, and bytes after the last counted
  // track are not looked at. Both length checks subtract from `size` instead of adding to `pos`,
  // so a huge length cannot overflow them and `pos` stays within the data.
  while (found < map.tracks) {
    if (size - pos < 8) return Fail(why, "fewer tracks than the header says");
    const std::uint32_t len = Be32(data + pos + 4);
    if (len > size - pos - 8) return Fail(why, "chunk runs past the end of the file");
    if (std::string_view(reinterpret_cast<const char*>(data + pos), 4) == "MTrk") {
      if (!ReadTrack(data + pos + 8, len, &map, why, tempo_bodies)) return false;
      if (track_chunks) track_chunks->push_back(pos);
      ++found;
    }
    pos += 8 + std::size_t{len};
  }
  // Tracks are read one after another, so their tempos may interleave. The stable sort keeps file
  // order among equal ticks, and MsAtTick then lets the last of them stand.
  std::stable_sort(
      map.tempos.begin(), map.tempos.end(),
      [](const MidiTempoMap::Change& a, const MidiTempoMap::Change& b) { return a.tick < b.tick; });
  if (out) *out = std::move(map);
  return true;
}

}  // namespace

bool ReadMidiTempoMap(const std::uint8_t* data, std::size_t size, MidiTempoMap* out, std::string* why) {
  return ReadMap(data, size, out, why, nullptr);
}

namespace {

// A file's header chunk as its first bytes say, its length written as the
// six bytes it carries (what a longer header holds beyond them is left out).
std::vector<std::uint8_t> HeaderChunk(const std::uint8_t* b) {
  // Needs 14 readable bytes, which ReadMap has made sure of before either caller gets here.
  std::vector<std::uint8_t> out(b, b + 14);
  out[4] = out[5] = out[6] = 0;
  out[7] = 6;
  return out;
}

}  // namespace

bool MidiTracksOnly(std::vector<std::uint8_t>* bytes) {
  if (!bytes) return false;
  std::vector<std::size_t> chunks;
  if (!ReadMap(bytes->data(), bytes->size(), nullptr, nullptr, nullptr, &chunks)) return false;
  const std::uint8_t* b = bytes->data();
  std::vector<std::uint8_t> out = HeaderChunk(b);
  // The stored length leaves out the chunk's eight bytes of name and length, so they are added.
  // `b` stays valid because the result is built apart and moved in last.
  for (const std::size_t at : chunks) out.insert(out.end(), b + at, b + at + 8 + Be32(b + at + 4));
  *bytes = std::move(out);
  return true;
}

namespace {

// One checked track with the status byte written out wherever running status
// follows a meta or system-exclusive event; whatever follows the end of the
// track is left out.
bool ExplicitStatusTrack(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out) {
  TrackReader r{data, data + size};
  std::uint8_t running = 0;
  bool stated = true;  // the last status byte read was `running`
  while (r.p < r.end) {
    const std::uint8_t* from = r.p;
    std::uint32_t delta = 0;
    if (!r.Number(&delta) || r.p >= r.end) return false;
    // The delta time goes out first, so that an added status byte lands between it and the data:
    // with 0x90 running, 00 3E 40 after a meta event becomes 00 90 3E 40.
    out->insert(out->end(), from, r.p);
    from = r.p;
    std::uint8_t status = *r.p;
    if (status < 0x80) {
      if (running == 0) return false;
      if (!stated) out->push_back(running);
      status = running;
    } else {
      ++r.p;
    }
    bool ended = false;
    if (status < 0xF0) {
      running = status;
      stated = true;
      if (!r.Skip(static_cast<std::uint32_t>(ChannelDataBytes(status)))) return false;
    } else if (status == 0xFF) {
      if (r.p >= r.end) return false;
      // The end is only noted here, because its length must still be read for the event to be
      // copied whole.
      ended = *r.p++ == 0x2F;
      std::uint32_t len = 0;
      if (!r.Number(&len) || !r.Skip(len)) return false;
      stated = false;
    } else if (status == 0xF0 || status == 0xF7) {
      std::uint32_t len = 0;
      if (!r.Number(&len) || !r.Skip(len)) return false;
      stated = false;
    } else {
      return false;
    }
    out->insert(out->end(), from, r.p);
    if (ended) break;
  }
  return true;
}

}  // namespace

bool MidiExplicitStatus(std::vector<std::uint8_t>* bytes) {
  if (!bytes) return false;
  std::vector<std::size_t> chunks;
  if (!ReadMap(bytes->data(), bytes->size(), nullptr, nullptr, nullptr, &chunks)) return false;
  const std::uint8_t* b = bytes->data();
  std::vector<std::uint8_t> out = HeaderChunk(b);
  for (const std::size_t at : chunks) {
    const std::size_t head = out.size();
    out.insert(out.end(), b + at, b + at + 8);
    if (!ExplicitStatusTrack(b + at + 8, Be32(b + at + 4), &out)) return false;
    // The length copied with the chunk head may no longer fit: added status bytes lengthen the
    // track, and bytes dropped after its end shorten it. A new length of 300 is written as 00 00
    // 01 2C.
    const std::size_t len = out.size() - head - 8;
    if (len > 0xFFFFFFFFu) return false;
    for (int i = 0; i < 4; ++i) out[head + 4 + std::size_t(i)] = std::uint8_t(len >> (24 - 8 * i));
  }
  *bytes = std::move(out);
  return true;
}

bool MidiSmpteToMetrical(std::vector<std::uint8_t>* bytes) {
  if (!bytes) return false;
  MidiTempoMap map;
  std::vector<const std::uint8_t*> bodies;
  if (!ReadMap(bytes->data(), bytes->size(), &map, nullptr, &bodies) || !map.Smpte()) return false;
  // The count with the added track must still fit the header's 16 bits.
  if (map.tracks >= 0xFFFF) return false;
  // a second of ticks a quarter; 29.97 frames: a quarter of 29 frames lasts
  // 29 / 29.97 s
  const std::uint32_t ticks = std::uint32_t(map.smpte_fps) * std::uint32_t(map.ticks_per_frame);
  const std::uint32_t us = map.smpte_fps == 29 ? 967634 : 1000000;
  const std::uint8_t tempo[3] = {std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)};
  std::vector<std::uint8_t>& b = *bytes;
  // `bodies` points into this same buffer, so the overwriting must come before the insert below,
  // which can move the storage.
  for (const std::uint8_t* body : bodies) std::copy_n(tempo, 3, b.begin() + (body - b.data()));
  if (map.format == 0) b[9] = 1;
  const int tracks = map.tracks + 1;
  b[10] = std::uint8_t(tracks >> 8);
  b[11] = std::uint8_t(tracks);
  b[12] = std::uint8_t(ticks >> 8);
  b[13] = std::uint8_t(ticks);
  // The length 11 is the tempo event with its delta time, 7 bytes, and the end-of-track event with
  // its own, 4 bytes.
  const std::uint8_t conductor[] = {'M',  'T', 'r',      'k',      0,        0, 0,    11,   0, 0xFF,
                                    0x51, 3,   tempo[0], tempo[1], tempo[2], 0, 0xFF, 0x2F, 0};
  // right behind the header, so that it is the first track
  const std::size_t at = 8 + std::size_t{Be32(b.data() + 4)};
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), std::begin(conductor), std::end(conductor));
  return true;
}

int ReadMidiFile(const std::string& hostPath, MidiTempoMap* out, std::vector<std::uint8_t>* bytes,
                 std::string* why) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    if (why) *why = "cannot open the file";
    return 1;
  }
  // a MIDI file of more than 64 MB is not one we play
  constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  std::vector<std::uint8_t> data;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and ends the loop; gcount still tells how many bytes
    // arrived, so the tail is kept.
    data.insert(data.end(), buf, buf + in.gcount());
    if (data.size() > kMaxBytes) {
      if (why) *why = "file too large";
      return 16;
    }
  }
  // Reaching the end of the file also stops the loop, so only the bad bit marks a real read error.
  if (in.bad()) {
    if (why) *why = "cannot read the file";
    return 1;
  }
  // An empty file gets here with size 0 and is refused by the header check. `bytes` is filled only
  // once the check has passed.
  if (!ReadMidiTempoMap(data.data(), data.size(), out, why)) return 16;
  if (bytes) *bytes = std::move(data);
  return 0;
}

}  // namespace plat
