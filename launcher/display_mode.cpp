/*
 * Puts the desktop into the display mode the settings ask for and restores it once the started
 * program has ended. SwitchDisplayMode reads and parses the wanted mode, lets ini entries veto it,
 * then hands it to ChangeDesktopMode; only when that fails may the user be warned and cancel. The
 * outcome reaches WaitAndRestore through mode_changed_, so the switch has to come first, and
 * without it nothing is waited for or restored.
 */
#include "launcher/display_mode.h"

#include <cstdint>
#include <cstdio>

#include "launcher/launcher_settings.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/winpath.h"

// Halves until 1 is left, giving the base-2 logarithm rounded down: 256 gives 8, 100 gives 6, and
// both 0 and 1 give 0.
int ColourBits(std::uint64_t colours) {
  int n = 0;
  while (colours > 1) {
    colours /= 2;
    ++n;
  }
  return n;
}

namespace {

bool IsSeparator(char c) {
  for (char s : std::string_view(",Xx*-:;|"))
    if (c == s) return true;
  return false;
}

// Leading digits of a field; anything else reads 0; large values saturate.
std::uint64_t FieldNumber(std::string_view f) {
  std::uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') break;
    // The limit is tested before multiplying, so v * 10 + 9 still fits; once saturated, further
    // digits leave the value at the maximum.
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

int ClampInt(std::uint64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v); }

}  // namespace

// Runs of separators count as one, so an empty field takes no position: "640x480x256" gives 640,
// 480 and 8 bits, but "640,,256" gives height 256 and no depth. Fields not given stay 0.
WantedMode ParseVideoMode(std::string_view text) {
  std::uint64_t fields[3] = {0, 0, 0};
  int n = 0;
  std::size_t i = 0;
  while (n < 3 && i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    // Blanks are not separators, and a leading one would make FieldNumber read 0.
    if (i > start) fields[n++] = FieldNumber(plat::TrimBlanks(text.substr(start, i - start)));
  }
  return {ClampInt(fields[0]), ClampInt(fields[1]), ColourBits(fields[2])};
}

// The last part is the depth in bits, not the colour count, as in "640,480,8".
std::string ModeKey(const WantedMode& m) {
  return std::to_string(m.width) + "," + std::to_string(m.height) + "," + std::to_string(m.bits);
}

bool ShouldWarn(std::uint64_t warn_colours, int current_depth) {
  if (warn_colours < 2) return false;
  const int w = ColourBits(warn_colours);
  if (w < 8) return true;
  if (w == 8) return current_depth == 8;
  return current_depth > 8;
}

const char* ChangeResultText(int result) {
  switch (result) {
    case DISP_CHANGE_SUCCESSFUL:
      return "The settings change was successful.";
    case DISP_CHANGE_RESTART:
      return "The computer must be restarted in order for the graphics mode to work.";
    case DISP_CHANGE_FAILED:
      return "The display driver failed the specified graphics mode.";
    case DISP_CHANGE_BADMODE:
      return "The graphics mode is not supported.";
    case DISP_CHANGE_NOTUPDATED:
      return "Windows NT only: Unable to write settings to the registry.";
    case DISP_CHANGE_BADFLAGS:
      return "An invalid set of flags was passed in.";
    case DISP_CHANGE_BADPARAM:
      return "An invalid parameter was passed in. This can include an invalid flag or combination of flags.";
    default:
      // The empty text lets the caller skip logging an unknown code.
      return "";
  }
}

bool CWindowDesktop::HasMode(const plat::DisplayMode& m) {
  // A window cannot be larger than the desktop that holds it.
  if (m.width <= 0 || m.height <= 0 || m.width > desktop_.width || m.height > desktop_.height) return false;
  // The main program's window shows 256 colours as well as the deeper modes.
  return m.bits_per_pixel == 8 || m.bits_per_pixel == 16 || m.bits_per_pixel == 24 || m.bits_per_pixel == 32;
}

