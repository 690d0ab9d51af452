// The tempo-map reader: lengths of written files by hand from the file
// format, and the broken files it turns away.
#include "platform/midi_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/midi_files.h"

namespace {

using testkit::MidiWriter;

// Hands the reader pointer and size, not a C string, because the files are full of zero bytes. The
// reason for a refusal is wanted only by some tests, so it may be left null.
bool Read(const std::string& bytes, plat::MidiTempoMap* map, std::string* why = nullptr) {
  return plat::ReadMidiTempoMap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), map, why);
}

// One whole file in memory and its expected length in milliseconds; the name is printed when the
// case fails.
struct LengthCase {
  const char* name;
  std::string file;
  std::uint64_t ms;
};

// Expected lengths are ticks divided by the division, times the tempo, summed over each stretch of
// constant tempo. In the tempo change case 192 ticks at 96 a quarter give 2 x 500 ms, then 2 x 250
// ms, 1500 in all.
std::vector<LengthCase> LengthCases() {
  std::vector<LengthCase> cases;
  // four quarters at 120 a minute
  cases.push_back({"scale", testkit::MidiScale(4, 500000), 2000});
  // No tempo event here, so the format's default of 500000 microseconds a quarter must apply: 480
  // + 960 ticks are three quarters, 1500 ms.
  cases.push_back({"running status",
                   MidiWriter(0, 480)
                       .RunningStatus(true)
                       .Track()
                       .NoteOn(0, 0, 60, 100)
                       .NoteOff(480, 0, 60)
                       .NoteOn(0, 0, 62, 100)
                       .NoteOff(960, 0, 62)
                       .EndOfTrack()
                       .Bytes(),
                   1500});
  // two quarters at 120, then two at 240
  cases.push_back({"tempo change",
                   MidiWriter(0, 96)
                       .Track()
                       .NoteOn(0, 0, 60, 90)
                       .NoteOff(192, 0, 60)
                       .Tempo(0, 250000)
                       .NoteOn(0, 0, 64, 90)
                       .NoteOff(192, 0, 64)
                       .EndOfTrack()
                       .Bytes(),
                   1500});
  // the tempo track of a format 1 file rules the other tracks
  cases.push_back({"format 1",
                   MidiWriter(1, 96)
                       .Track()
                       .Tempo(0, 1000000)
                       .Tempo(96, 500000)
                       .EndOfTrack()
                       .Track()
                       .NoteOn(0, 1, 60, 90)
                       .NoteOff(288, 1, 60)
                       .EndOfTrack()
                       .Bytes(),
                   2000});
  // the longest track sets the length, its end-of-track delay included
  cases.push_back({"end of track delay",
                   MidiWriter(1, 100)
                       .Track()
                       .EndOfTrack(50)
                       .Track()
                       .NoteOn(0, 0, 60, 90)
                       .NoteOff(100, 0, 60)
                       .EndOfTrack(300)
                       .Bytes(),
                   2000});
  // 25 frames of 40 ticks: 1000 ticks a second; tempo events do not count
  cases.push_back({"SMPTE 25",
                   MidiWriter(0, testkit::MidiSmpteDivision(25, 40))
                       .Track()
                       .Tempo(0, 250000)
                       .NoteOn(0, 0, 60, 90)
                       .NoteOff(1500, 0, 60)
                       .EndOfTrack()
                       .Bytes(),
                   1500});
  // The rate code 29 stands for 29.97 frames a second, so 100 ticks a frame make 2997 ticks a
  // second. Counting 30 frames would give 999 ms, counting 29 would give 1033.
  cases.push_back({"SMPTE 29.97",
                   MidiWriter(0, testkit::MidiSmpteDivision(29, 100))
                       .Track()
                       .NoteOn(0, 0, 60, 90)
                       .NoteOff(2997, 0, 60)
                       .EndOfTrack()
                       .Bytes(),
                   1000});
  // chunks of other kinds are stepped over
  cases.push_back({"foreign chunk",
                   [] {
                     std::string f = testkit::MidiScale(2, 500000);
                     // Offset 14 is just behind the header chunk: 8 bytes of id and length, then 6
                     // of data. The length 11 must be given because the literal holds zeros: a
                     // 4-byte id, a 4-byte length of 3 and the three bytes it announces.
                     f.insert(14, std::string("XFIH\0\0\0\3abc", 11));
                     return f;
                   }(),
                   1000});
  return cases;
}

