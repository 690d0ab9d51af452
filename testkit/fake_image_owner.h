// A stand-in for the sprite engine's side of the image lock protocol, for
// tests of components that lock images: images by id in ARGB or run-length
// form (pixels in the low-address arena), lock counts, temporary copies for
// ids that stand for resources, and the draw-mode messages. Subscribe it to a
// FakeBus; the bus's log keeps every message for the test to read.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/bus.h"
#include "platform/lowmem.h"

namespace testkit {

class FakeImageOwner : public CSubscriber {
 public:
  FakeImageOwner() = default;
  ~FakeImageOwner() override;

  const char* GetName() override { return "fake image owner"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // A sprite-like image held in ARGB (rows of width pixels) or packed into
  // the run-length form. mode: 0 blend, 1 opaque-only, 2 copy.
  void AddImage(std::int32_t id, std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& argb,
                int mode, bool packed = false);
  // An image that exists only as a resource: every lock hands out a
  // temporary copy, and locks that refuse the fall-back fail.
  void AddResourceImage(std::int32_t id, std::int32_t width, std::int32_t height,
                        const std::vector<std::uint32_t>& argb, int mode, bool packed = false);
  // A run-length block handed out as it stands (for malformed data).
  void AddRawRle(std::int32_t id, std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& words,
                 int mode);

  // The image's pixels as ARGB rows (unpacked when it is held packed).
  std::vector<std::uint32_t> Pixels(std::int32_t id) const;
  int Mode(std::int32_t id) const;
  bool IsPacked(std::int32_t id) const;
  // Locks not given back, temporary copies not freed.
  int OpenLocks() const;
  int OpenCopies() const { return static_cast<int>(copies_.size()); }

 private:
  struct Image {
    std::int32_t width = 0, height = 0;
    int mode = 0;
    bool packed = false;
    bool resource = false;
    plat::LowBlock pixels;
    int locks = 0;
    bool saved_packed = false;  // form at the first lock
  };
  Image* Find(std::int32_t id);
  const Image* Find(std::int32_t id) const;
  MsgWord Lock(std::int32_t id, std::int32_t flags, std::int32_t* info);
  MsgWord Unlock(std::int32_t id);

  CDispatcher* bus_ = nullptr;
  std::map<std::int32_t, Image> images_;
  std::map<void*, plat::LowBlock> copies_;
};

}  // namespace testkit
