/*
 * Turns a menu tree into RGB pictures of a bar or a drop-down, copies them onto the window's
 * surface, and runs the loop that lets the user choose a row. Layout functions measure the texts
 * and return rectangles, and the drawing and the mouse tests both work from those same rectangles,
 * so a row is hit where it is seen. Text goes through one shared font that caches its glyphs.
 * Tracking keeps a stack of open drop-downs; each saves the surface below it before it is drawn
 * and puts it back when it closes, so they must close in reverse order. The tracker holds pointers
 * into the tree while callbacks and the window procedure run, so the tree must not change until
 * tracking returns.
 */
#include "engine/display/menu_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <map>
#include <memory>

#include "engine/display/lazy_freetype.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/logs.h"

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kFontPixels = 12;
// Added on both sides of a bar title; a separator in the bar is one padding wide and has no text.
constexpr int kBarCellPadding = 8;
constexpr int kDropDownMinWidth = 80;
constexpr int kAccelGap = 16;
// Kept free at the right of each text row, with or without a sub-menu, so the right-aligned parts
// end in one column.
constexpr int kArrowRoom = 20;

// ---- text -------------------------------------------------------------------------

struct Glyph {
  int left = 0;
  // Distance from the baseline up to the first bitmap row, so drawing subtracts it from the
  // baseline.
  int top = 0;
  int width = 0;
  int rows = 0;
  int advance = 0;
  // One byte per pixel, 0 for none to 255 for full cover, in rows of exactly `width` bytes.
  std::vector<std::uint8_t> coverage;
};

class MenuFont {
 public:
  // A missing library or font is logged and leaves face_ null. Glyphs are then empty with no
  // advance, so menus still open and track, but without texts.
  MenuFont() {
    if (FT_Init_FreeType(&lib_) != 0) {
      lib_ = nullptr;
    } else if (FT_New_Face(lib_, kFontPath, 0, &face_) != 0 ||
               FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(kFontPixels)) != 0) {
      face_ = nullptr;
    }
    if (!face_) {
      ZulLog_write(std::string("Menus: cannot open the font ") + kFontPath + "; menu texts are not drawn\n");
    } else {
      // FreeType gives these in 1/64 pixel. The descender is negative below the baseline and is
      // turned positive here; the shift rounds down first, so -200 becomes -4 and then 4.
      ascender_ = static_cast<int>(face_->size->metrics.ascender >> 6);
      descender_ = static_cast<int>(-(face_->size->metrics.descender >> 6));
    }
  }
  // The face belongs to the library, so it has to go first.
  ~MenuFont() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  MenuFont(const MenuFont&) = delete;
  MenuFont& operator=(const MenuFont&) = delete;

  // Loads a character once and keeps the result, also when loading failed, so a missing glyph is
  // not tried again. Map entries do not move, so a returned reference stays good while more glyphs
  // are added.
  const Glyph& glyph(char32_t c) {
    auto found = glyphs_.find(c);
    if (found != glyphs_.end()) return found->second;
    Glyph g;
    // Only the grey format has one coverage byte per pixel, which the copy below relies on; a
    // bitmap in another format leaves the glyph empty.
    if (face_ && FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0 &&
        face_->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const FT_GlyphSlot slot = face_->glyph;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(slot->bitmap.width);
      g.rows = static_cast<int>(slot->bitmap.rows);
      g.advance = static_cast<int>(slot->advance.x >> 6);
      g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.rows));
      // FreeType's rows may be padded, so the source steps by its pitch while the copy is packed
      // by width.
      for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x)
          g.coverage[static_cast<std::size_t>(y * g.width + x)] =
              slot->bitmap.buffer[y * slot->bitmap.pitch + x];
    }
    return glyphs_.emplace(c, std::move(g)).first->second;
  }
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  int ascender_ = 11;
  int descender_ = 3;
  std::map<char32_t, Glyph> glyphs_;
};

// Built at the first use, so the font file is not opened before a menu text is measured or drawn.
MenuFont& Font() {
  static MenuFont font;
  return font;
}

