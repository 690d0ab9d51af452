// The launcher's main routine: is the product installed, start it (or its
// setup program), never a second copy of a program that already runs, clear
// older uninstall entries, and when the display mode was changed for the
// product, wait for it to end and restore the display.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/display_mode.h"
#include "launcher/launcher_settings.h"
#include "platform/registry.h"
#include "platform/shell_start.h"
#include "platform/winpath.h"

struct LauncherEnv {
  // Windows paths resolve through this map (it becomes the current one); the
  // launcher's folder is given a drive when none holds it.
  plat::DriveMap* drives = nullptr;
  // Host path of the launcher itself.
  std::filesystem::path program_path;
  CDesktop* desktop = nullptr;
  plat::RegistryStore* registry = nullptr;
  // Where running programs keep their single-instance locks.
  std::filesystem::path lock_folder;
  // The system's word that another copy of the launcher was started before.
  bool previous_instance = false;
  // Defaults: plat::ShellStart, plat::PollProcess and a real sleep.
  std::function<plat::ShellStartResult(const std::string& path, const std::vector<std::string>& args,
                                       const std::string& work_dir)>
      start;
  std::function<plat::ProcessState(pid_t)> poll;
  std::function<void(int ms)> sleep;
};

// Versions compared as decimal numbers: 1.10 is older than 1.2, 1.5 and 1.50
// are equal; a text that is not a number counts as 0. Answers <0, 0 or >0.
int CompareVersions(std::string_view a, std::string_view b);
// A version in hundredths, the same decimal number (1.05 gives 105, 1.5 gives
// 150; 1.055 gives 106, the first hundredth not below it), at most 100000.
long VersionHundredths(std::string_view v);
// The uninstall entry names older than `version`: ShortTit_1.0, ShortTit_1.01,
// ..., ShortTit_1.99, ShortTit_2.00, ShortTit_2.01, ...
std::vector<std::string> OlderUninstallNames(std::string_view short_title, std::string_view version);

// The registry key under HKEY_LOCAL_MACHINE that holds the uninstall entries.
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class CLauncher {
 public:
  explicit CLauncher(LauncherEnv env);

  // 0, or 1 when the user cancelled the display warning.
  int LauncherMain();

  // The steps, for the tests.
  void FillTable();
  bool IsInstalled();
  bool AskInstall();
  // True when the program `path` already runs (only asked with a title); it
  // has been told to come to the front.
  bool FindRunningWindow(const std::string& title, const std::string& cls, const std::string& path);
  plat::ShellStartResult StartProgram(const std::string& path, const std::string& args);
  int RemoveOldUninstallEntries();

  LauncherSettings& Settings() { return settings_; }
  const std::string& SettingsFile() const { return settings_file_; }
  const std::string& QxIni() const { return qx_ini_; }
  CDisplaySwitch& Display() { return display_; }

 private:
  std::string Table(const char* name) const;
  // A read of the launcher's own file: "" when missing or failed.
  std::string ReadString(const char* key, const char* section);
  // A text (a name, a title, a message): its escapes decoded.
  std::string ReadText(const char* key, const char* section);

  LauncherEnv env_;
  LauncherSettings settings_;
  std::string settings_file_;  // Windows path of the launcher's settings
  std::string qx_ini_;         // Windows path of "QX.INI"
  CDisplaySwitch display_;
};
