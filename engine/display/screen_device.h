// The engine's screen as a 256-colour palette device over the window
// service's surface, which has no 8-bit form.
//
// The device keeps an 8-bit shadow of the whole surface and the logical
// palette (256 entries and, in step, the device-independent colour table).
// Drawing with palette indexes writes the shadow and converts the drawn
// area through the logical palette into the surface; animating the palette
// reconverts every pixel, as palette hardware would recolour the screen.
// In true-colour mode colours are written to the surface as they are.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/window.h"
#include "platform/zeroed_block.h"

// The usage of a device-independent colour table: palette indexes or
// colours.
constexpr int kDibRgbColors = 0;
constexpr int kDibPalColors = 1;

// A device-independent 8-bit bitmap's description: the header fields and
// 256 colour entries (indexes for kDibPalColors, 0x00RRGGBB for
// kDibRgbColors). A positive height is a bottom-up bitmap.
struct DibInfo {
  std::uint32_t headerSize = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 8;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t colorsUsed = 256;
  std::uint32_t colorsImportant = 0;
  std::array<std::uint32_t, 256> colors{};
  int usage = kDibPalColors;
};

class ScreenDevice {
 public:
  explicit ScreenDevice(plat::Window& window) : window_(window) {}

  // Takes the window's current surface; false when there is none or its
  // layout is not one the device can write (16, 24 or 32 bits).
  bool attach();
  bool attached() const { return width_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  plat::Window& window() { return window_; }

  bool trueColour() const { return trueColour_; }
  void setTrueColour(bool on) { trueColour_ = on; }

  // The logical palette; entries outside 0..255 are ignored. The screen
  // shows new entries only once the palette is animated.
  void setEntries(int first, int count, const plat::PaletteEntry* entries);
  const plat::PaletteEntry& entry(int i) const { return entries_[static_cast<std::size_t>(i & 255)]; }
  // The device-independent table: blue, green, red, 0 as 0x00RRGGBB.
  std::uint32_t colour(int i) const;
  // The colour the screen shows for an index.
  std::uint32_t shownColour(int i) const;
  // Takes the logical palette into the display and reconverts every pixel
  // drawn with an index through it.
  void animate();

  // Copies rows of an 8-bit DIB to the device: the w x h block at (srcX,
  // srcY) of the bitmap (y counted from the bottom row for a bottom-up
  // one) goes to (destX, destY). The bitmap's rows are `startLine` to
  // `startLine + lines - 1` at `bits`, each `rowBytes` long. Everything is
  // cut to the bitmap and to the surface; answers the rows copied.
  int setDIBits(int destX, int destY, int w, int h, int srcX, int srcY, int startLine, int lines,
                const std::uint8_t* bits, std::int64_t rowBytes, const DibInfo& info);
  // Fills the rectangle (edges included) with a palette index.
  void fillIndex(int left, int top, int right, int bottom, std::uint8_t index);
  // Fills the rectangle (edges included) with a colour (0x00RRGGBB) as it
  // is; the shadow takes the colour's nearest index. For true colour.
  void fillColour(int left, int top, int right, int bottom, std::uint32_t rgb);
  // Inverts each listed pixel once (the index bits on the palette device,
  // the colour bits in true colour); points outside are skipped.
  void invertPixels(const std::vector<plat::ScreenPoint>& points);

  // The 8-bit shadow, row by row; and a copy of it, for inspection.
  std::span<const std::uint8_t> shadowRows() const {
    return {shadow_, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)};
  }
  std::vector<std::uint8_t> shadow() const {
    const std::span<const std::uint8_t> rows = shadowRows();
    return {rows.begin(), rows.end()};
  }
  std::uint8_t indexAt(int x, int y) const {
    return shadow_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }

 private:
  // Converts the area (exclusive right and bottom, inside the surface)
  // into the surface.
  void present(const plat::ScreenRect& area);
  std::uint32_t pack(std::uint32_t rgb) const;
  std::uint8_t nearestIndex(std::uint32_t rgb) const;
  void fill(int left, int top, int right, int bottom, std::uint8_t index, std::uint32_t rgb);

  plat::Window& window_;
  int width_ = 0;
  int height_ = 0;
  int bytesPerPixel_ = 0;
  struct Channel {
    int shift = 0;
    int bits = 0;
  };
  Channel red_, green_, blue_;
  bool trueColour_ = false;
  std::array<plat::PaletteEntry, 256> entries_{};
  std::array<std::uint32_t, 256> shown_{};  // what the display shows, 0x00RRGGBB
  // The shadow and what each pixel shows in true-colour mode (0x00RRGGBB):
  // zeroed memory whose pages nothing touches before they are drawn on.
  plat::ZeroedBlock shadowBlock_;
  plat::ZeroedBlock directBlock_;
  std::uint8_t* shadow_ = nullptr;
  std::uint32_t* direct_ = nullptr;
};
