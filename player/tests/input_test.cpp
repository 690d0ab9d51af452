// Input routing and the cursor: the main module with the input module on a
// fake bus, the fake host, the stub sprite engine and a button answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/input_subscriber.h"
#include "player/tests/player_fixture.h"
#include "testkit/player_stubs.h"

namespace {

using playertest::PlayerFixture;

class InputTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    input_.Init(&bus_);
    sprites_.Init(&bus_);
    buttons_.Subscribes(MSG_BUTTON_AT_POINT)
        .Subscribes(MSG_BUTTONS_POINTER)
        .Subscribes(MSG_BUTTONS_INPUT_ON)
        .Subscribes(MSG_BUTTONS_INPUT_OFF)
        .Answers(0x77)
        .Init(&bus_);
  }
  void TearDown() override {
    buttons_.DeInit();
    sprites_.DeInit();
    input_.DeInit();
    PlayerFixture::TearDown();
  }
  // Started, resumed and past the first frame, with the logs cleared.
  void Running(const std::string& ini = "[Common]\nFPS=10\n") {
    Run(ini);
    Idle();
    bus_.ClearLog();
    host_.ClearLog();
    sprites_.ClearCalls();
  }
  std::vector<std::vector<MsgWord>> Args(std::int32_t id) const {
    std::vector<std::vector<MsgWord>> out;
    for (const auto& s : bus_.LogOf(id)) out.push_back(s.args);
    return out;
  }
  std::vector<std::vector<MsgWord>> Placements() const {
    std::vector<std::vector<MsgWord>> out;
    for (const auto& c : sprites_.CallsOf(MSG_SPRITE_FROM_BMAP)) out.push_back(c.args);
    return out;
  }

  // What the window was told about the system cursor, in order.
  using Words = std::vector<std::string>;
  Words Told() const {
    Words out;
    for (std::int32_t id : host_.Ids())
      if (id == MSG_SHOW_SYSTEM_CURSOR || id == MSG_HIDE_SYSTEM_CURSOR)
        out.push_back(id == MSG_SHOW_SYSTEM_CURSOR ? "show" : "hide");
    return out;
  }

  CInputSubscriber input_{view_};
  testkit::StubSprites sprites_;
  testkit::RecordingSubscriber buttons_{"buttons"};
};

TEST_F(InputTest, ClicksAskAtViewCoordinatesAndKeysIgnoreInputDisable) {
  Running();
  sprites_.SetOrigin(100, 0);
  sprites_.AddBox({105, 15, 115, 25, 42});
  Send(MSG_INPUT_LBUTTON_DOWN, 10, 20);
  EXPECT_EQ(Args(MSG_SPRITE_AT_POINT), (std::vector<std::vector<MsgWord>>{{110, 20}}));
  EXPECT_EQ(Args(MSG_BUTTON_AT_POINT), (std::vector<std::vector<MsgWord>>{{110, 20}}));
  EXPECT_EQ(Args(MSG_MOUSE_LEFT_DOWN), (std::vector<std::vector<MsgWord>>{{0x77, 42}}));
  Send(MSG_INPUT_RBUTTON_UP, 0, 0);
  EXPECT_EQ(Args(MSG_MOUSE_RIGHT_UP), (std::vector<std::vector<MsgWord>>{{0x77, 0}}));

  Send(MSG_INPUT_DISABLE);
  bus_.ClearLog();
  Send(MSG_INPUT_LBUTTON_DOWN, 10, 20);
  Send(MSG_INPUT_KEY_DOWN, 0x41, 0x1E0001);
  Send(MSG_INPUT_CHAR, 'a', 1);
  Send(MSG_INPUT_KEY_UP, 0x41, 2);
  EXPECT_TRUE(Args(MSG_MOUSE_LEFT_DOWN).empty());
  EXPECT_EQ(Args(MSG_KEY_DOWN), (std::vector<std::vector<MsgWord>>{{0x41, 0x1E0001}}));
  EXPECT_EQ(Args(MSG_KEY_CHAR), (std::vector<std::vector<MsgWord>>{{'a', 1}}));
  EXPECT_EQ(Args(MSG_KEY_UP), (std::vector<std::vector<MsgWord>>{{0x41, 2}}));
}

