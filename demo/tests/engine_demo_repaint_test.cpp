// The engine demo end to end: the room scene shown over the others and
// hidden again leaves the screen as a visit that never showed it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/engine_demo_layout.h"
#include "demo/tests/run_support.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace engine_demo;

TEST(EngineDemoRepaint, HidingTheRoomLeavesTheScreenAsItWas) {
  // The pointer rests on the string box's text (the follower square with
  // it) when R shows the room's monitor; F hides it again and the pointer
  // comes back to the middle of where the room was, where the other visit,
  // which never shows the room, has it. Both end on the same frame.
  const std::string at = std::to_string(kAnchorLeft - 8) + " " + std::to_string(kBoxTop + 9);
  const std::string back =
      std::to_string(kRoomLeft + kRoomWidth / 2) + " " + std::to_string(kRoomTop + kRoomHeight / 2);
  struct Visit {
    const char* name;
    std::string input;
    demotest::Picture last;
  } visits[] = {
      {"covered", "10 move " + at + "\n30 key R\n40 move " + back + "\n60 key F\n70 move " + back + "\n", {}},
      {"never covered", "10 move " + at + "\n40 move " + back + "\n", {}},
  };
  for (Visit& v : visits) {
    testkit::TempDir tmp;
    std::string output;
    const fs::path png = tmp.Path() / "screen.png";
    ASSERT_EQ(demotest::RunEngineDemo(tmp.Path(), v.input, 90, png, "", output), 0)
        << v.name << ": " << output;
    v.last = demotest::ReadPng(png);
    ASSERT_EQ(v.last.width, kWidth) << v.name << ": " << output;
    ASSERT_EQ(v.last.height, kHeight) << v.name;
  }
  const demotest::Picture& covered = visits[0].last;
  const demotest::Picture& plain = visits[1].last;
  std::vector<std::string> wrong;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (covered.At(x, y) != plain.At(x, y) && wrong.size() < 8)
        wrong.push_back(std::to_string(x) + "," + std::to_string(y));
  EXPECT_EQ(wrong, std::vector<std::string>{}) << "pixels that differ (the first few)";
  // what the room covered shows the background again, the follower in its
  // middle; the box's text shows in white where the follower was
  EXPECT_EQ(covered.At(kRoomLeft + 3, kRoomTop + 3), demotest::Shown(kSky));
  EXPECT_EQ(covered.At(kRoomLeft + kRoomWidth - 4, kRoomTop + 3), demotest::Shown(kSky));
  EXPECT_EQ(covered.At(kRoomLeft + kRoomWidth / 2, kRoomTop + kRoomHeight / 2), demotest::Shown(kFollower));
  int white = 0;
  for (int y = kBoxTop; y < kBoxTop + 16; ++y)
    for (int x = kBoxLeft + kBoxInset; x < kAnchorLeft; ++x) white += covered.At(x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 0);
}

}  // namespace
