/*
 * Connects standard streams to what an engine path resolves to: a whole host file, a byte range
 * inside a bale, or a cached copy. Opening picks the source and sets start_, end_ and pos_ as
 * offsets in the opened descriptor; input then reads at pos_ with pread, while output uses the
 * descriptor's own position. Text input records what each refill dropped, so seeks and sync can
 * turn a buffer position back into a file offset. Closing flushes first, then commits a
 * replacement file or hands a cached copy back. BaleInBuf is a simpler reader holding one
 * character at most.
 */
#include "engine/foundation/xfstream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfstat.h"
#include "platform/regular_file.h"

namespace {

// The one transfer buffer shared by the first buffered stream that opens
// while it is free; every other stream allocates its own.
alignas(16) char g_shared[kXfBufferSize];
// Stays true until the holder's giveBackBuffer, which the destructor calls and close does not: a
// closed stream keeps its buffer for the next open.
bool g_sharedInUse = false;
std::int32_t* g_discReads = nullptr;

void CountDiscRead() {
  if (g_discReads) ++*g_discReads;
}

// O_NONBLOCK keeps the open itself from hanging on something like a pipe with no writer; the fstat
// check then turns away whatever is not a regular file. Answers -1 on failure.
int OpenHost(const std::string& host, int flags) {
  int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Regular files never block; later reads and writes wait as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::int64_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : 0;
}

}  // namespace

bool XfIoBuf_sharedBufferInUse() { return g_sharedInUse; }
// Only the pointer is kept, so the counter must outlive every read made until the hook is replaced
// or cleared.
void Xf_setDiscReadHook(std::int32_t* counter) { g_discReads = counter; }

// The order matters: close may still have to write pending output that lies in the transfer
// buffer.
XfIoBuf::~XfIoBuf() {
  close();
  giveBackBuffer();
}

// Does nothing when a buffer is already held, so underflow and overflow can call it late and a
// reopened stream reuses what it has.
void XfIoBuf::takeBuffer() {
  if (buffer_) return;
  if (!g_sharedInUse) {
    g_sharedInUse = true;
    buffer_ = g_shared;
    shared_ = true;
  } else {
    buffer_ = new char[kXfBufferSize];
    shared_ = false;
  }
}

void XfIoBuf::giveBackBuffer() {
  if (!buffer_) return;
  if (shared_)
    g_sharedInUse = false;
  else
    delete[] buffer_;
  buffer_ = nullptr;
  shared_ = false;
}

XfIoBuf* XfIoBuf::open(const char* path, int mode) { return openPath(path, nullptr, mode); }

XfIoBuf* XfIoBuf::open(const XfPath& path, int mode) {
  const std::string text = path.toString();
  return openPath(text.c_str(), &path, mode);
}

