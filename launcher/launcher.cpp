#include "launcher/launcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/regular_file.h"
#include "platform/termination.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = kReadBufferSize;

struct ShellErrorTexts {
  int value;
  const char* text;
  const char* caption;
};
constexpr ShellErrorTexts kShellErrors[] = {
    {2, "FileNotFound", "FileNotFoundTit"}, {3, "PathNotFound", "PathNotFoundTit"},
    {5, "AccessDenied", "AccessDeniedTit"}, {8, "OutOfMemory", "OutOfMemoryTit"},
    {26, "NoShare", "NoShareTit"},          {27, "BadAssoc", "BadAssocTit"},
    {28, "DDETimeout", "DDETimeoutTit"},    {29, "DDEFail", "DDEFailTit"},
    {30, "DDEBusy", "DDEBusyTit"},          {31, "NoAssoc", "NoAssocTit"},
    {32, "DLLNotFound", "DLLNotFoundTit"},
};

// A version text as a decimal number: an optional sign, digits, and an
// optional "." with more digits; what follows is ignored and a text that
// does not start so is 0. Kept as digit strings, so that any length compares
// exactly.
struct Decimal {
  bool negative = false;
  std::string whole;     // without leading zeros
  std::string fraction;  // without trailing zeros
  bool IsZero() const { return whole.empty() && fraction.empty(); }
};

Decimal ParseDecimal(std::string_view v) {
  v = plat::TrimBlanks(v);
  Decimal d;
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) d.negative = v[i++] == '-';
  auto digit = [&](std::size_t k) { return k < v.size() && v[k] >= '0' && v[k] <= '9'; };
  while (digit(i)) d.whole += v[i++];
  if (i < v.size() && v[i] == '.')
    for (++i; digit(i);) d.fraction += v[i++];
  d.whole.erase(0, std::min(d.whole.find_first_not_of('0'), d.whole.size()));
  d.fraction.erase(d.fraction.find_last_not_of('0') + 1);
  if (d.IsZero()) d.negative = false;
  return d;
}

// -1, 0 or 1 as |a| is below, equal to or above |b|.
int CompareMagnitudes(const Decimal& a, const Decimal& b) {
  if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
  if (const int c = a.whole.compare(b.whole)) return c < 0 ? -1 : 1;
  if (const int c = a.fraction.compare(b.fraction)) return c < 0 ? -1 : 1;
  return 0;
}

// The Windows path `path` with the text from its file name's last "." replaced by ".INI".
std::string SettingsFileFor(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot) + ".INI";
  return path + ".INI";
}

std::string WindowsPathOf(plat::DriveMap& drives, const fs::path& host) {
  if (auto w = drives.ToWindows(host)) return *w;
  for (char d = 'P'; d <= 'Z'; ++d) {
    if (drives.Root(d)) continue;
    drives.Map(d, host.parent_path());
    if (auto w = drives.ToWindows(host)) return *w;
    drives.Unmap(d);
    break;
  }
  return {};
}

// The lock name of the program a Windows path names: its file name in lower
// case, without ".exe".
std::string ProgramName(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string ext = name.substr(dot);
    if (plat::EqualsNoCase(ext, ".exe") || plat::EqualsNoCase(ext, ".com") || plat::EqualsNoCase(ext, ".bat"))
      name.resize(dot);
  }
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return "C:\\";
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

CWindowDesktop g_no_desktop({0, 0, 0});

// The launcher's exit code when it could not do its work.
constexpr int kExitFailed = 2;

