/*
 * Reads a file of interleaved streams in order into one ring and hands each stream's bytes out
 * through its own std::istream. readBytes fills the ring, parse cuts what arrived into chunks and
 * queues their numbers with the sub-streams, and take copies them out and frees the space.
 * Positions are offsets in the file and are reduced modulo the ring size only when the ring is
 * touched. readAhead paces the reading; a sub-stream that runs empty forces a read through
 * fetchMore, which may sacrifice the other streams' data. The ring is shared by the process, so
 * one IlvStream may exist at a time.
 */
#include "engine/media/ilvstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/media/replaybuf.h"
#include "engine/runtime/profile_scope.h"
#include "platform/le_bytes.h"

namespace {

// The ring is zeroed by the system (calloc of a block this large is fresh
// pages), so start-up does not touch the pages no movie uses.
struct FreeRing {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
std::unique_ptr<std::uint8_t[], FreeRing> s_ring;
std::uint32_t s_ringSize = 0;
// Set by the constructor and cleared by the destructor; a second stream would overwrite the first
// one's ring.
IlvStream* s_current = nullptr;

void EnsureRing() {
  if (!s_ring) IlvStream_setUpRing();
}

}  // namespace

std::uint32_t IlvStream_ringSizeFor(const char* settingKb, std::string* note) {
  const char* text = settingKb ? settingKb : "";
  char* end = nullptr;
  const long long kb = std::strtoll(text, &end, 10);
  // Text without a leading number counts like 0 and gives the default size; a negative number goes
  // on as 0 bytes and is raised to the minimum.
  if (end == text || kb == 0) return ilv::kDefaultRing;
  // The number is capped before the multiplication, which therefore cannot overflow.
  std::int64_t bytes = kb < 0 ? 0 : (kb > (std::int64_t{1} << 40) ? (std::int64_t{1} << 40) : kb) * 1024;
  // Rounded down to whole 4096-byte units: 10 KB is 10240 bytes and becomes 8192. The note
  // compares with this rounded value, so rounding alone is not reported.
  bytes -= bytes % 4096;
  std::int64_t size = std::clamp<std::int64_t>(bytes, ilv::kMinimumRing, ilv::kMaximumRing);
  if (note && size != bytes)
    *note = "IlvStreamBufferSize " + std::string(text) + " KB cannot be used: the interleaved ring holds " +
            std::to_string(size / 1024) + " KB.";
  return static_cast<std::uint32_t>(size);
}

void IlvStream_setUpRing() {
  DIAG_ASSERT(!s_ring, "ilvstrea");
  std::string note;
  s_ringSize = IlvStream_ringSizeFor(IniSect_readEither("IlvStreamBufferSize", "IlvBS"), &note);
  if (!note.empty()) ZulLog_write(note + "\n");
  // The slack lies beyond s_ringSize, and positions wrap at s_ringSize, not at the end of the
  // allocation.
  s_ring.reset(static_cast<std::uint8_t*>(std::calloc(std::size_t{s_ringSize} + ilv::kSlack, 1)));
  if (!s_ring) throw std::bad_alloc();
}

std::uint32_t IlvStream_ringSize() { return s_ringSize; }

// A living stream keeps its own raw pointer into the ring, so none may exist when this runs.
void IlvStream_resetForTesting() {
  s_ring.reset();
  s_ringSize = 0;
}

// ---- the description block ----------------------------------------------

bool IlvDescription_parse(const std::uint8_t* bytes, std::size_t length, std::uint32_t streamCount,
                          IlvDescription* out) {
  // The six fixed fields take 24 bytes. A count of 0 is refused because streamCount - 1 would
  // wrap.
  if (bytes == nullptr || length < 24 || streamCount == 0) return false;
  IlvDescription d;
  d.magic = le::U32(bytes);
  if (d.magic != ilv::kDescriptionMagic && d.magic != 5551213 && d.magic != 5551214) return false;
  d.frameDurationUs = le::U32(bytes + 4);
  // The other two magics store the time in units a thousand times larger: 40 becomes 40000.
  if (d.magic != ilv::kDescriptionMagic) d.frameDurationUs *= 1000;
  const std::uint32_t n = le::U32(bytes + 8);
  d.valueA = le::U32(bytes + 12);
  d.intervalMs = le::U32(bytes + 16);
  d.dataRate = le::U32(bytes + 20);
  if (n != streamCount - 1) return false;
  std::size_t at = 24;
  // Computed in 64 bits, so a huge n cannot wrap and slip past the check before the loop reads.
  if (std::uint64_t{n} * 4 > length - at) return false;
  for (std::uint32_t i = 0; i < n; ++i, at += 4) d.spotFrames.push_back(le::S32(bytes + at));
  // Takes one zero-terminated name at `at` and moves past its terminator; the search stops at the
  // end of the block, so an unterminated name fails.
  const auto name = [&](std::string* s) {
    const void* nul = std::memchr(bytes + at, 0, length - at);
    if (!nul) return false;
    const std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (bytes + at));
    s->assign(reinterpret_cast<const char*>(bytes + at), len);
    at += len + 1;
    return true;
  };
  d.spotNames.resize(n);
  for (std::string& s : d.spotNames)
    if (!name(&s)) return false;
  if (!name(&d.frameName)) return false;
  *out = std::move(d);
  return true;
}

