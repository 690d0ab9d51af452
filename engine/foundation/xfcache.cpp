#include "engine/foundation/xfcache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xftemp.h"
#include "engine/runtime/errors.h"

namespace {

XfCache* g_cache = nullptr;
bool g_exitRegistered = false;
int g_anyDrive = -1;  // -1: setting not read yet
std::vector<std::string> g_exclusions;
std::vector<std::string> g_extraPaths;
void (*g_beforePurge)() = nullptr;

constexpr std::int64_t kMegabyte = 1048576;
constexpr std::int64_t kPreloadFileLimit = 33554432;
constexpr std::size_t kLinkHead = 1025;

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upperText(const char* s) {
  std::string r(s);
  for (char& c : r) c = upper(c);
  return r;
}

std::int64_t fdSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
}

// The swap file goes with the program.
void deleteSwapAtExit() {
  if (g_cache) XfCache::resetForTesting();
}

// A name that can stand as one component of a path.
bool plainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

// A new, empty node under a folder node.
XfCacheNode* addChild(XfCacheNode* dir, const std::string& name) {
  auto c = std::make_unique<XfCacheNode>();
  c->name = name;
  c->parent = dir;
  XfCacheNode* child = c.get();
  dir->children.emplace(name, std::move(c));
  return child;
}

}  // namespace

// ---- nodes -------------------------------------------------------------------

XfCacheRecord XfCacheNode::record() const {
  XfCacheRecord r;
  r.baleDepth = baleDepth;
  r.isDirectory = isDirectory;
  r.isLink = isLink;
  r.offset = offset;
  r.size = size < 0 ? 0 : size;
  return r;
}

std::string XfCacheNode::path() const {
  std::vector<const XfCacheNode*> chain;
  for (const XfCacheNode* n = this; n && n->parent; n = n->parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '\\';
    out += (*it)->name;
  }
  return out;
}

XfPath XfCacheNode::enginePath() const {
  std::vector<const XfCacheNode*> chain;
  for (const XfCacheNode* n = this; n && n->parent; n = n->parent) chain.push_back(n);
  XfPath p;
  if (chain.empty()) return p;
  p.setKind(XfPath::kAbsolute);
  p.setDrive(std::uint8_t(chain.back()->name[0]));
  p.setDirectory(chain.size() == 1);
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) p.addComponent((*it)->name.c_str());
  return p;
}

// ---- write-behind --------------------------------------------------------------

// Writes into the swap file gather in a buffer of the scratch stack and go
// out in large pieces.
struct XfCache::WriteBehind {
  explicit WriteBehind(int fd) : fd_(fd), buffer_(sizeFor()) {}
  ~WriteBehind() { flush(); }

  static std::size_t sizeFor() {
    std::size_t avail = Scratch_available();
    std::size_t n = avail > 4096 ? avail - 4096 : 0;
    n = std::min<std::size_t>(n, 65536);
    n -= n % 4096;
    if (n < 4096) Diag_assertFailed("xfcachew", __LINE__);
    return n;
  }
  void write(std::int64_t at, const char* p, std::size_t n) {
    while (n > 0) {
      if (used_ > 0 && at != start_ + std::int64_t(used_)) flush();
      if (used_ == 0) start_ = at;
      std::size_t k = std::min(n, buffer_.size() - used_);
      std::memcpy(buffer_.as<char>() + used_, p, k);
      used_ += k;
      at += std::int64_t(k);
      p += k;
      n -= k;
      if (used_ == buffer_.size()) flush();
    }
  }
  void flush() {
    if (used_ == 0) return;
    std::size_t done = 0;
    while (done < used_) {
      ssize_t w = ::pwrite(fd_, buffer_.as<char>() + done, used_ - done, off_t(start_ + std::int64_t(done)));
      if (w <= 0) Diag_assertFailed("xfcachew", __LINE__);
      done += std::size_t(w);
    }
    used_ = 0;
  }

  int fd_;
  ScratchBuffer buffer_;
  std::int64_t start_ = 0;
  std::size_t used_ = 0;
};

// ---- the cache object ----------------------------------------------------------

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
  g_exclusions.clear();
  g_extraPaths.clear();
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

