#include "engine/foundation/logs.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/display.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logwindow.h"
#include "engine/foundation/settings.h"
#include "platform/regular_file.h"

namespace {

// The log's output buffer over a file handle of its own: the file is opened
// for each outermost guard and emptied into the file when the guard closes.
class LogFileBuf : public std::streambuf {
 public:
  LogFileBuf() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~LogFileBuf() override { close(); }
  LogFileBuf(const LogFileBuf&) = delete;
  LogFileBuf& operator=(const LogFileBuf&) = delete;

  // A regular file only, never through a link as its last name and never
  // waiting for a pipe's reader.
  bool open(const std::filesystem::path& host, bool empty) {
    close();
    fd_ = plat::OpenRegularFileForWriting(host, O_WRONLY | O_CREAT | (empty ? O_TRUNC : O_APPEND), 0666);
    return fd_ >= 0;
  }
  // Appends to a file that exists under exactly that name.
  bool reopen(const std::filesystem::path& host) {
    close();
    fd_ = plat::OpenRegularFileForWriting(host, O_WRONLY | O_APPEND, 0);
    return fd_ >= 0;
  }
  // Writes what is pending and closes; answers the file's length then, or
  // -1 when there was no file.
  std::int64_t close() {
    if (fd_ < 0) {
      setp(buffer_, buffer_ + sizeof buffer_);
      return -1;
    }
    flush();
    struct stat st;
    const std::int64_t length = ::fstat(fd_, &st) == 0 ? std::int64_t(st.st_size) : -1;
    ::close(fd_);
    fd_ = -1;
    return length;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  bool flush() {
    const char* p = pbase();
    std::size_t n = std::size_t(pptr() - pbase());
    bool ok = fd_ >= 0 || n == 0;
    while (fd_ >= 0 && n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      p += w;
      n -= std::size_t(w);
    }
    // What could not be written is lost, as with any failed log.
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok;
  }

  int fd_ = -1;
  char buffer_[4096];
};

}  // namespace

struct LogState {
  LogState(const char* initialPath, bool (*echoLine)(const char*), bool (*wantsLines)())
      : defaultPath(initialPath), echo(echoLine), wants(wantsLines) {
    std::strcpy(path, initialPath);
  }
  char path[kLogPathMax + 1];
  const char* defaultPath;
  int useCount = -1;  // -1: not yet opened in this run
  std::uintmax_t lastSize = 0;
  LogFileBuf file;
  std::ostream out{&file};
  std::filesystem::path host;
  // What the path led to when the log was last opened, and under which
  // drive mapping: appending finds the same file again without walking the
  // drive's folders.
  std::string hostKey;
  std::filesystem::path knownHost;
  bool (*echo)(const char* line) = nullptr;
  // Whether echo would take a line now: when it would not, the new lines are
  // not read at all (echo answers false on the first and nothing changes).
  bool (*wants)() = nullptr;
};

namespace {

bool g_showWindowRead = false;
bool g_showWindow = false;
bool g_lineOpen = false;            // the last list entry did not end with a new line
LogWindow* g_windowMade = nullptr;  // the log window, once made

bool EchoToWindow(const char* line) {
  LogWindow& w = CurrentLogWindow();
  if (g_windowMade != &w) {
    if (!w.create()) return false;
    g_windowMade = &w;
  }
  if (w.isMinimised()) w.restore();
  std::string text = line;
  const bool endsLine = !text.empty() && text.back() == '\n';
  if (endsLine) text.back() = ' ';
  if (g_lineOpen && w.count() > 0) {
    std::string joined = w.entry(w.count() - 1);
    w.deleteEntry(w.count() - 1);
    joined += text;
    if (joined.size() > static_cast<std::size_t>(kLogWindowEntryMax)) joined.resize(kLogWindowEntryMax);
    text = joined;
  }
  g_lineOpen = !endsLine;
  bool added = w.add(text);
  while (!added && w.count() > 0) {
    w.deleteEntry(0);
    added = w.add(text);
  }
  if (!added) return false;
  w.scrollTo(w.count() - 1);
  return true;
}

bool MainWantsLines() {
  if (!g_showWindowRead) {
    g_showWindow = IniSect_switchOn("ShowLogWindow");
    g_showWindowRead = true;
  }
  if (!g_showWindow || !Engine_mainWindow()) return false;
  const int mode = VgaWin_CurrentMode();
  return mode == kVgaWinWindowMode || (mode & kVgaWinNoWindowBit) != 0;
}

bool EchoMain(const char* line) {
  if (!MainWantsLines()) return false;
  const int mode = VgaWin_CurrentMode();
  if (mode == kVgaWinWindowMode) return EchoToWindow(line);
  if (mode & kVgaWinNoWindowBit) {
    // the line keeps its own end of line; one more would leave blank lines
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    return true;
  }
  return false;
}

bool EchoPrint(const char* line) {
  Mprintf("%s", line);
  return true;
}

bool AlwaysWantsLines() { return true; }

LogState g_zul{"zul.log", &EchoMain, &MainWantsLines};
LogState g_mprint{"mprint.log", &EchoPrint, &AlwaysWantsLines};

// The drive mapping that a log path depends on: the path itself, the
// current folder and the root of the path's drive.
std::string HostKey(const char* path) {
  const plat::DriveMap& map = Engine_driveMap();
  const std::string current = map.Current();
  char drive = path[0] != 0 && path[1] == ':' ? path[0] : (current.empty() ? 0 : current[0]);
  std::string key = path;
  key += '\n';
  key += current;
  key += '\n';
  if (const auto root = map.Root(drive)) key += root->string();
  return key;
}

void Open(LogState& s) {
  const int count = s.useCount;
  if (count == 0 || count == -1) {
    s.file.close();
    s.out.clear();
    const std::string key = HostKey(s.path);
    if (count == 0 && !s.knownHost.empty() && key == s.hostKey && s.file.reopen(s.knownHost)) {
      s.host = s.knownHost;
    } else {
      s.knownHost.clear();
      const auto host = Engine_hostPath(s.path);
      s.host = host ? *host : std::filesystem::path();
      if (!host || !s.file.open(*host, count == -1)) {
        s.out.setstate(std::ios::failbit);
      } else {
        s.hostKey = key;
        s.knownHost = *host;
      }
    }
  }
  s.useCount = (count < 0 ? 0 : count) + 1;
}

// Shows the lines that the log gained since the last echo (at most those
// that begin in its last 4000 bytes), each read the way the C library's
// line reader does: up to and with the new line, at most 254 characters.
// `length` is the file's length at the close (-1: ask the file).
void EchoTail(LogState& s, std::int64_t length) {
  if (s.host.empty()) return;
  if (length < 0) {
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(s.host, ec);
    if (ec) return;
    length = std::int64_t(n);
  }
  const std::uintmax_t size = std::uintmax_t(length);
  if (size == s.lastSize || !s.wants()) return;
  const std::uintmax_t tail = size > static_cast<std::uintmax_t>(kLogEchoTail) ? size - kLogEchoTail : 0;
  const std::uintmax_t from = std::max(s.lastSize, tail);
  if (from >= size) return;  // the file was cut behind our back
  const int fd = ::open(s.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  std::string rest;
  char chunk[4096];
  for (;;) {
    const ssize_t r = ::pread(fd, chunk, sizeof chunk, off_t(from + rest.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    rest.append(chunk, std::size_t(r));
  }
  ::close(fd);
  std::uintmax_t pos = from;
  std::size_t at = 0;
  while (at < rest.size()) {
    std::size_t n = std::min<std::size_t>(kLogEchoLineMax, rest.size() - at);
    const void* nl = std::memchr(rest.data() + at, '\n', n);
    if (nl) n = std::size_t(static_cast<const char*>(nl) - (rest.data() + at)) + 1;
    const std::string line = rest.substr(at, n);
    if (!s.echo(line.c_str())) break;
    at += n;
    pos += n;
    s.lastSize = pos;
  }
}

void Close(LogState& s) {
  if (s.useCount == 1) {
    s.out.flush();
    EchoTail(s, s.file.close());
  }
  --s.useCount;
}

const char* SetPath(LogState& s, const char* path) {
  if (!path || s.useCount > 0 || std::strlen(path) > static_cast<std::size_t>(kLogPathMax)) return nullptr;
  std::strcpy(s.path, path);
  s.useCount = -1;
  s.lastSize = 0;
  return s.path;
}

void DefaultBeep() {
  std::fputc('\a', stderr);
  std::fflush(stderr);
}
void (*g_beeper)() = &DefaultBeep;

char g_mprintf[kMprintfBuffer + 1];

}  // namespace

LogGuard::LogGuard(LogState& state) : state_(state) { Open(state_); }
LogGuard::~LogGuard() { Close(state_); }
std::ostream& LogGuard::stream() { return state_.out; }

ZulLog::ZulLog() : LogGuard(g_zul) {}
MPrintLog::MPrintLog() : LogGuard(g_mprint) {}

const char* ZulLog_setPath(const char* path) { return SetPath(g_zul, path); }
const char* MPrintLog_setPath(const char* path) { return SetPath(g_mprint, path); }
const char* ZulLog_path() { return g_zul.path; }
const char* MPrintLog_path() { return g_mprint.path; }

std::filesystem::path ZulLog_hostPath() {
  return Engine_hostPath(g_zul.path).value_or(std::filesystem::path());
}
std::filesystem::path MPrintLog_hostPath() {
  return Engine_hostPath(g_mprint.path).value_or(std::filesystem::path());
}

void ZulLog_write(std::string_view text) {
  ZulLog log;
  log.stream() << text;
}

void MPrintLog_write(std::string_view text) {
  MPrintLog log;
  log.stream() << text;
}

void Log_applySettings() {
  std::string path;
  const std::string zul = IniSect_read("ZulLogPath");
  if (!zul.empty() && IniSect_expandTokens(zul, &path)) ZulLog_setPath(path.c_str());
  const std::string mp = IniSect_read("MPrintLogPath");
  if (!mp.empty() && IniSect_expandTokens(mp, &path)) MPrintLog_setPath(path.c_str());
}

bool Diag_beep() {
  if (!IniSect_switchOn("CBEEP")) return false;
  g_beeper();
  return true;
}

void Diag_setBeeper(void (*beeper)()) { g_beeper = beeper ? beeper : &DefaultBeep; }

const char* Mprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(g_mprintf, sizeof g_mprintf, format, args);
  va_end(args);
  if (n < 0 || n > kMprintfBuffer) {
    ZulLog_write("mprintf: buffer overflow\n");
    std::fputs("mprintf: buffer overflow\n", stderr);
    std::exit(1);
  }
  return g_mprintf;
}

void Log_resetForTesting() {
  for (LogState* s : {&g_zul, &g_mprint}) {
    s->file.close();
    s->out.clear();
    std::strcpy(s->path, s->defaultPath);
    s->useCount = -1;
    s->lastSize = 0;
    s->host.clear();
    s->hostKey.clear();
    s->knownHost.clear();
  }
  g_showWindowRead = g_showWindow = false;
  g_lineOpen = false;
  g_windowMade = nullptr;
}
