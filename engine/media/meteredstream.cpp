/*
 * Records the reads and jumps made on a set of files and turns that record into an interleaved
 * file or a data-rate report. A caller opens streams on the set and reads them as ordinary input
 * streams; fetch and jump do the file work and pass the result to record, which appends a timed
 * entry to the one plan the streams share. Calling restart marks where counting begins, so the
 * peak and average rates and the report leave out what came before. writeInterleaved takes the
 * whole plan instead, groups it by stream, opens the source files again and copies their bytes in
 * that order.
 */
#include "engine/media/meteredstream.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/xfstream.h"
#include "engine/media/replaybuf.h"
#include "platform/le_bytes.h"
#include "platform/regular_file.h"

namespace {

constexpr std::size_t kReadPiece = 32000;
// The chunk header keeps the length less one in 16 bits, so 65536 bytes is the most one chunk can
// carry (stored as 65535).
constexpr std::size_t kChunkMax = 65536;
// The largest value the 16-bit pacing field of a chunk header can hold.
constexpr std::uint32_t kPacingMax = 65535;

// Puts the same name at each "%s"; another '%' is copied as it stands, and the inserted name is
// not searched again.
std::string Format(const char* pattern, const std::string& name) {
  std::string out;
  const char* at = pattern;
  for (; *at; ++at) {
    if (at[0] == '%' && at[1] == 's') {
      out += name;
      ++at;
    } else {
      out += *at;
    }
  }
  return out;
}

void LogLine(const std::string& text) { ZulLog_write(text + "\n"); }

// Measures by seeking to the end, then goes back so that reading starts at byte 0. A position that
// cannot be told counts as size 0, which the stream treats as an empty file.
std::int64_t FileSizeOf(XfIStream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0);
  return end < 0 ? 0 : static_cast<std::int64_t>(end);
}

}  // namespace

// One metered stream: its file read without a buffer of its own, every read
// and every move recorded in the set's plan.
struct MeteredStreamSet::Stream : ReplayInBuf {
  // A file that cannot be opened still takes its index in the set; only its istream is marked bad.
  // The istream reads through this object, whose buffer base is built before any member.
  Stream(MeteredStreamSet& set, int index, const char* fileName, int kind)
      : set_(set), index_(index), name_(fileName ? fileName : ""), kind_(kind), stream_(this) {
    file_.open(name_.c_str(), xfmode::kIn | xfmode::kBinary);
    if (!file_) {
      stream_.setstate(std::ios::badbit);
      return;
    }
    size_ = FileSizeOf(file_);
    left_ = size_;
    // An empty file is finished before its first read, so fetch returns 0 and puts no entry for it
    // in the plan.
    if (left_ == 0) file_.close();
  }

  // Delivers up to n bytes and records the number really read, not the number asked for; a read
  // that yields nothing leaves no entry.
  std::streamsize fetch(char* s, std::streamsize n) override {
    if (left_ <= 0 || !file_.rdbuf()->isOpen()) return 0;
    // Asking for no more than the rest keeps the read from running past the end of the file.
    n = static_cast<std::streamsize>(std::min<std::int64_t>(n, left_));
    file_.read(s, n);
    const std::streamsize got = file_.gcount();
    if (got <= 0) return 0;
    left_ -= got;
    std::uint8_t flags = 0;
    // The read that takes the last byte closes the file and carries the end flag, from which
    // writeInterleaved knows when to let go of its own source.
    if (left_ == 0) {
      file_.close();
      flags |= PlanEntry::kLast;
    }
    set_.record(index_, flags, static_cast<std::uint32_t>(got));
    return got;
  }

  // Accepts targets from 0 to the size itself, the end position included. A refused or failed jump
  // leaves no entry.
  bool jump(std::int64_t target) override {
    if (target < 0 || target > size_) return false;
    // The last read closed the file, so going back from the end has to open it again.
    if (!file_.rdbuf()->isOpen()) {
      file_.clear();
      file_.open(name_.c_str(), xfmode::kIn | xfmode::kBinary);
      if (!file_) return false;
    }
    file_.clear();
    file_.seekg(target);
    if (!file_) return false;
    // For a seek the value is the target position and not a byte count, so the rate sums pass over
    // such entries.
    set_.record(index_, PlanEntry::kSeek, static_cast<std::uint32_t>(target));
    left_ = size_ - target;
    return true;
  }

  std::int64_t endPosition() override { return size_; }

  MeteredStreamSet& set_;
  int index_;
  std::string name_;
  int kind_;
  std::istream stream_;
  XfIStream file_;
  std::int64_t size_ = 0;
  std::int64_t left_ = 0;
};

MeteredStreamSet::MeteredStreamSet() = default;
MeteredStreamSet::~MeteredStreamSet() = default;

