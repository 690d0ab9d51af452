/*
 * Checks locked images before the kernels walk them and wraps the draw-mode and invalidation
 * messages sent over the bus. A lock passes only if its runs open within their memory block or its
 * ARGB pitch is exactly four bytes per pixel of width; otherwise it is released at once.
 */
#include "plugins/imageops/engine_lock.h"

#include "platform/lowmem.h"
#include "plugins/imageops/kernel_channels.h"

namespace imageops {

bool LockForKernels(LockedImage& lock, std::int32_t id, std::int32_t flags, RleImage* rle) {
  *rle = RleImage();
  if (!lock.LockChecked(id, 0, flags)) return false;
  bool ok = false;
  if (lock.IsRle()) {
    // Run-length data is read code by code: bound it by the arena block.
    ok = RleImage::Open(lock.pixels, plat::LowSize(lock.pixels), rle);
  } else if (lock.IsArgb()) {
    // The kernels step from row to row by the width.
    ok = static_cast<std::int64_t>(lock.pitch) == static_cast<std::int64_t>(lock.width) * 4;
  }
  if (!ok) {
    lock.Release();
    *rle = RleImage();
  }
  return ok;
}

int GetDrawMode(CDispatcher* bus, std::int32_t id) {
  GetDrawModeMessage msg(id, 0);
  return static_cast<int>(bus->Send(&msg));
}

void SetDrawMode(CDispatcher* bus, std::int32_t id, int mode) {
  SetDrawModeMessage msg(id, 0, mode);
  bus->Send(&msg);
}

void LowerDrawMode(CDispatcher* bus, std::int32_t id, int mode) {
  // Modes from kDrawModeCopy up return without asking the image. Below that the stored mode can
  // only go down: a stored mode equal to or under the given one stays.
  if (mode >= kDrawModeCopy) return;
  if (SaneDrawMode(GetDrawMode(bus, id)) > mode) SetDrawMode(bus, id, mode);
}

void InvalidateRect(CDispatcher* bus, std::int32_t id, std::int32_t left, std::int32_t top,
                    std::int32_t right, std::int32_t bottom) {
  InvalidateRectMessage msg(id, 0, left, top, right, bottom);
  bus->Send(&msg);
}

}  // namespace imageops
