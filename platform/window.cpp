/*
 * Writes RGB pictures as PNG, converts surfaces to RGB, fits window sizes, and implements a window
 * backend that lives in memory. The headless window keeps its input in a queue, its surface in a
 * zeroed block, and its palette, cursors, timers, clipboard and icons in plain members, while
 * counters and fail flags let refusals be scripted. Calls follow an order: open the display, set a
 * mode, create the surface, then lock it. Key state changes when PeekMessage takes a key message,
 * not when the message is queued.
 */
#include "platform/window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include <stdio.h>
#include <unistd.h>

#include "platform/lazy_png.h"
#include "platform/regular_file.h"

namespace plat {

// ---- PNG -----------------------------------------------------------------------

namespace {
// Writes the picture to an open file; false when libpng reports an error.
// Kept apart so that nothing of the caller lives across the longjmp.
bool WritePngRows(FILE* f, int width, int height, const std::uint8_t* rgb) {
  // With null error handlers libpng reports an error by longjmp to the setjmp below, which is why
  // the structs are made first and freed there.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  // The buffer may be larger than the picture needs; the surplus is ignored.
  if (width <= 0 || height <= 0 ||
      rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    return false;
  // Written beside the picture under a name of its own and put in its place
  // when whole.
  FileReplacement out;
  if (!out.Begin(path)) return false;
  // fclose closes the descriptor it was given, so the stream gets a duplicate and the replacement
  // keeps its own for Commit.
  const int fd = ::dup(out.fd());
  FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool ok = WritePngRows(f, width, height, rgb.data());
  // Buffered bytes may reach the disk no sooner than here, so a failed close has to stop the
  // commit as well.
  if (std::fclose(f) != 0) ok = false;
  return ok && out.Commit();
}

namespace {
// Index of the lowest set bit, or 32 for an empty mask; the bound is tested first because a shift
// by 32 is undefined.
int LowestBit(std::uint32_t mask) {
  int n = 0;
  while (n < 32 && !(mask >> n & 1u)) ++n;
  return n;
}
// Length of the run of ones that starts at the lowest set bit. Mask 0xF800 gives lowest bit 11 and
// length 5; an empty mask gives 0.
int FieldBits(std::uint32_t mask) {
  int lo = LowestBit(mask), n = 0;
  while (lo + n < 32 && (mask >> (lo + n) & 1u)) ++n;
  return n;
}
// A colour field of a pixel: where it lies and how wide it is, found once
// for a whole surface.
struct Field {
  std::uint32_t mask;
  int lo;
  int n;
  explicit Field(std::uint32_t m) : mask(m), lo(LowestBit(m)), n(FieldBits(m)) {}
  // Scales the field to 8 bits so that its largest value becomes 255 and zero stays 0.
  std::uint8_t Widen(std::uint32_t pixel) const {
    // An empty mask has lo = 32, so it must leave before the shift below.
    if (n == 0) return 0;
    std::uint32_t v = (pixel & mask) >> lo;
    if (n >= 8) return static_cast<std::uint8_t>(v >> (n - 8));
    // Repeat the field's bits downwards to fill 8 bits.
    std::uint32_t out = 0;
    int filled = 0;
    // Five-bit 10110 becomes 1011010110 after two rounds, with 10 bits filled; dropping the lowest
    // two gives 10110101, or 181.
    while (filled < 8) {
      out = out << n | v;
      filled += n;
    }
    return static_cast<std::uint8_t>(out >> (filled - 8));
  }
};
}  // namespace

std::vector<std::uint8_t> SurfaceToRgb(const SurfaceLayout& l, const std::uint8_t* pixels) {
  std::vector<std::uint8_t> rgb;
  if (l.width <= 0 || l.height <= 0 || !pixels) return rgb;
  const int bytes = l.bits_per_pixel / 8;
  // Rejects 8-bit surfaces, whose pixels have no colour fields; the caller gets an empty vector.
  if (bytes < 2 || bytes > 4) return rgb;
  rgb.resize(static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height) * 3);
  const Field red(l.red_mask), green(l.green_mask), blue(l.blue_mask);
  std::size_t o = 0;
  for (int y = 0; y < l.height; ++y) {
    // Rows are a pitch apart, which may exceed the width in bytes; the padding is skipped.
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(l.pitch);
    for (int x = 0; x < l.width; ++x) {
      std::uint32_t p = 0;
      // Pixels are read byte by byte with the lowest byte first, so neither alignment nor the
      // host's byte order matters.
      for (int b = 0; b < bytes; ++b) p |= static_cast<std::uint32_t>(row[x * bytes + b]) << (8 * b);
      rgb[o++] = red.Widen(p);
      rgb[o++] = green.Widen(p);
      rgb[o++] = blue.Widen(p);
    }
  }
  return rgb;
}

ScreenPoint FitWindowSize(ScreenPoint surface, ScreenPoint desktop) {
  if (surface.x <= 0 || surface.y <= 0 || desktop.x <= 0 || desktop.y <= 0) return surface;
  // Whole multiples keep pixels square: 640x480 on a 1920x1080 desktop allows 3 across and 2 down,
  // so the result is 1280x960.
  const int times = std::min(desktop.x / surface.x, desktop.y / surface.y);
  if (times >= 1) return {surface.x * times, surface.y * times};
  // Larger than the desktop: the side that overflows more is fitted exactly.
  const std::int64_t sx = surface.x, sy = surface.y, dx = desktop.x, dy = desktop.y;
  // Compares the two ratios by cross-multiplying, in 64 bits so the products cannot overflow. For
  // 1600x1200 on 1280x800, 1280000 is less than 1536000, so the height is fitted and the width
  // becomes 1066. The shorter side is kept at 1 or more.
  if (sx * dy >= sy * dx) return {desktop.x, static_cast<int>(std::max<std::int64_t>(1, sy * dx / sx))};
  return {static_cast<int>(std::max<std::int64_t>(1, sx * dy / sy)), desktop.y};
}

// Splits the queue into messages that take accepts, which are returned, and the rest; both keep
// their order. The callback must not add to the queue, which is being walked and is replaced
// afterwards.
std::vector<WinMessage> TakeFromQueue(std::deque<WinMessage>& queue,
                                      const std::function<bool(const WinMessage&)>& take) {
  std::vector<WinMessage> taken;
  if (queue.empty()) return taken;  // (an empty deque still allocates)
  std::deque<WinMessage> rest;
  for (const WinMessage& m : queue) {
    // Key messages stay queued without being offered to take. Removing a scripted press here would
    // skip NoteKeyMessage and leave its text to be paired with the next press.
    const bool key = m.message >= WM_KEYDOWN && m.message <= WM_KEYLAST;
    if (!key && take(m)) {
      taken.push_back(m);
    } else {
      rest.push_back(m);
    }
  }
  queue.swap(rest);
  return taken;
}

// ---- the headless backend -----------------------------------------------------------

HeadlessWindow::HeadlessWindow()
    : modes_{{640, 480, 32}, {640, 480, 16},  {800, 600, 32},
             {800, 600, 16}, {1024, 768, 32}, {1024, 768, 16}} {}

void HeadlessWindow::SetMasks(int bpp, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  const Masks m{red, green, blue};
  if (bpp == 16) masks16_ = m;
  if (bpp == 24) masks24_ = m;
  if (bpp == 32) masks32_ = m;
}

HeadlessWindow::Masks HeadlessWindow::MasksFor(int bpp) const {
  if (bpp == 16) return masks16_;
  if (bpp == 24) return masks24_;
  if (bpp == 32) return masks32_;
  // Zero masks mean the depth has no colour fields; SetDisplayMode relies on this to refuse
  // unknown depths.
  return {0, 0, 0};
}

bool HeadlessWindow::PeekMessage(WinMessage* out) {
  if (input_.empty()) return false;
  *out = input_.front();
  input_.pop_front();
  // Works on the caller's copy, so the script mark is gone from the message handed out.
  NoteKeyMessage(*out);
  return true;
}

std::vector<WinMessage> HeadlessWindow::TakeMessages(const std::function<bool(const WinMessage&)>& take) {
  return TakeFromQueue(input_, take);
}

void HeadlessWindow::WaitMessage(int ms) {
  // Pending input means no wait, but the call and its period are still recorded.
  if (input_.empty()) return WaitNewMessage(ms);
  ++waits_;
  last_wait_ = ms;
}

void HeadlessWindow::WaitNewMessage(int ms) {
  ++waits_;
  last_wait_ = ms;
  // Without real waits the call is just counted and returns at once.
  if (!real_waits_ || ms <= 0) return;
  std::unique_lock<std::mutex> lock(wake_mutex_);
  // The flag makes a Wake that came before the wait end it immediately, and guards against
  // spurious wake-ups. It is cleared afterwards, so several wakes before one wait count as one.
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
  woken_ = false;
}

void HeadlessWindow::Wake() {
  {
    // Setting the flag under the mutex keeps the wake from slipping between the waiter's check and
    // its sleep.
    const std::lock_guard<std::mutex> lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

bool HeadlessWindow::OpenDisplay() {
  if (fail_open_) return false;
  open_ = true;
  return true;
}

void HeadlessWindow::CloseDisplay() {
  ReleasePalette();
  ReleaseSurface();
  open_ = false;
  exclusive_ = false;
}

AccessResult HeadlessWindow::SetExclusive(bool exclusive) {
  if (!open_) return AccessResult::kInvalidObject;
  // A scripted refusal applies to gaining exclusive access; giving it up succeeds while the
  // display is open.
  if (exclusive && exclusive_result_ != AccessResult::kOk) return exclusive_result_;
  exclusive_ = exclusive;
  return AccessResult::kOk;
}

// Accepts a mode after all checks pass, so a refusal leaves the previous one in force. Full screen
// needs a listed mode, while windowed needs the desktop's exact size.
bool HeadlessWindow::SetDisplayMode(const DisplayMode& mode, bool windowed) {
  if (!open_ || !SurfaceSizeAllowed(mode.width, mode.height)) return false;
  if (std::find(refused_.begin(), refused_.end(), mode) != refused_.end()) return false;
  if (!windowed && std::find(modes_.begin(), modes_.end(), mode) == modes_.end()) return false;
  if (windowed && (mode.width != desktop_.x || mode.height != desktop_.y)) return false;
  const Masks m = MasksFor(mode.bits_per_pixel);
  // 8-bit modes use the palette and need no masks; other depths need at least a red mask.
  if (mode.bits_per_pixel != 8 && m.red == 0) return false;
  mode_ = mode;
  windowed_ = windowed;
  return true;
}

bool HeadlessWindow::RestoreDisplayMode() {
  ++restore_display_mode_calls_;
  // Each scripted failure is used up by one call: with 2 set, two calls fail and the third
  // restores.
  if (restore_failures_ > 0) {
    --restore_failures_;
    return false;
  }
  mode_ = {};
  return true;
}

bool HeadlessWindow::CreateSurface() {
  CountSurfaceWrite();
  // Windowed, the surface covers the desktop, and a client area taller or
  // wider than the desktop as well.
  const int width = windowed_ ? std::max(mode_.width, client_size_.x) : mode_.width;
  const int height = windowed_ ? std::max(mode_.height, client_size_.y) : mode_.height;
  if (!open_ || !SurfaceSizeAllowed(width, height) || fail_create_surface_) return false;
  // Called while the old pixels and layout still exist.
  if (has_surface_) BeforeSurfaceChange();
  // Computed in 64 bits and range-checked before it is narrowed to int; 640 pixels at 16 bits take
  // 1280 bytes plus the padding.
  const std::int64_t pitch = std::int64_t{width} * (mode_.bits_per_pixel / 8) + pitch_padding_;
  if (pitch <= 0 || pitch > INT32_MAX) return false;
  const Masks m = MasksFor(mode_.bits_per_pixel);
  layout_ = {};
  layout_.width = width;
  layout_.height = height;
  layout_.bits_per_pixel = mode_.bits_per_pixel;
  layout_.pitch = static_cast<int>(pitch);
  layout_.red_mask = m.red;
  layout_.green_mask = m.green;
  layout_.blue_mask = m.blue;
  // fresh zeroed memory, not written here (the first frame drawn touches it)
  pixels_.Release();
  pixels_ = ZeroedBlock(static_cast<std::size_t>(layout_.pitch) * static_cast<std::size_t>(layout_.height));
  // The old block is already gone, so a failed allocation leaves no surface at all.
  if (!pixels_) {
    layout_ = {};
    has_surface_ = false;
    return false;
  }
  has_surface_ = true;
  lost_ = false;
  return true;
}

void HeadlessWindow::ReleaseSurface() {
  // Has to come before the pixels are released; without a surface there is nothing to announce.
  if (has_surface_) BeforeSurfaceChange();
  has_surface_ = false;
  locked_ = false;
  pixels_.Release();
  layout_ = {};
}

bool HeadlessWindow::GetLayout(SurfaceLayout* out) {
  if (!has_surface_) return false;
  *out = layout_;
  return true;
}

// Hands out a pointer to the rectangle's top left pixel. Just one lock can be held at a time, and
// only granted rectangles are recorded in locks_. A lost surface is reported before the scripted
// busy answers are used up.
LockResult HeadlessWindow::LockSurface(const ScreenRect& a, std::uint8_t** pixels, int* pitch) {
  if (!has_surface_ || locked_) return LockResult::kFailed;
  if (lost_) return LockResult::kSurfaceLost;
  if (busy_locks_ > 0) {
    --busy_locks_;
    return LockResult::kStillDrawing;
  }
  // Right and bottom are exclusive, so they may equal the surface's size.
  if (a.Empty() || a.left < 0 || a.top < 0 || a.right > layout_.width || a.bottom > layout_.height)
    return LockResult::kFailed;
  // Announced before the caller gets the pointer, while the pixels are still unchanged. For left
  // 10, top 2, pitch 1280 and 16 bits, the pointer lies 2 * 1280 + 10 * 2 = 2580 bytes in.
  BeforeSurfaceChange();
  locks_.push_back(a);
  locked_ = true;
  *pitch = layout_.pitch;
  *pixels = pixels_.data() + static_cast<std::size_t>(a.top) * static_cast<std::size_t>(layout_.pitch) +
            static_cast<std::size_t>(a.left) * static_cast<std::size_t>(layout_.bits_per_pixel / 8);
  return LockResult::kOk;
}

bool HeadlessWindow::RestoreSurface() {
  if (!has_surface_ || fail_restore_) return false;
  CountSurfaceWrite();
  ++restores_;
  // Only the lost mark is cleared; the pixels are not touched.
  lost_ = false;
  return true;
}

bool HeadlessWindow::CreatePalette(const PaletteEntry* entries) {
  if (!open_ || fail_create_palette_) return false;
  // Reads exactly 256 entries, so the caller must supply that many.
  palette_.assign(entries, entries + 256);
  return true;
}

bool HeadlessWindow::SetPaletteEntries(const PaletteEntry* entries) {
  // An empty palette_ stands for no palette, so CreatePalette has to come first.
  if (palette_.empty()) return false;
  std::copy(entries, entries + 256, palette_.begin());
  return true;
}

std::vector<std::uint8_t> HeadlessWindow::Rgb() const {
  return has_surface_ ? SurfaceToRgb(layout_, pixels_.data()) : std::vector<std::uint8_t>{};
}

bool HeadlessWindow::WritePng(const std::string& path) const {
  // An 8-bit surface yields no RGB data, so the size check in WriteRgbPng makes this return false.
  return has_surface_ && WriteRgbPng(path, layout_.width, layout_.height, Rgb());
}

std::intptr_t HeadlessWindow::CreatePlaneCursor(const std::uint8_t* and_plane, const std::uint8_t* xor_plane,
                                                int width, int height, int hot_x, int hot_y) {
  if (!and_plane || !xor_plane || width <= 0 || height <= 0 || width % 8 != 0 || width > 256 || height > 256)
    return 0;
  PlaneCursor c;
  c.width = width;
  c.height = height;
  c.hot_x = hot_x;
  c.hot_y = hot_y;
  // The planes hold one bit per pixel without row padding, hence the width in multiples of 8:
  // 32x32 takes 128 bytes for each plane.
  const std::size_t bytes = static_cast<std::size_t>(width / 8) * static_cast<std::size_t>(height);
  c.and_plane.assign(and_plane, and_plane + bytes);
  c.xor_plane.assign(xor_plane, xor_plane + bytes);
  const std::intptr_t handle = next_plane_cursor_++;
  plane_cursors_.emplace_back(handle, std::move(c));
  return handle;
}

void HeadlessWindow::DestroyPlaneCursor(std::intptr_t handle) {
  for (auto it = plane_cursors_.begin(); it != plane_cursors_.end(); ++it) {
    if (it->first != handle) continue;
    plane_cursors_.erase(it);
    // Keeps the program cursor from naming a destroyed handle.
    if (program_cursor_ == handle) program_cursor_ = 0;
    return;
  }
}

// The pointer leads into plane_cursors_, so do not keep it across a create or destroy.
const HeadlessWindow::PlaneCursor* HeadlessWindow::PlaneCursorOf(std::intptr_t handle) const {
  for (const auto& [h, c] : plane_cursors_) {
    if (h == handle) return &c;
  }
  return nullptr;
}

void HeadlessWindow::SetTimer(int id, int ms) {
  // Dropping the old entry first leaves at most one per id; a period of 0 or less thus just stops
  // the timer.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const auto& t) { return t.first == id; }),
                timers_.end());
  if (ms > 0) timers_.emplace_back(id, ms);
}

int HeadlessWindow::TimerPeriod(int id) const {
  for (const auto& [timer, period] : timers_) {
    if (timer == id) return period;
  }
  return 0;
}

bool HeadlessWindow::FireTimer(int id) {
  // A period of 0 means the timer is not set, and no message is queued for it.
  if (TimerPeriod(id) == 0) return false;
  input_.push_back({WM_TIMER, static_cast<std::uintptr_t>(id), 0});
  return true;
}

// ---- the headless keyboard ----------------------------------------------------

namespace {

// Lies far above the key codes, which go up to 255, so it can share w_param with one.
constexpr std::uintptr_t kScriptedKeyMark = std::uintptr_t{1} << 31;

}  // namespace

void HeadlessWindow::PushKeyDown(std::uint32_t vk, std::uint32_t key_flags, const std::u16string& text,
                                 bool dead) {
  // the press is marked so that its text is taken with it; the mark is
  // cleared before the message leaves the queue
  input_.push_back(
      {key_flags & KF_ALTDOWN ? WM_SYSKEYDOWN : WM_KEYDOWN, vk | kScriptedKeyMark, MakeKeyParam(key_flags)});
  // Pushed even when the text is empty, so that marked presses and texts stay paired one to one.
  key_texts_.push_back({text, dead});
}

void HeadlessWindow::PushKeyUp(std::uint32_t vk, std::uint32_t key_flags) {
  input_.push_back({key_flags & KF_ALTDOWN ? WM_SYSKEYUP : WM_KEYUP, vk, MakeKeyParam(key_flags)});
}

void HeadlessWindow::SetKeyState(std::uint32_t vk, bool down) {
  if (vk > 255) return;
  // The toggle flips only when the key goes from up to down, so repeated presses of a held key
  // leave it alone.
  if (down && !key_down_[vk]) key_toggled_[vk] ^= 1;
  key_down_[vk] = down ? 1 : 0;
}

void HeadlessWindow::NoteKeyMessage(WinMessage& m) {
  const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  const bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
  if (!down && !up) return;
  if (down) {
    // Cleared for each press, so an unmarked one does not inherit the previous key's text.
    current_key_ = {};
    if ((m.w_param & kScriptedKeyMark) && !key_texts_.empty()) {
      current_key_ = key_texts_.front();
      key_texts_.pop_front();
    }
    // Must go before the code is read: with the mark left in, SetKeyState would ignore the value
    // as above 255.
    m.w_param &= ~kScriptedKeyMark;
  }
  const std::uint32_t vk = static_cast<std::uint32_t>(m.w_param);
  SetKeyState(vk, down);
  // the shift keys also stand for their common code
  if (vk == 0xA0 || vk == 0xA1) SetKeyState(VK_SHIFT, down);
  if (vk == 0xA2 || vk == 0xA3) SetKeyState(VK_CONTROL, down);
  if (vk == 0xA4 || vk == 0xA5) SetKeyState(VK_MENU, down);
}

// Answers for the press last taken from the queue, whatever key is passed: -1 for a dead key,
// otherwise the number of characters, cut at capacity. Nothing is consumed, so a repeated call
// gives the same text.
int HeadlessWindow::ToAscii(std::uint32_t, std::uint16_t* chars, int capacity) {
  if (current_key_.dead) return -1;
  int n = 0;
  for (char16_t c : current_key_.text) {
    if (n >= capacity) break;
    chars[n++] = static_cast<std::uint16_t>(c);
  }
  return n;
}

std::uint16_t HeadlessWindow::GetKeyState(std::uint32_t vk) {
  if (vk > 255) return 0;
  // The high bit means down and the low bit toggled: a first press reads 0x8001 while held and 1
  // after its release.
  return static_cast<std::uint16_t>((key_down_[vk] ? 0x8000u : 0u) | (key_toggled_[vk] ? 1u : 0u));
}

bool HeadlessWindow::PutClipboard(const std::string* utf8_text, const std::vector<std::uint8_t>& bmp_file) {
  if (fail_clipboard_ || (!utf8_text && bmp_file.empty())) return false;
  ++clipboard_puts_;
  // Replaces the whole contents, so putting a picture alone removes earlier text. A non-null empty
  // string still counts as text.
  clipboard_ = {utf8_text != nullptr, utf8_text ? *utf8_text : std::string(), bmp_file};
  return true;
}

bool HeadlessWindow::GetClipboardText(std::string* utf8) {
  if (!clipboard_.has_text) return false;
  *utf8 = clipboard_.text;
  return true;
}

bool HeadlessWindow::SetIcon(const std::uint8_t* rgba, int width, int height) {
  if (!rgba || width <= 0 || height <= 0) return false;
  // Four bytes per pixel, so a 32x32 icon must supply 4096 bytes; they are copied and added after
  // the earlier icons.
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  icons_.push_back({width, height, std::vector<std::uint8_t>(rgba, rgba + n)});
  return true;
}

}  // namespace plat