// A menu text: '&' marks the next character (underlined; "&&" is one '&'),
// a tab starts the right-aligned part.
struct Label {
  std::u32string main;
  std::u32string accel;
  // Index into `main` of the underlined character, -1 for none.
  int underline = -1;
};

// Splits and unescapes a menu text. "&Open\tCtrl+O" gives main "Open", underline 0 and accel
// "Ctrl+O"; "Cut && Paste" gives "Cut & Paste" with no underline. With several marks the last one
// in the main part counts, and a single '&' in the right-aligned part is dropped.
Label LabelOf(const std::string& local) {
  std::vector<std::uint16_t> wide(local.size() + 1);
  LocalToUnicode(wide.data(), local.c_str(), wide.size());
  Label label;
  std::u32string* part = &label.main;
  for (std::size_t i = 0; i < wide.size() && wide[i]; ++i) {
    const char32_t c = wide[i];
    if (c == u'\t' && part == &label.main) {
      part = &label.accel;
    } else if (c == u'&' && i + 1 < wide.size() && wide[i + 1]) {
      if (wide[i + 1] == u'&') {
        part->push_back(u'&');
      } else if (part == &label.main) {
        label.underline = static_cast<int>(label.main.size());
      }
      if (wide[i + 1] == u'&') ++i;
    } else {
      part->push_back(c);
    }
  }
  return label;
}

// Adds up the same advances that DrawLabel moves by, so a measured width matches the drawn text.
int TextWidth(const std::u32string& text) {
  int w = 0;
  for (char32_t c : text) w += Font().glyph(c).advance;
  return w;
}

// ---- pictures -----------------------------------------------------------------------

MenuImage NewImage(int width, int height, const std::uint8_t* rgb) {
  MenuImage image;
  image.width = std::max(width, 0);
  image.height = std::max(height, 0);
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  for (std::size_t i = 0; i < image.rgb.size(); i += 3)
    std::copy(rgb, rgb + 3, image.rgb.begin() + static_cast<std::ptrdiff_t>(i));
  return image;
}

// Blends one pixel and ignores points outside the picture, so callers may draw over its edges.
// Adding 127 rounds to nearest: 255 at alpha 128 over 0 gives 32767 / 255 = 128, and alpha 255
// gives the colour exactly.
void Put(MenuImage& image, int x, int y, const std::uint8_t* rgb, int alpha = 255) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  std::uint8_t* p =
      image.rgb.data() +
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3;
  for (int k = 0; k < 3; ++k)
    p[k] = static_cast<std::uint8_t>((rgb[k] * alpha + p[k] * (255 - alpha) + 127) / 255);
}

// Right and bottom are exclusive; an empty or reversed rectangle draws nothing.
void Fill(MenuImage& image, const plat::ScreenRect& r, const std::uint8_t* rgb) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) Put(image, x, y, rgb);
}

// Draws the main text of a label with its top-left corner at (x, top) in a
// row `height` high.
void DrawLabel(MenuImage& image, const std::u32string& text, int underline, int x, int top, int height,
               const std::uint8_t* rgb) {
  MenuFont& font = Font();
  // Centres ascender plus descender in the row. With 11 and 3 in a row 20 high, 3 pixels stay free
  // above and the baseline is at top + 14.
  const int baseline = top + (height - font.ascender() - font.descender()) / 2 + font.ascender();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = font.glyph(text[i]);
    for (int gy = 0; gy < g.rows; ++gy)
      for (int gx = 0; gx < g.width; ++gx) {
        const int a = g.coverage[static_cast<std::size_t>(gy * g.width + gx)];
        if (a) Put(image, x + g.left + gx, baseline - g.top + gy, rgb, a);
      }
    // The line lies one pixel below the baseline and is as wide as the advance. An underline of -1
    // matches no index.
    if (static_cast<int>(i) == underline)
      for (int ux = 0; ux < g.advance; ++ux) Put(image, x + ux, baseline + 1, rgb);
    x += g.advance;
  }
}

// The check mark, 7 x 7.
constexpr const char* kCheckMark[7] = {"......#", ".....##", "#...###", "##.###.",
                                       "#####..", ".###...", "..#...."};

}  // namespace

