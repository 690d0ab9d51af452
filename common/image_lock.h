// Taking and giving back image locks from the client side. Every image
// belongs to the sprite engine; anyone else who wants pixels sends
// MSG_LOCK_IMAGE, works on what it receives and gives the lock back within
// the same operation (MSG_UNLOCK_IMAGE, or MSG_FREE_PIXELS for a temporary
// copy). LockedImage keeps the bookkeeping of one such lock.
#pragma once

#include <cstdint>

#include "common/bus.h"
#include "common/msgids.h"

// What the image owner writes on a successful lock: six 32-bit cells. The
// pixel pointer is a low address (it must survive a 32-bit cell).
struct LockInfo {
  std::int32_t filled = 0;
  std::int32_t pixels = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;  // bytes per row
  std::int32_t flags = 0;
};
static_assert(sizeof(LockInfo) == 6 * sizeof(std::int32_t), "six cells, as the owner writes them");

// Image flags of a lock.
constexpr std::int32_t kLockFormMask = 0xF;           // 1 ARGB rows, 2 run-length image
constexpr std::int32_t kLockTemporaryCopy = 0x20000;  // free with MSG_FREE_PIXELS, never unlock
constexpr std::int32_t kLockDrawModeShift = 20;       // bits 20-21
constexpr std::int32_t kLockFormArgb = 1;
constexpr std::int32_t kLockFormRle = 2;

// Lock flags asked for.
constexpr std::int32_t kLockWantArgb = 0x1;
constexpr std::int32_t kLockAcceptRle = 0x2;
constexpr std::int32_t kLockNoResourceFallback = 0x10000;

struct LockImageMessage : MessageBuf<4> {
  LockImageMessage(std::int32_t image, std::int32_t sub_id, std::int32_t lock_flags, LockInfo* info)
      : MessageBuf<4>(MSG_LOCK_IMAGE, IntWord(image), IntWord(sub_id), IntWord(lock_flags), PtrWord(info)) {}
};

struct UnlockImageMessage : MessageBuf<3> {
  UnlockImageMessage(std::int32_t image, std::int32_t sub_id, std::int32_t unlock_mode)
      : MessageBuf<3>(MSG_UNLOCK_IMAGE, IntWord(image), IntWord(sub_id), IntWord(unlock_mode)) {}
};

struct FreePixelsMessage : MessageBuf<1> {
  explicit FreePixelsMessage(void* pixels) : MessageBuf<1>(MSG_FREE_PIXELS, PtrWord(pixels)) {}
};

struct GetDrawModeMessage : MessageBuf<2> {
  GetDrawModeMessage(std::int32_t image, std::int32_t sub_id)
      : MessageBuf<2>(MSG_GET_DRAW_MODE, IntWord(image), IntWord(sub_id)) {}
};

struct SetDrawModeMessage : MessageBuf<3> {
  SetDrawModeMessage(std::int32_t image, std::int32_t sub_id, std::int32_t mode)
      : MessageBuf<3>(MSG_SET_DRAW_MODE, IntWord(image), IntWord(sub_id), IntWord(mode)) {}
};

// {image, sub-id, left, top, right, bottom}: the rectangle changed and wants
// drawing again.
struct InvalidateRectMessage : MessageBuf<6> {
  InvalidateRectMessage(std::int32_t image, std::int32_t sub_id, std::int32_t left, std::int32_t top,
                        std::int32_t right, std::int32_t bottom)
      : MessageBuf<6>(MSG_INVALIDATE_RECT, IntWord(image), IntWord(sub_id), IntWord(left), IntWord(top),
                      IntWord(right), IntWord(bottom)) {}
};

// One lock held by a component. Empty until Lock succeeds, holding until
// Release; a record that is destroyed while holding gives its lock back.
class LockedImage {
 public:
  explicit LockedImage(CDispatcher* bus = nullptr) : bus(bus) {}
  ~LockedImage() { Release(); }
  LockedImage(const LockedImage&) = delete;
  LockedImage& operator=(const LockedImage&) = delete;

  // Asks the owner for the pixels of an image. True when pixels were handed
  // out; otherwise the record stays empty and the image is not available.
  // A lock the record still holds is given back first.
  bool Lock(std::int32_t image, std::int32_t sub_id, std::int32_t lock_flags);

  // Gives the lock back: MSG_FREE_PIXELS for a temporary copy, otherwise
  // MSG_UNLOCK_IMAGE with the unlock mode. Answers that message's result;
  // 0 and nothing sent when nothing is held or there is no bus. Afterwards
  // the record is empty (the bus stays).
  MsgWord Release();

  // Lock, then keeps the lock only when what the owner described can be
  // read safely: a positive size and, for ARGB rows, 4-byte aligned pixels,
  // a pitch of at least four bytes a pixel and, for a block in the
  // low-address arena, every row inside it. Run-length blocks are checked
  // by their reader. A lock that fails the check is given back.
  bool LockChecked(std::int32_t image, std::int32_t sub_id, std::int32_t lock_flags);

  bool Held() const { return pixels != nullptr; }
  bool IsTemporaryCopy() const { return (flags & kLockTemporaryCopy) != 0; }
  std::int32_t Form() const { return flags & kLockFormMask; }
  bool IsArgb() const { return Form() == kLockFormArgb; }
  bool IsRle() const { return Form() == kLockFormRle; }
  std::uint32_t* Row(std::int32_t y) const {
    return reinterpret_cast<std::uint32_t*>(static_cast<char*>(pixels) +
                                            static_cast<std::intptr_t>(y) * pitch);
  }

  std::int32_t image_id = 0;
  std::int32_t sub_id = 0;
  void* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;
  std::int32_t flags = 0;
  std::int32_t unlock_mode = 0;  // third argument of MSG_UNLOCK_IMAGE (the changed flag)
  std::int32_t bytes_per_pixel = 4;
  CDispatcher* bus = nullptr;

 private:
  void Clear();
};