std::string StartFailureText(const std::string& path, int error) {
  std::string where = path.empty() ? std::string("(no program named)") : path;
  if (auto host = plat::CurrentDriveMap().Resolve(path)) where += " (" + host->string() + ")";
  const char* why = "it could not be started";
  switch (error) {
    case plat::SE_ERR_FNF:
      why = "the file does not exist";
      break;
    case plat::SE_ERR_PNF:
      why = "its folder does not exist";
      break;
    case plat::SE_ERR_ACCESSDENIED:
      why = "it may not be run (access denied)";
      break;
    case plat::SE_ERR_OOM:
      why = "there is not enough memory";
      break;
    case plat::SE_ERR_NOASSOC:
      why = "nothing is set up to open it";
      break;
    default:
      break;
  }
  return "Could not start " + where + ": " + why + ".";
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const Decimal x = ParseDecimal(a), y = ParseDecimal(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int c = CompareMagnitudes(x, y);
  return x.negative ? -c : c;
}

long VersionHundredths(std::string_view v) {
  const Decimal d = ParseDecimal(v);
  if (d.negative || d.IsZero()) return 0;
  if (d.whole.size() > 3) return 100000;  // a bound on the names tried
  long h = d.whole.empty() ? 0 : std::stol(d.whole) * 100;
  if (!d.fraction.empty()) h += (d.fraction[0] - '0') * 10;
  if (d.fraction.size() > 1) h += d.fraction[1] - '0';
  // Names are tried while below the version: a version between two
  // hundredths still has the lower one below it.
  if (d.fraction.size() > 2) ++h;
  return h;
}

std::vector<std::string> OlderUninstallNames(std::string_view short_title, std::string_view version) {
  std::vector<std::string> names;
  const long v = VersionHundredths(version);
  // The names are those of a sum of hundredths kept as a double: only its
  // start, 1.0, is a whole number (after 100 steps it is a little above 2),
  // so 1.0 has one decimal and every later name two ("_2.00"). How many
  // names are tried is counted in whole hundredths, so that rounding never
  // adds the version's own entry.
  double x = 1.0;
  for (long h = 100; h < v; ++h, x += 0.01) {
    char num[64];
    if (x == static_cast<double>(static_cast<long>(x)))
      std::snprintf(num, sizeof num, "%#1.1f", x);
    else
      std::snprintf(num, sizeof num, "%#.2f", x);
    names.push_back(std::string(short_title) + "_" + num);
  }
  return names;
}

CLauncher::CLauncher(LauncherEnv env)
    : env_(std::move(env)),
      settings_(env_.drives),
      qx_ini_((env_.drives ? env_.drives->WindowsDirectory() : std::string("C:\\WINDOWS")) + "\\QX.INI"),
      display_(settings_, env_.desktop ? *env_.desktop : g_no_desktop, qx_ini_) {
  if (!env_.start)
    env_.start = [this](const std::string& path, const std::vector<std::string>& args,
                        const std::string& dir) {
      return plat::ShellStart(env_.drives ? *env_.drives : plat::CurrentDriveMap(), path, args, dir);
    };
  if (!env_.poll)
    env_.poll = [](pid_t pid) {
      int code = 0;
      const plat::ProcessState s = plat::PollProcess(pid, &code);
      // Shown nowhere else: whoever started the launcher may want to know.
      if (s == plat::ProcessState::kEnded && code != 0)
        std::fprintf(stderr, "vantrel: the started program ended with exit code %d\n", code);
      return s;
    };
  if (!env_.sleep) env_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  if (env_.lock_folder.empty()) env_.lock_folder = plat::DefaultInstanceFolder();
}

std::string CLauncher::Table(const char* name) const {
  std::string v;
  settings_.Lookup(name, &v, kSize);
  return v;
}

std::string CLauncher::ReadString(const char* key, const char* section) {
  std::string v;
  const std::uint16_t code = settings_.Read(key, &v, kSize, section);
  return ReadFailed(code) ? std::string() : v;
}

std::string CLauncher::ReadText(const char* key, const char* section) {
  std::string v;
  const std::uint16_t code = settings_.ReadText(key, &v, kSize, section);
  return ReadFailed(code) ? std::string() : v;
}

void CLauncher::FillTable() {
  if (env_.drives) plat::SetCurrentDriveMap(env_.drives);
  plat::DriveMap& drives = plat::CurrentDriveMap();
  // 1. Debug messages.
  {
    std::string show_msg = "0";
    if (auto host = drives.Resolve(qx_ini_))
      show_msg = plat::ProfileFile::Load(*host).Get("DEBUG", "showMsg").value_or("0");
    SetDebugMessages(!show_msg.empty() && show_msg[0] == '1');
  }
  // 2. The launcher's folder and its settings file.
  const std::string self = WindowsPathOf(drives, env_.program_path);
  settings_file_ = SettingsFileFor(self);
  settings_.Open(settings_file_, "Product");
  settings_.Add("ApRoot", self.substr(0, self.rfind('\\') == std::string::npos ? 0 : self.rfind('\\')));
  // 3. The product's names and the system folders.
  // The product's names are texts (escapes decoded); paths are used as written.
  settings_.Add("ShortTit", ReadText("ShortTit", "Product"));
  settings_.Add("Product", ReadText("Title", "Product"));
  settings_.Add("Publisher", ReadText("Publisher", "Product"));
  settings_.Add("Version", ReadText("Version", "Product"));
  settings_.Add("WinDir", drives.WindowsDirectory());
  settings_.Add("WinSysDir", drives.WindowsDirectory() + "\\SYSTEM");
  // 4. The product settings file.
  std::string ini_file = ReadString("IniFile", "Paths");
  std::string ini_group = ReadString("IniGroup", "Paths");
  if (ini_file.empty()) {
    ini_file = qx_ini_;
    ini_group = "INSTMISC";
  }
  LauncherSettings product(env_.drives);
  product.Open(ini_file, ini_group);
  // 5. What the product settings say of the installation, and the paths.
  auto product_value = [&](const char* key_of_key) {
    const std::string key = ReadString(key_of_key, "Paths");
    std::string v;
    if (key.empty() || ReadFailed(product.Read(key, &v, kSize))) return std::string();
    return v;
  };
  std::string hd_root = product_value("IniKeyHD");
  while (!hd_root.empty() && hd_root.back() == '\\') hd_root.pop_back();
  settings_.Add("HDRoot", hd_root);
  settings_.Add("InstalledVersion", product_value("IniKeyVersion"));
  for (const char* key : {"ChkFile", "Launch", "LaunchArgs", "Setup", "SetupArgs"})
    settings_.Add(key, ReadString(key, "Paths"));
}

bool CLauncher::IsInstalled() {
  if (ReadString("NoInstall", "Product") == "1") {
    DebugMessage("Application Doesn't have an install");
    return true;
  }
  const std::string chk = Table("ChkFile");
  if (chk.empty()) {
    DebugMessage("Application Doesn't have a chkfile");
  } else {
    const auto host = plat::CurrentDriveMap().Resolve(chk);
    const int fd = host ? plat::OpenRegularFile(*host) : -1;
    if (fd >= 0) ::close(fd);
    if (fd < 0) {
      DebugMessage("couldn't find chkfile");
      return false;
    }
  }
  if (CompareVersions(Table("InstalledVersion"), Table("Version")) < 0) {
    DebugMessage("Application installed version is older");
    return false;
  }
  return true;
}

bool CLauncher::AskInstall() {
  const std::string text = ReadText("MayInstall", "Strings");
  const std::string caption = ReadText("MayInstallTit", "Strings");
  if (text.empty() || caption.empty()) return true;
  return plat::ShowMessageBox(text, caption, plat::MB_YESNO | plat::MB_ICONWARNING) == plat::IDYES;
}

bool CLauncher::FindRunningWindow(const std::string& title, const std::string& /*cls*/,
                                  const std::string& path) {
  if (title.empty()) return false;
  const std::string name = ProgramName(path);
  if (name.empty()) return false;
  return plat::RaiseRunningInstance(env_.lock_folder, name);
}

plat::ShellStartResult CLauncher::StartProgram(const std::string& path, const std::string& args) {
  const plat::ShellStartResult r = env_.start(path, plat::SplitCommandLine(args), FolderOf(path));
  for (const ShellErrorTexts& e : kShellErrors) {
    if (e.value != r.h_inst_app) continue;
    std::string text = ReadText(e.text, "Strings"), caption = ReadText(e.caption, "Strings");
    // Without the settings' own texts the program and the reason are named.
    if (text.empty()) text = StartFailureText(path, r.h_inst_app);
    if (caption.empty()) caption = "vantrel";
    plat::ShowMessageBox(text, caption, plat::MB_OK | plat::MB_ICONWARNING);
  }
  return r;
}

int CLauncher::RemoveOldUninstallEntries() {
  std::optional<std::vector<std::string>> present;
  if (env_.registry) present = env_.registry->SubKeys(plat::RegRoot::kLocalMachine, kUninstallKey);
  if (!present) {
    DebugMessage("Couldn't open Microsoft Uninstall path in Registry");
    return 0;
  }
  int count = 0;
  for (const std::string& name : OlderUninstallNames(Table("ShortTit"), Table("Version"))) {
    DebugMessage(name, "Attepting to look for Uninstall for:");
    bool there = false;
    for (const std::string& p : *present) there = there || plat::EqualsNoCase(p, name);
    if (!there) continue;
    if (env_.registry->DeleteKey(plat::RegRoot::kLocalMachine, std::string(kUninstallKey) + "\\" + name)) {
      DebugMessage(name, "Deleted old uninstall referance");
      ++count;
    }
  }
  return count;
}

int CLauncher::LauncherMain() {
  try {
    FillTable();
    // A settings file that cannot be read is named with what is wrong.
    if (const auto host = plat::CurrentDriveMap().Resolve(settings_file_)) {
      if (const std::string problem = plat::SettingsFileProblem(*host); !problem.empty()) {
        plat::ShowMessageBox("The launcher's settings file " + host->string() + " " + problem + ".",
                             "vantrel", plat::MB_OK | plat::MB_ICONERROR);
        return kExitFailed;
      }
    }
    if (env_.previous_instance) {
      DebugMessage("Had a previous instance, arrording to winmain args");
      return 0;
    }
    const bool installed = IsInstalled();
    std::string program, args, title, cls;
    if (installed) {
      program = Table("Launch");
      args = Table("LaunchArgs");
      title = ReadText("WinTitle", "Product");
      cls = ReadText("WinClass", "Product");
    } else {
      if (!AskInstall()) return 0;
      program = Table("Setup");
      args = Table("SetupArgs");
      title = ReadText("SetupTitle", "Product");
      cls = ReadText("SetupClass", "Product");
    }
    if (FindRunningWindow(title, cls, program)) {
      DebugMessage("Application is already running");
      std::fprintf(stderr, "vantrel: %s is already running; it was brought to the front\n", title.c_str());
      return 0;
    }
    if (installed && display_.SwitchDisplayMode() == -1) return 1;
    RemoveOldUninstallEntries();
    // While the launcher waits for the program, a request to end the
    // launcher ends the program (and so the wait) too.
    std::optional<plat::EndPassedOn> pass_on;
    if (display_.ModeChanged()) pass_on.emplace();
    const plat::ShellStartResult started = StartProgram(program, args);
    if (pass_on && started.h_inst_app > 32) pass_on->Child(started.pid);
    // Once the program is seen to have ended its process id is free for
    // another process: nothing more is passed on to it.
    const auto poll = [&](pid_t pid) {
      const plat::ProcessState state = env_.poll(pid);
      if (pass_on && state != plat::ProcessState::kRunning) pass_on->Child(0);
      return state;
    };
    display_.WaitAndRestore(started, poll, env_.sleep);
    DebugMessage("switched back", "CHeck for dual startup crash");
    return started.h_inst_app > 32 ? 0 : kExitFailed;
  } catch (const LauncherExit& e) {
    return e.code;
  }
}
