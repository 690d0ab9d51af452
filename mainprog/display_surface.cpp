/*
 * Opens a window service's display, picks a mode and a converter, and copies rectangles of a
 * 32-bit picture in memory to the screen surface. SetMode comes first: until a display is open,
 * Present, the palette calls and RestoreSurfaces return at once on display_open_. Present clips a
 * rectangle of the work buffer and hands it to converter_; SetPaletteEntries stores colours that
 * ApplyPalette then sends. ReleaseAll gives the display back but leaves the work buffer, so
 * switching between windowed and full screen at the same size keeps the picture.
 */
#include "mainprog/display_surface.h"

#include <algorithm>

#include "platform/msgbox.h"

namespace {

constexpr std::uint8_t PC_RESERVED = 0x01;
// A display-mode restore that keeps failing is given up after this many tries.
constexpr int kRestoreTries = 100;

int AccessMessage(plat::AccessResult r) {
  switch (r) {
    case plat::AccessResult::kExclusiveModeAlreadySet:
      return 20;
    case plat::AccessResult::kWindowAlreadySet:
      return 21;
    case plat::AccessResult::kWindowSubclassed:
      return 22;
    case plat::AccessResult::kInvalidObject:
      return 23;
    case plat::AccessResult::kInvalidParams:
      return 24;
    case plat::AccessResult::kOutOfMemory:
      return 25;
    default:
      return 26;
  }
}

}  // namespace

const char* CDisplaySurface::MessageText(int id) {
  switch (id) {
    case 11:
      return "Your video driver does not support HiColor and True Color modes ?!";
    case 20:
      return "DirectDraw error : DDERR_EXCLUSIVEMODEALREADYSET";
    case 21:
      return "DirectDraw error : DDERR_HWNDALREADYSET";
    case 22:
      return "DirectDraw error : DDERR_HWNDSUBCLASSED";
    case 23:
      return "DirectDraw error : DDERR_INVALIDOBJECT";
    case 24:
      return "DirectDraw error : DDERR_INVALIDPARAMS";
    case 25:
      return "DirectDraw error : Not enough memory";
    case 26:
      return "DirectDraw error : Unknown error";
    case 27:
      return "Can't create DirectDraw object";
    default:
      return "";
  }
}

CDisplaySurface::~CDisplaySurface() {
  // window_ is not null while display_open_ is true, since SetMode sets the flag after a
  // successful open; the window must therefore outlive an open display.
  if (display_open_) {
    window_->SetExclusive(false);
    RestoreDisplayModeRepeatedly();
    ReleaseAll();
  }
}

void CDisplaySurface::ShowMessage(int id) { plat::ShowMessageBox(MessageText(id), caption_, plat::MB_OK); }

void CDisplaySurface::RestoreDisplayModeRepeatedly() {
  for (int i = 0; i < kRestoreTries && !window_->RestoreDisplayMode(); ++i) {
  }
}

void CDisplaySurface::ReleaseAll() {
  if (!window_) return;
  window_->ReleasePalette();
  window_->ReleaseSurface();
  window_->CloseDisplay();
  display_open_ = false;
  converter_kind_ = ConverterKind::kNone;
  converter_ = ConverterFor(ConverterKind::kNone);
}

// A 640 by 480 picture takes 481 * 640 * 4 + 16 = 1231376 bytes. The sum is done in 64 bits, and a
// negative size that wraps it is still refused by the sign tests below.
bool CDisplaySurface::AllocateWorkBuffer() {
  // One spare row after the picture and 16 spare bytes before it.
  const std::uint64_t bytes =
      (static_cast<std::uint64_t>(height_) + 1) * static_cast<std::uint64_t>(width_) * 4 + 16;
  // A set-up at the same size keeps the buffer: its address, which the
  // drawing components were given, and the picture stay valid.
  if (work_block_ && work_block_.size() == bytes && width_ > 0 && height_ > 0) return true;
  // Cleared before the old block goes, so a failure below leaves a null pointer for LockWorkBuffer
  // and Present rather than one into freed memory.
  work_buffer_ = nullptr;
  work_block_ = plat::LowBlock();
  if (width_ <= 0 || height_ <= 0 || bytes > (std::uint64_t{1} << 31)) return false;
  work_block_ = plat::LowBlock(static_cast<std::size_t>(bytes));
  if (!work_block_) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(work_block_.get());
  // Adds 16 and rounds down to a multiple of 8, so the picture starts 9 to 16 bytes into the
  // block: a block at 0x1004 gives 0x1010.
  work_buffer_ = reinterpret_cast<std::uint32_t*>((start + 16) & ~std::uintptr_t{7});
  return true;
}

