/*
 * Shows 256-colour palette drawing on a window surface of 16, 24 or 32 bits a pixel. Drawing needs
 * a successful attach: a width of 0 marks the device as unattached, and the drawing calls then
 * return. They change the index buffer, the colour buffer or both, then hand the touched area to
 * present, the one place that writes the surface. Index pixels are converted through shown_, which
 * animate fills from entries_, so new entries stay unseen until then.
 */
#include "engine/display/screen_device.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

std::uint32_t Rgb(const plat::PaletteEntry& e) {
  return std::uint32_t{e.red} << 16 | std::uint32_t{e.green} << 8 | e.blue;
}

// Writes a row of indexes as their packed colours, `bytes` a pixel, the
// low byte first.
void PresentRow(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* end,
                const std::array<std::uint32_t, 256>& packed, int bytes) {
  // On a little-endian machine the word already has its low byte first, so it is copied whole;
  // memcpy also needs no alignment of the output.
  if (bytes == 4 && std::endian::native == std::endian::little) {
    for (; in != end; ++in, out += 4) std::memcpy(out, &packed[*in], 4);
    return;
  }
  for (; in != end; ++in) {
    const std::uint32_t v = packed[*in];
    for (int k = 0; k < bytes; ++k) *out++ = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

}  // namespace

bool ScreenDevice::attach() {
  // Cleared first, so each early return below leaves the device unattached.
  width_ = height_ = 0;
  plat::SurfaceLayout layout;
  if (!window_.HasSurface() || !window_.GetLayout(&layout)) return false;
  if ((layout.bits_per_pixel != 16 && layout.bits_per_pixel != 24 && layout.bits_per_pixel != 32) ||
      !plat::SurfaceSizeAllowed(layout.width, layout.height))
    return false;
  // Reads a channel's place from its mask: 0xF800 gives shift 11 and 5 bits, 0x07E0 shift 5 and 6
  // bits. An empty mask keeps 0 bits, and pack then leaves that channel out.
  auto channel = [](std::uint32_t mask) {
    Channel c;
    if (mask) {
      c.shift = std::countr_zero(mask);
      c.bits = std::popcount(mask);
    }
    return c;
  };
  red_ = channel(layout.red_mask);
  green_ = channel(layout.green_mask);
  blue_ = channel(layout.blue_mask);
  const std::size_t n = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
  // The pointers are cleared before the blocks they point into are released, and the old blocks go
  // before new ones are allocated, so both sets are never held at once.
  shadow_ = nullptr;
  direct_ = nullptr;
  shadowBlock_.Release();
  directBlock_.Release();
  shadowBlock_ = plat::ZeroedBlock(n);
  directBlock_ = plat::ZeroedBlock(n * sizeof(std::uint32_t));
  if (!shadowBlock_ || !directBlock_) return false;
  shadow_ = shadowBlock_.data();
  direct_ = reinterpret_cast<std::uint32_t*>(directBlock_.data());
  bytesPerPixel_ = layout.bits_per_pixel / 8;
  width_ = layout.width;
  height_ = layout.height;
  return true;
}

void ScreenDevice::setEntries(int first, int count, const plat::PaletteEntry* entries) {
  for (int i = 0; i < count; ++i) {
    // Skipped positions still use up a source entry: with first -2 and count 4, entries[2] lands
    // at 0. The 64-bit sum cannot overflow.
    const std::int64_t at = std::int64_t{first} + i;
    if (at >= 0 && at < 256) entries_[static_cast<std::size_t>(at)] = entries[i];
  }
}

std::uint32_t ScreenDevice::colour(int i) const { return Rgb(entry(i)); }

std::uint32_t ScreenDevice::shownColour(int i) const { return shown_[static_cast<std::size_t>(i & 255)]; }

// Fits 8-bit channels to the surface's fields: 0xFF8040 with 5, 6 and 5 bits becomes 31, 32 and 8,
// or 0xFC08 with red at shift 11, green at 5 and blue at 0.
std::uint32_t ScreenDevice::pack(std::uint32_t rgb) const {
  auto field = [](std::uint32_t c8, const Channel& ch) -> std::uint32_t {
    if (ch.bits <= 0) return 0;
    // A field wider than 8 bits is filled up with the channel's own top bits, so 255 in 10 bits
    // gives 1020 | 3 = 1023, the full value.
    std::uint32_t v = ch.bits <= 8 ? c8 >> (8 - ch.bits) : (c8 << (ch.bits - 8)) | (c8 >> (16 - ch.bits));
    return v << ch.shift;
  };
  return field((rgb >> 16) & 255, red_) | field((rgb >> 8) & 255, green_) | field(rgb & 255, blue_);
}

// Takes the smallest squared distance over the logical palette, not the shown one. The strict
// comparison keeps the lowest index on a tie.
std::uint8_t ScreenDevice::nearestIndex(std::uint32_t rgb) const {
  const int r = static_cast<int>((rgb >> 16) & 255), g = static_cast<int>((rgb >> 8) & 255),
            b = static_cast<int>(rgb & 255);
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < 256; ++i) {
    const plat::PaletteEntry& e = entries_[static_cast<std::size_t>(i)];
    const int d = (e.red - r) * (e.red - r) + (e.green - g) * (e.green - g) + (e.blue - b) * (e.blue - b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

void ScreenDevice::present(const plat::ScreenRect& area) {
  if (!attached() || area.Empty()) return;
  std::uint8_t* pixels = nullptr;
  int pitch = 0;
  plat::LockResult result = plat::LockResult::kFailed;
  plat::ScreenRect locked = area;
  // A lost surface is restored and locked again, within four tries in all. Giving up leaves the
  // buffers updated, so a later present of the area can still show them.
  for (int attempt = 0; attempt < 4; ++attempt) {
    result = window_.LockSurface(locked, &pixels, &pitch);
    if (result == plat::LockResult::kOk) break;
    if (result == plat::LockResult::kSurfaceLost) {
      // the surface comes back with undefined content: redraw all of it
      if (!window_.RestoreSurface()) return;
      locked = {0, 0, width_, height_};
    } else if (result == plat::LockResult::kFailed) {
      return;
    }
  }
  if (result != plat::LockResult::kOk || !pixels) return;
  if (trueColour_) {
    for (int y = locked.top; y < locked.bottom; ++y) {
      // The locked pointer stands for the rectangle's top left corner, so rows count from
      // locked.top and no left offset is added; the buffers cover the whole surface and need both.
      std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(y - locked.top) * pitch;
      const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
      for (int x = locked.left; x < locked.right; ++x) {
        const std::uint32_t v = pack(direct_[rowStart + static_cast<std::size_t>(x)]);
        for (int k = 0; k < bytesPerPixel_; ++k) *out++ = static_cast<std::uint8_t>(v >> (8 * k));
      }
    }
  } else {
    // the shown colours packed once, then a look-up a pixel
    std::array<std::uint32_t, 256> packed;
    for (std::size_t i = 0; i < 256; ++i) packed[i] = pack(shown_[i]);
    for (int y = locked.top; y < locked.bottom; ++y) {
      std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(y - locked.top) * pitch;
      const std::uint8_t* in = shadow_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
      PresentRow(out, in + locked.left, in + locked.right, packed, bytesPerPixel_);
    }
  }
  window_.UnlockSurface();
}

void ScreenDevice::animate() {
  if (trueColour_) return;
  for (int i = 0; i < 256; ++i) shown_[static_cast<std::size_t>(i)] = colour(i);
  present({0, 0, width_, height_});
}

int ScreenDevice::setDIBits(int destX, int destY, int w, int h, int srcX, int srcY, int startLine, int lines,
                            const std::uint8_t* bits, std::int64_t rowBytes, const DibInfo& info) {
  if (!attached() || !bits || w <= 0 || h <= 0 || lines <= 0 || info.width <= 0 || info.height == 0 ||
      info.bitCount != 8 || rowBytes < info.width)
    return 0;
  const bool bottomUp = info.height > 0;
  const std::int64_t bitmapHeight = bottomUp ? std::int64_t{info.height} : -std::int64_t{info.height};
  // the columns that lie inside both the bitmap and the surface
  const std::int64_t j0 = std::max<std::int64_t>({0, -std::int64_t{srcX}, -std::int64_t{destX}});
  // With w 10, srcX -2 and destX -5 the columns start at 5; a bitmap 8 wide on a wide surface ends
  // them at 10, so 5 are copied.
  const std::int64_t j1 =
      std::min<std::int64_t>({w, std::int64_t{info.width} - srcX, std::int64_t{width_} - destX});
  if (j1 <= j0) return 0;

  std::array<std::uint8_t, 256> toIndex{};
  std::array<std::uint32_t, 256> toRgb{};
  // Converting the 256 values once leaves a table look-up per pixel. The nearest index is sought
  // only on the palette device, as true colour never reads toIndex.
  for (int v = 0; v < 256; ++v) {
    const std::uint32_t c = info.colors[static_cast<std::size_t>(v)];
    if (info.usage == kDibPalColors) {
      toIndex[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(c & 255);
      toRgb[static_cast<std::size_t>(v)] = colour(static_cast<int>(c & 255));
    } else {
      toRgb[static_cast<std::size_t>(v)] = c & 0xFFFFFF;
      if (!trueColour_) toIndex[static_cast<std::size_t>(v)] = nearestIndex(c & 0xFFFFFF);
    }
  }

  // Indexes that map to themselves (a bitmap of palette indexes) are copied
  // row by row as they are.
  bool identity = !trueColour_;
  for (int v = 0; v < 256 && identity; ++v) identity = toIndex[static_cast<std::size_t>(v)] == v;
  const bool trueColour = trueColour_;
  std::uint8_t* const shadow = shadow_;
  std::uint32_t* const direct = direct_;
  const std::size_t span = static_cast<std::size_t>(j1 - j0);

  int copied = 0;
  std::int64_t top = std::numeric_limits<std::int64_t>::max(), bottom = -1;
  // A bottom-up block is read backwards: with h 4 and srcY 0 the top destination row takes stored
  // row 3 and the last takes row 0. Rows outside the surface, the bitmap or the supplied lines are
  // skipped and not counted.
  for (std::int64_t i = 0; i < h; ++i) {
    const std::int64_t dy = std::int64_t{destY} + i;
    if (dy < 0 || dy >= height_) continue;
    // the bitmap row, counted from its first stored row
    const std::int64_t scan = bottomUp ? std::int64_t{srcY} + h - 1 - i : std::int64_t{srcY} + i;
    if (scan < 0 || scan >= bitmapHeight || scan < startLine || scan >= std::int64_t{startLine} + lines)
      continue;
    const std::uint8_t* in = bits + (scan - startLine) * rowBytes;
    const std::uint8_t* from = in + srcX + j0;
    const std::size_t at = static_cast<std::size_t>(dy) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(destX + j0);
    // Only the buffer of the current mode is written here, whereas fill and invertPixels change
    // both.
    if (trueColour) {
      std::uint32_t* to = direct + at;
      for (std::size_t j = 0; j < span; ++j) to[j] = toRgb[from[j]];
    } else if (identity) {
      std::memcpy(shadow + at, from, span);
    } else {
      std::uint8_t* to = shadow + at;
      for (std::size_t j = 0; j < span; ++j) to[j] = toIndex[from[j]];
    }
    ++copied;
    top = std::min(top, dy);
    bottom = std::max(bottom, dy);
  }
  if (copied)
    present({static_cast<int>(destX + j0), static_cast<int>(top), static_cast<int>(destX + j1),
             static_cast<int>(bottom + 1)});
  return copied;
}

void ScreenDevice::fillIndex(int left, int top, int right, int bottom, std::uint8_t index) {
  fill(left, top, right, bottom, index, colour(index));
}

void ScreenDevice::fillColour(int left, int top, int right, int bottom, std::uint32_t rgb) {
  fill(left, top, right, bottom, nearestIndex(rgb & 0xFFFFFF), rgb & 0xFFFFFF);
}

void ScreenDevice::fill(int left, int top, int right, int bottom, std::uint8_t index, std::uint32_t rgb) {
  if (!attached()) return;
  // Edges are inclusive here and exclusive in present, hence the + 1 below: a fill from 0 to 9
  // covers 10 columns and presents 0 to 10.
  const int l = std::max(left, 0), t = std::max(top, 0);
  const int r = std::min(right, width_ - 1), b = std::min(bottom, height_ - 1);
  if (r < l || b < t) return;
  for (int y = t; y <= b; ++y) {
    const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    for (int x = l; x <= r; ++x) {
      shadow_[rowStart + static_cast<std::size_t>(x)] = index;
      direct_[rowStart + static_cast<std::size_t>(x)] = rgb;
    }
  }
  present({l, t, r + 1, b + 1});
}

void ScreenDevice::invertPixels(const std::vector<plat::ScreenPoint>& points) {
  if (!attached()) return;
  // Starts inside out, so the first point sets all four sides; if every point is skipped it stays
  // empty and present does nothing.
  plat::ScreenRect area{width_, height_, 0, 0};
  for (const plat::ScreenPoint& p : points) {
    if (p.x < 0 || p.y < 0 || p.x >= width_ || p.y >= height_) continue;
    const std::size_t at =
        static_cast<std::size_t>(p.y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(p.x);
    // Doing this twice restores the pixel, so a point listed twice ends up unchanged.
    shadow_[at] = static_cast<std::uint8_t>(~shadow_[at]);
    direct_[at] ^= 0xFFFFFF;
    area = {std::min(area.left, p.x), std::min(area.top, p.y), std::max(area.right, p.x + 1),
            std::max(area.bottom, p.y + 1)};
  }
  present(area);
}
