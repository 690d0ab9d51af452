// Mirrors and quarter turns (exact copies) and affine transforms (bilinear)
// from one image into another.
#include <cmath>
#include <cstring>
#include <vector>

#include "common/image_lock.h"
#include "plugins/imageops/affine_rows.h"
#include "plugins/imageops/engine_lock.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"

namespace {

constexpr std::int32_t kLockSource = kLockWantArgb;
constexpr std::int32_t kLockTarget = kLockWantArgb | kLockNoResourceFallback;

// The source rows as a private copy when they are the destination's own
// pixels, so that an image turned or transformed onto itself reads the
// picture as it was.
struct SourceRows {
  const std::uint8_t* base = nullptr;
  std::ptrdiff_t pitch = 0;
  std::vector<std::uint32_t> copy;

  // Two locks on one image are recognised by their equal first-pixel address. Only then are the
  // rows copied, packed at width * 4 bytes; otherwise base borrows the lock's pixels and the
  // source must stay locked.
  SourceRows(const LockedImage& src, const LockedImage& dst) {
    base = static_cast<const std::uint8_t*>(src.pixels);
    pitch = src.pitch;
    if (src.pixels != dst.pixels) return;
    const auto w = static_cast<std::size_t>(src.width);
    copy.resize(w * static_cast<std::size_t>(src.height));
    for (std::int32_t y = 0; y < src.height; ++y)
      std::memcpy(copy.data() + w * static_cast<std::size_t>(y), src.Row(y), w * 4);
    base = reinterpret_cast<const std::uint8_t*>(copy.data());
    pitch = static_cast<std::ptrdiff_t>(w * 4);
  }
  std::uint32_t At(std::int32_t x, std::int32_t y) const {
    return reinterpret_cast<const std::uint32_t*>(base + pitch * y)[x];
  }
};

}  // namespace

// Walks the destination and fetches the source pixel for each place. The mirrors act on source
// coordinates inside f, so the picture is mirrored first and turned afterwards. The result starts
// at pixel (0, 0) and is clipped; destination pixels beyond it keep their contents.
std::int32_t CImageOpsSubscriber::RotateFlip(std::int32_t dst_id, std::int32_t src_id, std::int32_t flip_x,
                                             std::int32_t flip_y, std::int32_t turns) {
  if (!bus_ || src_id == 0) return 0;
  LockedImage src(bus_), dst(bus_);
  if (!src.LockChecked(src_id, 0, kLockSource) || !src.IsArgb()) return 0;
  if (!dst.LockChecked(dst_id, 0, kLockTarget) || !dst.IsArgb()) return 0;
  // The remainder of a negative number is negative in C++, so 4 is added before the second one: -1
  // gives 3, and 5 gives 1.
  const int t = ((turns % 4) + 4) % 4;
  const std::int32_t last_x = src.width - 1, last_y = src.height - 1;
  const bool odd = t % 2 == 1;
  // An odd turn swaps the sides: a 3 x 2 source fills 2 x 3. Clipping to these swapped sides also
  // keeps the coordinates below inside the source.
  const std::int32_t tw = odd ? src.height : src.width, th = odd ? src.width : src.height;
  const std::int32_t w = std::min(tw, dst.width), h = std::min(th, dst.height);
  int written = 0;  // alpha classes of the copied pixels
  if (w > 0 && h > 0) {
    const SourceRows rows(src, dst);
    auto f = [&](std::int32_t x, std::int32_t y) {
      return rows.At(flip_x ? last_x - x : x, flip_y ? last_y - y : y);
    };
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint32_t* out = dst.Row(y);
      for (std::int32_t x = 0; x < w; ++x) {
        switch (t) {
          case 0:
            out[x] = f(x, y);
            break;
          case 1:
            out[x] = f(last_x - y, x);
            break;
          case 2:
            out[x] = f(last_x - x, last_y - y);
            break;
          default:
            out[x] = f(y, last_y - x);
            break;
        }
      }
      written |= imageops::AlphaClassesOf(out, w);
    }
    // The copied pixels keep their alpha: the destination's mode must
    // still describe it.
    imageops::LowerDrawMode(bus_, dst_id, imageops::ModeOfAlphaClasses(written));
  }
  dst.Release();
  src.Release();
  return 1;
}

