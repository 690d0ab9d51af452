/*
 * Holds 8-bit pictures as bottom-up rows padded to four bytes, the layout given to setDIBits, and
 * draws them on the screen or turns them into host bitmaps. WinGPict owns its memory and lends it
 * to the pixel block, while DibPict leaves memory to its base class and can copy a picture through
 * a colour table. All of it shares one ScreenTarget, whose device decides in DibInfo_fill whether
 * colour entries are palette indexes or true colours. Without a device blit draws nothing, but the
 * conversion still gives a result.
 */
#include "engine/display/wingpict.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engine/foundation/diag.h"
#include "engine/foundation/memconfig.h"
#include "platform/lowmem.h"

ScreenTarget& ScreenTarget_get() {
  // Made on first use and lent by reference, so a change by one caller holds for all later blits
  // and conversions.
  static ScreenTarget target;
  return target;
}

// The accelerated-surface library is never present: every surface is the
// plain-memory form.
bool WinG_load() { return false; }
void WinG_release() {}

void DibInfo_fill(DibInfo& info, const Pict* pict, int usage) {
  ScreenDevice* device = ScreenTarget_get().device;
  // Automatic means true colours only on a true-colour device; with no device it means palette
  // indexes.
  if (usage == kDibAutoColors) usage = device && device->trueColour() ? kDibRgbColors : kDibPalColors;
  info = DibInfo{};
  info.usage = usage;
  if (pict) {
    // const access: the layout needs no lock
    auto* p = const_cast<Pict*>(pict);
    info.width = p->width();
    info.height = p->height();
    info.imageSize = static_cast<std::uint32_t>(p->byteSize());
  }
  for (int i = 0; i < 256; ++i) {
    info.colors[static_cast<std::size_t>(i)] =
        usage == kDibPalColors ? static_cast<std::uint32_t>(i) : (device ? device->colour(i) : 0);
  }
}

// ---- WinGPict --------------------------------------------------------------

WinGPict::WinGPict(std::int32_t width, std::int32_t height) { setSize(width, height); }

WinGPict::~WinGPict() { freeMemory(); }

void WinGPict::destroy(int flags) {
  setSize(0, 0);
  Pict::destroy(flags);
}

void WinGPict::freeMemory() {
  if (memory_) {
    // the handle points outside the cache: let it go without a free
    MemCacheHandle none(0, "pict");
    pixelBlock_.takeOver(none);
  }
  // Comes after the pixel block has let go of the address, which would otherwise point at freed
  // memory.
  plat::LowFree(memory_);
  memory_ = nullptr;
  width_ = height_ = stride_ = rows_ = 0;
  startOffset_ = 0;
}

int WinGPict::setSize(std::int32_t width, std::int32_t height) {
  // The same size keeps the block and its pixels. Any other request gives up the old block first,
  // so after a failure (result 1) the picture is empty rather than its former size.
  if (hasBlock() && width == width_ && height == height_) return 0;
  freeMemory();
  if (width == 0 || height == 0) return 0;
  if (width < 0 || height < 0 || !plat::SurfaceSizeAllowed(width, height)) return 1;
  // Rounded up to a multiple of four: width 5 takes 8 bytes.
  const std::int64_t rowBytes = (std::int64_t{width} + 3) & ~std::int64_t{3};
  memory_ = plat::LowAlloc(static_cast<std::size_t>(rowBytes * height));
  if (!memory_) return 1;
  width_ = width;
  height_ = height;
  rows_ = height;
  // The negative stride goes with a start at the last row in memory: with 3 rows of 8 bytes the
  // top row begins at 16, the next at 8 and the bottom one at 0.
  stride_ = -static_cast<std::int32_t>(rowBytes);
  pixelBlock_.setExternal(memory_);
  startOffset_ = static_cast<std::int32_t>((std::int64_t{height} - 1) * rowBytes);
  return 0;
}

void WinGPict::reserved() { Diag_assertFailed("wingpict", 52); }

