// Resolution of engine paths, component by component, to files and folders
// on the mapped drives, members and folders of bale archives, and whatever a
// link file names; the failure record with its message texts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/foundation/xfpath.h"

enum XfStatus : std::int32_t {
  kXfResolved = 0,
  kXfEmptyPath = 1,
  kXfBadPath = 2,
  kXfBadDrive = 3,
  kXfNoSuchFile = 4,
  kXfBadCurrentDirectory = 5,
  kXfTooManyLinks = 6,
  kXfNotDirectory = 7,
  kXfCorruptBale = 8,
  kXfAccessDenied = 9,
};

// What the status cache keeps for a path.
struct XfCacheRecord {
  std::uint8_t baleDepth = 255;  // 255: not inside a bale
  std::uint8_t isDirectory = 0;
  std::uint8_t isLink = 0;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

class XfStat;

// Where the status cache and the hard-disk cache plug into resolution and
// the streams. The default knows nothing and keeps nothing.
class XfStatCache {
 public:
  virtual ~XfStatCache() = default;
  // Longest known prefix of `path` (all of it when `exact`): the number of
  // components known, 0 when none; fills `out`.
  virtual std::size_t lookup(const XfPath& path, bool exact, XfCacheRecord* out);
  virtual void record(const XfPath& path, const XfCacheRecord& rec);
  // A copy of the resolved file held in the swap file, locked for a stream
  // to read: its handle, offset and size. Null when there is none; the cache
  // may make one first. The stream gives the token back with releaseCopy.
  virtual void* openCopy(const XfStat& st, int* fd, std::int64_t* offset, std::int64_t* size);
  virtual void releaseCopy(void* token);
  // The first bytes (at most n) of a held copy of the path; false when the
  // cache holds none.
  virtual bool copyHead(const XfPath& path, std::size_t n, std::string* out);
  // True when the hard-disk cache holds a copy (writing over it is refused);
  // a path that is only stated is forgotten by the question.
  virtual bool holdsCopy(const XfPath& path);
  // Forgets the path and everything below it (the file is going away).
  // False when a copy of it is still being read.
  virtual bool forget(const XfPath& path);
  // A read-only handle of a bale file for directory reads, kept open between
  // lookups; -1 when it cannot be opened. Every handle is given back.
  virtual int openBale(const XfPath& balePath);
  virtual void releaseBale(int fd);
};
XfStatCache& Xf_statCache();
// Null puts the empty cache back.
void Xf_setStatCache(XfStatCache* cache);

class XfStat {
 public:
  XfStat() = default;
  explicit XfStat(const char* text);
  explicit XfStat(const XfPath& path);

  // 0 when resolved, else -1 (the status says why).
  int resolve(const char* text);
  int resolve(const XfPath& path);
  void reset();

  std::int32_t status() const { return status_; }
  bool isDirectory() const { return isDirectory_ != 0; }
  bool isLink() const { return isLink_ != 0; }
  const XfPath& path() const { return path_; }
  const XfPath& rest() const { return rest_; }
  std::int64_t offset() const { return offset_; }
  std::int64_t size() const { return size_; }
  const XfPath& balePath() const { return balePath_; }
  const XfPath& realPath() const { return balePath_.kind() ? balePath_ : path_; }
  bool isInBale() const { return balePath_.kind() != 0; }
  // The path lies on a drive that the drive map marks as a disc.
  bool isOnCdRom() const;
  std::int32_t linkDepth() const { return linkDepth_; }

 private:
  int resolveInto(XfPath p);
  int findStart(XfPath& p);
  int step(const std::string& c);
  int lookOnDisk();
  int classifyFile(int fd);
  int lookInBale(const std::string& c);
  int followLink(const std::string& target);
  static void rebaseLinkTarget(XfPath& joined);
  int useCache(XfPath& p);
  void applyRecord(const XfCacheRecord& rec);
  void recordSelf();

  std::int32_t status_ = kXfEmptyPath;
  std::int32_t linkDepth_ = 0;
  std::int32_t isDirectory_ = 0;
  std::int32_t isLink_ = 0;
  XfPath path_;
  XfPath rest_;
  std::int64_t offset_ = 0;
  std::int64_t size_ = 0;
  XfPath balePath_;
};

// Link files: a first line of 2 to 4 '@' and the target path.
struct XfLink {
  int kind = 0;  // number of '@'; 0 when no link
  std::string target;
  // Reads the link from the start of a file's bytes (at most its first line
  // of 1024 characters).
  static XfLink parse(const char* data, std::size_t size);
};

// A failure kept for a later message.
class XfError {
 public:
  XfError(int status, const char* text);
  XfError(const XfStat& st, const char* text);
  void print(std::ostream& out) const;
  std::string message() const;

 private:
  int status_;
  XfPath reached_;
  std::string text_;
};

std::int32_t Xf_lastStatus();
void Xf_setLastStatus(std::int32_t status);
void Xf_setFollowLinks(bool on);
bool Xf_followLinks();
constexpr int kXfLinkLimit = 10;
// The counter of seeks that scripts can read; null for none.
void Xf_setSeekCounter(std::int32_t* counter);
void Xf_countSeek();
// The host file behind a resolved path on disk.
std::string Xf_hostName(const XfPath& path);
