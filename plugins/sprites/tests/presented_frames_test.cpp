// What the user sees: the screen as the host shows it, updated only in the
// rectangles each frame presents, against the same scene composed whole
// after every frame (here, pixel by pixel, and by the engine's own full
// redraw). Whatever changes a sprite leaves no stale pixels.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "engine_fixture.h"

namespace spritetest {
namespace {

constexpr std::uint32_t kFill = 0xFF102030u;

class PresentedFrames : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Send(MSG_SET_FILL_COLOR, 0x10, 0x20, 0x30, 0xFF);
    shown_.assign(static_cast<std::size_t>(kScreenW * kScreenH), 0u);
    Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
    Frame();
  }

  // A background picture of w x h pixels, each its own colour.
  void SetBackground(std::int32_t w, std::int32_t h) {
    std::vector<std::uint32_t> px;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) px.push_back(0xFF000000u | static_cast<std::uint32_t>(y << 8 | x));
    AddPicture(900, w, h, px, 0x8000);
    ASSERT_EQ(Send(MSG_SET_BACKGROUND, 900), 1);
    background_w_ = w;
    background_h_ = h;
  }
  void ClearBackground() {
    Send(MSG_SET_BACKGROUND, 0);
    background_w_ = background_h_ = 0;
  }

  // Pixels of one colour per row and column, some see-through.
  static std::vector<std::uint32_t> Pattern(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    std::vector<std::uint32_t> px;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint32_t v = (seed * 0x9E3779B9u) ^ static_cast<std::uint32_t>(x * 0x3D + y * 0x1F1);
        const std::uint32_t alpha = (x + y) % 5 == 0 ? 0u : (x + y) % 7 == 0 ? 0x80u : 0xFFu;
        px.push_back(alpha << 24 | (v & 0xFFFFFFu));
      }
    return px;
  }

  // Renders one frame and lays what it presents over the shown screen.
  void Frame() {
    host_.ClearFrames();
    Send(MSG_RENDER);
    for (const auto& f : host_.Frames())
      for (const IntRect& r : f.rects)
        for (std::int32_t y = r.top; y < r.bottom; ++y)
          for (std::int32_t x = r.left; x < r.right; ++x)
            shown_[static_cast<std::size_t>(y * kScreenW + x)] = host_.Pixel(x, y);
    host_.ClearFrames();
  }

  // The scene drawn whole: every sprite redrawn over the whole view. The
  // work buffer and every sprite's state are as they were afterwards.
  std::vector<std::uint32_t> FullRedraw() {
    std::vector<std::uint32_t> kept;
    for (std::int32_t y = 0; y < kScreenH; ++y)
      for (std::int32_t x = 0; x < kScreenW; ++x) kept.push_back(host_.Pixel(x, y));
    std::vector<bool> dirty;
    for (const auto& n : engine_.Nodes()) {
      dirty.push_back(n->dirty);
      n->dirty = n.get() != engine_.Nodes().front().get();
    }
    Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
    host_.ClearFrames();
    Send(MSG_RENDER);
    host_.ClearFrames();
    std::vector<std::uint32_t> full;
    for (std::int32_t y = 0; y < kScreenH; ++y)
      for (std::int32_t x = 0; x < kScreenW; ++x) {
        full.push_back(host_.Pixel(x, y));
        host_.SetPixel(x, y, kept[static_cast<std::size_t>(y * kScreenW + x)]);
      }
    for (std::size_t i = 0; i < dirty.size(); ++i) engine_.Nodes()[i]->dirty = dirty[i];
    return full;
  }

  // The scene composed here, pixel by pixel, from the sprites as they stand
  // (list order, area, pixels, draw mode, scaling) and the background this
  // test set, without the engine's drawing: each screen pixel maps back to
  // one source pixel by its distance from the sprite's edge. A sprite whose
  // scale and mapping disagree is a failure of its own.
  std::vector<std::uint32_t> Composed(const std::string& where) {
    std::int32_t ox = 0, oy = 0;
    Send(MSG_GET_VIEW_ORIGIN, PtrWord(&ox), PtrWord(&oy));
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < kScreenH; ++y)
      for (std::int32_t x = 0; x < kScreenW; ++x) {
        const std::int64_t wx = std::int64_t{x} + ox, wy = std::int64_t{y} + oy;
        const bool on_background = wx >= 0 && wx < background_w_ && wy >= 0 && wy < background_h_;
        out.push_back(on_background ? 0xFF000000u | static_cast<std::uint32_t>(wy << 8 | wx) : kFill);
      }
    const auto& nodes = engine_.Nodes();
    for (std::size_t k = 1; k < nodes.size(); ++k) {
      const SpriteNode& n = *nodes[k];
      if (n.width <= 0 || n.height <= 0 || !n.block) continue;
      EXPECT_DOUBLE_EQ(n.inverse_scale, 100.0 / n.scale) << where << ": sprite " << n.id;
      std::vector<std::uint32_t> px(static_cast<std::size_t>(n.width) * static_cast<std::size_t>(n.height),
                                    0u);
      int mode = DrawModeOfFormat(n.format);
      if (n.Form() == kFormArgb) {
        std::memcpy(px.data(), n.block.get(), px.size() * 4);
      } else if (n.Form() == kFormRle) {
        RleImage image;
        if (!RleImage::Open(n.block.get(), static_cast<std::size_t>(n.bytes), &image)) continue;
        DecodeRleImage(image, px.data(), n.width, n.height);
        // Unscaled, each pixel by its own alpha; scaled, rows in the mode.
        if (n.scale == 100.0) mode = kDrawModeBlend;
      } else {
        continue;
      }
      for (std::int32_t y = 0; y < kScreenH; ++y)
        for (std::int32_t x = 0; x < kScreenW; ++x) {
          const std::int64_t dx = std::int64_t{x} + ox - n.area.left, dy = std::int64_t{y} + oy - n.area.top;
          if (dx < 0 || dy < 0 || dx >= n.area.Width() || dy >= n.area.Height()) continue;
          const bool plain = n.scale == 100.0;
          const double col = plain ? static_cast<double>(dx) : std::floor(dx * n.inverse_scale + n.x_offset);
          const double row = plain ? static_cast<double>(dy) : std::floor(dy * n.inverse_scale + n.y_offset);
          if (col < 0 || row < 0 || col >= n.width || row >= n.height) continue;
          PutPixel(out[static_cast<std::size_t>(y * kScreenW + x)],
                   px[static_cast<std::size_t>(row) * static_cast<std::size_t>(n.width) +
                      static_cast<std::size_t>(col)],
                   mode);
        }
    }
    return out;
  }

  // The number of shown pixels that differ from the scene composed above or
  // from the engine's own full redraw (the first few are named).
  int StalePixels(const std::string& where) {
    const std::vector<std::uint32_t> full = FullRedraw();
    const std::vector<std::uint32_t> composed = Composed(where);
    int stale = 0;
    for (std::int32_t y = 0; y < kScreenH; ++y)
      for (std::int32_t x = 0; x < kScreenW; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * kScreenW + x);
        if ((shown_[i] != composed[i] || shown_[i] != full[i]) && ++stale <= 3)
          ADD_FAILURE() << where << ": pixel " << x << "," << y << " shows " << std::hex << shown_[i]
                        << " instead of " << composed[i] << " (full redraw " << full[i] << ")";
      }
    return stale;
  }

  // Draws into a sprite through a lock: a pattern of one colour. (Whoever
  // draws into the background asks for its redraw himself: not done here.)
  void Scribble(std::int32_t id, std::uint32_t colour, bool changed) {
    if (id == 0) return;
    LockInfo info;
    if (Send(MSG_LOCK_IMAGE, id, 0, 1, PtrWord(&info)) == 0) return;
    auto* px = static_cast<std::uint32_t*>(plat::CellToPtr(info.pixels));
    for (std::int32_t y = 0; y < info.height; y += 2)
      for (std::int32_t x = y % 3; x < info.width; x += 3)
        px[static_cast<std::size_t>(y) * static_cast<std::size_t>(info.pitch / 4) +
           static_cast<std::size_t>(x)] = colour;
    Send(MSG_UNLOCK_IMAGE, id, 0, changed ? 1 : 0);
  }

  std::vector<std::uint32_t> shown_;
  std::int32_t background_w_ = 0, background_h_ = 0;
};

