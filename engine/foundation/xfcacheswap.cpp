// The hard-disk cache (xfcache.h): the swap file, its size and opening, and
// the room in it (free extents and the least-recently-used list of copies).

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfcacheshared.h"
#include "engine/foundation/xftemp.h"

using xfcache_shared::FdSize;

namespace {

bool g_exitRegistered = false;

constexpr std::int64_t kMegabyte = 1048576;
// A swap file smaller than one file of the default largest size is none.
constexpr std::int64_t kSmallestSwap = XfCache::kDefaultLargest;

// The swap file goes with the program.
void DeleteSwapAtExit() {
  if (XfCache::existing()) XfCache::resetForTesting();
}

}  // namespace

// ---- size and opening ------------------------------------------------------------

std::int64_t XfCache_swapSize() {
  const std::uint64_t freeBytes = Xf_driveFreeSpace(Xf_tempDrive());
  std::int64_t m = std::atoll(IniSect_read("MaxCacheSize"));
  if (m <= 0) m = 4;
  m = std::min<std::int64_t>(m, std::int64_t(1) << 20);
  if (freeBytes < std::uint64_t(2 * m * kMegabyte)) {
    if (freeBytes < std::uint64_t(2 * kMegabyte)) Diag_fatal(Msg_get("HDSPACE"));
    return std::int64_t(freeBytes / 2);
  }
  return m * kMegabyte;
}

bool XfCache::openSwap() {
  if (swapFd_ >= 0) return true;
  if (swapRefused_) return false;
  std::int64_t size = XfCache_swapSize();
  const std::string dir = Xf_tempHostDirectory();
  if (dir.empty()) Diag_assertFailed("xfcachew", __LINE__);
  swapHost_ = dir + "/~~qx.swp";
  // Whatever has the name is removed, a link as a link: nothing is ever
  // written through it.
  if (::unlink(swapHost_.c_str()) != 0 && errno != ENOENT) Diag_assertFailed("xfcachew", __LINE__);
  int fd = ::open(swapHost_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Diag_assertFailed("xfcachew", __LINE__);
  // The room is taken now, so that no copy finds the drive full later: a
  // file of the size alone would hold no blocks. When the drive has less
  // room than the free-space figure promised, the cache is smaller; with
  // less than one file's worth there is no cache and files are read from
  // the disc.
  while (size >= kSmallestSwap && ::posix_fallocate(fd, 0, off_t(size)) != 0) {
    if (::ftruncate(fd, 0) != 0) break;
    size /= 2;
  }
  const char z = 'Z';
  struct stat st;
  if (size < kSmallestSwap || ::pwrite(fd, &z, 1, off_t(size - 1)) != 1 || ::fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode) || std::int64_t(st.st_size) != size) {
    ::close(fd);
    ::unlink(swapHost_.c_str());
    swapRefused_ = true;
    return false;
  }
  swapFd_ = fd;
  swapSize_ = size;
  swapDev_ = std::uint64_t(st.st_dev);
  swapIno_ = std::uint64_t(st.st_ino);
  free_.clear();
  free_[0] = size;
  if (!g_exitRegistered) {
    g_exitRegistered = true;
    std::atexit(&DeleteSwapAtExit);
  }
  return true;
}

// The swap file must still be the file of the size this cache made; when it
// is not, no copy in it can be trusted and all are dropped.
bool XfCache::swapIntact() {
  if (swapFd_ < 0) return false;
  if (FdSize(swapFd_) >= swapSize_) return true;
  for (XfCacheNode* n = lruHead_; n;) {
    XfCacheNode* next = n->lruNext;
    if (n->lockCount == 0) giveBack(n, nullptr, nullptr);
    n = next;
  }
  return false;
}

void XfCache::dropCopiesIn(std::int64_t from, std::int64_t to) {
  for (XfCacheNode* n = lruHead_; n;) {
    XfCacheNode* next = n->lruNext;
    if (n->swapOffset < to && n->swapOffset + n->size > from) giveBack(n, nullptr, nullptr);
    n = next;
  }
}

// ---- room: the free extents and the cached list ----------------------------------

bool XfCache::place(XfCacheNode* n) {
  const std::int64_t s = n->size;
  if (s <= 0 || s > swapSize_) return false;
  std::int64_t off = -1, room = 0;
  for (const auto& [o, size] : free_) {
    if (size >= s) {
      off = o;
      room = size;
      break;
    }
  }
  while (off < 0) {
    // The least recently used copy that nobody reads.
    XfCacheNode* v = lruHead_;
    while (v && (v == n || hasLock(v))) v = v->lruNext;
    if (!v) break;
    std::int64_t mo = 0, ms = 0;
    giveBack(v, &mo, &ms);
    deleteNode(v);
    if (ms >= s && free_.count(mo) && free_[mo] >= s) {
      off = mo;
      room = free_[mo];
    }
  }
  if (off < 0) return false;
  free_.erase(off);
  if (room > s) free_[off + s] = room - s;
  n->swapOffset = off;
  lruAppend(n);
  return true;
}

void XfCache::giveBack(XfCacheNode* n, std::int64_t* mergedOffset, std::int64_t* mergedSize) {
  std::int64_t off = n->swapOffset, size = n->size;
  lruRemove(n);
  n->swapOffset = -1;
  if (size <= 0) {
    if (mergedOffset) *mergedOffset = off;
    if (mergedSize) *mergedSize = 0;
    return;
  }
  auto next = free_.lower_bound(off);
  if (next != free_.end() && next->first == off + size) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == off) {
      off = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  free_[off] = size;
  if (mergedOffset) *mergedOffset = off;
  if (mergedSize) *mergedSize = size;
}

void XfCache::lruRemove(XfCacheNode* n) {
  if (n->lruPrev)
    n->lruPrev->lruNext = n->lruNext;
  else if (lruHead_ == n)
    lruHead_ = n->lruNext;
  if (n->lruNext)
    n->lruNext->lruPrev = n->lruPrev;
  else if (lruTail_ == n)
    lruTail_ = n->lruPrev;
  n->lruPrev = n->lruNext = nullptr;
}

void XfCache::lruAppend(XfCacheNode* n) {
  n->lruPrev = lruTail_;
  n->lruNext = nullptr;
  if (lruTail_)
    lruTail_->lruNext = n;
  else
    lruHead_ = n;
  lruTail_ = n;
}

std::vector<const XfCacheNode*> XfCache::cachedList() const {
  std::vector<const XfCacheNode*> out;
  for (const XfCacheNode* n = lruHead_; n; n = n->lruNext) out.push_back(n);
  return out;
}

void XfCache::dumpSwapList(std::ostream& out) const {
  out << "\n\nSwap file cached list:\n";
  out << std::left << std::setw(14) << "Name" << std::setw(8) << "Offset"
      << "Size\n\n";
  for (const XfCacheNode* n = lruHead_; n; n = n->lruNext) {
    out << std::left << std::setw(14) << n->name << std::setw(8) << n->swapOffset << std::setw(8) << n->size;
    if (n->lockCount > 0) out << "  LOCKED";
    out << '\n';
  }
  out << std::right;
}
