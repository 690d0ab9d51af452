// A stand-in for the sprite engine's side of the image lock protocol, for
// tests of components that read and write pictures: images by id with
// pixels in the low-address arena, nested locks, temporary copies given
// back with MSG_FREE_PIXELS, image creation and draw modes. It subscribes
// itself to the bus it is given.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "common/bus.h"
#include "testkit/fake_bus.h"

namespace testkit {

class FakeImageOwner final : public CSubscriber {
 public:
  struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pitch = 0;  // bytes between rows
    std::uint32_t* pixels = nullptr;
    int draw_mode = 0;
    int locks = 0;
  };

  explicit FakeImageOwner(FakeBus& bus);
  ~FakeImageOwner() override;

  // Test side. Images made here have pitch width x 4 + extra_pitch.
  Image& AddImage(std::int32_t id, std::int32_t width, std::int32_t height, std::uint32_t fill,
                  std::int32_t extra_pitch = 0);
  // An id that is no image but can be locked as a temporary copy of these
  // pixels (like a picture resource).
  void AddResourcePicture(std::int32_t id, std::int32_t width, std::int32_t height, std::vector<std::uint32_t> pixels);
  Image* Find(std::int32_t id);
  std::vector<std::uint32_t> PixelsOf(std::int32_t id);  // compact rows
  // Locks and temporary copies not given back yet.
  int OutstandingLocks() const;
  // MSG_CREATE_IMAGE answers 0 from now on.
  void FailCreate(bool fail) { fail_create_ = fail; }
  // MSG_CREATE_IMAGE makes images of this size whatever is asked (0: off).
  void ForceCreateSize(std::int32_t width, std::int32_t height) { forced_w_ = width; forced_h_ = height; }
  // Rectangles asked for with MSG_INVALIDATE_RECT {id, sub-id, l, t, r, b}.
  const std::vector<std::vector<std::int32_t>>& Invalidated() const { return invalidated_; }

  // CSubscriber
  const char* GetName() override { return "FakeImageOwner"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher*) override { return true; }

 private:
  void Reshape(Image& img, std::int32_t width, std::int32_t height);
  MsgWord Lock(const MessageRecord* msg);

  FakeBus& bus_;
  std::map<std::int32_t, Image> images_;
  struct Resource {
    std::int32_t width, height;
    std::vector<std::uint32_t> pixels;
  };
  std::map<std::int32_t, Resource> resources_;
  std::set<void*> copies_;  // temporary copies handed out
  std::vector<std::vector<std::int32_t>> invalidated_;
  bool fail_create_ = false;
  std::int32_t forced_w_ = 0, forced_h_ = 0;
};

}  // namespace testkit
