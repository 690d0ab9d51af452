// Pixel reads and writes, opaque bounds and the flood fill, through their
// messages.
#include <deque>
#include <utility>

#include "common/pixel_forms.h"
#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

using PixelOps = ImageOpsTest;

TEST_F(PixelOps, GetPixelReadsPlainAndPackedAlike) {
  const Words px = Pattern(5, 3, 0x80000000u);
  owner_.AddImage(1, 5, 3, px, 0);
  owner_.AddImage(2, 5, 3, px, 0, /*packed=*/true);
  for (int id : {1, 2}) {
    std::int32_t r = -1, g = -1, b = -1, a = -1;
    EXPECT_EQ(Send(MSG_GET_PIXEL, Args({id, 4, 2, P(&r), P(&g), P(&b), P(&a)})), 1);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{4, 2, 0x40, 0x80})) << id;
    EXPECT_EQ(Send(MSG_GET_PIXEL, Args({id, 1, 1, 0, 0, 0, 0})), 1) << "null pointers are skipped";
    for (auto [x, y] : {std::pair{5, 0}, {0, 3}, {-1, 0}, {0, -1}})
      EXPECT_EQ(Send(MSG_GET_PIXEL, Args({id, x, y, P(&r), P(&g), P(&b), P(&a)})), 0) << x << "," << y;
  }
  EXPECT_EQ(Send(MSG_GET_PIXEL, Args({99, 0, 0, 0, 0, 0, 0})), 0);
}

TEST_F(PixelOps, SetPixelReplacesTheChannelsGiven) {
  struct Case {
    std::int32_t r, g, b, a;
    std::uint32_t want;
  } cases[] = {
      {1, 2, 3, 4, 0x04010203u},    {-1, -1, -1, -1, 0x11223344u}, {0x1AB, -1, -1, -1, 0x11AB3344u},
      {-1, -1, 0, -5, 0x11223300u}, {-1, 255, -1, 0, 0x0022FF44u},
  };
  for (const auto& c : cases) {
    owner_.AddImage(1, 2, 2, Words(4, 0x11223344u), kDrawModeBlend);
    bus_.ClearLog();
    EXPECT_EQ(Send(MSG_SET_PIXEL, Args({1, 1, 1, c.r, c.g, c.b, c.a})), 1);
    EXPECT_EQ(owner_.Pixels(1), (Words{0x11223344u, 0x11223344u, 0x11223344u, c.want}));
    EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
    EXPECT_TRUE(Of(MSG_SET_DRAW_MODE).empty());
  }
  // An alpha the image's mode does not describe lowers the mode; 255 or
  // no alpha asks nothing.
  const struct {
    std::int32_t alpha;
    int mode, want;
    std::vector<std::int32_t> sent;
  } modes[] = {
      {0, kDrawModeCopy, kDrawModeOpaque, {MSG_GET_DRAW_MODE, MSG_SET_DRAW_MODE}},
      {0x180, kDrawModeCopy, kDrawModeBlend, {MSG_GET_DRAW_MODE, MSG_SET_DRAW_MODE}},
      {128, kDrawModeOpaque, kDrawModeBlend, {MSG_GET_DRAW_MODE, MSG_SET_DRAW_MODE}},
      {0, kDrawModeOpaque, kDrawModeOpaque, {MSG_GET_DRAW_MODE}},
      {255, kDrawModeCopy, kDrawModeCopy, {}},
      {-1, kDrawModeCopy, kDrawModeCopy, {}},
  };
  for (const auto& m : modes) {
    owner_.AddImage(1, 2, 2, Words(4, 0xFF223344u), m.mode);
    bus_.ClearLog();
    EXPECT_EQ(Send(MSG_SET_PIXEL, Args({1, 0, 1, 9, 9, 9, m.alpha})), 1);
    EXPECT_EQ(owner_.Mode(1), m.want) << m.alpha;
    std::vector<std::int32_t> sent;
    for (std::int32_t id : SentIds())
      if (id != MSG_LOCK_IMAGE && id != MSG_UNLOCK_IMAGE) sent.push_back(id);
    EXPECT_EQ(sent, m.sent) << m.alpha;
  }
  EXPECT_EQ(Send(MSG_SET_PIXEL, Args({1, 2, 0, 1, 1, 1, 1})), 0);
  owner_.AddResourceImage(7, 2, 2, Words(4, 0), 2);
  EXPECT_EQ(Send(MSG_SET_PIXEL, Args({7, 0, 0, 1, 1, 1, 1})), 0) << "a resource is never written";
}