XfCacheNode* XfCache::driveNode(char letter, bool create) {
  std::string key(1, upper(letter));
  auto it = root_->children.find(key);
  if (it != root_->children.end()) return it->second.get();
  if (!create) return nullptr;
  auto n = std::make_unique<XfCacheNode>();
  n->name = key;
  n->parent = root_.get();
  XfCacheNode* raw = n.get();
  root_->children.emplace(key, std::move(n));
  return raw;
}

XfCacheNode* XfCache::walk(const XfPath& path, bool create, std::size_t* walked) {
  if (walked) *walked = 0;
  if (path.kind() != XfPath::kAbsolute || !path.ownDrive()) return nullptr;
  XfCacheNode* n = driveNode(char(path.ownDrive()), create);
  if (!n) return nullptr;
  std::size_t i = 0;
  for (const std::string& c : path.components()) {
    auto it = n->children.find(c);
    if (it == n->children.end()) {
      if (!create) break;
      auto child = std::make_unique<XfCacheNode>();
      child->name = c;
      child->parent = n;
      XfCacheNode* raw = child.get();
      n->children.emplace(c, std::move(child));
      n = raw;
    } else {
      n = it->second.get();
    }
    ++i;
  }
  if (walked) *walked = i;
  return n;
}

XfCacheNode* XfCache::node(const XfPath& path) const {
  std::size_t walked = 0;
  XfCacheNode* n = const_cast<XfCache*>(this)->walk(path, false, &walked);
  return n && walked == path.count() ? n : nullptr;
}

