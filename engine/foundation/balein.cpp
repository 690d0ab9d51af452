/*
 * Reads a folder block of a bale archive into memory and copies whole bale files. The ways to load
 * a folder all end in the BaleDir::read that takes a reader: a host file name becomes a
 * descriptor, and readFd wraps that in a pread loop. The block is checked as it is parsed, and
 * after success the cursor methods and find work on the stored entries. Bale_copy does not parse
 * folders; it tests the trailer and then moves plain bytes.
 */
#include "engine/foundation/balein.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "platform/le_bytes.h"
#include "platform/regular_file.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Folds only the ASCII letters, so bytes of 0x80 and more must match exactly, whatever the locale.
bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The reader holds the descriptor's number without owning it, so the descriptor must stay open
// while the reader is used. pread leaves the file position alone.
BaleReader FdReader(int fd) {
  return [fd](std::uint64_t off, void* dst, std::size_t n) -> std::size_t {
    std::size_t got = 0;
    // One pread may give fewer bytes than asked. End of file or an error ends the loop with a
    // short count, which callers compare with the count they wanted.
    while (got < n) {
      ssize_t r = ::pread(fd, static_cast<char*>(dst) + got, n - got, off_t(off + got));
      if (r <= 0) break;
      got += std::size_t(r);
    }
    return got;
  };
}

bool RegularSize(int fd, std::uint64_t* size) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = std::uint64_t(st.st_size);
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void BaleDir::clear() {
  valid_ = false;
  count_ = 0;
  entries_.clear();
  names_.clear();
  cursor_ = -1;
}

int BaleDir::read(const BaleReader& reader, std::uint64_t fileSize, std::uint64_t offset) {
  clear();
  unsigned char word[4];
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (offset > fileSize || fileSize - offset < 4 || reader(offset, word, 4) != 4) return -1;
  std::uint32_t n = le::U32(word);
  if (std::int32_t(n) < 0) return -1;
  // The entries and the name block's size must lie inside the file.
  std::uint64_t entryBytes = std::uint64_t(n) * 20;
  // The extra 4 is the name block's size word. With 100 bytes and offset 0, 4 entries need 84 of
  // the remaining 96 and pass, while 5 need 104 and fail. This also keeps the allocation below the
  // file's size.
  if (fileSize - offset - 4 < entryBytes + 4) return -1;
  std::vector<unsigned char> raw(entryBytes);
  if (entryBytes && reader(offset + 4, raw.data(), raw.size()) != raw.size()) return -1;
  if (reader(offset + 4 + entryBytes, word, 4) != 4) return -1;
  std::uint32_t a = le::U32(word);
  if (std::int32_t(a) < 0) return -1;
  // The 8 covers the two 32-bit words, entry count and name block size. The check above keeps this
  // position within the file, so the next subtraction cannot wrap.
  std::uint64_t namesAt = offset + 8 + entryBytes;
  if (fileSize - namesAt < a) return -1;
  std::vector<char> block(a);
  if (a && reader(namesAt, block.data(), a) != a) return -1;
  // Both vectors share one index. From here they are partly filled, so each failure below has to
  // clear them.
  entries_.resize(n);
  names_.resize(n);
  // The block's size counts every name with its NUL; names that share bytes
  // of the name block would make it larger than the block the file holds.
  std::uint64_t nameBytes = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned char* p = raw.data() + std::size_t(i) * 20;
    BaleEntry& e = entries_[i];
    e.nameOffset = le::U32(p);
    e.offset = le::U32(p + 4);
    e.size = le::U32(p + 8);
    e.kind = le::U16(p + 12);
    e.reserved = le::U16(p + 14);
    e.date = le::U16(p + 16);
    e.time = le::U16(p + 18);
    // The name must start and end inside the name block.
    if (e.nameOffset >= a) {
      clear();
      return -1;
    }
    const char* start = block.data() + e.nameOffset;
    const void* nul = std::memchr(start, 0, a - e.nameOffset);
    if (!nul) {
      clear();
      return -1;
    }
    names_[i].assign(start, static_cast<const char*>(nul));
    nameBytes += names_[i].size() + 1;
    // Tested inside the loop so that many entries pointing at one long name stop early. In a
    // 10-byte block, a third entry naming the same 4-letter name brings the sum to 15 and is
    // refused.
    if (nameBytes > a) {
      clear();
      return -1;
    }
  }
  count_ = n;
  valid_ = true;
  return 0;
}

int BaleDir::readFd(int fd, std::uint64_t offset) {
  std::uint64_t size = 0;
  // Clears here because read, which otherwise drops the previous folder, is not reached.
  if (!RegularSize(fd, &size)) {
    clear();
    return -1;
  }
  return read(FdReader(fd), size, offset);
}

