// The status cache and the hard-disk cache of disc files.
//
// The status cache is a tree of every path that resolution has learned
// (folder or file, link, place inside a bale, size), so that a path known
// once resolves again without touching the drive. The hard-disk cache keeps
// copies of small files of disc drives (of every drive with CacheAnyDrive)
// in one swap file "~~qx.swp" in the temporary folder, and the streams read
// those copies instead of the disc.
//
// The swap file is made afresh by this process (any old file of that name,
// or a link, is removed first and never followed); every offset and size
// read back from it is checked against the file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/xfstat.h"

struct XfCacheNode {
  std::string name;  // the component in capitals; the drive letter for a drive
  XfCacheNode* parent = nullptr;
  std::map<std::string, std::unique_ptr<XfCacheNode>> children;
  std::uint8_t baleDepth = 255;
  std::uint8_t isDirectory = 0;
  std::uint8_t isLink = 0;
  std::int64_t offset = 0;
  std::int64_t size = -1;        // -1: no record (only a parent on the way)
  std::int32_t childCount = -1;  // children when the folder was listed whole
  std::int32_t lockCount = 0;
  XfCacheNode* lruPrev = nullptr;
  XfCacheNode* lruNext = nullptr;
  std::int64_t swapOffset = -1;  // where the copy lies in the swap file

  bool stated() const { return size >= 0; }
  bool cached() const { return swapOffset >= 0; }
  bool complete() const {
    return cached() || (childCount >= 0 && std::size_t(childCount) == children.size());
  }
  XfCacheRecord record() const;
  // "C\GAME\X.TXT"
  std::string path() const;
  // The engine path "C:\GAME\X.TXT".
  XfPath enginePath() const;
};

class XfCache final : public XfStatCache {
 public:
  static constexpr std::int64_t kDefaultLargest = 65536;
  static constexpr int kBaleSlots = 5;

  // The one cache, made on first use and put in place for resolution and
  // the streams.
  static XfCache& instance();
  // The cache when it was made, else null.
  static XfCache* existing();
  // Takes the cache away (swap file deleted). For tests.
  static void resetForTesting();

  XfCache();
  ~XfCache() override;

  // ---- the resolver's and the streams' side --------------------------------
  std::size_t lookup(const XfPath& path, bool exact, XfCacheRecord* out) override;
  void record(const XfPath& path, const XfCacheRecord& rec) override;
  void* openCopy(const XfStat& st, int* fd, std::int64_t* offset, std::int64_t* size) override;
  void releaseCopy(void* token) override;
  bool copyHead(const XfPath& path, std::size_t n, std::string* out) override;
  bool holdsCopy(const XfPath& path) override;
  bool forget(const XfPath& path) override;
  int openBale(const XfPath& balePath) override;
  void releaseBale(int fd) override;

  // ---- the cache itself ------------------------------------------------------
  // Records a resolved path (creating its nodes when asked); null when the
  // record has a failed status or the path has no drive.
  XfCacheNode* recordStat(const XfStat& st, bool create);
  // The longest stated prefix (see lookup); without `out`, whether the path
  // is cached (a merely stated path is forgotten by the question).
  std::size_t lookupStated(const XfPath& path, bool exact, XfCacheRecord* out);
  // The node of a complete path (a cached file or a folder listed whole),
  // locked; null when none.
  XfCacheNode* findCached(const XfPath& path);
  // Records and copies the path (a folder: its small files); the node,
  // locked, or null.
  XfCacheNode* cachePath(const XfStat& st);
  // Copies one node (a folder: its entries); true when complete.
  bool cacheNode(XfCacheNode* node);
  void lock(XfCacheNode* node);
  void unlock(XfCacheNode* node);
  XfCacheNode* node(const XfPath& path) const;
  const XfCacheNode& root() const { return *root_; }

  void closeIdleStreams();
  int baleStreamsInUse() const { return baleUses_; }
  // Evicts every copy and empties the tree. Nodes still being read stay (with
  // the folders above them) and the engine's current message names the
  // first of them; false then.
  bool purge();