// The everyday sequences that once left the old picture on the screen.
TEST_F(PresentedFrames, ChangedSpritesLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"an image made again smaller", [this] { Send(MSG_CREATE_IMAGE, 1, 8, 6, 0, 200, 0, 255); }},
      {"a small copy into a larger target", [this] { Send(MSG_SPRITE_COPY_RECT, 1, 2, 0, 0, 4, 4); }},
      {"drawn into, unlocked as changed, then moved",
       [this] {
         Scribble(1, 0xFF00FF00u, true);
         Send(MSG_SPRITE_MOVE_ID, 1, 3, 2, 0, 0);
       }},
      {"marked changed, then placed elsewhere",
       [this] {
         Send(MSG_SPRITE_CHANGED, 1, 0);
         Send(MSG_SPRITE_FROM_BMAP, 1, 0, 30, 4, 5);
       }},
      {"marked changed, then scaled down",
       [this] {
         Send(MSG_SPRITE_CHANGED, 1, 0);
         Send(MSG_SPRITE_MOVE_ID, 1, 0, 0, 0, 60);
       }},
      {"moved a level, then scaled down", [this] { Send(MSG_SPRITE_MOVE_ID, 1, 0, 0, 1, 50); }},
      // Copy mode (sprite 4) draws see-through pixels as they are, packed
      // pixels by their alpha.
      {"packed in copy mode", [this] { Send(MSG_SPRITE_PACK, 4, 0); }},
      {"packed, drawn, then unpacked in copy mode",
       [this] {
         Send(MSG_SPRITE_PACK, 4, 0);
         Frame();
         Send(MSG_SPRITE_UNPACK, 4, 0);
       }},
      {"cut smaller while scaled",
       [this] {
         Send(MSG_SPRITE_MOVE_ID, 1, 0, 0, 0, 250);
         Frame();
         Send(MSG_SPRITE_SET_BOUNDS, 1, 0, 0, 6, 5);
       }},
      {"a move of image 0 in the same frame as another move",
       [this] {
         Send(MSG_SPRITE_MOVE_ID, 1, 7, 5, 0, 0);
         Send(MSG_SPRITE_MOVE_ID, 0, 1, 1, 0, 120);
         Send(MSG_SPRITE_MOVE, 0, 0, 1, 1, 0, 120);
       }},
  };
  for (const Case& c : cases) {
    for (std::int32_t background : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (background ? ", over a background" : ", over the fill colour"));
      Send(MSG_SPRITE_REMOVE_ALL);
      if (background) {
        SetBackground(kScreenW, kScreenH);
      } else {
        ClearBackground();
      }
      AddPicture(1, 20, 16, Pattern(20, 16, 1));
      AddPicture(2, 12, 12, Pattern(12, 12, 2));
      Place(1, 0, 6, 8, 5);
      Place(2, 0, 40, 30, 3);
      Send(MSG_CREATE_IMAGE, 3, 10, 8, 255, 0, 0, 255);
      Send(MSG_SPRITE_FROM_BMAP, 3, 0, 36, 2, 6);
      AddPicture(4, 10, 9, Pattern(10, 9, 4), 0x8000);
      Place(4, 0, 20, 30, 4);
      Frame();
      EXPECT_EQ(StalePixels("before"), 0);
      c.change();
      Frame();
      EXPECT_EQ(StalePixels("after"), 0);
      Frame();
      EXPECT_EQ(StalePixels("a frame later"), 0);
    }
  }
}