TEST_F(InputTest, NoEventsWhileARedrawIsPendingOrPaused) {
  Running();
  Send(MSG_REDRAW_ALL);
  bus_.ClearLog();
  Send(MSG_INPUT_LBUTTON_DOWN, 1, 1);
  Send(MSG_INPUT_KEY_DOWN, 1, 0);
  EXPECT_TRUE(Args(MSG_MOUSE_LEFT_DOWN).empty());
  EXPECT_TRUE(Args(MSG_KEY_DOWN).empty());
  clock_.Advance(200);
  Idle();  // the next frame clears it
  Send(MSG_INPUT_KEY_DOWN, 1, 0);
  EXPECT_EQ(Args(MSG_KEY_DOWN).size(), 1u);
  Send(MSG_PAUSE);
  Send(MSG_INPUT_KEY_DOWN, 1, 0);
  Send(MSG_INPUT_LBUTTON_DOWN, 1, 1);
  EXPECT_EQ(Args(MSG_KEY_DOWN).size(), 1u);
  EXPECT_TRUE(Args(MSG_MOUSE_LEFT_DOWN).empty());
}

TEST_F(InputTest, PointerMovesKeepViewCoordinates) {
  Running();
  // Without a sprite engine the origin is (0, 0): the pointer does not drift.
  sprites_.DeInit();
  Send(MSG_INPUT_MOUSE_MOVE, 10, 10);
  Send(MSG_INPUT_MOUSE_MOVE, 20, 20);
  EXPECT_EQ(std::make_pair(view_.PointerX(), view_.PointerY()), std::make_pair(20, 20));
  sprites_.Init(&bus_);
  sprites_.SetOrigin(5, 7);
  bus_.ClearLog();
  Send(MSG_INPUT_MOUSE_MOVE, 20, 20);
  EXPECT_EQ(Args(MSG_BUTTONS_POINTER), (std::vector<std::vector<MsgWord>>{{25, 27}}));
  EXPECT_EQ(Args(MSG_SOUND_SERVICE).size(), 1u);
  std::int32_t x = 0, y = 0;
  Send(MSG_GET_POINTER_POS, PtrWord(&x), PtrWord(&y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(25, 27));

  bus_.ClearLog();
  Send(MSG_VIEW_ORIGIN_CHANGED, 0, 0);
  EXPECT_EQ(view_.PointerX(), 25);
  Send(MSG_VIEW_ORIGIN_CHANGED, 3, -2);
  EXPECT_EQ(std::make_pair(view_.PointerX(), view_.PointerY()), std::make_pair(28, 25));
  EXPECT_TRUE(Placements().empty());  // no cursor sprite
}

TEST_F(InputTest, CursorSpriteFollowsHidesAndParks) {
  Running();
  Send(MSG_INPUT_MOUSE_MOVE, 50, 60);
  host_.ClearLog();
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 7, 2, 2), 0);
  EXPECT_EQ(Placements(), (std::vector<std::vector<MsgWord>>{{7, 1, 48, 58, 0}}));
  EXPECT_EQ(host_.Count(MSG_HIDE_SYSTEM_CURSOR), 1);
  EXPECT_EQ(Send(MSG_GET_CURSOR_SPRITE), 7);

  // The first move finds the pointer on the screen; from then on the sprite
  // follows and is drawn at once.
  Send(MSG_INPUT_MOUSE_MOVE, 99, 99);
  EXPECT_TRUE(view_.PointerOnScreen());
  sprites_.ClearCalls();
  bus_.ClearLog();
  Send(MSG_INPUT_MOUSE_MOVE, 100, 100);
  EXPECT_EQ(Placements(), (std::vector<std::vector<MsgWord>>{{7, 1, 98, 98, 0}}));
  EXPECT_EQ(Args(MSG_RENDER).size(), 1u);
  // Off the screen: the sprite is parked past the corner and the system
  // cursor comes back; on it again, the other way round.
  sprites_.ClearCalls();
  host_.ClearLog();
  Send(MSG_INPUT_MOUSE_MOVE, 700, 100);
  EXPECT_EQ(Placements(), (std::vector<std::vector<MsgWord>>{{7, 1, 640, 480, 0}}));
  EXPECT_EQ(host_.Count(MSG_SHOW_SYSTEM_CURSOR), 1);
  EXPECT_TRUE(view_.CursorHidden());
  sprites_.ClearCalls();
  Send(MSG_INPUT_MOUSE_MOVE, 300, 200);  // hidden: no update
  EXPECT_TRUE(Placements().empty());

  // Showing it through the input switch.
  Send(MSG_INPUT_DISABLE);
  Send(MSG_INPUT_ENABLE);
  EXPECT_FALSE(view_.CursorHidden());
  EXPECT_EQ(Placements().back(), (std::vector<MsgWord>{7, 1, 298, 198, 0}));
  std::int32_t s = 0, hx = 0, hy = 0, px = 0, py = 0;
  EXPECT_EQ(Send(MSG_GET_POINTER_STATE, PtrWord(&s), PtrWord(&hx), PtrWord(&hy), PtrWord(&px), PtrWord(&py)),
            1);
  EXPECT_EQ((std::vector<std::int32_t>{s, hx, hy, px, py}), (std::vector<std::int32_t>{7, 2, 2, 300, 200}));

  sprites_.ClearCalls();
  bus_.ClearLog();
  Send(MSG_INPUT_DISABLE);
  EXPECT_EQ(Placements(), (std::vector<std::vector<MsgWord>>{{7, 1, 640, 480, 0}}));
  EXPECT_EQ(Args(MSG_BUTTONS_INPUT_OFF).size(), 1u);
  EXPECT_EQ(Send(MSG_GET_POINTER_STATE, 0, 0, 0, 0, 0), 0);

  // Back to the system cursor: the sprite goes.
  Send(MSG_INPUT_ENABLE);
  sprites_.ClearCalls();
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 0, 0, 0), 7);
  EXPECT_EQ(sprites_.CallsOf(MSG_SPRITE_REMOVE).at(0).args, (std::vector<MsgWord>{7, 1}));
}