std::string IlvDescription_write(const IlvDescription& d) {
  std::string s;
  le::Append32(s, d.magic);
  le::Append32(s, static_cast<std::uint32_t>(d.frameDurationUs));
  le::Append32(s, static_cast<std::uint32_t>(d.spotFrames.size()));
  le::Append32(s, d.valueA);
  le::Append32(s, d.intervalMs);
  le::Append32(s, d.dataRate);
  for (std::int32_t f : d.spotFrames) le::Append32(s, static_cast<std::uint32_t>(f));
  // The extra byte is the terminator that parsing looks for; an empty name is a single zero byte.
  for (const std::string& n : d.spotNames) s.append(n.c_str(), n.size() + 1);
  s.append(d.frameName.c_str(), d.frameName.size() + 1);
  return s;
}

// ---- sub-streams --------------------------------------------------------

struct IlvStream::Sub : ReplayInBuf {
  Sub(IlvStream& owner, int index, std::uint32_t kind)
      : owner_(owner), index_(index), kind_(kind), stream_(this) {}

  std::streamsize fetch(char* s, std::streamsize n) override {
    return failed_ ? 0 : owner_.take(index_, s, n);
  }
  // The end of a stream is known only when it is reached: a seek there
  // answers a position beyond any data, and reads from it find nothing.
  std::int64_t endPosition() override { return sourcePosition() + 0x7FFFFFFF; }

  IlvStream& owner_;
  int index_;
  std::uint32_t kind_;
  // Spares this sub-stream when dropWaiting gives up the others.
  bool kept_ = false;
  bool failed_ = false;
  // Numbers instead of pointers, because dropWaiting rebuilds the chunk list and would leave
  // pointers dangling.
  std::deque<std::uint64_t> waiting_;
  std::istream stream_;
};

// ---- the stream ---------------------------------------------------------

IlvStream* IlvStream::current() { return s_current; }

IlvStream::IlvStream(const char* path, int* loaded, bool mirrorOnCd) {
  *loaded = 0;
  DIAG_ASSERT(s_current == nullptr, "ilvstrea");
  s_current = this;
  EnsureRing();
  ring_ = s_ring.get();
  ringSize_ = s_ringSize;
  // Reading stays off until the file is open and measured, so a failed open leaves a stream that
  // reads nothing.
  stop_ = true;
  file_.open(path, xfmode::kIn | xfmode::kBinary);
  if (!file_) return;
  file_.seekg(0, std::ios::end);
  fileSize_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(file_.tellg()));
  file_.seekg(0);
  if (!file_) return;
  stop_ = false;
  if (mirrorOnCd) openMirror(path, fileSize_);

  const std::int64_t got = readBytes(ilv::kSector);
  if (got < 8 || std::memcmp(ring_, "LzH3", 4) != 0) return;
  const std::uint32_t word = le::U32(ring_ + 4);
  std::int64_t kindsAt = 8;
  // A non-zero word is the stream count itself, with the kinds right after it at 8. Zero announces
  // the longer header, with the count at 12 and the kinds at 40.
  std::uint32_t count = word;
  if (word == 0) {
    if (got < 40) return;
    format_ = le::U32(ring_ + 8);
    count = le::U32(ring_ + 12);
    layoutBuffer_ = le::U32(ring_ + 16);
    dataRate_ = le::U32(ring_ + 20);
    if (dataRate_ == 0) dataRate_ = ilv::kNominalRate;
    if (format_ > 1) return;
    kindsAt = 40;
  } else {
    format_ = 0;
  }
  if (count == 0 || count > ilv::kMaxStreams) return;
  // The description length follows one 32-bit kind per stream: with three streams and the longer
  // header it is at 52 and the description at 56. All this must lie within the first sector read.
  const std::int64_t lengthAt = kindsAt + 4 * std::int64_t{count};
  if (lengthAt + 4 > got) return;
  const std::int64_t descAt = lengthAt + 4;
  const std::int64_t descLength = le::U32(ring_ + lengthAt);
  // The sector kept spare covers the loop below, which reads whole sectors and may pass the
  // description's end; without it the read could wrap and overwrite the header before it is used.
  if (descLength > fileSize_ - descAt || descAt + descLength > ringSize_ - ilv::kSector) return;
  while (written_ < descAt + descLength && !stop_) readBytes(ilv::kSector);
  if (written_ < descAt + descLength) return;
  for (std::uint32_t i = 0; i < count; ++i)
    subs_.push_back(std::make_unique<Sub>(*this, static_cast<int>(i), le::U32(ring_ + kindsAt + 4 * i)));
  // Copied out because later reads overwrite this part of the ring.
  description_.assign(ring_ + descAt, ring_ + descAt + descLength);
  parsed_ = descAt + descLength;
  *loaded = 1;
  // The sectors read so far may already hold chunks after the description.
  parse();
}