MenuImage MenuDraw_newImage(int width, int height, const std::uint8_t* rgb) {
  return NewImage(width, height, rgb);
}

void MenuDraw_fill(MenuImage& image, const plat::ScreenRect& r, const std::uint8_t* rgb) {
  Fill(image, r, rgb);
}

// Measures the main part alone; text after a tab is not counted.
int MenuDraw_textWidth(const std::string& local) { return TextWidth(LabelOf(local).main); }

void MenuDraw_text(MenuImage& image, const std::string& local, int x, int top, int height,
                   const std::uint8_t* rgb) {
  const Label label = LabelOf(local);
  DrawLabel(image, label.main, label.underline, x, top, height, rgb);
}

const MenuColors& Menu_colors() {
  static const MenuColors colors;
  return colors;
}

// Gives one cell per row of the tree, separators included, so a cell's index is also its row's
// index. Cells touch each other: a first title 30 pixels wide takes 0 to 46 and the next starts at
// 46. They end one pixel above the bar's bottom, where the shadow line runs.
std::vector<plat::ScreenRect> MenuDraw_barCells(const MenuTree& tree) {
  std::vector<plat::ScreenRect> cells;
  int x = 0;
  for (const MenuRow& row : tree.rows) {
    const int w = row.separator ? kBarCellPadding : TextWidth(LabelOf(row.text).main) + 2 * kBarCellPadding;
    cells.push_back({x, 0, x + w, kMenuBarHeight - 1});
    x += w;
  }
  return cells;
}

// Stacks the rows inside a 2-pixel border and finds the common width. A main text of 60 pixels
// with a right part of 40 needs kMenuTextLeft + 60 + 20 + 16 + 40. Separators add height but no
// width, and a tree with no rows still gives 80 x 4.
std::vector<plat::ScreenRect> MenuDraw_rows(const MenuTree& tree, plat::ScreenPoint* size) {
  std::vector<plat::ScreenRect> rows;
  int width = kDropDownMinWidth;
  int y = 2;
  for (const MenuRow& row : tree.rows) {
    const int h = row.separator ? kMenuSeparatorHeight : kMenuRowHeight;
    // The right edge is not known until the widest row has been measured; the loop at the end
    // fills it in.
    rows.push_back({2, y, 0, y + h});
    y += h;
    if (row.separator) continue;
    const Label label = LabelOf(row.text);
    int w = kMenuTextLeft + TextWidth(label.main) + kArrowRoom;
    if (!label.accel.empty()) w += kAccelGap + TextWidth(label.accel);
    width = std::max(width, w);
  }
  for (plat::ScreenRect& r : rows) r.right = width - 2;
  if (size) *size = {width, y + 2};
  return rows;
}

// `hot` is the index of the highlighted cell, and -1 highlights none. A greyed title keeps its
// grey ink even when it is hot.
MenuImage MenuDraw_bar(const MenuTree& tree, int width, int hot) {
  const MenuColors& c = Menu_colors();
  MenuImage image = NewImage(width, kMenuBarHeight, c.face);
  Fill(image, {0, kMenuBarHeight - 1, width, kMenuBarHeight}, c.shadow);
  const std::vector<plat::ScreenRect> cells = MenuDraw_barCells(tree);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const MenuRow& row = tree.rows[i];
    if (row.separator) continue;
    const bool isHot = static_cast<int>(i) == hot;
    if (isHot) Fill(image, cells[i], c.hotFace);
    const Label label = LabelOf(row.text);
    DrawLabel(image, label.main, label.underline, cells[i].left + kBarCellPadding, cells[i].top,
              cells[i].Height(),
              row.grayed ? c.grayed
              : isHot    ? c.hotText
                         : c.text);
  }
  return image;
}

