// The main program's screen: chooses and sets a display mode on the window
// service, owns the screen surface and its palette, keeps the 32-bit work
// buffer the product draws every frame into, and presents rectangles of it
// through the converter chosen for the surface's pixel format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mainprog/pixel_convert.h"
#include "platform/lowmem.h"
#include "platform/window.h"

struct PresentRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;   // exclusive
  std::int32_t bottom = 0;  // exclusive
};

class CDisplaySurface {
 public:
  static constexpr int kMaxModes = 100;
  // Texts of the display's messages, by string id.
  static const char* MessageText(int id);

  CDisplaySurface() = default;
  ~CDisplaySurface();
  CDisplaySurface(const CDisplaySurface&) = delete;
  CDisplaySurface& operator=(const CDisplaySurface&) = delete;

  // Sets the display up; depth 0 asks for the deepest mode. Failures show
  // their message (most of them) and answer false.
  bool SetMode(plat::Window* window, bool windowed, std::int32_t width, std::int32_t height,
               std::int32_t depth);
  // Sets the display up again when `windowed` differs from the current mode;
  // failure shows "Can't change mode" and answers false.
  bool ChangeMode(bool windowed);
  // The 32-bit work buffer (null before the first successful set-up).
  std::uint32_t* LockWorkBuffer() { return work_buffer_; }
  // Converts a rectangle of the work buffer (null: the whole screen) onto
  // the screen. False only when no display is open.
  bool Present(const PresentRect* rect = nullptr);
  void SetPaletteEntries(const std::uint8_t* entries, std::int32_t first, std::int32_t count);
  void ApplyPalette();
  bool RestoreSurfaces();
  // The brightness level for fades; a new level with `redraw` presents the
  // whole screen again.
  void SetBrightness(std::int32_t level, std::int32_t redraw);

  void SetMessageCaption(std::string caption) { caption_ = std::move(caption); }

  bool Windowed() const { return windowed_; }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t Depth() const { return depth_; }
  bool DisplayOpen() const { return display_open_; }
  ConverterKind Converter() const { return converter_kind_; }
  const PixelFormatRecord& Format() const { return format_; }
  const std::vector<plat::DisplayMode>& Modes() const { return modes_; }
  const plat::PaletteEntry* PaletteEntries() const { return palette_entries_; }
  plat::Window* Window() const { return window_; }

 private:
  void ReleaseAll();
  void RestoreDisplayModeRepeatedly();
  void ShowMessage(int id);
  bool AllocateWorkBuffer();

  plat::PaletteEntry palette_entries_[256] = {};
  bool windowed_ = true;
  plat::Window* window_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t depth_ = 0;
  bool display_open_ = false;
  plat::LowBlock work_block_;
  std::uint32_t* work_buffer_ = nullptr;
  PixelFormatRecord format_;
  ConverterKind converter_kind_ = ConverterKind::kNone;
  PixelConverter converter_ = ConverterFor(ConverterKind::kNone);
  std::vector<plat::DisplayMode> modes_;
  std::string caption_ = "dabblix";
};