// Answers null on failure with fd_ still negative, so the object can be opened again. A failure
// after takeBuffer leaves the buffer held. When `parsed` is given it alone is resolved, and `path`
// serves only for the message.
XfIoBuf* XfIoBuf::openPath(const char* path, const XfPath* parsed, int mode) {
  if (source_ != kClosed || fd_ >= 0) return nullptr;
  if (!(mode & (xfmode::kIn | xfmode::kOut))) return nullptr;
  if (mode & xfmode::kAppend) mode |= xfmode::kOut;
  // Output alone means starting afresh: kOut (0x2) becomes 0x12. Adding kIn, kAtEnd or kAppend
  // keeps the old contents, so 0x6 stays 0x6 unless the caller passes kTruncate too.
  if ((mode & xfmode::kOut) && !(mode & (xfmode::kIn | xfmode::kAtEnd | xfmode::kAppend)))
    mode |= xfmode::kTruncate;
  const bool out = (mode & xfmode::kOut) != 0;

  // The switch is global state, turned off only while an output path resolves. It is restored
  // before the first return below, so no failure path can leave it changed.
  const bool savedSwitch = Xf_alternateHomeSwitch();
  if (out) Xf_setAlternateHomeSwitch(false);
  XfStat st;
  if (parsed)
    st.resolve(*parsed);
  else if (path)
    st.resolve(path);
  Xf_setAlternateHomeSwitch(savedSwitch);

  if (st.status() == kXfBadPath) return nullptr;
  unbuffered_ = (mode & xfmode::kNoBuffer) != 0;
  if (!unbuffered_) takeBuffer();

  std::string name;
  if (st.status() != kXfResolved) {
    // A missing file is acceptable only for output, and only when resolution left no components in
    // rest(). A null path also ends here, because an unresolved XfStat starts as kXfEmptyPath.
    if (!(out && st.status() == kXfNoSuchFile && st.rest().count() == 0)) return nullptr;
    if (st.isInBale()) {
      Xf_setLastStatus(kXfAccessDenied);
      return nullptr;
    }
    name = Xf_hostName(st.path());
  } else {
    if (st.isDirectory()) {
      Xf_setLastStatus(kXfNotDirectory);
      return nullptr;
    }
    // Members of a bale can be read but not written through this class.
    if (st.isInBale() && out) {
      Xf_setLastStatus(kXfAccessDenied);
      return nullptr;
    }
    if (!out) {
      int copyFd = -1;
      std::int64_t copyOffset = 0, copySize = 0;
      // The handle belongs to the cache, so ownsFd_ stays false and close gives the token back
      // instead of closing it. The copy is a range of a larger file: offset 8192 and size 100 give
      // start_ 8192 and end_ 8292.
      if (void* token = Xf_statCache().openCopy(st, &copyFd, &copyOffset, &copySize)) {
        copy_ = token;
        fd_ = copyFd;
        ownsFd_ = false;
        mode_ = mode & ~xfmode::kNoBuffer;
        source_ = (mode & xfmode::kBinary) ? kCopyBinary : kCopyText;
        start_ = pos_ = copyOffset;
        end_ = copyOffset + copySize;
        if (mode & xfmode::kAtEnd) pos_ = end_;
        return this;
      }
    } else if (Xf_statCache().holdsCopy(st.path())) {
      Engine_setCurrentMessage(std::string("Can't overwrite file cached to hard disk: ") +
                               (path ? path : ""));
      return nullptr;
    }
    name = Xf_hostName(st.realPath());
  }
  if (name.empty()) {
    Xf_setLastStatus(kXfAccessDenied);
    return nullptr;
  }
  // New files are their owner's to read and write.
  int fd = -1;
  if (!out) {
    // Taken for plain truncating output. With kIn or kAppend set, truncation happens in place
    // through O_TRUNC below.
    fd = OpenHost(name, O_RDONLY);
  } else if ((mode & xfmode::kTruncate) && !(mode & (xfmode::kIn | xfmode::kAppend))) {
    // Written beside the file, which stays whole until the stream is done.
    auto replacement = std::make_unique<plat::FileReplacement>();
    // The mask can only take permissions away from 0600. If Begin fails, fd stays -1 and the
    // common check below reports the refusal.
    if (replacement->Begin(name, 0600u & plat::NewFileMode())) {
      fd = replacement->fd();
      replacement_ = std::move(replacement);
    }
  } else {
    int flags = O_CREAT | ((mode & xfmode::kIn) ? O_RDWR : O_WRONLY);
    if (mode & xfmode::kAppend) flags |= O_APPEND;
    if (mode & xfmode::kTruncate) flags |= O_TRUNC;
    fd = plat::OpenRegularFileForWriting(name, flags, 0600);
  }
  if (fd < 0) {
    Xf_setLastStatus(kXfAccessDenied);
    return nullptr;
  }
  fd_ = fd;
  // With a replacement, the descriptor belongs to that object, and close must not close it a
  // second time.
  ownsFd_ = !replacement_;
  spoilt_ = false;
  mode_ = mode;
  if (out) {
    // Output leaves source_ at kClosed, so underflow answers end of file even when kIn was given
    // as well. Whether the stream is open is judged by fd_, not by source_.
    source_ = kClosed;
    start_ = pos_ = 0;
    end_ = 0;
    if (mode & xfmode::kAtEnd) ::lseek(fd_, 0, SEEK_END);
    return this;
  }
  if (st.isInBale()) {
    source_ = (mode & xfmode::kBinary) ? kRangeBinary : kRangeText;
    start_ = pos_ = st.offset();
    end_ = st.offset() + st.size();
    // Starting inside a bale counts as a seek; starting a plain disk file at its beginning does
    // not.
    Xf_countSeek();
  } else {
    source_ = kDiskFile;
    start_ = pos_ = 0;
    end_ = FileSize(fd_);
  }
  if (mode & xfmode::kAtEnd) pos_ = end_;
  return this;
}