IlvStream::~IlvStream() {
  if (s_current == this) s_current = nullptr;
}

bool IlvStream::openMirror(const char* path, std::int64_t size) {
  (void)path;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (!Xf_isCdRomDriveLetter(letter)) continue;
    const std::optional<std::filesystem::path> root = Engine_hostPath(std::string(1, letter) + ":\\");
    if (!root) continue;
    // depth first, in name order, so the same disc always gives the same file
    std::vector<std::filesystem::path> pending{*root};
    // Bounds the search on each drive. It is tested between directories, so a large directory is
    // still listed to its end.
    int visited = 0;
    while (!pending.empty() && visited < 100000) {
      const std::filesystem::path dir = pending.back();
      pending.pop_back();
      std::error_code ec;
      std::vector<std::filesystem::directory_entry> items;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        items.push_back(*it);
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
      std::vector<std::filesystem::path> subdirs;
      for (const auto& item : items) {
        ++visited;
        if (item.is_directory(ec)) {
          subdirs.push_back(item.path());
        } else if (item.is_regular_file(ec) && static_cast<std::int64_t>(item.file_size(ec)) >= size && !ec) {
          auto in = std::make_unique<std::ifstream>(item.path(), std::ios::binary);
          if (*in) {
            mirror_ = std::move(in);
            return true;
          }
        }
      }
      // Pushed in reverse because the list is taken from the back: a, b, c go in as c, b, a and a
      // is searched first.
      for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(*it);
    }
  }
  return false;
}

std::istream* IlvStream::subStream(int i) {
  DIAG_ASSERT(i >= 0 && i < streamCount(), "ilvstrea");
  return &subs_[static_cast<std::size_t>(i)]->stream_;
}

int IlvStream::kind(int i) const {
  DIAG_ASSERT(i >= 0 && i < streamCount(), "ilvstrea");
  return static_cast<int>(subs_[static_cast<std::size_t>(i)]->kind_);
}

// Swapping with an empty vector gives the memory back, which clear() need not do.
void IlvStream::freeDescription() { std::vector<std::uint8_t>().swap(description_); }

void IlvStream::keep(int i) {
  DIAG_ASSERT(i >= 0 && i < streamCount(), "ilvstrea");
  subs_[static_cast<std::size_t>(i)]->kept_ = true;
}

void IlvStream::setDefaultPacing(std::uint32_t bytesPerFrame) {
  defaultPacing_ = bytesPerFrame;
  // Format 0 has no pacing in its chunk headers, so the default applies at once; in format 1 it
  // stands in for a header value of 0.
  if (format_ == 0) pacing_ = bytesPerFrame;
}

int IlvStream::takeRanDry() {
  const int r = ranDry_;
  ranDry_ = -1;
  return r;
}

// Wraps each byte by itself, since a chunk header may straddle the end of the ring.
std::uint8_t IlvStream::byteAt(std::int64_t at) const { return ring_[at % ringSize_]; }

void IlvStream::trimConsumed() {
  while (!chunks_.empty() && chunks_.front().consumed) chunks_.pop_front();
}