// Every message that changes a sprite, in random order, with ids 0 and
// unknown ones among them and the view scrolled now and then: each frame
// shows the scene composed whole.
TEST_F(PresentedFrames, RandomChangesShowTheSceneEveryFrame) {
  constexpr int kSeeds = 6, kFrames = 150;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Send(MSG_SPRITE_REMOVE_ALL);
    // Over the fill colour, over a background smaller than the screen, over
    // one that covers it.
    if (seed % 3 == 0) {
      ClearBackground();
    } else {
      SetBackground(seed % 3 == 1 ? 40 : kScreenW, seed % 3 == 1 ? 30 : kScreenH);
    }
    // Palette colours for filled sprites.
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 3 * 256; ++i) rgb.push_back(static_cast<std::uint8_t>(pick(0, 255)));
    Send(MSG_SET_PALETTE_ENTRIES, PtrWord(rgb.data()), 0, 256);
    for (std::int32_t id = 1; id <= 5; ++id) {
      const std::int32_t w = pick(2, 20), h = pick(2, 20);
      const auto px = Pattern(w, h, static_cast<std::uint32_t>(seed * 10 + id));
      if (id == 5) {
        bus_.AddResource(static_cast<std::uint32_t>(id), kBmap, testkit::BuildRleBmap(w, h, px));
      } else {
        AddPicture(id, w, h, px, id == 4 ? 0x8000 : 0x4000);
      }
    }
    Frame();
    std::ostringstream log;  // what was done, named when a frame shows stale pixels
    const float scales[] = {0.0f, 100.0f, 100.0f, 50.0f, 101.0f, 150.0f, 200.0f, 37.5f, 280.0f};
    for (int frame = 0; frame < kFrames; ++frame) {
      const int ops = pick(1, 3);
      for (int k = 0; k < ops; ++k) {
        // Ids 1 to 5 have pictures, 6 has none, 0 names no sprite.
        const std::int32_t id = pick(0, 12) == 0 ? 0 : pick(0, 9) == 0 ? 6 : pick(1, 5);
        const int op = pick(0, 19);
        log << " " << op << ":" << id;
        switch (op) {
          case 0:
          case 1:
            Send(MSG_SPRITE_FROM_BMAP_SCALED, id, 0, pick(1, 6), pick(0, 6), pick(0, 6), pick(-12, 60),
                 pick(-12, 44), FloatWord(scales[pick(0, 8)]));
            break;
          case 2:
            Send(MSG_SPRITE_MOVE_ID, id, pick(-12, 12), pick(-12, 12), 0, 0);
            break;
          case 3:
            Send(MSG_SPRITE_MOVE, id, 0, pick(-6, 6), pick(-6, 6), pick(-1, 1), pick(0, 2) * pick(20, 300));
            break;
          case 4:
            Send(MSG_SPRITE_MOVE_ID, id, 0, 0, pick(-2, 2), 0);  // level
            break;
          case 5:
            Send(MSG_CREATE_IMAGE, id, pick(1, 24), pick(1, 24), pick(-1, 255), pick(-1, 255), pick(-1, 255),
                 pick(-1, 1) * 255);
            break;
          case 6:
            Send(MSG_SPRITE_COPY_RECT, id, pick(0, 6), pick(-3, 5), pick(-3, 5), pick(0, 24), pick(0, 24));
            break;
          case 7:
            Scribble(id, 0xFF000000u | static_cast<std::uint32_t>(pick(0, 0xFFFFFF)), false);
            Send(MSG_SPRITE_CHANGED, id, 0);
            break;
          case 8:
            Scribble(id, 0x80000000u | static_cast<std::uint32_t>(pick(0, 0xFFFFFF)), true);
            break;
          case 9:
            Send(MSG_SPRITE_SET_BOUNDS, id, pick(-4, 4), pick(-4, 4), pick(1, 24), pick(1, 24));
            break;
          case 10:  // hidden far away, shown again
            Send(MSG_SPRITE_MOVE_ID, id, 5000, 0, 0, 0);
            if (pick(0, 1)) Send(MSG_SPRITE_MOVE_ID, id, -5000, 0, 0, 0);
            break;
          case 11: {  // to the end of the plane and back: it comes back where it was
            const SpriteNode* node = id != 0 ? engine_.FindById(id) : nullptr;
            const IntRect before = node ? node->area : IntRect{};
            const std::int32_t far = pick(0, 1) ? INT_MAX : -INT_MAX;
            Send(MSG_SPRITE_MOVE_ID, id, far, 0, 0, 0);
            const std::int32_t dy = pick(-3, 3);
            Send(MSG_SPRITE_MOVE_ID, id, -far, dy, 0, 0);
            if (node) {
              EXPECT_EQ(node->area, (IntRect{before.left, before.top + dy, before.right, before.bottom + dy}))
                  << "seed " << seed << ", frame " << frame;
            }
            if (pick(0, 1)) Send(MSG_SPRITE_FROM_BMAP, id, 0, pick(0, 50), pick(0, 40), pick(1, 6));
            break;
          }
          case 12:
            Send(MSG_SPRITE_REMOVE, id, 0);
            break;
          case 13:
            Send(MSG_SPRITE_MOVE_ID, id, pick(-3, 3), pick(-3, 3), pick(-1, 1), pick(20, 300));
            break;
          case 14:  // the view scrolled
            Send(MSG_SET_VIEW_ORIGIN, pick(-20, 20), pick(-20, 20));
            break;
          case 15:
            Send(MSG_SPRITE_UNPACK, id, 0);
            break;
          case 18:
            Send(MSG_SPRITE_PACK, id, 0);
            break;
          case 16:
            Send(MSG_SPRITE_CREATE_FILLED, id, 0, pick(1, 20), pick(1, 20), pick(1, 200));
            break;
          case 17:  // perhaps marked changed, then scaled again, often over the same area
            if (pick(0, 1)) Send(MSG_SPRITE_CHANGED, id, 0);
            Send(MSG_SPRITE_MOVE, id, 0, 0, 0, 0, pick(0, 1) ? pick(99, 103) : pick(20, 300));
            break;
          default: {  // placed again where it is, around a pivot: often over the same area
            const SpriteNode* node = id != 0 ? engine_.FindById(id) : nullptr;
            Send(MSG_SPRITE_FROM_BMAP_SCALED, id, 0, node ? node->level : 3, pick(0, 9), pick(0, 9),
                 node ? node->area.left : pick(-12, 60), node ? node->area.top : pick(-12, 44),
                 FloatWord(static_cast<float>(pick(99, 102))));
            break;
          }
        }
      }
      Frame();
      log << " |";
      if (StalePixels("seed " + std::to_string(seed) + ", frame " + std::to_string(frame)) != 0) {
        ADD_FAILURE() << "after:" << log.str();
        break;
      }
    }
  }
}