std::string CDisplaySwitch::QxIniValue(const char* key, const char* def) const {
  const auto host = plat::CurrentDriveMap().Resolve(qx_ini_);
  if (!host) return def;
  return plat::ProfileFile::Load(*host).Get("VANTREL", key).value_or(def);
}

int CDisplaySwitch::SwitchDisplayMode() {
  if (switched_) return 1;
  // Set before any work, so a later call returns 1 without trying or asking again, even if the
  // first returned -1.
  switched_ = true;
  std::string text;
  const std::uint16_t code = settings_.Read("VideoMode", &text, kReadBufferSize, "Product");
  if (ReadFailed(code) || code < 1) return 1;
  const WantedMode want = ParseVideoMode(text);
  if (want.width == 0 && want.height == 0 && want.bits == 0) return 1;
  if (QxIniValue("NoVidChg", "0") == "1") return 1;
  // A mode is allowed by default; only an explicit "0" under its key blocks it.
  if (QxIniValue(ModeKey(want).c_str(), "1") == "0") return 1;
  if (ChangeDesktopMode(want.width, want.height, want.bits)) {
    // Also reached when the desktop already had the wanted mode, so WaitAndRestore still waits and
    // restores then.
    mode_changed_ = true;
    return 1;
  }

  std::string warn;
  const std::uint16_t wc = settings_.Read("VideoWarn", &warn, kReadBufferSize, "Product");
  // An unreadable setting becomes 0, which ShouldWarn takes as no warning.
  const std::uint64_t warn_colours = ReadFailed(wc) ? 0 : FieldNumber(plat::TrimBlanks(warn));
  if (!ShouldWarn(warn_colours, desktop_.Current().bits_per_pixel)) return 1;
  std::string msg, caption;
  if (ReadFailed(settings_.ReadText("NoVidChg", &msg, kReadBufferSize, "Strings")) || msg.empty())
    msg = "This program performs best in 256 colors";
  if (ReadFailed(settings_.ReadText("NoVidChgTit", &caption, kReadBufferSize, "Strings")) || caption.empty())
    caption = "Video Change Error";
  if (plat::ShowMessageBox(msg, caption, plat::MB_OKCANCEL | plat::MB_ICONWARNING) == plat::IDCANCEL)
    return -1;
  return 1;
}

// Zero means "keep the current value": 0, 0, 8 on a 1024x768 desktop of 32 bits asks for 1024x768
// at 8 bits. A mode equal to the current one succeeds without calling Change.
bool CDisplaySwitch::ChangeDesktopMode(int width, int height, int bits) {
  const plat::DisplayMode cur = desktop_.Current();
  if (width == 0) width = cur.width;
  if (height == 0) height = cur.height;
  const bool same_size = width == cur.width && height == cur.height;
  if (bits == 0) {
    if (same_size) return true;
    bits = cur.bits_per_pixel;
  }
  if (bits == cur.bits_per_pixel && same_size) return true;
  const plat::DisplayMode m{width, height, bits};
  if (!desktop_.HasMode(m)) return false;
  const int result = desktop_.Change(m);
  if (const char* t = ChangeResultText(result); *t) DebugMessage(t, "Res Change");
  // A result that asks for a restart counts as failure too.
  return result == DISP_CHANGE_SUCCESSFUL;
}

void CDisplaySwitch::WaitAndRestore(const plat::ShellStartResult& started,
                                    const std::function<plat::ProcessState(pid_t)>& poll,
                                    const std::function<void(int ms)>& sleep) {
  if (!mode_changed_) return;
  // With a value of 31 or less there is no wait and the desktop is restored at once.
  if (started.h_inst_app > 31) {
    for (;;) {
      sleep(250);
      const plat::ProcessState s = poll(started.pid);
      // Any state but running ends the wait, which has no time limit.
      if (s != plat::ProcessState::kRunning) break;
    }
  }
  desktop_.Restore();
}
