#include "common/image_lock.h"

#include "platform/lowmem.h"

bool LockedImage::Lock(std::int32_t image, std::int32_t sub, std::int32_t lock_flags) {
  Release();
  if (!bus) return false;
  LockInfo info;
  LockImageMessage msg(image, sub, lock_flags, &info);
  if (bus->Send(&msg) == 0) return false;
  image_id = image;
  sub_id = sub;
  pixels = plat::CellToPtr(info.pixels);
  width = info.width;
  height = info.height;
  pitch = info.pitch;
  flags = info.flags;
  if (!pixels) {
    Clear();
    return false;
  }
  return true;
}

MsgWord LockedImage::Release() {
  if (!bus || !pixels) {
    Clear();
    return 0;
  }
  MsgWord answer;
  if (flags & kLockTemporaryCopy) {
    FreePixelsMessage msg(pixels);
    Clear();
    answer = bus->Send(&msg);
  } else {
    UnlockImageMessage msg(image_id, sub_id, unlock_mode);
    Clear();
    answer = bus->Send(&msg);
  }
  return answer;
}

void LockedImage::Clear() {
  image_id = 0;
  sub_id = 0;
  pixels = nullptr;
  width = 0;
  height = 0;
  pitch = 0;
  flags = 0;
  unlock_mode = 0;
  bytes_per_pixel = 4;
}
