// The main window over a headless window and a fake bus: input forwarding,
// activation, the close request and the system keys.
#include "mainprog/main_frame.h"

#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/msgbox.h"
#include "testkit/fake_bus.h"

namespace {

using plat::WinMessage;
using Sent = testkit::FakeBus::Sent;

// Each test starts with a frame already created in full screen at 64 x 48 x 32 and an empty bus
// log, so the log holds only what the test itself causes.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMessageBoxes(&boxes_);
    win_.SetModes({{64, 48, 32}});
    ASSERT_TRUE(frame_.Create(64, 48, 32));
    bus_.ClearLog();
  }
  // The pointer set in SetUp refers to a member of this fixture, so it is withdrawn before that
  // member is destroyed.
  void TearDown() override { plat::SetMessageBoxes(nullptr); }
  // Reduces the log to message ids in sending order, so one comparison checks which messages went
  // out, how many and in what order; arguments are ignored.
  std::vector<std::int32_t> Ids() const {
    std::vector<std::int32_t> ids;
    for (const Sent& s : bus_.Log()) ids.push_back(s.id);
    return ids;
  }

  plat::HeadlessMessageBoxes boxes_;
  plat::HeadlessWindow win_;
  testkit::FakeBus bus_;
  // Declared last because it holds pointers to win_ and bus_: members are destroyed in reverse
  // order, so the frame goes first.
  CMainFrame frame_{&win_, &bus_};
};

TEST_F(FrameTest, InputBecomesThePlayersInputMessages) {
  struct Case {
    WinMessage in;
    std::int32_t id;  // 0: nothing forwarded
    MsgWord a, b;
  };
  // The key flags must arrive whole: the key-down row expects KF_REPEAT | 0x1E as its second
  // argument, not the scan code alone.
  const std::uint32_t repeat = plat::KF_REPEAT | 0x1E;
  const Case cases[] = {
      {{plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MakePointParam(10, 20)},
       MSG_INPUT_LBUTTON_DOWN,
       10,
       20},
      {{plat::WM_LBUTTONUP, 0, plat::MakePointParam(-5, 300)}, MSG_INPUT_LBUTTON_UP, -5, 300},
      {{plat::WM_RBUTTONDOWN, 0, plat::MakePointParam(1, 2)}, MSG_INPUT_RBUTTON_DOWN, 1, 2},
      {{plat::WM_RBUTTONUP, 0, plat::MakePointParam(3, 4)}, MSG_INPUT_RBUTTON_UP, 3, 4},
      {{plat::WM_MOUSEMOVE, 0, plat::MakePointParam(639, 479)}, MSG_INPUT_MOUSE_MOVE, 639, 479},
      {{plat::WM_CHAR, 'a', plat::MakeKeyParam(0x1E)}, MSG_INPUT_CHAR, 'a', 0x1E},
      {{plat::WM_KEYDOWN, 'A', plat::MakeKeyParam(repeat)}, MSG_INPUT_KEY_DOWN, 'A', repeat},
      {{plat::WM_KEYUP, plat::VK_LEFT, plat::MakeKeyParam(plat::KF_EXTENDED | plat::KF_UP | plat::KF_REPEAT)},
       MSG_INPUT_KEY_UP,
       plat::VK_LEFT,
       plat::KF_EXTENDED | plat::KF_UP | plat::KF_REPEAT},
      {{plat::WM_MBUTTONDOWN, 0, plat::MakePointParam(1, 1)}, 0, 0, 0},
      {{plat::WM_SYSKEYDOWN, plat::VK_MENU, plat::MakeKeyParam(plat::KF_ALTDOWN)}, 0, 0, 0},
      {{plat::WM_SYSKEYUP, plat::VK_MENU, plat::MakeKeyParam(plat::KF_UP | plat::KF_REPEAT)}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so the size check below counts that row's messages only.
    bus_.ClearLog();
    // Also holds for the rows with id 0: input that is not forwarded still counts as handled.
    EXPECT_TRUE(frame_.WindowProc(c.in));
    if (c.id == 0) {
      EXPECT_TRUE(bus_.Log().empty()) << c.in.message;
      continue;
    }
    // Must stop the test on failure, since the next lines index the first entry.
    ASSERT_EQ(bus_.Log().size(), 1u) << c.in.message;
    EXPECT_EQ(bus_.Log()[0].id, c.id);
    // Coordinates are signed: the button-up at x = -5 has to arrive as -5, not as 65531, its
    // unsigned 16-bit reading.
    EXPECT_EQ(bus_.Log()[0].args, (std::vector<MsgWord>{c.a, c.b})) << c.in.message;
  }
}

TEST_F(FrameTest, ActivationPausesAndResumes) {
  frame_.WindowProc({plat::WM_ACTIVATEAPP, 0, 0});
  EXPECT_EQ(Ids(), std::vector<std::int32_t>{MSG_PAUSE});
  EXPECT_TRUE(frame_.Minimized());
  EXPECT_EQ(win_.ShowCommand(), plat::SW_SHOWMINIMIZED);
  // Comparing with the whole mask demands every caption bit; the check against 0 after
  // reactivation demands that none is left.
  EXPECT_EQ(frame_.Style() & CMainFrame::kCaptionStyles,
            CMainFrame::kCaptionStyles);  // full screen, inactive

  bus_.ClearLog();
  frame_.WindowProc({plat::WM_ACTIVATEAPP, 1, 0});
  // The order counts: the resume goes out before the redraw request.
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{MSG_RESUME, MSG_REDRAW_ALL}));
  EXPECT_EQ(win_.ShowCommand(), plat::SW_SHOWMAXIMIZED);
  EXPECT_EQ(frame_.Style() & CMainFrame::kCaptionStyles, 0u);

  bus_.ClearLog();
  frame_.WindowProc({plat::WM_PAINT, 0, 0});
  EXPECT_EQ(Ids(), std::vector<std::int32_t>{MSG_REDRAW_ALL});
  // Before the display exists, paint asks for nothing.
  plat::HeadlessWindow other;
  // Create is not called on this frame, so it has no display yet; it shares the bus, whose log is
  // cleared before the paint.
  CMainFrame fresh(&other, &bus_);
  bus_.ClearLog();
  fresh.WindowProc({plat::WM_PAINT, 0, 0});
  EXPECT_TRUE(bus_.Log().empty());
}