// A cursor picture that cannot be made leaves the system cursor showing, so
// that there is always a pointer; a cursor sprite that can be made takes its
// place again.
TEST_F(InputTest, ACursorPictureThatCannotBeMadeKeepsTheSystemCursor) {
  Running();
  sprites_.Damage(8);
  Send(MSG_INPUT_MOUSE_MOVE, 50, 60);
  host_.ClearLog();
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 8, 2, 2), 0);
  Send(MSG_INPUT_MOUSE_MOVE, 99, 99);
  Send(MSG_INPUT_MOUSE_MOVE, 100, 100);
  EXPECT_EQ(Told(), Words{});  // it never went
  // Disabled input hides the pointer; enabled, the system cursor is back.
  Send(MSG_INPUT_DISABLE);
  Send(MSG_INPUT_ENABLE);
  EXPECT_EQ(Told(), (Words{"hide", "show"}));
  // A sprite that can be made replaces the system cursor, and the other way.
  host_.ClearLog();
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 7, 0, 0), 8);
  EXPECT_TRUE(sprites_.Has(7));
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 8, 0, 0), 7);
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 0, 0, 0), 8);
  EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 7, 0, 0), 0);
  EXPECT_EQ(Told(), (Words{"hide", "show", "hide"}));
}

// The window keeps a count of shows and hides (shown while it is not below
// 0): whatever the product does with input and cursor sprites, it is told
// only changes, so the system cursor shows exactly when the player draws
// no cursor sprite.
struct CursorStep {
  char what;  // 'D' input off, 'E' input on, 'S' cursor sprite a, 'M' pointer to (a, b)
  std::int32_t a = 0, b = 0;
};
struct CursorCase {
  const char* name;
  std::vector<CursorStep> steps;
  std::vector<std::string> told;
  bool sprite_drawn;  // else the system cursor is the pointer
};

