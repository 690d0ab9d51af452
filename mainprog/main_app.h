// The application object of the main program: it refuses a second running
// copy, finds the data settings file, binds the player library, checks memory
// and disk space, creates the main window and its display, starts the player
// and then turns every idle pass of its message loop into one MSG_IDLE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mainprog/host_subscriber.h"
#include "mainprog/main_frame.h"
#include "mainprog/single_instance.h"
#include "platform/window.h"
#include "platform/winpath.h"

struct AppEnvironment {
  // Host path of the program file and the text after its name.
  std::filesystem::path program_path;
  std::string command_line;
  // Windows paths resolve through this map; it becomes the program's current
  // map and must outlive the application.
  plat::DriveMap* drives = nullptr;
  // Makes the window for a display of that size; null: none could be made.
  std::function<std::unique_ptr<plat::Window>(int width, int height)> make_window;
  // Free physical memory plus free paging space, in bytes.
  std::function<std::uint64_t()> free_memory;
  // Free bytes of the file system that holds a host folder, or nothing.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_disk;
  // Where the single-instance lock lives; empty: its default folder.
  std::filesystem::path lock_folder;
  // The window is activated once it exists, as a desktop does when a
  // program starts (a headless window has no desktop to do it).
  bool activate_on_start = false;
  // Called while the main window and its display still exist, just before
  // they go (the window closed, or the program ends).
  std::function<void()> window_closing;
  // Called before each idle pass with its number (from 1), e.g. to post the
  // input a headless run was scripted with.
  std::function<void(long pass)> before_idle_pass;
  // Between passes, wait for input or for the player's next due work
  // (MSG_IDLE_WAIT) instead of passing again at once. Off for runs whose
  // clock does not follow the wall clock.
  bool wait_for_due_work = true;
};

// What is wrong with the text of a data settings file, in one sentence
// naming the file; empty when it can be read as settings (an empty file, a
// UTF-16 or binary one, or one without any section cannot).
std::string DataSettingsProblem(const std::filesystem::path& file);

// Free physical memory plus free swap, in bytes.
std::uint64_t SystemFreeMemory();
std::optional<std::uint64_t> SystemFreeDisk(const std::filesystem::path& folder);

class CMainApp {
 public:
  explicit CMainApp(AppEnvironment env);
  // The main window goes first, then the host takes itself off the bus and
  // ends and frees the player library.
  ~CMainApp();
  CMainApp(const CMainApp&) = delete;
  CMainApp& operator=(const CMainApp&) = delete;

  // The start-up sequence; false ends the program.
  bool InitInstance();
  // One idle pass: MSG_IDLE through the bus; true asks for another at once.
  // The files written during a pass (or a window message, or the start) are
  // committed when it ends.
  bool OnIdle(long count);
  // Runs the message loop until the main window is closed or, when
  // `maxIdlePasses` is above 0, that many passes without a waiting window
  // message ran (whether or not the player asked for more). Answers the
  // program's exit code.
  int Run(long max_idle_passes = 0);
  // One window message for the main window; closes it when it says so.
  void DispatchMessage(const plat::WinMessage& m);

  CHostSubscriber& Host() { return host_; }
  CMainFrame* Frame() const { return frame_.get(); }
  plat::Window* Window() const { return window_.get(); }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t Depth() const { return depth_; }
  long IdlePasses() const { return idle_passes_; }

 private:
  std::int32_t ColourDepth();
  void CloseMainWindow();
  // Milliseconds until the player's next due work; 0 when it is due or
  // the player cannot say.
  int IdleWait();
  // Removes the temporary files that a run ended during a save left in the
  // save directory.
  void RemoveLeftoverSaves();

  AppEnvironment env_;
  CHostSubscriber host_;
  CInstanceLock instance_;
  std::unique_ptr<plat::Window> window_;
  std::unique_ptr<CMainFrame> frame_;
  std::int32_t width_ = 640;
  std::int32_t height_ = 480;
  std::int32_t depth_ = 0;
  long idle_passes_ = 0;
};
