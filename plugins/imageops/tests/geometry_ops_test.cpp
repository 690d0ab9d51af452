// Mirrors, quarter turns and affine transforms through their messages.
#include <cstring>

#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

using Geometry = ImageOpsTest;

// Six distinct words whose alpha byte is 0, so a misplaced pixel shows at once.
constexpr std::uint32_t kA = 0xA, kB = 0xB, kC = 0xC, kD = 0xD, kE = 0xE, kF = 0xF;

// Turns run counter-clockwise and count modulo 4: 5 acts as 1, and -1 as 3. One turn puts the last
// column, c f, in the top row. A flip is on for a nonzero value, hence the 7. Both flips together
// make a half turn, so with one further turn they match the case of three turns.
TEST_F(Geometry, TurnsAndFlipsOfAThreeByTwoSource) {
  // Source:  a b c
  //          d e f
  owner_.AddImage(1, 3, 2, Words{kA, kB, kC, kD, kE, kF}, 1);
  struct Case {
    int flip_x, flip_y, turns, w, h;
    Words want;
  } cases[] = {
      {0, 0, 0, 3, 2, {kA, kB, kC, kD, kE, kF}},  {0, 0, 4, 3, 2, {kA, kB, kC, kD, kE, kF}},
      {0, 0, 1, 2, 3, {kC, kF, kB, kE, kA, kD}},  {0, 0, 5, 2, 3, {kC, kF, kB, kE, kA, kD}},
      {0, 0, 2, 3, 2, {kF, kE, kD, kC, kB, kA}},  {0, 0, 3, 2, 3, {kD, kA, kE, kB, kF, kC}},
      {0, 0, -1, 2, 3, {kD, kA, kE, kB, kF, kC}}, {1, 0, 0, 3, 2, {kC, kB, kA, kF, kE, kD}},
      {0, 7, 0, 3, 2, {kD, kE, kF, kA, kB, kC}},  {1, 1, 1, 2, 3, {kD, kA, kE, kB, kF, kC}},
  };
  for (const auto& k : cases) {
    owner_.AddImage(2, k.w, k.h, Words(static_cast<std::size_t>(k.w * k.h), 0), 1);
    // The log still holds the previous pass; without this the two checks for absent messages would
    // cover more than the send below.
    bus_.ClearLog();
    Send(MSG_ROTATE_FLIP, Args({2, 1, k.flip_x, k.flip_y, k.turns}));
    EXPECT_EQ(owner_.Pixels(2), k.want) << k.flip_x << k.flip_y << " " << k.turns;
    EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
    EXPECT_TRUE(Of(MSG_SET_DRAW_MODE).empty()) << "the destination's mode already fits the alpha";
  }
}

// A turn or a transform copies alpha that the destination's mode may not
// describe: the mode is lowered then, and left alone when it still fits.
TEST_F(Geometry, TurnsAndTransformsLowerTheDestinationModeForWhatTheyCopy) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  struct Case {
    const char* name;
    std::uint32_t source_alpha;
    int source_mode, dst_mode, want_mode;
    bool affine;
  } cases[] = {
      {"partial alpha into copy mode", 0x80, 0, 2, 0, false},
      {"alpha 0 into copy mode", 0x00, 1, 2, 1, false},
      {"opaque into copy mode", 0xFF, 2, 2, 2, false},
      {"partial alpha into opaque-only mode", 0x80, 0, 1, 0, false},
      {"opaque into blend mode stays blend", 0xFF, 2, 0, 0, false},
      {"transform of alpha 0 into copy mode", 0x00, 1, 2, 1, true},
      {"transform of opaque into copy mode", 0xFF, 2, 2, 2, true},
  };
  // Zero turns and the identity matrix both copy the pixels unchanged, so the cases differ only in
  // how the copied alpha meets the destination's mode.
  for (const auto& c : cases) {
    owner_.AddImage(1, 3, 2, Words(6, c.source_alpha << 24 | 0x102030u), c.source_mode);
    owner_.AddImage(2, 3, 2, Words(6, 0xFF405060u), c.dst_mode);
    bus_.ClearLog();
    float record[6];
    std::memcpy(record, identity, sizeof record);
    if (c.affine)
      Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(record)}));
    else
      Send(MSG_ROTATE_FLIP, Args({2, 1, 0, 0, 0}));
    EXPECT_EQ(owner_.Pixels(2), Words(6, c.source_alpha << 24 | 0x102030u)) << c.name;
    EXPECT_EQ(owner_.Mode(2), c.want_mode) << c.name;
    // A mode message is expected only when the number drops: alpha 0x80 takes mode 2 to 0 with one
    // message, while opaque pixels in a mode 0 destination send none.
    EXPECT_EQ(Of(MSG_SET_DRAW_MODE).size(), c.want_mode < c.dst_mode ? 1u : 0u) << c.name;
  }
}

// The 4x2 source turns into a 2x4 picture placed at the top left. Its last column, 4 and 8,
// becomes the first row, and the two right-hand columns keep 0x99.
TEST_F(Geometry, QuarterTurnIntoALargerDestinationKeepsTheRest) {
  owner_.AddImage(1, 4, 2, Words{1, 2, 3, 4, 5, 6, 7, 8}, 2);
  owner_.AddImage(2, 4, 4, Words(16, 0x99u), 2);
  Send(MSG_ROTATE_FLIP, Args({2, 1, 0, 0, 1}));
  EXPECT_EQ(owner_.Pixels(2),
            (Words{4, 8, 0x99, 0x99, 3, 7, 0x99, 0x99, 2, 6, 0x99, 0x99, 1, 5, 0x99, 0x99}));
}

