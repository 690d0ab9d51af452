// The hard-disk cache (xfcache.h): the status tree of resolved paths, its
// records and lookups, locks, figures and listing.

#include <algorithm>
#include <ostream>

#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfcacheshared.h"

using xfcache_shared::Upper;

// ---- nodes -------------------------------------------------------------------

XfCacheRecord XfCacheNode::record() const {
  XfCacheRecord r;
  r.baleDepth = baleDepth;
  r.isDirectory = isDirectory;
  r.isLink = isLink;
  r.offset = offset;
  // A size below 0 marks a node whose status isn't known; it is handed out as 0.
  r.size = size < 0 ? 0 : size;
  return r;
}

std::string XfCacheNode::path() const {
  std::vector<const XfCacheNode*> chain;
  // The climb stops before the root, which has no parent and no part in the text. Read backwards,
  // A.DAT, GAME, C becomes C\GAME\A.DAT.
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
  // The last node of the climb is the drive, whose name is its letter; the others become
  // components. Only a bare drive is marked as a directory, so a folder's path comes out without
  // the mark.
  p.setDrive(std::uint8_t(chain.back()->name[0]));
  p.setDirectory(chain.size() == 1);
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) p.addComponent((*it)->name.c_str());
  return p;
}

// ---- the tree ------------------------------------------------------------------

XfCacheNode* XfCache::driveNode(char letter, bool create) {
  // Upper case makes c and C one drive node.
  std::string key(1, Upper(letter));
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

// Returns the deepest node reached and, in walked, how many components led to it. Without create
// it may stop short: for C\A\B with only C\A known it returns A and 1, so a caller that needs the
// exact node must compare walked with the count, as node does.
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

// Looks through the whole subtree, so that a folder is not deleted while something below it is
// held.
bool XfCache::hasLock(const XfCacheNode* node) const {
  if (node->lockCount > 0) return true;
  for (const auto& [name, child] : node->children)
    if (hasLock(child.get())) return true;
  return false;
}

// Pays no heed to locks; callers that must respect them test hasLock first.
void XfCache::dropCopies(XfCacheNode* n) {
  if (n->cached()) giveBack(n, nullptr, nullptr);
  for (auto& [name, child] : n->children) dropCopies(child.get());
}

// Destroys the node and all below it, so pointers into that subtree are dead afterwards. The
// copies go first, to return their room and leave the eviction list. The root has no parent and is
// left alone.
void XfCache::deleteNode(XfCacheNode* n) {
  if (!n || !n->parent) return;
  dropCopies(n);
  n->parent->children.erase(n->name);
}

// Locks are counted, and each needs its own unlock. Both functions accept null, so a failed
// cachePath result can be passed straight to unlock.
void XfCache::lock(XfCacheNode* n) {
  if (n) ++n->lockCount;
}

void XfCache::unlock(XfCacheNode* n) {
  if (n && n->lockCount > 0) --n->lockCount;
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
  // For five components and baleDepth 2 this is 3: chain[0] to chain[2] are folders on disk,
  // chain[3] is the bale file, and chain[4], a folder inside it, is left as it is.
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
  // giveBack works out the room to free from n->size, so the size can't change while a held copy
  // occupies that room; the new record is dropped instead.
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
  // Five components with a bale path of three give depth 2. The cap of 254 keeps clear of 255, the
  // mark of files on the host.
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

// Finds the deepest node with a known status along the path. With out it fills in that record and
// returns its number of components, or, if exact, only when the whole path is known. Without out
// it asks whether a copy exists at or below the path, and it deletes the unlocked node when there
// is none.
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
    // For C\A\B\F with A and B known but not F, known ends as 2; an exact lookup then gives 0.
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
  // The stand-by record keeps out from being null, which would turn the lookup into the copy test
  // that can delete nodes.
  return lookupStated(path, exact, out ? out : &dummy);
}

// Not a pure query: a path known in full but without a copy loses its records, unless something
// there is locked.
bool XfCache::holdsCopy(const XfPath& path) { return lookupStated(path, false, nullptr) != 0; }

// True also when the path was unknown; false only when a lock at or below it keeps the node.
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
  // The lock passes to the caller. Moving the copy to the tail makes it the last choice for place,
  // which evicts from the head. A complete folder can come back too, without a copy of its own.
  lock(n);
  if (n->cached()) {
    lruRemove(n);
    lruAppend(n);
  }
  return n;
}

// ---- figures and listing -------------------------------------------------------

XfCache::Statistics XfCache::statistics() const {
  Statistics s;
  std::vector<const XfCacheNode*> stack;
  for (const auto& [name, child] : root_->children) stack.push_back(child.get());
  while (!stack.empty()) {
    const XfCacheNode* x = stack.back();
    stack.pop_back();
    if (x->cached()) s.bytesCached += x->size;
    // Drives and bale files count as directories whenever the flag is set; files count only once
    // their status is known.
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
  // Pushing in reverse makes the stack yield children in map order, each folder before its
  // contents.
  for (auto it = root_->children.rbegin(); it != root_->children.rend(); ++it)
    stack.push_back(it->second.get());
  while (!stack.empty()) {
    const XfCacheNode* x = stack.back();
    stack.pop_back();
    out << x->path();
    // A copied file shows its plain size, one without a copy shows it in brackets, as in (300),
    // and a size of 0 shows nothing.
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
