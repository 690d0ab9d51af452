// The vector renderer, loaded by the player's subscriber manager, when memory
// runs out: a shape whose making fails answers 0 and leaves the list of
// shapes as it was, and the next shapes are made. A program of its own: it
// replaces the allocation functions.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "player/message_bus.h"
#include "player/subscriber_manager.h"
#include "plugins/vector/raster.h"
#include "testkit/failing_allocator.h"
#include "testkit/trace_capture.h"

namespace {

template <class... A>
MsgWord Send(CMessageBus& bus, std::int32_t id, A... args) {
  MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
  return bus.Send(&m);
}

TEST(FerrowenAllocation, AFailedShapeLeavesTheShapesAsTheyWereAndTheNextShapeIsMade) {
  CMessageBus bus;
  CSubscriberManager manager;
  ASSERT_TRUE(manager.Init(&bus));
  ASSERT_EQ(Send(bus, MSG_SUBSCRIBER_LOAD_DLL, PtrWord("ferrowen.dll"), PtrWord("PlayView")), 1);

  // A square as the current path; every shape copies it.
  const float xs[] = {2, 12, 12, 2}, ys[] = {2, 2, 12, 12};
  plat::LowBlock x_block(sizeof xs), y_block(sizeof ys);
  ASSERT_TRUE(x_block.As<float>() && y_block.As<float>());
  std::copy(std::begin(xs), std::end(xs), x_block.As<float>());
  std::copy(std::begin(ys), std::end(ys), y_block.As<float>());
  Send(bus, MSG_VECTOR_ADD_POLYGON, 4, PtrWord(x_block.As<float>()), PtrWord(y_block.As<float>()));
  auto add_shape = [&] { return Send(bus, MSG_VECTOR_ADD_SHAPE, FloatWord(1), kShapeFilled); };
  auto shape_count = [&] { return Send(bus, MSG_VECTOR_GET_SHAPE_COUNT); };

  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord count_before = 0;
  int stopped = 0;
  const int attempts = testkit::SweepAllocationFailures(
      [&](int) { add_shape(); },
      [&](int k, bool failed) {
        SCOPED_TRACE(k);
        const MsgWord count = shape_count();
        if (capture.Stopped(MSG_VECTOR_ADD_SHAPE, "Vector graphics renderer")) {
          ++stopped;
          EXPECT_EQ(count, count_before) << "no half-made shape";
        }
        if (!failed) {
          EXPECT_EQ(count, count_before + 1);
        }
        // Shapes are made again: two in a row keep counting from where the
        // list stood.
        const MsgWord now = shape_count();
        add_shape();
        add_shape();
        EXPECT_EQ(shape_count(), now + 2);
        count_before = shape_count();
        capture.Clear();
      });
  EXPECT_GT(attempts, 0);
  EXPECT_GT(stopped, 0);

  manager.DeInit();
}

}  // namespace
