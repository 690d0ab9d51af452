/*
 * Keeps an 8-bit picture's layout and its cached pixel block in step, and copies pixels between
 * pictures. setSize picks a padded layout and reshape makes the block for it, with the offset of
 * row 0; row and drawRemapped then find a row as block start plus offset plus row number times
 * stride, whichever way the stride points. Addresses come from locking the block and are taken
 * anew for each use. A hold count and a remembered removable flag together decide whether the
 * cache may purge the pixels.
 */
#include "engine/display/pict.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/display/palette.h"
#include "engine/foundation/diag.h"

namespace {

// What a layout that cannot exist asks of the cache: more than any arena
// holds, so that the cache's own out-of-room path ends the program.
constexpr std::size_t kImpossibleBytes = std::size_t{1} << 62;

}  // namespace

// Row bytes round up to an odd number of 16-byte units and rows to an even number: 20 x 5 gives 48
// x 6, since (35 >> 4) | 1 is 3. A 256 x 256 picture keeps exactly those sizes, while 256 x 100
// gets 272 bytes a row. A zero side passes through for reshape to treat as empty.
PictLayout Pict_layoutFor(std::int32_t width, std::int32_t height) {
  const std::int64_t w = width;
  const std::int64_t h = height;
  if ((w == 256 && h == 256) || w == 0 || h == 0) return {w, h};
  return {(((w + 15) >> 4) | 1) << 4, (h + 1) & ~std::int64_t{1}};
}

Pict::Pict() : pixelBlock_(0, "pict") {}

Pict::Pict(std::int32_t width, std::int32_t height) : Pict() { Pict::setSize(width, height); }

Pict::Pict(PictPoint size) : Pict(size.x, size.y) {}

Pict::Pict(const Pict& other) : Pict() { copyFrom(other); }

Pict& Pict::operator=(const Pict& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

Pict::~Pict() { freeBlock(); }

void Pict::copyFrom(const Pict& other) {
  hotspotX = other.hotspotX;
  hotspotY = other.hotspotY;
  transparent = other.transparent;
  // making the copy's block may not purge the pixels it copies
  const PictHold hold(&const_cast<Pict&>(other));
  reshape(other.width_, other.stride_, other.height_, other.rows_);
  if (!hasBlock() || !other.hasBlock()) return;
  // Locking the source may not move the destination: no allocation between.
  const std::size_t n = std::min(byteSize(), other.byteSize());
  std::uint8_t* to = lockPixels();
  const std::uint8_t* from = const_cast<Pict&>(other).lockPixels();
  if (to && from) std::memcpy(to, from, n);
}

void Pict::freeBlock() {
  pixelBlock_.resize(0);
  width_ = height_ = stride_ = rows_ = startOffset_ = 0;
}

void Pict::destroy(int flags) {
  setSize(0, 0);
  RefObject::destroy(flags);
}

int Pict::setSize(std::int32_t width, std::int32_t height) {
  const PictLayout l = Pict_layoutFor(width, height);
  if (l.rowBytes > std::numeric_limits<std::int32_t>::max() ||
      l.rows > std::numeric_limits<std::int32_t>::max()) {
    pixelBlock_.resize(kImpossibleBytes);
  }
  return reshape(width, -static_cast<std::int32_t>(l.rowBytes), height, static_cast<std::int32_t>(l.rows));
}

void Pict::blit(PictPoint, PictRect) { Diag_assertFailed("p8draw", 47); }

void Pict::reserved() { Diag_assertFailed("p8draw", 75); }

bool Pict::prepare() {
  if (!hasBlock()) Diag_assertFailed("pict", 241);
  return true;
}

std::uint8_t* Pict::pixels() {
  std::uint8_t* base = lockPixels();
  return base ? base + startOffset_ : nullptr;
}

std::uint8_t* Pict::row(std::int32_t y) {
  std::uint8_t* base = lockPixels();
  if (!base) return nullptr;
  return base + startOffset_ + static_cast<std::ptrdiff_t>(y) * stride_;
}

int Pict::reshape(std::int32_t width, std::int32_t stride, std::int32_t height, std::int32_t rows) {
  // An unchanged layout keeps its block and pixels; without a block the same numbers still have to
  // go on and make one.
  if (width == width_ && stride == stride_ && height == height_ && rows == rows_ && hasBlock()) return 0;
  if (width == 0 || height == 0) {
    freeBlock();
    return 0;
  }
  const std::int64_t rowBytes = stride < 0 ? -static_cast<std::int64_t>(stride) : stride;
  // Every row must fit its row bytes and every row its place in the block.
  if (width < 0 || height < 0 || rows < height || rowBytes < width) {
    pixelBlock_.resize(kImpossibleBytes);
  }
  width_ = width;
  stride_ = stride;
  height_ = height;
  rows_ = rows;
  pixelBlock_.resize(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows));
  // With a negative stride row 0 starts at the last used row: 20 x 5 at stride -48 starts at 4 *
  // 48 = 192, and row 4 lands at 0. The padding row lies above row 0, outside the row numbers
  // below height.
  startOffset_ = stride > 0 ? 0 : static_cast<std::int32_t>((height - 1) * rowBytes);
  return 0;
}