int BaleDir::read(const char* hostFile, std::uint64_t offset) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; readFd then refuses it as
  // not a regular file.
  int fd = ::open(hostFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    clear();
    return -1;
  }
  int r = readFd(fd, offset);
  ::close(fd);
  return r;
}

// Adds up what the names need, not the size word read from the file. Names "a" and "bcd" give 8 +
// 22 + 24 = 54.
std::uint64_t BaleDir::blockSize() const {
  if (!valid_) return 0;
  std::uint64_t n = 8;
  for (const auto& s : names_) n += 20 + s.size() + 1;
  return n;
}

bool BaleDir::next() {
  if (cursor_ + 1 >= long(entries_.size())) {
    // Parked one past the last entry, so entry() answers null and further calls stay false until
    // rewind().
    cursor_ = long(entries_.size());
    return false;
  }
  ++cursor_;
  return true;
}

const BaleEntry* BaleDir::entry() const {
  if (cursor_ < 0 || cursor_ >= long(entries_.size())) return nullptr;
  return &entries_[std::size_t(cursor_)];
}
const char* BaleDir::name() const { return entry() ? names_[std::size_t(cursor_)].c_str() : nullptr; }
std::uint32_t BaleDir::offset() const { return entry() ? entry()->offset : 0; }
std::uint32_t BaleDir::size() const { return entry() ? entry()->size : 0; }
bool BaleDir::isDirectory() const { return entry() && entry()->kind == kBaleKindDirectory; }
bool BaleDir::isLink() const { return entry() && entry()->kind == kBaleKindLink; }

// Searches from the front, so the first of several equal names wins; the cursor does not move.
long BaleDir::find(const char* name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (EqualNoCase(names_[i], name)) return long(i);
  return -1;
}

bool BaleFile_isBale(const BaleReader& reader, std::uint64_t fileSize) {
  unsigned char word[4];
  if (fileSize < 4 || reader(fileSize - 4, word, 4) != 4) return false;
  return le::U32(word) == kBaleTrailer;
}

bool BaleFile_isBale(int fd) {
  std::uint64_t size = 0;
  if (!RegularSize(fd, &size)) return false;
  return BaleFile_isBale(FdReader(fd), size);
}

int Bale_copy(const char* source, const char* targetDirectory) {
  XfPath src(source);
  src.expandTokens();
  XfStat st(src);
  // A file inside a bale has no host file of its own. The bale itself also resolves as being in a
  // bale, and is told apart by its bale path being equal to its path.
  std::string srcHost = st.status() == kXfResolved && (!st.isInBale() || st.balePath() == st.path())
                            ? Xf_hostName(st.path())
                            : std::string();
  std::uint64_t srcSize = 0;
  const int in = srcHost.empty() ? -1 : plat::OpenRegularFile(srcHost, &srcSize);
  if (in < 0) {
    Engine_setCurrentMessage("Couldn't open source bale");
    return -1;
  }
  Fd inFd{in};
  // A bale is read as a folder by resolution; test the trailer itself.
  if (!BaleFile_isBale(in)) {
    Engine_setCurrentMessage("Source isn't a bale");
    return -1;
  }
  const std::uint64_t size = srcSize;
  XfPath target(targetDirectory);
  target.expandTokens();
  target.addComponent(src.components().empty() ? "" : src.components().back().c_str());
  std::string host = Xf_hostName(target);
  if (host.empty()) {
    Engine_setCurrentMessage("Couldn't create target bale");
    return -1;
  }
  if (target.ownDrive() && Xf_driveFreeSpace(char(target.ownDrive())) < size) return -1;
  // Written beside the target and put in its place when complete.
  plat::FileReplacement out;
  if (!out.Begin(host, 0600u & plat::NewFileMode())) {
    Engine_setCurrentMessage("Couldn't create target bale");
    return -1;
  }
  char buf[4096];
  for (std::uint64_t done = 0; done < size;) {
    std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof buf, size - done));
    ssize_t r = ::pread(in, buf, want, off_t(done));
    // Zero bytes means the source became shorter than the size taken at opening; it counts as an
    // error so that a cut-off copy is never committed.
    if (r <= 0) {
      Engine_setCurrentMessage("Error reading file");
      return -1;
    }
    if (!out.Write(buf, std::size_t(r))) {
      Engine_setCurrentMessage("Error writing file");
      return -1;
    }
    done += std::uint64_t(r);
  }
  if (!out.Commit()) {
    Engine_setCurrentMessage("Error writing file");
    return -1;
  }
  // What the status cache knew of the old target no longer holds.
  Xf_statCache().forget(target);
  return 0;
}