TEST_F(FrameTest, CloseAsksThePlayer) {
  MsgWord answer = 0;
  // The handler captures answer by reference, so assigning 1 further down changes the reply
  // without registering it again.
  bus_.SetAnswer(MSG_CLOSE_QUERY, [&](MessageRecord*, MsgWord* r) { *r = answer; });
  frame_.WindowProc({plat::WM_ACTIVATEAPP, 0, 0});  // minimised
  // With the reply 0 the close counts as handled, and the minimised frame has been brought back to
  // full size.
  EXPECT_TRUE(frame_.WindowProc({plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0}));
  EXPECT_FALSE(frame_.Minimized());
  EXPECT_EQ(win_.ShowCommand(), plat::SW_SHOWMAXIMIZED);

  // Alt+F4 is the system command Close; the screen saver is swallowed.
  bus_.ClearLog();
  EXPECT_TRUE(frame_.WindowProc({plat::WM_SYSKEYDOWN, 0x73, plat::MakeKeyParam(plat::KF_ALTDOWN)}));
  EXPECT_TRUE(frame_.WindowProc({plat::WM_SYSCOMMAND, plat::SC_SCREENSAVE, 0}));
  // Two messages went in but only one query came out: the key asked, the screen saver did not.
  EXPECT_EQ(Ids(), std::vector<std::int32_t>{MSG_CLOSE_QUERY});

  answer = 1;
  // Windows uses the low four bits of a system command internally, so SC_CLOSE | 2 must still be
  // recognised as Close.
  EXPECT_FALSE(frame_.WindowProc({plat::WM_SYSCOMMAND, plat::SC_CLOSE | 2, 0}));
  EXPECT_FALSE(frame_.WindowProc({plat::WM_CLOSE, 0, 0}));
}

TEST_F(FrameTest, DisplayModeSwitch) {
  ASSERT_FALSE(frame_.Windowed());
  frame_.ChangeScreenMode(1);  // already full screen: the display stays, a redraw is asked for
  EXPECT_FALSE(frame_.Display().Windowed());
  EXPECT_EQ(Ids(), std::vector<std::int32_t>{MSG_REDRAW_ALL});
  // Mode 7 leads to a window, while 1 and 0 both mean full screen; frame, display and window must
  // agree after the switch.
  frame_.ChangeScreenMode(7);
  EXPECT_TRUE(frame_.Windowed());
  EXPECT_TRUE(frame_.Display().Windowed());
  EXPECT_TRUE(win_.Windowed());
  EXPECT_EQ(frame_.Style() & CMainFrame::kCaptionStyles, CMainFrame::kCaptionStyles);
  frame_.ChangeScreenMode(0);
  EXPECT_FALSE(frame_.Display().Windowed());
  EXPECT_TRUE(boxes_.Boxes().empty());
}

}  // namespace
