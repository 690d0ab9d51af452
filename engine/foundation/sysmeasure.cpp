/*
 * Measures drives and memory, and runs DOS-style searches over folders on disk or in bales.
 * DosFind_first takes the whole listing at the start: ListBale or ListDisk stores the names that
 * match, and Advance hands out those the attribute mask admits, so DosFind_next works from memory
 * alone. The free-space figure, from a probe or statvfs, serves System_freeSpace and also
 * System_diskUsageRatio, which reads it before and after writing a file. Probe and settle time are
 * process-wide, without a lock.
 */
#include "engine/foundation/sysmeasure.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "engine/foundation/balein.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"

namespace {

Xf_FreeSpaceProbe g_freeProbe = nullptr;
std::uint32_t g_settleMs = 3000;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void DosTime(std::time_t t, std::uint16_t* time, std::uint16_t* date) {
  std::tm tm{};
  *time = *date = 0;
  // The year has seven bits counted from 1980, so a time outside 1980 to 2107 leaves both words 0.
  // 15 March 2024, 13:45:30 gives date (44 << 9) | (3 << 5) | 15 = 22639 and time (13 << 11) | (45
  // << 5) | 15 = 28079.
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 80 + 127) return;
  *date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The pattern read as a machine of states (one before each pattern
// character, one at its end), all of them followed at once along the name:
// time grows with pattern length x name length whatever the stars.
// '*' takes any run of characters; '?' one character, or none where the
// name part ends (at a dot or the end); others one equal character, case
// aside.
bool MatchFrom(const char* p, const char* n) {
  const std::size_t m = std::strlen(p);
  std::vector<char> now(m + 1, 0), next(m + 1, 0);
  now[0] = 1;
  for (;; ++n) {
    const char c = *n;
    // What needs no character: a star taking none, a '?' at the name
    // part's end. Only forward, so one pass finds all.
    bool any = false;
    // With "A?.TXT" and "a.txt", the '?' state is live at the dot, so the state after it goes live
    // as well and the dot then matches itself.
    for (std::size_t i = 0; i < m; ++i) {
      if (!now[i]) continue;
      any = true;
      if (p[i] == '*' || (p[i] == '?' && (c == 0 || c == '.'))) now[i + 1] = 1;
    }
    // The end of the name is judged after the free moves, so trailing stars still count, and
    // before the test of any, which leaves out the final state.
    if (c == 0) return now[m] != 0;
    if (!any) return false;
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t i = 0; i < m; ++i) {
      if (!now[i]) continue;
      if (p[i] == '*')
        next[i] = 1;
      else if (p[i] == '?' || Upper(p[i]) == Upper(c))
        next[i + 1] = 1;
    }
    now.swap(next);
  }
}

// The folder part and the name pattern of a search pattern.
void SplitPattern(const std::string& pattern, std::string* dir, std::string* name) {
  // The folder keeps its separator, so "\*.*" gives "\" and not an empty folder, which would mean
  // the current one. "C:*.TXT" splits into "C:" and "*.TXT".
  std::size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string::npos) {
    *dir = pattern.substr(0, cut + 1);
    *name = pattern.substr(cut + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    *dir = pattern.substr(0, 2);
    *name = pattern.substr(2);
  } else {
    *dir = "";
    *name = pattern;
  }
}

// A name the listing can give: one that opens, joined to its folder, this
// entry and no other, as the disc cache's walk takes them. A host name
// holding a backslash would read as a path of several components, one with
// a colon resolves to nothing; "." and ".." stay.
bool Listable(const char* name) {
  if (!*name) return false;
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !std::strpbrk(name, "\\/:");
}

void ListBale(const XfStat& st, const std::string& pattern, std::vector<DosFind::Entry>* out) {
  int fd = Xf_statCache().openBale(st.balePath());
  if (fd < 0) return;
  BaleDir dir;
  Xf_countSeek();
  int r = dir.readFd(fd, std::uint64_t(st.offset()));
  Xf_statCache().releaseBale(fd);
  if (r != 0) return;
  for (std::size_t i = 0; i < dir.entries().size(); ++i) {
    const BaleEntry& e = dir.entries()[i];
    const std::string& name = dir.names()[i];
    if (!Listable(name.c_str()) || !Dos_matchPattern(pattern.c_str(), name.c_str())) continue;
    DosFind::Entry entry;
    const bool isDir = e.kind == kBaleKindDirectory;
    entry.attributes = isDir ? dosattr::kDirectory : dosattr::kArchive;
    entry.date = e.date;
    entry.time = e.time;
    entry.size = isDir ? 0 : e.size;
    entry.name = name;
    out->push_back(std::move(entry));
  }
}

void ListDisk(const std::string& host, const std::string& pattern, std::vector<DosFind::Entry>* out) {
  DIR* d = ::opendir(host.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (!Listable(name) || !Dos_matchPattern(pattern.c_str(), name)) continue;
    DosFind::Entry entry;
    entry.attributes = 0;
    entry.size = 0;
    entry.time = entry.date = 0;
    entry.name = name;
    struct stat st;
    const bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
    // Flag 0 follows links, so a link to a folder is listed as a folder; dfd makes the bare name
    // relative to the folder being read.
    if (::fstatat(dfd, name, &st, 0) != 0) {
      entry.attributes = dosattr::kSystem;  // a link that leads nowhere
    } else {
      DosTime(st.st_mtime, &entry.time, &entry.date);
      if (S_ISDIR(st.st_mode)) {
        entry.attributes = dosattr::kDirectory;
      } else if (S_ISREG(st.st_mode)) {
        entry.attributes = dosattr::kArchive;
        entry.size = std::uint64_t(st.st_size);
        if (!(st.st_mode & S_IWUSR)) entry.attributes |= dosattr::kReadOnly;
      } else {
        entry.attributes = dosattr::kSystem;
      }
    }
    if (name[0] == '.' && !dots) entry.attributes |= dosattr::kHidden;
    out->push_back(std::move(entry));
  }
  ::closedir(d);
}

// Folder, hidden and system entries each need their bit in the mask; read-only and archive hold
// nothing back. Mask 0 gives plain files, and a hidden folder (0x12) needs both 0x10 and 0x02.
bool Accepted(const DosFind::Entry& e, std::uint8_t mask) {
  if ((e.attributes & dosattr::kDirectory) && !(mask & dosattr::kDirectory)) return false;
  if ((e.attributes & dosattr::kHidden) && !(mask & dosattr::kHidden)) return false;
  if ((e.attributes & dosattr::kSystem) && !(mask & dosattr::kSystem)) return false;
  return true;
}

int Advance(DosFind* r) {
  while (r->next < r->entries.size()) {
    // next moves on before the mask is applied, so a refused entry is not looked at again. At the
    // end, the record's current fields keep the last entry found.
    const DosFind::Entry& e = r->entries[r->next++];
    if (!Accepted(e, r->mask)) continue;
    r->attributes = e.attributes;
    r->time = e.time;
    r->date = e.date;
    r->size = e.size;
    r->name = e.name;
    return 0;
  }
  return 1;
}

// The entries of a resolved folder that match a name pattern.
int FindIn(const XfStat& st, const std::string& name, DosFind* record) {
  if (st.status() != kXfResolved || !st.isDirectory()) return 1;
  if (st.isInBale()) {
    ListBale(st, name, &record->entries);
  } else {
    std::string host = Xf_hostName(st.path());
    if (host.empty()) return 1;
    ListDisk(host, name, &record->entries);
  }
  return Advance(record);
}

}  // namespace

