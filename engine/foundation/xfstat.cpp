#include "engine/foundation/xfstat.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/sysmeasure.h"

namespace {

std::int32_t g_lastStatus = 0;
bool g_followLinks = true;
std::int32_t* g_seekCounter = nullptr;
XfStatCache* g_cache = nullptr;

constexpr std::size_t kLinkLineLimit = 1024;

// An open host file, closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a host file for reading only when it is a regular file: the open
// never waits on a FIFO or a device.
int OpenRegular(const std::string& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadPrefix(int fd, std::uint64_t offset, std::size_t n) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf.data() + got, n - got, off_t(offset + got));
    if (r <= 0) break;
    got += std::size_t(r);
  }
  buf.resize(got);
  return buf;
}

}  // namespace

std::size_t XfStatCache::lookup(const XfPath&, bool, XfCacheRecord*) { return 0; }
void XfStatCache::record(const XfPath&, const XfCacheRecord&) {}
void* XfStatCache::openCopy(const XfStat&, int*, std::int64_t*, std::int64_t*) { return nullptr; }
void XfStatCache::releaseCopy(void*) {}
bool XfStatCache::copyHead(const XfPath&, std::size_t, std::string*) { return false; }
bool XfStatCache::holdsCopy(const XfPath&) { return false; }
bool XfStatCache::forget(const XfPath&) { return true; }
int XfStatCache::openBale(const XfPath& balePath) { return OpenRegular(Xf_hostName(balePath)); }
void XfStatCache::releaseBale(int fd) {
  if (fd >= 0) ::close(fd);
}

XfStatCache& Xf_statCache() {
  static XfStatCache empty;
  return g_cache ? *g_cache : empty;
}
void Xf_setStatCache(XfStatCache* cache) { g_cache = cache; }

std::int32_t Xf_lastStatus() { return g_lastStatus; }
void Xf_setLastStatus(std::int32_t status) { g_lastStatus = status; }
void Xf_setFollowLinks(bool on) { g_followLinks = on; }
bool Xf_followLinks() { return g_followLinks; }
void Xf_setSeekCounter(std::int32_t* counter) { g_seekCounter = counter; }
void Xf_countSeek() {
  if (g_seekCounter) *g_seekCounter = std::int32_t(std::uint32_t(*g_seekCounter) + 1u);
}

std::string Xf_hostName(const XfPath& path) {
  auto host = Engine_hostPath(path.toString());
  return host ? host->string() : std::string();
}

XfLink XfLink::parse(const char* data, std::size_t size) {
  XfLink link;
  // The first line, read whole within the limit.
  std::size_t end = 0;
  while (end < size && data[end] != '\n') ++end;
  if (end >= kLinkLineLimit) return link;
  std::size_t i = 0;
  while (i < end && data[i] == '@') ++i;
  if (i < 2 || i > 4) return link;
  int kind = int(i);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < end && blank(data[i])) ++i;
  std::size_t j = i;
  while (j < end && !blank(data[j])) ++j;
  if (j == i) return link;
  link.kind = kind;
  link.target.assign(data + i, j - i);
  return link;
}

bool XfStat::isOnCdRom() const { return path_.kind() != 0 && Xf_isCdRomDriveLetter(char(path_.drive())); }

XfStat::XfStat(const char* text) {
  if (text) resolve(text);
}
XfStat::XfStat(const XfPath& path) { resolve(path); }

void XfStat::reset() {
  path_.clear();
  rest_.clear();
  balePath_.clear();
  isDirectory_ = 0;
  isLink_ = 0;
  offset_ = 0;
  size_ = 0;
}

int XfStat::resolve(const char* text) {
  XfPath p;
  if (text) p.parse(text);
  return resolveInto(std::move(p));
}

int XfStat::resolve(const XfPath& path) { return resolveInto(path); }

void XfStat::recordSelf() {
  XfCacheRecord rec;
  if (balePath_.kind())
    rec.baleDepth = std::uint8_t(std::min<std::size_t>(254, path_.count() - balePath_.count()));
  rec.isDirectory = std::uint8_t(isDirectory_);
  rec.isLink = std::uint8_t(isLink_);
  rec.offset = offset_;
  rec.size = size_;
  Xf_statCache().record(path_, rec);
}

