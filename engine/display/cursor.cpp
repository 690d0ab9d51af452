#include "engine/display/cursor.h"

namespace {
bool gWindowCursorInUse = false;
}  // namespace

bool Cursor_windowCursorInUse() { return gWindowCursorInUse; }

CursorImage::~CursorImage() { dropWindowCursor(); }

bool CursorImage::setImage(Pict* picture, const std::uint8_t*, int, bool) {
  picture_ = picture;
  return false;
}
bool CursorImage::tryWindowsCursor(Pict*, const std::uint8_t*, int) { return false; }
void CursorImage::dropWindowCursor() {
  windowCursor_ = 0;
  selected_ = false;
}
void CursorImage::composeOnto(std::uint8_t*, std::int64_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t) const {}
void CursorImage::markRoots() const {}

CursorSaveBuffer::CursorSaveBuffer(std::int32_t width, std::int32_t height)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}
std::uint8_t* CursorSaveBuffer::at(std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
         static_cast<std::size_t>(x);
}

SoftwareCursor& SoftwareCursor::instance() {
  static SoftwareCursor cursor;
  return cursor;
}
SoftwareCursor::SoftwareCursor() = default;
void SoftwareCursor::setImage(Pict*, const std::uint8_t*, int, bool) {}
void SoftwareCursor::showAt(PictPoint, Pict*) {}
int SoftwareCursor::moveTo(PictPoint) { return busy_ ? kCursorBusy : 0; }
void SoftwareCursor::hide() {}
void SoftwareCursor::suppress() {}
void SoftwareCursor::unsuppress() {}
void SoftwareCursor::showAtStored() {}
void SoftwareCursor::forget() {}
void SoftwareCursor::takeSaveBuffer(CursorSaveHolder*) {}
bool SoftwareCursor::redrawIn(PictRect*, Pict&) { return redrawn_; }
void SoftwareCursor::restoreInto(Pict&) {}
PictRect SoftwareCursor::bounds() const { return {1, 1, 0, 0}; }
void SoftwareCursor::markRoots() const {}
void SoftwareCursor::resetForTesting() {}
void SoftwareCursor::draw(PictPoint, Pict*) {}
void SoftwareCursor::restoreOld() {}