bool Xf_isCdRomDriveLetter(char letter) {
  letter = Upper(letter);
  if (letter < 'A' || letter > 'Z') return false;
  return Engine_driveMap().IsDisc(letter);
}

bool Xf_isCdRomDrive(int driveNumber) {
  if (driveNumber < 0 || driveNumber >= 26) return false;
  return Xf_isCdRomDriveLetter(char('A' + driveNumber));
}

void Xf_setFreeSpaceProbe(Xf_FreeSpaceProbe probe) { g_freeProbe = probe; }

std::uint64_t Xf_driveFreeSpace(char driveLetter) {
  driveLetter = Upper(driveLetter);
  if (g_freeProbe) {
    bool ok = true;
    std::uint64_t v = g_freeProbe(driveLetter, &ok);
    return ok ? v : 0;
  }
  auto root = Engine_driveMap().Root(driveLetter);
  if (!root) return 0;
  struct statvfs vfs;
  if (::statvfs(root->c_str(), &vfs) != 0) return 0;
  const std::uint64_t blocks = std::uint64_t(vfs.f_bavail);
  const std::uint64_t unit = std::uint64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  // Division tests for overflow before the product is formed; a volume too large for 64 bits
  // reports the maximum instead of a small wrapped figure.
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * unit;
}

// "*.*" fails on "README" at first, then matches "README." with the second star taking nothing.
// The same second try lets "*." pick out names without an extension.
bool Dos_matchPattern(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  if (MatchFrom(pattern, name)) return true;
  // A name without an extension is taken with an empty one ("NAME.").
  if (!std::strchr(name, '.')) {
    std::string dotted = std::string(name) + ".";
    return MatchFrom(pattern, dotted.c_str());
  }
  return false;
}

