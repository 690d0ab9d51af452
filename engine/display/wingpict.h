// The screen surface: the picture the frame pipeline paints into and copies
// to the display window, the description of pictures as device-independent
// bitmaps, and the conversion of pictures into host bitmaps and masks (for
// the window icon and cursors).
//
// The accelerated-surface library ("WING32.DLL") does not exist here, so
// `WinG_load` always fails and every surface is the plain-memory form,
// copied to the window through the screen device's `setDIBits`.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/display/geometry.h"
#include "engine/display/pict.h"
#include "engine/display/screen_device.h"

class ScratchBuffer;

// Automatic colour usage: indexes on the palette device, colours in
// true-colour mode.
constexpr int kDibAutoColors = -1;

// Where and how the screen surface is copied; the display window fills it
// in (the device, the display origin inside the client area, its state).
struct ScreenTarget {
  ScreenDevice* device = nullptr;  // null: nothing to copy to
  bool hidden = false;
  Point origin;  // centring plus menu-bar shift
  // Called before a copy: animates the window palette when it changed and
  // answers whether it did.
  bool (*animateIfChanged)() = nullptr;
  int settleMs = 0;  // wait after a palette change
  bool outlines = false;
  int outlineHoldMs = 0;
  // Waits; null does not wait (tests).
  void (*sleepMs)(int ms) = nullptr;
};
ScreenTarget& ScreenTarget_get();

bool WinG_load();
void WinG_release();

// Fills the header for the picture (or none) and the colour table for the
// usage (kDibRgbColors: the device's colour table; kDibPalColors: the
// indexes 0..255; kDibAutoColors: by the device's mode).
void DibInfo_fill(DibInfo& info, const Pict* pict, int usage);

class WinGPict : public Pict {
 public:
  WinGPict() = default;
  WinGPict(std::int32_t width, std::int32_t height);
  ~WinGPict() override;
  WinGPict(const WinGPict&) = delete;
  WinGPict& operator=(const WinGPict&) = delete;

  void destroy(int flags) override;
  // Rows of (width + 3) rounded down to a multiple of 4 bytes, stored
  // bottom-up in one block outside the cache. Answers 0, or 1 when the
  // block cannot be had (the picture is then empty).
  int setSize(std::int32_t width, std::int32_t height) override;
  // Copies the rectangle `from` of this picture to `to` (display
  // coordinates) in the window; the rectangle is cut to the picture, the
  // device cuts it to the window.
  void blit(PictPoint to, PictRect from) override;
  void reserved() override;
  bool prepare() override { return true; }

 private:
  void freeMemory();
  void drawOutline(int left, int top, int width, int height);

  void* memory_ = nullptr;
};

// A picture laid out as a bottom-up device-independent bitmap with rows of
// a multiple of 4 bytes.
class DibPict : public Pict {
 public:
  DibPict(std::int32_t width, std::int32_t height);
  // A copy of `source` through the colour table (`length` entries; indexes
  // past them stay as they are; null: no remapping). A transparent source's
  // 255 pixels become `transparentIndex()`: 255, or 128 when `checkStatic`
  // is set and the table sends 0 to a static colour (below 10 or above 245).
  DibPict(Pict& source, const std::uint8_t* table, int length, bool checkStatic);

  int setSize(std::int32_t width, std::int32_t height) override;
  std::uint8_t transparentIndex() const { return transparentIndex_; }

 private:
  std::uint8_t transparentIndex_ = 255;
};

// A host bitmap: 1 bit per pixel (a mask; rows padded to 16 bits, the
// leftmost pixel in the top bit, 1 = white) or 32 bits per pixel
// (0x00RRGGBB little-endian), rows top-down.
struct HostBitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t widthBytes = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitsPerPixel = 0;
  std::vector<std::uint8_t> bits;
};

// The picture as a host bitmap of `width` x `height` (not smaller than the
// picture); colour table entries all become `single` when it is not -1 and
// entry `transparentIndex` becomes `transparentValue` for a transparent
// picture; the area outside the picture is white (value non-zero) or black.
HostBitmap Pict_toHBITMAP(Pict& pict, std::int32_t width, std::int32_t height, int transparentIndex,
                          int transparentValue, int single, bool mask);
// The same bitmap's bits copied into the scratch buffer (resized to them);
// the description goes to `info` when given.
void Pict_toBitmapBits(Pict& pict, std::int32_t width, std::int32_t height, ScratchBuffer& scratch,
                       int transparentIndex, int transparentValue, int single, bool mask, HostBitmap* info);