TEST(MidiFileTest, LengthsFollowTheTempoMap) {
  for (const LengthCase& c : LengthCases()) {
    plat::MidiTempoMap map;
    std::string why;
    // Stops at the first file refused, with the reader's reason, since the length of a map that
    // was not read would say nothing.
    ASSERT_TRUE(Read(c.file, &map, &why)) << c.name << ": " << why;
    EXPECT_EQ(map.LengthMs(), c.ms) << c.name;
  }
}

// The second tempo falls on tick 96, with the note that starts there, so the map has one stretch
// at 600 ms a quarter and one at 300.
TEST(MidiFileTest, MillisecondsAtTicksAcrossTempoChanges) {
  plat::MidiTempoMap map;
  ASSERT_TRUE(Read(MidiWriter(0, 96)
                       .Track()
                       .Tempo(0, 600000)
                       .NoteOn(96, 0, 60, 90)
                       .Tempo(0, 300000)
                       .NoteOff(96, 0, 60)
                       .EndOfTrack()
                       .Bytes(),
                   &map));
  EXPECT_EQ(map.MsAtTick(0), 0u);
  // Half a quarter at the first tempo; the later tempo must not reach back to it.
  EXPECT_EQ(map.MsAtTick(48), 300u);
  EXPECT_EQ(map.MsAtTick(96), 600u);
  // The first stretch counts in full and only the ticks past the change use the new tempo: 600 +
  // 48 / 96 x 300 = 750.
  EXPECT_EQ(map.MsAtTick(144), 750u);
  // The last event is at tick 192, so the length is 600 + 300.
  EXPECT_EQ(map.LengthMs(), 900u);
}

TEST(MidiFileTest, BrokenFilesAreTurnedAway) {
  const std::string good = testkit::MidiScale(2, 500000);
  // Wraps hand-written track bytes in a file. The defaults, format 0 and 96 ticks a quarter, make
  // a valid header, so the body alone is at fault unless a case passes a division of its own.
  auto track = [](const std::string& body, int format = 0, std::uint16_t division = 96) {
    return MidiWriter(format, division).Raw(body).Bytes();
  };
  // A delay of zero and the end-of-track event. It follows the broken event in many cases, so that
  // a missing end cannot be taken for the cause of the refusal.
  const std::string eot = std::string("\0\xFF\x2F\0", 4);
  // Each case breaks one rule of the format. A variable-length number has at most four bytes, so
  // 80 80 80 80 00 is refused; a data byte needs a status before it; 90 3C 90 has a status where
  // the velocity belongs; the meta length 10 hex claims 16 bytes where two are left; F8, a
  // real-time message, has no place as an event in a file; SMPTE rates are 24, 25, 29 and 30 only.
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"not MIDI", "RIFF" + good.substr(4)},
      {"cut header", good.substr(0, 12)},
      {"header length 5", std::string("MThd\0\0\0\5", 8) + good.substr(8)},
      {"header longer than the file", std::string("MThd\0\0\0\x40", 8) + good.substr(8)},
      {"format 3", MidiWriter(3, 96).Raw(eot).Bytes()},
      {"no tracks", MidiWriter(1, 96).HeaderTracks(0).Bytes().substr(0, 14)},
      {"format 0 with two tracks", MidiWriter(0, 96).Raw(eot).Track().Raw(eot).Bytes()},
      {"missing track", MidiWriter(1, 96).Raw(eot).HeaderTracks(2).Bytes()},
      {"track longer than the file", good.substr(0, good.size() - 1)},
      {"five-byte number", track(std::string("\x80\x80\x80\x80\0\x90\x3C\x40", 8) + eot)},
      {"number cut at the end", track("\x81")},
      {"data byte first", track(std::string("\0\x3C\x40", 3) + eot)},
      {"status inside an event", track(std::string("\0\x90\x3C\x90", 4) + eot)},
      {"event cut short", track(std::string("\0\x90\x3C", 3))},
      {"meta past the track", track(std::string("\0\xFF\x01\x10xy", 6))},
      {"sysex past the track", track(std::string("\0\xF0\x7F\1\2", 5))},
      {"short tempo", track(std::string("\0\xFF\x51\2\1\2", 6) + eot)},
      {"tempo zero", track(std::string("\0\xFF\x51\3\0\0\0", 7) + eot)},
      {"clock byte", track(std::string("\0\xF8", 2) + eot)},
      {"SMPTE 23", track(eot, 0, testkit::MidiSmpteDivision(23, 10))},
      {"SMPTE no ticks", track(eot, 0, testkit::MidiSmpteDivision(25, 0))},
      {"division 0", track(eot, 0, 0)},
  };
  for (const auto& c : cases) {
    plat::MidiTempoMap map;
    std::string why;
    EXPECT_FALSE(Read(c.file, &map, &why)) << c.name;
    // A refusal must also name a reason, or the caller has nothing to report.
    EXPECT_FALSE(why.empty()) << c.name;
  }
  plat::MidiTempoMap map;
  // The undamaged file is accepted, so the cases cut from it fail through their damage. This call
  // also passes no place for the reason.
  EXPECT_TRUE(Read(good, &map));
}