// Draws in the rectangles of MenuDraw_rows, whose indices match the tree's rows. The hot
// background is filled before the mark, texts and arrow, which would otherwise be painted over.
MenuImage MenuDraw_dropDown(const MenuTree& tree, int hot) {
  const MenuColors& c = Menu_colors();
  plat::ScreenPoint size;
  const std::vector<plat::ScreenRect> rows = MenuDraw_rows(tree, &size);
  MenuImage image = NewImage(size.x, size.y, c.face);
  Fill(image, {0, 0, size.x, 1}, c.shadow);
  Fill(image, {0, size.y - 1, size.x, size.y}, c.shadow);
  Fill(image, {0, 0, 1, size.y}, c.shadow);
  Fill(image, {size.x - 1, 0, size.x, size.y}, c.shadow);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MenuRow& row = tree.rows[i];
    const plat::ScreenRect& r = rows[i];
    if (row.separator) {
      // A dark line with a light one below it looks like a groove. In a separator 8 high they fall
      // on rows 3 and 4.
      const int mid = r.top + r.Height() / 2 - 1;
      Fill(image, {r.left + 2, mid, r.right - 2, mid + 1}, c.shadow);
      Fill(image, {r.left + 2, mid + 1, r.right - 2, mid + 2}, c.light);
      continue;
    }
    const bool isHot = static_cast<int>(i) == hot;
    if (isHot) Fill(image, r, c.hotFace);
    const std::uint8_t* ink = row.grayed ? c.grayed : isHot ? c.hotText : c.text;
    if (row.checked) {
      const int top = r.top + (r.Height() - 7) / 2;
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
          if (kCheckMark[y][x] == '#') Put(image, kMenuCheckLeft + x, top + y, ink);
    }
    const Label label = LabelOf(row.text);
    DrawLabel(image, label.main, label.underline, kMenuTextLeft, r.top, r.Height(), ink);
    // Measured back from the right edge so that these parts end together, just before the arrow's
    // room.
    if (!label.accel.empty())
      DrawLabel(image, label.accel, -1, r.right - kArrowRoom - TextWidth(label.accel), r.top, r.Height(),
                ink);
    if (row.popup) {
      // Builds a triangle pointing right from four columns, 7, 5, 3 and 1 pixels high, centred on
      // `mid`.
      const int mid = r.top + r.Height() / 2;
      for (int k = 0; k < 4; ++k)
        Fill(image, {r.right - 10 + k, mid - 3 + k, r.right - 9 + k, mid + 4 - k}, ink);
    }
  }
  return image;
}

// ---- the window's surface --------------------------------------------------------------

namespace {

// Clips the area to the surface and fills the layout. False means there is nothing to do: no
// window or surface, fewer than 15 bits per pixel (no colour masks to build pixels from), or
// nothing left after clipping.
bool SurfaceArea(plat::ScreenRect* area, plat::SurfaceLayout* layout) {
  plat::Window* w = VgaWin_Window();
  if (!w || !w->HasSurface() || !w->GetLayout(layout) || layout->bits_per_pixel < 15) return false;
  area->left = std::max(area->left, 0);
  area->top = std::max(area->top, 0);
  area->right = std::min(area->right, layout->width);
  area->bottom = std::min(area->bottom, layout->height);
  return !area->Empty();
}

// The callers treat the result as the address of the area's top-left pixel, not the surface's. On
// null they return without unlocking; otherwise each unlocks when its copy is done.
std::uint8_t* Lock(const plat::ScreenRect& area, int* pitch) { return VgaWin_LockArea(area, pitch); }

// Fits an 8-bit colour value into the place its mask gives. For mask 0xF800, 5 bits at shift 11,
// 255 becomes 31 and then 0xF800; a field wider than 8 bits shifts the value up instead. The
// mask's bits must be adjacent.
std::uint32_t Field(std::uint8_t v, std::uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = bits >= 8 ? std::uint32_t(v) << (bits - 8) : std::uint32_t(v) >> (8 - bits);
  return (value << shift) & mask;
}

}  // namespace

// On failure the result has no bytes, which MenuDraw_restore takes as nothing to put back. The
// area stored is the clipped one.
SurfaceSave MenuDraw_save(plat::ScreenRect area) {
  SurfaceSave saved;
  plat::SurfaceLayout layout;
  if (!SurfaceArea(&area, &layout)) return saved;
  int pitch = 0;
  std::uint8_t* p = Lock(area, &pitch);
  if (!p) return saved;
  saved.area = area;
  saved.rowBytes = area.Width() * (layout.bits_per_pixel + 7) / 8;
  for (int y = 0; y < area.Height(); ++y)
    saved.bytes.insert(saved.bytes.end(), p + y * pitch, p + y * pitch + saved.rowBytes);
  VgaWin_Window()->UnlockSurface();
  return saved;
}

