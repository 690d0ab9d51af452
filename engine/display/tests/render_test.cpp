#include "engine/display/render.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/tests/support.h"
#include "testkit/indexed_png.h"

namespace {

using enginetest::EngineTest;

constexpr ShortRect kScreen{0, 0, 63, 47};

int& BoxesDestroyed() {
  static int count = 0;
  return count;
}

// A box of one colour index, opaque or see-through (it then paints only
// its outline); its children show only inside it.
class Box : public DisplayObject {
 public:
  Box(ShortRect r, std::uint8_t colour, bool opaque)
      : DisplayObject(static_cast<const TypeRecord*>(nullptr)), rect_(r), colour_(colour), opaque_(opaque) {}
  ~Box() override { ++BoxesDestroyed(); }
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override {
    Frob* f = reuse ? reuse : new Frob(this);
    const ShortRect bounds = rect_.intersected(view.clip);
    // a box that moved asks for its old and its new place
    if (reuse && !(reuse->bounds == bounds)) {
      Display_InvalidateRect(reuse->bounds);
      Display_InvalidateRect(bounds);
    }
    f->bounds = bounds;
    f->opaque = opaque_ ? bounds : kShortRectEmpty;
    if (frap_)
      f->frap = frap_;
    else
      f->frap = ColorFrap_Get(Rgba{colour_, 0, 0, 255});
    return f;
  }
  void paint(Pict& canvas, Frob& frob, RectList&) override {
    ++paints_;
    draw(canvas, frob.dirty.intersected(frob.bounds));
  }
  // What the box shows inside `area`, drawn plainly.
  void draw(Pict& canvas, const ShortRect& area) const {
    const ShortRect r = rect_.intersected(area);
    for (int y = r.top; y <= r.bottom && !r.isEmpty(); ++y)
      for (int x = r.left; x <= r.right; ++x)
        if (opaque_ || y == rect_.top || y == rect_.bottom || x == rect_.left || x == rect_.right)
          canvas.row(y)[x] = colour_;
  }
  void moveTo(ShortRect r) {
    rect_ = r;
    markChanged();
  }
  void add(DisplayObject* child) { appendEntry(new Entry(child)); }
  const ShortRect& rect() const { return rect_; }
  // The box asks for these colours instead of its one colour.
  void useFrap(Frap* frap) { frap_ = frap; }
  int paints() const { return paints_; }

 private:
  ShortRect rect_;
  RefPtr<Frap> frap_;
  int paints_ = 0;
  std::uint8_t colour_;
  bool opaque_;
};

testkit::IndexedRows Rows(Pict& picture) {
  return [&picture](int y) -> const std::uint8_t* { return picture.row(y); };
}

void Clear(Pict& picture) {
  for (int y = 0; y < picture.height(); ++y)
    std::memset(picture.row(y), 0, static_cast<std::size_t>(picture.width()));
}

class RenderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    BoxesDestroyed() = 0;
    frame_ = new Frame(236, 10);
    frame_->view() = MonitorView_standard(kScreen);
    Display_setCurrentFrame(frame_.get());
  }
  void TearDown() override {
    Display_setCurrentFrame(nullptr);
    frame_ = nullptr;
    objects_.clear();
    DisplayPalette_resetForTesting();
    EngineTest::TearDown();
  }
  Box* make(ShortRect r, std::uint8_t colour, bool opaque = true) {
    objects_.emplace_back(new Box(r, colour, opaque));
    return static_cast<Box*>(objects_.back().get());
  }
  void render(DisplayObject* root, Pict& canvas) {
    RectList invalid;
    Display_RenderFrame(frame_.get(), root, canvas, invalid);
  }
  // The picture made by plainly drawing the visible boxes bottom to top,
  // each inside the boxes that clip it.
  static void drawPlainly(Pict& out, DisplayObject* root, const ShortRect& clip) {
    auto* box = static_cast<Box*>(root);
    if (!box->visible()) return;
    box->draw(out, clip);
    const ShortRect inner = clip.intersected(box->rect());
    for (Entry* e = root->firstEntry(); e; e = e->next())
      drawPlainly(out, static_cast<DisplayObject*>(e->value()), inner);
  }
  static std::string differences(Pict& got, Pict& want) {
    std::string out;
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x)
        if (got.row(y)[x] != want.row(y)[x] && out.size() < 200)
          out += "(" + std::to_string(x) + "," + std::to_string(y) + ")=" + std::to_string(got.row(y)[x]) +
                 " want " + std::to_string(want.row(y)[x]) + " ";
    return out;
  }

  RefPtr<Frame> frame_;
  std::vector<RefPtr<Thing>> objects_;
};