// A sprite scaled again over the same area but with another mapping of its
// columns shows the new mapping at once, as hit tests already answer for it.
TEST_F(PresentedFrames, AnotherScaleOverTheSameAreaIsDrawn) {
  std::vector<std::uint32_t> columns;  // 8 x 1, each column its own colour
  for (std::uint32_t c = 0; c < 8; ++c) columns.push_back(0xFF000010u + c);
  AddPicture(1, 8, 1, columns, 0x8000);
  Place(1, 0, 10, 10, 5);
  Frame();
  // 101 %: right = floor(7.9 x 1.01) + 1 = 8, the same area; screen column
  // k shows source column floor(k / 1.01): 0, 0, 1, 2, 3, 4, 5, 6.
  Send(MSG_SPRITE_MOVE_ID, 1, 0, 0, 0, 101);
  EXPECT_EQ(engine_.FindById(1)->area, (IntRect{10, 10, 18, 11}));
  Frame();
  const std::uint32_t want[8] = {0, 0, 1, 2, 3, 4, 5, 6};
  for (std::int32_t k = 0; k < 8; ++k)
    EXPECT_EQ(shown_[static_cast<std::size_t>(10 * kScreenW + 10 + k)], 0xFF000010u + want[k]) << k;
  // Placing it at 100 % over the same area draws it unscaled again.
  Send(MSG_SPRITE_FROM_BMAP, 1, 0, 10, 10, 5);
  Frame();
  for (std::int32_t k = 0; k < 8; ++k)
    EXPECT_EQ(shown_[static_cast<std::size_t>(10 * kScreenW + 10 + k)],
              0xFF000010u + static_cast<std::uint32_t>(k))
        << k;
  EXPECT_EQ(StalePixels("after placing"), 0);
}