TEST_F(PixelOps, OpaqueBoundsByThreshold) {
  Words px(6 * 4, 0x00FFFFFFu);
  px[1 * 6 + 2] = 0x80000000u;
  px[2 * 6 + 4] = 0xFF000000u;
  owner_.AddImage(1, 6, 4, px, 0);
  owner_.AddImage(2, 6, 4, Words(24, 0), 0);
  struct Case {
    int id, threshold, answer;
    std::vector<int> out;
  } cases[] = {
      {1, 0, 1, {2, 1, 3, 2}}, {1, 0x81, 1, {4, 2, 1, 1}}, {1, -0x80, 1, {0, 0, 6, 4}},
      {2, 0, 0, {0, 0, 6, 4}}, {2, -1, 1, {0, 0, 6, 4}},   {1, 256, 0, {0, 0, 6, 4}},
  };
  for (const auto& c : cases) {
    std::int32_t x = -9, y = -9, w = -9, h = -9;
    EXPECT_EQ(Send(MSG_GET_OPAQUE_BOUNDS, Args({c.id, P(&x), P(&y), P(&w), P(&h), c.threshold})), c.answer);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), c.out) << c.id << " " << c.threshold;
  }
}

// The 4-connected region of equal pixels around a seed, found the plain way.
std::vector<bool> Region(const Words& px, int w, int h, int sx, int sy) {
  std::vector<bool> in(px.size(), false);
  std::deque<std::pair<int, int>> q{{sx, sy}};
  in[static_cast<std::size_t>(sy * w + sx)] = true;
  const std::uint32_t v = px[static_cast<std::size_t>(sy * w + sx)];
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
    for (int k = 0; k < 4; ++k) {
      const int nx = x + dx[k], ny = y + dy[k];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const auto i = static_cast<std::size_t>(ny * w + nx);
      if (in[i] || px[i] != v) continue;
      in[i] = true;
      q.emplace_back(nx, ny);
    }
  }
  return in;
}

TEST_F(PixelOps, FloodFillCoversExactlyTheConnectedRegion) {
  // Ragged random regions, large enough for many thousands of spans.
  for (std::uint32_t seed : {1u, 7u, 42u}) {
    const int w = 300, h = 200;
    Words px(static_cast<std::size_t>(w * h));
    std::uint32_t s = seed;
    for (auto& p : px) {
      s = s * 1103515245u + 12345u;
      p = (s >> 16) % 100 < 42 ? 0xFF0000FFu : 0xFFFFFFFFu;
    }
    px[0] = 0xFFFFFFFFu;
    owner_.AddImage(1, w, h, px, 2);
    EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({1, 1, 255, 0, 0, 255, 0xFFFF, 0, 0, 2, 0, 0, 0})), 1);
    const auto in = Region(px, w, h, 0, 0);
    const Words got = owner_.Pixels(1);
    int l = w, t = h, r = -1, b = -1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto i = static_cast<std::size_t>(y * w + x);
        ASSERT_EQ(got[i], in[i] ? 0xFFFF0000u : px[i]) << seed << " " << x << "," << y;
        if (in[i]) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
      }
    }
    ASSERT_FALSE(Of(MSG_INVALIDATE_RECT).empty());
    EXPECT_EQ(Of(MSG_INVALIDATE_RECT).back().args, (std::vector<MsgWord>{1, 0, l, t, r + 1, b + 1}));
  }
}

