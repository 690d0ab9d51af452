/*
 * Shows a picture as the mouse cursor in one of two ways: small black-and-white pictures are
 * handed to the window as a real cursor, while others are drawn onto the display over saved
 * pixels. CursorImage picks the form in setImage(), and SoftwareCursor asks it which one it holds
 * before showing, hiding or redrawing. In the drawn form, two save buffers swap roles on each
 * draw(), so the old background is still at hand while the new one is collected. The shown, hidden
 * and busy states decide whether a call touches the window, and a redrawIn() has to be closed by
 * restoreInto() or endRedraw().
 */
#include "engine/display/cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/display/screen_device.h"
#include "engine/display/vgawin.h"
#include "engine/display/wingpict.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/mempool.h"

namespace {

// Shared by all CursorImage objects. It is raised in setImage() once a window cursor was made, and
// lowered at the start of setImage() or in the destructor of an image that holds one.
bool g_windowCursorInUse = false;

// Both edges included; empty when right < left or bottom < top.
bool IsEmpty(const PictRect& r) { return r.right < r.left || r.bottom < r.top; }
// Both edges belong to the rectangle, hence the + 1: columns 10 to 12 are 3 wide.
std::int32_t WidthOf(const PictRect& r) { return IsEmpty(r) ? 0 : r.right - r.left + 1; }
std::int32_t HeightOf(const PictRect& r) { return IsEmpty(r) ? 0 : r.bottom - r.top + 1; }
bool Overlap(const PictRect& a, const PictRect& b) {
  return !IsEmpty(a) && !IsEmpty(b) && a.left <= b.right && b.left <= a.right && a.top <= b.bottom &&
         b.top <= a.bottom;
}
// Rectangles that do not meet give an empty result, which IsEmpty() recognises: columns 0-4 and
// 8-9 give left 8, right 4.
PictRect Intersect(const PictRect& a, const PictRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// The parts of `a` outside `b` (at most four bands: above, below, left,
// right).
int Subtract(const PictRect& a, const PictRect& b, PictRect out[4]) {
  if (!Overlap(a, b)) {
    // Without overlap all of `a` remains as one band, or none when `a` itself is empty.
    out[0] = a;
    return IsEmpty(a) ? 0 : 1;
  }
  // The bands never overlap: above and below take the full width of `a`, left and right only the
  // rows shared with `b`. For a = {0, 0, 9, 9} and b = {3, 3, 5, 5} they are {0, 0, 9, 2}, {0, 6,
  // 9, 9}, {0, 3, 2, 5} and {6, 3, 9, 5}, which is 30 + 40 + 9 + 12 = 91 pixels, the 100 of `a`
  // less the 9 of `b`.
  int n = 0;
  if (a.top < b.top) out[n++] = {a.left, a.top, a.right, b.top - 1};
  if (a.bottom > b.bottom) out[n++] = {a.left, b.bottom + 1, a.right, a.bottom};
  const std::int32_t top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
  if (a.left < b.left) out[n++] = {a.left, top, b.left - 1, bottom};
  if (a.right > b.right) out[n++] = {b.right + 1, top, a.right, bottom};
  return n;
}

// ---- the display window -------------------------------------------------------

ScreenDevice* Device() {
  // A device that is not attached counts as none, so the callers need only one null test before
  // they touch the window.
  ScreenTarget& t = ScreenTarget_get();
  return t.device && t.device->attached() ? t.device : nullptr;
}

// Copies the display rectangle `r` of the window's 8-bit shadow into the
// buffer at (bx, by). Pixels outside the shadow or the buffer are skipped.
void SaveFromWindow(const PictRect& r, CursorSaveBuffer& buffer, std::int32_t bx, std::int32_t by) {
  ScreenDevice* device = Device();
  if (!device || IsEmpty(r)) return;
  const Point origin = ScreenTarget_get().origin;
  const std::span<const std::uint8_t> shadow = device->shadowRows();
  // The sums are done in 64 bits, so that a far-off rectangle plus the origin cannot wrap round
  // and pass the range tests.
  const std::int64_t dw = device->width(), dh = device->height();
  for (std::int32_t y = r.top; y <= r.bottom; ++y) {
    const std::int64_t sy = std::int64_t{y} + origin.y;
    const std::int64_t rowInBuffer = std::int64_t{by} + (y - r.top);
    if (sy < 0 || sy >= dh || rowInBuffer < 0 || rowInBuffer >= buffer.height()) continue;
    // columns inside both the shadow and the buffer
    const std::int64_t x0 =
        std::max<std::int64_t>({r.left, -std::int64_t{origin.x}, std::int64_t{r.left} - bx});
    // The lower limits keep the column in the rectangle, the shadow column x + origin.x at 0 or
    // more, and the buffer column x - r.left + bx at 0 or more. The upper limits do the same at
    // the right edges, so the memcpy below needs no further test.
    const std::int64_t x1 =
        std::min<std::int64_t>({r.right, dw - 1 - origin.x, std::int64_t{r.left} - bx + buffer.width() - 1});
    if (x1 < x0) continue;
    std::memcpy(buffer.pixels() + rowInBuffer * buffer.width() + (x0 - r.left + bx),
                shadow.data() + sy * dw + (x0 + origin.x), static_cast<std::size_t>(x1 - x0 + 1));
  }
}

// Presents `w` x `h` pixels of top-down rows (`stride` bytes apart, `rows`
// rows in all) from (sx, sy) at the display point (x, y).
void PutToWindow(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const std::uint8_t* pixels,
                 std::int32_t stride, std::int32_t rows, std::int32_t sx, std::int32_t sy) {
  ScreenDevice* device = Device();
  if (!device || w <= 0 || h <= 0 || stride <= 0 || rows <= 0) return;
  DibInfo info;
  // Pixels are one byte each, so the row stride serves as the bitmap's width; the negative height
  // marks the rows as top-down.
  info.width = stride;
  info.height = -rows;
  info.usage = kDibPalColors;
  // With palette colours the table holds palette indexes rather than RGB values. The identity
  // table lets each pixel byte through as its own index.
  for (int i = 0; i < 256; ++i) info.colors[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  const Point origin = ScreenTarget_get().origin;
  device->setDIBits(x + origin.x, y + origin.y, w, h, sx, sy, 0, rows, pixels, stride, info);
}

// Puts the part `r` (display coordinates, inside the buffer's saved
// rectangle) of a buffer back onto the window.
void RestoreToWindow(const CursorSaveBuffer& buffer, const PictRect& r) {
  // Only what the buffer really saved may go back. The source offset follows from it: with
  // saved.left 100 and part.left 110, reading starts at buffer column 10.
  const PictRect part = Intersect(r, buffer.saved);
  if (IsEmpty(part)) return;
  PutToWindow(part.left, part.top, WidthOf(part), HeightOf(part), buffer.pixels(), buffer.width(),
              buffer.height(), part.left - buffer.saved.left, part.top - buffer.saved.top);
}

// Copies between a picture's rectangle and a buffer at (0, 0), both cut.
void CopyPictToBuffer(Pict& pict, const PictRect& r, CursorSaveBuffer& buffer) {
  for (std::int32_t y = r.top; y <= r.bottom; ++y) {
    if (y < 0 || y >= pict.height() || y - r.top >= buffer.height()) continue;
    // Columns left of the picture are skipped in the buffer too: with r.left = -3, picture column
    // 0 goes to buffer column 3. Skipped buffer bytes keep what they held.
    const std::int32_t x0 = std::max(r.left, 0);
    const std::int32_t x1 = std::min({r.right, pict.width() - 1, r.left + buffer.width() - 1});
    const std::uint8_t* row = pict.row(y);
    if (x1 < x0 || !row) continue;
    std::memcpy(buffer.at(x0 - r.left, y - r.top), row + x0, static_cast<std::size_t>(x1 - x0 + 1));
  }
}
// The reverse of CopyPictToBuffer() with the same cuts, so a picture of the same size gets each
// saved pixel back where it came from.
void CopyBufferToPict(const CursorSaveBuffer& buffer, Pict& pict) {
  const PictRect& r = buffer.saved;
  for (std::int32_t y = r.top; y <= r.bottom; ++y) {
    if (y < 0 || y >= pict.height() || y - r.top >= buffer.height()) continue;
    const std::int32_t x0 = std::max(r.left, 0);
    const std::int32_t x1 = std::min({r.right, pict.width() - 1, r.left + buffer.width() - 1});
    std::uint8_t* row = pict.row(y);
    if (x1 < x0 || !row) continue;
    std::memcpy(row + x0,
                buffer.pixels() +
                    static_cast<std::size_t>(y - r.top) * static_cast<std::size_t>(buffer.width()) +
                    static_cast<std::size_t>(x0 - r.left),
                static_cast<std::size_t>(x1 - x0 + 1));
  }
}

// Tells both the VgaWin layer and the window, when there is one. A handle of 0 takes the program
// cursor away.
void SelectProgramCursor(std::intptr_t handle) {
  VgaWin_SetCursorHandle(1, handle);
  if (plat::Window* w = VgaWin_Window()) w->SetProgramCursor(handle);
}

// The first ten and last ten of the 256 palette indexes, the 20 static colours of Windows: 9 and
// 246 are in, 10 and 245 are out.
bool IsStaticColour(std::uint8_t i) { return i <= 9 || i >= 246; }

}  // namespace

bool Cursor_windowCursorInUse() { return g_windowCursorInUse; }

// ---- CursorImage ----------------------------------------------------------------

// The window frees its cursors itself; it may be gone already.
CursorImage::~CursorImage() {
  if (windowCursor_) g_windowCursorInUse = false;
}

// The program cursor is cleared before the handle is destroyed, so the window is not left showing
// a cursor that no longer exists.
void CursorImage::dropWindowCursor() {
  if (!windowCursor_) return;
  if (selected_) SelectProgramCursor(0);
  if (plat::Window* w = VgaWin_Window()) w->DestroyPlaneCursor(windowCursor_);
  windowCursor_ = 0;
  selected_ = false;
}

// Nothing of the image changes until the new handle exists. Each early `return false` leaves the
// old window cursor in place, and setImage() then drops it. The in-use flag is only read here;
// setImage() raises it.
bool CursorImage::tryWindowsCursor(Pict* picture, const std::uint8_t* map, int mapLength) {
  plat::Window* window = VgaWin_Window();
  if (g_windowCursorInUse || !window || !picture || !map || mapLength != 20 || !IsStaticColour(map[0]))
    return false;
  const std::int32_t w = picture->width(), h = picture->height();
  if (w <= 0 || h <= 0 || w > kCursorSystemSize || h > kCursorSystemSize) return false;
  constexpr int kRowBytes = kCursorSystemSize / 8;
  // One bit per pixel, 32 / 8 = 4 bytes per row. AND 1 with XOR 0 keeps the screen, AND 0 with XOR
  // 0 gives black, and AND 0 with XOR 1 gives white.
  std::uint8_t andPlane[kRowBytes * kCursorSystemSize], xorPlane[kRowBytes * kCursorSystemSize];
  std::memset(andPlane, 0xFF, sizeof andPlane);  // outside the picture the screen shows
  std::memset(xorPlane, 0, sizeof xorPlane);
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = picture->row(y);
    if (!row) return false;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint8_t p = row[x];
      // The leftmost pixel is the highest bit. Pixel (10, 2) lies in byte 2 * 4 + 1 = 9 under the
      // bit 0x80 >> 2 = 0x20.
      const std::size_t byte = static_cast<std::size_t>(y * kRowBytes + x / 8);
      const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
      bool white;
      // 255 is settled before the map is consulted, as it lies past the map's 20 entries:
      // transparent pixels keep the planes' initial values, otherwise it is white.
      if (p == 255) {
        if (picture->transparent) continue;
        white = true;
      } else {
        if (p >= mapLength) return false;
        if (map[p] != 0 && map[p] != 255) return false;
        white = map[p] == 255;
      }
      andPlane[byte] = static_cast<std::uint8_t>(andPlane[byte] & ~bit);
      if (white) xorPlane[byte] = static_cast<std::uint8_t>(xorPlane[byte] | bit);
    }
  }
  const std::intptr_t handle = window->CreatePlaneCursor(
      andPlane, xorPlane, kCursorSystemSize, kCursorSystemSize, picture->hotspotX, picture->hotspotY);
  if (!handle) return false;
  // the new cursor takes the old one's place, shown when that one was
  const std::intptr_t old = windowCursor_;
  windowCursor_ = handle;
  // The new handle is selected before the old one is destroyed, so a shown cursor changes without
  // a gap.
  if (selected_) SelectProgramCursor(handle);
  if (old) window->DestroyPlaneCursor(old);
  return true;
}