void WinGPict::blit(PictPoint to, PictRect from) {
  ScreenTarget& target = ScreenTarget_get();
  if (from.right < from.left || from.bottom < from.top || target.hidden || !target.device) return;
  auto [left, top, right, bottom, x, y] = Pict_cutToSource(to, from, width(), height());
  if (right < left || bottom < top) return;
  x += target.origin.x;
  y += target.origin.y;
  if (target.animateIfChanged && target.animateIfChanged() && target.settleMs > 0 && target.sleepMs)
    target.sleepMs(target.settleMs);
  const std::int64_t w = right - left + 1;
  const std::int64_t h = bottom - top + 1;
  // destinations far outside the window miss it whatever their size
  if (x < -w || y < -h || x > target.device->width() || y > target.device->height()) return;
  DibInfo info;
  DibInfo_fill(info, this, kDibAutoColors);
  const std::uint8_t* bits = lockPixels();
  if (!bits) return;
  // The source corner is counted from the bottom row: in a picture 100 high, rows 10 to 19 start
  // at 100 - 10 - 10 = 80. The test above has bounded x and y, so they fit an int.
  target.device->setDIBits(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
                           static_cast<int>(left), static_cast<int>(height() - top - h), 0, height(), bits,
                           rowBytes(), info);
  if (target.outlines)
    drawOutline(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

// The rectangle's border and both diagonals, inverted, held, then inverted
// back.
void WinGPict::drawOutline(int left, int top, int width, int height) {
  ScreenTarget& target = ScreenTarget_get();
  // Border and diagonals share pixels, the corners at least. The set holds each once, since a
  // pixel inverted twice in one pass would look untouched.
  std::set<std::pair<int, int>> pixels;
  const int right = left + width - 1, bottom = top + height - 1;
  for (int x = left; x <= right; ++x) {
    pixels.insert({x, top});
    pixels.insert({x, bottom});
  }
  for (int y = top; y <= bottom; ++y) {
    pixels.insert({left, y});
    pixels.insert({right, y});
  }
  // Stepping along the longer side leaves no gaps. For 5 by 3, i = 2 gives dx 2 and dy 1, the
  // centre where the diagonals meet. With a single step the division by steps - 1 is avoided.
  const int steps = std::max(width, height);
  for (int i = 0; i < steps; ++i) {
    const int dx = steps > 1 ? static_cast<int>(std::int64_t{i} * (width - 1) / (steps - 1)) : 0;
    const int dy = steps > 1 ? static_cast<int>(std::int64_t{i} * (height - 1) / (steps - 1)) : 0;
    pixels.insert({left + dx, top + dy});
    pixels.insert({right - dx, top + dy});
  }
  std::vector<plat::ScreenPoint> points;
  points.reserve(pixels.size());
  for (const auto& [x, y] : pixels) points.push_back({x, y});
  // Inverting the same points a second time restores the screen, so both passes need the same
  // list.
  for (int pass = 0; pass < 2; ++pass) {
    target.device->invertPixels(points);
    if (target.sleepMs && target.outlineHoldMs > 0) target.sleepMs(target.outlineHoldMs);
  }
}

// ---- DibPict ---------------------------------------------------------------

DibPict::DibPict(std::int32_t width, std::int32_t height) { setSize(width, height); }

DibPict::DibPict(Pict& source, const std::uint8_t* table, int length, bool checkStatic) {
  setSize(source.width(), source.height());
  std::uint8_t full[256];
  for (int i = 0; i < 256; ++i) full[i] = static_cast<std::uint8_t>(i);
  const int n = table ? std::clamp(length, 0, 256) : 0;
  for (int i = 0; i < n; ++i) full[i] = table[i];
  if (source.transparent && table) {
    // With checkStatic, a first entry outside 10 to 245 moves the transparent index to 128: 5 does
    // so, 10 does not.
    if (checkStatic && n > 0 && (table[0] < 10 || table[0] > 245)) transparentIndex_ = 128;
    // Follows the copying of the table, so it overrides any entry the table has for 255.
    full[255] = transparentIndex_;
  }
  const std::int32_t wasTransparent = source.transparent;
  // Cleared only while drawing and then put back, so the source leaves as it came; the new picture
  // takes the same flag.
  source.transparent = 0;
  source.drawRemapped(*this, {0, 0}, {0, 0, source.width() - 1, source.height() - 1}, table ? full : nullptr,
                      0);
  source.transparent = wasTransparent;
  transparent = wasTransparent;
  hotspotX = source.hotspotX;
  hotspotY = source.hotspotY;
}

int DibPict::setSize(std::int32_t width, std::int32_t height) {
  const std::int64_t rowBytes = (std::int64_t{width} + 3) & ~std::int64_t{3};
  // The stride is stored negated in 32 bits, so a row too long for that is left to the base class.
  if (rowBytes > std::numeric_limits<std::int32_t>::max()) return Pict::setSize(width, height);
  return reshape(width, -static_cast<std::int32_t>(rowBytes), height, height);
}

// ---- host bitmaps ----------------------------------------------------------

HostBitmap Pict_toHBITMAP(Pict& pict, std::int32_t width, std::int32_t height, int transparentIndex,
                          int transparentValue, int single, bool mask) {
  // The loops below write the picture's full width and height without testing again, so the bitmap
  // must be at least that large.
  DIAG_ASSERT(width >= pict.width(), "pict2win");
  DIAG_ASSERT(height >= pict.height(), "pict2win");
  ScreenDevice* device = ScreenTarget_get().device;
  DibInfo info;
  DibInfo_fill(info, &pict, kDibAutoColors);
  // an index stays an index; as a colour it is the device's colour there
  auto entryFor = [&](int v) {
    return info.usage == kDibPalColors ? static_cast<std::uint32_t>(v & 255)
                                       : (device ? device->colour(v) : 0);
  };
  if (single != -1) info.colors.fill(entryFor(single));
  // Has to follow the single-colour fill, so that the transparent index keeps its own value and
  // the picture can come out as a two-colour silhouette.
  if (pict.transparent)
    info.colors[static_cast<std::size_t>(transparentIndex & 255)] = entryFor(transparentValue);
  auto rgbOf = [&](std::uint8_t v) {
    const std::uint32_t e = info.colors[v];
    if (info.usage == kDibRgbColors) return e & 0xFFFFFF;
    // no device: a grey ramp (0 black, 255 white)
    return device ? device->colour(static_cast<int>(e & 255)) : (e & 255) * 0x010101u;
  };

  HostBitmap out;
  out.width = std::max(width, 0);
  out.height = std::max(height, 0);
  out.bitsPerPixel = mask ? 1 : 32;
  // One-bit rows are padded to two bytes: width 17 takes 4.
  out.widthBytes = mask ? ((out.width + 15) / 16) * 2 : out.width * 4;
  const std::uint8_t fill = transparentValue != 0 ? 0xFF : 0x00;
  out.bits.assign(static_cast<std::size_t>(out.widthBytes) * static_cast<std::size_t>(out.height), fill);
  if (!mask) {
    // white or black: clear the unused top byte of each pixel
    for (std::size_t i = 3; i < out.bits.size(); i += 4) out.bits[i] = 0;
  }
  for (std::int32_t y = 0; y < pict.height(); ++y) {
    const std::uint8_t* row = pict.row(y);
    // Rows from here on keep the fill, as does the area outside the picture.
    if (!row) break;
    std::uint8_t* to =
        out.bits.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.widthBytes);
    for (std::int32_t x = 0; x < pict.width(); ++x) {
      const std::uint32_t rgb = rgbOf(row[x]);
      if (mask) {
        // white (the background colour) becomes 1, everything else 0
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        // The leftmost pixel is the top bit: x = 10 is 0x20 in byte 1. The bit is cleared
        // explicitly because the fill may have set it.
        if (rgb == 0xFFFFFF)
          to[x >> 3] |= bit;
        else
          to[x >> 3] &= static_cast<std::uint8_t>(~bit);
      } else {
        to[4 * x] = static_cast<std::uint8_t>(rgb);
        to[4 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
        to[4 * x + 2] = static_cast<std::uint8_t>(rgb >> 16);
        to[4 * x + 3] = 0;
      }
    }
  }
  return out;
}

void Pict_toBitmapBits(Pict& pict, std::int32_t width, std::int32_t height, ScratchBuffer& scratch,
                       int transparentIndex, int transparentValue, int single, bool mask, HostBitmap* info) {
  HostBitmap bitmap = Pict_toHBITMAP(pict, width, height, transparentIndex, transparentValue, single, mask);
  scratch.resize(bitmap.bits.size());
  // Copied before the move below takes the bits out of bitmap, so scratch and info each end up
  // with their own copy.
  if (!bitmap.bits.empty()) std::memcpy(scratch.address(), bitmap.bits.data(), bitmap.bits.size());
  if (info) *info = std::move(bitmap);
}