std::uint32_t IlvStream::freeSpace() const {
  // Everything from the oldest listed chunk on is held, even consumed chunks behind it. Without
  // chunks, parsed_ may lie beyond written_, hence the smaller one. With a ring of 1000000,
  // written_ at 1500000 and the oldest at 900000, 400000 bytes are free.
  const std::int64_t oldest = chunks_.empty() ? std::min(parsed_, written_) : chunks_.front().begin;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, ringSize_ - (written_ - oldest)));
}

IlvStream::Chunk* IlvStream::chunkOf(std::uint64_t seq) {
  // sequence numbers rise along the list, with gaps where chunks were dropped
  const auto it = std::lower_bound(chunks_.begin(), chunks_.end(), seq,
                                   [](const Chunk& c, std::uint64_t want) { return c.seq < want; });
  return it != chunks_.end() && it->seq == seq ? &*it : nullptr;
}

// Does not look at the free space; the caller must not ask for more than fits, or unread chunks
// are overwritten.
std::uint32_t IlvStream::readBytes(std::uint32_t amount) {
  std::uint32_t got = 0;
  while (got < amount && !stop_) {
    const std::int64_t at = written_ % ringSize_;
    // Stops at the ring's end and lets the loop go on from its start: with a ring of 65536 and
    // written_ at 65000, 2048 bytes are read as 536 and 1512.
    const std::int64_t n = std::min<std::int64_t>(amount - got, ringSize_ - at);
    char* to = reinterpret_cast<char*>(ring_ + at);
    file_.read(to, n);
    const std::int64_t k = file_.gcount();
    if (mirror_) {
      std::vector<char> discard(static_cast<std::size_t>(n));
      mirror_->read(discard.data(), n);
    }
    written_ += k;
    got += static_cast<std::uint32_t>(k);
    // A short read means the end of the file or an error, and ends all further reading.
    if (k < n) stop_ = true;
  }
  return got;
}

void IlvStream::parse() {
  const std::int64_t headerSize = format_ == 1 ? 5 : 3;
  // Only the header has to be in the ring. A chunk is listed before its data is complete, and take
  // limits itself to what has arrived.
  while (parsed_ + headerSize <= written_) {
    const int stream = byteAt(parsed_);
    const std::uint32_t field = std::uint32_t{byteAt(parsed_ + 1)} | std::uint32_t{byteAt(parsed_ + 2)} << 8;
    // Marks the end of the data, so a one-byte chunk of stream 0 cannot be expressed.
    if (stream == 0 && field == 0) {
      stop_ = true;
      return;
    }
    if (stream >= streamCount()) {
      // a damaged file: nothing after this point can be trusted
      stop_ = true;
      return;
    }
    // the chunk's data may still be on its way
    const std::uint32_t length = field + 1;
    if (format_ == 1) {
      const std::uint32_t p = std::uint32_t{byteAt(parsed_ + 3)} | std::uint32_t{byteAt(parsed_ + 4)} << 8;
      pacing_ = p != 0 ? p : defaultPacing_;
      pacedByHeader_ = true;
    }
    Chunk c;
    c.seq = nextSeq_++;
    c.begin = parsed_;
    c.data = parsed_ + headerSize;
    c.length = length;
    c.stream = stream;
    Sub& sub = *subs_[static_cast<std::size_t>(stream)];
    c.consumed = sub.failed_;  // nothing reads a failed stream any more
    chunks_.push_back(c);
    if (!sub.failed_) sub.waiting_.push_back(c.seq);
    // May move beyond written_; parsing then waits until reading has caught up.
    parsed_ += headerSize + length;
  }
}

std::uint32_t IlvStream::readAhead(bool forced) {
  if (stop_) return 0;
  if (forced) {
    credit_ = 0;
  } else if (credit_ >= pacing_) {
    credit_ -= pacing_;
    return 0;
  } else if (freeSpace() < ilv::kLowFree) {
    return 0;
  }
  // Rounds the need up to 2048-byte units. With a pacing of 3000 and no credit, 4096 bytes are
  // read and 1096 credited; the next turn then needs only 2048 and leaves 144.
  const std::int64_t r = std::max<std::int64_t>(0, (std::int64_t{pacing_} + 2047 - credit_) / 2048 * 2048);
  const std::int64_t room = std::int64_t{freeSpace()} / 2048 * 2048;
  const auto amount = static_cast<std::uint32_t>(std::min(r, room));
  // Must come before parse, which may replace pacing_ with a value from a chunk header.
  credit_ += r - pacing_;
  const std::uint32_t got = readBytes(amount);
  // What the file failed to deliver is taken off the credit again.
  credit_ += std::int64_t{got} - amount;
  parse();
  return got;
}