void MenuDraw_restore(const SurfaceSave& saved) {
  plat::ScreenRect area = saved.area;
  plat::SurfaceLayout layout;
  // The saved area was already clipped, so clipping it again changes it only if the surface has
  // become smaller. The saved rows would then not fit, and nothing is written.
  if (saved.bytes.empty() || !SurfaceArea(&area, &layout) || !(area == saved.area)) return;
  int pitch = 0;
  std::uint8_t* p = Lock(area, &pitch);
  if (!p) return;
  for (int y = 0; y < area.Height(); ++y)
    std::copy_n(saved.bytes.begin() + static_cast<std::ptrdiff_t>(y) * saved.rowBytes, saved.rowBytes,
                p + y * pitch);
  VgaWin_Window()->UnlockSurface();
}

// Converts the picture to the surface's pixel format and copies the part that is visible.
void MenuDraw_present(const MenuImage& image, plat::ScreenPoint at) {
  plat::ScreenRect area{at.x, at.y, at.x + image.width, at.y + image.height};
  plat::SurfaceLayout layout;
  if (!SurfaceArea(&area, &layout)) return;
  int pitch = 0;
  std::uint8_t* p = Lock(area, &pitch);
  if (!p) return;
  const int bytes = (layout.bits_per_pixel + 7) / 8;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      // Measured from the unclipped origin, so a picture placed at x = -5 starts with its column 5
      // at the surface's left edge.
      const std::uint8_t* rgb = image.at(x - at.x, y - at.y);
      const std::uint32_t v =
          Field(rgb[0], layout.red_mask) | Field(rgb[1], layout.green_mask) | Field(rgb[2], layout.blue_mask);
      std::uint8_t* out = p + (y - area.top) * pitch + (x - area.left) * bytes;
      // Writes the low byte first: 0xF800 in a 16-bit pixel is stored as 0x00, 0xF8.
      for (int k = 0; k < bytes; ++k) out[k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  VgaWin_Window()->UnlockSurface();
}

namespace {
// The bar as last drawn by MenuDraw_presentBar, kept so it can be shown again without its tree.
MenuImage& LastBar() {
  static MenuImage bar;
  return bar;
}
}  // namespace

void MenuDraw_presentBar(const MenuTree& tree, plat::ScreenPoint at) {
  LastBar() = MenuDraw_bar(tree, VgaWin_DisplaySize().x, -1);
  MenuDraw_present(LastBar(), at);
}

// Does nothing until a bar with some width has been presented.
void MenuDraw_presentBarAgain(plat::ScreenPoint at) {
  if (LastBar().width > 0) MenuDraw_present(LastBar(), at);
}

// ---- tracking ----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kWmQuit = 0x0012;
constexpr std::uint32_t kVkF10 = 0x79;
// Waits of up to 10 ms with no input before tracking gives up (ten minutes).
constexpr long kIdleWaits = 60000;
constexpr int kWaitMs = 10;
// Also the value callers get when nothing was chosen, so a row with id 0 cannot be told from a
// cancel.
constexpr int kCancel = 0;
// Shares its range with row ids: a row with id -1 would leave the menu open when chosen.
constexpr int kGoOn = -1;

// One open drop-down. `rows` are relative to `at`, and `hot` indexes both `rows` and the tree's
// rows.
struct Level {
  const MenuTree* tree = nullptr;
  plat::ScreenPoint at;
  plat::ScreenPoint size;
  std::vector<plat::ScreenRect> rows;
  int hot = -1;
  SurfaceSave under;
};

bool Inside(const plat::ScreenRect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Runs one tracking session, with a bar or, when bar_ is null, for a free pop-up. The caller opens
// the first menu and then calls run(), which returns the chosen id or 0 and leaves no drop-down
// open.
class Tracker {
 public:
  Tracker(const MenuTree* bar, plat::ScreenPoint barAt) : bar_(bar), barAt_(barAt) {
    if (bar_) cells_ = MenuDraw_barCells(*bar_);
  }
  ~Tracker() { closeFrom(0); }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  void open(const MenuTree* tree, plat::ScreenPoint at) {
    Level level;
    level.tree = tree;
    level.rows = MenuDraw_rows(*tree, &level.size);
    plat::SurfaceLayout layout;
    plat::Window* w = VgaWin_Window();
    if (w && w->GetLayout(&layout)) {
      // Moves the menu back inside the surface: 100 pixels wide at x 600 on a surface of 640 opens
      // at 540. One larger than the surface starts at 0 and is cut off at the far side.
      at.x = std::max(0, std::min(at.x, layout.width - level.size.x));
      at.y = std::max(0, std::min(at.y, layout.height - level.size.y));
    }
    level.at = at;
    // Must come before the draw below, or the menu would save its own pixels and stay visible
    // after closing.
    level.under = MenuDraw_save({at.x, at.y, at.x + level.size.x, at.y + level.size.y});
    levels_.push_back(std::move(level));
    draw(levels_.back());
  }
  // Closes from the top of the stack down, because a later level's saved pixels can include parts
  // of an earlier menu. Levels below k stay open.
  void closeFrom(std::size_t k) {
    while (levels_.size() > k) {
      MenuDraw_restore(levels_.back().under);
      levels_.pop_back();
    }
  }
  // Makes a bar cell current; `cell` must be a valid index. Old drop-downs go first, so their
  // restored pixels cannot cover the newly drawn bar. A greyed cell, or one without a sub-menu,
  // becomes current with no level open, which is why the key handling allows for an empty stack.
  void openCell(int cell) {
    closeFrom(0);
    cell_ = cell;
    MenuDraw_present(MenuDraw_bar(*bar_, VgaWin_DisplaySize().x, cell_), barAt_);
    const MenuRow& row = bar_->rows[static_cast<std::size_t>(cell)];
    if (row.popup && !row.grayed)
      open(row.popup.get(),
           {barAt_.x + cells_[static_cast<std::size_t>(cell)].left, barAt_.y + kMenuBarHeight});
  }

  // Handles messages until one gives a result. With none waiting it runs the callprocs, so
  // scheduled work goes on while a menu is open, then waits briefly. `idle` counts empty polls in
  // a row, and any message sets it back to 0.
  int run() {
    plat::Window* w = VgaWin_Window();
    if (!w) return kCancel;
    for (long idle = 0; idle < kIdleWaits;) {
      plat::WinMessage m;
      if (!w->PeekMessage(&m)) {
        Callproc_runAll();
        w->WaitMessage(kWaitMs);
        ++idle;
        continue;
      }
      idle = 0;
      const int r = handle(m);
      if (r != kGoOn) return finish(r);
    }
    return finish(kCancel);
  }

 private:
  // Restores the surface before drawing the bar without a highlight, so old bar pixels are not
  // left on top.
  int finish(int r) {
    closeFrom(0);
    if (bar_) MenuDraw_present(MenuDraw_bar(*bar_, VgaWin_DisplaySize().x, -1), barAt_);
    return r;
  }
  void draw(const Level& level) { MenuDraw_present(MenuDraw_dropDown(*level.tree, level.hot), level.at); }
  // Redraws only on a change, so mouse moves within one row cost no drawing.
  void setHot(std::size_t k, int row) {
    if (levels_[k].hot == row) return;
    levels_[k].hot = row;
    draw(levels_[k]);
  }
  const MenuRow* hotRow(const Level& level) const {
    return level.hot >= 0 ? &level.tree->rows[static_cast<std::size_t>(level.hot)] : nullptr;
  }
  // Opens the sub-menu of level k's hot row when it has one.
  void openSub(std::size_t k) {
    // Also closes this row's own sub-menu if it is already open, so a second copy is never stacked
    // on it.
    closeFrom(k + 1);
    const MenuRow* row = hotRow(levels_[k]);
    if (!row || !row->popup || row->grayed) return;
    const Level& l = levels_[k];
    const plat::ScreenRect& r = l.rows[static_cast<std::size_t>(l.hot)];
    // Overlaps the parent by 2 pixels, and the -2 in y cancels the sub-menu's top border: its
    // first row lines up with the parent row unless open() has to move it. The point is computed
    // before open() grows levels_, which may leave `l` dangling.
    open(row->popup.get(), {l.at.x + l.size.x - 2, l.at.y + r.top - 2});
  }
  // A chosen row: its id, or going on (separators, greyed items, sub-menus).
  int choose(std::size_t k) {
    const MenuRow* row = hotRow(levels_[k]);
    if (!row || row->separator || row->grayed) return kGoOn;
    if (row->popup) {
      openSub(k);
      return kGoOn;
    }
    return row->id;
  }
  int cellAt(int x, int y) const {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      const plat::ScreenRect& c = cells_[i];
      if (Inside({barAt_.x + c.left, barAt_.y + c.top, barAt_.x + c.right, barAt_.y + c.bottom}, x, y))
        return static_cast<int>(i);
    }
    return -1;
  }
  // The top-most level under the point and its row there (-1 none).
  int levelAt(int x, int y, int* row) const {
    // Goes from the last opened level down, since that one is drawn on top where menus overlap. A
    // point on a menu's border still belongs to that level, with row -1.
    for (std::size_t k = levels_.size(); k-- > 0;) {
      const Level& l = levels_[k];
      if (!Inside({l.at.x, l.at.y, l.at.x + l.size.x, l.at.y + l.size.y}, x, y)) continue;
      *row = -1;
      for (std::size_t i = 0; i < l.rows.size(); ++i)
        if (Inside(l.rows[i], x - l.at.x, y - l.at.y)) *row = static_cast<int>(i);
      return static_cast<int>(k);
    }
    return -1;
  }
  // Moves the highlight of the deepest level, wrapping at the ends and passing over separators;
  // greyed rows can be highlighted. With 3 rows, down from 2 gives (2 + 1 + 3) % 3 = 0. With no
  // hot row, down starts at the first and up at the last. The n tries end the search when there
  // are only separators.
  void step(int direction) {
    if (levels_.empty()) return;
    Level& l = levels_.back();
    const int n = static_cast<int>(l.rows.size());
    int hot = l.hot;
    for (int i = 0; i < n; ++i) {
      hot = hot < 0 ? (direction > 0 ? 0 : n - 1) : (hot + direction + n) % n;
      if (!l.tree->rows[static_cast<std::size_t>(hot)].separator) {
        setHot(levels_.size() - 1, hot);
        return;
      }
    }
  }
  // Wraps around the bar: with 4 cells, left from 0 gives 3. Without a bar it does nothing, so the
  // side keys are harmless in a free pop-up.
  void nextCell(int direction) {
    if (!bar_ || cells_.empty()) return;
    const int n = static_cast<int>(cells_.size());
    openCell(((cell_ < 0 ? 0 : cell_) + direction + n) % n);
  }

  int handle(const plat::WinMessage& m) {
    switch (m.message) {
      case plat::WM_MOUSEMOVE:
      case plat::WM_LBUTTONDOWN:
      case plat::WM_LBUTTONUP:
      case plat::WM_RBUTTONDOWN:
        return mouse(m);
      case plat::WM_KEYDOWN:
      case plat::WM_SYSKEYDOWN:
        return key(static_cast<std::uint32_t>(m.w_param));
      case plat::WM_KEYUP:
      case plat::WM_SYSKEYUP:
      case plat::WM_CHAR:
      case plat::WM_RBUTTONUP:
        // Taken here so the window procedure does not also act on keys and clicks meant for the
        // menu.
        return kGoOn;
      case plat::WM_CLOSE:
      case kWmQuit:
        // Put back in the queue for the program's own loop. Tracking ends at once, so this loop
        // does not read it again.
        VgaWin_Window()->PostMessage(m);
        return kCancel;
      default:
        // Other messages still reach the window while the menu is open.
        VgaWin_WindowProc(m.message, m.w_param, m.l_param);
        return kGoOn;
    }
  }
  int mouse(const plat::WinMessage& m) {
    // the window timer's nudge names no point: a bar title or a row that
    // lies at the window's corner is not chosen by it
    if (m.message == plat::WM_MOUSEMOVE && m.w_param == 0 && m.l_param == 0) return kGoOn;
    const int x = plat::PointParamX(m.l_param);
    const int y = plat::PointParamY(m.l_param);
    int row = -1;
    const int k = levelAt(x, y, &row);
    const int cell = bar_ ? cellAt(x, y) : -1;
    // Outside the drop-downs, another bar title opens as soon as the mouse is over it. A press
    // elsewhere, or on the current title, cancels. A release does not, so letting go after the
    // click that opened the menu keeps it open.
    if (k < 0) {
      if (cell >= 0 && cell != cell_) {
        openCell(cell);
        return kGoOn;
      }
      if (m.message == plat::WM_LBUTTONDOWN || m.message == plat::WM_RBUTTONDOWN) return kCancel;
      return kGoOn;
    }
    const auto level = static_cast<std::size_t>(k);
    // A border point gives row -1 and clears the highlight, so a release there chooses nothing.
    setHot(level, row);
    if (m.message == plat::WM_LBUTTONUP) return choose(level);
    // Moves and presses open the sub-menu under the mouse or close the deeper levels; only a
    // release chooses.
    if (row >= 0 && levels_[level].tree->rows[static_cast<std::size_t>(row)].popup)
      openSub(level);
    else
      closeFrom(level + 1);
    return kGoOn;
  }
  int key(std::uint32_t vk) {
    switch (vk) {
      case plat::VK_ESCAPE:
        // Escape steps back one level at a time and cancels at the first one.
        if (levels_.size() > 1) {
          closeFrom(levels_.size() - 1);
          return kGoOn;
        }
        return kCancel;
      case plat::VK_MENU:
      case kVkF10:
        return kCancel;
      case plat::VK_DOWN:
        step(1);
        return kGoOn;
      case plat::VK_UP:
        step(-1);
        return kGoOn;
      case plat::VK_RETURN:
        return levels_.empty() ? kGoOn : choose(levels_.size() - 1);
      case plat::VK_RIGHT: {
        const MenuRow* row = levels_.empty() ? nullptr : hotRow(levels_.back());
        // Right enters a sub-menu when the hot row has one and otherwise goes to the next bar
        // title; Left does the reverse.
        if (row && row->popup)
          openSub(levels_.size() - 1);
        else
          nextCell(1);
        return kGoOn;
      }
      case plat::VK_LEFT:
        if (levels_.size() > 1)
          closeFrom(levels_.size() - 1);
        else
          nextCell(-1);
        return kGoOn;
      default:
        return kGoOn;
    }
  }

  // Not owned; null for a free pop-up, which then has no cells.
  const MenuTree* bar_;
  plat::ScreenPoint barAt_;
  std::vector<plat::ScreenRect> cells_;
  // The current bar cell, -1 before the first openCell. It stays set when that cell has no
  // drop-down.
  int cell_ = -1;
  // Open drop-downs, the outermost first; each further one is a sub-menu of the one before it.
  std::vector<Level> levels_;
};

}  // namespace

// Returns the chosen row's id, or 0 when cancelled or when the tree has no rows. It does not
// return until tracking ends.
int MenuTrack_popUp(const MenuTree& tree, plat::ScreenPoint at) {
  if (tree.rows.empty()) return 0;
  Tracker tracker(nullptr, {});
  tracker.open(&tree, at);
  return tracker.run();
}

// As MenuTrack_popUp, but starts from a title of the bar. A cell out of range gives 0 before
// anything is drawn, which keeps openCell's indexing valid.
int MenuTrack_bar(const MenuTree& bar, plat::ScreenPoint barOrigin, int cell) {
  if (cell < 0 || cell >= static_cast<int>(bar.rows.size())) return 0;
  Tracker tracker(&bar, barOrigin);
  tracker.openCell(cell);
  return tracker.run();
}