bool CursorImage::setImage(Pict* picture, const std::uint8_t* map, int mapLength, bool show) {
  // This image's own claim is given up first; otherwise tryWindowsCursor() would refuse to replace
  // a window cursor with another one.
  if (windowCursor_) g_windowCursorInUse = false;
  RefPtr<Pict> keep(picture);  // the new picture may be the old one
  picture_.release();
  map_.clear();
  if (!picture) {
    dropWindowCursor();
    colour_.clear();
    mask_.clear();
    width_ = height_ = 0;
    return false;
  }
  picture_ = picture;
  width_ = picture->width();
  height_ = picture->height();
  hotspotX_ = picture->hotspotX;
  hotspotY_ = picture->hotspotY;
  map_.resize(256);
  // Starts from the identity, so a short map changes only its own entries: with 20 entries, pixel
  // 30 stays 30. Entries past 256 are ignored.
  for (int i = 0; i < 256; ++i) map_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  if (map && mapLength > 0) std::memcpy(map_.data(), map, static_cast<std::size_t>(std::min(mapLength, 256)));

  if (tryWindowsCursor(picture, map, mapLength)) {
    g_windowCursorInUse = true;
    // If the previous window cursor was selected, tryWindowsCursor() has already switched to the
    // new handle, so only an unselected one needs this call.
    if (show && !selected_) selectAsProgramCursor();
    colour_.clear();
    mask_.clear();
    return true;
  }
  dropWindowCursor();
  // the software form: the pixels through the map, and the mask of the
  // transparent ones
  const std::size_t n = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  colour_.assign(n, 0);
  mask_.clear();
  // An empty mask means that every pixel is opaque, which lets composeOnto() copy whole rows.
  if (picture->transparent) mask_.assign(n, 0);
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::uint8_t* row = picture->row(y);
    if (!row) continue;
    for (std::int32_t x = 0; x < width_; ++x) {
      const std::size_t at =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
      colour_[at] = map_[row[x]];
      // Transparency is decided by the picture's own value 255, not by the mapped colour, so a
      // pixel that the map turns into 255 still gets drawn.
      if (!mask_.empty() && row[x] == 255) mask_[at] = 1;
    }
  }
  return false;
}

