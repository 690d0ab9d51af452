// Two-image mixes through MSG_MIX_IMAGES.
#include <set>

#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

class Mixes : public ImageOpsTest {
 protected:
  // {s1, s2, dst, x1, y1, x2, y2, w, h, channels, type, parameter, amount, record}
  MsgWord Mix(long long s1, long long s2, long long dst, long long x1, long long y1, long long x2,
              long long y2, long long w, long long h, long long channels, long long type, long long parameter,
              long long amount, const void* record) {
    return Send(MSG_MIX_IMAGES,
                Args({s1, s2, dst, x1, y1, x2, y2, w, h, channels, type, parameter, amount, P(record)}));
  }
};

constexpr std::uint32_t kA = 0x64646464u;  // 100 in every channel
constexpr std::uint32_t kB = 0xC8C8C8C8u;  // 200

TEST_F(Mixes, FadesAndCrossFadesFollowTheChannelMix) {
  struct Case {
    const char* name;
    int type, channels, amount;
    std::int32_t colour[4];  // r, g, b, a
    std::uint32_t want;
    int mode;  // draw mode of the result (sources: 2 and 2)
  } cases[] = {
      // (100 x 256 + (200 - 100) x 129) >> 8 = 150
      {"cross-fade 128", 19, 0xFFFF, 128, {}, 0x96969696u, 2},
      {"cross-fade 255 colour only: alpha from source 1", 19, 0xFFF0, 255, {}, 0x64C8C8C8u, 2},
      {"cross-fade 255 all: source 2", 19, 0xFFFF, 255, {}, kB, 2},
      {"cross-fade 0: source 1", 19, 0xFFFF, 0, {}, kA, 2},
      {"cross-fade red only", 19, 0xF000, 128, {}, 0x64966464u, 2},
      {"amounts above 255 count as 255", 19, 0xFFF0, 900, {}, 0x64C8C8C8u, 2},
      // toward 0xFF000000 with e = 129: colour 100 -> 49, alpha 100 -> 178
      {"to colour 128", 17, 0xFFFF, 128, {0, 0, 0, 255}, 0xB2313131u, 2},
      {"type 0 is type 17", 0, 0xFFFF, 128, {0, 0, 0, 255}, 0xB2313131u, 2},
      {"to transparent black, full", 17, 0xFFFF, 255, {0, 0, 0, 0}, 0x00000000u, 1},
      {"to half-transparent colour mixes alpha: mode 0", 17, 0x000F, 64, {0, 0, 0, 128}, 0x6B646464u, 0},
  };
  for (const auto& c : cases) {
    owner_.AddImage(1, 3, 2, Words(6, kA), 2);
    owner_.AddImage(2, 3, 2, Words(6, kB), 2);
    bus_.ClearLog();
    EXPECT_EQ(Mix(1, 2, 9, 0, 0, 0, 0, 3, 2, c.channels, c.type, 0, c.amount, c.colour), 1);
    EXPECT_EQ(owner_.Pixels(9), Words(6, c.want)) << c.name;
    EXPECT_EQ(owner_.Mode(9), c.mode) << c.name;
    EXPECT_EQ(Of(MSG_INVALIDATE_RECT).back().args, (std::vector<MsgWord>{9, 0, 0, 0, 3, 2})) << c.name;
  }
}

TEST_F(Mixes, ClippingMovesTheOtherRectangle) {
  Words s1(30 * 2), s2(30 * 2);
  for (std::size_t i = 0; i < s1.size(); ++i)
    s1[i] = 0xFF000000u | static_cast<std::uint32_t>(i), s2[i] = 0xFF100000u | static_cast<std::uint32_t>(i);
  owner_.AddImage(1, 30, 2, s1, 2);
  owner_.AddImage(2, 30, 2, s2, 2);
  Mix(1, 2, 9, -5, 0, 3, 0, 20, 2, 0xFFFF, 19, 0, 255, nullptr);
  const auto* img = owner_.Find(9);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 15);
  EXPECT_EQ(owner_.Pixels(9)[0], s2[8]) << "source 2's x moved right by 5";
  // A clip that leaves nothing ends the mix before the destination is made.
  Mix(1, 2, 10, 40, 0, 0, 0, 5, 2, 0xFFFF, 19, 0, 255, nullptr);
  EXPECT_EQ(owner_.Find(10), nullptr);
}