int DosFind_first(const char* pattern, int attributeMask, DosFind* record) {
  if (!record) return 1;
  DosFind_close(record);
  record->mask = std::uint8_t(attributeMask);
  // Open even when nothing is found, so DosFind_close returns 0 after a search that came up empty.
  record->open = true;
  if (!pattern) return 1;
  std::string dir, name;
  SplitPattern(pattern, &dir, &name);
  if (name.empty()) return 1;
  return FindIn(XfStat(dir.empty() ? "." : dir.c_str()), name, record);
}

int DosFind_first(const XfPath& folder, const char* namePattern, int attributeMask, DosFind* record) {
  if (!record) return 1;
  DosFind_close(record);
  record->mask = std::uint8_t(attributeMask);
  record->open = true;
  if (!namePattern || !*namePattern) return 1;
  // The name pattern is not split: a separator or colon in it matches nothing, since Listable
  // refuses names holding one.
  return FindIn(XfStat(folder), namePattern, record);
}

int DosFind_next(DosFind* record) {
  if (!record || !record->open) return 1;
  return Advance(record);
}

int DosFind_close(DosFind* record) {
  if (!record) return 1;
  const bool wasOpen = record->open;
  record->open = false;
  record->entries.clear();
  record->next = 0;
  record->name.clear();
  record->attributes = 0;
  record->size = 0;
  return wasOpen ? 0 : 1;
}

std::int64_t System_totalMemory() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return 0;
  return std::int64_t(std::uint64_t(info.totalram) * std::uint64_t(info.mem_unit ? info.mem_unit : 1));
}

std::uint64_t System_freeSpace(const char* path) {
  XfStat st(path);
  // The resolved path's drive comes first, so a path leading to another drive is measured there;
  // then the drive written in the path, then the current one.
  std::uint8_t d = st.path().ownDrive();
  if (!d) {
    XfPath p(path);
    d = p.ownDrive() ? p.ownDrive() : std::uint8_t(Xf_currentDrive());
  }
  return Xf_driveFreeSpace(char(d));
}

void System_setSettleMilliseconds(std::uint32_t ms) { g_settleMs = ms; }

