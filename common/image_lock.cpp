/*
 * Borrows an image's pixels by message over the bus and keeps the owner's answer in one record.
 * Lock starts with Release, LockChecked tests what Lock brought back, and a failed test goes
 * through Release again.
 */
#include "common/image_lock.h"

#include "platform/lowmem.h"

bool LockedImage::Lock(std::int32_t image, std::int32_t sub, std::int32_t lock_flags) {
  // This also resets unlock_mode through Clear, so a caller sets that field after locking, not
  // before.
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

bool LockedImage::LockChecked(std::int32_t image, std::int32_t sub, std::int32_t lock_flags) {
  if (!Lock(image, sub, lock_flags)) return false;
  bool ok = width > 0 && height > 0;
  if (ok && IsArgb()) {
    const std::uint64_t row = static_cast<std::uint64_t>(width) * 4;
    // The last row counts without its padding: width 100, pitch 416 and height 50 need 416 * 49 +
    // 400 = 20784 bytes.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(pitch) * static_cast<std::uint64_t>(height - 1) + row;
    ok = pitch > 0 && static_cast<std::uint64_t>(pitch) >= row && pitch % 4 == 0 &&
         reinterpret_cast<std::uintptr_t>(pixels) % 4 == 0 && bytes < (std::uint64_t{1} << 40) &&
         (!plat::IsLowAddress(pixels) || plat::IsLowRange(pixels, static_cast<std::size_t>(bytes)));
  }
  if (!ok) Release();
  return ok;
}

MsgWord LockedImage::Release() {
  if (!bus || !pixels) {
    Clear();
    return 0;
  }
  MsgWord answer;
  if (flags & kLockTemporaryCopy) {
    FreePixelsMessage msg(pixels);
    // Cleared after the message has copied the fields and before it is sent, so a Release during
    // Send finds nothing held.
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