bool CDisplaySurface::SetMode(plat::Window* window, bool windowed, std::int32_t width, std::int32_t height,
                              std::int32_t depth) {
  depth_ = depth;
  // Acts on the previous window_, so it has to run before the new pointer is stored.
  if (display_open_) ReleaseAll();
  window_ = window;
  if (!window_ || !window_->OpenDisplay()) {
    ShowMessage(27);
    return false;
  }
  display_open_ = true;
  width_ = width;
  height_ = height;
  windowed_ = windowed;

  const plat::AccessResult access = window_->SetExclusive(true);
  if (access != plat::AccessResult::kOk) {
    window_->SetExclusive(false);
    RestoreDisplayModeRepeatedly();
    ReleaseAll();
    ShowMessage(AccessMessage(access));
    return false;
  }

  modes_.clear();
  for (const plat::DisplayMode& m : window_->EnumModes()) {
    // A size that no surface may have is no mode, whoever lists it.
    if (m.width == width_ && m.height == height_ && m.bits_per_pixel >= 9 &&
        plat::SurfaceSizeAllowed(m.width, m.height))
      modes_.push_back(m);
    if (modes_.size() >= static_cast<std::size_t>(kMaxModes)) break;
  }
  // Deepest mode first, so front() has the greatest depth and back() the smallest; the choices
  // below depend on that order.
  std::stable_sort(modes_.begin(), modes_.end(), [](const plat::DisplayMode& a, const plat::DisplayMode& b) {
    return a.bits_per_pixel > b.bits_per_pixel;
  });
  // Without any mode of 16 bits or more the product cannot run, whatever
  // depth was asked for.
  if (modes_.empty() || modes_.front().bits_per_pixel < 16) {
    ReleaseAll();
    ShowMessage(11);
    return false;
  }
  if (depth_ == 0) depth_ = modes_.front().bits_per_pixel;
  // A request below 16 bits takes the shallowest mode of the list: with 32, 24 and 16 bits on
  // offer, 8 becomes 16. A depth of 0 was replaced above and does not get here.
  if (depth_ < 16) {
    const plat::DisplayMode& last = modes_.back();
    if (last.bits_per_pixel < 16) {
      ReleaseAll();
      ShowMessage(11);
      return false;
    }
    width_ = last.width;
    height_ = last.height;
    depth_ = last.bits_per_pixel;
  }

  bool mode_set = false;
  if (windowed_) {
    window_->SetClientSize(width_, height_);
    // In a window the picture size goes to the client area alone; the display keeps the desktop's
    // size and takes just the depth from depth_.
    const plat::ScreenPoint desk = window_->DesktopSize();
    mode_set = window_->SetDisplayMode({desk.x, desk.y, depth_}, true);
  } else {
    const plat::DisplayMode wanted{width_, height_, depth_};
    if (std::find(modes_.begin(), modes_.end(), wanted) != modes_.end()) {
      mode_set = window_->SetDisplayMode(wanted, false);
    } else {
      // The wanted mode is not listed: try from the shallowest mode of at least 16 bits upwards.
      // Asked for 24 with 32 and 16 listed, 16 is tried first, then 32.
      for (auto it = modes_.rbegin(); it != modes_.rend() && !mode_set; ++it) {
        if (it->bits_per_pixel < 16) continue;
        if (window_->SetDisplayMode(*it, false)) {
          width_ = it->width;
          height_ = it->height;
          depth_ = it->bits_per_pixel;
          mode_set = true;
        }
      }
    }
  }
  if (!mode_set || !window_->CreateSurface()) {
    ReleaseAll();
    return false;
  }
  format_ = PixelFormatRecord{};
  converter_kind_ = ChooseConverter(window_, &format_);
  converter_ = ConverterFor(converter_kind_);
  if (!AllocateWorkBuffer() || !RestoreSurfaces()) {
    ReleaseAll();
    return false;
  }

  // Palette: black with white at 255 (a Linux desktop has no system palette
  // to read over it).
  std::uint8_t entries[256 * 4] = {};
  entries[255 * 4 + 0] = entries[255 * 4 + 1] = entries[255 * 4 + 2] = 255;
  if (!window_->HasPalette()) {
    plat::PaletteEntry initial[256];
    for (int i = 0; i < 256; ++i) initial[i] = {entries[i * 4], entries[i * 4 + 1], entries[i * 4 + 2], 0};
    if (!window_->CreatePalette(initial)) return false;  // surfaces stay held
  }
  SetPaletteEntries(entries, 0, 256);
  ApplyPalette();

  Present();
  Present();
  return true;
}