std::int64_t System_driveReadSpeed(const char* path) {
  const std::string text = path ? path : "";
  XfStat st(path);
  Fd fd;
  if (st.status() == kXfResolved && !st.isDirectory()) {
    std::string host = Xf_hostName(st.realPath());
    if (!host.empty()) {
      // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the fstat after it
      // turns away whatever is not a regular file.
      fd.fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      struct stat info;
      if (fd.fd >= 0 && (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd.fd);
        fd.fd = -1;
      }
    }
  }
  if (fd.fd < 0) {
    Engine_setCurrentMessage("Error opening test file: " + text);
    return 0;
  }
  // A file in a bale is read through the bale's descriptor, so its offset is added to each
  // position and its length comes from st, not fstat.
  const std::int64_t base = st.isInBale() ? st.offset() : 0;
  std::int64_t length = st.size();
  if (!st.isInBale()) {
    struct stat info;
    length = ::fstat(fd.fd, &info) == 0 ? std::int64_t(info.st_size) : 0;
  }
  if (length < 3145728) {
    Engine_setCurrentMessage("Test file too small: " + text);
    return 0;
  }
  const bool disc = Xf_isCdRomDriveLetter(char(st.path().ownDrive()));
  // A disc's warm-up of 2097152 bytes is what the smallest file holds beyond its first megabyte.
  // Elsewhere 1052672 is the 1048576 start plus the 4096 bytes of the untimed read, so the warm-up
  // stays within the file.
  const std::int64_t warmUp = disc ? 2097152 : std::min<std::int64_t>(length - 1052672, 10485760);
  ScratchBuffer buffer(4096);
  char* buf = buffer.as<char>();
  std::uint32_t elapsed = 0;
  auto pass = [&](std::int64_t offset, std::int64_t amount) {
    offset -= offset % 2048;
    amount -= amount % 2048;
    Xf_countSeek();
    // One block is read before the timer starts, leaving the seek out of the figure; the timed
    // reads go on from there.
    std::int64_t pos = offset + Host_readAt(fd.fd, buf, 4096, base + offset);
    Timer t;
    for (std::int64_t done = 0; done < amount;) {
      std::int64_t want = std::min<std::int64_t>(4096, amount - done);
      std::int64_t got = Host_readAt(fd.fd, buf, want, base + pos);
      if (got <= 0) break;
      done += got;
      pos += got;
    }
    elapsed = t.elapsed();
  };
  pass(1048576, warmUp);
  // This pass must come last: each pass overwrites elapsed, and the result is taken from this one.
  // At 50 ms, 1048576000 / 50 gives 20971520 bytes a second.
  pass(0, 1048576);
  // A cached or very fast drive can read the megabyte within the clock's
  // resolution; it counts as one millisecond.
  return std::int64_t(1048576000) / std::int64_t(std::max<std::uint32_t>(elapsed, 1));
}

double System_diskUsageRatio(const char* destinationDirectory, const char* sourceFile) {
  XfPath src(sourceFile);
  src.expandTokens();
  XfIStream in(src.toString().c_str(), xfmode::kBinary);
  if (!in) return 1.0;
  // The probe file takes a fresh name of its own in the destination, so that
  // no file of the user's is overwritten or deleted.
  XfStat dest(destinationDirectory);
  if (dest.status() != kXfResolved || !dest.isDirectory() || dest.isInBale()) return 1.0;
  std::string host = Xf_hostName(dest.path());
  if (host.empty()) return 1.0;
  const char drive = char(dest.path().ownDrive());
  std::string name = host + "/~~QXDU.XXXXXX";
  const std::uint64_t f1 = Xf_driveFreeSpace(drive);
  Fd out{::mkostemp(name.data(), O_CLOEXEC)};
  if (out.fd < 0) return 1.0;
  std::int64_t copied = 0;
  {
    ScratchBuffer buffer(16384);
    char* buf = buffer.as<char>();
    while (copied < 1048576) {
      in.read(buf, 16384);
      // Whole blocks alone are copied: a 70000-byte source gives 4 x 16384 = 65536, just enough to
      // measure, while a 60000-byte one stops at 49152 and yields 1.0.
      if (in.gcount() != 16384) break;
      if (::write(out.fd, buf, 16384) != 16384) break;
      copied += 16384;
    }
  }
  in.close();
  ::fsync(out.fd);
  ::close(out.fd);
  // Keeps the destructor from closing the same number again.
  out.fd = -1;
  Timer wait;
  while (wait.elapsed() < g_settleMs) ::usleep(1000);
  // The file must still exist for this reading, so unlink follows; the test for too little data
  // comes later still, so the file is removed in that case too.
  const std::uint64_t f2 = Xf_driveFreeSpace(drive);
  ::unlink(name.c_str());
  if (copied <= 65535) return 1.0;
  // The signed cast turns space freed meanwhile into a negative ratio instead of a huge one.
  // Copying 1048576 bytes while free space falls by 1064960 gives 1.015625.
  return double(std::int64_t(f1 - f2)) / double(copied);
}