// The player is handed the header and the tracks the reader took, nothing
// else: other chunks (one of them a length with its top bit set), a longer
// header, and tracks or bytes past the header's count are left out.
TEST(MidiFileTest, OnlyTheTracksReachThePlayer) {
  const std::string plain = MidiWriter(1, 96)
                                .Track()
                                .Tempo(0, 400000)
                                .EndOfTrack()
                                .Track()
                                .NoteOn(0, 0, 60, 90)
                                .NoteOff(96, 0, 60)
                                .EndOfTrack()
                                .Bytes();
  // Header chunk 14, head of the first track 8, then its body of 11: 7 for the tempo event with
  // its delay and 4 for the end of track. A change to the first track above must change this sum
  // too.
  const std::size_t second = 14 + 8 + 11;  // where the second track starts
  const std::string backward = std::string("\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFC\0\0\0\0", 16);
  const std::string other = std::string("XFIL\0\0\0\3abc", 11);
  // Every variant must come out as the plain file. The 8-byte header has to shrink back to 6 bytes
  // with its length corrected, and the last case adds a third track that the header's count of two
  // does not cover.
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"as it is", plain},
      {"chunk before the tracks", plain.substr(0, 14) + other + plain.substr(14)},
      {"backward length between the tracks", plain.substr(0, second) + backward + plain.substr(second)},
      {"header of 8 bytes", std::string("MThd\0\0\0\x08", 8) + plain.substr(8, 6) + "zz" + plain.substr(14)},
      {"more after the tracks", plain + other + plain.substr(second)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::MidiTempoMap map;
    // The reader must take the same file first: whatever it accepts, the stripping step must
    // accept as well.
    ASSERT_TRUE(Read(c.file, &map));
    std::vector<std::uint8_t> bytes(c.file.begin(), c.file.end());
    ASSERT_TRUE(plat::MidiTracksOnly(&bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
  }
  // One byte short, the second track's length points past the end of the data. The refusal must
  // leave the buffer untouched, so a copy is kept to compare with.
  std::vector<std::uint8_t> broken(plain.begin(), plain.end() - 1);
  const std::vector<std::uint8_t> before = broken;
  EXPECT_FALSE(plat::MidiTracksOnly(&broken));
  EXPECT_EQ(broken, before);
}

// The status byte is written out where running status goes on after a meta
// or system-exclusive event, and nowhere else; the track's length is set
// anew, bytes after its end are left out and the ticks stay. Damaged tracks
// are turned away with the bytes as they were.
TEST(MidiFileTest, StatusBytesAreWrittenOutAfterMetaAndSystemExclusiveEvents) {
  // Takes the length explicitly, since nearly all these literals begin with a zero delay and would
  // otherwise be cut to nothing. A wrong count here silently changes the case.
  const auto bytes = [](const char* text, std::size_t n) { return std::string(text, n); };
  const std::string eot = bytes("\0\xFF\x2F\0", 4);
  // The inserted status goes between the delay and the first data byte: 60 3C 00 after a meta
  // event becomes 60 90 3C 00, and 12 bytes become 13. Program changes (C0) have a single data
  // byte, so in the system-exclusive case both 06 and 07 get a C0 of their own. Two meta events in
  // a row still lead to one insertion.
  const struct {
    const char* name;
    std::string track;
    std::string rewritten;  // empty: turned away
  } cases[] = {
      {"running status without such events", bytes("\0\x90\x3C\x40\x60\x3C\0", 7) + eot,
       bytes("\0\x90\x3C\x40\x60\x3C\0", 7) + eot},
      {"after a meta event", bytes("\0\x90\x3C\x40\0\xFF\x01\x01x\x60\x3C\0", 12) + eot,
       bytes("\0\x90\x3C\x40\0\xFF\x01\x01x\x60\x90\x3C\0", 13) + eot},
      {"after a system-exclusive message and an escape",
       bytes("\0\xC0\x05\0\xF0\x02\x7E\xF7\0\x06\0\xF7\x01\xF8\0\x07", 16) + eot,
       bytes("\0\xC0\x05\0\xF0\x02\x7E\xF7\0\xC0\x06\0\xF7\x01\xF8\0\xC0\x07", 18) + eot},
      {"stated again after a meta event", bytes("\0\x90\x3C\x40\0\xFF\x01\0\0\x80\x3C\0", 12) + eot,
       bytes("\0\x90\x3C\x40\0\xFF\x01\0\0\x80\x3C\0", 12) + eot},
      {"meta events in a row", bytes("\0\x90\x3C\x40\0\xFF\x01\0\0\xFF\x06\0\x10\x3C\0", 15) + eot,
       bytes("\0\x90\x3C\x40\0\xFF\x01\0\0\xFF\x06\0\x10\x90\x3C\0", 16) + eot},
      {"a meta event last, without an end", bytes("\0\x90\x3C\x40\x10\xFF\x01\x01z", 9),
       bytes("\0\x90\x3C\x40\x10\xFF\x01\x01z", 9)},
      {"bytes after the end", bytes("\0\x90\x3C\x40\0\xFF\x01\0\x10\x3C\0", 11) + eot + "\x01\x02\x03",
       bytes("\0\x90\x3C\x40\0\xFF\x01\0\x10\x90\x3C\0", 12) + eot},
      {"only running status", bytes("\0\x3C\x40\x10\x3C\0", 6) + eot, ""},
      {"running status after a meta event first", bytes("\0\xFF\x01\0\0\x3C\x40", 7) + eot, ""},
      {"meta length past the track", bytes("\0\x90\x3C\x40\0\xFF\x01\x7Fxy", 10), ""},
      {"meta length of five bytes", bytes("\0\x90\x3C\x40\0\xFF\x01\x81\x81\x81\x81\0", 12) + eot, ""},
      {"system-exclusive length past the track", bytes("\0\x90\x3C\x40\0\xF0\x8F\x7F\x01", 9), ""},
      {"event cut short after a meta event", bytes("\0\x90\x3C\x40\0\xFF\x01\0\0\x3C", 10), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // two tracks: running status begins again with each
    const std::string file = MidiWriter(1, 96).Raw(c.track).Track().Raw(c.track).Bytes();
    std::vector<std::uint8_t> b(file.begin(), file.end());
    if (c.rewritten.empty()) {
      EXPECT_FALSE(plat::MidiExplicitStatus(&b));
      // Both tracks are damaged alike, and the whole file is compared, so a rewrite given up
      // halfway would show.
      EXPECT_EQ(std::string(b.begin(), b.end()), file);
      continue;
    }
    plat::MidiTempoMap map;
    ASSERT_TRUE(Read(file, &map));
    ASSERT_TRUE(plat::MidiExplicitStatus(&b));
    // The expected file is built by the writer from the rewritten bodies, so the comparison covers
    // the length field of both tracks as well as their events.
    EXPECT_EQ(std::string(b.begin(), b.end()),
              MidiWriter(1, 96).Raw(c.rewritten).Track().Raw(c.rewritten).Bytes());
    plat::MidiTempoMap again;
    ASSERT_TRUE(Read(std::string(b.begin(), b.end()), &again));
    // Added status bytes carry no delay, so the last tick must be the same before and after.
    EXPECT_EQ(again.end_tick, map.end_tick);
  }
}

// The result is a number, not a bool: 1 for a file that is not there, 0 for one that was read.
TEST(MidiFileTest, FilesOnDiscGiveMissingAndBrokenResults) {
  plat::MidiTempoMap map;
  EXPECT_EQ(plat::ReadMidiFile("/nonexistent/none.mid", &map), 1);
  // Runs over whatever MIDI files the helper finds on the machine; with none, only the missing
  // file is checked. Their contents are not known here, so the length is only required to exceed
  // one second.
  for (const std::string& path : testkit::InstalledMidiFiles()) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(plat::ReadMidiFile(path, &map, &bytes), 0) << path;
    EXPECT_GT(map.LengthMs(), 1000u) << path;
    EXPECT_FALSE(bytes.empty());
  }
}

}  // namespace