void Pict::takeOver(Pict& other) {
  if (&other == this) return;
  hotspotX = other.hotspotX;
  hotspotY = other.hotspotY;
  transparent = other.transparent;
  width_ = other.width_;
  height_ = other.height_;
  stride_ = other.stride_;
  rows_ = other.rows_;
  startOffset_ = other.startOffset_;
  pixelBlock_.takeOver(other.pixelBlock_);
  other.width_ = other.height_ = other.stride_ = other.rows_ = other.startOffset_ = 0;
}

// During a hold the wish is only remembered; releasePixels applies it when the last hold ends.
void Pict::setPixelsRemovable(bool removable) {
  removable_ = removable;
  if (holds_ == 0) pixelBlock_.setRemovable(removable);
}

void Pict::keepChanges() {
  ++changes_;
  setPixelsRemovable(false);
}

void Pict::holdPixels() {
  if (holds_++ == 0) pixelBlock_.setRemovable(false);
}

void Pict::releasePixels() {
  if (--holds_ == 0) pixelBlock_.setRemovable(removable_);
}

// Cutting at the left or top moves the landing point by the same amount, so the remaining pixels
// land where they would have: left -3 going to x 10 becomes left 0 going to x 13.
PictCut Pict_cutToSource(PictPoint to, PictRect from, std::int64_t width, std::int64_t height) {
  PictCut c{from.left, from.top, from.right, from.bottom, to.x, to.y};
  if (c.left < 0) {
    c.x -= c.left;
    c.left = 0;
  }
  if (c.top < 0) {
    c.y -= c.top;
    c.top = 0;
  }
  c.right = std::min<std::int64_t>(c.right, width - 1);
  c.bottom = std::min<std::int64_t>(c.bottom, height - 1);
  return c;
}

void Pict::drawRemapped(Pict& dest, PictPoint to, PictRect from, const std::uint8_t* table,
                        int forceTransparent) {
  // Cut the rectangle to this picture, then to the destination.
  auto [left, top, right, bottom, x, y] = Pict_cutToSource(to, from, width(), height());
  if (x < 0) {
    left -= x;
    x = 0;
  }
  if (y < 0) {
    top -= y;
    y = 0;
  }
  // Both edges are included, so the last pixel may land on column width - 1: with left 2, x 6 and
  // a destination 10 wide, right becomes at most 5, which leaves 4 pixels.
  right = std::min<std::int64_t>(right, left + (dest.width() - 1 - x));
  bottom = std::min<std::int64_t>(bottom, top + (dest.height() - 1 - y));
  const std::int64_t w = right - left + 1;
  const std::int64_t h = bottom - top + 1;
  if (w <= 0 || h <= 0) return;

  std::uint8_t identity[256];
  if (!table) {
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
    table = identity;
  }
  const bool skip255 = transparent != 0 || forceTransparent != 0;
  std::uint8_t* srcBase = lockPixels() + startOffset_;
  std::uint8_t* dstBase = dest.lockPixels() + dest.startOffset_;
  for (std::int64_t r = 0; r < h; ++r) {
    const std::uint8_t* s = srcBase + (top + r) * stride_ + left;
    std::uint8_t* d = dstBase + (y + r) * dest.stride_ + x;
    // The test is on the source index, before the table: an index that the table turns into 255 is
    // still written.
    if (skip255) {
      for (std::int64_t i = 0; i < w; ++i) {
        const std::uint8_t v = s[i];
        if (v != 255) d[i] = table[v];
      }
    } else {
      for (std::int64_t i = 0; i < w; ++i) d[i] = table[s[i]];
    }
  }
}

PalettedPict::PalettedPict(std::int32_t width, std::int32_t height, QuadPalette* palette)
    : Pict(width, height), palette_(palette) {
  if (palette_) palette_->addRef();
}

PalettedPict::~PalettedPict() { dropPalette(); }

void PalettedPict::dropPalette() {
  if (palette_) {
    QuadPalette* p = palette_;
    // The pointer is cleared before the release, so the destructor finds nothing to release again
    // after destroy.
    palette_ = nullptr;
    RefObject::release(p);
  }
}

void PalettedPict::destroy(int flags) {
  dropPalette();
  Pict::destroy(flags);
}

std::uint8_t* Bytes_AddDelta(std::uint8_t* buffer, std::size_t length, int delta) {
  std::uint8_t* p = buffer;
  std::uint8_t* const end = buffer + length;
  // The delta is taken modulo 256, so -1 adds 255 and a multiple of 256 leaves the buffer alone.
  const auto d8 = static_cast<std::uint8_t>(delta);
  if (d8 == 0) return end;
  while (p != end && (reinterpret_cast<std::uintptr_t>(p) & 3) != 0) {
    *p = static_cast<std::uint8_t>(*p + d8);
    ++p;
  }
  // Whole words at once: the low seven bits of each byte are added apart
  // from the top bit, which is then put in by exclusive or, so that no carry
  // crosses into the next byte.
  const std::uint32_t dw = d8 * 0x01010101u;
  constexpr std::uint32_t kLow = 0x7F7F7F7Fu;
  constexpr std::uint32_t kHigh = 0x80808080u;
  while (end - p >= 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    // For 0xFF plus 1 the low parts give 0x7F + 0x01 = 0x80, and the exclusive or with the top bit
    // 0x80 leaves 0x00: the sum modulo 256, with nothing carried over.
    w = ((w & kLow) + (dw & kLow)) ^ ((w ^ dw) & kHigh);
    std::memcpy(p, &w, 4);
    p += 4;
  }
  while (p != end) {
    *p = static_cast<std::uint8_t>(*p + d8);
    ++p;
  }
  return end;
}