// SetMode closes the open display itself. It is given the current size and depth, so
// AllocateWorkBuffer finds the same byte count and keeps the picture.
bool CDisplaySurface::ChangeMode(bool windowed) {
  if (windowed == windowed_) return true;
  if (window_) {
    window_->ReleaseSurface();
    window_->ReleasePalette();
  }
  if (!SetMode(window_, windowed, width_, height_, depth_)) {
    plat::ShowMessageBox("Can't change mode", caption_, plat::MB_OK);
    return false;
  }
  return true;
}

bool CDisplaySurface::Present(const PresentRect* rect) {
  if (!display_open_) return false;
  if (!work_buffer_) return true;
  // Source: the rectangle, clipped to the work buffer.
  std::int64_t l = 0, t = 0, r = width_, b = height_;
  if (rect) {
    l = std::max<std::int64_t>(rect->left, 0);
    t = std::max<std::int64_t>(rect->top, 0);
    r = std::min<std::int64_t>(rect->right, width_);
    b = std::min<std::int64_t>(rect->bottom, height_);
  }
  // Destination: the same rectangle, moved to the client area's screen
  // position when windowed, and clipped to the surface.
  plat::SurfaceLayout layout;
  if (!window_->GetLayout(&layout)) return true;
  std::int64_t dx = 0, dy = 0;
  if (windowed_) {
    const plat::ScreenPoint o = window_->ClientOrigin();
    dx = o.x;
    dy = o.y;
  }
  // With the client area at (-50, 30) and a 1024 by 768 surface, a 640 by 480 picture is cut to
  // columns 50 to 640 and lands at 0 to 590 across and 30 to 510 down.
  l = std::max<std::int64_t>(l, -dx);
  t = std::max<std::int64_t>(t, -dy);
  r = std::min<std::int64_t>(r, layout.width - dx);
  b = std::min<std::int64_t>(b, layout.height - dy);
  if (r <= l || b <= t) return true;

  const plat::ScreenRect dest{static_cast<int>(l + dx), static_cast<int>(t + dy), static_cast<int>(r + dx),
                              static_cast<int>(b + dy)};
  std::uint8_t* pixels = nullptr;
  int pitch = 0;
  plat::LockResult lr;
  while ((lr = window_->LockSurface(dest, &pixels, &pitch)) == plat::LockResult::kStillDrawing) {
  }
  // Nothing is copied in this call; the rectangle appears with a later Present.
  if (lr == plat::LockResult::kSurfaceLost) {
    RestoreSurfaces();
    return true;
  }
  if (lr != plat::LockResult::kOk) return true;
  const std::uint32_t* src = work_buffer_ + (t * width_ + l);
  converter_(pixels, pitch, src, width_ * 4, static_cast<std::int32_t>(r - l),
             static_cast<std::int32_t>(b - t), format_);
  window_->UnlockSurface();
  return true;
}

void CDisplaySurface::SetPaletteEntries(const std::uint8_t* entries, std::int32_t first, std::int32_t count) {
  if (!display_open_ || !entries || count < 1) return;
  // A range that leaves the palette changes nothing.
  if (first < 0 || static_cast<std::int64_t>(first) + count > 256) return;
  for (std::int32_t i = 0; i < count; ++i)
    palette_entries_[first + i] = {entries[i * 4], entries[i * 4 + 1], entries[i * 4 + 2], PC_RESERVED};
}

void CDisplaySurface::ApplyPalette() {
  if (!display_open_) return;
  // A refusal is treated as a lost surface. RestoreSurfaces rebuilds an existing palette from
  // palette_entries_, so the new colours go in that way.
  if (!window_->SetPaletteEntries(palette_entries_)) RestoreSurfaces();
}

bool CDisplaySurface::RestoreSurfaces() {
  if (!display_open_) return false;
  if (!window_->RestoreSurface()) return false;
  if (window_->HasPalette()) {
    window_->ReleasePalette();
    if (!window_->CreatePalette(palette_entries_)) return false;
  }
  return true;
}

void CDisplaySurface::SetBrightness(std::int32_t level, std::int32_t redraw) {
  // Clamped before the comparison: 300 at a level of 255 counts as no change and draws nothing.
  level = std::clamp<std::int32_t>(level, 0, 255);
  if (level == GetBrightness()) return;
  SetBrightnessLevel(level);
  if (redraw) Present();
}