// Answers null when nothing was open or when any step failed, but the stream ends up closed either
// way. Flushing must come first, since the put area is dropped at the end and Commit must see the
// complete file.
XfIoBuf* XfIoBuf::close() {
  if (fd_ < 0) return nullptr;
  bool ok = sync() == 0;
  if (ownsFd_ && ::close(fd_) != 0) ok = false;
  if (replacement_) {
    // spoilt_ is checked besides the flush result because it remembers an earlier failed write,
    // even if a later flush got the leftover bytes out.
    ok = ok && !spoilt_ && replacement_->Commit();
    replacement_.reset();  // not committed: the new file goes
  }
  if (copy_) Xf_statCache().releaseCopy(copy_);
  copy_ = nullptr;
  fd_ = -1;
  ownsFd_ = false;
  source_ = kClosed;
  mode_ = 0;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  return ok ? this : nullptr;
}

// spoilt_ is what stops close from committing. Only a replacement can be undone this way: bytes
// already written in place or appended stay in the file.
void XfIoBuf::discard() {
  if (fd_ < 0) return;
  spoilt_ = true;
  setp(nullptr, nullptr);  // pending output is dropped with the rest
  close();
}

void XfIoBuf::emptyGetArea() { setg(nullptr, nullptr, nullptr); }

// Gives the file offset of the next character to be read. With nothing unread that is pos_, which
// already lies behind bytes dropped at the end of the refill.
std::int64_t XfIoBuf::currentRaw() const {
  if (!gptr() || gptr() >= egptr()) return pos_;
  // Binary characters are the bytes themselves.
  if (!text()) return pos_ - std::int64_t(egptr() - gptr());
  const char* fresh = (unbuffered_ ? tiny_.data() : buffer_) + kXfPutback;
  // A character put back from before this refill has its offset in keptRaw_, filled from the
  // right: one step before `fresh` is index 3, four steps is index 0.
  if (gptr() < fresh) return keptRaw_[std::size_t(kXfPutback - std::size_t(fresh - gptr()))];
  // Text: the k-th character of the refill stands after the bytes dropped
  // before it.
  std::int64_t k = gptr() - fresh;
  std::int64_t skipped = 0;
  // Each dropped offset at or before the character's raw place pushes it one further. For bytes a,
  // CR, LF, b read at offset 100, dropped_ is {2}; b is character 2, the entry 2 is not above 2 +
  // 0, so skipped becomes 1 and the answer is 103.
  for (std::uint16_t at : dropped_) {
    if (at > k + skipped) break;
    ++skipped;
  }
  return refillRaw_ + k + skipped;
}