  struct Statistics {
    std::int64_t bytesCached = 0;
    std::int64_t directories = 0;
    std::int64_t statedFiles = 0;
    std::int64_t cachedFiles = 0;
  };
  Statistics statistics() const;
  void dumpTree(std::ostream& out) const;
  void dumpSwapList(std::ostream& out) const;

  std::int64_t largestCachedSize() const { return largest_; }
  void setLargestCachedSize(std::int64_t bytes) { largest_ = bytes; }
  bool autoDirectories = true;
  bool autoFiles = true;

  // The swap file: its size (0 before it was made), host name, the free
  // extents by offset and the cached nodes, least recently used first.
  std::int64_t swapSize() const { return swapSize_; }
  const std::string& swapHostPath() const { return swapHost_; }
  const std::map<std::int64_t, std::int64_t>& freeList() const { return free_; }
  std::vector<const XfCacheNode*> cachedList() const;

 private:
  XfCacheNode* walk(const XfPath& path, bool create, std::size_t* walked);
  XfCacheNode* driveNode(char letter, bool create);
  void deleteNode(XfCacheNode* node);
  bool hasLock(const XfCacheNode* node) const;
  void dropCopies(XfCacheNode* node);
  void giveBack(XfCacheNode* node, std::int64_t* mergedOffset, std::int64_t* mergedSize);
  void lruRemove(XfCacheNode* node);
  void lruAppend(XfCacheNode* node);
  bool openSwap();
  bool swapIntact();
  // Gives up every copy with bytes in [from, to) of the swap file.
  void dropCopiesIn(std::int64_t from, std::int64_t to);
  bool place(XfCacheNode* node);
  bool copyInto(XfCacheNode* node, int sourceFd, std::int64_t sourceOffset);
  bool cacheDiskDirectory(XfCacheNode* dir);
  bool cacheBaleDirectory(XfCacheNode* dir);
  bool cacheFile(XfCacheNode* file);
  void purgeBelow(XfCacheNode* node);

  std::unique_ptr<XfCacheNode> root_;
  std::int64_t largest_ = kDefaultLargest;
  XfCacheNode* lruHead_ = nullptr;
  XfCacheNode* lruTail_ = nullptr;
  std::map<std::int64_t, std::int64_t> free_;
  int swapFd_ = -1;
  std::int64_t swapSize_ = 0;
  std::string swapHost_;
  std::uint64_t swapDev_ = 0, swapIno_ = 0;
  bool swapRefused_ = false;  // the drive had no room for a swap file

  struct WriteBehind;
  WriteBehind* writer_ = nullptr;

  struct BaleSlot {
    std::string path;  // engine path of the bale file
    std::string host;
    int fd = -1;
    int uses = 0;
    std::uint64_t dev = 0, ino = 0;
  };
  std::vector<BaleSlot> slots_;  // most recently used first
  int baleUses_ = 0;
};

// The size the swap file is made with: the MaxCacheSize setting in MB (4
// when missing), at most half the free space of the temporary folder's
// drive; too little space there ends the program with the HDSPACE text.
std::int64_t XfCache_swapSize();

// Called before a purge so that the image files close (the display code
// puts its routine in place); null for none.
void XfCache_setBeforePurge(void (*hook)());

// Files of any drive are cached, not only those of disc drives: read from
// the CacheAnyDrive setting on the first question.
bool Xf_cacheAnyDrive();
void Xf_setCacheAnyDrive(bool on);

// Preloading by scripts: 1 when the path (and with `recursive` every folder
// below) was cached, else 0.
int Preload_path(const char* text, bool recursive);
void Preload_addExclusion(const char* text);
bool Preload_isExcluded(const XfStat& st);
void Preload_clearExclusions();
void Preload_addExtraPath(const char* text);
void Preload_setLargestSize(std::int64_t kilobytes);
