#include "engine/foundation/xftemp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/hostfs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"

namespace {

struct TempState {
  bool chosen = false;
  std::string text;  // engine path of the folder
  std::string host;  // its host folder
  bool own = false;  // a folder of this process (removed at exit)
  char drive = 'C';
  std::uint16_t counter = 0;
  std::set<int> live;  // numbers held by temporary copies
};

// Kept until the very end: exit functions of other modules may still ask.
TempState& T() {
  static TempState* s = new TempState;
  return *s;
}

Tune_StopProc g_tuneStop = nullptr;
bool g_exitRegistered = false;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Upper(*a) != Upper(*b)) return false;
  return *a == *b;
}

// A usable folder for temporary files: resolves to a folder on disk that
// is not on a disc drive.
bool UsableBase(const std::string& text) {
  if (text.empty()) return false;
  XfStat st(text.c_str());
  return st.status() == kXfResolved && st.isDirectory() && !st.isInBale() && !st.isOnCdRom();
}

bool IsTempName(const char* name) {
  // "~~QX" followed by anything and ".TMP", in any case.
  std::size_t n = std::strlen(name);
  if (n < 8) return false;
  return EqualNoCase(std::string(name, 4).c_str(), "~~QX") && EqualNoCase(name + n - 4, ".TMP");
}

int NumberOf(const char* name) {
  // Only the names this module makes carry a number.
  if (std::strlen(name) != 12) return -1;
  int v = 0;
  for (int i = 4; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
  }
  return v;
}

constexpr const char* kOwnerFile = "~~QX.PID";

// Folders of earlier runs of this user that ended without clean-up (their
// process is gone): what this module put there is deleted, and the folder
// when nothing else is left in it.
void RemoveDeadFolders(const std::string& baseHost) {
  DIR* d = ::opendir(baseHost.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "~~QX.", 5) != 0 || std::strlen(e->d_name) != 11) continue;
    const std::string dir = baseHost + "/" + e->d_name;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    int fd = ::open((dir + "/" + kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char text[24] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    long pid = std::strtol(text, nullptr, 10);
    if (pid <= 0 || pid == long(::getpid())) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    dead.push_back(dir);
  }
  ::closedir(d);
  for (const std::string& dir : dead) {
    if (DIR* f = ::opendir(dir.c_str())) {
      std::vector<std::string> doomed;
      while (dirent* e = ::readdir(f)) {
        if (IsTempName(e->d_name) || std::strcmp(e->d_name, "~~qx.swp") == 0 ||
            std::strcmp(e->d_name, kOwnerFile) == 0)
          doomed.push_back(e->d_name);
      }
      ::closedir(f);
      for (const std::string& name : doomed) ::unlink((dir + "/" + name).c_str());
    }
    ::rmdir(dir.c_str());
  }
}

void WriteOwner(const std::string& dir) {
  int fd =
      ::open((dir + "/" + kOwnerFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::to_string(long(::getpid())) + "\n";
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
    // Without its owner the folder is simply never taken for a dead one.
  }
  ::close(fd);
}

void RemoveFolderAtExit() {
  TempState& s = T();
  if (!s.chosen) return;
  Xf_removeLeftovers();
  if (s.own) {
    ::unlink((s.host + "/" + kOwnerFile).c_str());
    ::rmdir(s.host.c_str());
  }
}

void StopTuneAtExit() { Tune_StopCurrent(); }

void Choose() {
  TempState& s = T();
  if (s.chosen) return;
  std::string base;
  const char* temp = std::getenv("TEMP");
  if (temp && UsableBase(temp)) {
    base = temp;
  } else {
    const char* windir = std::getenv("windir");
    std::string win = windir && *windir ? windir : Engine_driveMap().WindowsDirectory();
    XfStat st(win.c_str());
    if (st.status() == kXfResolved && st.path().ownDrive())
      base = std::string(1, char(st.path().ownDrive())) + ":\\";
  }
  if (base.empty()) base = "C:\\";
  XfStat where(base.c_str());
  std::string baseHost = where.status() == kXfResolved ? Xf_hostName(where.path()) : std::string();
  std::string text = base;
  if (text.back() != '\\' && text.back() != '/') text += '\\';
  s.text = base;
  s.host = baseHost;
  s.own = false;
  if (!baseHost.empty()) RemoveDeadFolders(baseHost);
  // A folder of this process alone. Engine paths find names without regard
  // to case, so a name that another folder shares in another case is not
  // kept.
  for (int attempt = 0; attempt < 16 && !baseHost.empty(); ++attempt) {
    std::string made = baseHost + "/~~QX.XXXXXX";
    if (!::mkdtemp(made.data())) break;
    std::string leaf = made.substr(made.rfind('/') + 1);
    int same = 0;
    if (DIR* d = ::opendir(baseHost.c_str())) {
      while (dirent* e = ::readdir(d))
        if (EqualNoCase(e->d_name, leaf.c_str())) ++same;
      ::closedir(d);
    }
    if (same != 1) {
      ::rmdir(made.c_str());
      continue;
    }
    s.text = text + leaf;
    s.host = made;
    s.own = true;
    WriteOwner(made);
    break;
  }
  s.drive = Upper(base[0]);
  if (!(s.text.size() >= 2 && s.text[1] == ':')) s.drive = Xf_currentDrive();
  s.chosen = true;
  Xf_removeLeftovers();
  if (!g_exitRegistered) {
    g_exitRegistered = true;
    // Exit functions run in reverse order: the tune stops first, then the
    // temporary files go.
    std::atexit(&RemoveFolderAtExit);
    std::atexit(&StopTuneAtExit);
  }
}

}  // namespace