std::size_t Xf_translateTextPlain(char* bytes, std::size_t n, std::vector<std::uint16_t>* dropped) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Eight bytes at a time while none of them is below 27 (no carriage
    // return, line feed or character 26 among them).
    while (i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, bytes + i, 8);
      // Subtracting 27 sets a byte's top bit when it was smaller, and ~x rules out bytes of 128
      // and above, whose top bit was set already. CR (0x0D) gives 0xF2 and is caught; 'A' (0x41)
      // gives 0x26 and passes. Other small bytes such as tab also stop the block and are then
      // simply kept by the code below.
      if (((x - 0x1B1B1B1B1B1B1B1Bull) & ~x & 0x8080808080808080ull) != 0) break;
      // Source and target overlap once fewer than eight bytes have been dropped, hence memmove.
      std::memmove(bytes + o, bytes + i, 8);
      o += 8;
      i += 8;
    }
    // The block loop can use up the chunk exactly, leaving no byte at i to look at.
    if (i >= n) break;
    const char b = bytes[i];
    if (b == '\n' || b == 26) {
      dropped->push_back(std::uint16_t(i));
      continue;
    }
    bytes[o++] = b == '\r' ? '\n' : b;
  }
  return o;
}

std::size_t Xf_translateText(char* bytes, std::size_t n, std::vector<std::uint16_t>* dropped) {
#ifdef __SSE2__
  // Sixteen bytes at a time from a copy: a block without a carriage return,
  // line feed or character 26 moves down whole; otherwise the bytes before
  // the first of them do, and that one is dealt with alone.
  char from[kXfBufferSize];
  // The copy is needed because each store writes sixteen bytes at o, and once o is behind i it
  // would overwrite source bytes not yet examined. Larger chunks than the copy can hold take the
  // plain route.
  if (n > sizeof from) return Xf_translateTextPlain(bytes, n, dropped);
  std::memcpy(from, bytes, n);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i eof = _mm_set1_epi8(26);
  std::size_t o = 0;
  std::size_t i = 0;
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)), _mm_cmpeq_epi8(x, eof));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + o), x);  // o <= i: inside the chunk
    if (mask == 0) {
      o += 16;
      i += 16;
      continue;
    }
    // The lowest set bit is the first special byte: a CR in third place gives run 2. The store
    // above has already put those two bytes in place, and what it wrote beyond them is overwritten
    // later or lies past the answered length.
    const auto run = static_cast<std::size_t>(std::countr_zero(mask));
    o += run;
    i += run;
    if (from[i] == '\r') {
      bytes[o++] = '\n';
    } else {
      dropped->push_back(std::uint16_t(i));
    }
    ++i;
  }
  // The last bytes, fewer than sixteen, go one by one by the same rules.
  for (; i < n; ++i) {
    const char b = from[i];
    if (b == '\n' || b == 26) {
      dropped->push_back(std::uint16_t(i));
      continue;
    }
    bytes[o++] = b == '\r' ? '\n' : b;
  }
  return o;
#else
  return Xf_translateTextPlain(bytes, n, dropped);
#endif
}

