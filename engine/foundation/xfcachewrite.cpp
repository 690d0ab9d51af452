// The hard-disk cache (xfcache.h): the write-behind buffer of the swap file.

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/xfcacheshared.h"

XfCache::WriteBehind::WriteBehind(int fd) : fd(fd), buffer(sizeFor()) {}

XfCache::WriteBehind::~WriteBehind() { flush(); }

std::size_t XfCache::WriteBehind::sizeFor() {
  std::size_t avail = Scratch_available();
  std::size_t n = avail > 4096 ? avail - 4096 : 0;
  n = std::min<std::size_t>(n, 65536);
  n -= n % 4096;
  if (n < 4096) Diag_assertFailed("xfcachew", __LINE__);
  return n;
}

void XfCache::WriteBehind::write(std::int64_t at, const char* p, std::size_t n) {
  while (n > 0) {
    if (used > 0 && at != start + std::int64_t(used)) flush();
    if (used == 0) start = at;
    std::size_t k = std::min(n, buffer.size() - used);
    std::memcpy(buffer.as<char>() + used, p, k);
    used += k;
    at += std::int64_t(k);
    p += k;
    n -= k;
    if (used == buffer.size()) flush();
  }
}

void XfCache::WriteBehind::flush() {
  if (used == 0) return;
  std::size_t done = 0;
  while (done < used) {
    ssize_t w = ::pwrite(fd, buffer.as<char>() + done, used - done, off_t(start + std::int64_t(done)));
    if (w <= 0) Diag_assertFailed("xfcachew", __LINE__);
    done += std::size_t(w);
  }
  used = 0;
}
