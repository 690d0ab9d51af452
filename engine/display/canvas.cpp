#include "engine/display/canvas.h"

#include <algorithm>

#include "engine/display/wingpict.h"

void Canvas::destroy(int flags) {
  frap_ = nullptr;
  RefObject::destroy(flags);
}

void Canvas::setSize(PictPoint size) {
  const std::int64_t w = std::max<std::int32_t>(size.x, 0);
  const std::int64_t h = std::max<std::int32_t>(size.y, 0);
  bounds_.right = static_cast<std::int32_t>(std::min<std::int64_t>(bounds_.left + w - 1, INT32_MAX));
  bounds_.bottom = static_cast<std::int32_t>(std::min<std::int64_t>(bounds_.top + h - 1, INT32_MAX));
}

BitCan::BitCan(PictPoint size, Frap* frap, bool onScreen)
    : Canvas(Rect{0, 0, std::max<std::int32_t>(size.x, 0) - 1, std::max<std::int32_t>(size.y, 0) - 1}),
      onScreen_(onScreen) {
  frap_ = frap;
  if (onScreen) {
    picture_ = new WinGPict(std::max<std::int32_t>(size.x, 0), std::max<std::int32_t>(size.y, 0));
  } else {
    picture_ = new Pict(std::max<std::int32_t>(size.x, 0), std::max<std::int32_t>(size.y, 0));
  }
}

void BitCan::destroy(int flags) {
  picture_ = nullptr;
  Canvas::destroy(flags);
}

void BitCan::setSize(PictPoint size) {
  Canvas::setSize(size);
  if (picture_) picture_->setSize(std::max<std::int32_t>(size.x, 0), std::max<std::int32_t>(size.y, 0));
}

void BitCan::setPalette(const VgaPalette& colours) { frap_ = new PaletteFrap(colours); }
