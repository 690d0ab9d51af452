// The timed input of a headless run: the file's lines become window
// messages handed out by pass, in order; a bad line is refused by number.
#include "platform/input_script.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testkit/tempdir.h"

namespace {

TEST(InputScript, LinesBecomeMessagesDueByPass) {
  auto events = plat::ParseInputScript(
      "# a comment\n"
      "5 click 10 -2\n"
      "2 move 300 200   # pointer first\n"
      "\n"
      "9 key e\n"
      "9 key 27\n"
      "12 close\n");
  ASSERT_TRUE(events);
  plat::InputScript script(std::move(*events));
  EXPECT_TRUE(script.Due(1).empty());
  auto two = script.Due(2);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].message, plat::WM_MOUSEMOVE);
  EXPECT_EQ(plat::PointParamX(two[0].l_param), 300);
  EXPECT_EQ(plat::PointParamY(two[0].l_param), 200);
  auto up_to_nine = script.Due(9);  // passes skipped still hand out their events
  ASSERT_EQ(up_to_nine.size(), 6u);
  EXPECT_EQ(up_to_nine[0].message, plat::WM_LBUTTONDOWN);
  EXPECT_EQ(plat::PointParamY(up_to_nine[0].l_param), -2);
  EXPECT_EQ(up_to_nine[1].message, plat::WM_LBUTTONUP);
  EXPECT_EQ(up_to_nine[2].message, plat::WM_KEYDOWN);
  EXPECT_EQ(up_to_nine[2].w_param, static_cast<std::uintptr_t>('E'));
  EXPECT_EQ(up_to_nine[3].message, plat::WM_KEYUP);
  EXPECT_TRUE(plat::KeyFlagsOf(up_to_nine[3].l_param) & plat::KF_UP);
  EXPECT_EQ(up_to_nine[4].w_param, 27u);
  EXPECT_FALSE(script.Done());
  auto last = script.Due(100);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].message, plat::WM_CLOSE);
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(script.Due(200).empty());
}

TEST(InputScript, BadLinesAreRefusedByNumber) {
  for (const char* text : {"x move 1 2", "0 move 1 2", "3 move 1", "3 move 1 y", "3 jump", "3", "3 key ",
                           "3 key 256", "3 key ab", "3 close now", "3 move 40000 1", "99999999999 close"}) {
    std::string error;
    EXPECT_FALSE(plat::ParseInputScript(std::string("1 move 0 0\n") + text + "\n", &error)) << text;
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << text << ": " << error;
  }
}

// A file is read whole; a missing one or a folder is refused as unreadable,
// a bad line by its number.
TEST(InputScript, FilesAreReadOrRefused) {
  testkit::TempDir dir;
  std::ofstream(dir.Path() / "good.txt") << "3 key E\n";
  std::ofstream(dir.Path() / "bad.txt") << "3 key E\n4 hop\n";
  std::string error;
  auto events = plat::ReadInputScriptFile((dir.Path() / "good.txt").string(), &error);
  ASSERT_TRUE(events) << error;
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].pass, 3);
  EXPECT_EQ((*events)[0].message.w_param, static_cast<std::uintptr_t>('E'));
  for (const char* name : {"missing.txt", ""}) {
    error.clear();
    EXPECT_FALSE(plat::ReadInputScriptFile((dir.Path() / name).string(), &error)) << name;
    EXPECT_EQ(error, "cannot be read") << name;
  }
  EXPECT_FALSE(plat::ReadInputScriptFile((dir.Path() / "bad.txt").string(), &error));
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
}

}  // namespace