// The index is the number of streams before this one is added, and it must fit the one-byte field
// of a plan entry. The returned istream belongs to the set; it stays at its address while the
// vector grows and goes when the set goes.
std::istream* MeteredStreamSet::open(const char* fileName, int kind) {
  DIAG_ASSERT(streams_.size() < kMaxStreams, "metstrea");
  streams_.push_back(std::make_unique<Stream>(*this, static_cast<int>(streams_.size()), fileName, kind));
  return &streams_.back()->stream_;
}

const std::string& MeteredStreamSet::fileName(int i) const {
  return streams_.at(static_cast<std::size_t>(i))->name_;
}
int MeteredStreamSet::kind(int i) const { return streams_.at(static_cast<std::size_t>(i))->kind_; }

// Earlier entries stay in the plan, since the interleaved file needs them; only the counting start
// moves. The clock starts with the next entry rather than here, so that entry has time 0.
void MeteredStreamSet::restart() {
  first_ = entries_.size();
  timing_ = false;
}

// Sets the timer at the first entry of a run, then stores the time since then.
void MeteredStreamSet::record(int stream, std::uint8_t flags, std::uint32_t value) {
  if (!timing_) {
    timing_ = true;
    timerStart_ = Timer_now();
  }
  PlanEntry e;
  e.stream = static_cast<std::uint8_t>(stream);
  e.flags = flags;
  e.bytes = value;
  e.time = Timer_now() - timerStart_;
  entries_.push_back(e);
}

// Sums the bytes from entry k on until the window is long enough in both time and entries. With
// reads of 1000 bytes at 0 ms, 1000 at 40 ms and 2000 at 100 ms, a 100 ms window from the first
// gives 4000 * 1000 / 100 = 40000 bytes a second.
std::int64_t MeteredStreamSet::windowRate(std::size_t k, std::uint32_t minMs, std::size_t minEntries) const {
  if (k >= entries_.size()) return 0;
  const PlanEntry& start = entries_[k];
  std::int64_t total = start.seek() ? 0 : start.bytes;
  for (std::size_t j = k + 1; j < entries_.size(); ++j) {
    const PlanEntry& e = entries_[j];
    if (!e.seek()) total += e.bytes;
    const std::uint32_t elapsed = e.time - start.time;
    // The test for at least 1 ms keeps the division from meeting zero when minMs is 0.
    if (elapsed >= minMs && elapsed >= 1 && j - k >= minEntries) return total * 1000 / std::int64_t{elapsed};
  }
  return 0;
}

// Marks the entry a window starts from, not the others inside it. The marks are never taken off
// here and show up as stars in the report.
std::int64_t MeteredStreamSet::peakRate(std::uint32_t windowMs, std::int64_t limit) {
  std::int64_t peak = 0;
  for (std::size_t k = first_; k < entries_.size(); ++k) {
    const std::int64_t rate = windowRate(k, windowMs, 1);
    peak = std::max(peak, rate);
    if (rate > limit) entries_[k].flags |= PlanEntry::kPeak;
  }
  return peak;
}

std::int64_t MeteredStreamSet::peakRateUnmarked(std::uint32_t windowMs) const {
  std::int64_t peak = 0;
  for (std::size_t k = first_; k < entries_.size(); ++k) peak = std::max(peak, windowRate(k, windowMs, 1));
  return peak;
}

// Divides the bytes read by the time from the run's first entry to its last read. Reads of 3000
// bytes at 0, 500 and 1000 ms give 9000 bytes a second.
std::int64_t MeteredStreamSet::averageRate() const {
  // Adding to first_ instead of subtracting from the size avoids an unsigned wrap.
  if (entries_.size() < first_ + 2) return 0;
  std::int64_t total = 0;
  std::uint32_t last = 0;
  bool any = false;
  for (std::size_t k = first_; k < entries_.size(); ++k) {
    if (entries_[k].seek()) continue;
    total += entries_[k].bytes;
    last = entries_[k].time;
    any = true;
  }
  const std::uint32_t span = last - entries_[first_].time;
  if (!any || span < 1) return 0;
  return total * 1000 / std::int64_t{span};
}

