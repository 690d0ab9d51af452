// What the draw and compose engines need around common's image locks: a
// lock whose pixels the kernels may walk (ARGB rows packed at four bytes a
// pixel, or a run-length block bounded by the arena block that holds it),
// and the draw-mode and invalidation messages.
#pragma once

#include <cstdint>

#include "common/bus.h"
#include "common/image_lock.h"
#include "common/rle_image.h"

namespace imageops {

// Locks the image for the kernels. False, holding nothing, when the owner
// refused or described pixels the kernels cannot walk safely. For a
// run-length answer `rle` is opened over the block.
bool LockForKernels(LockedImage& lock, std::int32_t id, std::int32_t flags, RleImage* rle);

// The first pixel of packed ARGB rows.
inline std::uint32_t* PixelsOf(const LockedImage& lock) { return lock.Row(0); }

// MSG_GET_DRAW_MODE {id, 0}.
int GetDrawMode(CDispatcher* bus, std::int32_t id);
// MSG_SET_DRAW_MODE {id, 0, mode}.
void SetDrawMode(CDispatcher* bus, std::int32_t id, int mode);
// For an operation that sends no draw mode of its own: asks the image's
// mode and sets `mode` when the stored one is higher (so no longer
// describes what was written).
void LowerDrawMode(CDispatcher* bus, std::int32_t id, int mode);
// MSG_INVALIDATE_RECT {id, 0, left, top, right, bottom}.
void InvalidateRect(CDispatcher* bus, std::int32_t id, std::int32_t left, std::int32_t top,
                    std::int32_t right, std::int32_t bottom);

}  // namespace imageops
