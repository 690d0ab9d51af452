// One colour or pixel operation over a rectangle of an image: clipping,
// locks, the blur neighbourhood, the choice of kernel and the messages after.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/imageops/engine_lock.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"
#include "plugins/imageops/kernel_compose.h"

using namespace imageops;

namespace {

// The rectangle with a border of 2 pixels on every side, from the image when
// that border lies inside it, else from the rectangle's own edge pixels.
std::vector<std::uint32_t> NeighbourhoodCopy(const std::uint32_t* image, std::int32_t iw, std::int32_t ih,
                                             std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  // Two extra pixels on each side; the kernel gets the copy as rows of w + 4 pixels.
  const std::size_t cw = static_cast<std::size_t>(w) + 4;
  std::vector<std::uint32_t> copy(cw * (static_cast<std::size_t>(h) + 4));
  // Nearness to one edge switches all four sides to repeated edge pixels. With iw = 100 and w =
  // 10, x may be 2 to 87 for the border to come from the image.
  const bool inside = x > 1 && y > 1 && x + w + 1 < iw - 1 && y + h + 1 < ih - 1;
  for (std::int32_t k = 0; k < h + 4; ++k) {
    std::uint32_t* to = copy.data() + static_cast<std::size_t>(k) * cw;
    if (inside) {
      std::memcpy(to, image + static_cast<std::ptrdiff_t>(y - 2 + k) * iw + (x - 2), cw * 4);
      continue;
    }
    // For h = 3 the seven rows come from rows 0, 0, 0, 1, 2, 2, 2 of the rectangle. The clamp
    // needs h of at least 1, which the caller ensures.
    const std::uint32_t* from = image + static_cast<std::ptrdiff_t>(y + std::clamp(k - 2, 0, h - 1)) * iw + x;
    to[0] = to[1] = from[0];
    std::memcpy(to + 2, from, static_cast<std::size_t>(w) * 4);
    to[w + 2] = to[w + 3] = from[w - 1];
  }
  return copy;
}

}  // namespace