bool IlvStream::forcedRead(std::uint32_t n) {
  const std::uint32_t previous = pacing_;
  // Lends n to readAhead as the pacing, so that it sets the size of the read.
  pacing_ = n;
  pacedByHeader_ = false;
  const std::uint32_t got = readAhead(true);
  // The old pacing returns unless parse met a chunk header during this read and set a newer one.
  if (!(format_ == 1 && got > 0 && pacedByHeader_)) pacing_ = previous;
  return got > 0;
}

void IlvStream::restart() {
  forcedRead(std::min<std::uint32_t>(freeSpace(), ilv::kDefaultRing));
  // Forgets the remainder of this large read, so paced reading starts from zero.
  credit_ = 0;
}

void IlvStream::dropWaiting() {
  for (auto& sub : subs_) {
    if (sub->kept_) continue;
    // From here on parse marks this stream's new chunks as consumed on arrival, so they do not
    // hold up the ring.
    sub->failed_ = true;
    sub->stream_.setstate(std::ios::badbit);
    for (std::uint64_t seq : sub->waiting_)
      if (Chunk* c = chunkOf(seq)) c->consumed = true;
    sub->waiting_.clear();
  }
  // consumed chunks leave the list wherever they are; the free space runs
  // from the oldest chunk still wanted
  std::deque<Chunk> kept;
  for (Chunk& c : chunks_)
    if (!c.consumed) kept.push_back(c);
  chunks_.swap(kept);
}

// Serves from a single chunk per call and may return less than n; 0 means the stream has ended or
// failed.
std::streamsize IlvStream::take(int stream, char* s, std::streamsize n) {
  if (stream < 0 || stream >= streamCount() || n <= 0) return 0;
  Sub& sub = *subs_[static_cast<std::size_t>(stream)];
  for (;;) {
    if (sub.failed_) return 0;
    if (!sub.waiting_.empty()) {
      Chunk* c = chunkOf(sub.waiting_.front());
      if (c == nullptr) {
        sub.waiting_.pop_front();
        continue;
      }
      // Zero or negative when the chunk's header has arrived but its next bytes have not.
      const std::int64_t here = std::min<std::int64_t>(c->length - c->used, written_ - (c->data + c->used));
      if (here <= 0) {
        // The chunk is looked up again afterwards, as fetching may drop this stream's data.
        if (!fetchMore(sub, n)) return 0;
        continue;
      }
      ProfileScope scope("Copying interleaved data");
      const auto k = static_cast<std::uint32_t>(std::min<std::int64_t>(n, here));
      const std::int64_t at = (c->data + c->used) % ringSize_;
      const auto first = static_cast<std::uint32_t>(std::min<std::int64_t>(k, ringSize_ - at));
      std::memcpy(s, ring_ + at, first);
      // Copies the part that wrapped to the start of the ring; its length is 0 when nothing
      // wrapped.
      std::memcpy(s + first, ring_, k - first);
      c->used += k;
      if (c->used == c->length) {
        c->consumed = true;
        sub.waiting_.pop_front();
        // A chunk gives up its space only when read to its end and when no older chunk is still
        // listed before it.
        trimConsumed();
      }
      return static_cast<std::streamsize>(k);
    }
    if (!fetchMore(sub, n)) return 0;
  }
}

bool IlvStream::fetchMore(Sub& sub, std::streamsize n) {
  if (stop_) return false;
  // Little free space here means the ring is full of data other streams have not read; takeRanDry
  // reports the stream that starved.
  if (freeSpace() < ilv::kLowFree) ranDry_ = sub.index_;
  const auto want = static_cast<std::uint32_t>(std::min<std::streamsize>(n, ilv::kChunkMax));
  if (forcedRead(std::max(want, pacing_))) return true;
  // When even a forced read brings nothing, the streams not kept are given up to make room, and
  // the read is tried again if this one survived. dropped_ keeps this from being repeated on each
  // call.
  if (!dropped_) {
    dropped_ = true;
    dropWaiting();
    if (!sub.failed_ && forcedRead(std::max(want, pacing_))) return true;
  }
  // Ends reading for all sub-streams, though chunks already in the ring can still be taken.
  stop_ = true;
  return false;
}
