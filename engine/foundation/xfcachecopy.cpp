// The hard-disk cache (xfcache.h): copying files and folders into the swap
// file, and the copies handed to the streams.

#include <algorithm>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfcacheshared.h"

using xfcache_shared::AddChild;
using xfcache_shared::FdSize;
using xfcache_shared::PlainName;
using xfcache_shared::UpperText;

namespace {

// Copies files and folders into the swap file and hands the copies to readers. cachePath, also
// reached from openCopy on a miss, records a resolved path in the tree; cacheNode picks the
// routine for a file, host folder or bale folder, and these copy through copyInto. Bytes pass
// through a write-behind buffer, writer_, shared by what runs inside the outermost cacheNode, so a
// node can count as cached before its bytes are in the file; readers therefore flush first. Locks
// keep nodes alive while copying runs procedures or evicts other copies.
constexpr std::size_t kLinkHead = 1025;

}  // namespace

// ---- copying into the swap file ------------------------------------------------

bool XfCache::copyInto(XfCacheNode* n, int sourceFd, std::int64_t sourceOffset) {
  // The polled procedures may run scripts that purge or evict: the node is
  // held meanwhile.
  lock(n);
  Callproc_runAll();
  unlock(n);
  // place gives the node its offset and enters it in the list of copies before a byte is written,
  // so a failure further down must give the room back or find it already given back.
  if (!openSwap() || !place(n)) return false;
  std::unique_ptr<WriteBehind> own;
  WriteBehind* w = writer_;
  if (!w) {
    own = std::make_unique<WriteBehind>(this);
    w = own.get();
  }
  ScratchBuffer piece(4096);
  char* buf = piece.as<char>();
  // Goes in pieces of at most 4096 bytes: a size of 10000 is copied as 4096, 4096 and 1808.
  for (std::int64_t done = 0; done < n->size;) {
    std::int64_t want = std::min<std::int64_t>(4096, n->size - done);
    if (Host_readAt(sourceFd, buf, want, sourceOffset + done) != want) {
      // The file is shorter than it was: no copy.
      if (n->cached()) giveBack(n, nullptr, nullptr);
      return false;
    }
    w->write(n->swapOffset + done, buf, std::size_t(want));
    // A drive that refused the bytes took the copy away.
    if (!n->cached()) return false;
    done += want;
  }
  // A buffer made here goes out before the result is read, because a failed flush drops the copy.
  // A shared one is left to its owner, so true can then mean that bytes still wait in it.
  if (own) own->flush();
  return n->cached();
}

// Checks that the source still holds the recorded bytes before copyInto takes room for them. A
// baleDepth of 255 marks a file of its own on the host; other values count the components below
// the bale file.
bool XfCache::cacheFile(XfCacheNode* n) {
  XfPath p = n->enginePath();
  std::int64_t start = 0;
  std::string host;
  if (n->baleDepth != 255) {
    XfPath bale = p;
    // With baleDepth 2, BIN\PACK\DIR\A loses A and DIR and leaves BIN\PACK, the bale file.
    for (int i = 0; i < n->baleDepth; ++i) bale.removeLast();
    bale.setDirectory(false);
    int fd = openBale(bale);
    if (fd < 0) return false;
    bool ok = false;
    const std::int64_t total = FdSize(fd);
    // The size is compared with the room after the offset, which avoids an overflowing sum: with
    // total 1000 and offset 900, size 100 passes and 101 fails.
    if (n->offset >= 0 && total >= 0 && n->offset <= total && n->size <= total - n->offset) {
      Xf_countSeek();
      ok = copyInto(n, fd, n->offset);
    }
    releaseBale(fd);
    return ok;
  }
  host = Xf_hostName(p);
  if (host.empty()) return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  const std::int64_t total = FdSize(fd);
  // FdSize gives -1 for anything but a regular file, and cacheNode passes on only sizes above 0,
  // so a pipe or device fails here; O_NONBLOCK kept the open from waiting on it.
  if (total >= n->size) {
    Xf_countSeek();
    ok = copyInto(n, fd, start);
  }
  ::close(fd);
  return ok;
}