namespace {

// The file being written: the header, chunks, padding; every failure gives
// its message. It is written beside the target and takes its place when
// whole; dropped unfinished, the target stays as it was.
class IlvWriter {
 public:
  // ok_ is set from file_, so file_ must stay declared before it.
  explicit IlvWriter(const std::filesystem::path& host) : ok_(file_.Begin(host)) {}
  bool ok() const { return ok_; }
  // Gathers small pieces and passes them on in blocks of 64 KB or more. After a failure further
  // calls write nothing, so callers can test ok() now and then instead of after each call.
  void bytes(const void* data, std::size_t n) {
    pending_.append(static_cast<const char*>(data), n);
    written_ += n;
    if (pending_.size() >= kFlushAt) flush();
  }
  void u32(std::uint32_t v) {
    std::uint8_t b[4];
    le::Put32(b, v);
    bytes(b, 4);
  }
  // Writes a five-byte header (stream, length less one, pacing) and then the data. n must be from
  // 1 to 65536, and pacing must fit 16 bits.
  void chunk(int stream, const char* data, std::size_t n, std::uint32_t pacing) {
    std::uint8_t h[5];
    h[0] = static_cast<std::uint8_t>(stream);
    le::Put16(h + 1, static_cast<std::uint16_t>(n - 1));
    le::Put16(h + 3, static_cast<std::uint16_t>(pacing));
    bytes(h, sizeof h);
    bytes(data, n);
  }
  void pad() {
    static const char zeros[2048] = {};
    // Fills up to a multiple of 2048: after 5000 bytes the remainder is 904, so 1144 zeros bring
    // it to 6144. The outer remainder makes it 0 when the length already fits.
    const std::size_t rest = (2048 - written_ % 2048) % 2048;
    bytes(zeros, rest);
  }
  // Puts the file in the target's place.
  bool close() {
    // What is still gathered must go out before the commit, and the commit is tried only if no
    // write failed.
    flush();
    ok_ = ok_ && file_.Commit();
    return ok_;
  }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  void flush() {
    if (ok_ && !pending_.empty()) ok_ = file_.Write(pending_.data(), pending_.size());
    // Cleared after a failure too, so the buffer does not grow while the caller carries on.
    pending_.clear();
  }
  plat::FileReplacement file_;
  bool ok_;
  std::string pending_;
  std::size_t written_ = 0;
};

}  // namespace

// Writes the header, turns the plan into groups, then copies each group from its source file in
// chunks. The plan holds sizes and times but no data, so the source files must still be there
// unchanged.
bool MeteredStreamSet::writeInterleaved(const char* outputPath, std::int64_t frameDurationUs,
                                        std::uint32_t layoutBufferSize, std::uint32_t nominalRate,
                                        const std::string& description) {
  const std::string output = outputPath ? outputPath : "";
  const auto fail = [&](const char* pattern, const std::string& name) {
    LogLine(Format(pattern, name));
    return false;
  };
  const std::optional<std::filesystem::path> host = Engine_hostPath(output);
  if (!host) return fail("Error opening %s for output.", output);
  {
    IlvWriter out(*host);
    if (!out.ok()) return fail("Error opening %s for output.", output);
    // A failure below drops the writer unfinished: the target stays as it was.

    out.bytes("LzH3", 4);
    out.u32(0);
    out.u32(1);
    out.u32(static_cast<std::uint32_t>(streams_.size()));
    out.u32(layoutBufferSize);
    out.u32(nominalRate);
    const char zeros[16] = {};
    out.bytes(zeros, sizeof zeros);
    for (const auto& s : streams_) out.u32(static_cast<std::uint32_t>(s->kind_));
    out.u32(static_cast<std::uint32_t>(description.size()));
    out.bytes(description.data(), description.size());
    if (!out.ok()) return fail("Error writing to %s.", output);

    // the window of a group's pacing
    const std::uint32_t rate = nominalRate != 0 ? nominalRate : 153600;
    const auto windowMs = static_cast<std::uint32_t>(std::uint64_t{layoutBufferSize} * 1000 / rate);
    // Consecutive reads of one stream make one group. A chunk of one byte
    // of stream 0 would read as the end marker, so such a group's byte goes
    // with the stream's group before it (or, for the first, after it).
    struct Group {
      // Entries from first up to, but not including, end.
      std::size_t first, end;
      std::uint8_t stream;
      std::uint64_t total;
      bool last;
    };
    std::vector<Group> groups;
    // Every read goes into the file, those of an earlier run too (a movie
    // reads its header and first frame while loading, before its run
    // starts): the file then holds each stream whole.
    for (std::size_t k = 0; k < entries_.size();) {
      const PlanEntry& e = entries_[k];
      if (e.stream >= streams_.size()) return fail("Error writing to %s.", output);
      // The sources are copied straight from front to back, so a plan with a jump in it cannot be
      // followed.
      if (e.seek()) return fail("Cannot yet handle seek (requested on %s).", streams_[e.stream]->name_);
      Group g{k, k, e.stream, 0, false};
      // The entry at k passes this test itself, so a group has at least one entry and the outer
      // loop moves on.
      while (g.end < entries_.size() && entries_[g.end].stream == e.stream && !entries_[g.end].seek()) {
        g.total += entries_[g.end].bytes;
        g.last = (entries_[g.end].flags & PlanEntry::kLast) != 0;
        ++g.end;
      }
      groups.push_back(g);
      k = g.end;
    }
    // Groups of 5000 and 1 bytes of stream 0 become 5001 and 0. Since a source is read in
    // sequence, moving the count to a neighbouring group of the same stream keeps the stream's
    // bytes in order.
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].stream != 0 || groups[i].total != 1) continue;
      Group* other = nullptr;
      for (std::size_t j = i; j-- > 0 && !other;)
        if (groups[j].stream == 0 && groups[j].total > 0) other = &groups[j];
      for (std::size_t j = i + 1; j < groups.size() && !other; ++j)
        if (groups[j].stream == 0) other = &groups[j];
      if (!other) continue;
      other->total += 1;
      other->last = other->last || groups[i].last;
      groups[i].total = 0;
      groups[i].last = false;
    }

    // One source per stream, opened at its first group and kept open, so its read position carries
    // over from group to group.
    std::vector<std::unique_ptr<XfIStream>> sources(streams_.size());
    std::vector<bool> finished(streams_.size(), false);
    std::vector<char> buffer;
    // Kept from group to group: where no window is long enough, as near the end of the plan, the
    // last known pacing goes on.
    std::uint32_t pacing = 0;
    for (const Group& g : groups) {
      const std::string& name = streams_[g.stream]->name_;
      if (g.total == 0) continue;
      std::unique_ptr<XfIStream>& source = sources[g.stream];
      if (!source) {
        // a file read to its end is never read again without a seek
        if (finished[g.stream]) return fail("Error opening %s for input.", name);
        source = std::make_unique<XfIStream>(name.c_str(), xfmode::kIn | xfmode::kBinary);
        if (!*source) return fail("Error opening %s for input.", name);
      }
      // Asking for as many entries as the group has stretches the window at least to the first
      // entry after it.
      const std::int64_t groupRate = windowRate(g.first, windowMs, g.end - g.first);
      // Bytes a second become bytes a frame: 300000 a second at 40000 microseconds a frame give
      // 12000.
      const std::int64_t perFrame = groupRate * frameDurationUs / 1000000;
      if (perFrame > 0) pacing = static_cast<std::uint32_t>(std::min<std::int64_t>(perFrame, kPacingMax));
      buffer.resize(std::min<std::uint64_t>(g.total, kChunkMax));
      for (std::uint64_t left = g.total; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkMax));
        // Avoids a one-byte remainder in stream 0: 65537 bytes go out as 65535 and 2, not as 65536
        // and 1.
        if (g.stream == 0 && left == kChunkMax + 1) --n;
        for (std::size_t got = 0; got < n;) {
          const std::size_t piece = std::min(n - got, kReadPiece);
          source->read(buffer.data() + got, static_cast<std::streamsize>(piece));
          // A source shorter than the plan says ends the build.
          if (static_cast<std::size_t>(source->gcount()) != piece)
            return fail("Error reading from %s.", name);
          got += piece;
        }
        out.chunk(g.stream, buffer.data(), n, pacing);
        left -= n;
      }
      // The end flag moved along with any one-byte group, so the source is not closed before its
      // last byte is copied.
      if (g.last) {
        source.reset();
        finished[g.stream] = true;
      }
      if (!out.ok()) return fail("Error writing to %s.", output);
    }
    out.pad();
    if (!out.close()) return fail("Error writing to %s.", output);
  }
  return true;
}