TEST_F(Mixes, TypeTwentyOnlyShapesTheDestination) {
  owner_.AddImage(1, 4, 4, Words(16, kA), 2);
  owner_.AddImage(9, 6, 6, Words(36, 0x12345678u), 0);
  Mix(1, 0, 9, 0, 0, 0, 0, 2, 3, 0xFFFF, 20, 0, 0, nullptr);
  EXPECT_EQ(Of(MSG_SPRITE_SET_BOUNDS).at(0).args, (std::vector<MsgWord>{9, 0, 0, 2, 3}));
  EXPECT_EQ(owner_.Pixels(9), Words(6, 0x12345678u));
  Mix(1, 0, 11, 0, 0, 0, 0, 2, 3, 0xFFFF, 20, 0, 0, nullptr);
  EXPECT_EQ(owner_.Pixels(11), Words(6, 0xFF000000u)) << "created opaque black";
  EXPECT_EQ(owner_.Mode(11), 2);
}

TEST_F(Mixes, ADestinationThatIsAlsoASource) {
  owner_.AddImage(1, 4, 1, Words{1, 2, 3, 4}, 2);
  owner_.AddImage(2, 4, 1, Words(4, 0), 2);
  Mix(1, 2, 1, 2, 0, 0, 0, 2, 1, 0xFFFF, 19, 0, 0, nullptr);
  EXPECT_EQ(owner_.Pixels(1), (Words{3, 4}));
  owner_.AddImage(1, 2, 1, Words{kA, kA}, 2);
  Mix(2, 1, 1, 0, 0, 0, 0, 2, 1, 0xFFFF, 19, 0, 128, nullptr);
  EXPECT_EQ(owner_.Pixels(1), Words(2, 0x32323232u)) << "100 toward 0 by 129/256";
}

TEST_F(Mixes, ConvolutionAveragesEveryWindow) {
  // 5 x 5 ramp: value = 10 x (x + y) in every channel.
  Words px(25);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      px[static_cast<std::size_t>(y * 5 + x)] = 0x01010101u * static_cast<std::uint32_t>(10 * (x + y));
  owner_.AddImage(1, 5, 5, px, 2);
  const std::int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  Mix(1, 0, 9, 0, 0, 0, 0, 5, 5, 0xFFFF, 21, 3, 0, ones);
  const Words got = owner_.Pixels(9);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inner = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      const std::uint32_t want = inner ? px[static_cast<std::size_t>(y * 5 + x)] : 0xFF000000u;
      EXPECT_EQ(got[static_cast<std::size_t>(y * 5 + x)], want) << x << "," << y;
    }
  }
  // Weights summing to 0 are taken unscaled: an edge filter.
  const std::int32_t edge[9] = {0, 0, 0, -1, 0, 1, 0, 0, 0};
  Mix(1, 0, 10, 0, 0, 0, 0, 5, 5, 0xFFFF, 21, 3, 0, edge);
  EXPECT_EQ(owner_.Pixels(10)[6], 0x14141414u);
  // The rectangle must span source 1's width: the destination is made, nothing drawn.
  Mix(1, 0, 11, 0, 0, 0, 0, 4, 5, 0xFFFF, 21, 3, 0, ones);
  EXPECT_EQ(owner_.Pixels(11), Words(20, 0xFF000000u));
}

// Which 10 x 10 blocks of a 95 x 40 destination show source 2.
std::set<std::pair<int, int>> BlocksFromSource2(const Words& px) {
  std::set<std::pair<int, int>> out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 10; ++c)
      if (px[static_cast<std::size_t>(r * 10 * 95 + c * 10)] == kB) out.insert({r, c});
  return out;
}

