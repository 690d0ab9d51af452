// The hard-disk cache (xfcache.h): the handles of the bale files that
// resolution reads, in five slots, most recently used first.

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/xfcache.h"

int XfCache::openBale(const XfPath& balePath) {
  XfPath p = balePath;
  p.setDirectory(false);
  const std::string key = p.toString();
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const BaleSlot& s) { return s.path == key; });
  if (it != slots_.end()) {
    // The file may have been replaced since it was opened.
    struct stat st;
    if (it->fd >= 0 && (::stat(it->host.c_str(), &st) != 0 || std::uint64_t(st.st_dev) != it->dev ||
                        std::uint64_t(st.st_ino) != it->ino)) {
      if (it->uses == 0) {
        ::close(it->fd);
        it->fd = -1;
      } else {
        it = slots_.end();
      }
    }
  }
  if (it == slots_.end() || it->path != key) {
    // A free slot, else the least recently used one without readers.
    if (int(slots_.size()) < kBaleSlots) {
      slots_.push_back(BaleSlot());
      it = slots_.end() - 1;
    } else {
      it = slots_.end();
      for (auto r = slots_.rbegin(); r != slots_.rend(); ++r) {
        if (r->uses == 0) {
          it = std::prev(r.base());
          break;
        }
      }
      if (it == slots_.end()) {
        // Every slot is being read (links followed inside bales): a handle
        // of its own, closed when given back.
        ++baleUses_;
        return XfStatCache::openBale(p);
      }
      if (it->fd >= 0) ::close(it->fd);
      *it = BaleSlot();
    }
    it->path = key;
  }
  if (it->fd < 0) {
    it->host = Xf_hostName(p);
    it->fd = XfStatCache::openBale(p);
    struct stat st;
    if (it->fd >= 0 && ::fstat(it->fd, &st) == 0) {
      it->dev = std::uint64_t(st.st_dev);
      it->ino = std::uint64_t(st.st_ino);
    }
  }
  const int fd = it->fd;
  if (fd < 0) {
    slots_.erase(it);
    return -1;
  }
  ++it->uses;
  BaleSlot moved = *it;
  slots_.erase(it);
  slots_.insert(slots_.begin(), moved);
  ++baleUses_;
  return fd;
}

void XfCache::releaseBale(int fd) {
  if (fd < 0) return;
  if (baleUses_ <= 0) Diag_assertFailed("xfcaches", __LINE__);
  --baleUses_;
  for (BaleSlot& s : slots_) {
    if (s.fd == fd && s.uses > 0) {
      --s.uses;
      return;
    }
  }
  ::close(fd);
}

void XfCache::closeIdleStreams() {
  if (baleUses_ != 0) return;
  for (BaleSlot& s : slots_)
    if (s.fd >= 0) ::close(s.fd);
  slots_.clear();
}
