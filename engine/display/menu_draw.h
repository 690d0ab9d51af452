// The window menu drawn by the engine: the bar along the window's top, the
// drop-downs under it and popups at a point, drawn as RGB pictures (text by
// FreeType in DejaVu Sans) and written into the window's surface; and the
// modal tracking of a drop-down by mouse and keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/display/menus.h"
#include "platform/window.h"

constexpr int kMenuBarHeight = 20;
constexpr int kMenuRowHeight = 18;
constexpr int kMenuSeparatorHeight = 8;

// The colours of menus.
struct MenuColors {
  std::uint8_t face[3] = {224, 224, 224};
  std::uint8_t text[3] = {0, 0, 0};
  std::uint8_t grayed[3] = {128, 128, 128};
  std::uint8_t hotFace[3] = {48, 96, 192};
  std::uint8_t hotText[3] = {255, 255, 255};
  std::uint8_t shadow[3] = {128, 128, 128};
  std::uint8_t light[3] = {255, 255, 255};
};
const MenuColors& Menu_colors();

// Rows of 8-bit RGB triples, top row first.
struct MenuImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const {
    return rgb.data() +
           (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  }
};

// The title cells of the bar, from its left edge.
std::vector<plat::ScreenRect> MenuDraw_barCells(const MenuTree& tree);
// The rows of a drop-down, from its top-left corner, and its size.
std::vector<plat::ScreenRect> MenuDraw_rows(const MenuTree& tree, plat::ScreenPoint* size);
// The column where a drop-down's check marks go, and where its texts start.
constexpr int kMenuCheckLeft = 4;
constexpr int kMenuTextLeft = 20;

// The bar `width` pixels wide (hot: the highlighted cell, -1 none).
MenuImage MenuDraw_bar(const MenuTree& tree, int width, int hot);
// A drop-down (hot: the highlighted row, -1 none).
MenuImage MenuDraw_dropDown(const MenuTree& tree, int hot);

// Writes the image into the window's surface at a client point (clipped;
// nothing without a surface of 15 bits or more).
void MenuDraw_present(const MenuImage& image, plat::ScreenPoint at);

// Drawing shared with the desktop's other pictures (the printing dialog).
MenuImage MenuDraw_newImage(int width, int height, const std::uint8_t* rgb);
void MenuDraw_fill(MenuImage& image, const plat::ScreenRect& r, const std::uint8_t* rgb);
// A text in the local code page ('&' underlines the next character, "&&"
// is one '&'): its width, and drawn with its left edge at x, centred in the
// row from `top`, `height` high.
int MenuDraw_textWidth(const std::string& local);
void MenuDraw_text(MenuImage& image, const std::string& local, int x, int top, int height,
                   const std::uint8_t* rgb);

// The window surface's bytes under a client rectangle (clipped), to put
// back later.
struct SurfaceSave {
  plat::ScreenRect area;
  int rowBytes = 0;
  std::vector<std::uint8_t> bytes;
};
SurfaceSave MenuDraw_save(plat::ScreenRect area);
// Puts the bytes back (nothing when the surface changed its size since).
void MenuDraw_restore(const SurfaceSave& saved);
void MenuDraw_presentBar(const MenuTree& tree, plat::ScreenPoint at);
// The bar as last drawn by MenuDraw_presentBar, drawn again at a client
// point (nothing before the first).
void MenuDraw_presentBarAgain(plat::ScreenPoint at);

// Tracks a drop-down at a client point until a choice (its command id) or
// a cancel (0): draws, takes the window's messages, runs the polled
// procedures between them. What it drew over is put back.
int MenuTrack_popUp(const MenuTree& tree, plat::ScreenPoint at);
// The same for the bar's drop-downs, starting with the cell `cell`; the
// pointer moving over another title switches to its drop-down.
int MenuTrack_bar(const MenuTree& bar, plat::ScreenPoint barOrigin, int cell);
