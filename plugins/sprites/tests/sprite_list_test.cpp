// The subscriber, the sprite list and the messages that make, find, place,
// move, scale, re-shape, remove and list sprites.
#include <cstring>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "testkit/recording_subscriber.h"
#include "testkit/trace_capture.h"

namespace spritetest {
namespace {

using SpriteList = EngineTest;

TEST_F(SpriteList, InitReadsTheScreenAndSubscribesEveryIdOnceDeInitTakesThemOff) {
  EXPECT_EQ(engine_.GetName(), std::string("Tesseline"));
  ASSERT_EQ(CSpriteSubscriber::SubscribedIds().size(), 42u);
  for (std::uint32_t id : CSpriteSubscriber::SubscribedIds())
    EXPECT_TRUE(bus_.IsSubscribed(&engine_, id)) << id;
  EXPECT_EQ(engine_.ViewRect(), (IntRect{0, 0, kScreenW, kScreenH}));
  engine_.DeInit();
  for (std::uint32_t id : CSpriteSubscriber::SubscribedIds())
    EXPECT_FALSE(bus_.IsSubscribed(&engine_, id)) << id;
  engine_.Init(&bus_);  // TearDown takes them off again
}

TEST_F(SpriteList, OrderedByLevelLaterEqualLevelsInFront) {
  for (int id : {1, 2, 3}) AddPicture(id, 4, 4, 0xFF0000FFu);
  Place(1, 0, 0, 0, 5);
  Place(2, 0, 0, 0, 5);
  Place(3, 0, 0, 0, 9);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 3, 1, 2}));
  // Placing sprite 1 on its own level again, or a level delta of 0, keeps the order.
  Place(1, 0, 0, 0, 5);
  Send(MSG_SPRITE_MOVE_ID, 1, 0, 0, 0, 0);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 3, 1, 2}));
  // A level change puts it after every sprite of its new level or farther.
  Send(MSG_SPRITE_MOVE_ID, 3, 0, 0, -4, 0);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  Send(MSG_SPRITE_MOVE, 1, 0, 0, 0, -5, 0);  // level 0: nearest to the viewer
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 2, 3, 1}));
  EXPECT_EQ(engine_.Nodes().front()->level, 0xFFFF);
}

TEST(SubIds, MatchingRule) {
  const std::uint32_t g3i0 = 3u << 16, g3i1 = 3u << 16 | 1, g3i2 = 3u << 16 | 2, g4i1 = 4u << 16 | 1;
  struct Case {
    std::uint32_t asked, node;
    bool match;
  } cases[] = {
      {g3i1, g3i0, true},  {g3i2, g3i0, true}, {0, g3i1, true}, {g3i2, g3i1, false}, {g3i0, g3i2, true},
      {g4i1, g3i1, false}, {g3i1, g3i1, true}, {1, 2, false},   {1, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SubIdMatches(c.asked, c.node), c.match) << std::hex << c.asked << " " << c.node;
}

TEST_F(SpriteList, FindAnswersTheFirstMatchingNode) {
  AddPicture(7, 2, 2, 0xFF000000u);
  Place(7, 3u << 16, 0, 0, 5);
  EXPECT_NE(Send(MSG_SPRITE_FIND, 7, 3u << 16 | 1), 0);
  EXPECT_NE(Send(MSG_SPRITE_FIND, 7, 0), 0);
  EXPECT_EQ(Send(MSG_SPRITE_FIND, 7, 4u << 16 | 1), 0);
  EXPECT_EQ(Send(MSG_SPRITE_FIND, 8, 0), 0);
}

TEST_F(SpriteList, RemoveBySubIdGroupsAndIndexes) {
  AddPicture(7, 2, 2, 0xFF000000u);
  AddPicture(8, 2, 2, 0xFF000000u);
  engine_.AddArgbSprite(5, 2u << 16 | 1, 3, 0, 0, 2, 2, nullptr);
  engine_.AddArgbSprite(6, 2u << 16 | 9, 3, 0, 0, 2, 2, nullptr);
  engine_.AddArgbSprite(6, 3u << 16 | 1, 3, 0, 0, 2, 2, nullptr);
  engine_.AddArgbSprite(7, 5, 3, 0, 0, 2, 2, nullptr);
  engine_.AddArgbSprite(7, 0, 3, 0, 0, 2, 2, nullptr);
  engine_.AddArgbSprite(7, 6, 3, 0, 0, 2, 2, nullptr);
  Send(MSG_SPRITE_REMOVE, 0, 2u << 16);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 6, 7, 7, 7}));
  Send(MSG_SPRITE_REMOVE, 7, 5);
  ASSERT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 6, 7}));
  EXPECT_EQ(engine_.Nodes()[2]->sub_id, 6u);
  Send(MSG_SPRITE_REMOVE_ALL);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0}));
  // The uncovered areas are drawn again.
  EXPECT_FALSE(engine_.Nodes().front()->dirty_pieces.empty());
}

