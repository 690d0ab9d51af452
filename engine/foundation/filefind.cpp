/*
 * Searches folders and lists a single folder on top of the DosFind calls. FileFind starts its
 * search lazily in the first next() and filters what comes back by kind. XfDirList resolves a
 * folder through stat_, then holds either a BaleDir or a FileFind, and its accessors forward to
 * whichever exists. In both classes next() has to succeed before an entry is read.
 */
#include "engine/foundation/filefind.h"

#include "engine/foundation/diag.h"

namespace {

// The archive bit is ignored, so an archived hidden folder gives 4 | 8 = 12. An entry with no bit
// but archive gives kPlain, and one whose other bits are not tested here gives 0, which no mask
// matches.
int KindOf(std::uint8_t attributes) {
  if ((attributes & ~dosattr::kArchive) == 0) return filekind::kPlain;
  int k = 0;
  if (attributes & dosattr::kDirectory) k |= filekind::kDirectory;
  if (attributes & (dosattr::kHidden | dosattr::kSystem)) k |= filekind::kHiddenOrSystem;
  if (attributes & dosattr::kReadOnly) k |= filekind::kReadOnly;
  return k;
}

}  // namespace

FileFind::FileFind(const char* pattern, int kindMask) : pattern_(pattern ? pattern : ""), mask_(kindMask) {}

FileFind::FileFind(const XfPath& folder, const char* namePattern, int kindMask)
    : pattern_(namePattern ? namePattern : ""), folder_(folder), mask_(kindMask) {}

FileFind::~FileFind() {
  // find_ is made by the first next(), so a search that never started has nothing to close.
  if (find_) DosFind_close(find_.get());
}

bool FileFind::next() {
  int r;
  if (!find_) {
    find_ = std::make_unique<DosFind>();
    int attributes = 0;
    if (mask_ & filekind::kDirectory) attributes |= dosattr::kDirectory;
    if (mask_ & filekind::kReadOnly) attributes |= dosattr::kReadOnly;
    if (mask_ & filekind::kHiddenOrSystem) attributes |= dosattr::kHidden | dosattr::kSystem;
    r = folder_ ? DosFind_first(*folder_, pattern_.c_str(), attributes, find_.get())
                : DosFind_first(pattern_.c_str(), attributes, find_.get());
  } else {
    r = DosFind_next(find_.get());
  }
  while (r == 0) {
    // One shared bit is enough: a read-only folder has kind 2 | 8 = 10 and passes a mask of just
    // kReadOnly.
    if (KindOf(find_->attributes) & mask_) {
      atEntry_ = true;
      return true;
    }
    r = DosFind_next(find_.get());
  }
  atEntry_ = false;
  return false;
}

const DosFind::Entry& FileFind::current() const {
  // find_->next is the index after the current entry, so 0 would make the index below wrap.
  if (!atEntry_ || !find_ || find_->next == 0) Diag_assertFailed("filefind", __LINE__);
  return find_->entries[find_->next - 1];
}

const char* FileFind::name() const { return current().name.c_str(); }

std::string FileFind::fullName() const {
  const std::string& n = current().name;
  if (folder_) {
    std::string dir = folder_->toString();
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    return dir + n;
  }
  // Keeps the folder with its backslash: for "C:\GAME\*.*" the cut is at 7 and the first 8
  // characters go before the name.
  std::size_t cut = pattern_.find_last_of('\\');
  return cut == std::string::npos ? n : pattern_.substr(0, cut + 1) + n;
}

std::uint64_t FileFind::size() const { return current().size; }

int FileFind::kind() const { return KindOf(current().attributes); }

XfDirList::XfDirList(const char* directory) {
  if (directory) open(directory);
}

XfDirList::~XfDirList() = default;

void XfDirList::close() {
  stat_.reset();
  find_.reset();
  bale_.reset();
}

int XfDirList::open(const char* directory) {
  find_.reset();
  bale_.reset();
  return list(stat_.resolve(directory));
}

int XfDirList::open(const XfPath& directory) {
  find_.reset();
  bale_.reset();
  return list(stat_.resolve(directory));
}

// Takes the result of stat_.resolve(), where nonzero means failure. Each failing branch sets just
// the status; the common exit below then drops any listing and publishes it.
int XfDirList::list(int resolved) {
  std::int32_t status = kXfResolved;
  if (resolved != 0) {
    status = stat_.status();
  } else if (!stat_.isDirectory()) {
    status = kXfNotDirectory;
  } else if (stat_.isInBale()) {
    bale_ = std::make_unique<BaleDir>();
    int fd = Xf_statCache().openBale(stat_.balePath());
    Xf_countSeek();
    if (fd < 0 || bale_->readFd(fd, std::uint64_t(stat_.offset())) != 0) status = kXfCorruptBale;
    // Runs after a failed open or read as well, so each openBale() is paired with a release.
    Xf_statCache().releaseBale(fd);
  } else {
    // The folder is searched for by its own name in the folder above, and
    // listed: both by the names resolution reached, taken as they stand.
    const XfPath& where = stat_.path();
    // A path without components has no folder above it to search, so it counts as found.
    bool found = where.count() == 0;
    if (!found) {
      XfPath above = where;
      above.removeLast();
      FileFind self(above, where.components().back().c_str(),
                    filekind::kDirectory | filekind::kHiddenOrSystem);
      found = self.next();
    }
    if (!found)
      status = kXfAccessDenied;
    else
      find_ = std::make_unique<FileFind>(where, "*.*",
                                         filekind::kPlain | filekind::kReadOnly | filekind::kDirectory);
  }
  if (status != kXfResolved) {
    find_.reset();
    bale_.reset();
    Xf_setLastStatus(status);
    return -1;
  }
  return 0;
}

bool XfDirList::next() {
  if (bale_) return bale_->next();
  if (find_) return find_->next();
  return false;
}

const char* XfDirList::name() const {
  if (bale_) return bale_->name();
  return find_ ? find_->name() : nullptr;
}

std::uint64_t XfDirList::size() const {
  if (bale_) return bale_->size();
  return find_ ? find_->size() : 0;
}

bool XfDirList::isDirectory() const {
  if (bale_) return bale_->isDirectory();
  return find_ && (find_->kind() & filekind::kDirectory) != 0;
}
