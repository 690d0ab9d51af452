#include "engine/display/displayobject.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

std::vector<std::string>& Painted() {
  static std::vector<std::string> log;
  return log;
}

// What moved boxes leave behind, repainted by the next frame.
RectList& PendingInvalid() {
  static RectList pending;
  return pending;
}

// A box drawn at a rectangle, opaque or not; painting records its name.
class Box : public DisplayObject {
 public:
  Box(std::string name, ShortRect r, bool opaque)
      : DisplayObject(static_cast<const TypeRecord*>(nullptr)),
        name_(std::move(name)),
        rect_(r),
        opaque_(opaque) {}
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override {
    Frob* f = reuse ? reuse : new Frob(this);
    const ShortRect bounds = rect_.intersected(view.clip);
    if (reuse && !(reuse->bounds == bounds)) PendingInvalid().add(reuse->bounds);
    f->bounds = bounds;
    f->opaque = opaque_ ? f->bounds : kShortRectEmpty;
    f->frap = ColorFrap_Get(Rgba{1, 2, 3, 255});
    return f;
  }
  void paint(Pict&, Frob&, RectList&) override { Painted().push_back(name_); }
  void moveTo(ShortRect r) {
    rect_ = r;
    markChanged();
  }
  void add(DisplayObject* child) { appendEntry(new Entry(child)); }

 private:
  std::string name_;
  ShortRect rect_;
  bool opaque_;
};

class DisplayTreeTest : public EngineTest {
 protected:
  // The colour frap stays held for the whole test, so that its table is
  // empty again when the test's pool goes.
  void SetUp() override {
    EngineTest::SetUp();
    frap_ = ColorFrap_Get(Rgba{1, 2, 3, 255});
  }
  void TearDown() override {
    Frob_Delete(rootFrob_);
    rootFrob_ = nullptr;
    PendingInvalid().clear();
    objects_.clear();
    frap_ = nullptr;
    EngineTest::TearDown();
  }
  Box* make(const std::string& name, ShortRect r, bool opaque) {
    objects_.emplace_back(new Box(name, r, opaque));
    return static_cast<Box*>(objects_.back().get());
  }
  // One frame: build, prune, paint; answers what was painted.
  std::vector<std::string> frame(DisplayObject* root) {
    Painted().clear();
    ++Display_frameCounter;
    MonitorView view = MonitorView_standard(kScreen);
    FrobCursor cursor = FrobCursor::root(&rootFrob_);
    root->buildFrobs(view, cursor);
    RectList uncovered(kScreen);
    RectList invalid;
    invalid.takeFrom(PendingInvalid());
    Frob_prune(rootFrob_, false, uncovered, invalid);
    Pict canvas;
    Frob_paintList(&rootFrob_, canvas, invalid);
    return Painted();
  }
  DisplayObject* hitAt(int x, int y, bool (*accepts)(DisplayObject*) = nullptr) {
    HitRecord r;
    r.pixel = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    r.accepts = accepts;
    return Frob_hitChildren(rootFrob_, r) ? r.target : nullptr;
  }

  static constexpr ShortRect kScreen{0, 0, 639, 479};
  Frob* rootFrob_ = nullptr;
  std::vector<RefPtr<Thing>> objects_;
  RefPtr<Frap> frap_;
};

using Names = std::vector<std::string>;

