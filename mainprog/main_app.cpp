#include "mainprog/main_app.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/sysinfo.h>

#include "common/msgids.h"
#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/termination.h"
#include "platform/trace.h"

namespace fs = std::filesystem;

std::uint64_t SystemFreeMemory() {
  std::uint64_t available = 0, swap = 0;
  bool have_available = false;
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  std::uint64_t kb = 0;
  while (meminfo >> key >> kb) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") available = kb * 1024, have_available = true;
    if (key == "SwapFree:") swap = kb * 1024;
  }
  if (!have_available) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    available = std::uint64_t{info.freeram} * info.mem_unit;
    swap = std::uint64_t{info.freeswap} * info.mem_unit;
  }
  return available + swap;
}

std::optional<std::uint64_t> SystemFreeDisk(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info s = fs::space(folder, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(s.available);
}

std::string DataSettingsProblem(const fs::path& file) {
  const std::string problem = plat::SettingsFileProblem(file);
  return problem.empty() ? problem : "The data settings file " + file.string() + " " + problem + ".";
}

CMainApp::CMainApp(AppEnvironment env) : env_(std::move(env)) {
  if (!env_.free_memory) env_.free_memory = SystemFreeMemory;
  if (!env_.free_disk) env_.free_disk = SystemFreeDisk;
}

CMainApp::~CMainApp() {
  CloseMainWindow();
  window_.reset();
  // host_ goes with the object: off the bus, the player ended and freed.
}

void CMainApp::CloseMainWindow() {
  // Nothing wakes the window's wait once the window may go.
  instance_.SetWaker(nullptr);
  if (frame_ && env_.window_closing) env_.window_closing();
  host_.SetFrame(nullptr);
  frame_.reset();
  if (window_) window_->Show(plat::SW_HIDE);
}

std::int32_t CMainApp::ColourDepth() {
  std::int32_t depth = 0;
  const std::string q = host_.ProductIniGetString("CRAYVONNE", "DisplayMode", "");
  if (!q.empty() && plat::ParseProfileInt(q) > 0) {
    depth = plat::ParseProfileInt(q);
  } else {
    MessageBuf<3> ask(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("DisplayMode"), 32);
    depth = static_cast<std::int32_t>(host_.Dispatcher()->Send(&ask));
  }
  return depth == 16 || depth == 24 || depth == 32 ? depth : 0;
}

bool CMainApp::InitInstance() {
  if (env_.drives) plat::SetCurrentDriveMap(env_.drives);
  // 1. One running copy.
  const fs::path lock_folder = env_.lock_folder.empty() ? CInstanceLock::DefaultFolder() : env_.lock_folder;
  if (!instance_.Acquire(lock_folder, "dabblix")) {
    plat::ReportProblem(
        "dabblix: another copy is already running for this user (lock %s); it was asked to come to "
        "the front, and this one ends.",
        plat::InstanceLockFile(lock_folder, "dabblix").c_str());
    return false;
  }

  // 2. The data settings file; the program's own path as a Windows path.
  std::string program_path;
  if (env_.drives) {
    if (auto w = env_.drives->ToWindows(env_.program_path)) {
      program_path = *w;
    } else {
      for (char d = 'P'; d <= 'Z' && program_path.empty(); ++d) {
        if (env_.drives->Root(d)) continue;
        env_.drives->Map(d, env_.program_path.parent_path());
        program_path = env_.drives->ToWindows(env_.program_path).value_or("");
      }
    }
  }
  host_.SetEnvironment(env_.drives, program_path, env_.command_line);
  if (!host_.FindDataSettingsFile()) return false;
  if (const std::string problem = DataSettingsProblem(host_.HostFile(host_.DataIniPath()));
      !problem.empty()) {
    plat::ShowMessageBox(problem, CHostSubscriber::kCaption, plat::MB_OK);
    return false;
  }
  RemoveLeftoverSaves();

  // 3. The player.
  if (!host_.BindPlayer()) {
    // the product's own text, and beside it which library, named where, and why
    std::string text = CHostSubscriber::MessageText(16);
    if (!host_.BindProblem().empty()) text += " -- " + host_.BindProblem();
    plat::ShowMessageBox(text, CHostSubscriber::kCaption, plat::MB_OK);
    return false;
  }
  // A gap in the plug-ins' numbers leaves those after it out: said, and the
  // start goes on as the player does it.
  if (const std::string gap = host_.PluginGapProblem(); !gap.empty())
    plat::ReportProblem("dabblix: %s", gap.c_str());
  CDispatcher* bus = host_.Dispatcher();
  auto ini_int = [bus](const char* key, std::int32_t def) {
    MessageBuf<3> ask(MSG_INI_GET_INT, PtrWord("Common"), PtrWord(key), def);
    return static_cast<std::int32_t>(bus->Send(&ask));
  };

  // 4, 5. Size and depth.
  width_ = ini_int("Width", 640);
  height_ = ini_int("Height", 480);
  for (const auto& [key, value] : {std::pair{"Width", width_}, std::pair{"Height", height_}}) {
    if (value > 0) continue;
    plat::ShowMessageBox("The data settings file " + host_.HostFile(host_.DataIniPath()).string() +
                             " gives the screen a " + (key[0] == 'W' ? "width" : "height") + " of " +
                             std::to_string(value) + " ([Common] " + key + "); it must be 1 or more.",
                         CHostSubscriber::kCaption, plat::MB_OK);
    return false;
  }
  host_.SetScreenSize(width_, height_);
  depth_ = ColourDepth();

  // 6. Memory.
  const std::int64_t memory_kb = ini_int("Memory", 3000);
  const std::int64_t needed = memory_kb * 1024;
  if (needed >= 0 && env_.free_memory() <= static_cast<std::uint64_t>(needed)) {
    plat::ShowMessageBox(CHostSubscriber::MessageText(3), CHostSubscriber::kCaption, plat::MB_OK);
    return false;
  }

  // 7. Disk space on the drive that holds Windows.
  const std::string windows_dir = env_.drives ? env_.drives->WindowsDirectory() : std::string("C:\\WINDOWS");
  // A drive whose free space cannot be asked for is not held against the start.
  std::optional<std::uint64_t> free_bytes;
  if (env_.drives)
    if (auto root = env_.drives->Resolve(windows_dir.substr(0, 3))) free_bytes = env_.free_disk(*root);
  const std::int64_t save_min = ini_int("SaveMin", 0);
  if (save_min > 0 && free_bytes && *free_bytes / 1024 < static_cast<std::uint64_t>(save_min)) {
    plat::ShowMessageBox(CHostSubscriber::MessageText(9), CHostSubscriber::kCaption, plat::MB_OK);
    return false;
  }

  // 8. The main window and its display.
  if (env_.make_window) window_ = env_.make_window(width_, height_);
  frame_ = std::make_unique<CMainFrame>(window_.get(), bus);
  host_.SetFrame(frame_.get());
  frame_->Display().SetMessageCaption(CHostSubscriber::kCaption);
  if (!frame_->Create(width_, height_, depth_)) {
    CloseMainWindow();
    return false;
  }
  if (env_.activate_on_start && window_) window_->PostMessage({plat::WM_ACTIVATEAPP, 1, 0});

  // 9. The player's start.
  {
    MessageBuf<3> start(MSG_START, width_, height_, depth_);
    const bool started = bus->Send(&start) != 0;
    host_.EndPass();
    if (!started) {
      if (host_.StartLibraryFailed())
        plat::ShowMessageBox(host_.StartLibraryProblem(), CHostSubscriber::kCaption, plat::MB_OK);
      return false;
    }
  }

  // 10. The caption.
  char title[100] = {};
  MessageBuf<5> ask(MSG_INI_GET_STRING, PtrWord("Common"), PtrWord("WindowTitle"), PtrWord(""),
                    PtrWord(title), static_cast<MsgWord>(sizeof title));
  if (bus->Send(&ask) != 0 && title[0] != '\0' && window_) window_->SetTitle(title);
  return true;
}

void CMainApp::RemoveLeftoverSaves() {
  std::string dir;
  if (!env_.drives || !host_.SaveDir(&dir)) return;
  if (const auto folder = env_.drives->Resolve(dir)) CSavedWork::RemoveLeftovers(*folder);
}

int CMainApp::IdleWait() {
  CDispatcher* bus = host_.Dispatcher();
  if (!bus || !env_.wait_for_due_work) return 0;
  MessageBuf<0> ask(MSG_IDLE_WAIT);
  const MsgWord answer = bus->Send(&ask);
  // A second at most: the answer is a count the player made, not a promise.
  return answer <= 1 ? 0 : static_cast<int>(std::min<MsgWord>(answer - 1, 1000));
}

bool CMainApp::OnIdle(long) {
  CDispatcher* bus = host_.Dispatcher();
  if (!bus) return false;
  MessageBuf<0> idle(MSG_IDLE);
  const bool more = bus->Send(&idle) != 0;
  // What the pass saved replaces the files it was meant for.
  host_.EndPass();
  return more;
}

void CMainApp::DispatchMessage(const plat::WinMessage& m) {
  if (!frame_) return;
  const bool keep = frame_->WindowProc(m);
  host_.EndPass();
  if (!keep) CloseMainWindow();
}

int CMainApp::Run(long max_idle_passes) {
  bool idle = true;
  long idle_count = 0;
  long passes = 0;
  long announced = 0;  // the last pass the input hook was called for
  // A later start ends the wait for input, so that it is seen at once.
  if (window_) instance_.SetWaker([w = window_.get()] { w->Wake(); });
  while (frame_ && window_) {
    // Asked by the system to end: the window closes as when the player
    // quits, without the question the close button asks.
    if (plat::TerminationRequested() != 0) {
      DispatchMessage({plat::WM_CLOSE, 0, 0});
      break;
    }
    if (instance_.RaiseRequested() && frame_) frame_->BringToFront();
    if (env_.before_idle_pass && announced != passes + 1) {
      announced = passes + 1;
      env_.before_idle_pass(announced);
    }
    plat::WinMessage m;
    if (window_->PeekMessage(&m)) {
      DispatchMessage(m);
      idle = true;
      idle_count = 0;
      continue;
    }
    if (max_idle_passes > 0 && passes >= max_idle_passes) break;
    ++passes;
    if (idle) {
      ++idle_passes_;
      idle = OnIdle(idle_count++);
      // Nothing is due before the player's next timer, sub-tick or frame:
      // wait for that, or for input, whichever comes first.
      if (idle && frame_)
        if (const int ms = IdleWait(); ms > 0) window_->WaitMessage(ms);
    } else {
      // The player is stopped or paused: wait for the window's next input
      // (and now and then for a later start asking us to the front).
      window_->WaitMessage(100);
    }
  }
  instance_.SetWaker(nullptr);
  return 0;
}
