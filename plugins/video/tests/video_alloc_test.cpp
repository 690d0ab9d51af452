// The video plug-in, loaded as the player loads it, when memory runs out:
// an open that fails leaves no movie and answers 0, a tick that fails gives
// its lock back and leaves the movie able to go on, and the next open and
// tick work. A program of its own: it replaces the allocation functions.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "platform/lowmem.h"
#include "platform/winpath.h"
#include "player/message_bus.h"
#include "testkit/failing_allocator.h"
#include "testkit/loaded_plugin.h"
#include "testkit/movie_files.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace {

// Both tests hand this to TraceCapture::Stopped with a message id, so it has to match the name the
// trace gives the plug-in's subscriber; otherwise `stopped` stays 0 and the last check of each
// test fails.
constexpr const char* kName = "Video subsystem: Bink Support";

// The host's settings and the sprite engine's background, answered without
// allocating, so that only the plug-in's allocations fail.
class Stand final : public CSubscriber {
 public:
  const char* GetName() override { return "stand"; }
  bool Init(CDispatcher* bus) override {
    bus->Subscribe(this, MSG_INI_GET_INT, MSG_INI_GET_INT);
    bus->Subscribe(this, MSG_INI_GET_PATH, MSG_INI_GET_PATH);
    // The range has to take in MSG_LOCK_IMAGE as well. Invalidations arrive too and fall to the
    // default case, which leaves the result alone.
    bus->Subscribe(this, MSG_INVALIDATE_RECT, MSG_UNLOCK_IMAGE);
    return true;
  }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    switch (msg->id) {
      // Echoes the third argument of the request, so an integer setting reads as whatever value
      // the caller sent along.
      case MSG_INI_GET_INT:
        *result = msg->Arg(2);
        return 1;
      case MSG_INI_GET_PATH: {
        const char* key = msg->PtrArg<const char>(1);
        char* buffer = msg->PtrArg<char>(3);
        // Only movie 1 has a file. For another key the buffer and the result stay as the caller
        // set them.
        if (std::strcmp(key, "1") != 0) return 1;
        // The result is the path's length without its terminator: "C:\M.AVI" is 8 characters, and
        // 9 bytes are written.
        std::strcpy(buffer, "C:\\M.AVI");
        *result = 8;
        return 1;
      }
      case MSG_LOCK_IMAGE: {
        std::int32_t info[6] = {1, 0, kW, kH, kW * 4, 0x200001};
        // Only image 0 can be locked. PtrToCell fills info[1] with the address of the pixels, so
        // it must run before the copy below. A refused lock leaves the result untouched and is not
        // counted, as no unlock is due for it.
        if (msg->IntArg(0) != 0 || !plat::PtrToCell(pixels_.get(), &info[1])) return 1;
        std::memcpy(msg->PtrArg<std::int32_t>(3), info, sizeof info);
        ++locks;
        *result = 1;
        return 1;
      }
      case MSG_UNLOCK_IMAGE:
        --locks;
        *result = 1;
        return 1;
      default:
        return 1;
    }
  }

  // Larger than the 32 by 24 movie, so that it still fits when moved one pixel right: 1 + 32 = 33
  // of 40 columns.
  static constexpr int kW = 40, kH = 30;
  int locks = 0;

 private:
  // Low memory, because the lock answer carries the address in a 32-bit cell. The block is taken
  // when the fixture is built, before any allocation is made to fail.
  plat::LowBlock pixels_{kW * kH * 4};
};

// Sends five arguments whatever the message, the unnamed ones as 0; an open thus gets position (0,
// 0) and flags 0.
MsgWord Send(CMessageBus& bus, std::int32_t id, std::int32_t a = 0, std::int32_t b = 0) {
  MessageBuf<5> m(id, a, b, 0, 0, 0);
  return bus.Send(&m);
}

// Gives the width of movie 1, or -1 when the request is not answered with 1, which the tests read
// as "no such movie".
std::int32_t Width(CMessageBus& bus) {
  std::int32_t w = -1;
  MessageBuf<3> m(MSG_MOVIE_GET_INFO, 1, 1, PtrWord(&w));
  return bus.Send(&m) == 1 ? w : -1;
}

class VideoAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::MovieSpec spec;
    spec.width = 32;
    spec.height = 24;
    // Each opening gets at most two ticks, so 30 frames keep the movie from reaching its end and
    // closing by itself.
    spec.frames = 30;
    const auto movie = testkit::SharedMovie("alloc.avi", spec);
    ASSERT_FALSE(movie.empty());
    std::filesystem::copy_file(movie, drive_.Path() / "M.AVI");
    drives_.Map('C', drive_.Path());
    plat::SetCurrentDriveMap(&drives_);
    // Subscribed before the plug-in's init, so that requests made from then on find an answer.
    stand_.Init(&bus_);
    std::string error;
    auto plugin = testkit::LoadedPlugin::Open("quilbet.dll", &error);
    ASSERT_TRUE(plugin) << error;
    plugin_ = std::move(*plugin);
    ASSERT_TRUE(plugin_.init(&bus_));
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the plug-in may not have been
    // loaded.
    if (plugin_.deinit) plugin_.deinit();
    plat::SetCurrentDriveMap(nullptr);
  }

  testkit::TempDir drive_;
  plat::DriveMap drives_;
  CMessageBus bus_;
  Stand stand_;
  // Declared last and so destroyed first, while the bus and the subscriber it was used with still
  // exist.
  testkit::LoadedPlugin plugin_;
};

TEST_F(VideoAllocation, AnOpenThatFailsLeavesNoMovie) {
  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int stopped = 0;
  const int attempts = testkit::SweepAllocationFailures([&](int) { answer = Send(bus_, MSG_MOVIE_OPEN, 1); },
                                                        [&](int k, bool failed) {
                                                          SCOPED_TRACE(k);
                                                          // A failed allocation need not stop the handler, so
                                                          // 0 is demanded only when the trace says it was
                                                          // stopped, not whenever `failed` is set.
                                                          if (capture.Stopped(MSG_MOVIE_OPEN, kName)) {
                                                            ++stopped;
                                                            EXPECT_EQ(answer, 0);
                                                          }
                                                          if (!failed) {
                                                            EXPECT_EQ(answer, 1);
                                                          }
                                                          // The movie is there exactly when the answer says
                                                          // it was opened.
                                                          EXPECT_EQ(Width(bus_), answer == 1 ? 32 : -1);
                                                          // Number 0 closes every movie. Without it, a
                                                          // successful attempt would leave its movie open
                                                          // beside the next one, and Width could not tell them
                                                          // apart.
                                                          Send(bus_, MSG_MOVIE_CLOSE, 0);
                                                          EXPECT_EQ(Send(bus_, MSG_MOVIE_OPEN, 1), 1);
                                                          EXPECT_EQ(Width(bus_), 32);
                                                          Send(bus_, MSG_MOVIE_CLOSE, 0);
                                                          EXPECT_EQ(Width(bus_), -1);
                                                          // Otherwise a stop traced in this attempt would be
                                                          // counted again in the next.
                                                          capture.Clear();
                                                        });
  EXPECT_GT(attempts, 0);
  // Guards against a sweep that passes without a single failure having reached the open handler.
  EXPECT_GT(stopped, 0);
}

// Each attempt shows the first frame of a movie just opened, the tick that
// allocates the most: placed one pixel in, so that the picture goes through
// the library's own buffer rather than straight into the image's rows.
TEST_F(VideoAllocation, ATickThatFailsGivesItsLockBackAndTheMovieGoesOn) {
  ASSERT_EQ(Send(bus_, MSG_MOVIE_OPEN, 1), 1);
  // The arguments are movie 1 and x = 1; y is left at 0.
  Send(bus_, MSG_MOVIE_SET_POSITION, 1, 1);
  testkit::TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int stopped = 0;
  const int attempts = testkit::SweepAllocationFailures([&](int) { answer = Send(bus_, MSG_TICK, 1); },
                                                        [&](int k, bool failed) {
                                                          SCOPED_TRACE(k);
                                                          if (capture.Stopped(MSG_TICK, kName)) {
                                                            ++stopped;
                                                            EXPECT_EQ(answer, 0);
                                                          }
                                                          if (!failed) {
                                                            EXPECT_EQ(answer, 1);
                                                          }
                                                          // Holds whether or not the tick failed: 1 would mean
                                                          // a lock kept, -1 an unlock without its lock.
                                                          EXPECT_EQ(stand_.locks, 0);
                                                          // Still open, and it shows frames.
                                                          EXPECT_EQ(Width(bus_), 32);
                                                          EXPECT_EQ(Send(bus_, MSG_TICK, 1), 1);
                                                          EXPECT_EQ(stand_.locks, 0);
                                                          // A fresh opening puts the next attempt back at the
                                                          // first frame. It also starts at (0, 0), so the
                                                          // position has to be set again.
                                                          Send(bus_, MSG_MOVIE_CLOSE, 0);
                                                          EXPECT_EQ(Width(bus_), -1);
                                                          EXPECT_EQ(Send(bus_, MSG_MOVIE_OPEN, 1), 1);
                                                          Send(bus_, MSG_MOVIE_SET_POSITION, 1, 1);
                                                          capture.Clear();
                                                        });
  EXPECT_GT(attempts, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace
