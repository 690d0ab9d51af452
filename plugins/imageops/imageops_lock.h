// Taking and giving back image locks for the image operations, and the small
// messages that go with them (draw mode, invalidation).
#pragma once

#include <cstdint>

#include "common/bus.h"
#include "common/rle_image.h"

namespace imageops {

// Lock flags of MSG_LOCK_IMAGE.
constexpr std::int32_t kLockArgb = 0x1;           // plain ARGB rows wanted
constexpr std::int32_t kLockRle = 0x2;            // the run-length form is accepted as stored
constexpr std::int32_t kLockNoResource = 0x10000;  // sprites, background and screen only
// Image flags of the answer.
constexpr std::int32_t kImageFormArgb = 1;
constexpr std::int32_t kImageFormRle = 2;
constexpr std::int32_t kImageTemporary = 0x20000;  // give back with MSG_FREE_PIXELS

// One lock held on an image. Given back by Release or by the destructor.
class ImageLock {
 public:
  explicit ImageLock(CDispatcher* bus) : bus_(bus) {}
  ~ImageLock() { Release(); }
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Sends the lock and keeps what the owner handed out. False (holding
  // nothing) when the owner refused, gave no pixels, or described pixels
  // that cannot be read safely; a lock that was granted is then given back.
  bool Lock(std::int32_t id, std::int32_t sub_id, std::int32_t flags);
  // Gives the lock back: MSG_FREE_PIXELS for a temporary copy, else
  // MSG_UNLOCK_IMAGE. Answers that send's result; 0 when nothing is held.
  MsgWord Release();

  bool Held() const { return pixels_ != nullptr; }
  std::uint32_t* Pixels() const { return static_cast<std::uint32_t*>(pixels_); }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t Flags() const { return flags_; }
  bool IsRle() const { return (flags_ & 0xFFFF) == kImageFormRle; }
  // The run-length block, bounded by the arena block that holds it.
  const RleImage& Rle() const { return rle_; }

 private:
  CDispatcher* bus_;
  std::int32_t id_ = 0;
  std::int32_t sub_id_ = 0;
  std::int32_t unlock_mode_ = 0;
  void* pixels_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t flags_ = 0;
  RleImage rle_;
};

// MSG_GET_DRAW_MODE {id, 0}.
int GetDrawMode(CDispatcher* bus, std::int32_t id);
// MSG_SET_DRAW_MODE {id, 0, mode}.
void SetDrawMode(CDispatcher* bus, std::int32_t id, int mode);
// MSG_INVALIDATE_RECT {id, 0, left, top, right, bottom}.
void InvalidateRect(CDispatcher* bus, std::int32_t id, std::int32_t left, std::int32_t top, std::int32_t right,
                    std::int32_t bottom);

}  // namespace imageops