// Needs a window cursor to exist; setImage() and showAt() call it only after making or checking
// one.
void CursorImage::selectAsProgramCursor() {
  if (!windowCursor_) Diag_assertFailed("cursimpl", 1);
  SelectProgramCursor(windowCursor_);
  selected_ = true;
}

void CursorImage::deselect() {
  if (!selected_) return;
  SelectProgramCursor(0);
  selected_ = false;
}

void CursorImage::composeOnto(std::uint8_t* dest, std::int64_t destStride, std::int32_t x, std::int32_t y,
                              std::int32_t w, std::int32_t h) const {
  if (!dest || colour_.empty()) return;
  // cut to the picture, moving the destination along
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w, width_);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, height_);
  // Nothing of the part lies in the picture. Otherwise, x = -2 and w = 5 leave columns 0 to 2,
  // written from dest + 2 onward.
  if (x1 <= x0 || y1 <= y0) return;
  for (std::int64_t sy = y0; sy < y1; ++sy) {
    std::uint8_t* out = dest + (sy - y) * destStride + (x0 - x);
    const std::size_t at = static_cast<std::size_t>(sy * width_ + x0);
    const std::size_t count = static_cast<std::size_t>(x1 - x0);
    if (mask_.empty()) {
      std::memcpy(out, colour_.data() + at, count);
      continue;
    }
    const std::uint8_t* c = colour_.data() + at;
    const std::uint8_t* m = mask_.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
      if (!m[i]) out[i] = c[i];
    }
  }
}

