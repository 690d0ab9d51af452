// The button manager on a fake bus, with buttons made by the writer and the
// stub sprite engine answering which sprite lies under a point.
#include "player/button_manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "testkit/fake_bus.h"
#include "testkit/player_resources.h"
#include "testkit/player_stubs.h"

namespace {

constexpr std::uint32_t kButn = FourCC("BUTN");

class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sprites_.Init(&bus_);
    ASSERT_TRUE(buttons_.Init(&bus_));
  }
  void TearDown() override {
    buttons_.DeInit();
    sprites_.DeInit();
  }
  template <class... W>
  MsgWord Send(std::int32_t id, W... words) {
    MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
    return bus_.Send(&m);
  }
  // Loads a button as the resource service announces it; its answer.
  MsgWord Load(std::uint32_t id, const std::string& bytes) {
    bus_.AddResource(id, kButn, bytes);
    return Send(MSG_RESOURCE_LOADED, id, static_cast<std::int32_t>(kButn), 0);
  }
  MsgWord At(std::int32_t x, std::int32_t y) { return Send(MSG_BUTTON_AT_POINT, x, y); }
  // The button events since the log was cleared, as {id, args...}.
  std::vector<std::vector<MsgWord>> Events() const {
    std::vector<std::vector<MsgWord>> out;
    for (const auto& s : bus_.Log()) {
      if (s.id < MSG_BUTTON_ENTER || s.id > MSG_BUTTON_POINTER_MOVED) continue;
      std::vector<MsgWord> e{s.id};
      e.insert(e.end(), s.args.begin(), s.args.end());
      out.push_back(e);
    }
    return out;
  }

  testkit::FakeBus bus_;
  testkit::StubSprites sprites_;
  CButtonManager buttons_;
};

TEST_F(ButtonTest, RectangleCountsRightAndBottomEdgesIn) {
  ASSERT_EQ(Load(1, testkit::WriteRectButton(10, 10, 20, 20)), 1);
  struct Case {
    std::int32_t x, y;
    MsgWord hit;
  };
  for (const Case& k : {Case{15, 15, 1}, Case{20, 15, 1}, Case{15, 20, 1}, Case{10, 15, 0}, Case{15, 10, 0},
                        Case{21, 15, 0}, Case{15, 21, 0}, Case{-32768, -32768, 0}})
    EXPECT_EQ(At(k.x, k.y), k.hit) << k.x << "," << k.y;
}

TEST_F(ButtonTest, EllipsePolygonAndSpriteSet) {
  ASSERT_EQ(Load(1, testkit::WriteEllipseButton(0, 0, 20, 10)), 1);
  EXPECT_EQ(At(10, 5), 1);
  EXPECT_EQ(At(20, 5), 1);  // on the edge
  EXPECT_EQ(At(20, 10), 0);
  ASSERT_EQ(Load(2, testkit::WritePolygonButton({{100, 100}, {200, 100}, {150, 200}})), 1);
  EXPECT_EQ(At(150, 150), 2);
  EXPECT_EQ(At(110, 180), 0);
  ASSERT_EQ(Load(3, testkit::WriteSpriteButton({40, 41})), 1);
  sprites_.AddBox({300, 300, 310, 310, 41});
  EXPECT_EQ(At(305, 305), 3);
  EXPECT_EQ(Send(MSG_BUTTON_FIND_BY_ID, 40), 3);
  EXPECT_EQ(Send(MSG_BUTTON_FIND_BY_ID, 42), 0);
  EXPECT_EQ(Send(MSG_BUTTON_FIND_BY_ID, 0), 0);
  Send(MSG_BUTTON_DISABLE, 3);
  EXPECT_EQ(Send(MSG_BUTTON_FIND_BY_ID, 40), 0);
  EXPECT_EQ(At(305, 305), 0);
}