TEST_F(Mixes, SeededDissolvePlacesBlocksInTheGeneratorsOrder) {
  owner_.AddImage(1, 95, 40, Words(95 * 40, kA), 2);
  owner_.AddImage(2, 95, 40, Words(95 * 40, kB), 2);
  // Seed 1 gives 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464: on a 10 x 4 grid the
  // blocks (row, column) (2, 0), (2, 2), (1, 5), (3, 3), (2, 7). Amount 32 places trunc(40 x 32 / 255) = 5.
  const std::int32_t state[2] = {0, 1};
  Mix(1, 2, 9, 0, 0, 0, 0, 95, 40, 0xFFFF, 18, 10, 32, state);
  EXPECT_EQ(BlocksFromSource2(owner_.Pixels(9)),
            (std::set<std::pair<int, int>>{{2, 0}, {2, 2}, {1, 5}, {3, 3}, {2, 7}}));
  // The last column of blocks is cut to the rectangle: 5 pixels wide.
  const auto cells = DissolveCells(10, 4, 0, 20, 1);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 2), 20) << "amount 128 places 20 blocks";
}

TEST_F(Mixes, DissolveStepsDrawOnlyTheBlocksThatChanged) {
  owner_.AddImage(1, 95, 40, Words(95 * 40, kA), 2);
  owner_.AddImage(2, 95, 40, Words(95 * 40, kB), 2);
  const std::int32_t first[2] = {0, 77};
  Mix(1, 2, 9, 0, 0, 0, 0, 95, 40, 0xFFFF, 18, 10, 64, first);
  const auto after_first = BlocksFromSource2(owner_.Pixels(9));
  EXPECT_EQ(after_first.size(), 10u);

  bus_.ClearLog();
  const std::int32_t second[2] = {64, 77};
  Mix(1, 2, 9, 0, 0, 0, 0, 95, 40, 0xFFFF, 18, 10, 128, second);
  const auto after_second = BlocksFromSource2(owner_.Pixels(9));
  EXPECT_EQ(after_second.size(), 20u);
  for (const auto& blk : after_first) EXPECT_TRUE(after_second.count(blk)) << "earlier blocks stay";
  // The blocks placed 10th to 19th are the ones this step drew and invalidated.
  const auto cells = DissolveCells(10, 4, 10, 20, 77);
  std::set<std::pair<int, int>> changed;
  for (int i = 0; i < 40; ++i)
    if (cells[static_cast<std::size_t>(i)] == 2) changed.insert({i / 10, i % 10});
  std::set<std::pair<int, int>> drawn;
  for (const auto& blk : after_second)
    if (!after_first.count(blk)) drawn.insert(blk);
  EXPECT_EQ(drawn, changed);
  std::size_t area = 0;
  for (const auto& s : Of(MSG_INVALIDATE_RECT))
    area += static_cast<std::size_t>((s.args[4] - s.args[2]) * (s.args[5] - s.args[3]));
  EXPECT_EQ(area, 10u * 100u - (changed.count({0, 9}) + changed.count({1, 9}) + changed.count({2, 9}) +
                                changed.count({3, 9})) *
                                   50u);

  // Going back: the same blocks return to source 1.
  const std::int32_t back[2] = {128, 77};
  Mix(1, 2, 9, 0, 0, 0, 0, 95, 40, 0xFFFF, 18, 10, 64, back);
  EXPECT_EQ(BlocksFromSource2(owner_.Pixels(9)), after_first);
}

