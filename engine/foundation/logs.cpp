#include "engine/foundation/logs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "engine/foundation/display.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logwindow.h"
#include "engine/foundation/settings.h"

struct LogState {
  char path[kLogPathMax + 1];
  const char* defaultPath;
  int useCount = -1;  // -1: not yet opened in this run
  std::uintmax_t lastSize = 0;
  std::ofstream out;
  std::filesystem::path host;
  bool (*echo)(const char* line) = nullptr;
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

bool EchoMain(const char* line) {
  if (!g_showWindowRead) {
    g_showWindow = IniSect_switchOn("ShowLogWindow");
    g_showWindowRead = true;
  }
  if (!g_showWindow || !Engine_mainWindow()) return false;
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

LogState g_zul{"zul.log", "zul.log", -1, 0, {}, {}, &EchoMain};
LogState g_mprint{"mprint.log", "mprint.log", -1, 0, {}, {}, &EchoPrint};

void Open(LogState& s) {
  const int count = s.useCount;
  if (count == 0 || count == -1) {
    s.out.close();
    s.out.clear();
    const auto host = Engine_hostPath(s.path);
    s.host = host ? *host : std::filesystem::path();
    if (host) {
      s.out.open(*host, count == -1 ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
    } else {
      s.out.setstate(std::ios::failbit);
    }
  }
  s.useCount = (count < 0 ? 0 : count) + 1;
}

// Reads one line the way the C library's line reader does: up to and with
// the new line, at most `max` characters.
bool ReadLine(std::ifstream& in, std::string* line, std::size_t max) {
  line->clear();
  char c;
  while (line->size() < max && in.get(c)) {
    line->push_back(c);
    if (c == '\n') break;
  }
  return !line->empty();
}

void EchoTail(LogState& s) {
  if (s.host.empty()) return;
  std::error_code ec;
  const std::uintmax_t length = std::filesystem::file_size(s.host, ec);
  if (ec || length == s.lastSize) return;
  std::ifstream in(s.host, std::ios::binary);
  if (!in) return;
  const std::uintmax_t tail = length > static_cast<std::uintmax_t>(kLogEchoTail) ? length - kLogEchoTail : 0;
  const std::uintmax_t from = std::max(s.lastSize, tail);
  if (from >= length) return;  // the file was cut behind our back
  in.seekg(static_cast<std::streamoff>(from));
  std::string line;
  std::uintmax_t pos = from;
  while (ReadLine(in, &line, kLogEchoLineMax)) {
    if (!s.echo(line.c_str())) break;
    pos += line.size();
    s.lastSize = pos;
  }
}

void Close(LogState& s) {
  if (s.useCount == 1) {
    s.out.flush();
    s.out.close();
    EchoTail(s);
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
    s->out.close();
    s->out.clear();
    std::strcpy(s->path, s->defaultPath);
    s->useCount = -1;
    s->lastSize = 0;
    s->host.clear();
  }
  g_showWindowRead = g_showWindow = false;
  g_lineOpen = false;
  g_windowMade = nullptr;
}
