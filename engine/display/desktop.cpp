/*
 * Script natives take a string or bitmap operand from the value stack and act on the window, the
 * help file or another program; they return 0 when the operand lookup yields nothing or the
 * request is refused, else the context's returnTop. State that outlives a call sits in one
 * DesktopState behind D(). Work that may come too early waits there: the menu text for its
 * handler, the icon bitmap for a window, which reaches this code through the hooks set at
 * registration.
 */
#include "engine/display/desktop.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/display/bitmap.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/display/pict.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/widetext.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/scripttext.h"
#include "platform/shell_start.h"

namespace {

// Texts handed to the desktop are cut to this many bytes (or characters).
constexpr std::size_t kDesktopTextMax = 500;
// The title buffer's characters.
constexpr std::size_t kTitleMax = 80;

struct DesktopState {
  std::string helpFile;
  bool helpOpen = false;
  std::string helpMenuText;
  HelpMenuItemHandler helpMenuHandler = nullptr;
  DesktopStarter starter;
  Kept<Bitmap> iconBitmap;  // until it becomes the icon
  bool iconSetBefore = false;
};

DesktopState& D() {
  static DesktopState state;
  return state;
}

// Programs and documents both start here. LauncherRun and Help_open take a number below 32 as
// failure, so a replacement starter must answer on that scale.
int Start(const std::string& target, const std::vector<std::string>& args) {
  if (D().starter) return D().starter(target, args);
  return plat::ShellStart(Engine_driveMap(), target, args, "").h_inst_app;
}

// The script string's characters as UTF-8, at most `max` bytes (whole
// characters only).
std::string Utf8Of(const ScriptText& text, std::size_t max) {
  // The copy exists to append the zero that ends the converter's input. The buffer holds `max`
  // bytes and a terminator, 501 for a limit of 500, and is then cut at its first zero.
  const std::u16string& wide = text.text();
  std::vector<std::uint16_t> w(wide.begin(), wide.end());
  w.push_back(0);
  std::string out(max + 1, '\0');
  WideToUtf8(out.data(), w.data(), out.size());
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// A name resolved against the folder of the path operand and looked up:
// the full path when the file is there, else the resolved name.
std::string FindAgainst(const std::string& name, const char* base) {
  std::string resolved;
  Paths_ResolveRelative(name.c_str(), base ? base : "", &resolved);
  std::string full;
  return Paths_FindFile(resolved.c_str(), &full) ? full : resolved;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  if (text.size() < s.size()) return false;
  // Only the text is lowered, so the suffix must come in lower case: "MANUAL.HLP" matches ".hlp".
  // The cast keeps bytes above 127 from reaching tolower as negative values.
  return std::equal(s.begin(), s.end(), text.end() - static_cast<std::ptrdiff_t>(s.size()),
                    [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

std::uint8_t SetWindowTitle(ExecutionContext* context) {
  auto* text = ValueStack_Operand<ScriptText>(0, Types_string());
  if (!text) return 0;
  const std::u16string& wide = text->text();
  std::vector<std::uint16_t> w(wide.begin(), wide.begin() + std::min(wide.size(), kTitleMax));
  w.push_back(0);
  // Two bytes for each of the 80 characters and the closing zero: 161 bytes.
  char local[kTitleMax * 2 + 1];
  UnicodeToLocal(local, w.data(), sizeof local);
  VgaWin_SetTitle(local);
  return context->returnTop();
}

std::uint8_t LauncherRun(ExecutionContext* context) {
  auto* text = ValueStack_Operand<ScriptText>(0, Types_string());
  if (!text) return 0;
  const std::string line = Utf8Of(*text, kDesktopTextMax);
  // The path operand is read before the line is examined, so the help branch and the start branch
  // leave the code reader at the same place.
  const HeapString base = context->reader().readPath();
  if (line == "helpme") {
    Help_open();
    return context->returnTop();
  }
  // "edit.exe a b" has its blank at 8: the program is "edit.exe" and " a b" is split into
  // arguments. Without a blank, substr takes the whole line and the arguments are empty.
  const std::size_t blank = line.find(' ');
  const std::string program = FindAgainst(line.substr(0, blank), base.c_str());
  const std::vector<std::string> args =
      blank == std::string::npos ? std::vector<std::string>() : plat::SplitCommandLine(line.substr(blank));
  if (Start(program, args) < 32) {
    Errors_ScriptError(Msg_get("LNCHERR"), context->player());
    return 0;
  }
  return context->returnTop();
}

std::uint8_t HelpSetFile(ExecutionContext* context) {
  auto* text = ValueStack_Operand<ScriptText>(0, Types_string());
  if (!text) return 0;
  const std::string name = Utf8Of(*text, kDesktopTextMax);
  const HeapString base = context->reader().readPath();
  std::string resolved;
  Paths_ResolveRelative(name.c_str(), base.c_str() ? base.c_str() : "", &resolved);
  std::string full;
  // Only a file that was found replaces the help file. A missing one is logged, the earlier
  // setting stays and the script goes on.
  if (Paths_FindFile(resolved.c_str(), &full)) {
    D().helpFile = full;
  } else {
    ZulLog log;
    log.stream() << "Help file not found: " << resolved << "\n";
  }
  return context->returnTop();
}

std::uint8_t HelpAddMenuItem(ExecutionContext* context) {
  auto* text = ValueStack_Operand<ScriptText>(0, Types_string());
  if (!text) return 0;
  const std::u16string& wide = text->text();
  // Each character keeps only its low byte, so the item is single-byte text, not UTF-8: U+00E9
  // becomes the one byte 0xE9.
  std::string item;
  for (std::size_t i = 0; i < wide.size() && i < kDesktopTextMax; ++i)
    item.push_back(static_cast<char>(wide[i] & 0xFF));
  // The text is kept before the handler is tried, so a handler installed later still receives it.
  // A second call replaces the first text.
  D().helpMenuText = item;
  if (D().helpMenuHandler) D().helpMenuHandler(item, kHelpMenuItemId);
  return context->returnTop();
}

std::uint8_t WindowSetIcon(ExecutionContext* context) {
  auto* value = ValueStack_Operand<BitmapValue>(0, Types_bitmapValue());
  if (!value) return 0;
  const std::string error = WindowIcon_set(value->bitmap());
  if (!error.empty()) {
    Errors_ScriptError(error.c_str(), context->player());
    return 0;
  }
  return context->returnTop();
}

void ApplyIconAtCreation() {
  const std::string error = WindowIcon_apply();
  if (!error.empty()) {
    ZulLog log;
    log.stream() << error << "\n";
  }
}

}  // namespace

const std::string& Help_file() { return D().helpFile; }
bool Help_isOpen() { return D().helpOpen; }

void Help_open() {
  DesktopState& d = D();
  if (d.helpFile.empty()) return;
  if (EndsWithNoCase(d.helpFile, ".hlp")) {
    ZulLog log;
    log.stream() << "Help file " << d.helpFile << " is a Windows help file, which cannot be shown here.\n";
  } else if (Start(d.helpFile, {}) < 32) {
    ZulLog log;
    log.stream() << "Help file " << d.helpFile << " could not be opened.\n";
  }
  // The mark is set whatever became of the start: Help_isOpen tells that help was asked for with a
  // file set, not that a viewer is showing.
  d.helpOpen = true;
}

void Help_close() {
  // A document handed to the desktop's viewer belongs to it; only our mark
  // of an open help is taken back.
  D().helpOpen = false;
}

void Help_setMenuItemHandler(HelpMenuItemHandler handler) {
  D().helpMenuHandler = handler;
  if (handler && !D().helpMenuText.empty()) handler(D().helpMenuText, kHelpMenuItemId);
}
const std::string& Help_menuItemText() { return D().helpMenuText; }

void Desktop_setStarter(DesktopStarter starter) { D().starter = std::move(starter); }

std::string WindowIcon_set(Bitmap* bitmap) {
  D().iconBitmap = bitmap;
  return WindowIcon_apply();
}

// Size and colours are checked before the window is looked for, so a script learns of an
// unsuitable bitmap even when no window exists yet. Without a window the bitmap stays kept, and
// the window's applyIcon hook tries again.
std::string WindowIcon_apply() {
  DesktopState& d = D();
  if (!d.iconBitmap) return {};
  RefPtr<Pict> picture;
  d.iconBitmap->picture(picture);
  const std::int32_t w = picture ? picture->width() : 0;
  const std::int32_t h = picture ? picture->height() : 0;
  if (w > kIconSize || h > kIconSize)
    return "Bitmap is too large to be an icon.  Limit is 32 pixels in each dimension.";
  // Both sides must fit the small icon: 16 x 16 gives a 16-pixel icon, while 17 x 10 already needs
  // the 32-pixel one.
  const int size = (w <= kSmallIconSize && h <= kSmallIconSize) ? kSmallIconSize : kIconSize;
  RefPtr<Frap> frap;
  d.iconBitmap->frap(frap);
  if (frap.get() != Frap_SystemColors())
    return "Bitmap must use Windows fixed colors (pixforge -pw) to be an icon.";
  plat::Window* window = VgaWin_WindowExists() ? VgaWin_Window() : nullptr;
  if (!window) return {};
  // The static colours through the frap's remap, as the window shows them;
  // transparent pixels and the part outside the picture stay clear.
  std::uint8_t remap[20];
  frap->fillRemap(remap, 0);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  const bool transparent = d.iconBitmap->isTransparent() || picture->transparent;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = picture->row(y);
    if (!row) break;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint8_t p = row[x];
      // Rows are `size` pixels apart, not the picture's width: in a 16-pixel icon, x 3 of row 2
      // starts at byte (2 * 16 + 3) * 4 = 140.
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      // Skipping leaves the four zero bytes from the buffer's creation, so alpha stays 0.
      if (transparent && p == 255) continue;
      const int entry = p < 20 ? remap[p] : p;
      const std::uint32_t rgb = Palette_shownColour(entry);
      out[0] = static_cast<std::uint8_t>(rgb >> 16);
      out[1] = static_cast<std::uint8_t>(rgb >> 8);
      out[2] = static_cast<std::uint8_t>(rgb);
      out[3] = 255;
    }
  }
  // The bitmap is let go only after the window took the icon; after a failure it stays kept for
  // another WindowIcon_apply.
  if (!window->SetIcon(rgba.data(), size, size)) return "Error creating windows icon.";
  d.iconSetBefore = true;
  d.iconBitmap = nullptr;
  return {};
}

void Desktop_resetForTesting() { D() = DesktopState(); }

void Display_registerDesktopNatives() {
  Natives_add("setWindowTitle", &SetWindowTitle);
  Natives_add("Launcher_run", &LauncherRun);
  Natives_add("Help_setFile", &HelpSetFile);
  Natives_add("Help_addMenuItem", &HelpAddMenuItem);
  Natives_add("Window_setIcon", &WindowSetIcon);
  VgaWin_hooks().openHelp = &Help_open;
  VgaWin_hooks().closeHelp = &Help_close;
  VgaWin_hooks().applyIcon = &ApplyIconAtCreation;
}
