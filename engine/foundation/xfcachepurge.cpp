// The hard-disk cache (xfcache.h): the purge of every copy and of the tree.

#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/xfcache.h"

namespace {

// Empties the cache on request: purge runs the hook, closes idle streams so that their locks don't
// count, looks for a node still locked, and then has purgeBelow remove everything no lock
// protects.
void (*g_beforePurge)() = nullptr;

}  // namespace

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
      // The list of copies points straight at these nodes, so they must leave it before erase
      // destroys them.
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
    // One open file is enough for the message and the false result; the purge of the rest still
    // takes place.
    if (x->lockCount > 0 && x != root_.get()) open = x;
    for (const auto& [name, child] : x->children) stack.push_back(child.get());
  }
  if (open) Engine_setCurrentMessage("Can't purge, file still open: " + open->path());
  purgeBelow(root_.get());
  return open == nullptr;
}
