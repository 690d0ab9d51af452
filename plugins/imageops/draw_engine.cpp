// Drawing one image onto another: clipping with the scale between source,
// destination and mask, resampling, and the choice of kernel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "plugins/imageops/engine_lock.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"
#include "plugins/imageops/kernel_draw.h"

using namespace imageops;

namespace {

// Truncates toward zero, saturating at the ends of the int32 range.
std::int32_t Trunc(double v) {
  // NaN is the one value that differs from itself. It has to be caught here, along with the two
  // range ends below, because casting a double that does not fit an int32 is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// True when the rows of two w x h rectangles (strides in pixels) share
// memory: the span from each one's first pixel to its last is compared.
bool SharesPixels(const std::uint32_t* a, std::ptrdiff_t a_stride, const std::uint32_t* b,
                  std::ptrdiff_t b_stride, std::int32_t w, std::int32_t h) {
  // The test is conservative: two 10 x 10 rectangles at columns 0 and 50 of one image 100 wide
  // cover pixels 0 to 909 and 50 to 959, so they count as sharing although no pixel is common.
  // That costs a copy, not a wrong result. Both w and h must be at least 1, or h - 1 would wrap.
  const auto start = [](const std::uint32_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const auto end = [&](const std::uint32_t* p, std::ptrdiff_t stride) {
    return start(p) + (static_cast<std::uintptr_t>(h - 1) * static_cast<std::uintptr_t>(stride) +
                       static_cast<std::uintptr_t>(w)) *
                          4;
  };
  return start(a) < end(b, b_stride) && start(b) < end(a, a_stride);
}

// A w x h rectangle copied into compact rows.
void CopyRows(std::vector<std::uint32_t>& out, const std::uint32_t* p, std::ptrdiff_t stride, std::int32_t w,
              std::int32_t h) {
  // The resize can throw, so callers need a handler around this.
  out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::int32_t y = 0; y < h; ++y)
    std::copy_n(p + y * stride, w, out.begin() + static_cast<std::ptrdiff_t>(y) * w);
}

// Sets *v to n and reports whether that changed it.
bool Assign(std::int32_t* v, std::int32_t n) {
  // The clipping loop ends on a pass without changes, so storing the same value again must not
  // count as one.
  if (*v == n) return false;
  *v = n;
  return true;
}

}  // namespace

// Locks the images, clips all rectangles together, resamples if the sizes differ, detaches
// overlapping pixels and hands over to one kernel. Returns 0 when an argument, a lock or an
// allocation fails, and 1 when the image was drawn or when clipping left nothing to draw.
std::int32_t CImageOpsSubscriber::DrawImage(std::int32_t dst_id, std::int32_t src_id, std::int32_t dx,
                                            std::int32_t dy, std::int32_t dw, std::int32_t dh,
                                            std::int32_t sx, std::int32_t sy, std::int32_t sw,
                                            std::int32_t sh, std::int32_t channels, std::int32_t mask_id,
                                            std::int32_t mx, std::int32_t my, std::int32_t type,
                                            std::int32_t extra) {
  if (!bus_) return 0;
  if (type == 0) type = DRAW_BLEND;
  if ((channels & 0xFFFF) == 0 || dst_id == 0 || src_id == 0) return 0;

  const int dst_mode = SaneDrawMode(GetDrawMode(bus_, dst_id));
  int src_mode = SaneDrawMode(GetDrawMode(bus_, src_id));
  LockedImage mask(bus_), dst(bus_), src(bus_);
  RleImage mask_rle, dst_rle, src_rle;
  int mask_mode = kDrawModeCopy;
  bool masked = false;
  // Exits after this point go through here, even when some of the three locks were not taken or
  // have already been released by LockForKernels.
  auto release_all = [&] {
    mask.Release();
    src.Release();
    dst.Release();
  };
  if (mask_id != 0) {
    mask_mode = SaneDrawMode(GetDrawMode(bus_, mask_id));
    // A mask whose mode is kDrawModeCopy is ignored: it is not locked, and mx and my then take no
    // part in the clipping checks.
    if (mask_mode != kDrawModeCopy) {
      // A mask in plain ARGB; an id that is no sprite may come as a copy.
      if (!LockForKernels(mask, mask_id, kLockWantArgb, &mask_rle) || mask.IsRle()) {
        release_all();
        return 0;
      }
      masked = true;
    }
  }
  // The kernels write destination pixels in place, so a run-length destination is refused.
  if (!LockForKernels(dst, dst_id, kLockWantArgb | kLockNoResourceFallback, &dst_rle) || dst.IsRle()) {
    release_all();
    return 0;
  }
  // Run-length data is accepted only for an unscaled, unmasked draw. The sizes are compared before
  // zeros are filled in, so sw = 50 with dw = 0 asks for ARGB although both end up as 50; the draw
  // still works, just not from runs.
  const bool may_run =
      !masked && sw == dw && sh == dh && extra == 0 && (type == DRAW_BLEND || type == DRAW_COPY);
  if (!LockForKernels(src, src_id, may_run ? (kLockWantArgb | kLockAcceptRle) : kLockWantArgb, &src_rle) ||
      (src.IsRle() && !may_run)) {
    release_all();
    return 0;
  }

  const std::int32_t dst_w = dst.width, dst_h = dst.height, src_w = src.width, src_h = src.height;
  const std::int32_t mask_w = masked ? mask.width : 0, mask_h = masked ? mask.height : 0;
  // The source sizes must be settled first, because a zero destination size falls back to them.
  if (sw == 0) sw = src_w;
  if (sh == 0) sh = src_h;
  if (dw == 0) dw = sw;
  if (dh == 0) dh = sh;
  bool valid = sw > 0 && sh > 0 && dw > 0 && dh > 0;
  std::int32_t mwl = 0, mhl = 0;
  if (valid) {
    // The ratios are taken once from the unclipped sizes, so trimming does not alter the scale.
    // With sw = 100 and dw = 200, kx is 2 and ikx is 0.5.
    const double kx = static_cast<float>(dw) / static_cast<float>(sw);
    const double ikx = static_cast<float>(sw) / static_cast<float>(dw);
    const double ky = static_cast<float>(dh) / static_cast<float>(sh);
    const double iky = static_cast<float>(sh) / static_cast<float>(dh);
    auto sum = [](std::int32_t a, std::int32_t b) { return static_cast<std::int64_t>(a) + b; };
    // Each pass moves the rectangles further inside; a pass that changes
    // nothing ends the loop. The cap only guards against rounding ping-pong.
    for (int pass = 0; pass < 32; ++pass) {
      // A rectangle wholly outside its image ends the draw. The sums are 64-bit because position
      // plus size may exceed the int32 range.
      if (sum(dx, dw) < 1 || sum(dy, dh) < 1 || dx >= dst_w || dy >= dst_h || sum(sx, sw) < 1 ||
          sum(sy, sh) < 1 || sx >= src_w || sy >= src_h) {
        valid = false;
        break;
      }
      bool changed = false;
      // What is cut off the left of the destination is cut from the source at ikx and from the
      // mask one to one. With dx = -20, dw = 200, sx = 0, sw = 100: sx becomes 10, sw 90, mx grows
      // by 20 and dw becomes 180. dx is cleared last since the other lines read it.
      if (dx < 0) {
        sx = Trunc(sx - dx * ikx);
        sw = Trunc(sw - (-static_cast<double>(dx)) * ikx);
        mx = Trunc(static_cast<double>(mx) - dx);
        dw = Trunc(static_cast<double>(dw) + dx);
        dx = 0;
        changed = true;
      }
      if (dy < 0) {
        sy = Trunc(sy - dy * iky);
        sh = Trunc(sh - (-static_cast<double>(dy)) * iky);
        my = Trunc(static_cast<double>(my) - dy);
        dh = Trunc(static_cast<double>(dh) + dy);
        dy = 0;
        changed = true;
      }
      // Cutting on the right changes sizes only. With dst_w = 640, dx = 600, dw = 200 and ikx =
      // 0.5, dw becomes 40 and sw 20. A size that truncates to 0 is rejected after the loop.
      if (sum(dx, dw) > dst_w) {
        changed |= Assign(&dw, dst_w - dx);
        changed |= Assign(&sw, Trunc(dw * ikx));
      }
      if (sum(dy, dh) > dst_h) {
        changed |= Assign(&dh, dst_h - dy);
        changed |= Assign(&sh, Trunc(dh * iky));
      }
      // The same cut seen from the source, now scaled by kx: sx = -10 at kx = 2 moves dx and mx
      // right by 20, takes 20 off dw and 10 off sw.
      if (sx < 0) {
        dx = Trunc(dx - sx * kx);
        dw = Trunc(dw - (-static_cast<double>(sx)) * kx);
        mx = Trunc(mx - sx * kx);
        sw = Trunc(static_cast<double>(sw) + sx);
        sx = 0;
        changed = true;
      }
      if (sy < 0) {
        dy = Trunc(dy - sy * ky);
        dh = Trunc(dh - (-static_cast<double>(sy)) * ky);
        my = Trunc(my - sy * ky);
        sh = Trunc(static_cast<double>(sh) + sy);
        sy = 0;
        changed = true;
      }
      if (sum(sx, sw) > src_w) {
        changed |= Assign(&sw, src_w - sx);
        changed |= Assign(&dw, Trunc(sw * kx));
      }
      if (sum(sy, sh) > src_h) {
        changed |= Assign(&sh, src_h - sy);
        changed |= Assign(&dh, Trunc(sh * ky));
      }
      if (masked) {
        // The mask position is in destination pixels.
        if (mx < 0) {
          dx = Trunc(static_cast<double>(dx) - mx);
          dw = Trunc(static_cast<double>(dw) + mx);
          sw = Trunc(sw - (-static_cast<double>(mx)) * ikx);
          sx = Trunc(sx - mx * ikx);
          mx = 0;
          changed = true;
        }
        if (my < 0) {
          dy = Trunc(static_cast<double>(dy) - my);
          dh = Trunc(static_cast<double>(dh) + my);
          sh = Trunc(sh - (-static_cast<double>(my)) * iky);
          sy = Trunc(sy - my * iky);
          my = 0;
          changed = true;
        }
        // mwl is the number of mask columns from mx on. With mask_w = 100 and mx = 70 it is 30; a
        // source of sw = 40 at kx = 2 would need 80, so sw drops to 15 and dw to 30.
        mwl = Trunc(static_cast<double>(mask_w) - mx);
        if (mwl < sw * kx) {
          changed |= Assign(&sw, Trunc(mwl * ikx));
          changed |= Assign(&dw, mwl);
        }
        mhl = Trunc(static_cast<double>(mask_h) - my);
        if (mhl < sh * ky) {
          changed |= Assign(&sh, Trunc(mhl * iky));
          changed |= Assign(&dh, mhl);
        }
      }
      if (!changed) break;
    }
  }
  // The loop may have stopped at its cap or truncated a size to 0, so the result is checked again
  // before any pointer is formed from it.
  if (valid) {
    valid = sx >= 0 && sy >= 0 && dx >= 0 && dy >= 0 && sx < src_w && sy < src_h && dx < dst_w &&
            dy < dst_h && sw >= 1 && sh >= 1 && dw >= 1 && dh >= 1;
    if (valid && masked) valid = mx >= 0 && mx < mask_w && my >= 0 && my < mask_h && mwl >= 1 && mhl >= 1;
  }
  if (!valid) {
    release_all();
    return 1;
  }

  // Keep every rectangle inside its image whatever the rounding did: the
  // source inside the source, the drawn area inside destination and mask.
  sw = std::min(sw, src_w - sx);
  sh = std::min(sh, src_h - sy);
  std::vector<std::uint32_t> scaled;
  const std::uint32_t* src_px = nullptr;
  // Strides count pixels and equal the image width, which LockForKernels has verified against the
  // pitch.
  std::ptrdiff_t src_stride = src_w;
  std::int32_t draw_w = sw, draw_h = sh;
  if (!src.IsRle()) {
    src_px = PixelsOf(src) + static_cast<std::ptrdiff_t>(sy) * src_w + sx;
    // The clipped sizes decide, not the requested ones: 100 to 101 pixels, clipped to a source
    // width of 50, gives dw = 50 as well, and if the heights also agree it is drawn unscaled.
    if (dw != sw || dh != sh) {
      dw = std::min(dw, dst_w - dx);
      dh = std::min(dh, dst_h - dy);
      // Bilinear sampling reads one pixel beyond the rectangle. With src_w = 100 and sx = 10, sw =
      // 88 passes the column test (98 < 99), while sw = 89 makes ScaleImage work from a padded
      // copy.
      const bool interior = sx > 0 && sy > 0 && sx + sw < src_w - 1 && sy + sh < src_h - 1;
      bool ok = true;
      try {
        scaled.resize(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh));
      } catch (...) {
        ok = false;
      }
      if (ok) ok = ScaleImage(scaled.data(), dw, dw, dh, src_px, src_w, sw, sh, channels, interior);
      if (!ok) {
        release_all();
        return 0;
      }
      src_px = scaled.data();
      src_stride = dw;
      draw_w = dw;
      draw_h = dh;
      // Averaging alphas of 0 and 255 yields values in between, so a mode other than kDrawModeCopy
      // gives way to kDrawModeBlend.
      if ((channels & kChannelBilinear) && src_mode != kDrawModeCopy) src_mode = kDrawModeBlend;
    }
  }
  draw_w = std::min(draw_w, dst_w - dx);
  draw_h = std::min(draw_h, dst_h - dy);
  if (masked) {
    draw_w = std::min(draw_w, mask_w - mx);
    draw_h = std::min(draw_h, mask_h - my);
  }

