// Mirrors, quarter turns and affine transforms through their messages.
#include <cstring>

#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

long long P(const void* p) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(p)); }

using Geometry = ImageOpsTest;

constexpr std::uint32_t a = 0xA, b = 0xB, c = 0xC, d = 0xD, e = 0xE, f = 0xF;

TEST_F(Geometry, TurnsAndFlipsOfAThreeByTwoSource) {
  // Source:  a b c
  //          d e f
  owner.AddImage(1, 3, 2, Words{a, b, c, d, e, f}, 2);
  struct Case {
    int flip_x, flip_y, turns, w, h;
    Words want;
  } cases[] = {
      {0, 0, 0, 3, 2, {a, b, c, d, e, f}},  {0, 0, 4, 3, 2, {a, b, c, d, e, f}},
      {0, 0, 1, 2, 3, {c, f, b, e, a, d}},  {0, 0, 5, 2, 3, {c, f, b, e, a, d}},
      {0, 0, 2, 3, 2, {f, e, d, c, b, a}},  {0, 0, 3, 2, 3, {d, a, e, b, f, c}},
      {0, 0, -1, 2, 3, {d, a, e, b, f, c}}, {1, 0, 0, 3, 2, {c, b, a, f, e, d}},
      {0, 7, 0, 3, 2, {d, e, f, a, b, c}},  {1, 1, 1, 2, 3, {d, a, e, b, f, c}},
  };
  for (const auto& k : cases) {
    owner.AddImage(2, k.w, k.h, Words(static_cast<std::size_t>(k.w * k.h), 0), 2);
    bus.ClearLog();
    Send(MSG_ROTATE_FLIP, Args({2, 1, k.flip_x, k.flip_y, k.turns}));
    EXPECT_EQ(owner.Pixels(2), k.want) << k.flip_x << k.flip_y << " " << k.turns;
    EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
    EXPECT_TRUE(Of(MSG_SET_DRAW_MODE).empty());
  }
}

TEST_F(Geometry, QuarterTurnIntoALargerDestinationKeepsTheRest) {
  owner.AddImage(1, 4, 2, Words{1, 2, 3, 4, 5, 6, 7, 8}, 2);
  owner.AddImage(2, 4, 4, Words(16, 0x99u), 2);
  Send(MSG_ROTATE_FLIP, Args({2, 1, 0, 0, 1}));
  EXPECT_EQ(owner.Pixels(2), (Words{4, 8, 0x99, 0x99, 3, 7, 0x99, 0x99, 2, 6, 0x99, 0x99, 1, 5, 0x99, 0x99}));
}

TEST_F(Geometry, TurningAnImageOntoItself) {
  owner.AddImage(1, 2, 2, Words{a, b, c, d}, 2);
  Send(MSG_ROTATE_FLIP, Args({1, 1, 0, 0, 1}));
  EXPECT_EQ(owner.Pixels(1), (Words{b, d, a, c}));
  Send(MSG_ROTATE_FLIP, Args({1, 1, 1, 0, 0}));
  EXPECT_EQ(owner.Pixels(1), (Words{d, b, c, a}));
}

TEST_F(Geometry, RotateRefusals) {
  owner.AddImage(1, 2, 2, Words{a, b, c, d}, 2);
  owner.AddResourceImage(5, 2, 2, Words(4, 1), 2);
  for (const auto& args : {Args({1, 0, 0, 0, 1}), Args({99, 1, 0, 0, 1}), Args({5, 1, 0, 0, 1})}) {
    MessageBuf<5> msg(MSG_ROTATE_FLIP, args[0], args[1], args[2], args[3], args[4]);
    EXPECT_EQ(bus.Send(&msg), 0) << "no result is written";
  }
  EXPECT_EQ(owner.Pixels(1), (Words{a, b, c, d}));
}

struct Record {
  float v[6];
};

TEST_F(Geometry, AffineIdentityCopiesExactly) {
  const Words src = Pattern(5, 4, 0x80000000u);
  owner.AddImage(1, 5, 4, src, 0);
  owner.AddImage(2, 5, 4, Words(20, 0x11111111u), 2);
  Record r{{1, 0, 0, 1, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(&r)}));
  EXPECT_EQ(owner.Pixels(2), src);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(r.v, identity, sizeof r.v), 0) << "a render leaves the record";
}

TEST_F(Geometry, AffineSizeOnly) {
  owner.AddImage(1, 5, 4, Pattern(5, 4), 2);
  struct Case {
    Record in;
    std::vector<float> want;
  } cases[] = {
      {{{1, 0, 0, 1, 0, 0}}, {5, 4, 0, 0, 0, 0}},
      {{{2, 0, 0, 3, 0, 0}}, {9, 10, 0, 0, 0, 0}},
      // A quarter turn: x' = -y, y' = x; corners (0,0) (4,0) (0,3) (4,3).
      {{{0, -1, 1, 0, 0, 0}}, {4, 5, -3, 0, 3, 0}},
      {{{1, 0, 0, 1, 2, 3}}, {5, 4, 0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    Record r = k.in;
    Send(MSG_AFFINE_TRANSFORM, Args({0, 1, P(&r)}));
    EXPECT_EQ(std::vector<float>(r.v, r.v + 6), k.want);
  }
  // det 0.0005: singular, nothing changes.
  Record s{{0.0005f, 0, 0, 1, 7, 7}};
  const Record before = s;
  Send(MSG_AFFINE_TRANSFORM, Args({0, 1, P(&s)}));
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST_F(Geometry, AffineScaleBlendsWithTheDestinationAtTheEdges) {
  owner.AddImage(1, 2, 1, Words{0xFF000000u, 0xFF0000C8u}, 2);
  owner.AddImage(2, 4, 2, Words(8, 0x11111111u), 2);
  Record r{{2, 0, 0, 2, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(&r)}));
  const Words got = owner.Pixels(2);
  // Bottom row (y up from it): source x = column / 2; column 3 leans half on the destination.
  EXPECT_EQ(Words(got.begin() + 4, got.end()), (Words{0xFF000000u, 0xFF000064u, 0xFF0000C8u, 0x8808086Cu}));
  // Top row: half a source row above the source, so half the destination.
  EXPECT_EQ(got[0], 0x88080808u);
  // Singular: the destination stays.
  owner.AddImage(3, 2, 2, Words(4, 5), 2);
  Record s{{1, 1, 1, 1, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({3, 1, P(&s)}));
  EXPECT_EQ(owner.Pixels(3), Words(4, 5));
}

TEST_F(Geometry, AffineQuarterTurnWithTheFittedTranslation) {
  owner.AddImage(1, 3, 2, Words{a, b, c, d, e, f}, 2);
  Record size{{0, -1, 1, 0, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({0, 1, P(&size)}));
  ASSERT_EQ(size.v[0], 2);
  ASSERT_EQ(size.v[1], 3);
  owner.AddImage(2, 2, 3, Words(6, 0), 2);
  Record r{{0, -1, 1, 0, size.v[4], size.v[5]}};
  Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(&r)}));
  // With y growing upward this matrix turns the picture counter-clockwise on
  // screen, as one quarter turn of MSG_ROTATE_FLIP does.
  EXPECT_EQ(owner.Pixels(2), (Words{c, f, b, e, a, d}));
}

}  // namespace
}  // namespace imageops_test