int XfStat::resolveInto(XfPath p) {
  reset();
  std::int32_t status = kXfResolved;
  if (p.kind() == XfPath::kNone) {
    status = kXfBadPath;
  } else {
    p.expandTokens();
    if (p.kind() == XfPath::kToken || p.kind() == XfPath::kNone) {
      // A token without expansion leaves the path unresolved, and so does
      // a value that makes the path badly formed.
      status = kXfBadPath;
    } else {
      status = findStart(p);
      while (status == kXfResolved && p.count() > 0) {
        std::string c = p.components().front();
        p.removeFirst();
        status = step(c);
      }
      if (status == kXfResolved && p.isDirectory() && !isDirectory_) status = kXfNotDirectory;
    }
  }
  status_ = status;
  if (status != kXfResolved) rest_.take(p);
  g_lastStatus = status;
  return status == kXfResolved ? 0 : -1;
}

int XfStat::findStart(XfPath& p) {
  if (p.kind() != XfPath::kAbsolute) {
    // Relative: put the start directory in front and resolve from its root.
    int choice = p.ownDrive() ? p.ownDrive() : Xf_chooseAlternateHome(p);
    std::string base;
    int st = Xf_startDirectory(choice, &base, Xf_usesProgramDirectory(p));
    if (st != 0) return st;
    XfPath full;
    if (!full.parse(base.c_str())) return kXfBadCurrentDirectory;
    if (full.kind() != XfPath::kAbsolute) return full.ownDrive() ? kXfBadDrive : kXfBadCurrentDirectory;
    if (!full.ownDrive()) full.setDrive(std::uint8_t(Xf_currentDrive()));
    bool dirFlag = p.isDirectory();
    full.append(p);
    full.setDirectory(dirFlag);
    p.take(full);
  }
  char d = p.ownDrive() ? char(p.ownDrive()) : Xf_currentDrive();
  path_.clear();
  // What resolution reaches are names as they stand.
  path_.setLiteral(true);
  path_.setKind(XfPath::kAbsolute);
  path_.setDrive(std::uint8_t(d));
  path_.setDirectory(true);
  p.dropRoot();
  char root[4] = {d, ':', '\\', 0};
  if (Xf_probe(root) != 0) return kXfBadDrive;
  isDirectory_ = 1;
  if (p.count() > 0) {
    int known = useCache(p);
    if (known >= 0) return known;
  }
  recordSelf();
  return kXfResolved;
}

void XfStat::applyRecord(const XfCacheRecord& rec) {
  balePath_.clear();
  if (rec.baleDepth != 255 && rec.baleDepth <= path_.count()) {
    balePath_ = path_;
    for (int i = 0; i < rec.baleDepth; ++i) balePath_.removeLast();
    balePath_.setDirectory(false);
  }
  isDirectory_ = rec.isDirectory;
  isLink_ = rec.isLink;
  offset_ = rec.offset;
  size_ = rec.size;
}

// Takes the longest prefix of the remaining components that the status
// cache knows into the record. Only a prefix that is a directory, or the
// whole path naming a plain file, is taken as it stands; a link is taken
// only when its text can be read from a held copy. Answers the status when
// the cache answered for at least one component, else -1.
int XfStat::useCache(XfPath& p) {
  XfStatCache& cache = Xf_statCache();
  XfPath full = path_;
  full.append(p);
  full.setDirectory(false);
  XfCacheRecord rec;
  std::size_t n = cache.lookup(full, false, &rec);
  std::string head;
  bool haveHead = false;
  while (n > 0) {
    const bool whole = n == full.count();
    if (rec.isDirectory && !rec.isLink) break;
    if (whole && (!rec.isLink || !g_followLinks)) break;
    if (whole && rec.isLink) {
      XfPath exact = full;
      if (cache.copyHead(exact, kLinkLineLimit + 1, &head)) {
        haveHead = true;
        break;
      }
    }
    // Step back to the parent, which must be known as it stands.
    --n;
    XfPath parent = full;
    while (parent.count() > n) parent.removeLast();
    if (n == 0 || cache.lookup(parent, true, &rec) != n || !rec.isDirectory) return -1;
  }
  if (n == 0) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    path_.addComponent(p.components().front().c_str());
    p.removeFirst();
  }
  path_.setDirectory(false);
  applyRecord(rec);
  if (haveHead && g_followLinks) {
    XfLink link = XfLink::parse(head.data(), head.size());
    if (link.kind) return followLink(link.target);
  }
  return kXfResolved;
}

