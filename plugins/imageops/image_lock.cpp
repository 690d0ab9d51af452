/*
 * Locks an image by message, keeping what the owner writes into a six-word answer, and gives it
 * back by the message that fits the kind of lock held. Lock first releases any earlier lock.
 */
#include "plugins/imageops/image_lock.h"

#include "common/msgids.h"
#include "platform/lowmem.h"

namespace imageops {

bool ImageLock::Lock(std::int32_t image, std::int32_t sub_id, std::int32_t mode) {
  Release();
  if (!bus_) return false;
  std::int32_t info[6] = {};
  MessageBuf<4> msg(MSG_LOCK_IMAGE, image, sub_id, mode, PtrWord(info));
  if (bus_->Send(&msg) == 0) return false;
  auto* pixels = static_cast<std::uint32_t*>(plat::CellToPtr(info[1]));
  if (!pixels) return false;
  image_ = image;
  sub_id_ = sub_id;
  pixels_ = pixels;
  width_ = info[2];
  height_ = info[3];
  pitch_ = info[4];
  flags_ = info[5];
  return true;
}

int ImageLock::Release() {
  if (!bus_ || !pixels_) return 0;
  MsgWord answer;
  if (flags_ & kLockTemporaryCopy) {
    MessageBuf<1> msg(MSG_FREE_PIXELS, PtrWord(pixels_));
    answer = bus_->Send(&msg);
  } else {
    MessageBuf<3> msg(MSG_UNLOCK_IMAGE, image_, sub_id_, unlock_mode_);
    answer = bus_->Send(&msg);
  }
  // A second Release then finds no pixels and sends nothing. The unlock mode is reset too, so it
  // serves one lock only.
  image_ = sub_id_ = width_ = height_ = pitch_ = flags_ = unlock_mode_ = 0;
  pixels_ = nullptr;
  return static_cast<int>(answer);
}

}  // namespace imageops
