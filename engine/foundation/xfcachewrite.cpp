// The hard-disk cache (xfcache.h): the write-behind buffer of the swap file.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/xfcacheshared.h"

XfCache::WriteBehind::WriteBehind(XfCache* cache) : cache(cache), buffer(sizeFor()) {}

XfCache::WriteBehind::~WriteBehind() { flush(); }

// Keeps 4096 bytes of the scratch space free, caps the rest at 65536 and rounds it down to whole
// 4096-byte blocks. With 20000 bytes available, 15904 remain and the buffer gets 12288.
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
    // The buffer holds one unbroken run of the swap file from start on; data for any other
    // position sends the earlier run out first.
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

bool XfCache::WriteBehind::flush() {
  if (used == 0) return true;
  std::size_t done = 0;
  bool ok = true;
  while (done < used) {
    ssize_t w =
        ::pwrite(cache->swapFd_, buffer.as<char>() + done, used - done, off_t(start + std::int64_t(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += std::size_t(w);
  }
  // The whole run is given up, including bytes already written, and the buffer is emptied, so
  // failed data is not tried again.
  if (!ok) cache->dropCopiesIn(start, start + std::int64_t(used));
  used = 0;
  return ok;
}