int XfStat::step(const std::string& c) {
  if (!isDirectory_) return kXfNotDirectory;
  if (c.empty() || c == ".") return kXfResolved;
  // The parent of a drive's root is the root itself.
  if (c == ".." && path_.count() == 0 && !balePath_.kind()) return kXfResolved;
  if (c == ".." && path_.count() > 0) {
    if (balePath_.kind()) {
      // Inside a bale the parent comes from the block's ".." entry; the
      // root's leads out to the folder that holds the bale.
      int st = lookInBale("..");
      path_.removeLast();
      return st;
    }
    path_.removeLast();
    isDirectory_ = 1;
    size_ = 0;
    return kXfResolved;
  }
  isDirectory_ = 0;
  size_ = 0;
  path_.addComponent(c.c_str());
  XfCacheRecord rec;
  XfStatCache& cache = Xf_statCache();
  if (cache.lookup(path_, true, &rec) == path_.count()) {
    std::string head;
    if (rec.isLink && !rec.isDirectory && g_followLinks && cache.copyHead(path_, kLinkLineLimit + 1, &head)) {
      XfLink link = XfLink::parse(head.data(), head.size());
      applyRecord(rec);
      if (link.kind) return followLink(link.target);
      return kXfResolved;
    }
    if (!rec.isLink || !g_followLinks) {
      applyRecord(rec);
      return kXfResolved;
    }
  }
  if (balePath_.kind()) return lookInBale(c);
  return lookOnDisk();
}

int XfStat::lookOnDisk() {
  std::string text = path_.toString();
  auto host = Engine_hostPath(text);
  if (!host) return kXfNoSuchFile;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) return kXfNoSuchFile;
  offset_ = 0;
  if (S_ISDIR(st.st_mode)) {
    isDirectory_ = 1;
    size_ = 0;
    recordSelf();
    return kXfResolved;
  }
  // FIFOs, devices and sockets are never opened.
  if (!S_ISREG(st.st_mode)) return kXfAccessDenied;
  size_ = std::int64_t(st.st_size);
  Fd fd{OpenRegular(host->string())};
  if (fd.fd < 0) return kXfAccessDenied;
  return classifyFile(fd.fd);
}

int XfStat::classifyFile(int fd) {
  if (BaleFile_isBale(fd)) {
    balePath_ = path_;
    isDirectory_ = 1;
    isLink_ = 0;
    size_ = 0;
    offset_ = 0;
    recordSelf();
    return kXfResolved;
  }
  if (g_followLinks) {
    std::string head = ReadPrefix(fd, 0, kLinkLineLimit + 1);
    XfLink link = XfLink::parse(head.data(), head.size());
    if (link.kind) return followLink(link.target);
  }
  recordSelf();
  return kXfResolved;
}

int XfStat::lookInBale(const std::string& c) {
  struct BaleFd {
    int fd;
    ~BaleFd() { Xf_statCache().releaseBale(fd); }
  } fd{Xf_statCache().openBale(balePath_)};
  if (fd.fd < 0) return kXfCorruptBale;
  struct stat st;
  ::fstat(fd.fd, &st);
  std::uint64_t fileSize = std::uint64_t(st.st_size);
  Xf_countSeek();
  BaleDir dir;
  if (dir.readFd(fd.fd, std::uint64_t(offset_)) != 0) return kXfCorruptBale;
  std::int32_t status = kXfNoSuchFile;
  const bool recordAll = dir.count() <= 100;
  std::string follow;
  bool mustFollow = false;
  const bool up = c == "..";
  XfPath parent = path_;
  if (!up) parent.removeLast();
  // A name answers with its first entry in file order; ".." takes only a
  // folder entry (or the root's way out of the bale), whatever comes first.
  long wanted = -1;
  if (up) {
    for (std::size_t i = 0; i < dir.entries().size() && wanted < 0; ++i) {
      const BaleEntry& e = dir.entries()[i];
      if (dir.names()[i] == ".." && (e.kind == kBaleKindDirectory || e.offset == kBaleParentOutside))
        wanted = long(i);
    }
  } else {
    wanted = dir.find(c.c_str());
  }
  // Names already met in this block: a later entry of the same name (in
  // another letter case) never replaces what the status cache holds for the
  // first, so resolution and reading agree.
  std::vector<std::string> met;
  auto firstOfItsName = [&met](const std::string& name) {
    std::string key = name;
    for (char& ch : key)
      if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    if (std::find(met.begin(), met.end(), key) != met.end()) return false;
    met.push_back(std::move(key));
    return true;
  };
  for (std::size_t i = 0; i < dir.entries().size(); ++i) {
    const BaleEntry& e = dir.entries()[i];
    const std::string& name = dir.names()[i];
    const bool first = recordAll && !up && firstOfItsName(name);
    bool match = long(i) == wanted;
    if (match) {
      status = kXfResolved;
      if (e.offset == kBaleParentOutside) {
        if (!up) return kXfCorruptBale;
        balePath_.clear();
        isDirectory_ = 1;
        isLink_ = 0;
        size_ = 0;
        offset_ = 0;
      } else {
        isDirectory_ = e.kind == kBaleKindDirectory;
        isLink_ = e.kind == kBaleKindLink;
        offset_ = e.offset;
        size_ = isDirectory_ ? 0 : e.size;
        // Members' data and blocks lie inside the bale.
        if (std::uint64_t(e.offset) > fileSize || (!isDirectory_ && fileSize - e.offset < e.size))
          return kXfCorruptBale;
        if (isLink_ && g_followLinks) {
          recordSelf();
          std::string text = ReadPrefix(fd.fd, e.offset, std::min<std::size_t>(e.size, kLinkLineLimit + 1));
          XfLink link = XfLink::parse(text.data(), text.size());
          if (link.kind) {
            follow = link.target;
            mustFollow = true;
          }
        }
        if (!mustFollow && !up) recordSelf();
      }
      if (!recordAll) break;
      continue;
    }
    // Only entries that lie inside the bale and name one plain component are
    // recorded; any other is met again (and refused) by its own lookup.
    const bool isDir = e.kind == kBaleKindDirectory;
    if (first && !name.empty() && name[0] != '.' && name.find_first_of("\\/:") == std::string::npos &&
        e.offset != kBaleParentOutside && std::uint64_t(e.offset) <= fileSize &&
        (isDir || fileSize - e.offset >= e.size)) {
      XfPath other = parent;
      other.addComponent(name.c_str());
      XfCacheRecord rec;
      rec.baleDepth = std::uint8_t(std::min<std::size_t>(254, other.count() - balePath_.count()));
      rec.isDirectory = e.kind == kBaleKindDirectory;
      rec.isLink = e.kind == kBaleKindLink;
      rec.offset = e.offset;
      rec.size = rec.isDirectory ? 0 : e.size;
      Xf_statCache().record(other, rec);
    }
  }
  if (status != kXfResolved && up) return kXfCorruptBale;
  if (mustFollow) return followLink(follow);
  return status;
}