// Refills the get area as up to four old characters followed by fresh ones. Buffered, that leaves
// room for 4092 new bytes per read; unbuffered, tiny_ leaves room for exactly one.
XfIoBuf::int_type XfIoBuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0 || source_ == kClosed) return traits_type::eof();
  if (source_ > kCopyBinary) Diag_assertFailed("xfiobuf", __LINE__);
  if (!unbuffered_ && !buffer_) takeBuffer();
  char* base = unbuffered_ ? tiny_.data() : buffer_;
  const std::size_t cap = unbuffered_ ? tiny_.size() : kXfBufferSize;
  // Keep up to four characters before the new ones for putting back.
  std::size_t keep = 0;
  if (eback() && gptr() > eback()) {
    keep = std::min<std::size_t>(kXfPutback, std::size_t(gptr() - eback()));
    if (text()) {
      // Their file offsets, for a seek or a synchronisation after a put back.
      std::array<std::int64_t, kXfPutback> raw{};
      char* at = gptr() - keep;
      for (std::size_t i = 0; i < keep; ++i) {
        setg(eback(), at + i, egptr());
        raw[i] = currentRaw();
      }
      setg(eback(), at + keep, egptr());
      for (std::size_t i = 0; i < keep; ++i) keptRaw_[kXfPutback - keep + i] = raw[i];
    }
    // The old and new places can overlap, particularly in the five bytes of tiny_.
    std::memmove(base + kXfPutback - keep, gptr() - keep, keep);
  }
  // Goes round again only when text translation dropped the whole chunk, as with a run of line
  // feeds; returning then would look like the end of the file.
  for (;;) {
    std::int64_t want = std::int64_t(cap - kXfPutback);
    // A range must not run into the bytes that follow it in the bale or swap file. A disk file has
    // no such limit and is read until pread gives nothing.
    if (source_ != kDiskFile) want = std::min(want, end_ - pos_);
    if (want <= 0) return traits_type::eof();
    char* fresh = base + kXfPutback;
    ssize_t got = ::pread(fd_, fresh, std::size_t(want), off_t(pos_));
    CountDiscRead();
    if (got <= 0) return traits_type::eof();
    if (!text()) {
      pos_ += got;
      setg(fresh - keep, fresh, fresh + got);
      return traits_type::to_int_type(*gptr());
    }
    // Text: a carriage return becomes a line feed; line feeds and
    // character 26 are dropped (their places are kept for positions).
    refillRaw_ = pos_;
    dropped_.clear();
    const std::size_t o = Xf_translateText(fresh, std::size_t(got), &dropped_);
    pos_ += got;
    if (o > 0) {
      setg(fresh - keep, fresh, fresh + o);
      return traits_type::to_int_type(*gptr());
    }
  }
}

// Repeats short writes until all is out or one fails. Unwritten bytes move to the front and stay
// pending: if 1000 of 4096 went out, 3096 remain and new characters follow them. spoilt_ is set
// then and is not cleared by a later success.
bool XfIoBuf::flushOutput() {
  if (!pbase() || pptr() == pbase()) return true;
  char* p = pbase();
  std::size_t n = std::size_t(pptr() - pbase());
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w <= 0) break;
    done += std::size_t(w);
  }
  std::size_t left = n - done;
  if (left != 0) spoilt_ = true;
  std::memmove(pbase(), p + done, left);
  setp(pbase(), epptr());
  pbump(int(left));
  return left == 0;
}

XfIoBuf::int_type XfIoBuf::overflow(int_type ch) {
  if (fd_ < 0 || !isOutput()) return traits_type::eof();
  const bool isEof = traits_type::eq_int_type(ch, traits_type::eof());
  if (unbuffered_) {
    if (isEof) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    if (::write(fd_, &c, 1) == 1) return ch;
    spoilt_ = true;
    return traits_type::eof();
  }
  if (!buffer_) takeBuffer();
  // The put area is created by the first character, which is stored and flushed at once. Later
  // calls come when the area is full, so the character has to wait until the flush has made room.
  if (!pbase()) setp(buffer_, buffer_ + kXfBufferSize);
  bool stored = false;
  if (!isEof && pptr() < epptr()) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    stored = true;
  }
  if (!flushOutput()) return traits_type::eof();
  if (!isEof && !stored) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

// For input, the unread characters are given up and pos_ moves back to the first of them, so the
// next refill reads them again.
int XfIoBuf::sync() {
  if (fd_ < 0) return 0;
  if (isOutput()) return flushOutput() ? 0 : -1;
  if (gptr() && gptr() < egptr()) {
    pos_ = currentRaw();
    emptyGetArea();
  }
  return 0;
}