TEST_F(RenderTest, PassesPaintWhatPlainFillingBottomToTopShows) {
  Box* root = make(kScreen, 1);
  Box* opaque = make({4, 4, 27, 23}, 2);
  Box* seeThrough = make({20, 10, 43, 33}, 3, false);
  Box* clipping = make({30, 20, 49, 39}, 4);
  Box* clipped = make({40, 30, 63, 47}, 5);  // sticks out of its parent
  Box* container = make({0, 30, 19, 47}, 6);
  Box* insideHidden = make({2, 32, 9, 39}, 7);
  root->add(opaque);
  root->add(seeThrough);
  root->add(clipping);
  clipping->add(clipped);
  root->add(container);
  container->add(insideHidden);

  Pict canvas(64, 48);
  Clear(canvas);
  // Each step changes the scene; every pass must show what filling the
  // scene plainly shows.
  struct Step {
    const char* what;
    void (*change)(std::vector<Box*>&);
  };
  const Step steps[] = {
      {"first pass", [](std::vector<Box*>&) {}},
      {"nothing changed", [](std::vector<Box*>&) {}},
      {"opaque box moved under the see-through one",
       [](std::vector<Box*>& b) {
         b[1]->moveTo({10, 8, 33, 27});
       }},
      {"clipping box moved",
       [](std::vector<Box*>& b) {
         b[3]->moveTo({26, 14, 45, 33});
       }},
      {"container hidden",
       [](std::vector<Box*>& b) {
         b[5]->setVisible(false);
         b[5]->markChanged();
       }},
      {"container shown again",
       [](std::vector<Box*>& b) {
         b[5]->setVisible(true);
         b[5]->markChanged();
       }},
      {"child moved inside",
       [](std::vector<Box*>& b) {
         b[4]->moveTo({34, 24, 57, 41});
       }},
  };
  std::vector<Box*> boxes{root, opaque, seeThrough, clipping, clipped, container, insideHidden};
  for (const Step& step : steps) {
    step.change(boxes);
    render(root, canvas);
    Pict want(64, 48);
    Clear(want);
    drawPlainly(want, root, kScreen);
    EXPECT_EQ(differences(canvas, want), "")
        << step.what << "; "
        << testkit::SaveIfDifferent(::testing::TempDir(),
                                    std::string("render-") + std::to_string(&step - steps), 64, 48,
                                    Rows(canvas), Rows(want));
    // the palette step of the pass took the fraps the frobs listed
    EXPECT_EQ(frame_->fraps(), nullptr) << step.what;
  }
}