TEST_F(PixelOps, FloodFillTable) {
  // 4 x 3: a wall of 0x...FF in column 2 splits the image.
  const std::uint32_t a = 0xFF101010u, wl = 0xFF0000FFu;
  const Words px = {a, a, wl, a, a, a, wl, a, a, a, wl, a};
  struct Case {
    const char* name;
    std::vector<long long> colour;  // r, g, b, a
    int channels, type, tolerance;
    Words want;
  } cases[] = {
      {"plain fill of the left part",
       {0x20, 0x30, 0x40, -1},
       0xFFFF,
       2,
       0,
       {0xFF203040u, 0xFF203040u, wl, a, 0xFF203040u, 0xFF203040u, wl, a, 0xFF203040u, 0xFF203040u, wl, a}},
      {"type 0 is type 2",
       {0x20, -1, -1, -1},
       0xFFFF,
       0,
       0,
       {0xFF201010u, 0xFF201010u, wl, a, 0xFF201010u, 0xFF201010u, wl, a, 0xFF201010u, 0xFF201010u, wl, a}},
      {"no channels compare: everything matches", {0, 0, 0, -1}, 0, 2, 0, Words(12, 0xFF000000u)},
      {"negative tolerance matches nothing", {0, 0, 0, 0}, 0xFFFF, 2, -1, px},
      {"type 20 only marks", {0, 0, 0, 0}, 0xFFFF, 20, 0, px},
      {"tolerance reaches over the wall's red and green but not its blue",
       {0, 0, 0, -1},
       0xFFFF,
       2,
       0x20,
       {0xFF000000u, 0xFF000000u, wl, a, 0xFF000000u, 0xFF000000u, wl, a, 0xFF000000u, 0xFF000000u, wl, a}},
  };
  for (const auto& c : cases) {
    owner_.AddImage(1, 4, 3, px, 2);
    EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({1, 1, c.colour[0], c.colour[1], c.colour[2], c.colour[3], c.channels,
                                         0, 1, c.type, c.tolerance, 0, 0})),
              1);
    EXPECT_EQ(owner_.Pixels(1), c.want) << c.name;
  }
}

TEST_F(PixelOps, GradedFillWeighsByDistanceFromTheSeed) {
  // Blue 100 at the seed, 110 and 150 beside it; tolerance 64.
  owner_.AddImage(1, 3, 1, Words{0xFF000064u, 0xFF00006Eu, 0xFF000096u}, 2);
  EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({1, 1, 200, -1, -1, -1, 0xFFFF, 0, 0, 1, 64, 0, 0})), 1);
  // d = 0: w = 256, full red; d = 10: w = 256 - 2560 / 64 = 216: 200 x 216 >> 8 = 168; d = 50: w = 56: 43.
  EXPECT_EQ(owner_.Pixels(1), (Words{0xFFC80064u, 0xFFA8006Eu, 0xFF2B0096u}));
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE).back().args, (std::vector<MsgWord>{1, 0, 2}))
      << "alpha left out keeps the mode";
}

TEST_F(PixelOps, PatternPixelsOutlineTheRegion) {
  const std::uint32_t a = 0xFF101010u, b = 0xFF202020u;
  owner_.AddImage(1, 4, 1, Words{b, a, a, b}, 2);
  const std::uint32_t two[2] = {0xFF0000AAu, 0xFF0000BBu};
  EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({1, 1, 1, 1, 1, -1, 0xFFFF, 1, 0, 2, 0, 0, 0, 2, P(two)})), 1);
  EXPECT_EQ(owner_.Pixels(1), (Words{0xFF0000AAu, 0xFF010101u, 0xFF010101u, 0xFF0000AAu}));
  // Side 2 from 5 entries: entry 2 x (y mod 2) + (x mod 2); entry 4 is never used.
  owner_.AddImage(2, 3, 3, Words{b, b, b, b, a, b, b, b, b}, 2);
  const std::uint32_t five[5] = {10, 11, 12, 13, 14};
  EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({2, 2, 1, 1, 1, -1, 0xFFFF, 1, 1, 2, 0, 0, 0, 5, P(five)})), 1);
  EXPECT_EQ(owner_.Pixels(2), (Words{b, 11, b, 12, 0xFF010101u, 12, b, 11, b}));
}