TEST_F(SpriteList, PlacingScaledKeepsOrClampsTheScale) {
  AddPicture(4, 10, 10, 0xFF00FF00u);
  EXPECT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, 4, 0, 5, 0, 0, 0, 0, FloatWord(200.0f)), 1);
  SpriteNode* n = engine_.FindById(4);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->area, (IntRect{0, 0, 20, 20}));
  EXPECT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, 4, 0, 5, 0, 0, 3, 4, FloatWord(0.0f)), 0);  // existing: 0
  EXPECT_EQ(n->scale, 200.0);
  EXPECT_EQ(n->area, (IntRect{3, 4, 23, 24}));
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 4, 0, 5, 0, 0, 0, 0, FloatWord(1000.0f));
  EXPECT_EQ(n->scale, 500.0);
  EXPECT_EQ(n->area, (IntRect{0, 0, 50, 50}));
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 4, 0, 5, 0, 0, 0, 0, FloatWord(1.0f));
  EXPECT_EQ(n->scale, 5.0);
}

TEST_F(SpriteList, PlacingAtTheSameAreaLeavesTheSpriteClean) {
  AddPicture(4, 6, 6, 0xFF00FF00u);
  Place(4, 0, 10, 10, 5);
  Send(MSG_RENDER);
  ASSERT_FALSE(engine_.FindById(4)->dirty);
  Place(4, 0, 10, 10, 5);
  EXPECT_FALSE(engine_.FindById(4)->dirty);
  EXPECT_TRUE(engine_.Nodes().front()->dirty_pieces.empty());
  Place(4, 0, 11, 10, 5);
  EXPECT_TRUE(engine_.FindById(4)->dirty);
  EXPECT_EQ(engine_.Nodes().front()->dirty_pieces, (RectList{{10, 10, 16, 16}}));
}