// Source and destination share their pixels, so the turn must not read a pixel it has already
// overwritten: b lands where a was, and a is still needed for the second row. The flip then works
// on the turned picture, b d over a c, and gives d b over c a.
TEST_F(Geometry, TurningAnImageOntoItself) {
  owner_.AddImage(1, 2, 2, Words{kA, kB, kC, kD}, 2);
  Send(MSG_ROTATE_FLIP, Args({1, 1, 0, 0, 1}));
  EXPECT_EQ(owner_.Pixels(1), (Words{kB, kD, kA, kC}));
  Send(MSG_ROTATE_FLIP, Args({1, 1, 1, 0, 0}));
  EXPECT_EQ(owner_.Pixels(1), (Words{kD, kB, kC, kA}));
}

TEST_F(Geometry, RotateRefusals) {
  owner_.AddImage(1, 2, 2, Words{kA, kB, kC, kD}, 2);
  owner_.AddResourceImage(5, 2, 2, Words(4, 1), 2);
  // The first argument is the destination and the second the source. The refusals are a source id
  // of 0, a destination that does not exist, and a resource image as destination.
  for (const auto& args : {Args({1, 0, 0, 0, 1}), Args({99, 1, 0, 0, 1}), Args({5, 1, 0, 0, 1})}) {
    MessageBuf<5> msg(MSG_ROTATE_FLIP, args[0], args[1], args[2], args[3], args[4]);
    EXPECT_EQ(bus_.Send(&msg), 0) << "no result is written";
  }
  EXPECT_EQ(owner_.Pixels(1), (Words{kA, kB, kC, kD}));
}

// On input v[0] to v[3] hold the matrix, x' = v0 x + v1 y and y' = v2 x + v3 y, and v[4] and v[5]
// the translation. A size request overwrites all six with width, height, least x, least y and the
// translation that brings the least corner to 0.
struct Record {
  float v[6];
};

TEST_F(Geometry, AffineIdentityCopiesExactly) {
  const Words src = Pattern(5, 4, 0x80000000u);
  owner_.AddImage(1, 5, 4, src, 0);
  owner_.AddImage(2, 5, 4, Words(20, 0x11111111u), 2);
  Record r{{1, 0, 0, 1, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(&r)}));
  EXPECT_EQ(owner_.Pixels(2), src);
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(r.v, identity, sizeof r.v), 0) << "a render leaves the record";
}

// A destination of 0 asks only for the size. It is measured between the outermost pixel positions
// plus one: five columns scaled by 2 span 0 to 8, so the width is 9. The translation passed in has
// no effect, as the last case shows.
TEST_F(Geometry, AffineSizeOnly) {
  owner_.AddImage(1, 5, 4, Pattern(5, 4), 2);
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
    // The answer is written over the record, so each case works on a copy.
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

// At column 3 of the bottom row the source x is 1.5, halfway between the last pixel and the
// outside, where the destination's own pixel is used. Each byte is averaged, alpha too: (0xFF +
// 0x11) / 2 = 0x88 and (0xC8 + 0x11) / 2 = 0x6C.
TEST_F(Geometry, AffineScaleBlendsWithTheDestinationAtTheEdges) {
  owner_.AddImage(1, 2, 1, Words{0xFF000000u, 0xFF0000C8u}, 2);
  owner_.AddImage(2, 4, 2, Words(8, 0x11111111u), 2);
  Record r{{2, 0, 0, 2, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(&r)}));
  const Words got = owner_.Pixels(2);
  // Bottom row (y up from it): source x = column / 2; column 3 leans half on the destination.
  EXPECT_EQ(Words(got.begin() + 4, got.end()), (Words{0xFF000000u, 0xFF000064u, 0xFF0000C8u, 0x8808086Cu}));
  // Top row: half a source row above the source, so half the destination.
  EXPECT_EQ(got[0], 0x88080808u);
  // Singular: the destination stays.
  owner_.AddImage(3, 2, 2, Words(4, 5), 2);
  // The determinant is 1 x 1 - 1 x 1 = 0, so the matrix has no inverse to find source positions
  // with.
  Record s{{1, 1, 1, 1, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({3, 1, P(&s)}));
  EXPECT_EQ(owner_.Pixels(3), Words(4, 5));
}

TEST_F(Geometry, AffineQuarterTurnWithTheFittedTranslation) {
  owner_.AddImage(1, 3, 2, Words{kA, kB, kC, kD, kE, kF}, 1);
  Record size{{0, -1, 1, 0, 0, 0}};
  Send(MSG_AFFINE_TRANSFORM, Args({0, 1, P(&size)}));
  ASSERT_EQ(size.v[0], 2);
  ASSERT_EQ(size.v[1], 3);
  owner_.AddImage(2, 2, 3, Words(6, 0), 2);
  // The turn sends x to -y, which covers -1 to 0 for two rows. The fitted translation of 1 moves
  // that to 0 and 1; without it one column would fall outside the destination.
  Record r{{0, -1, 1, 0, size.v[4], size.v[5]}};
  Send(MSG_AFFINE_TRANSFORM, Args({2, 1, P(&r)}));
  // With y growing upward this matrix turns the picture counter-clockwise on
  // screen, as one quarter turn of MSG_ROTATE_FLIP does.
  EXPECT_EQ(owner_.Pixels(2), (Words{kC, kF, kB, kE, kA, kD}));
}

}  // namespace
}  // namespace imageops_test