// A picture filled into itself with a pattern that holds the seed colour:
// the pattern entries written on the outline lie outside the region, so
// the fill does not pass through them, and the result is the same as
// filling from a separate copy of the picture. The draw mode afterwards
// also describes the pattern's alpha.
TEST_F(PixelOps, PatternHoldingTheSeedColourStaysInsideTheOutline) {
  const std::uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u, red = 0xFFFF0000u, clear = 0x00FF0000u;
  const int w = 12, h = 7;
  // A one-pixel black wall in column 5 and a black box outline at (7..10, 1..5).
  Words px(static_cast<std::size_t>(w * h), white);
  auto at = [&](auto& p, int x, int y) -> auto& { return p[static_cast<std::size_t>(y * w + x)]; };
  for (int y = 0; y < h; ++y) at(px, 5, y) = black;
  for (int y = 1; y <= 5; ++y)
    for (int x = 7; x <= 10; ++x)
      if (y == 1 || y == 5 || x == 7 || x == 10) at(px, x, y) = black;
  const std::uint32_t pattern[4] = {white, red, clear, white};
  for (bool self : {true, false}) {
    owner_.AddImage(1, w, h, px, kDrawModeCopy);
    owner_.AddImage(2, w, h, px, kDrawModeCopy);
    const int read = self ? 1 : 2;
    // Seed inside the box, then left of the wall; fill blue, alpha kept.
    for (const auto& seed : {std::pair{8, 3}, std::pair{1, 1}}) {
      EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({read, 1, 0, 0, 255, -1, 0xFFFF, seed.first, seed.second, 2, 0, 0,
                                           0, 4, P(pattern)})),
                1);
      if (!self) owner_.AddImage(2, w, h, owner_.Pixels(1), kDrawModeCopy);
    }
    const Words g = owner_.Pixels(1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t v = at(g, x, y), was = at(px, x, y);
        const std::uint32_t tile = pattern[2 * (y % 2) + (x % 2)];
        const bool left = x < 5, inside = x >= 8 && x <= 9 && y >= 2 && y <= 4;
        if (left || inside)
          EXPECT_EQ(v, 0xFF0000FFu) << x << "," << y;
        else if (was == black)
          EXPECT_TRUE(v == black || v == tile) << x << "," << y;  // outline: kept or outlined
        else
          EXPECT_EQ(v, white) << x << "," << y << (self ? " self" : "");  // beyond the outlines
      }
      EXPECT_EQ(at(g, 5, y), pattern[2 * (y % 2) + 1]) << "the wall is outlined on row " << y;
    }
    EXPECT_EQ(owner_.Mode(1), kDrawModeOpaque) << "entries of alpha 0 were written";
  }
}

// Ragged outlines of one-pixel black lines on white, filled into
// themselves with patterns that hold the seed colour, against the same fill
// read from a separate copy (which the pattern cannot change) and against a
// model: the region is the seed's four-connected area of its colour in the
// picture as it was; its pixels take the fill (type 2) or stay (type 20),
// and every other pixel beside one of them takes the tile entry. The first
// round's region is a single pixel walled in by black, with white pixels
// touching it only at its corners.
TEST_F(PixelOps, PatternFillIntoItselfEqualsTheFillFromACopy) {
  const std::uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u, blue = 0xFF0000FFu;
  const int w = 24, h = 16;
  std::uint32_t s = 5;
  auto next = [&](int n) {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % static_cast<std::uint32_t>(n));
  };
  const std::uint32_t pattern[4] = {white, 0xFFFF0000u, 0xFF00FF00u, white};
  auto model = [&](const Words& px, int sx, int sy, int type) {
    Words out = px;
    std::vector<char> region(px.size(), 0);
    std::vector<std::pair<int, int>> todo{{sx, sy}};
    region[static_cast<std::size_t>(sy * w + sx)] = 1;
    const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (std::size_t k = 0; k < todo.size(); ++k) {
      for (const auto& d : steps) {
        const int x = todo[k].first + d[0], y = todo[k].second + d[1];
        const auto i = static_cast<std::size_t>(y * w + x);
        if (x < 0 || y < 0 || x >= w || y >= h || region[i] ||
            px[i] != px[static_cast<std::size_t>(sy * w + sx)])
          continue;
        region[i] = 1;
        todo.push_back({x, y});
      }
    }
    for (const auto& [rx, ry] : todo) {
      if (type == 2) out[static_cast<std::size_t>(ry * w + rx)] = blue;
      for (const auto& d : steps) {
        const int x = rx + d[0], y = ry + d[1];
        if (x >= 0 && y >= 0 && x < w && y < h && !region[static_cast<std::size_t>(y * w + x)])
          out[static_cast<std::size_t>(y * w + x)] = pattern[2 * (y % 2) + (x % 2)];
      }
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    Words px(static_cast<std::size_t>(w * h), white);
    int sx = 0, sy = 0;
    if (round == 0) {
      sx = 6, sy = 5;
      for (const auto& [x, y] : {std::pair{5, 5}, std::pair{7, 5}, std::pair{6, 4}, std::pair{6, 6}})
        px[static_cast<std::size_t>(y * w + x)] = black;
    } else {
      for (int line = 0; line < 8; ++line) {
        const bool across = next(2) == 0;
        const int x0 = next(w), y0 = next(h), len = 2 + next(12);
        for (int k = 0; k < len; ++k) {
          const int x = across ? x0 + k : x0, y = across ? y0 : y0 + k;
          if (x < w && y < h) px[static_cast<std::size_t>(y * w + x)] = black;
        }
      }
      sx = next(w), sy = next(h);
      while (px[static_cast<std::size_t>(sy * w + sx)] != white) sx = next(w), sy = next(h);
    }
    const int type = round % 2 ? 2 : 20;
    owner_.AddImage(1, w, h, px, kDrawModeCopy);
    owner_.AddImage(2, w, h, px, kDrawModeCopy);
    owner_.AddImage(3, w, h, px, kDrawModeCopy);
    EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({1, 1, 0, 0, 255, -1, 0xFFFF, sx, sy, type, 0, 0, 0, 4, P(pattern)})),
              1);
    EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({3, 2, 0, 0, 255, -1, 0xFFFF, sx, sy, type, 0, 0, 0, 4, P(pattern)})),
              1);
    ASSERT_EQ(owner_.Pixels(1), owner_.Pixels(2)) << "round " << round;
    ASSERT_EQ(owner_.Pixels(1), model(px, sx, sy, type)) << "round " << round;
  }
}

