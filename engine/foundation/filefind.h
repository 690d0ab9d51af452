// Searches of a folder by name pattern and kind of entry, and the listing of
// one folder that lies on a mapped drive or inside a bale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/foundation/balein.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xfstat.h"

namespace filekind {
constexpr int kPlain = 1;
constexpr int kReadOnly = 2;
constexpr int kHiddenOrSystem = 4;
constexpr int kDirectory = 8;
}  // namespace filekind

class FileFind {
 public:
  // The pattern is a folder and a name pattern ("C:\GAME\*.*"); the kind
  // mask is made of filekind bits.
  FileFind(const char* pattern, int kindMask);
  // A search of a folder given as a path (a literal one is taken as it
  // stands) for a name pattern.
  FileFind(const XfPath& folder, const char* namePattern, int kindMask);
  ~FileFind();
  FileFind(const FileFind&) = delete;
  FileFind& operator=(const FileFind&) = delete;

  // The first call starts the search; false at the end.
  bool next();
  // The current entry; without one these are internal faults.
  const char* name() const;
  std::string fullName() const;
  std::uint64_t size() const;
  int kind() const;

 private:
  const DosFind::Entry& current() const;
  std::string pattern_;
  std::optional<XfPath> folder_;  // with the name pattern in pattern_
  int mask_;
  std::unique_ptr<DosFind> find_;
  bool atEntry_ = false;
};

// The entries of one folder, "." and ".." included.
class XfDirList {
 public:
  explicit XfDirList(const char* directory = nullptr);
  ~XfDirList();
  XfDirList(const XfDirList&) = delete;
  XfDirList& operator=(const XfDirList&) = delete;

  // 0 when listed; -1 with the reason as the file layer's last status.
  int open(const char* directory);
  int open(const XfPath& directory);
  void close();
  bool isOpen() const { return find_ != nullptr || bale_ != nullptr; }
  const XfStat& stat() const { return stat_; }

  bool next();
  const char* name() const;
  std::uint64_t size() const;
  bool isDirectory() const;

 private:
  int list(int resolved);
  XfStat stat_;
  std::unique_ptr<FileFind> find_;
  std::unique_ptr<BaleDir> bale_;
};
