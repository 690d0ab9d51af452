// What the files of the hard-disk cache share among themselves (not for
// other users): the write-behind buffer, the lists of preloading that the
// copying reads, and small helpers.
//
// The cache's files: xfcache.cpp the one object and its switches,
// xfcachetree.cpp the status tree, xfcacheswap.cpp the swap file and the
// room in it, xfcachewrite.cpp the write-behind buffer, xfcachecopy.cpp the
// copying into the swap file and the streams' copies, xfcachebale.cpp the
// bale file handles, xfcachepurge.cpp the purge, xfcachepreload.cpp the
// preloading by scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/foundation/memconfig.h"
#include "engine/foundation/xfcache.h"

// Writes into the swap file gather in a buffer of the scratch stack and go
// out in large pieces. Bytes the drive refuses (it is full) make the copies
// they belong to no copies: those files are read from the disc again.
struct XfCache::WriteBehind {
  explicit WriteBehind(XfCache* cache);
  ~WriteBehind();

  static std::size_t sizeFor();
  void write(std::int64_t at, const char* p, std::size_t n);
  // False when the bytes could not be written (their copies are dropped).
  bool flush();

  XfCache* cache;
  ScratchBuffer buffer;
  std::int64_t start = 0;
  std::size_t used = 0;
};

namespace xfcache_shared {

// The extra sub-paths cached with every folder (Preload_addExtraPath).
const std::vector<std::string>& PreloadExtraPaths();
// Empties the exclusions and the extra sub-paths.
void ResetPreloadLists();

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string UpperText(const char* s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

inline std::int64_t FdSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
}

// A name that can stand as one component of a path.
inline bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

// A new, empty node under a folder node.
inline XfCacheNode* AddChild(XfCacheNode* dir, const std::string& name) {
  auto c = std::make_unique<XfCacheNode>();
  c->name = name;
  c->parent = dir;
  XfCacheNode* child = c.get();
  dir->children.emplace(name, std::move(c));
  return child;
}

}  // namespace xfcache_shared
