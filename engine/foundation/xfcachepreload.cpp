// The hard-disk cache (xfcache.h): preloading by scripts, with its exclusion
// list and extra sub-paths.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfcacheshared.h"

namespace {

// Carries out preload requests from scripts on top of XfCache::cachePath and cacheNode. The two
// lists here steer the cache from outside: exclusions are matched when openCopy considers a folder
// and when cachePath tries extra paths, and the extra paths are added to folders that cachePath
// caches. Nodes from cachePath arrive locked and are unlocked here after use.
std::vector<std::string> g_exclusions;
std::vector<std::string> g_extraPaths;

constexpr std::int64_t kPreloadFileLimit = 33554432;

bool PreloadBelow(XfCache& cache, XfCacheNode* dir) {
  bool ok = true;
  std::vector<XfCacheNode*> subdirs;
  for (auto& [name, child] : dir->children)
    if (child->isDirectory) subdirs.push_back(child.get());
  for (XfCacheNode* d : subdirs) cache.lock(d);
  // cacheNode must run first, as it creates the children that the recursion walks. A failure
  // spoils the result but the other folders are still tried. All are locked beforehand, so copying
  // one can't remove another.
  for (XfCacheNode* d : subdirs) {
    if (!cache.cacheNode(d) || !PreloadBelow(cache, d)) ok = false;
  }
  for (XfCacheNode* d : subdirs) cache.unlock(d);
  return ok;
}

}  // namespace

const std::vector<std::string>& xfcache_shared::PreloadExtraPaths() { return g_extraPaths; }

void xfcache_shared::ResetPreloadLists() {
  g_exclusions.clear();
  g_extraPaths.clear();
}

void Preload_addExclusion(const char* text) {
  if (!text) return;
  auto add = [](const std::string& p) {
    if (!p.empty() && std::find(g_exclusions.begin(), g_exclusions.end(), p) == g_exclusions.end())
      g_exclusions.push_back(p);
  };
  // The text is resolved under both settings of the base switch; if both give the same path, it is
  // stored once.
  add(XfPath_makeAbsolute(text));
  Xf_setAlternateBaseSwitch(true);
  add(XfPath_makeAbsolute(text));
  Xf_setAlternateBaseSwitch(false);
}

bool Preload_isExcluded(const XfStat& st) {
  XfPath target = st.path();
  target.setDirectory(false);
  for (const std::string& e : g_exclusions) {
    XfPath p(e.c_str());
    p.expandTokens();
    p.setDirectory(false);
    // Only an exact match counts: excluding C\A doesn't exclude C\A\B.
    if (p == target) return true;
  }
  return false;
}

void Preload_clearExclusions() { g_exclusions.clear(); }

void Preload_addExtraPath(const char* text) {
  if (text) g_extraPaths.emplace_back(text);
}

void Preload_setLargestSize(std::int64_t kilobytes) {
  XfCache::instance().setLargestCachedSize(std::max<std::int64_t>(0, kilobytes) * 1024);
}

int Preload_path(const char* text, bool recursive) {
  XfStat st(text);
  if (st.status() != kXfResolved) return 0;
  XfCache& cache = XfCache::instance();
  if (recursive) {
    XfStat dir;
    if (st.isDirectory()) {
      dir.resolve(st.path());
    } else {
      XfPath up = st.path();
      up.removeLast();
      dir.resolve(up);
    }
    XfCacheNode* n = dir.status() == kXfResolved ? cache.cachePath(dir) : nullptr;
    if (!n) return 0;
    const bool ok = PreloadBelow(cache, n);
    cache.unlock(n);
    return ok ? 1 : 0;
  }
  if (st.isDirectory()) {
    XfCacheNode* n = cache.cachePath(st);
    cache.unlock(n);
    return n ? 1 : 0;
  }
  const std::int64_t saved = cache.largestCachedSize();
  // A file named outright may exceed the usual limit: a saved limit of 1 MB becomes 32 MB for this
  // call, while 64 MB stays 64 MB.
  cache.setLargestCachedSize(std::max(saved, kPreloadFileLimit));
  XfCacheNode* n = cache.cachePath(st);
  cache.setLargestCachedSize(saved);
  cache.unlock(n);
  return n ? 1 : 0;
}