class CursorSequence : public InputTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorSequence, TheWindowIsToldOnlyWhenTheSystemCursorChanges) {
  const CursorCase& c = GetParam();
  Running();
  Send(MSG_INPUT_MOUSE_MOVE, 50, 60);
  host_.ClearLog();
  for (const CursorStep& step : c.steps) {
    switch (step.what) {
      case 'D':
        Send(MSG_INPUT_DISABLE);
        break;
      case 'E':
        Send(MSG_INPUT_ENABLE);
        break;
      case 'S':
        Send(MSG_SET_CURSOR_SPRITE, step.a, 0, 0);
        break;
      default:
        Send(MSG_INPUT_MOUSE_MOVE, step.a, step.b);
        break;
    }
  }
  EXPECT_EQ(Told(), c.told);
  int count = 0;  // the window's count: it starts at 0, shown
  for (const auto& t : Told()) count += t == "show" ? 1 : -1;
  EXPECT_EQ(count, c.sprite_drawn ? -1 : 0);
  std::int32_t sprite = -1;
  EXPECT_EQ(Send(MSG_GET_POINTER_STATE, PtrWord(&sprite), 0, 0, 0, 0), 1);  // the cursor is shown
  EXPECT_EQ(sprite != 0, c.sprite_drawn);
}

const CursorStep kOff{'D'}, kOn{'E'};
INSTANTIATE_TEST_SUITE_P(
    Input, CursorSequence,
    ::testing::Values(
        CursorCase{"input disabled and enabled", {kOff, kOn}, {"hide", "show"}, false},
        CursorCase{
            "disabled and enabled twice", {kOff, kOn, kOff, kOn}, {"hide", "show", "hide", "show"}, false},
        CursorCase{"disabled twice, enabled twice", {kOff, kOff, kOn, kOn}, {"hide", "show"}, false},
        CursorCase{"a cursor sprite set and cleared while hidden",
                   {kOff, {'S', 7}, {'S', 0}, kOn},
                   {"hide", "show"},
                   false},
        CursorCase{"a cursor sprite set while hidden", {kOff, {'S', 7}, kOn}, {"hide"}, true},
        CursorCase{"sprite 7, then 0, then input off and on",
                   {{'S', 7}, {'S', 0}, kOff, kOn},
                   {"hide", "show", "hide", "show"},
                   false},
        CursorCase{"the pointer leaves the screen and comes back with a sprite",
                   {{'S', 7}, {'M', 99, 99}, {'M', 700, 100}, kOff, kOn, {'M', 300, 200}},
                   {"hide", "show", "hide"},
                   true}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return "Case" + std::to_string(info.index); });

// A fresh binding comes with a fresh window, whose system cursor shows:
// a cursor sprite drawn in the binding before does not keep it from being
// hidden for the next.
TEST_F(InputTest, AFreshBindingTellsTheWindowAgain) {
  for (int binding = 0; binding < 2; ++binding) {
    SCOPED_TRACE(binding);
    if (binding > 0) Rebind();
    Running();
    Send(MSG_INPUT_MOUSE_MOVE, 50, 60);
    EXPECT_EQ(Send(MSG_SET_CURSOR_SPRITE, 7, 0, 0), 0);
    EXPECT_EQ(Told(), Words{"hide"});
  }
}

TEST_F(InputTest, SystemCursorSettingLeavesTheSystemCursorAlone) {
  Running("[Common]\nFPS=10\nSystemCursor=1\n");
  Send(MSG_INPUT_MOUSE_MOVE, 50, 60);
  Send(MSG_SET_CURSOR_SPRITE, 7, 0, 0);
  Send(MSG_INPUT_MOUSE_MOVE, 900, 60);
  Send(MSG_INPUT_MOUSE_MOVE, 90, 60);
  Send(MSG_INPUT_DISABLE);
  Send(MSG_INPUT_ENABLE);
  Send(MSG_SET_CURSOR_SPRITE, 0, 0, 0);
  Send(MSG_INPUT_DISABLE);
  Send(MSG_INPUT_ENABLE);
  EXPECT_EQ(host_.Count(MSG_SHOW_SYSTEM_CURSOR), 0);
  EXPECT_EQ(host_.Count(MSG_HIDE_SYSTEM_CURSOR), 0);
}

}  // namespace