// With dst_id 0 this only measures, taking tx and ty as the source point that maps to the origin.
// Otherwise it renders, taking them as a shift in destination pixels. Measuring overwrites the
// matrix in record[0] to record[3], so a caller must fill it in again before rendering with the
// same record.
std::int32_t CImageOpsSubscriber::AffineTransform(std::int32_t dst_id, std::int32_t src_id, float* record) {
  if (!bus_ || src_id == 0 || !record) return 0;
  LockedImage src(bus_);
  if (!src.LockChecked(src_id, 0, kLockSource) || !src.IsArgb()) return 0;
  const float a = record[0], b = record[1], c = record[2], d = record[3], tx = record[4], ty = record[5];
  const float det = a * d - b * c;
  if (!(det <= -0.001f || det >= 0.001f)) return 0;  // singular (or not a number)
  // The inverse matrix, since rendering goes from each destination pixel back to the source. For a
  // = d = 2 and b = c = 0, det is 4 and i0 and i3 are 0.5.
  const float i0 = d / det, i1 = -b / det, i2 = -c / det, i3 = a / det;
  const std::int32_t src_w = src.width, sh = src.height;

  if (dst_id == 0) {
    const float n = -(a * tx + b * ty), o = -(c * tx + d * ty);
    const float w = static_cast<float>(src_w - 1), h = static_cast<float>(sh - 1);
    const float cx[4] = {0, w, 0, w}, cy[4] = {0, 0, h, h};
    float minx = 0, maxx = 0, miny = 0, maxy = 0;
    for (int k = 0; k < 4; ++k) {
      const float x = a * cx[k] + b * cy[k] + n, y = c * cx[k] + d * cy[k] + o;
      if (k == 0 || x < minx) minx = x;
      if (k == 0 || x > maxx) maxx = x;
      if (k == 0 || y < miny) miny = y;
      if (k == 0 || y > maxy) maxy = y;
    }
    // A 10 x 5 source with a = d = 2 and the other values 0 spans 0 to 18 and 0 to 8, so the size
    // is 19 x 9. The last two values are the shift that moves the box's smallest corner to (0, 0),
    // in the slots where rendering reads its shift.
    record[0] = maxx - minx + 1;
    record[1] = maxy - miny + 1;
    record[2] = minx + tx;
    record[3] = miny + ty;
    record[4] = n - minx;
    record[5] = o - miny;
    return 1;
  }

  LockedImage dst(bus_);
  if (!dst.LockChecked(dst_id, 0, kLockTarget) || !dst.IsArgb()) return 0;
  const SourceRows rows(src, dst);
  imageops::AffineMap map;
  map.i0 = i0;
  map.i1 = i1;
  map.i2 = i2;
  map.i3 = i3;
  map.rtx = std::floor(static_cast<double>(tx) + 0.5);
  const double rty = std::floor(static_cast<double>(ty) + 0.5);
  const imageops::AffineSource from{rows.base, rows.pitch, src_w, sh};
  const std::int32_t dw = dst.width, dh = dst.height;
  // Sampled edges mix alphas: the destination's mode is lowered for what
  // its rows hold afterwards.
  int written = 0;
  for (std::int32_t r = 0; r < dh; ++r) {
    // Rows are numbered from the last one up: with dh = 4 and rty = 1, row 0 gets v = 2 and row 3
    // gets v = -1.
    const float v = static_cast<float>(static_cast<double>(dh - 1 - r) - rty);
    imageops::AffineRowFast(dst.Row(r), dw, v, map, from);
    written |= imageops::AlphaClassesOf(dst.Row(r), dw);
  }
  if (dw > 0 && dh > 0) imageops::LowerDrawMode(bus_, dst_id, imageops::ModeOfAlphaClasses(written));
  dst.Release();
  src.Release();
  return 1;
}
