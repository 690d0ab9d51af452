// The built plug-in library, loaded by the player's subscriber manager and
// driven through the real message bus.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "player/message_bus.h"
#include "player/subscriber_manager.h"
#include "testkit/fake_image_owner.h"
#include "testkit/image_files.h"

namespace {

// One data handle's bytes, served on the real bus.
class OneStream final : public CSubscriber {
 public:
  OneStream(std::int32_t handle, std::string bytes) : handle_(handle), bytes_(std::move(bytes)) {}
  const char* GetName() override { return "one stream"; }
  // Keeps the bus for DeInit, which uses the pointer unchecked, so Init has to come first.
  bool Init(CDispatcher* bus) override {
    bus_ = bus;
    bus_->Subscribe(this, MSG_GET_DATA_SIZE, MSG_GET_DATA_SIZE);
    bus_->Subscribe(this, MSG_READ_DATA, MSG_READ_DATA);
    return true;
  }
  void DeInit() override { bus_->UnsubscribeAll(this); }
  // Returning 0 for another handle leaves the message unhandled and the result untouched. For its
  // own handle it returns 1 even when the read is refused; the result then carries the 0.
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    if (msg->IntArg(0) != handle_) return 0;
    const auto size = static_cast<std::int64_t>(bytes_.size());
    if (msg->id == MSG_GET_DATA_SIZE) {
      *result = static_cast<MsgWord>(size);
      return 1;
    }
    auto* buffer = msg->PtrArg<char>(1);
    const std::int64_t offset = msg->IntArg(2), length = msg->IntArg(3);
    const std::int64_t n = std::clamp<std::int64_t>(size - offset, 0, length);
    if (!buffer || offset < 0 || length < 0) {
      *result = 0;
      return 1;
    }
    // A read near the end comes back short: with ten bytes held, offset 8 and length 5 copy 2
    // bytes and answer 2, and offset 12 answers 0 without a copy.
    if (n > 0) std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(n));
    *result = static_cast<MsgWord>(n);
    return 1;
  }

 private:
  CDispatcher* bus_ = nullptr;
  std::int32_t handle_;
  std::string bytes_;
};

TEST(GlimmetModule, LoadsThroughTheManagerAndDrawsAndImportsOnTheRealBus) {
  CMessageBus bus;
  CSubscriberManager manager;
  ASSERT_TRUE(manager.Init(&bus));
  testkit::FakeImageOwner owner(bus);

  MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord("glimmet.dll"), PtrWord("PlayView"));
  ASSERT_EQ(bus.Send(&load), 1);
  // Exactly one subscriber shows that loading the library registered its handler, and registered
  // it once.
  ASSERT_EQ(bus.SubscribersOf(MSG_DRAW_IMAGE_UNSCALED).size(), 1u);

  // A copy of a 2x2 corner of the source into the destination.
  const std::vector<std::uint32_t> src = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
  owner.AddImage(1, 4, 2, std::vector<std::uint32_t>(8, 0xFF000000u), 2);
  owner.AddImage(2, 2, 2, src, 2);
  // The arguments are destination, source, target x and y, width, height, source x and y, channels
  // and type. Placed at (1, 0) in a destination four pixels wide, the block fills indices 1, 2, 5
  // and 6.
  MessageBuf<10> draw(MSG_DRAW_IMAGE_UNSCALED, 1, 2, 1, 0, 2, 2, 0, 0, 0x1111, 2);
  EXPECT_EQ(bus.Send(&draw), 1);
  EXPECT_EQ(owner.Pixels(1),
            (std::vector<std::uint32_t>{0xFF000000u, 0xFF112233u, 0xFF445566u, 0xFF000000u, 0xFF000000u,
                                        0xFF778899u, 0xFFAABBCCu, 0xFF000000u}));

  // A 2x1 24-bit BMP imported into a new image.
  testkit::BmpLayout layout;
  layout.width = 2;
  layout.height = 1;
  // Pixels are stored blue, green, red, so 01 02 03 becomes 0xFF030201. Six bytes are padded to
  // eight because BMP rows end on a four-byte boundary. The explicit length keeps the padding; a
  // plain C string would stop at the first zero.
  layout.rows = std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8);
  OneStream stream(77, testkit::BuildBmp(layout));
  stream.Init(&bus);
  std::int32_t code = -1, stage = -1;
  MessageBuf<4> import(MSG_IMPORT_IMAGE, 77, 9, PtrWord(&code), PtrWord(&stage));
  EXPECT_EQ(bus.Send(&import), 1);
  EXPECT_EQ(stage, 0);
  EXPECT_EQ(owner.Pixels(9), (std::vector<std::uint32_t>{0xFF030201u, 0xFF060504u}));
  EXPECT_EQ(owner.OpenLocks(), 0);

  stream.DeInit();
  owner.DeInit();
  manager.DeInit();
  // Nothing may stay subscribed once the stream, the owner and the manager have shut down; a
  // leftover entry would point at a subscriber that is going away.
  EXPECT_EQ(bus.EntryCount(), 0u);
}

}  // namespace