// A missing picture makes no sprite but answers 1, as a sprite made does; a
// damaged one makes none and answers 0, and what is wrong with it is said
// once, naming the picture and its library. A run-length picture whose rows
// run out (or whose row table points past them) is made from the rows that
// are whole, and said.
TEST_F(SpriteList, DamagedPicturesAreSaidOnceAndAnswerFailure) {
  bus_.SetAnswer(MSG_RESOURCE_LIBRARY, [](MessageRecord*, MsgWord* r) { *r = 2; });
  EXPECT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, 30, 0, 5, 0, 0, 0, 0, FloatWord(100.0f)), 1);
  // A run-length picture of 4 x 2 opaque pixels: two rows of one literal
  // each (code 5, count 4), the second row 24 bytes after the first.
  const std::vector<std::uint32_t> words = {2,          0,          24,         5,          4,
                                            0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 5,
                                            4,          0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008};
  std::string rle;
  for (std::uint32_t w : words) rle.append(reinterpret_cast<const char*>(&w), 4);
  const std::string good = testkit::BuildBmap(37, 4, 2, rle);
  auto changed = [&](std::size_t at, std::uint32_t value) {
    std::string b = good;
    std::memcpy(&b[at], &value, 4);
    return b;
  };
  std::string nibble_table;
  for (char k = 0; k < 16; ++k) nibble_table += k;
  std::string packed_short = testkit::PackBmapData(std::string(8, '\x7F'));
  packed_short[0] = 16;  // its header claims 16 bytes
  struct Case {
    std::string bytes;
    MsgWord answer;
    std::string why;
  };
  const std::vector<Case> cases = {
      {good.substr(0, 6), 0, "its header is cut short"},
      {testkit::BuildBmap(37, 0, 2, rle), 0, "its header gives it a size of 0 x 2"},
      {good.substr(0, good.size() - 4), 0, "its data length 60 runs past its 56 bytes of data"},
      {changed(10, 1000), 0, "its row table runs past its data"},            // row count
      {changed(18, 400), 1, "its row table points past its rows at row 1"},  // row 1's offset
      {changed(10 + 4 * 10, 5), 1, "its rows run out at row 1"},             // row 1's count
      {testkit::BuildBmap(0, 4, 4, std::string(8, '\0')), 0, "its pixel data of encoding 0 is damaged"},
      // Data that ends early: indexed pictures show what their data reaches
      // (the rest transparent); packed ones whose bytes cannot make the
      // picture are refused.
      {testkit::BuildBmap(1, 4, 4, nibble_table + "\x12\x34"), 1,
       "its pixel data ends early: 4 of its 16 pixels are there"},
      {testkit::BuildBmap(3, 4, 4, "\x01\x02\x03"), 1,
       "its pixel data ends early: 3 of its 16 pixels are there"},
      {testkit::BuildBmap(5, 4, 4, testkit::EncodeLzss("\x01\x02")), 1,
       "its pixel data ends early: 2 of its 16 pixels are there"},
      {testkit::BuildBmap(0x80 | 33, 2, 2, packed_short), 0,
       "its packed data ends early: 8 of its 16 bytes unpack"},
      // A picture far larger than its data could fill is refused before its
      // pixels are set aside.
      {testkit::BuildBmap(1, 16000, 16000, nibble_table + std::string(8, '\x11')), 0,
       "its data cannot hold its pixels"},
      {testkit::BuildBmap(3, 16000, 16000, std::string(24, '\x01')), 0, "its data cannot hold its pixels"},
      {testkit::BuildBmap(5, 16000, 16000, std::string(24, '\x01')), 0, "its data cannot hold its pixels"},
      {testkit::BuildBmap(3, 32767, 32767, std::string(24, '\x01')), 0, "it is too large to decode"},
  };
  std::vector<std::string> expected;
  std::int32_t id = 31;
  testkit::TraceCapture trace(0);
  for (const Case& c : cases) {
    bus_.AddResource(static_cast<std::uint32_t>(id), kBmap, c.bytes);
    for (int twice = 0; twice < 2; ++twice) {
      Send(MSG_SPRITE_REMOVE, id, 0);
      EXPECT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, id, 0, 5, 0, 0, 0, 0, FloatWord(100.0f)), c.answer) << id;
    }
    EXPECT_EQ(engine_.FindById(id) != nullptr, c.answer == 1) << id;
    EXPECT_EQ(bus_.References(static_cast<std::uint32_t>(id), kBmap), 0) << id;
    expected.push_back("tessel: " + c.why + " (in BMAP resource " + std::to_string(id) + " of library 2)");
    ++id;
  }
  EXPECT_EQ(trace.Of(0), expected);
  EXPECT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, 0, 0, 5, 0, 0, 0, 0, FloatWord(100.0f)), 0);

  // The whole first row of a picture whose second row runs out shows.
  Send(MSG_SPRITE_REMOVE, 36, 0);
  ASSERT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, 36, 0, 5, 0, 0, 10, 20, FloatWord(100.0f)), 1);
  Send(MSG_RENDER);
  EXPECT_EQ(host_.Pixel(10, 20), 0xFF000001u);
  EXPECT_EQ(host_.Pixel(13, 20), 0xFF000004u);

  // The byte-LZ picture whose data ends after 3 of its 16 indexes: stored
  // rows run last first, so they are the bottom row's first three pixels.
  const std::uint8_t rgb[] = {0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33};
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(rgb), 1, 3);
  Send(MSG_SPRITE_REMOVE, 39, 0);
  ASSERT_EQ(Send(MSG_SPRITE_FROM_BMAP_SCALED, 39, 0, 5, 0, 0, 30, 30, FloatWord(100.0f)), 1);
  Send(MSG_RENDER);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(host_.Pixel(30 + x, 30 + y), y == 3 && x < 3 ? engine_.Palette()[x + 1] : 0xFF000000u)
          << x << "," << y;
  EXPECT_EQ(engine_.Palette()[2], 0xFF212223u);
}