void XfStat::rebaseLinkTarget(XfPath& joined) {
  std::string base;
  if (const char* alt = Xf_alternateHome()) {
    XfPath altPath(alt);
    if (altPath.kind() != XfPath::kNone && joined.isWithin(altPath)) base = alt;
  }
  if (base.empty()) {
    const char* text = Xf_usesProgramDirectory(joined) ? Xf_programDirectory() : Xf_homeDirectory();
    if (!text) return;
    base = text;
  }
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  // The base names a folder: a file name is put after it.
  XfPath folder((base + "\\fake.xxx").c_str());
  joined.makeRelativeTo(folder);
}

int XfStat::followLink(const std::string& target) {
  if (linkDepth_ >= kXfLinkLimit) return kXfTooManyLinks;
  XfPath t;
  if (!t.parse(target.c_str())) return kXfBadPath;
  XfPath next;
  if (t.kind() == XfPath::kAbsolute || t.ownDrive() || t.kind() == XfPath::kToken) {
    next.take(t);
  } else {
    // Relative to the folder that holds the link, then taken relative to the
    // base that relative paths start from, so that it is looked for under
    // the home and then under the alternate home like any relative path.
    next = path_;
    next.removeLast();
    next.append(t);
    rebaseLinkTarget(next);
  }
  ++linkDepth_;
  std::int32_t depth = linkDepth_;
  int r = resolveInto(std::move(next));
  linkDepth_ = depth - 1;
  (void)r;
  return status_;
}

XfError::XfError(int status, const char* text) : status_(status), text_(text ? text : "") {}
XfError::XfError(const XfStat& st, const char* text)
    : status_(st.status()), reached_(st.path()), text_(text ? text : "") {}

std::string XfError::message() const {
  std::string y = reached_.toString();
  switch (status_) {
    case 1:
      return "Empty path name.\n";
    case 2:
      return text_ + ": badly formed path name.\n";
    case 3:
      return std::string(text_.empty() ? "" : text_.substr(0, 1)) + ": invalid drive letter.\n";
    case 4:
      return y + ": no such file.\n";
    case 5:
      return text_ + " not found.  Current directory is invalid\n";
    case 6:
      return "Cannot resolve " + text_ + ": too many links (possibly a link cycle)\nStopped at " + y + ".\n";
    case 7:
      return y + " is not a directory.\n";
    case 8:
      return y + " is a corrupted bale file!\n";
    case 9:
      return "Cannot read " + y + ": access denied.\n";
    default:
      return "";
  }
}

void XfError::print(std::ostream& out) const { out << message(); }
