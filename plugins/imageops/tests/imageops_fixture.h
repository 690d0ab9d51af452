// A bus with the fake image owner and the image operations subscriber on it.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"

namespace imageops_test {

using Words = std::vector<std::uint32_t>;

class ImageOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.Init(&bus_);
    ops_.Init(&bus_);
  }
  void TearDown() override { EXPECT_EQ(owner_.OpenLocks(), 0) << "every lock is given back"; }

  // Sends a record with exactly these argument words.
  MsgWord Send(std::int32_t id, const std::vector<MsgWord>& args) {
    std::vector<MsgWord> buf(2 + args.size());
    auto* rec = reinterpret_cast<MessageRecord*>(buf.data());
    rec->size = MessageRecord::SizeFor(static_cast<std::int32_t>(args.size()));
    rec->id = id;
    rec->count = static_cast<std::int32_t>(args.size());
    rec->pad = 0;
    for (std::size_t i = 0; i < args.size(); ++i) rec->Args()[i] = args[i];
    return bus_.Send(rec);
  }

  // The ids sent through the bus since the log was last cleared, without
  // the message the test sent itself.
  std::vector<std::int32_t> SentIds() const {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 1; i < bus_.Log().size(); ++i) ids.push_back(bus_.Log()[i].id);
    return ids;
  }
  std::vector<testkit::FakeBus::Sent> Of(std::int32_t id) const { return bus_.LogOf(id); }

  static Words Pattern(std::int32_t w, std::int32_t h, std::uint32_t alpha = 0xFF000000u) {
    Words p(static_cast<std::size_t>(w * h));
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        p[static_cast<std::size_t>(y * w + x)] = alpha | static_cast<std::uint32_t>(x & 255) << 16 |
                                                 static_cast<std::uint32_t>(y & 255) << 8 | 0x40;
      }
    }
    return p;
  }

  testkit::FakeBus bus_;
  testkit::FakeImageOwner owner_;
  CImageOpsSubscriber ops_;
};

// A pointer as a message argument.
inline long long P(const void* p) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(p)); }

inline std::vector<MsgWord> Args(std::initializer_list<long long> v) {
  std::vector<MsgWord> out;
  for (long long x : v) out.push_back(static_cast<MsgWord>(x));
  return out;
}

}  // namespace imageops_test
