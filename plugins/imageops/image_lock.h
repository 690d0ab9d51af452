// One image lock held by this plug-in: taken with MSG_LOCK_IMAGE and given
// back with MSG_UNLOCK_IMAGE, or MSG_FREE_PIXELS for a temporary copy. The
// destructor gives back whatever is still held, so that every failure path
// leaves no lock behind.
#pragma once

#include <cstdint>

#include "common/bus.h"

namespace imageops {

// Flags of the lock answer.
constexpr std::int32_t kLockFormMask = 0xF;
constexpr std::int32_t kLockFormArgb = 1;
constexpr std::int32_t kLockTemporaryCopy = 0x20000;

class ImageLock {
 public:
  explicit ImageLock(CDispatcher* bus) : bus_(bus) {}
  ~ImageLock() { Release(); }
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Sends the lock; true when the owner answered nonzero with pixels.
  bool Lock(std::int32_t image, std::int32_t sub_id, std::int32_t mode);
  // Gives the lock back; answers the owner's answer, 0 when nothing was held.
  int Release();

  bool Held() const { return pixels_ != nullptr; }
  std::uint32_t* Pixels() const { return pixels_; }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t Pitch() const { return pitch_; }
  std::int32_t Flags() const { return flags_; }
  void SetUnlockMode(std::int32_t mode) { unlock_mode_ = mode; }

 private:
  CDispatcher* bus_;
  std::int32_t image_ = 0;
  std::int32_t sub_id_ = 0;
  std::uint32_t* pixels_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t pitch_ = 0;
  std::int32_t flags_ = 0;
  std::int32_t unlock_mode_ = 0;
};

}  // namespace imageops