// Moves wrap at the ends of the plane with the sprite's size kept: moved
// back by as much as it was moved out, it shows where it was.
TEST_F(PresentedFrames, ASpriteMovedToTheEndOfThePlaneAndBackShowsAgain) {
  AddPicture(1, 4, 3, 0xFF0000FFu);
  Place(1, 0, 10, 10, 5);
  Frame();
  // 10 + INT_MAX wraps to INT_MIN + 9.
  Send(MSG_SPRITE_MOVE_ID, 1, INT_MAX, -20, 0, 0);
  Frame();
  EXPECT_EQ(engine_.FindById(1)->area, (IntRect{INT_MIN + 9, -10, INT_MIN + 13, -7}));
  Send(MSG_SPRITE_MOVE_ID, 1, -INT_MAX, INT_MIN, 0, 0);
  EXPECT_EQ(engine_.FindById(1)->area, (IntRect{10, INT_MAX - 9, 14, INT_MAX - 6}));
  Frame();
  // Moved so that it lies across the end of the plane (its right edge
  // wraps), then back.
  Send(MSG_SPRITE_MOVE_ID, 1, INT_MAX - 12, INT_MIN, 0, 0);
  EXPECT_EQ(engine_.FindById(1)->area, (IntRect{INT_MAX - 2, -10, INT_MIN + 1, -7}));
  Frame();
  Send(MSG_SPRITE_MOVE_ID, 1, -(INT_MAX - 12), 20, 0, 0);
  EXPECT_EQ(engine_.FindById(1)->area, (IntRect{10, 10, 14, 13}));
  Frame();
  for (std::int32_t y = 0; y < kScreenH; ++y)
    for (std::int32_t x = 0; x < kScreenW; ++x)
      EXPECT_EQ(shown_[static_cast<std::size_t>(y * kScreenW + x)],
                (x >= 10 && x < 14 && y >= 10 && y < 13) ? 0xFF0000FFu : kFill)
          << x << "," << y;
}

}  // namespace
}  // namespace spritetest