// Fills the folder's children from the host. Files that are empty or larger than largest_ get a
// record without a copy and are no failure; a failed copy ends the scan and leaves childCount as
// it was.
bool XfCache::cacheDiskDirectory(XfCacheNode* dir) {
  std::string host = Xf_hostName(dir->enginePath());
  if (host.empty()) return false;
  DIR* d = ::opendir(host.c_str());
  if (!d) return false;
  const int dfd = ::dirfd(d);
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string leaf = e->d_name;
    if (!PlainName(leaf)) continue;
    struct stat st;
    // Links of the host are left to resolution, which keeps them inside
    // their drive.
    if (::fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const std::string name = UpperText(leaf.c_str());
    auto it = dir->children.find(name);
    if (it != dir->children.end() && it->second->complete()) continue;
    XfCacheNode* child = it != dir->children.end() ? it->second.get() : AddChild(dir, name);
    child->baleDepth = 255;
    child->offset = 0;
    child->isLink = 0;
    if (S_ISDIR(st.st_mode)) {
      child->isDirectory = 1;
      child->size = 0;
      continue;
    }
    int fd = ::openat(dfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const std::int64_t size = fd < 0 ? -1 : FdSize(fd);
    if (size < 0) {
      if (fd >= 0) ::close(fd);
      // cacheNode holds the children it knew before the scan and unlocks them afterwards, so a
      // held node has to stay even when its file can't be opened.
      if (!hasLock(child)) deleteNode(child);
      continue;
    }
    // A bale is a folder to resolution, and a link file leads elsewhere:
    // neither is recorded as a plain file.
    if (BaleFile_isBale(fd)) {
      child->isDirectory = 1;
      child->size = 0;
      // Depth 0 is the bale file itself; with the offset of 0 set above, cacheBaleDirectory later
      // reads its folder block from the start.
      child->baleDepth = 0;
      ::close(fd);
      continue;
    }
    char head[kLinkHead];
    std::int64_t got = Host_readAt(fd, head, std::int64_t(sizeof head), 0);
    if (XfLink::parse(head, std::size_t(got)).kind) child->isLink = 1;
    child->isDirectory = 0;
    child->size = size;
    if (size > 0 && size <= largest_ && !child->cached()) {
      Xf_countSeek();
      if (!copyInto(child, fd, 0)) ok = false;
    }
    ::close(fd);
    if (!ok) break;
  }
  ::closedir(d);
  if (ok) dir->childCount = std::int32_t(dir->children.size());
  return ok;
}

bool XfCache::cacheBaleDirectory(XfCacheNode* dir) {
  XfPath p = dir->enginePath();
  XfPath bale = p;
  for (int i = 0; i < dir->baleDepth; ++i) bale.removeLast();
  bale.setDirectory(false);
  int fd = openBale(bale);
  if (fd < 0) return false;
  struct Release {
    XfCache* c;
    int fd;
    ~Release() { c->releaseBale(fd); }
  } release{this, fd};
  const std::int64_t total = FdSize(fd);
  BaleDir block;
  Xf_countSeek();
  if (total < 0 || block.readFd(fd, std::uint64_t(dir->offset)) != 0) return false;
  std::int64_t readPos = dir->offset + std::int64_t(block.blockSize());
  std::vector<XfCacheNode*> toCopy;
  // 255 is taken by files on the host, so the depth stops at 254.
  const int depth = std::min(254, dir->baleDepth + 1);
  // Of entries whose names differ only in case the first in file order is
  // the one resolution finds; the later ones are left out.
  std::set<std::string> met;
  for (std::size_t i = 0; i < block.entries().size(); ++i) {
    const BaleEntry& e = block.entries()[i];
    const std::string& leaf = block.names()[i];
    // Names that are not one plain component never become nodes.
    if (!PlainName(leaf) || e.offset == kBaleParentOutside) continue;
    const std::string name = UpperText(leaf.c_str());
    // The name counts as met before the range check below, so a later entry of the same name
    // doesn't replace a first one that lies outside the bale.
    if (!met.insert(name).second) continue;
    auto it = dir->children.find(name);
    if (it != dir->children.end() && it->second->complete()) continue;
    const bool isDir = e.kind == kBaleKindDirectory;
    if (std::int64_t(e.offset) > total || (!isDir && std::int64_t(e.size) > total - std::int64_t(e.offset)))
      continue;  // outside the bale file
    XfCacheNode* child = it != dir->children.end() ? it->second.get() : AddChild(dir, name);
    child->baleDepth = std::uint8_t(depth);
    child->isDirectory = isDir;
    child->isLink = e.kind == kBaleKindLink;
    child->offset = e.offset;
    child->size = isDir ? 0 : e.size;
    if (!isDir && e.size > 0 && std::int64_t(e.size) <= largest_ && !child->cached()) toCopy.push_back(child);
  }
  // The files waiting for their turn are held, so that nothing run while
  // one is copied takes the others away; each is let go once copied.
  for (XfCacheNode* f : toCopy) lock(f);
  for (std::size_t i = 0; i < toCopy.size(); ++i) {
    XfCacheNode* f = toCopy[i];
    const std::int64_t gap = f->offset - readPos;
    // Reading on over a short gap counts as no seek. With readPos 3000, a file at 3500 adds none
    // if largest_ is at least 500; one at 1000 has gap -2000 and adds one.
    if (gap < 0 || gap > largest_) Xf_countSeek();
    const bool copied = copyInto(f, fd, f->offset);
    unlock(f);
    if (!copied) {
      for (std::size_t k = i + 1; k < toCopy.size(); ++k) unlock(toCopy[k]);
      return false;
    }
    readPos = f->offset + f->size;
  }
  dir->childCount = std::int32_t(dir->children.size());
  return true;
}

// A folder gets its direct files copied, but its subfolders only recorded; PreloadBelow goes
// deeper. Empty and oversized files return false.
bool XfCache::cacheNode(XfCacheNode* n) {
  if (!n) return false;
  if (n->complete()) return true;
  if (!n->isDirectory && n->size > largest_) return false;
  if (!n->isDirectory && n->size <= 0) return false;
  lock(n);
  std::unique_ptr<WriteBehind> own;
  // Only the outermost call makes the buffer; one made from a procedure run in copyInto finds
  // writer_ set and joins it. Without a swap file a single file fails at once, while a folder can
  // still get records.
  if (!writer_) {
    if (!openSwap() && !n->isDirectory) {
      unlock(n);
      return false;
    }
    own = std::make_unique<WriteBehind>(this);
    writer_ = own.get();
  }
  bool ok;
  if (n->isDirectory) {
    std::vector<XfCacheNode*> locked;
    for (auto& [name, child] : n->children) {
      lock(child.get());
      locked.push_back(child.get());
    }
    ok = n->baleDepth != 255 ? cacheBaleDirectory(n) : cacheDiskDirectory(n);
    for (XfCacheNode* c : locked) unlock(c);
  } else {
    ok = cacheFile(n);
  }
  // The flush must precede the complete() test below, since it can drop copies made in this call.
  if (own) {
    own->flush();
    writer_ = nullptr;
    own.reset();
  }
  unlock(n);
  return ok && n->complete();
}

// The node comes back with one lock, which the caller must give up with unlock. Null means nothing
// is held.
XfCacheNode* XfCache::cachePath(const XfStat& st) {
  XfCacheNode* n = recordStat(st, true);
  if (!n) return nullptr;
  if (!cacheNode(n)) return nullptr;
  lock(n);
  if (st.isDirectory()) {
    // Each relative extra path is tried under the folder: SND under C\GAME gives C\GAME\SND. One
    // that is missing, excluded or fails to copy doesn't change the result.
    for (const std::string& extra : xfcache_shared::PreloadExtraPaths()) {
      XfPath p = st.path();
      p.setDirectory(false);
      XfPath rel(extra.c_str());
      if (rel.kind() != XfPath::kRelative) continue;
      p.append(rel);
      p.normalize();
      XfStat sub(p);
      if (sub.status() != kXfResolved || Preload_isExcluded(sub)) continue;
      if (XfCacheNode* x = recordStat(sub, true)) cacheNode(x);
    }
  }
  return n;
}

// ---- the streams' copies ---------------------------------------------------------

void* XfCache::openCopy(const XfStat& st, int* fd, std::int64_t* offset, std::int64_t* size) {
  if (st.status() != kXfResolved || st.isDirectory()) return nullptr;
  if (swapFd_ >= 0 && !swapIntact()) return nullptr;
  XfCacheNode* n = findCached(st.path());
  if (!n && (st.isOnCdRom() || Xf_cacheAnyDrive())) {
    XfPath dirPath = st.path();
    dirPath.removeLast();
    XfStat dir(dirPath);
    // The whole folder is preferred; the single file is tried when autoDirectories is off or the
    // folder is unresolved or excluded. cachePath's lock is dropped at once, as findCached below
    // takes the one the stream keeps.
    if (autoDirectories && dir.status() == kXfResolved && !Preload_isExcluded(dir)) {
      if (XfCacheNode* d = cachePath(dir)) unlock(d);
    } else if (autoFiles) {
      if (XfCacheNode* f = cachePath(st)) unlock(f);
    }
    n = findCached(st.path());
  }
  if (!n) return nullptr;
  if (n->isDirectory || !n->cached() || n->swapOffset + n->size > swapSize_ || !swapIntact()) {
    unlock(n);
    return nullptr;
  }
  // The copy's last bytes may still be in the buffer if a caching run is under way, and the flush
  // may drop this very copy, hence the second cached() test.
  if (writer_ && (!writer_->flush() || !n->cached())) {
    unlock(n);
    return nullptr;
  }
  *fd = swapFd_;
  *offset = n->swapOffset;
  *size = n->size;
  return n;
}

void XfCache::releaseCopy(void* token) { unlock(static_cast<XfCacheNode*>(token)); }

// Reads up to n bytes from an existing copy without caching anything or changing the eviction
// order. A copy of 300 bytes asked for 1000 gives 300. After a failed read the string has already
// been overwritten.
bool XfCache::copyHead(const XfPath& path, std::size_t n, std::string* out) {
  XfPath p = path;
  p.setDirectory(false);
  XfCacheNode* x = node(p);
  if (!x || !x->cached() || !swapIntact()) return false;
  if (writer_ && (!writer_->flush() || !x->cached())) return false;
  std::int64_t k = std::min<std::int64_t>(std::int64_t(n), x->size);
  if (x->swapOffset + k > swapSize_) return false;
  out->assign(std::size_t(k), '\0');
  if (Host_readAt(swapFd_, out->data(), k, x->swapOffset) != k) return false;
  return true;
}
