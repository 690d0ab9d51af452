// The display mode the product wants: read from the launcher's settings,
// switched to before the product starts and restored after it ends, with a
// warning the user may cancel when the wanted mode cannot be had.
//
// This system never changes the desktop's size or colour depth: the main
// program scales its screen into its window. A mode "can be set" when the
// desktop can show a window of that size at a depth the main program draws
// in; setting it changes nothing and restoring it has nothing to undo.
// Window placements of other programs are neither saved nor restored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/shell_start.h"
#include "platform/window.h"

class LauncherSettings;

// How often a colour count can be halved before it is 1 or less (256 gives
// 8, 65536 gives 16; 0 or 1 gives 0).
int ColourBits(std::uint64_t colours);

struct WantedMode {
  int width = 0;
  int height = 0;
  int bits = 0;
  bool operator==(const WantedMode&) const = default;
};
// Width, height and colour count separated by any of ",Xx*-:;|"; missing or
// non-numeric fields are 0.
WantedMode ParseVideoMode(std::string_view text);
// The name of a mode's switch in section VANTREL of "QX.INI": "640,480,16".
std::string ModeKey(const WantedMode& m);
// Whether a failed switch warns the user: `warnColours` is VideoWarn as a
// count, `currentDepth` the desktop's bits per pixel.
bool ShouldWarn(std::uint64_t warn_colours, int current_depth);

// Change results, as the display settings call answers them.
constexpr int DISP_CHANGE_SUCCESSFUL = 0;
constexpr int DISP_CHANGE_RESTART = 1;
constexpr int DISP_CHANGE_FAILED = -1;
constexpr int DISP_CHANGE_BADMODE = -2;
constexpr int DISP_CHANGE_NOTUPDATED = -3;
constexpr int DISP_CHANGE_BADFLAGS = -4;
constexpr int DISP_CHANGE_BADPARAM = -5;
// The debug text of a change result ("" for other values).
const char* ChangeResultText(int result);

class CDesktop {
 public:
  virtual ~CDesktop() = default;
  // Size and bits per pixel (x planes); all 0 when no desktop can be reached.
  virtual plat::DisplayMode Current() = 0;
  // Whether the display lists a setting with exactly these bits, width and height.
  virtual bool HasMode(const plat::DisplayMode& m) = 0;
  virtual int Change(const plat::DisplayMode& m) = 0;
  virtual void Restore() = 0;
};

// The desktop of this system: a window of any size up to the desktop's, at
// 16, 24 or 32 bits, can be shown; changing and restoring do nothing.
class CWindowDesktop final : public CDesktop {
 public:
  explicit CWindowDesktop(plat::DisplayMode desktop) : desktop_(desktop) {}
  plat::DisplayMode Current() override { return desktop_; }
  bool HasMode(const plat::DisplayMode& m) override;
  int Change(const plat::DisplayMode&) override { return DISP_CHANGE_SUCCESSFUL; }
  void Restore() override {}

 private:
  plat::DisplayMode desktop_;
};

class CDisplaySwitch {
 public:
  // `qxIni`: the Windows path of "QX.INI".
  CDisplaySwitch(LauncherSettings& settings, CDesktop& desktop, std::string qx_ini)
      : settings_(settings), desktop_(desktop), qx_ini_(std::move(qx_ini)) {}

  // 1 go on, -1 the user cancelled the warning.
  int SwitchDisplayMode();
  // Width or height 0: the current one; bits 0: the current depth.
  bool ChangeDesktopMode(int width, int height, int bits);
  // After the start, when the mode was changed: waits for the started
  // process (polling every 250 ms) and restores the display. A process that
  // cannot be asked about ends the wait at once.
  void WaitAndRestore(const plat::ShellStartResult& started,
                      const std::function<plat::ProcessState(pid_t)>& poll,
                      const std::function<void(int ms)>& sleep);
  bool ModeChanged() const { return mode_changed_; }

 private:
  std::string QxIniValue(const char* key, const char* def) const;

  LauncherSettings& settings_;
  CDesktop& desktop_;
  std::string qx_ini_;
  bool switched_ = false;
  bool mode_changed_ = false;
};