// Buttons whose counts ask for more bytes than the resource holds, or that
// have too few points, make no button; the reference is kept either way.
TEST_F(ButtonTest, ShortOrEmptyResourcesMakeNoButton) {
  const std::string poly = testkit::WritePolygonButton({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const std::string set = testkit::WriteSpriteButton({5, 6});
  const std::vector<std::string> bad = {
      poly.substr(0, poly.size() - 1),
      testkit::WritePolygonButton({{0, 0}, {10, 10}}),
      testkit::WriteButtonHeader(3, true, 0, 0xFFFF),  // 65535 points, none there
      set.substr(0, set.size() - 1),
      testkit::WriteSpriteButton({}),
      testkit::WriteRectButton(0, 0, 10, 10).substr(0, 23),
      std::string(15, '\0'),
  };
  std::uint32_t id = 10;
  for (const std::string& bytes : bad) {
    EXPECT_EQ(Load(id, bytes), 0) << id;
    EXPECT_EQ(bus_.References(id, kButn), 1);
    ++id;
  }
  EXPECT_EQ(buttons_.ButtonCount(), 0u);
  // Another kind makes a button that nothing hits.
  EXPECT_EQ(Load(30, testkit::WriteButtonHeader(9, true, 0, 0)), 1);
  EXPECT_EQ(At(0, 0), 0);
  // Other types are not buttons.
  EXPECT_EQ(Send(MSG_RESOURCE_LOADED, 31, static_cast<std::int32_t>(FourCC("BMAP")), 0), 0);
}

TEST_F(ButtonTest, OrderKeysDecideOverlaps) {
  ASSERT_EQ(Load(1, testkit::WriteRectButton(0, 0, 100, 100, 5)), 1);
  ASSERT_EQ(Load(2, testkit::WriteRectButton(0, 0, 100, 100, 2)), 1);
  ASSERT_EQ(Load(3, testkit::WriteRectButton(0, 0, 100, 100, 2)), 1);
  EXPECT_EQ(At(50, 50), 2);  // lower key first, then load order
  Send(MSG_RESOURCE_UNLOADED, 2, static_cast<std::int32_t>(kButn), 0);
  EXPECT_EQ(At(50, 50), 3);
  EXPECT_EQ(buttons_.ButtonCount(), 2u);
}

TEST_F(ButtonTest, HoverEventsFollowThePointer) {
  ASSERT_EQ(Load(7, testkit::WriteRectButton(0, 0, 50, 50)), 1);
  ASSERT_EQ(Load(9, testkit::WriteRectButton(60, 0, 100, 50)), 1);
  ASSERT_EQ(Load(4, testkit::WriteRectButton(200, 0, 250, 50, 0, false)), 1);
  Send(MSG_BUTTONS_POINTER, 10, 10);
  bus_.ClearLog();
  Send(MSG_BUTTONS_POINTER, 70, 10);
  EXPECT_EQ(Events(),
            (std::vector<std::vector<MsgWord>>{
                {MSG_BUTTON_LEAVE, 7}, {MSG_BUTTON_ENTER, 9}, {MSG_BUTTON_POINTER_MOVED, 9, 70, 10}}));
  bus_.ClearLog();
  Send(MSG_BUTTONS_POINTER, 70, 10);  // no move, no event
  Send(MSG_BUTTONS_POINTER, 71, 10);
  EXPECT_EQ(Events(), (std::vector<std::vector<MsgWord>>{{MSG_BUTTON_POINTER_MOVED, 9, 71, 10}}));

  // A disabled button is never hovered; enabling it under a still pointer
  // enters it at once.
  Send(MSG_BUTTONS_POINTER, 210, 10);
  EXPECT_EQ(buttons_.Hovered(), 0u);
  bus_.ClearLog();
  Send(MSG_BUTTON_ENABLE, 4);
  EXPECT_EQ(Events(), (std::vector<std::vector<MsgWord>>{{MSG_BUTTON_ENTER, 4},
                                                         {MSG_BUTTON_POINTER_MOVED, 4, 210, 10}}));

  // Input off leaves the button; moves then only keep the position.
  bus_.ClearLog();
  Send(MSG_BUTTONS_INPUT_OFF);
  Send(MSG_BUTTONS_POINTER, 10, 10);
  EXPECT_EQ(Events(), (std::vector<std::vector<MsgWord>>{{MSG_BUTTON_LEAVE, 4}}));
  bus_.ClearLog();
  Send(MSG_BUTTONS_INPUT_ON);
  EXPECT_EQ(Events(), (std::vector<std::vector<MsgWord>>{{MSG_BUTTON_ENTER, 7},
                                                         {MSG_BUTTON_POINTER_MOVED, 7, 10, 10}}));
  // Unloading another button keeps the hovered one; unloading the hovered
  // one leaves it first.
  bus_.ClearLog();
  Send(MSG_RESOURCE_UNLOADED, 9, static_cast<std::int32_t>(kButn), 0);
  EXPECT_EQ(buttons_.Hovered(), 7u);
  Send(MSG_RESOURCE_UNLOADED, 7, static_cast<std::int32_t>(kButn), 0);
  EXPECT_EQ(buttons_.Hovered(), 0u);
  EXPECT_EQ(Events(), (std::vector<std::vector<MsgWord>>{{MSG_BUTTON_LEAVE, 7}}));
  Send(MSG_BUTTONS_POINTER, 11, 10);
  EXPECT_EQ(Events().back(), (std::vector<MsgWord>{MSG_BUTTON_POINTER_MOVED, 0, 11, 10}));
}

// A handler of an enter or leave event that disables or unloads a button
// changes what follows: the scripts hear every button they entered leave,
// never hear of a button that is gone, and the last button they entered is
// the hovered one. The pointer moves from 7 onto 9, which lies over 3.
TEST_F(ButtonTest, HandlersThatChangeButtonsKeepEnterAndLeavePaired) {
  using Events_ = std::vector<std::vector<MsgWord>>;
  constexpr MsgWord kEnter = MSG_BUTTON_ENTER, kLeave = MSG_BUTTON_LEAVE, kMoved = MSG_BUTTON_POINTER_MOVED;
  struct Case {
    const char* what;
    std::int32_t on;      // the event whose handler acts
    MsgWord on_button;    // and its button
    std::int32_t action;  // what it sends about button 9
    bool under;           // button 3 lies under 9
    Events_ events;
    std::uint32_t hovered;
  };
  const std::int32_t kUnload = MSG_RESOURCE_UNLOADED;
  const Case cases[] = {
      {"leave disables", kLeave, 7, MSG_BUTTON_DISABLE, false, {{kLeave, 7}, {kMoved, 0, 70, 10}}, 0},
      {"leave unloads", kLeave, 7, kUnload, false, {{kLeave, 7}, {kMoved, 0, 70, 10}}, 0},
      {"leave disables over 3",
       kLeave,
       7,
       MSG_BUTTON_DISABLE,
       true,
       {{kLeave, 7}, {kEnter, 3}, {kMoved, 3, 70, 10}},
       3},
      {"leave unloads over 3", kLeave, 7, kUnload, true, {{kLeave, 7}, {kEnter, 3}, {kMoved, 3, 70, 10}}, 3},
      {"enter disables",
       kEnter,
       9,
       MSG_BUTTON_DISABLE,
       false,
       {{kLeave, 7}, {kEnter, 9}, {kLeave, 9}, {kMoved, 0, 70, 10}},
       0},
      {"enter unloads",
       kEnter,
       9,
       kUnload,
       false,
       {{kLeave, 7}, {kEnter, 9}, {kLeave, 9}, {kMoved, 0, 70, 10}},
       0},
      {"enter unloads over 3",
       kEnter,
       9,
       kUnload,
       true,
       {{kLeave, 7}, {kEnter, 9}, {kLeave, 9}, {kEnter, 3}, {kMoved, 3, 70, 10}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FakeBus bus;
    testkit::StubSprites sprites;
    CButtonManager buttons;
    sprites.Init(&bus);
    ASSERT_TRUE(buttons.Init(&bus));
    auto send = [&](std::int32_t id, MsgWord a = 0, MsgWord b = 0) {
      MessageBuf<3> m(id, a, b, 0);
      return bus.Send(&m);
    };
    auto load = [&](std::uint32_t id, const std::string& bytes) {
      bus.AddResource(id, kButn, bytes);
      return send(MSG_RESOURCE_LOADED, id, static_cast<std::int32_t>(kButn));
    };
    ASSERT_EQ(load(7, testkit::WriteRectButton(0, 0, 50, 50)), 1);
    ASSERT_EQ(load(9, testkit::WriteRectButton(60, 0, 100, 50, 1)), 1);
    if (c.under) {
      ASSERT_EQ(load(3, testkit::WriteRectButton(60, 0, 100, 50, 2)), 1);
    }
    send(MSG_BUTTONS_POINTER, 10, 10);
    bool done = false;
    bus.SetAnswer(c.on, [&](MessageRecord* m, MsgWord*) {
      if (done || m->IntArg(0) != c.on_button) return;
      done = true;
      send(c.action, 9, static_cast<std::int32_t>(kButn));
    });
    bus.ClearLog();
    send(MSG_BUTTONS_POINTER, 70, 10);
    Events_ events;
    for (const auto& e : bus.Log()) {
      if (e.id < MSG_BUTTON_ENTER || e.id > MSG_BUTTON_POINTER_MOVED) continue;
      events.push_back({e.id});
      events.back().insert(events.back().end(), e.args.begin(), e.args.begin() + (e.id == kMoved ? 3 : 1));
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(buttons.Hovered(), c.hovered);
    buttons.DeInit();
    sprites.DeInit();
  }
}

// Handlers that enable the button on its leave and disable it on its enter
// would answer each other for ever: a hover test stops after a bounded
// number of events, with the events it sent still paired.
TEST_F(ButtonTest, HandlersTogglingAButtonEndTheHoverTest) {
  ASSERT_EQ(Load(9, testkit::WriteRectButton(60, 0, 100, 50)), 1);
  bus_.SetAnswer(MSG_BUTTON_ENTER, [this](MessageRecord*, MsgWord*) { Send(MSG_BUTTON_DISABLE, 9); });
  bus_.SetAnswer(MSG_BUTTON_LEAVE, [this](MessageRecord*, MsgWord*) { Send(MSG_BUTTON_ENABLE, 9); });
  bus_.ClearLog();
  Send(MSG_BUTTONS_POINTER, 70, 10);
  const auto events = Events();
  ASSERT_GT(events.size(), 2u);
  EXPECT_LE(events.size(), 200u);
  std::uint32_t entered = 0;
  for (const auto& e : events) {
    if (e[0] == MSG_BUTTON_ENTER) {
      EXPECT_EQ(entered, 0u);
      entered = static_cast<std::uint32_t>(e[1]);
    } else if (e[0] == MSG_BUTTON_LEAVE) {
      EXPECT_EQ(static_cast<std::uint32_t>(e[1]), entered);
      entered = 0;
    }
  }
  EXPECT_EQ(buttons_.Hovered(), entered);
}

}  // namespace