  // Starting from the old mode means that a kernel that leaves result_mode alone keeps the
  // destination's mode.
  int result_mode = dst_mode;
  std::uint32_t* dst_px = PixelsOf(dst) + static_cast<std::ptrdiff_t>(dy) * dst_w + dx;
  const std::uint32_t* mask_px =
      masked ? PixelsOf(mask) + static_cast<std::ptrdiff_t>(my) * mask_w + mx : nullptr;
  std::ptrdiff_t mask_stride = mask_w;
  // An image drawn onto itself (or masked by itself): the kernels walk the
  // rows down and each row to the right, so a source or mask rectangle that
  // shares pixels with the destination's is read from a copy taken first.
  // Without room for the copy the draw is abandoned, as without room for
  // a resampled source.
  std::vector<std::uint32_t> src_copy, mask_copy;
  if (draw_w > 0 && draw_h > 0) {
    try {
      // src_px is null for a run-length source. A resampled source already lies in its own buffer,
      // so scaling an image onto itself needs no second copy.
      if (src_px && SharesPixels(src_px, src_stride, dst_px, dst_w, draw_w, draw_h)) {
        CopyRows(src_copy, src_px, src_stride, draw_w, draw_h);
        src_px = src_copy.data();
        src_stride = draw_w;
      }
      if (mask_px && SharesPixels(mask_px, mask_stride, dst_px, dst_w, draw_w, draw_h)) {
        CopyRows(mask_copy, mask_px, mask_stride, draw_w, draw_h);
        mask_px = mask_copy.data();
        mask_stride = draw_w;
      }
    } catch (const std::bad_alloc&) {
      release_all();
      return 0;
    }
  }
  // Runs cannot be entered by a pixel pointer, so this kernel gets sx and sy instead. It takes no
  // extra, which may_run has required to be 0.
  if (src.IsRle()) {
    DrawKernelRunSource(dst_px, dst_w, src_rle, src_w, sx, sy, draw_w, draw_h, channels, type, dst_mode,
                        src_mode, &result_mode);
  } else if (masked) {
    DrawKernelMasked(dst_px, dst_w, src_px, src_stride, draw_w, draw_h, channels, mask_px, mask_stride, type,
                     extra, dst_mode, src_mode, mask_mode, &result_mode);
  } else {
    DrawKernelPlain(dst_px, dst_w, src_px, src_stride, draw_w, draw_h, channels, type, extra, dst_mode,
                    src_mode, &result_mode);
  }
  // Right and bottom are exclusive: dx = 10 with draw_w = 20 reports 10 to 30, and the last column
  // written is 29.
  if (!(channels & kChannelNoInvalidate)) InvalidateRect(bus_, dst_id, dx, dy, dx + draw_w, dy + draw_h);
  SetDrawMode(bus_, dst_id, result_mode);
  release_all();
  return 1;
}

// Draws the same source at count positions in array order, so later draws land on top of earlier
// ones. Each call locks and clips afresh from the original arguments.
std::int32_t CImageOpsSubscriber::DrawImageBatch(std::int32_t dst, std::int32_t src, const std::int32_t* dxs,
                                                 const std::int32_t* dys, std::int32_t dw, std::int32_t dh,
                                                 std::int32_t sx, std::int32_t sy, std::int32_t sw,
                                                 std::int32_t sh, std::int32_t channels,
                                                 std::int32_t mask_image, std::int32_t mask_x,
                                                 std::int32_t mask_y, std::int32_t type, std::int32_t extra,
                                                 std::int32_t count) {
  // The message handler has checked that both arrays hold count entries.
  if (!dxs || !dys || count <= 0) return 0;
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    // A failed draw adds 0 and does not stop the rest, so the sum counts the positions that were
    // drawn or fully clipped.
    sum += DrawImage(dst, src, dxs[i], dys[i], dw, dh, sx, sy, sw, sh, channels, mask_image, mask_x, mask_y,
                     type, extra);
  }
  return sum;
}