// After the rates and the stream names comes one line an entry: stream, 1 for a seek, bytes or
// seek target, and time in ms. Stars appear only if peakRate has marked entries beforehand.
std::string DataRateReport_text(MeteredStreamSet& set) {
  std::ostringstream out;
  for (int i = 1; i <= 5; ++i)
    out << i << " sec interval peak rate is " << set.peakRateUnmarked(static_cast<std::uint32_t>(i) * 1000)
        << " bytes/sec\n";
  out << "Average data rate is " << set.averageRate() << " bytes/sec\n\n";
  for (int i = 0; i < set.streamCount(); ++i) out << i << " " << set.fileName(i) << "\n";
  out << "\n";
  const auto& entries = set.entries();
  for (std::size_t k = set.firstCounting(); k < entries.size(); ++k) {
    const PlanEntry& e = entries[k];
    out << int(e.stream) << " " << (e.seek() ? 1 : 0) << " " << e.bytes << " " << e.time
        << ((e.flags & PlanEntry::kPeak) != 0 ? " *" : "") << "\n";
  }
  return out.str();
}

// A path that cannot be resolved, a failed start, a failed write and a failed commit all give the
// same message.
bool DataRateReport_write(MeteredStreamSet& set, const char* path) {
  const std::string name = path ? path : "";
  const std::optional<std::filesystem::path> host = Engine_hostPath(name);
  plat::FileReplacement out;
  if (host && out.Begin(*host)) {
    const std::string text = DataRateReport_text(set);
    if (out.Write(text.data(), text.size()) && out.Commit()) return true;
  }
  LogLine(Format("Error opening %s for output.", name));
  return false;
}
