// The image operations plug-in, loaded by the player's subscriber manager,
// when memory runs out: a mix whose allocation fails answers 0, leaves the
// destination as it was and gives every lock back, and the next mix works.
// A program of its own: it replaces the allocation functions.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "player/subscriber_manager.h"
#include "testkit/failing_allocator.h"
#include "testkit/fake_image_owner.h"
#include "testkit/trace_capture.h"

namespace {

using Words = std::vector<std::uint32_t>;

constexpr std::int32_t kSource1 = 1, kSource2 = 2, kDestination = 3;
constexpr std::int32_t kW = 6, kH = 4;
constexpr std::uint32_t kA = 0x64646464u, kB = 0xC8C8C8C8u;
constexpr std::uint32_t kHalfway = 0x96969696u;  // a cross-fade of 128 from kA to kB
constexpr std::uint32_t kBefore = 0xFF000000u;

MsgWord CrossFade(CMessageBus& bus) {
  // {s1, s2, dst, x1, y1, x2, y2, w, h, channels, type, parameter, amount, record}
  MessageBuf<14> mix(MSG_MIX_IMAGES, kSource1, kSource2, kDestination, 0, 0, 0, 0, kW, kH, 0xFFFF, 19, 0, 128,
                     0);
  return bus.Send(&mix);
}

TEST(GlimmetAllocation, AFailedMixAnswersZeroLeavesTheImageAndTheLocksAndTheNextMixWorks) {
  CMessageBus bus;
  CSubscriberManager manager;
  ASSERT_TRUE(manager.Init(&bus));
  testkit::FakeImageOwner owner(bus);
  const Words size(kW * kH, 0);
  owner.AddImage(kSource1, kW, kH, Words(size.size(), kA), 2);
  owner.AddImage(kSource2, kW, kH, Words(size.size(), kB), 2);
  auto fresh_destination = [&] { owner.AddImage(kDestination, kW, kH, Words(size.size(), kBefore), 2); };
  fresh_destination();

  MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord("glimmet.dll"), PtrWord("PlayView"));
  ASSERT_EQ(bus.Send(&load), 1);

  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int stopped = 0;
  const int attempts = testkit::SweepAllocationFailures(
      [&](int) { answer = CrossFade(bus); },
      [&](int k, bool failed) {
        SCOPED_TRACE(k);
        if (capture.Stopped(MSG_MIX_IMAGES, "Glimmetine")) {
          ++stopped;
          EXPECT_EQ(answer, 0);
          EXPECT_EQ(owner.Pixels(kDestination), Words(size.size(), kBefore));
        }
        if (!failed) {
          EXPECT_EQ(answer, 1);
          EXPECT_EQ(owner.Pixels(kDestination), Words(size.size(), kHalfway));
        }
        EXPECT_EQ(owner.OpenLocks(), 0);
        EXPECT_EQ(owner.OpenCopies(), 0);
        // And it mixes again.
        fresh_destination();
        EXPECT_EQ(CrossFade(bus), 1);
        EXPECT_EQ(owner.Pixels(kDestination), Words(size.size(), kHalfway));
        fresh_destination();
        capture.Clear();
      });
  EXPECT_GT(attempts, 0);
  EXPECT_GT(stopped, 0);

  manager.DeInit();
}

// An image drawn onto itself one row down reads its rows from a copy: when
// that copy (or anything else) cannot be had, the draw answers 0 and leaves
// the picture as it was; otherwise every row moves down by one.
TEST(GlimmetAllocation, ASelfDrawWithoutMemoryLeavesThePictureAndTheNextDrawWorks) {
  CMessageBus bus;
  CSubscriberManager manager;
  ASSERT_TRUE(manager.Init(&bus));
  testkit::FakeImageOwner owner(bus);
  constexpr std::int32_t kImage = 5, w = 5, h = 4;
  Words before(w * h);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
  Words moved = before;
  for (std::size_t i = w; i < moved.size(); ++i) moved[i] = before[i - w];
  auto fresh = [&] { owner.AddImage(kImage, w, h, before, 2); };
  fresh();
  MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord("glimmet.dll"), PtrWord("PlayView"));
  ASSERT_EQ(bus.Send(&load), 1);
  auto shift_down = [&] {
    // {dst, src, dx, dy, width, height, sx, sy, channels, type}
    MessageBuf<10> draw(MSG_DRAW_IMAGE_UNSCALED, kImage, kImage, 0, 1, w, h, 0, 0, 0x1111, 2);
    return bus.Send(&draw);
  };

  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int refused = 0;
  auto check = [&](int k, bool failed) {
    SCOPED_TRACE(k);
    if (answer == 0) {
      ++refused;
      EXPECT_EQ(owner.Pixels(kImage), before);
    } else {
      EXPECT_EQ(owner.Pixels(kImage), moved);
    }
    if (!failed) {
      EXPECT_EQ(answer, 1);
    }
    EXPECT_EQ(owner.OpenLocks(), 0);
    EXPECT_EQ(owner.OpenCopies(), 0);
    fresh();
    EXPECT_EQ(shift_down(), 1);
    EXPECT_EQ(owner.Pixels(kImage), moved);
    fresh();
    capture.Clear();
  };
  const int attempts = testkit::SweepAllocationFailures([&](int) { answer = shift_down(); }, check);
  EXPECT_GT(attempts, 0);
  EXPECT_GT(refused, 0);

  manager.DeInit();
}

}  // namespace