void CursorImage::markRoots() const { MemPool::markWord(picture_.get()); }

// ---- CursorSaveBuffer ---------------------------------------------------------------

CursorSaveBuffer::CursorSaveBuffer(std::int32_t width, std::int32_t height)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

// The range test is the only bounds check on single pixels; pixels() gives the raw start, and its
// callers cut their ranges themselves.
std::uint8_t* CursorSaveBuffer::at(std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
         static_cast<std::size_t>(x);
}

// ---- SoftwareCursor -----------------------------------------------------------------

// Made once and kept to the end: the pictures it holds live in the memory
// pool, which may be gone when static objects are destroyed.
SoftwareCursor& SoftwareCursor::instance() {
  static SoftwareCursor* cursor = new SoftwareCursor;
  return *cursor;
}

SoftwareCursor::SoftwareCursor() = default;

namespace {
// Raises the re-entry counter for the length of an operation.
class Busy {
 public:
  // A counter rather than a flag because operations nest: showAt() may call hide(), whose end must
  // not make the cursor look idle while showAt() still runs.
  explicit Busy(int& counter) : counter_(counter) { ++counter_; }
  ~Busy() { --counter_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  int& counter_;
};
}  // namespace

bool SoftwareCursor::softwareImage() const { return image_.hasPicture() && !image_.isWindowCursor(); }

// What was on show is noted before image_ takes the new picture, since softwareImage() answers for
// the new one afterwards. The save buffers outlive that change, so the old cursor can still be
// taken off the window.
void SoftwareCursor::setImage(Pict* picture, const std::uint8_t* map, int mapLength, bool show) {
  Busy busy(busy_);
  const bool wasShown = shown_;
  const bool wasSoftware = softwareImage();
  const bool wasWindow = image_.isWindowCursor();
  const bool isWindow = image_.setImage(picture, map, mapLength, show);
  if (wasWindow && !isWindow) shown_ = false;  // nothing of it is on the window
  if (!picture || isWindow) {
    // the software cursor's pixels go back before its buffers go
    if (wasSoftware && shown_) restoreFrom(*buffers_[inUse_]);
    // Cleared so that the closing showAt() selects the window cursor instead of taking it for
    // already shown.
    if (wasSoftware) shown_ = false;
    buffers_[0].reset();
    buffers_[1].reset();
    if (!picture) {
      shown_ = false;
      return;
    }
  } else {
    const std::int32_t w = image_.width(), h = image_.height();
    for (int i = 0; i < 2; ++i) {
      CursorSaveHolder& b = buffers_[i];
      if (b && b->width() == w && b->height() == h) continue;
      // The next draw() still has to put these pixels back, so the buffer grows instead of being
      // replaced: a 32x32 buffer for a new 16x48 picture becomes 32x48. Rows are copied singly
      // because the row length may change, and `saved` goes along because it tells where the
      // pixels belong.
      if (b && i == inUse_ && shown_ && wasSoftware) {
        // the pixels it saved stay in a buffer that holds both sizes
        auto bigger = std::make_shared<CursorSaveBuffer>(std::max(w, b->width()), std::max(h, b->height()));
        for (std::int32_t y = 0; y < b->height(); ++y)
          std::memcpy(bigger->at(0, y), b->at(0, y), static_cast<std::size_t>(b->width()));
        bigger->saved = b->saved;
        b = std::move(bigger);
        continue;
      }
      b = std::make_shared<CursorSaveBuffer>(w, h);
    }
  }
  // Shows the new picture at the stored position, as kCursorNoPosition leaves position_ alone.
  if (wasShown) showAt({kCursorNoPosition, kCursorNoPosition}, nullptr);
}

void SoftwareCursor::showAt(PictPoint point, Pict* target) {
  Busy busy(busy_);
  // Stored even while the cursor is hidden or has no device, so unsuppress() brings it back at the
  // latest point.
  if (point.x != kCursorNoPosition && point.y != kCursorNoPosition) position_ = point;
  if (!Device() || hidden_) return;
  if (!image_.isWindowCursor()) {
    if (!image_.hasPicture()) {
      hide();
      return;
    }
    // A software cursor that was never placed has nowhere to be drawn.
    if (position_.x == kCursorNoPosition || position_.y == kCursorNoPosition) return;
    draw(position_, target);
    return;
  }
  // The window system moves a window cursor by itself, so it needs selecting only once and no
  // drawing per move.
  if (!shown_) {
    image_.selectAsProgramCursor();
    shown_ = true;
  }
}

int SoftwareCursor::moveTo(PictPoint point) {
  // A refused move is dropped: the point is not stored, and the caller learns of it from
  // kCursorBusy.
  if (busy_) return kCursorBusy;
  showAt(point, nullptr);
  return 0;
}

void SoftwareCursor::hide() {
  Busy busy(busy_);
  if (shown_) {
    if (image_.isWindowCursor()) {
      if (hidden_) image_.deselect();
    } else if (buffers_[inUse_]) {
      restoreFrom(*buffers_[inUse_]);
    }
  }
  shown_ = false;
}

void SoftwareCursor::suppress() {
  // Raised before hide(), which deselects a window cursor only when this flag is set.
  hidden_ = true;
  hide();
}

void SoftwareCursor::unsuppress() {
  // Lowered first, because showAt() returns early while the flag is set.
  hidden_ = false;
  showAtStored();
}

void SoftwareCursor::showAtStored() { showAt({kCursorNoPosition, kCursorNoPosition}, nullptr); }

void SoftwareCursor::forget() {
  // With shown_ cleared, the hide() inside suppress() finds nothing to restore and leaves the
  // window alone. A window cursor keeps the flag, so that hide() still deselects it.
  if (softwareImage()) shown_ = false;
  suppress();
}

void SoftwareCursor::takeSaveBuffer(CursorSaveHolder* holder) {
  CursorSaveHolder& b = buffers_[inUse_];
  if (holder) *holder = b;
  // The caller keeps the pixels under a shown cursor, so a new buffer of the same size takes their
  // place and later draws cannot overwrite them.
  if (shown_ && softwareImage() && b) b = std::make_shared<CursorSaveBuffer>(b->width(), b->height());
  forget();
}

bool SoftwareCursor::redrawIn(PictRect* rect, Pict& target) {
  if (!rect || !shown_ || !softwareImage() || redrawn_ || !buffers_[inUse_]) return false;
  CursorSaveBuffer& b = *buffers_[inUse_];
  if (!Overlap(*rect, b.saved)) return false;
  // Grows the caller's rectangle to the union, so that the copy to the window also covers the
  // whole cursor: columns 0-99 with a cursor at 90-121 become 0-121.
  rect->left = std::min(rect->left, b.saved.left);
  rect->top = std::min(rect->top, b.saved.top);
  rect->right = std::max(rect->right, b.saved.right);
  rect->bottom = std::max(rect->bottom, b.saved.bottom);
  // the buffer takes the new frame's pixels, which the window will show
  // under the cursor once the frame is copied there
  CopyPictToBuffer(target, b.saved, b);
  // Has to follow the copy above; otherwise the buffer would take the cursor's own pixels, and
  // restoreInto() would put them back as background.
  composeInto(target, b.saved);
  // Held beyond this call, unlike Busy, so moveTo() refuses to move the cursor while the frame
  // contains it. restoreInto() or endRedraw() lowers it again.
  ++busy_;
  redrawn_ = true;
  return true;
}

void SoftwareCursor::restoreInto(Pict& target) {
  // The flag pairs each redrawIn() with exactly one decrement of busy_, so a second call does
  // nothing.
  if (!redrawn_) return;
  redrawn_ = false;
  --busy_;
  if (buffers_[inUse_]) CopyBufferToPict(*buffers_[inUse_], target);
}

// Releases the busy state like restoreInto(), but writes nothing back: a picture drawn into keeps
// the cursor's pixels.
void SoftwareCursor::endRedraw() {
  if (!redrawn_) return;
  redrawn_ = false;
  --busy_;
}

void SoftwareCursor::remapSaved(const std::uint8_t* table) {
  if (!table || !shown_ || !softwareImage() || !buffers_[inUse_]) return;
  CursorSaveBuffer& b = *buffers_[inUse_];
  std::uint8_t* p = b.pixels();
  const std::size_t n = static_cast<std::size_t>(b.width()) * static_cast<std::size_t>(b.height());
  // Goes over the whole buffer, not just the saved rectangle. Each byte serves as an index, so the
  // table must have 256 entries.
  for (std::size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

PictRect SoftwareCursor::bounds() const {
  if (shown_ && softwareImage() && buffers_[inUse_]) return buffers_[inUse_]->saved;
  // Right and bottom lie before left and top, so callers see an empty rectangle.
  return {1, 1, 0, 0};
}

void SoftwareCursor::markRoots() const { image_.markRoots(); }

void SoftwareCursor::resetForTesting() {
  redrawn_ = false;
  busy_ = 0;
  // Goes straight to the image rather than through setImage() of this class, so nothing is
  // restored to or drawn on the window.
  image_.setImage(nullptr, nullptr, 0, false);
  buffers_[0].reset();
  buffers_[1].reset();
  inUse_ = 0;
  shown_ = false;
  hidden_ = false;
  position_ = {kCursorNoPosition, kCursorNoPosition};
  clip_ = {0, 0, 639, 479};
}

void SoftwareCursor::restoreFrom(const CursorSaveBuffer& buffer) { RestoreToWindow(buffer, buffer.saved); }

// The cursor over the target picture's rectangle `r` (the cursor's own).
void SoftwareCursor::composeInto(Pict& target, const PictRect& r) {
  // The picture's top-left corner on the display. With position 100 and hotspot 8 it is 92, so
  // target column 95 shows picture column 3.
  const std::int32_t left = position_.x - image_.hotspotX(), top = position_.y - image_.hotspotY();
  for (std::int32_t y = std::max(r.top, 0); y <= r.bottom && y < target.height(); ++y) {
    std::uint8_t* row = target.row(y);
    const std::int32_t x0 = std::max(r.left, 0);
    const std::int32_t x1 = std::min(r.right, target.width() - 1);
    if (!row || x1 < x0) continue;
    // One row at a time, so the stride is never used and can be 0.
    image_.composeOnto(row + x0, 0, x0 - left, y - top, x1 - x0 + 1, 1);
  }
}

// Moves the cursor to `point`: saves what lies under the new rectangle, restores what the old one
// uncovers, then presents the composed pixels. The order keeps the old cursor's own pixels out of
// the new background.
void SoftwareCursor::draw(PictPoint point, Pict* target) {
  const plat::ScreenPoint size = VgaWin_DisplaySize();
  // Read anew for each draw, as it follows the display's size: 640x480 gives {0, 0, 639, 479}.
  clip_ = {0, 0, size.x - 1, size.y - 1};
  // the rectangle, cut to the display
  const std::int64_t left = std::int64_t{point.x} - image_.hotspotX();
  const std::int64_t top = std::int64_t{point.y} - image_.hotspotY();
  const std::int64_t right = left + image_.width() - 1, bottom = top + image_.height() - 1;
  const PictRect r{static_cast<std::int32_t>(std::max<std::int64_t>(left, clip_.left)),
                   static_cast<std::int32_t>(std::max<std::int64_t>(top, clip_.top)),
                   static_cast<std::int32_t>(std::min<std::int64_t>(right, clip_.right)),
                   static_cast<std::int32_t>(std::min<std::int64_t>(bottom, clip_.bottom))};
  // Wholly off the display, or without buffers: the old place is restored and the cursor counts as
  // not shown, so a later draw takes its background afresh from the window.
  if (IsEmpty(r) || !buffers_[0] || !buffers_[1]) {
    if (shown_ && buffers_[inUse_]) restoreFrom(*buffers_[inUse_]);
    shown_ = false;
    return;
  }
  // the buffers change places
  CursorSaveBuffer& old = *buffers_[inUse_];
  // `old` was bound before the switch and still describes the cursor on the window; `fresh` is the
  // other buffer, free to be overwritten.
  inUse_ ^= 1;
  CursorSaveBuffer& fresh = *buffers_[inUse_];
  const std::int32_t w = WidthOf(r), h = HeightOf(r);
  // where the rectangle starts in the picture
  const auto px = static_cast<std::int32_t>(r.left - left), py = static_cast<std::int32_t>(r.top - top);

  if (target) {
    // into the picture only; the window is not touched
    fresh.saved = r;
    CopyPictToBuffer(*target, r, fresh);
    composeInto(*target, r);
    shown_ = true;
    return;
  }

  if (shown_ && Overlap(r, old.saved)) {
    // what is new comes from the window, what stays covered from the old
    // buffer, and what is uncovered goes back to the window
    PictRect outside[4];
    const int n = Subtract(r, old.saved, outside);
    for (int i = 0; i < n; ++i)
      SaveFromWindow(outside[i], fresh, outside[i].left - r.left, outside[i].top - r.top);
    // The window shows the old cursor here, so the clean background can come only from the old
    // buffer.
    const PictRect both = Intersect(r, old.saved);
    for (std::int32_t y = both.top; y <= both.bottom; ++y) {
      std::uint8_t* to = fresh.at(both.left - r.left, y - r.top);
      const std::uint8_t* from = old.at(both.left - old.saved.left, y - old.saved.top);
      if (to && from) std::memcpy(to, from, static_cast<std::size_t>(WidthOf(both)));
    }
    // Only the uncovered bands go back now. The shared part is written once, by the final
    // PutToWindow(), so its bare background never flashes up.
    const int m = Subtract(old.saved, r, outside);
    for (int i = 0; i < m; ++i) RestoreToWindow(old, outside[i]);
  } else {
    // apart from the old place
    SaveFromWindow(r, fresh, 0, 0);
    if (shown_) restoreFrom(old);
  }
  // the saved pixels with the cursor over them go to the window
  fresh.saved = r;
  compose_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* from = fresh.at(0, y);
    if (from)
      std::memcpy(compose_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), from,
                  static_cast<std::size_t>(w));
  }
  // The cursor goes over a copy, so `fresh` keeps the bare background for the next move. px and py
  // skip the part of the picture cut off at the left and top.
  image_.composeOnto(compose_.data(), w, px, py, w, h);
  PutToWindow(r.left, r.top, w, h, compose_.data(), w, h, 0, 0);
  shown_ = true;
}