// Clips the rectangle to the image and then to the mask, runs one of three kernels on the locked
// pixels, and reports the changed area and draw mode before the locks are released.
void CImageOpsSubscriber::ComposeRect(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t w,
                                      std::int32_t h, std::int32_t red, std::int32_t green, std::int32_t blue,
                                      std::int32_t alpha, std::int32_t channels, std::int32_t mask_id,
                                      std::int32_t mx, std::int32_t my, std::int32_t type,
                                      std::int32_t amount) {
  if (!bus_) return;
  if (type == 0) type = COMPOSE_FILL;
  LockedImage dst(bus_), mask(bus_);
  RleImage dst_rle, mask_rle;
  if (!LockForKernels(dst, image, kLockWantArgb | kLockNoResourceFallback, &dst_rle) || dst.IsRle()) return;
  const std::int32_t iw = dst.width, ih = dst.height;
  // Four zeros stand for the whole image; a zero width or height with other values nonzero does
  // not.
  if (x == 0 && y == 0 && w == 0 && h == 0) {
    w = iw;
    h = ih;
  }
  // Cutting off the left part moves the mask position along: x = -5, w = 20, mx = 0 becomes x = 0,
  // w = 15, mx = 5. The 64-bit steps keep the sums from overflowing.
  if (x < 0) {
    mx = static_cast<std::int32_t>(static_cast<std::int64_t>(mx) - x);
    w = static_cast<std::int32_t>(static_cast<std::int64_t>(w) + x);
    x = 0;
  }
  if (y < 0) {
    my = static_cast<std::int32_t>(static_cast<std::int64_t>(my) - y);
    h = static_cast<std::int32_t>(static_cast<std::int64_t>(h) + y);
    y = 0;
  }
  if (x > iw - 1 || y > ih - 1 || w < 0 || h < 0) return;
  if (static_cast<std::int64_t>(x) + w > iw) w = iw - x;
  if (static_cast<std::int64_t>(y) + h > ih) h = ih - y;

  const int dst_mode = SaneDrawMode(GetDrawMode(bus_, image));
  int result_mode = dst_mode;
  int mask_mode = kDrawModeCopy;
  bool masked = false;
  if (mask_id != 0) {
    // A mask in copy mode counts as no mask: it is not locked, and the kernel without a mask runs.
    mask_mode = SaneDrawMode(GetDrawMode(bus_, mask_id));
    if (mask_mode != kDrawModeCopy) {
      // Run-length masks are accepted only for a fill with amount 0, as the kernel that reads runs
      // is given neither type nor amount.
      const bool fill = type == COMPOSE_FILL && amount == 0;
      if (!LockForKernels(mask, mask_id, fill ? (kLockWantArgb | kLockAcceptRle) : kLockWantArgb,
                          &mask_rle) ||
          (mask.IsRle() && !fill))
        return;
      masked = true;
      // A mask position left of or above the mask moves the rectangle with it,
      // so that only pixels of the mask are read.
      if (mx < 0) {
        // With mx = -4 the rectangle starts 4 pixels further right and is 4 narrower, so its right
        // edge stays put. x may now lie beyond the image, which is why it is tested again below.
        x = static_cast<std::int32_t>(static_cast<std::int64_t>(x) - mx);
        w = static_cast<std::int32_t>(static_cast<std::int64_t>(w) + mx);
        mx = 0;
      }
      if (my < 0) {
        y = static_cast<std::int32_t>(static_cast<std::int64_t>(y) - my);
        h = static_cast<std::int32_t>(static_cast<std::int64_t>(h) + my);
        my = 0;
      }
      if (mx >= mask.width || my >= mask.height || w <= 0 || h <= 0 || x > iw - 1 || y > ih - 1) return;
      if (static_cast<std::int64_t>(mx) + w >= mask.width) w = mask.width - mx;
      if (static_cast<std::int64_t>(my) + h >= mask.height) h = mask.height - my;
    }
  }

  ComposeInput in;
  // Only the low eight bits of each component count: 256 becomes 0 and -1 becomes 255.
  in.colour = static_cast<std::uint32_t>(alpha & 255) << 24 | static_cast<std::uint32_t>(red & 255) << 16 |
              static_cast<std::uint32_t>(green & 255) << 8 | static_cast<std::uint32_t>(blue & 255);
  std::vector<std::uint32_t> neighbourhood;
  // The copy is taken before the kernel runs, because the kernel writes into the same pixels that
  // a blur reads as neighbours.
  if (IsBlurType(type) && w > 0 && h > 0) {
    try {
      neighbourhood = NeighbourhoodCopy(PixelsOf(dst), iw, ih, x, y, w, h);
    } catch (...) {
      return;  // no room for the copy: the operation is abandoned
    }
    in.neighbourhood = neighbourhood.data();
  }

  // Rows of the image are iw pixels apart, so the kernels get iw as the step, not the width of the
  // rectangle.
  std::uint32_t* px = PixelsOf(dst) + static_cast<std::ptrdiff_t>(y) * iw + x;
  if (masked && mask.IsRle()) {
    ComposeKernelRunMask(px, iw, w, h, in.colour, channels, mask_rle, mx, my, mask.width, dst_mode, mask_mode,
                         &result_mode);
  } else if (masked) {
    ComposeKernelArgbMask(px, iw, w, h, in, channels,
                          PixelsOf(mask) + static_cast<std::ptrdiff_t>(my) * mask.width + mx, mask.width,
                          type, amount, dst_mode, mask_mode, &result_mode);
  } else {
    ComposeKernelNoMask(px, iw, w, h, in, channels, type, amount, dst_mode, &result_mode);
  }
  // The copy is given up before the messages go out; in.neighbourhood must not be read from here
  // on.
  neighbourhood.clear();
  neighbourhood.shrink_to_fit();
  // x and y are the clipped values, and the right and bottom ends are exclusive. The flag holds
  // back only this message, not the draw mode that follows.
  if (!(channels & kChannelNoInvalidate)) InvalidateRect(bus_, image, x, y, x + w, y + h);
  SetDrawMode(bus_, image, result_mode);
  mask.Release();
  dst.Release();
}