TEST_F(DisplayTreeTest, FramesRepaintWhatChangedAndWhatShowsThrough) {
  Box* root = make("root", kScreen, false);
  Box* low = make("low", {0, 0, 99, 99}, true);
  Box* high = make("high", {50, 50, 149, 149}, true);
  Box* glass = make("glass", {300, 300, 309, 309}, false);
  root->add(low);
  root->add(high);
  root->add(glass);
  EXPECT_EQ(frame(root), (Names{"root", "low", "high", "glass"}));  // bottom to top
  EXPECT_EQ(frame(root), Names{});                                  // nothing changed

  struct Step {
    const char* name;
    Box* changed;
    ShortRect to;
    Names painted;
  };
  const Step steps[] = {
      // an opaque change hides what lies under it: nothing below repaints
      {"opaque changes in place", high, {50, 50, 149, 149}, {"high"}},
      // a transparent change repaints what shows through it
      {"transparent changes", glass, {300, 300, 309, 309}, {"root", "glass"}},
      // moving away uncovers: what was under the old place repaints
      {"opaque moves away", high, {400, 0, 499, 99}, {"root", "low", "high"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.changed->moveTo(s.to);
    EXPECT_EQ(frame(root), s.painted);
  }
}

TEST_F(DisplayTreeTest, HiddenContainersAndReorderedObjects) {
  Box* root = make("root", kScreen, true);
  Box* group = make("group", {10, 10, 59, 59}, false);
  Box* inside = make("inside", {20, 20, 29, 29}, true);
  Box* other = make("other", {200, 200, 209, 209}, true);
  group->add(inside);
  root->add(group);
  root->add(other);
  EXPECT_EQ(frame(root), (Names{"root", "group", "inside", "other"}));
  EXPECT_EQ(hitAt(25, 25), inside);

  // hidden: the subtree goes, the area under it is painted again
  group->setVisible(false);
  EXPECT_EQ(frame(root), Names{"root"});
  EXPECT_EQ(hitAt(25, 25), root);
  ASSERT_NE(rootFrob_, nullptr);
  ASSERT_NE(rootFrob_->children, nullptr);
  EXPECT_EQ(rootFrob_->children->target.get(), other);  // the stale frobs are gone
  EXPECT_EQ(rootFrob_->children->sibling, nullptr);

  // shown again; then `other` goes first, so the group's frob now lies
  // before the place it is found at: it repaints whole, with its children
  group->setVisible(true);
  EXPECT_EQ(frame(root), (Names{"root", "group", "inside"}));
  root->removeAllEntries();
  root->add(other);
  root->add(group);
  EXPECT_EQ(frame(root), (Names{"group", "inside"}));
  EXPECT_EQ(rootFrob_->children->target.get(), other);
  EXPECT_EQ(frame(root), Names{});
}

TEST_F(DisplayTreeTest, HitTestsTakeTheTopMostAcceptingFrob) {
  Box* root = make("root", kScreen, true);
  Box* a = make("a", {0, 0, 99, 99}, true);
  Box* b = make("b", {50, 50, 149, 149}, true);
  root->add(a);
  root->add(b);
  // frobs made in this frame (not yet painted) are never hit
  Display_frameCounter++;
  MonitorView view = MonitorView_standard(kScreen);
  FrobCursor cursor = FrobCursor::root(&rootFrob_);
  root->buildFrobs(view, cursor);
  EXPECT_EQ(hitAt(10, 10), nullptr);
  Pict canvas;
  RectList none;
  Frob_paintList(&rootFrob_, canvas, none);

  struct Case {
    int x, y;
    DisplayObject* hit;
  };
  const Case cases[] = {
      {10, 10, a}, {99, 99, b},      {149, 149, b},     {150, 149, root},
      {0, 0, a},   {639, 479, root}, {640, 0, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(hitAt(c.x, c.y), c.hit) << c.x << "," << c.y;
  static DisplayObject* refused;
  refused = b;
  EXPECT_EQ(hitAt(99, 99, [](DisplayObject* o) { return o != refused; }), a);
}

TEST_F(DisplayTreeTest, FlagsAsStateValuesAndCopies) {
  Box* box = make("box", {0, 0, 1, 1}, true);
  struct Case {
    std::int16_t id;
    int mode;
    int answer;
  };
  const Case cases[] = {
      {kVisibleNameId, 3, 1}, {kVisibleNameId, 0, 0},
      {kVisibleNameId, 3, 0}, {kClipsNameId, 3, 1},
      {kClipsNameId, 0, 0},   {kClipsNameId, 3, 0},
      {kVisibleNameId, 1, 1}, {kVisibleNameId, 2, 2},
      {kVisibleNameId, 3, 1}, {-5, 3, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(box->stateValueMode(c.mode, c.id), c.answer) << c.id << " " << c.mode;
  EXPECT_TRUE(box->visible());
  EXPECT_FALSE(box->clips());
  RefPtr<DisplayObject> copy(box->clone());
  EXPECT_TRUE(copy->visible());
  EXPECT_FALSE(copy->clips());
  EXPECT_EQ(copy->marker(), 0);
}

// The prune's uncovered area answers as the list it stands for would after
// subtracting each opaque rectangle in turn: starts of one and several
// rectangles, covers inside, across and outside them, probes over band edges;
// areas made one after another reuse the lists of those that ended, and one
// alive throughout keeps its own.
TEST_F(DisplayTreeTest, TheUncoveredAreaAnswersAsSubtractingInTurn) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(-20, 220), side(0, 90);
  const auto randomRect = [&] {
    const int l = coord(rng), t = coord(rng);
    return ShortRect::fromEdges(l, t, l + side(rng) - 1, t + side(rng) - 1);
  };
  RectList outerStart;
  outerStart.add({-10, 50, 300, 400});
  RectList outerReference;
  outerReference.addList(outerStart);
  UncoveredArea outer(outerStart);
  for (int round = 0; round < 40; ++round) {
    const ShortRect o = randomRect();
    outer.cover(o);
    outerReference.subtract(o);
    RectList start;
    start.add({0, 0, 199, 199});
    for (int k = round % 3; k > 0; --k) start.subtract(randomRect());
    RectList reference;
    reference.addList(start);
    UncoveredArea area(start);
    for (int step = 0; step < 30; ++step) {
      const ShortRect c = randomRect();
      area.cover(c);
      reference.subtract(c);
      for (int probe = 0; probe < 4; ++probe) {
        const ShortRect q = randomRect();
        ASSERT_EQ(area.coveredBounds(q), reference.coveredBounds(q)) << round << " " << step;
      }
    }
    EXPECT_TRUE(area.coveredBounds({0, 0, 199, 199}) == reference.coveredBounds({0, 0, 199, 199}));
    for (int probe = 0; probe < 4; ++probe) {
      const ShortRect q = randomRect();
      ASSERT_EQ(outer.coveredBounds(q), outerReference.coveredBounds(q)) << round;
    }
  }
}

}  // namespace