const char* Xf_tempDirectory() {
  Choose();
  return T().text.c_str();
}

char Xf_tempDrive() {
  Choose();
  return T().drive;
}

std::string Xf_tempHostDirectory() {
  Choose();
  return T().host;
}

std::string Xf_tempPath(const char* fileName) {
  std::string p = Xf_tempDirectory();
  if (!p.empty() && p.back() != '\\') p += '\\';
  return p + (fileName ? fileName : "");
}

std::string Xf_tempNameOf(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "~~QX%04d.TMP", number % 10000);
  return Xf_tempPath(name);
}

int Xf_makeTempName(std::string* out, int* number) {
  TempState& s = T();
  Choose();
  for (int attempt = 0; attempt < 100; ++attempt) {
    int n = s.counter;
    s.counter = std::uint16_t((s.counter + 1) % 10000);
    if (s.live.count(n)) continue;  // in use by a copy of this process
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "~~QX%04d.TMP", n);
    if (!s.host.empty()) {
      std::string host = s.host + "/" + leaf;
      if (::unlink(host.c_str()) != 0 && errno != ENOENT) continue;  // cannot be had
    }
    if (out) *out = Xf_tempNameOf(n);
    if (number) *number = n;
    return 0;
  }
  return 1;
}

void Xf_removeLeftovers() {
  TempState& s = T();
  if (!s.chosen || s.host.empty()) return;
  DIR* d = ::opendir(s.host.c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name)) continue;
    int n = NumberOf(e->d_name);
    if (n >= 0 && s.live.count(n)) continue;
    doomed.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : doomed) ::unlink((s.host + "/" + name).c_str());
}

void Xf_resetTempForTesting() {
  TempState& s = T();
  if (s.chosen && s.own) {
    std::error_code ec;
    std::filesystem::remove_all(s.host, ec);
  }
  s = TempState();
}

int Xf_removeFile(const char* path) {
  // A link file is deleted itself, not what it names.
  const bool follow = Xf_followLinks();
  Xf_setFollowLinks(false);
  XfStat st(path);
  Xf_setFollowLinks(follow);
  if (st.status() != kXfResolved) return st.status();
  if (st.isDirectory()) return kXfNotDirectory;
  if (st.isInBale()) return kXfAccessDenied;
  // The cached copy and the status record go first, so that nothing reads
  // a copy of a file that no longer exists.
  if (!Xf_statCache().forget(st.path())) return kXfAccessDenied;
  std::string host = Xf_hostName(st.path());
  if (host.empty() || ::unlink(host.c_str()) != 0) return kXfAccessDenied;
  return kXfResolved;
}

void Tune_setStopCurrent(Tune_StopProc proc) { g_tuneStop = proc; }

void Tune_StopCurrent() {
  if (g_tuneStop) g_tuneStop();
}

XfSingle::XfSingle(const char* path, int copyMode, int whenToCopy, std::int64_t offset, std::int64_t length)
    : copyMode_(copyMode) {
  XfStat st(path);
  if (st.status() != kXfResolved) {
    result_ = kFailed;
    return;
  }
  if (st.isDirectory()) {
    result_ = kIsDirectory;
    return;
  }
  name_ = st.path().toString();
  const bool range = offset > 0 || length >= 0;
  const bool disc = st.isOnCdRom();
  const bool needCopy = range || st.isInBale() || whenToCopy >= 2 || (whenToCopy == 1 && disc);
  if (!needCopy) {
    hostName_ = Xf_hostName(st.path());
    result_ = hostName_.empty() ? kFailed : kReady;
    return;
  }
  std::string temp;
  int number = -1;
  if (Xf_makeTempName(&temp, &number) != 0) {
    result_ = kNoTempName;
    return;
  }
  XfIStream in(name_.c_str(), xfmode::kBinary | (copyMode_ ? xfmode::kNoBuffer : 0));
  if (!in) {
    result_ = kFailed;
    return;
  }
  std::int64_t amount = st.size();
  if (offset > 0) {
    // A range that starts past the end names no bytes of the file.
    if (offset > amount || !in.seekg(offset)) {
      result_ = kFailed;
      return;
    }
    amount -= offset;
  }
  if (length >= 0 && length < amount) amount = length;
  const std::string host = Xf_tempHostDirectory() + "/" + temp.substr(temp.rfind('\\') + 1);
  int out = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    result_ = kFailed;
    return;
  }
  bool ok = true;
  {
    ScratchBuffer buffer(4096);
    char* buf = buffer.as<char>();
    for (std::int64_t done = 0; done < amount && ok;) {
      std::streamsize want = std::streamsize(std::min<std::int64_t>(4096, amount - done));
      in.read(buf, want);
      if (in.gcount() != want || ::write(out, buf, std::size_t(want)) != want) ok = false;
      done += want;
    }
  }
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(host.c_str());
    result_ = kFailed;
    return;
  }
  T().live.insert(number);
  temporary_ = true;
  number_ = number;
  name_ = temp;
  hostName_ = host;
  result_ = kReady;
}

XfSingle::~XfSingle() {
  if (temporary_) {
    ::unlink(hostName_.c_str());
    T().live.erase(number_);
  }
}