// Input positions are raw byte offsets from start_, not counts of translated characters. For a
// member from 5000 to 5300, -100 from the end gives target 5200 and answer 200. A position query
// (0 from the current place) also comes through here and empties the get area, losing the put-back
// characters.
XfIoBuf::pos_type XfIoBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  if (fd_ < 0) return pos_type(off_type(-1));
  if (isOutput()) {
    // Pending bytes belong at the old position and must be written before the descriptor moves.
    if (!flushOutput()) return pos_type(off_type(-1));
    int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, off_t(off), whence);
    Xf_countSeek();
    return pos_type(off_type(r));
  }
  // a disk file's end is asked of the system only when the seek counts from it
  const std::int64_t end = source_ != kDiskFile ? end_ : dir == std::ios_base::end ? FileSize(fd_) : 0;
  std::int64_t base = dir == std::ios_base::beg ? start_ : dir == std::ios_base::cur ? currentRaw() : end;
  std::int64_t target = base + std::int64_t(off);
  // Checked before anything changes, so a refused seek leaves the stream as it was. A range may be
  // left standing exactly at its end; a disk file may even be positioned beyond it.
  if (target < start_ || (source_ != kDiskFile && target > end)) return pos_type(off_type(-1));
  emptyGetArea();
  pos_ = target;
  if (source_ != kCopyText && source_ != kCopyBinary) Xf_countSeek();
  return pos_type(off_type(target - start_));
}

XfIoBuf::pos_type XfIoBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

// Needs n of at least 1; kept stays below n, which leaves room for the NUL. With n = 4, "abc" and
// its delimiter succeed, since the delimiter may be the fourth character, whereas "abcdef" stores
// "abc", takes the d and fails, and the next read starts at e.
std::ios_base::iostate XfIoBuf::takeLine(char* s, std::streamsize n, char delim) {
  std::streamsize kept = 0;
  std::ios_base::iostate state = std::ios_base::goodbit;
  for (;;) {
    if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) {
      state = std::ios_base::eofbit | std::ios_base::failbit;
      break;
    }
    // At most the characters still allowed and one more: the n-th.
    const std::streamsize room = n - kept;
    const std::streamsize look = std::min<std::streamsize>(egptr() - gptr(), room);
    const char* at = static_cast<const char*>(std::memchr(gptr(), delim, std::size_t(look)));
    if (at) {
      const std::streamsize k = at - gptr();
      std::memcpy(s + kept, gptr(), std::size_t(k));
      kept += k;
      gbump(int(k + 1));
      break;
    }
    // Reached only when the delimiter is not among the n-th and earlier characters. A smaller
    // `look` means the get area ran out first, and the loop refills it.
    if (look == room) {
      std::memcpy(s + kept, gptr(), std::size_t(room - 1));
      kept += room - 1;
      gbump(int(room));
      state = std::ios_base::failbit;
      break;
    }
    std::memcpy(s + kept, gptr(), std::size_t(look));
    kept += look;
    gbump(int(look));
  }
  s[kept] = '\0';
  return state;
}

XfIStream& XfIStream::getline(char* s, std::streamsize n, char delim) {
  // Without room for even the NUL, `s` is not touched.
  if (n <= 0) {
    setstate(std::ios_base::failbit);
    return *this;
  }
  if (!good()) {
    s[0] = '\0';
    setstate(std::ios_base::failbit);
    return *this;
  }
  const std::ios_base::iostate state = buf_.takeLine(s, n, delim);
  if (state != std::ios_base::goodbit) setstate(state);
  return *this;
}

template <class Path>
void XfIStream::openWith(const Path& path, int mode) {
  // A stream that is already open keeps its file and only gets the fail state; a failed open sets
  // bad instead. A successful open clears states left from the file before.
  if (buf_.isOpen()) {
    setstate(std::ios_base::failbit);
    return;
  }
  if (buf_.open(path, mode | xfmode::kIn))
    clear();
  else
    setstate(std::ios_base::badbit);
}

void XfIStream::open(const char* path, int mode) { openWith(path, mode); }
void XfIStream::open(const XfPath& path, int mode) { openWith(path, mode); }