// Moving gives the node the sub-id of the request: the given one, or 0 when
// it was found by id alone. Scaling afterwards reaches the same node.
TEST_F(SpriteList, MovingSetsTheSubIdAndInvalidatesTheOldArea) {
  AddPicture(9, 4, 4, 0xFF0000FFu);
  Place(9, 3u << 16 | 2, 0, 0, 5);
  Send(MSG_RENDER);
  Send(MSG_SPRITE_MOVE, 9, 3u << 16, 5, 6, 0, 0);  // matches the group, takes its sub-id
  SpriteNode* n = engine_.FindById(9);
  EXPECT_EQ(n->sub_id, 3u << 16);
  EXPECT_EQ(n->area, (IntRect{5, 6, 9, 10}));
  EXPECT_TRUE(n->dirty);
  EXPECT_EQ(engine_.Nodes().front()->dirty_pieces, (RectList{{0, 0, 4, 4}}));
  Send(MSG_SPRITE_MOVE, 9, 4u << 16 | 1, 1, 1, 0, 0);  // matches nothing: nothing changes
  EXPECT_EQ(n->sub_id, 3u << 16);
  EXPECT_EQ(n->area, (IntRect{5, 6, 9, 10}));
  Send(MSG_SPRITE_MOVE_ID, 9, -5, -6, 0, 200);
  EXPECT_EQ(n->sub_id, 0u);
  EXPECT_EQ(n->area, (IntRect{0, 0, 8, 8}));
  EXPECT_EQ(n->scale, 200.0);
  EXPECT_EQ(n->inverse_scale, 0.5);
  Send(MSG_SPRITE_MOVE, 9, 7, 0, 0, 0, 100);  // index 0 of group 0 matches index 7
  EXPECT_EQ(n->sub_id, 7u);
  EXPECT_EQ(n->scale, 100.0);
}

TEST_F(SpriteList, ALevelChangeOfTheBackgroundLeavesItFirst) {
  // Id 0 names no sprite: the background node it would find is neither
  // moved nor re-levelled. Were its level moved below a far sprite's it
  // would leave the front, and that sprite would be taken for it.
  AddPicture(4, 2, 2, 0xFF0000FFu);
  Place(4, 0, 0, 0, 0xFFF0);
  Send(MSG_SPRITE_MOVE_ID, 0, 0, 0, -0x20, 0);
  Send(MSG_SPRITE_MOVE, 0, 0, 0, 0, -0x20, 0);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0, 4}));
  EXPECT_EQ(engine_.Nodes().front()->level, 0xFFFF);
  Send(MSG_SPRITE_REMOVE_ALL);
  EXPECT_EQ(OrderOfIds(), (std::vector<std::int32_t>{0}));
  RenderAndTakePresented();
}

TEST_F(SpriteList, EnumWritesWhatFitsAndCountsAll) {
  AddPicture(1, 3, 2, 0xFF0000FFu);
  Place(1, 0x20001, 7, 8, 5);
  engine_.AddArgbSprite(2, 0, 6, 0, 0, 2, 2, nullptr);
  std::vector<std::int32_t> buf(21, -1);
  EXPECT_EQ(Send(MSG_SPRITE_ENUM, 0, PtrWord(buf.data()), 21, 0), 3);
  // The background node comes first.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[11], -1);
  std::vector<std::int32_t> one(11, -1);
  EXPECT_EQ(Send(MSG_SPRITE_ENUM, 1, PtrWord(one.data()), 11, 0x20000), 1);
  EXPECT_EQ(one, (std::vector<std::int32_t>{1, 0x20001, 7, 8, 5, 3, 2, 100, 3, 2, 0x00}));
  LockInfo info;
  Send(MSG_SPRITE_PACK, 1, 0);
  Send(MSG_LOCK_IMAGE, 1, 0, 2, PtrWord(&info));
  Send(MSG_SET_DRAW_MODE, 1, 0, 2);
  EXPECT_EQ(Send(MSG_SPRITE_ENUM, 1, PtrWord(one.data()), 11, 0), 1);
  EXPECT_EQ(one[10], 0x121);
  Send(MSG_UNLOCK_IMAGE, 1, 0, 0);
  EXPECT_EQ(Send(MSG_SPRITE_ENUM, 1, 0, 0, 0x20002), 0);
}

