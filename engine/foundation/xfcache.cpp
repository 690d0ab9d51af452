// The hard-disk cache (xfcache.h): the one cache object and its switches.
// The cache's other files are listed in xfcacheshared.h.

#include "engine/foundation/xfcache.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/settings.h"
#include "engine/foundation/xfcacheshared.h"

namespace {

XfCache* g_cache = nullptr;
int g_anyDrive = -1;  // -1: setting not read yet

}  // namespace

XfCache& XfCache::instance() {
  if (!g_cache) {
    g_cache = new XfCache();
    Xf_setStatCache(g_cache);
  }
  return *g_cache;
}

XfCache* XfCache::existing() { return g_cache; }

void XfCache::resetForTesting() {
  if (g_cache) {
    Xf_setStatCache(nullptr);
    delete g_cache;
    g_cache = nullptr;
  }
  g_anyDrive = -1;
  xfcache_shared::ResetPreloadLists();
}

XfCache::XfCache() : root_(std::make_unique<XfCacheNode>()) {}

XfCache::~XfCache() {
  for (BaleSlot& s : slots_)
    if (s.fd >= 0) ::close(s.fd);
  if (swapFd_ >= 0) {
    // Only the file this cache made is deleted.
    struct stat st;
    if (::lstat(swapHost_.c_str(), &st) == 0 && std::uint64_t(st.st_dev) == swapDev_ &&
        std::uint64_t(st.st_ino) == swapIno_)
      ::unlink(swapHost_.c_str());
    ::close(swapFd_);
  }
}

bool Xf_cacheAnyDrive() {
  if (g_anyDrive < 0) g_anyDrive = IniSect_switchOn("CacheAnyDrive") ? 1 : 0;
  return g_anyDrive == 1;
}

void Xf_setCacheAnyDrive(bool on) { g_anyDrive = on ? 1 : 0; }
