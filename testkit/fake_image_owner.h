// A stand-in for the sprite engine's side of the image lock protocol, for
// tests of components that lock, create and fill images: images by id in
// ARGB rows (any pitch) or packed into the run-length form, pixels in the
// low-address arena, nested locks, temporary copies for ids that stand for
// resources (given back with MSG_FREE_PIXELS), MSG_CREATE_IMAGE, MSG_SPRITE_SET_BOUNDS, the
// draw-mode messages and a record of MSG_INVALIDATE_RECT and MSG_SPRITE_CHANGED. Subscribe it with
// Init (or construct it on a bus); the bus's log keeps every message.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/bus.h"
#include "platform/lowmem.h"

namespace testkit {

class FakeImageOwner final : public CSubscriber {
 public:
  struct Image {
    std::int32_t width = 0, height = 0;
    std::int32_t pitch = 0;  // bytes between ARGB rows
    int mode = 0;            // draw mode: 0 blend, 1 opaque-only, 2 copy
    bool packed = false;
    bool resource = false;
    plat::LowBlock pixels;
    int locks = 0;
    bool saved_packed = false;  // form at the first lock
  };

  FakeImageOwner() = default;
  explicit FakeImageOwner(CDispatcher& bus) { Init(&bus); }
  ~FakeImageOwner() override;

  const char* GetName() override { return "fake image owner"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // A sprite-like image held in ARGB (rows of width pixels) or packed into
  // the run-length form.
  void AddImage(std::int32_t id, std::int32_t width, std::int32_t height,
                const std::vector<std::uint32_t>& argb, int mode, bool packed = false);
  // An ARGB image of one colour whose rows are width x 4 + extra_pitch bytes apart.
  const Image& AddFilledImage(std::int32_t id, std::int32_t width, std::int32_t height, std::uint32_t fill,
                              std::int32_t extra_pitch = 0);
  // An image that exists only as a resource: every lock hands out a
  // temporary copy, and locks that refuse the fall-back fail.
  void AddResourceImage(std::int32_t id, std::int32_t width, std::int32_t height,
                        const std::vector<std::uint32_t>& argb, int mode, bool packed = false);
  // A run-length block handed out as it stands (for malformed data).
  void AddRawRle(std::int32_t id, std::int32_t width, std::int32_t height,
                 const std::vector<std::uint32_t>& words, int mode);

  const Image* Find(std::int32_t id) const;
  // The image's pixels as compact ARGB rows (unpacked when it is held packed).
  std::vector<std::uint32_t> Pixels(std::int32_t id) const;
  int Mode(std::int32_t id) const;  // -1 for no image
  bool IsPacked(std::int32_t id) const;
  // Locks not given back, temporary copies not freed.
  int OpenLocks() const;
  int OpenCopies() const { return static_cast<int>(copies_.size()); }

  // MSG_CREATE_IMAGE answers 0 from now on.
  void FailCreate(bool fail) { fail_create_ = fail; }
  // MSG_CREATE_IMAGE makes images of this size whatever is asked (0: off).
  void ForceCreateSize(std::int32_t width, std::int32_t height) {
    forced_w_ = width;
    forced_h_ = height;
  }
  // Rectangles asked for with MSG_INVALIDATE_RECT {id, sub-id, l, t, r, b}.
  const std::vector<std::vector<std::int32_t>>& Invalidated() const { return invalidated_; }
  // Ids of MSG_SPRITE_CHANGED, in order.
  const std::vector<std::int32_t>& Changed() const { return changed_; }

 private:
  Image* FindMutable(std::int32_t id);
  MsgWord Lock(std::int32_t id, std::int32_t flags, std::int32_t* info);
  MsgWord Unlock(std::int32_t id);
  MsgWord Create(const MessageRecord* msg);
  // MSG_SPRITE_SET_BOUNDS: the image becomes the rectangle at (x, y) of
  // itself, keeping its pixels there (0 outside the old picture).
  MsgWord SetBounds(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  // The image (made when missing) becomes the rectangle at (x, y) of its
  // ARGB rows, 0 outside them; in place when the rectangle lies inside.
  // False, the image as it was, when the arena has no room.
  bool Reshape(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  // Puts new ARGB pixels in place of the image (made when missing); false,
  // the image as it was, when the arena has no room for them.
  bool ReplaceImage(std::int32_t id, std::int32_t width, std::int32_t height,
                    const std::vector<std::uint32_t>& argb, int mode);

  CDispatcher* bus_ = nullptr;
  std::map<std::int32_t, Image> images_;
  std::map<void*, plat::LowBlock> copies_;
  std::vector<std::vector<std::int32_t>> invalidated_;
  std::vector<std::int32_t> changed_;
  bool fail_create_ = false;
  std::int32_t forced_w_ = 0, forced_h_ = 0;
};

}  // namespace testkit