bool XfCache::hasLock(const XfCacheNode* node) const {
  if (node->lockCount > 0) return true;
  for (const auto& [name, child] : node->children)
    if (hasLock(child.get())) return true;
  return false;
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

void XfCache::dropCopies(XfCacheNode* n) {
  if (n->cached()) giveBack(n, nullptr, nullptr);
  for (auto& [name, child] : n->children) dropCopies(child.get());
}

void XfCache::deleteNode(XfCacheNode* n) {
  if (!n || !n->parent) return;
  dropCopies(n);
  n->parent->children.erase(n->name);
}

void XfCache::lock(XfCacheNode* n) {
  if (n) ++n->lockCount;
}

void XfCache::unlock(XfCacheNode* n) {
  if (n && n->lockCount > 0) --n->lockCount;
}

std::vector<const XfCacheNode*> XfCache::cachedList() const {
  std::vector<const XfCacheNode*> out;
  for (const XfCacheNode* n = lruHead_; n; n = n->lruNext) out.push_back(n);
  return out;
}

// ---- status records ----------------------------------------------------------

void XfCache::record(const XfPath& path, const XfCacheRecord& rec) {
  std::size_t walked = 0;
  XfCacheNode* n = walk(path, true, &walked);
  if (!n) return;
  // Every folder on the way that lies on disk is known as a folder now; so
  // is the bale file that holds the thing.
  const std::size_t count = path.count();
  std::vector<XfCacheNode*> chain;  // chain[j]: the node of the first j components
  for (XfCacheNode* x = n; x && x->parent; x = x->parent) chain.push_back(x);
  std::reverse(chain.begin(), chain.end());
  const std::size_t onDisk =
      rec.baleDepth == 255 ? count : (rec.baleDepth <= count ? count - rec.baleDepth : 0);
  for (std::size_t j = 0; j < count && j < chain.size(); ++j) {
    XfCacheNode* a = chain[j];
    if (a->stated()) continue;
    if (j < onDisk) {
      a->isDirectory = 1;
      a->size = 0;
      a->offset = 0;
      a->isLink = 0;
      a->baleDepth = 255;
    } else if (j == onDisk) {
      a->isDirectory = 1;
      a->size = 0;
      a->offset = 0;
      a->isLink = 0;
      a->baleDepth = 0;
    }
  }
  // A copy of other bytes than the record names is no copy of this file.
  const std::int64_t newSize = rec.isDirectory ? 0 : rec.size;
  if (n->cached() && (n->size != newSize || n->offset != rec.offset) && n->lockCount == 0)
    giveBack(n, nullptr, nullptr);
  if (n->cached() && n->size != newSize) return;  // still being read
  n->baleDepth = rec.baleDepth;
  n->isDirectory = rec.isDirectory;
  n->isLink = rec.isLink;
  n->offset = rec.offset;
  n->size = newSize < 0 ? 0 : newSize;
}

XfCacheNode* XfCache::recordStat(const XfStat& st, bool create) {
  if (st.status() != kXfResolved) return nullptr;
  XfCacheRecord rec;
  if (st.isInBale())
    rec.baleDepth = std::uint8_t(std::min<std::size_t>(254, st.path().count() - st.balePath().count()));
  rec.isDirectory = st.isDirectory();
  rec.isLink = st.isLink();
  rec.offset = st.offset();
  rec.size = st.size();
  XfPath p = st.path();
  p.setDirectory(false);
  if (create) record(p, rec);
  return node(p);
}

std::size_t XfCache::lookupStated(const XfPath& path, bool exact, XfCacheRecord* out) {
  if (path.kind() != XfPath::kAbsolute || !path.ownDrive()) return 0;
  XfCacheNode* n = driveNode(char(path.ownDrive()), false);
  if (!n) return 0;
  XfCacheNode* r = n->stated() ? n : nullptr;
  std::size_t known = 0;
  std::size_t i = 0;
  for (const std::string& c : path.components()) {
    auto it = n->children.find(c);
    if (it == n->children.end()) break;
    n = it->second.get();
    ++i;
    if (n->stated()) {
      r = n;
      known = i;
    }
  }
  const bool whole = r && known == path.count() && i == path.count();
  if (out) {
    if (r && (!exact || whole)) {
      *out = r->record();
      return known;
    }
    return 0;
  }
  if (!whole) return 0;
  std::vector<XfCacheNode*> stack{r};
  while (!stack.empty()) {
    XfCacheNode* x = stack.back();
    stack.pop_back();
    if (x->cached()) return 1;
    for (auto& [name, child] : x->children) stack.push_back(child.get());
  }
  if (!hasLock(r)) deleteNode(r);
  return 0;
}

std::size_t XfCache::lookup(const XfPath& path, bool exact, XfCacheRecord* out) {
  XfCacheRecord dummy;
  return lookupStated(path, exact, out ? out : &dummy);
}

bool XfCache::holdsCopy(const XfPath& path) { return lookupStated(path, false, nullptr) != 0; }

bool XfCache::forget(const XfPath& path) {
  XfPath p = path;
  p.setDirectory(false);
  XfCacheNode* n = node(p);
  if (!n) return true;
  if (hasLock(n)) return false;
  deleteNode(n);
  return true;
}

XfCacheNode* XfCache::findCached(const XfPath& path) {
  XfPath p = path;
  p.setDirectory(false);
  XfCacheNode* n = node(p);
  if (!n || !n->complete()) return nullptr;
  lock(n);
  if (n->cached()) {
    lruRemove(n);
    lruAppend(n);
  }
  return n;
}

// ---- the swap file -------------------------------------------------------------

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
  const std::int64_t size = XfCache_swapSize();
  const std::string dir = Xf_tempHostDirectory();
  if (dir.empty()) Diag_assertFailed("xfcachew", __LINE__);
  swapHost_ = dir + "/~~qx.swp";
  // Whatever has the name is removed, a link as a link: nothing is ever
  // written through it.
  if (::unlink(swapHost_.c_str()) != 0 && errno != ENOENT) Diag_assertFailed("xfcachew", __LINE__);
  int fd = ::open(swapHost_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Diag_assertFailed("xfcachew", __LINE__);
  const char z = 'Z';
  struct stat st;
  if (::pwrite(fd, &z, 1, off_t(size - 1)) != 1 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      std::int64_t(st.st_size) != size) {
    ::close(fd);
    ::unlink(swapHost_.c_str());
    Diag_assertFailed("xfcachew", __LINE__);
  }
  swapFd_ = fd;
  swapSize_ = size;
  swapDev_ = std::uint64_t(st.st_dev);
  swapIno_ = std::uint64_t(st.st_ino);
  free_.clear();
  free_[0] = size;
  if (!g_exitRegistered) {
    g_exitRegistered = true;
    std::atexit(&deleteSwapAtExit);
  }
  return true;
}

// The swap file must still be the file of the size this cache made; when it
// is not, no copy in it can be trusted and all are dropped.
bool XfCache::swapIntact() {
  if (swapFd_ < 0) return false;
  if (fdSize(swapFd_) >= swapSize_) return true;
  for (XfCacheNode* n = lruHead_; n;) {
    XfCacheNode* next = n->lruNext;
    if (n->lockCount == 0) giveBack(n, nullptr, nullptr);
    n = next;
  }
  return false;
}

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

bool XfCache::copyInto(XfCacheNode* n, int sourceFd, std::int64_t sourceOffset) {
  Callproc_runAll();
  openSwap();
  if (!place(n)) return false;
  std::unique_ptr<WriteBehind> own;
  WriteBehind* w = writer_;
  if (!w) {
    own = std::make_unique<WriteBehind>(swapFd_);
    w = own.get();
  }
  ScratchBuffer piece(4096);
  char* buf = piece.as<char>();
  for (std::int64_t done = 0; done < n->size;) {
    std::int64_t want = std::min<std::int64_t>(4096, n->size - done);
    if (Host_readAt(sourceFd, buf, want, sourceOffset + done) != want) {
      // The file is shorter than it was: no copy.
      giveBack(n, nullptr, nullptr);
      return false;
    }
    w->write(n->swapOffset + done, buf, std::size_t(want));
    done += want;
  }
  return true;
}

bool XfCache::copyHead(const XfPath& path, std::size_t n, std::string* out) {
  XfPath p = path;
  p.setDirectory(false);
  XfCacheNode* x = node(p);
  if (!x || !x->cached() || !swapIntact()) return false;
  if (writer_) writer_->flush();
  std::int64_t k = std::min<std::int64_t>(std::int64_t(n), x->size);
  if (x->swapOffset + k > swapSize_) return false;
  out->assign(std::size_t(k), '\0');
  if (Host_readAt(swapFd_, out->data(), k, x->swapOffset) != k) return false;
  return true;
}

// ---- copying -------------------------------------------------------------------

bool XfCache::cacheFile(XfCacheNode* n) {
  XfPath p = n->enginePath();
  std::int64_t start = 0;
  std::string host;
  if (n->baleDepth != 255) {
    XfPath bale = p;
    for (int i = 0; i < n->baleDepth; ++i) bale.removeLast();
    bale.setDirectory(false);
    int fd = openBale(bale);
    if (fd < 0) return false;
    bool ok = false;
    const std::int64_t total = fdSize(fd);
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
  const std::int64_t total = fdSize(fd);
  if (total >= n->size) {
    Xf_countSeek();
    ok = copyInto(n, fd, start);
  }
  ::close(fd);
  return ok;
}

bool XfCache::cacheDiskDirectory(XfCacheNode* dir) {
  std::string host = Xf_hostName(dir->enginePath());
  if (host.empty()) return false;
  DIR* d = ::opendir(host.c_str());
  if (!d) return false;
  const int dfd = ::dirfd(d);
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string leaf = e->d_name;
    if (!plainName(leaf)) continue;
    struct stat st;
    // Links of the host are left to resolution, which keeps them inside
    // their drive.
    if (::fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const std::string name = upperText(leaf.c_str());
    auto it = dir->children.find(name);
    if (it != dir->children.end() && it->second->complete()) continue;
    XfCacheNode* child = it != dir->children.end() ? it->second.get() : addChild(dir, name);
    child->baleDepth = 255;
    child->offset = 0;
    child->isLink = 0;
    if (S_ISDIR(st.st_mode)) {
      child->isDirectory = 1;
      child->size = 0;
      continue;
    }
    int fd = ::openat(dfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const std::int64_t size = fd < 0 ? -1 : fdSize(fd);
    if (size < 0) {
      if (fd >= 0) ::close(fd);
      if (!hasLock(child)) deleteNode(child);
      continue;
    }
    // A bale is a folder to resolution, and a link file leads elsewhere:
    // neither is recorded as a plain file.
    if (BaleFile_isBale(fd)) {
      child->isDirectory = 1;
      child->size = 0;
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
  const std::int64_t total = fdSize(fd);
  BaleDir block;
  Xf_countSeek();
  if (total < 0 || block.readFd(fd, std::uint64_t(dir->offset)) != 0) return false;
  std::int64_t readPos = dir->offset + std::int64_t(block.blockSize());
  std::vector<XfCacheNode*> toCopy;
  const int depth = std::min(254, dir->baleDepth + 1);
  for (std::size_t i = 0; i < block.entries().size(); ++i) {
    const BaleEntry& e = block.entries()[i];
    const std::string& leaf = block.names()[i];
    // Names that are not one plain component never become nodes.
    if (!plainName(leaf) || e.offset == kBaleParentOutside) continue;
    const std::string name = upperText(leaf.c_str());
    auto it = dir->children.find(name);
    if (it != dir->children.end() && it->second->complete()) continue;
    const bool isDir = e.kind == kBaleKindDirectory;
    if (std::int64_t(e.offset) > total || (!isDir && std::int64_t(e.size) > total - std::int64_t(e.offset)))
      continue;  // outside the bale file
    XfCacheNode* child = it != dir->children.end() ? it->second.get() : addChild(dir, name);
    child->baleDepth = std::uint8_t(depth);
    child->isDirectory = isDir;
    child->isLink = e.kind == kBaleKindLink;
    child->offset = e.offset;
    child->size = isDir ? 0 : e.size;
    if (!isDir && e.size > 0 && std::int64_t(e.size) <= largest_ && !child->cached()) toCopy.push_back(child);
  }
  for (XfCacheNode* f : toCopy) {
    const std::int64_t gap = f->offset - readPos;
    if (gap < 0 || gap > largest_) Xf_countSeek();
    if (!copyInto(f, fd, f->offset)) return false;
    readPos = f->offset + f->size;
  }
  dir->childCount = std::int32_t(dir->children.size());
  return true;
}

bool XfCache::cacheNode(XfCacheNode* n) {
  if (!n) return false;
  if (n->complete()) return true;
  if (!n->isDirectory && n->size > largest_) return false;
  if (!n->isDirectory && n->size <= 0) return false;
  lock(n);
  std::unique_ptr<WriteBehind> own;
  if (!writer_) {
    openSwap();
    own = std::make_unique<WriteBehind>(swapFd_);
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
  if (own) {
    own->flush();
    writer_ = nullptr;
    own.reset();
  }
  unlock(n);
  return ok && n->complete();
}

XfCacheNode* XfCache::cachePath(const XfStat& st) {
  XfCacheNode* n = recordStat(st, true);
  if (!n) return nullptr;
  if (!cacheNode(n)) return nullptr;
  lock(n);
  if (st.isDirectory()) {
    for (const std::string& extra : g_extraPaths) {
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

// ---- streams ---------------------------------------------------------------------

void* XfCache::openCopy(const XfStat& st, int* fd, std::int64_t* offset, std::int64_t* size) {
  if (st.status() != kXfResolved || st.isDirectory()) return nullptr;
  if (swapFd_ >= 0 && !swapIntact()) return nullptr;
  XfCacheNode* n = findCached(st.path());
  if (!n && (st.isOnCdRom() || Xf_cacheAnyDrive())) {
    XfPath dirPath = st.path();
    dirPath.removeLast();
    XfStat dir(dirPath);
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
  if (writer_) writer_->flush();
  *fd = swapFd_;
  *offset = n->swapOffset;
  *size = n->size;
  return n;
}

void XfCache::releaseCopy(void* token) { unlock(static_cast<XfCacheNode*>(token)); }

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

// ---- purge, figures and listings ---------------------------------------------------

void XfCache::purgeBelow(XfCacheNode* n) {
  for (auto it = n->children.begin(); it != n->children.end();) {
    XfCacheNode* c = it->second.get();
    if (hasLock(c)) {
      if (c->lockCount == 0) {
        // Kept only to hold what is still being read.
        c->size = -1;
        c->childCount = -1;
        if (c->cached()) giveBack(c, nullptr, nullptr);
      }
      purgeBelow(c);
      ++it;
    } else {
      dropCopies(c);
      it = n->children.erase(it);
    }
  }
}

void XfCache_setBeforePurge(void (*hook)()) { g_beforePurge = hook; }

bool XfCache::purge() {
  if (g_beforePurge) g_beforePurge();
  closeIdleStreams();
  const XfCacheNode* open = nullptr;
  std::vector<const XfCacheNode*> stack{root_.get()};
  while (!stack.empty() && !open) {
    const XfCacheNode* x = stack.back();
    stack.pop_back();
    if (x->lockCount > 0 && x != root_.get()) open = x;
    for (const auto& [name, child] : x->children) stack.push_back(child.get());
  }
  if (open) Engine_setCurrentMessage("Can't purge, file still open: " + open->path());
  purgeBelow(root_.get());
  return open == nullptr;
}

XfCache::Statistics XfCache::statistics() const {
  Statistics s;
  std::vector<const XfCacheNode*> stack;
  for (const auto& [name, child] : root_->children) stack.push_back(child.get());
  while (!stack.empty()) {
    const XfCacheNode* x = stack.back();
    stack.pop_back();
    if (x->cached()) s.bytesCached += x->size;
    if (x->isDirectory) {
      ++s.directories;
    } else if (x->stated()) {
      ++s.statedFiles;
      if (x->cached()) ++s.cachedFiles;
    }
    for (const auto& [name, child] : x->children) stack.push_back(child.get());
  }
  return s;
}

void XfCache::dumpTree(std::ostream& out) const {
  std::vector<const XfCacheNode*> stack;
  for (auto it = root_->children.rbegin(); it != root_->children.rend(); ++it)
    stack.push_back(it->second.get());
  while (!stack.empty()) {
    const XfCacheNode* x = stack.back();
    stack.pop_back();
    out << x->path();
    if (x->size != 0) {
      out << "   ";
      if (x->cached())
        out << x->size;
      else
        out << '(' << x->size << ')';
    }
    out << '\n';
    for (auto it = x->children.rbegin(); it != x->children.rend(); ++it) stack.push_back(it->second.get());
  }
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

// ---- switches and preloading -------------------------------------------------------

bool Xf_cacheAnyDrive() {
  if (g_anyDrive < 0) g_anyDrive = IniSect_switchOn("CacheAnyDrive") ? 1 : 0;
  return g_anyDrive == 1;
}

void Xf_setCacheAnyDrive(bool on) { g_anyDrive = on ? 1 : 0; }

void Preload_addExclusion(const char* text) {
  if (!text) return;
  auto add = [](const std::string& p) {
    if (!p.empty() && std::find(g_exclusions.begin(), g_exclusions.end(), p) == g_exclusions.end())
      g_exclusions.push_back(p);
  };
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

namespace {

bool preloadBelow(XfCache& cache, XfCacheNode* dir) {
  bool ok = true;
  std::vector<XfCacheNode*> subdirs;
  for (auto& [name, child] : dir->children)
    if (child->isDirectory) subdirs.push_back(child.get());
  for (XfCacheNode* d : subdirs) cache.lock(d);
  for (XfCacheNode* d : subdirs) {
    if (!cache.cacheNode(d) || !preloadBelow(cache, d)) ok = false;
  }
  for (XfCacheNode* d : subdirs) cache.unlock(d);
  return ok;
}

}  // namespace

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
    const bool ok = preloadBelow(cache, n);
    cache.unlock(n);
    return ok ? 1 : 0;
  }
  if (st.isDirectory()) {
    XfCacheNode* n = cache.cachePath(st);
    cache.unlock(n);
    return n ? 1 : 0;
  }
  const std::int64_t saved = cache.largestCachedSize();
  cache.setLargestCachedSize(std::max(saved, kPreloadFileLimit));
  XfCacheNode* n = cache.cachePath(st);
  cache.setLargestCachedSize(saved);
  cache.unlock(n);
  return n ? 1 : 0;
}
