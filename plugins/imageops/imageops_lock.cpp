/*
 * Takes image locks by message and accepts them only when the pixels pass checks on size, form and
 * memory range, giving refused ones straight back. Lock fills the members, Release uses them to
 * pick the matching give-back message, and the destructor relies on the same path. Three helpers
 * send draw mode and invalidation messages on a bus that must not be null.
 */
#include "plugins/imageops/imageops_lock.h"

#include "common/msgids.h"
#include "platform/lowmem.h"

namespace imageops {

bool ImageLock::Lock(std::int32_t id, std::int32_t sub_id, std::int32_t flags) {
  Release();
  std::int32_t info[6] = {};
  MessageBuf<4> msg(MSG_LOCK_IMAGE, IntWord(id), IntWord(sub_id), IntWord(flags), PtrWord(info));
  if (!bus_ || bus_->Send(&msg) == 0) return false;
  void* p = plat::CellToPtr(info[1]);
  if (!p) return false;
  // The members are set before the checks because Release, called when a check fails, needs the
  // pixels, ids and flags to give the lock back.
  id_ = id;
  sub_id_ = sub_id;
  pixels_ = p;
  width_ = info[2];
  height_ = info[3];
  flags_ = info[5];
  bool ok = width_ > 0 && height_ > 0;
  const auto form = flags_ & 0xFFFF;
  if (ok && form == kImageFormRle) {
    // Run-length data is read code by code: bound it by the arena block.
    ok = RleImage::Open(p, plat::LowSize(p), &rle_);
  } else if (ok && form == kImageFormArgb) {
    // Computed in 64 bits: 65536 x 65536 pixels of 4 bytes would wrap to 0 in 32. Only pixels
    // inside low memory are checked against its bounds.
    const std::uint64_t bytes = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) * 4;
    ok = bytes < (std::uint64_t{1} << 40) && reinterpret_cast<std::uintptr_t>(p) % 4 == 0 &&
         (!plat::IsLowAddress(p) || plat::IsLowRange(p, static_cast<std::size_t>(bytes)));
  } else {
    ok = false;
  }
  if (!ok) {
    Release();
    return false;
  }
  return true;
}

MsgWord ImageLock::Release() {
  if (!bus_ || !pixels_) {
    pixels_ = nullptr;
    return 0;
  }
  MsgWord r;
  if (flags_ & kImageTemporary) {
    MessageBuf<1> msg(MSG_FREE_PIXELS, PtrWord(pixels_));
    r = bus_->Send(&msg);
  } else {
    MessageBuf<3> msg(MSG_UNLOCK_IMAGE, IntWord(id_), IntWord(sub_id_), IntWord(unlock_mode_));
    r = bus_->Send(&msg);
  }
  id_ = sub_id_ = unlock_mode_ = 0;
  pixels_ = nullptr;
  width_ = height_ = flags_ = 0;
  rle_ = RleImage();
  return r;
}

int GetDrawMode(CDispatcher* bus, std::int32_t id) {
  MessageBuf<2> msg(MSG_GET_DRAW_MODE, IntWord(id), IntWord(0));
  return static_cast<int>(bus->Send(&msg));
}

void SetDrawMode(CDispatcher* bus, std::int32_t id, int mode) {
  MessageBuf<3> msg(MSG_SET_DRAW_MODE, IntWord(id), IntWord(0), IntWord(mode));
  bus->Send(&msg);
}

void InvalidateRect(CDispatcher* bus, std::int32_t id, std::int32_t left, std::int32_t top, std::int32_t right,
                    std::int32_t bottom) {
  MessageBuf<6> msg(MSG_INVALIDATE_RECT, IntWord(id), IntWord(0), IntWord(left), IntWord(top), IntWord(right),
                    IntWord(bottom));
  bus->Send(&msg);
}

}  // namespace imageops