TEST_F(SpriteList, ImageSizeOfSpritesAndPicturesOtherwiseZero) {
  AddPicture(1, 3, 2, 0xFF0000FFu);
  std::int32_t w = -1, h = -1;
  EXPECT_EQ(Send(MSG_GET_IMAGE_SIZE, 1, PtrWord(&w), PtrWord(&h)), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(bus_.References(1, kBmap), 0);
  engine_.AddArgbSprite(2, 0, 6, 0, 0, 5, 4, nullptr);
  EXPECT_EQ(Send(MSG_GET_IMAGE_SIZE, 2, PtrWord(&w), 0), 1);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(Send(MSG_GET_IMAGE_SIZE, 3, PtrWord(&w), PtrWord(&h)), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(SpriteList, SetBoundsCropsAndExtendsKeepingPixels) {
  std::vector<std::uint32_t> px(4 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
  AddPicture(1, 4, 3, px);
  SpriteNode* n = Place(1, 0, 10, 20, 5);
  EXPECT_EQ(Send(MSG_SPRITE_SET_BOUNDS, 1, 1, 1, 4, 2), 1);
  EXPECT_EQ(n->width, 4);
  EXPECT_EQ(n->height, 2);
  EXPECT_EQ(n->area, (IntRect{10, 20, 14, 22}));
  const auto* p = n->block.As<const std::uint32_t>();
  EXPECT_EQ(std::vector<std::uint32_t>(p, p + 8),
            (std::vector<std::uint32_t>{px[5], px[6], px[7], 0, px[9], px[10], px[11], 0}));
  EXPECT_EQ(Send(MSG_SPRITE_SET_BOUNDS, 2, 0, 0, 4, 2), 0);
  EXPECT_EQ(Send(MSG_SPRITE_SET_BOUNDS, 1, 0, 0, 0, 2), 1);  // nothing to keep: unchanged
  EXPECT_EQ(n->width, 4);
}

TEST_F(SpriteList, ChangedDropsPiecesAndRedrawsWhole) {
  AddPicture(1, 3, 2, 0xFF0000FFu);
  SpriteNode* n = Place(1, 0, 0, 0, 5);
  Send(MSG_RENDER);
  n->dirty_pieces.push_back({0, 0, 1, 1});
  Send(MSG_SPRITE_CHANGED, 1, 0);
  EXPECT_TRUE(n->dirty);
  EXPECT_TRUE(n->dirty_pieces.empty());
}

}  // namespace
}  // namespace spritetest

namespace spritetest {
namespace {

// Coordinates at the ends of the 32-bit range stay there instead of
// wrapping, through moves, scaling, drawing and hit tests.
TEST_F(SpriteList, ExtremeCoordinatesSaturate) {
  AddPicture(1, 8, 8, 0xFF00FF00u);
  SpriteNode* n = Place(1, 0, 2147483645, -2147483600, 5);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->area.right, 2147483647);
  Send(MSG_SPRITE_MOVE_ID, 1, 1000, -1000, 0, 300);
  Send(MSG_SET_VIEW_ORIGIN, 2147483647, -2147483647 - 1);
  Send(MSG_RENDER);
  EXPECT_EQ(Send(MSG_SPRITE_AT_POINT, 2147483647, -2147483647 - 1), 0);
  Send(MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 32767, -32768, 2147483647, 2147483647, FloatWord(500.0f));
  Send(MSG_INVALIDATE_RECT, 1, 0, -2147483647 - 1, 0, 2147483647, 5);
  Send(MSG_RENDER);
  Send(MSG_SPRITE_HIT_TEST, 1, 0, 2147483647, 2147483647);
}

}  // namespace
}  // namespace spritetest