// A palette frap of `count` colours that no other frap shares.
RefPtr<Frap> ManyColours(std::int32_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> triples(static_cast<std::size_t>(count) * 3);
  for (std::size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<std::uint8_t>(seed + i);
  const VgaPalette colours(count, triples.data());
  return RefPtr<Frap>(new PaletteFrap(colours));
}

// When a frap placed before a box's colours arrives, the layout moves the
// box's colours and the box is painted again though it did not change; a
// frap placed after them leaves the box alone.
TEST_F(RenderTest, ColoursMovedByTheLayoutRepaintWhatUsesThem) {
  struct Case {
    const char* what;
    bool arrivesFirst;  // the newcomer's frap is placed before the box's
    bool repainted;
  };
  const Case cases[] = {
      {"newcomer placed after the box's colours", false, false},
      {"newcomer placed before the box's colours", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // placing follows the order the fraps were made in
      RefPtr<Frap> rootColours = ManyColours(4, 50);
      RefPtr<Frap> first = ManyColours(40, 100);
      RefPtr<Frap> boxColours = ManyColours(20, 10);
      RefPtr<Frap> last = ManyColours(40, 200);

      Box* root = make(kScreen, 1);
      Box* box = make({4, 4, 19, 19}, 2);
      Box* newcomer = make({40, 30, 59, 43}, 3);
      root->useFrap(rootColours.get());
      box->useFrap(boxColours.get());
      newcomer->useFrap(c.arrivesFirst ? first.get() : last.get());
      newcomer->setVisible(false);
      root->add(box);
      root->add(newcomer);

      Pict canvas(64, 48);
      Clear(canvas);
      render(root, canvas);
      render(root, canvas);
      const int settled = box->paints();
      render(root, canvas);
      EXPECT_EQ(box->paints(), settled) << "nothing changed";

      newcomer->setVisible(true);
      newcomer->markChanged();
      render(root, canvas);
      EXPECT_EQ(box->paints() > settled, c.repainted);
      EXPECT_GE(newcomer->paints(), 1);
      Display_setCurrentFrame(nullptr);
      frame_ = nullptr;
      objects_.clear();
    }
    TearDown();
    SetUp();
  }
}

// A failed comparison leaves both pictures as PNG files; equal pictures
// write nothing.
TEST_F(RenderTest, DifferingPicturesAreLeftAsPngFiles) {
  Pict got(4, 3);
  Pict want(4, 3);
  Clear(got);
  Clear(want);
  const std::string folder = temp_->Path().string();
  EXPECT_EQ(testkit::SaveIfDifferent(folder, "same", 4, 3, Rows(got), Rows(want)), "");
  EXPECT_FALSE(std::filesystem::exists(temp_->Path() / "same-got.png"));

  got.row(2)[3] = 7;
  EXPECT_NE(testkit::SaveIfDifferent(folder, "pair", 4, 3, Rows(got), Rows(want)), "");
  for (const char* file : {"pair-got.png", "pair-want.png"}) {
    SCOPED_TRACE(file);
    std::ifstream in(temp_->Path() / file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

TEST_F(RenderTest, HitTestsSeeTheTreeOfTheLastPass) {
  Box* root = make(kScreen, 1);
  Box* a = make({0, 0, 19, 19}, 2);
  Box* b = make({10, 10, 29, 29}, 3);
  root->add(a);
  root->add(b);
  Pict canvas(64, 48);
  render(root, canvas);
  struct Case {
    int x, y;
    DisplayObject* hit;
  };
  const Case cases[] = {{5, 5, a},      {15, 15, b},    {29, 29, b},
                        {30, 29, root}, {63, 47, root}, {64, 0, nullptr}};
  for (const Case& c : cases) {
    HitRecord r;
    r.pixel = {static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y)};
    EXPECT_EQ(Display_HitTest(frame_.get(), r) ? r.target : nullptr, c.hit) << c.x << "," << c.y;
  }
  HitRecord none;
  EXPECT_FALSE(Display_HitTest(nullptr, none));
}

// The frobs are heap memory: what they hold must stay alive through a
// collection while the frame is live, and go with the frame; in a program
// that registers none of the display's root scanners too.
TEST_F(RenderTest, CollectionsKeepWhatTheTreeHolds) {
  Box* root = make(kScreen, 1);
  Box* child = make({4, 4, 9, 9}, 2);
  root->add(child);
  {
    Pict canvas(64, 48);
    render(root, canvas);
  }
  // Only the tree holds the boxes now.
  objects_.clear();
  MemPool::collect();
  EXPECT_EQ(BoxesDestroyed(), 0);
  HitRecord r;
  r.pixel = {5, 5};
  ASSERT_TRUE(Display_HitTest(frame_.get(), r));
  EXPECT_EQ(r.target, child);
  // A pass without a root lets everything go.
  {
    Pict canvas(64, 48);
    RectList invalid;
    Display_RenderFrame(frame_.get(), nullptr, canvas, invalid);
  }
  EXPECT_EQ(frame_->frobs(), nullptr);
  MemPool::collect();
  EXPECT_EQ(BoxesDestroyed(), 2);
}

}  // namespace