// Mixes whose draw mode must follow what they wrote: a convolution that
// spreads a transparent hole into a new (opaque) image, colour-only
// cross-fades and dissolves that keep a partly transparent alpha.
TEST_F(Mixes, ModeDescribesTheAlphaTheMixLeaves) {
  // 5 x 5 opaque white with a transparent hole in the middle, mode 1.
  Words holed(25, 0xFFFFFFFFu);
  holed[12] = 0x00FFFFFFu;
  const std::int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::int32_t dissolve_state[2] = {0, 3};
  struct Case {
    const char* name;
    int type, channels, parameter, amount;
    const void* record;
    bool half_clear_destination;  // else a new image
    std::uint32_t centre;         // pixel (2, 2) afterwards
    int mode;
  } cases[] = {
      // (8 x 255 + 0) / 9 = 226 around the hole's neighbours' windows
      {"3 x 3 average into a new image", 21, 0xFFFF, 3, 0, ones, false, 0xE2FFFFFFu, 0},
      {"cross-fade of the colours only keeps source 1's alpha", 19, 0xFFF0, 0, 128, nullptr, false,
       0x00FFFFFFu, 1},
      {"dissolve of the colours only to the end keeps the destination's alpha", 18, 0xFFF0, 1, 255,
       dissolve_state, true, 0x80FFFFFFu, 0},
  };
  for (const auto& c : cases) {
    owner_.AddImage(1, 5, 5, holed, 1);
    owner_.AddImage(2, 5, 5, Words(25, 0xFFFFFFFFu), 2);
    const std::int32_t dst = 50 + static_cast<std::int32_t>(&c - cases);
    if (c.half_clear_destination) owner_.AddImage(dst, 5, 5, Words(25, 0x80000000u), 0);
    EXPECT_EQ(Mix(1, 2, dst, 0, 0, 0, 0, 5, 5, c.channels, c.type, c.parameter, c.amount, c.record), 1);
    ASSERT_EQ(owner_.Pixels(dst).size(), 25u) << c.name;
    EXPECT_EQ(owner_.Pixels(dst)[12], c.centre) << c.name;
    EXPECT_EQ(owner_.Mode(dst), c.mode) << c.name;
  }
}

// A mix that makes an existing destination larger: the pixels it adds and
// leaves unwritten are transparent, and drawn onto an opaque picture they
// must let it show through.
TEST_F(Mixes, AGrownDestinationLetsTheBackgroundShowWhereItWasNotWritten) {
  constexpr std::uint32_t kRed = 0xFFFF0000u, kWhite = 0xFFFFFFFFu, kGrey = 0xFF646464u;
  const std::int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::int32_t no_colour[4] = {0, 0, 0, 255};
  struct Case {
    const char* name;
    int type, channels, parameter, amount;
    const void* record;
    // What the 5 x 5 background shows at (0, 0), (2, 2), (0, 2) and (4, 4)
    // after the destination, grown from 1 x 1 red, was drawn onto it.
    std::uint32_t shown[4];
  } cases[] = {
      {"a mix that draws nothing", 20, 0xFFFF, 0, 0, nullptr, {kRed, kWhite, kWhite, kWhite}},
      {"a convolution leaves its border", 21, 0xFFFF, 3, 0, ones, {kRed, kGrey, kWhite, kWhite}},
      {"a dissolve without blocks", 18, 0xFFFF, 0, 128, nullptr, {kRed, kWhite, kWhite, kWhite}},
      {"a colour-only dissolve to the end", 18, 0xFFF0, 1, 255, nullptr, {kGrey, kWhite, kWhite, kWhite}},
      {"a fade that writes every pixel", 17, 0xFFFF, 0, 0, no_colour, {kGrey, kGrey, kGrey, kGrey}},
  };
  for (const auto& c : cases) {
    owner_.AddImage(1, 5, 5, Words(25, kGrey), 2);
    owner_.AddImage(9, 1, 1, Words{kRed}, 2);
    owner_.AddImage(5, 5, 5, Words(25, kWhite), 2);
    EXPECT_EQ(Mix(1, 0, 9, 0, 0, 0, 0, 5, 5, c.channels, c.type, c.parameter, c.amount, c.record), 1);
    ASSERT_EQ(owner_.Pixels(9).size(), 25u) << c.name;
    EXPECT_EQ(Send(MSG_DRAW_IMAGE_UNSCALED, Args({5, 9, 0, 0, 5, 5, 0, 0, 0x1111, 1})), 1) << c.name;
    const Words shown = owner_.Pixels(5);
    const std::size_t at[4] = {0, 12, 10, 24};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shown[at[i]], c.shown[i]) << c.name << ", pixel " << at[i];
  }
  // Where every pixel was written opaque the mode stays the one of the mix.
  EXPECT_EQ(owner_.Mode(9), 2);
}

}  // namespace
}  // namespace imageops_test