void XfOStream::close() {
  if (!buf_.isOpen()) return;
  // A failed insertion leaves the fail or bad state set, and that decides between dropping and
  // committing. The destructor takes the same route, so output is also finished without an
  // explicit close.
  if (fail()) {
    buf_.discard();
    return;
  }
  if (!buf_.close()) setstate(std::ios_base::badbit);
}

void XfOStream::open(const char* path, int mode) {
  if (buf_.isOpen()) {
    setstate(std::ios_base::failbit);
    return;
  }
  if (buf_.open(path, mode | xfmode::kOut))
    clear();
  else
    setstate(std::ios_base::badbit);
}

// Each early return leaves fd_ at -1, which isOpen reports and BaleInStream turns into the bad
// state.
BaleInBuf::BaleInBuf(const char* path) {
  XfStat st(path);
  if (st.status() != kXfResolved) return;
  if (st.isDirectory()) {
    Xf_setLastStatus(kXfNotDirectory);
    return;
  }
  std::string name = Xf_hostName(st.realPath());
  if (name.empty()) return;
  fd_ = OpenHost(name, O_RDONLY);
  if (fd_ < 0) {
    Xf_setLastStatus(kXfAccessDenied);
    return;
  }
  start_ = st.isInBale() ? st.offset() : 0;
  size_ = st.isInBale() ? st.size() : FileSize(fd_);
}

BaleInBuf::~BaleInBuf() {
  if (fd_ >= 0) ::close(fd_);
}

// Cuts n to what is left of the member, so a neighbouring member is never read; at the end, or
// with no file, it answers 0. A failure midway still answers the bytes already read and moves pos_
// by that many.
std::streamsize BaleInBuf::readRaw(char* s, std::int64_t n) {
  n = std::min(n, size_ - pos_);
  if (fd_ < 0 || n <= 0) return 0;
  std::int64_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, s + got, std::size_t(n - got), off_t(start_ + pos_ + got));
    CountDiscRead();
    if (r <= 0) break;
    got += r;
  }
  pos_ += got;
  return std::streamsize(got);
}

// Fetches a single character, so pos_ runs at most one ahead of the reader.
BaleInBuf::int_type BaleInBuf::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (readRaw(&one_, 1) != 1) return traits_type::eof();
  setg(&one_, &one_, &one_ + 1);
  return traits_type::to_int_type(one_);
}

std::streamsize BaleInBuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  // A character already fetched by underflow comes first, or it would be skipped; the rest goes
  // straight into the caller's memory.
  while (done < n && gptr() && gptr() < egptr()) {
    s[done++] = *gptr();
    gbump(1);
  }
  if (done < n) done += readRaw(s + done, n - done);
  return done;
}

BaleInBuf::pos_type BaleInBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  if (fd_ < 0) return pos_type(off_type(-1));
  // pos_ already counts a fetched but unread character: with pos_ 10 and one pending, the reader
  // stands at 9.
  std::int64_t cur = pos_ - (gptr() ? std::int64_t(egptr() - gptr()) : 0);
  pos_ = cur;
  setg(nullptr, nullptr, nullptr);
  std::int64_t target = dir == std::ios_base::beg ? off : dir == std::ios_base::cur ? cur + off : size_ + off;
  // Short forward moves count as neither a seek nor a handle move, and a position query reads
  // nothing because target equals pos_. Reading stops at the member's end: with size 100, going
  // from 90 to 120 answers 100. Longer, backward and end-based moves take the range check below
  // instead.
  if (dir != std::ios_base::end && target >= pos_ && target - pos_ < 40000) {
    char scratch[8192];
    while (pos_ < target) {
      std::streamsize got = readRaw(scratch, std::min<std::int64_t>(target - pos_, sizeof scratch));
      if (got <= 0) break;
    }
    return pos_type(off_type(pos_));
  }
  if (target < 0 || target > size_) return pos_type(off_type(-1));
  pos_ = target;
  ++handleMoves_;
  Xf_countSeek();
  return pos_type(off_type(pos_));
}

BaleInBuf::pos_type BaleInBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}