TEST_F(PixelOps, FillWithOutPointersReshapesTheSprite) {
  owner_.AddImage(1, 4, 4, Words(16, 0xFF000000u), 2);
  owner_.AddImage(2, 4, 4, Words(16, 0xFF000000u), 2);
  std::int32_t left = -1, top = -1;
  EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({2, 1, 9, 9, 9, 0, 0xFFFF, 1, 1, 2, 0, P(&left), P(&top)})), 1);
  EXPECT_EQ(Of(MSG_SPRITE_SET_BOUNDS).at(0).args, (std::vector<MsgWord>{1, 0, 0, 4, 4}));
  EXPECT_EQ(owner_.Changed(), std::vector<std::int32_t>{1});
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE).back().args, (std::vector<MsgWord>{1, 0, 1})) << "alpha 0: at most mode 1";

  // Nothing reached: no re-shape with a negative size.
  bus_.ClearLog();
  left = top = -7;
  EXPECT_EQ(Send(MSG_FLOOD_FILL, Args({2, 1, 9, 9, 9, 0, 0xFFFF, 1, 1, 2, -1, P(&left), P(&top)})), 1);
  EXPECT_TRUE(Of(MSG_SPRITE_SET_BOUNDS).empty());
  EXPECT_EQ(left, -7);
  EXPECT_EQ(Of(MSG_SET_DRAW_MODE).size(), 1u);
}

TEST_F(PixelOps, FillRefusals) {
  owner_.AddImage(1, 4, 4, Words(16, 0xFF000000u), 2);
  owner_.AddImage(2, 3, 3, Words(9, 0xFF000000u), 2);
  const std::vector<std::vector<MsgWord>> refused = {
      Args({1, 2, 9, 9, 9, 9, 0xFFFF, 0, 0, 2, 0, 0, 0}),        // written smaller than read
      Args({1, 1, 9, 9, 9, 9, 0xFFFF, 4, 0, 2, 0, 0, 0}),        // seed outside
      Args({1, 1, 9, 9, 9, 9, 0xFFFF, 0, -1, 2, 0, 0, 0}),       // seed outside
      Args({1, 99, 9, 9, 9, 9, 0xFFFF, 0, 0, 2, 0, 0, 0}),       // no image written
      Args({1, 1, 9, 9, 9, 9, 0xFFFF, 0, 0, 2, 0, 0, 0, 4, 0}),  // pattern count without pattern
  };
  for (const auto& args : refused) {
    EXPECT_EQ(Send(MSG_FLOOD_FILL, args), 1);
    EXPECT_EQ(owner_.Pixels(1), Words(16, 0xFF000000u));
  }
  EXPECT_TRUE(Of(MSG_INVALIDATE_RECT).empty());
}

}  // namespace
}  // namespace imageops_test
