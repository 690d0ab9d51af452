/*
 * Keeps a tree of frobs in step with the script objects and repaints what changed in it. In a
 * frame, buildFrobs walks the objects and creates, reuses or moves their frobs, stamping them with
 * Display_frameCounter. Frob_prune then goes from the top-most frob down, turns unstamped frobs
 * stale and works out dirty rectangles. Frob_paintList goes from the bottom up, paints and deletes
 * the stale ones. They must run in that order, since prune reads the stamps and paint reads the
 * states and dirty flags. Hit tests walk the same sibling lists, last frob first.
 */
#include "engine/display/displayobject.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/display/frap.h"
#include "engine/foundation/callproc.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/startup.h"

namespace {

// Head of a doubly linked list. kFrobInOverlay on a frob tells whether it is linked, so linking or
// unlinking twice changes nothing.
Frob* g_overlayFirst = nullptr;

// The link that points at `frob` in the list starting at `*head`.
Frob** LinkTo(Frob** head, const Frob* frob) {
  Frob** link = head;
  while (*link && *link != frob) link = &(*link)->sibling;
  // Null when the frob is not in the list. updateFrob dereferences the result unchecked, so it
  // must ask only for frobs it has found in that same list.
  return *link ? link : nullptr;
}

// The frobs of a sibling list, first to last: held in place when there are
// few (most lists), so that a frame's walks from the top-most frob down
// allocate nothing.
class SiblingList {
 public:
  explicit SiblingList(Frob* first) {
    for (Frob* f = first; f; f = f->sibling) {
      if (count_ < kInPlace) {
        inPlace_[count_] = f;
      } else {
        // At the 33rd frob the first 32 are copied over, so the vector holds the whole list and
        // operator[] reads from one place.
        if (more_.empty()) more_.assign(inPlace_, inPlace_ + kInPlace);
        more_.push_back(f);
      }
      ++count_;
    }
  }
  std::size_t size() const { return count_; }
  Frob* operator[](std::size_t i) const { return more_.empty() ? inPlace_[i] : more_[i]; }

 private:
  static constexpr std::size_t kInPlace = 32;
  Frob* inPlace_[kInPlace];
  std::vector<Frob*> more_;
  std::size_t count_ = 0;
};

}  // namespace

FrobFrame& Frob_frame() {
  static FrobFrame frame;
  return frame;
}

MonitorView MonitorView_standard(const ShortRect& screen) {
  MonitorView v;
  v.screen = screen;
  v.clip = screen;
  return v;
}

// ---- frobs ----------------------------------------------------------------

Frob::Frob(DisplayObject* t) : target(t) {}

Frob::~Frob() {
  // A frob destroyed while still linked would leave its neighbours, or the list head, pointing at
  // freed memory.
  if (flags & kFrobInOverlay) {
    overlayLift();
    Overlay_unlink(this);
  }
  // Descendants go with the frob, but its own siblings do not: whoever deletes it must first take
  // it out of its sibling list. The next pointer is read before the delete that frees it.
  Frob* child = children;
  children = nullptr;
  while (child) {
    Frob* next = child->sibling;
    delete child;
    child = next;
  }
}

Frob* Frob_New(const MonitorView& view, DisplayObject* target) {
  Frob* f = new Frob(target);
  f->bounds = view.clip;
  return f;
}

void Frob_Delete(Frob* frob) { delete frob; }

void Overlay_link(Frob* frob) {
  if (!frob || (frob->flags & kFrobInOverlay)) return;
  frob->flags |= kFrobInOverlay;
  frob->overlayPrev = nullptr;
  frob->overlayNext = g_overlayFirst;
  if (g_overlayFirst) g_overlayFirst->overlayPrev = frob;
  g_overlayFirst = frob;
}

void Overlay_unlink(Frob* frob) {
  if (!frob || !(frob->flags & kFrobInOverlay)) return;
  if (frob->overlayPrev)
    frob->overlayPrev->overlayNext = frob->overlayNext;
  else
    g_overlayFirst = frob->overlayNext;
  if (frob->overlayNext) frob->overlayNext->overlayPrev = frob->overlayPrev;
  frob->overlayPrev = frob->overlayNext = nullptr;
  frob->flags = static_cast<std::uint8_t>(frob->flags & ~kFrobInOverlay);
}

Frob* Overlay_first() { return g_overlayFirst; }

namespace {

// The lists of areas that ended, kept with their room for the next ones
// (areas nest: each live one has lists of its own).
std::vector<std::unique_ptr<UncoveredArea::Lists>>& SpareLists() {
  static std::vector<std::unique_ptr<UncoveredArea::Lists>> spare;
  return spare;
}

}  // namespace

// Keeps a reference to the start list, which must therefore outlive the area and stay unchanged
// meanwhile.
UncoveredArea::UncoveredArea(const RectList& start) : start_(start) {
  auto& spare = SpareLists();
  if (spare.empty()) {
    lists_ = new Lists;
  } else {
    lists_ = spare.back().release();
    spare.pop_back();
  }
  for (const ShortRect& r : start_) limits_.unite(r);
  if (!limits_.isEmpty()) {
    // The bottom row counts as inside: with limits from row 0 to 479, 479 / 32 = 14, so 15 bands
    // are needed. A spare with more bands than that is used as it is.
    const std::size_t count = rowsOf(limits_.bottom) + 1;
    if (lists_->bands.size() < count) lists_->bands.resize(count);
  }
}

UncoveredArea::~UncoveredArea() {
  // emptied now, kept for their room
  lists_->covered.clear();
  // Cleared one by one rather than dropping the outer vector, which would free the room of every
  // band. Indices left behind would point into the next area's covered list.
  for (std::vector<std::uint32_t>& band : lists_->bands) band.clear();
  SpareLists().emplace_back(lists_);
}

std::size_t UncoveredArea::rowsOf(std::int32_t y) const {
  // y must not lie above the limits' top: a negative result would turn into a huge index. The
  // callers clip to limits_ first.
  return static_cast<std::size_t>((y - limits_.top) / kBandRows);
}

void UncoveredArea::cover(const ShortRect& r) {
  const ShortRect c = r.intersected(limits_);
  if (c.isEmpty()) return;
  const auto index = static_cast<std::uint32_t>(lists_->covered.size());
  lists_->covered.push_back(c);
  // One rectangle is entered in every band it touches: with the top at 0, rows 20 to 70 go into
  // bands 0, 1 and 2.
  for (std::size_t b = rowsOf(c.top), last = rowsOf(c.bottom); b <= last; ++b)
    lists_->bands[b].push_back(index);
}

ShortRect UncoveredArea::coveredBounds(const ShortRect& r) const {
  const ShortRect q = r.intersected(limits_);
  if (q.isEmpty()) return kShortRectEmpty;
  RectList left;
  // Starts from the uncovered area inside the query; the loop below cuts the recorded rectangles
  // out of it and stops early once nothing is left.
  for (const ShortRect& s : start_) left.add(s.intersected(q));
  const std::size_t firstBand = rowsOf(q.top);
  for (std::size_t b = firstBand, last = rowsOf(q.bottom); b <= last && !left.isEmpty(); ++b) {
    for (const std::uint32_t i : lists_->bands[b]) {
      // For example, rows 20 to 70 queried with rows 40 to 100: the later top is 40, so the
      // rectangle is subtracted in band 1 and skipped in band 2.
      const ShortRect& c = lists_->covered[i];
      // each rectangle once: in the first band it shares with the query
      if (rowsOf(std::max(c.top, q.top)) != b || !c.fits(q)) continue;
      left.subtract(c);
    }
  }
  return left.coveredBounds(q);
}

void Frob::computeDirty(UncoveredArea& uncovered, RectList& invalid) {
  const FrobFrame& frame = Frob_frame();
  // A frob in any state but unchanged, or whose frap moved, starts with its whole bounds;
  // otherwise only the part touched by the invalid list counts.
  dirty = bounds;
  if (state == kFrobUnchanged && (!frap || !frame.frapMoved || !frame.frapMoved(frap.get())))
    dirty = invalid.coveredBounds(bounds);
  if (dirty.isEmpty()) {
    flags = static_cast<std::uint8_t>(flags & ~kFrobDirty);
  } else {
    dirty = uncovered.coveredBounds(dirty);
    // what shows through must be repainted below
    if (!(bounds == opaque) && state != kFrobRepaint) invalid.add(dirty);
    flags = static_cast<std::uint8_t>(dirty.isEmpty() ? flags & ~kFrobDirty : flags | kFrobDirty);
  }
  if (!opaque.isEmpty()) {
    // Done after the frob's own dirty part is known, or it would count as hidden by itself. The
    // opaque part also leaves the invalid list, as frobs further down do not show there.
    uncovered.cover(opaque);
    invalid.subtract(opaque);
  }
}

bool Frob::hitTest(HitRecord& record) {
  if (Frob_hitChildren(children, record)) return true;
  if (!target) return false;
  // Asked before the object's own hit test. The walk ends at the first success, so the last object
  // accepted is the one reported; TakesQueriedEvent depends on this for the context it leaves in
  // its query.
  if (record.accepts && !record.accepts(target.get())) return false;
  if (!target->hit(record.mouse)) return false;
  record.target = target.get();
  record.frob = this;
  return true;
}

bool Frob_hitChildren(Frob* first, HitRecord& record) {
  // top-most (latest) first
  const SiblingList list(first);
  for (std::size_t i = list.size(); i-- > 0;) {
    Frob* f = list[i];
    // Skipping a frob skips its subtree too: a child reaching outside its parent's bounds is not
    // hit there.
    if (f->state == kFrobNew || !f->bounds.contains(record.pixel)) continue;
    if (f->hitTest(record)) return true;
  }
  return false;
}

void Frob_prune(Frob* first, bool inherited, const RectList& uncovered, RectList& invalid) {
  UncoveredArea area(uncovered);
  Frob_prune(first, inherited, area, invalid);
}

void Frob_prune(Frob* first, bool inherited, UncoveredArea& uncovered, RectList& invalid) {
  // the list from its last frob to its first: top-most first
  const SiblingList list(first);
  const std::uint8_t counter = Display_frameCounter;
  for (std::size_t i = list.size(); i-- > 0;) {
    Frob* f = list[i];
    bool childrenInherit = inherited;
    if (inherited) {
      // Raises only unchanged frobs; changed, new and stale ones keep their higher state.
      if (f->state < kFrobRepaint) f->state = kFrobRepaint;
    } else if (f->state == kFrobRepaint) {
      childrenInherit = true;
    }
    // Children lie on top of their parent, so their opaque rectangles must be recorded before the
    // parent's dirty part is computed.
    Frob_prune(f->children, childrenInherit, uncovered, invalid);
    // The build did not reach this frob in the current frame: its object is hidden, gone or got
    // another frob. With opaque emptied it hides nothing, and computeDirty adds its visible bounds
    // to the invalid list, so the frobs below, visited later, repaint the gap.
    if (f->stamp != counter) {
      f->state = kFrobStale;
      f->opaque = kShortRectEmpty;
    }
    if (f->flags & kFrobDrawn) f->computeDirty(uncovered, invalid);
  }
}

void Frob_paintList(Frob** holder, Pict& canvas, RectList& dirty) {
  Frob** link = holder;
  while (*link) {
    Frob* f = *link;
    // The link stays where it is after the removal, so the next round looks at the frob that
    // followed.
    if (f->state == kFrobStale) {
      *link = f->sibling;
      f->sibling = nullptr;
      delete f;
      continue;
    }
    if ((f->flags & kFrobDrawn) && ((f->flags & kFrobDirty) || dirty.intersects(f->bounds))) {
      // What the frobs below painted inside this one's bounds was painted
      // over it: it is painted again there, besides its own dirty part. (A
      // frob below paints the bounding box of what it must repaint, which
      // may reach far beyond the areas that made it dirty.)
      ShortRect area = (f->flags & kFrobDirty) ? f->dirty.intersected(f->bounds) : kShortRectEmpty;
      // The result is one bounding box: an own part in columns 10 to 20 and a painted part in
      // columns 50 to 60 give 10 to 60.
      area.unite(dirty.coveredBounds(f->bounds));
      f->dirty = area;
      f->flags = static_cast<std::uint8_t>(area.isEmpty() ? f->flags & ~kFrobDirty : f->flags | kFrobDirty);
      Callproc_runAll();
      // overlayNext is read after overlayLift returns, so a lift must not unlink its frob: that
      // clears the pointer and would end the walk early.
      for (Frob* o = Overlay_first(); o; o = o->overlayNext) {
        if (o != f && (o->flags & kFrobDrawn) && o->bounds.fits(f->bounds)) o->overlayLift();
      }
      if (f->target) f->target->paint(canvas, *f, dirty);
      // what was drawn goes to the window with the rest
      if (f->flags & kFrobDirty) dirty.add(f->dirty.intersected(f->bounds));
    }
    // With the frap released, updateFrob counts the frob as drawn next frame only if it has been
    // given one again by then.
    f->frap = nullptr;
    f->state = kFrobUnchanged;
    Frob_paintList(&f->children, canvas, dirty);
    link = &f->sibling;
  }
}

// ---- display objects --------------------------------------------------------

const TypeRecord* Types_displayObject() {
  static constinit EngineTypeHandle handle("display object");
  return handle.get();
}

DisplayObject::DisplayObject() : DisplayObject(Types_displayObject()) {}

// The stamp reads as last frame's, so the first updateFrob does search the list for a frob. The
// cast wraps: at counter 0 the stamp is 255.
DisplayObject::DisplayObject(const TypeRecord* type)
    : Thing(type), stamp_(static_cast<std::uint8_t>(Display_frameCounter - 1)) {}

// Of the flags only visibility is carried over, so a copy starts without kClips. The marker starts
// at its default, and the handler list is shared, not duplicated.
DisplayObject::DisplayObject(const DisplayObject& other)
    : Thing(other),
      flags_(static_cast<std::uint8_t>(other.flags_ & kVisible)),
      stamp_(static_cast<std::uint8_t>(Display_frameCounter - 1)),
      handlers_(other.handlers_) {}

DisplayObject::~DisplayObject() = default;

// Modes 0 and 1 clear and set the flag, 3 reads it, and an unknown mode gives -1. Other name ids
// go to Thing.
int DisplayObject::stateValueMode(int mode, std::int16_t nameId) {
  std::uint8_t bit = 0;
  if (nameId == kVisibleNameId) bit = kVisible;
  if (nameId == kClipsNameId) bit = kClips;
  if (!bit) return Thing::stateValueMode(mode, nameId);
  switch (mode) {
    case 0:
    case 1:
      flags_ = static_cast<std::uint8_t>(mode ? flags_ | bit : flags_ & ~bit);
      return mode;
    case 2:
      return 2;  // a flag is never unset
    case 3:
      return (flags_ & bit) ? 1 : 0;
    default:
      return -1;
  }
}

Thing* DisplayObject::copy() { return clone(); }

DisplayObject* DisplayObject::clone() { return new DisplayObject(*this); }

Frob* DisplayObject::makeFrob(const MonitorView& view, Frob* reuse) {
  return reuse ? reuse : Frob_New(view, this);
}

void DisplayObject::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  // On false, cursor.current was not set, so child() must not be called. The children are not
  // visited, and frobs they had here go stale in the prune.
  if (!updateFrob(view, cursor)) return;
  FrobCursor child = cursor.child();
  buildChildFrobs(view, child);
}

bool DisplayObject::updateFrob(MonitorView& view, FrobCursor& cursor) {
  FrobFrame& frame = Frob_frame();
  // 1. invisible: neither the object nor its children
  if (!visible()) return false;
  // 2. the frob of the last frame, after the insertion point first
  Frob* old = nullptr;
  bool beforeInsert = false;
  // An object last stamped earlier has no frob left to find, since the paint walk deleted it as
  // stale. The cast matters at the wrap: with the counter at 0, last frame's stamp is 255, which a
  // plain -1 would not match.
  if (stamp_ == Display_frameCounter || stamp_ == static_cast<std::uint8_t>(Display_frameCounter - 1)) {
    // When the order is the same as last frame, the match is the first frob looked at. Frobs
    // passed over stay in front of the insertion point, where the second search finds them if
    // their objects come later.
    for (Frob* f = *cursor.insert; f && !old; f = f->sibling) {
      if (f->target.get() == this) old = f;
    }
    if (!old) {
      for (Frob* f = *cursor.head; f && f != *cursor.insert && !old; f = f->sibling) {
        if (f->target.get() == this) old = f;
      }
      beforeInsert = old != nullptr;
    } else if (!(old->flags & kFrobDepthOrdered)) {
      // found at or after the insertion point: the point moves to it
      cursor.insert = LinkTo(cursor.insert, old);
    }
  }
  // 3. the frob
  Frob* f = makeFrob(view, old);
  if (!f) return false;
  // 4. placement
  if (!(f->flags & kFrobDepthOrdered)) {
    // If makeFrob returned a different frob than the old one, the old one stays in the list
    // unstamped and is pruned as stale.
    if (f != old) {
      f->sibling = *cursor.insert;
      *cursor.insert = f;
    } else if (beforeInsert) {
      // out of order: repainted whole at its new place
      if (f->state == kFrobUnchanged) f->state = kFrobRepaint;
      Frob** at = LinkTo(cursor.head, f);
      // The insertion point may be f's own sibling field, when f was the frob placed just before.
      // Left there, f would be linked to itself, so the point moves back to the link that led to
      // f.
      const bool insertWasAfter = cursor.insert == &f->sibling;
      *at = f->sibling;
      if (insertWasAfter) cursor.insert = at;
      f->sibling = *cursor.insert;
      *cursor.insert = f;
    }
  } else {
    if (f == old) {
      Frob** at = LinkTo(cursor.head, f);
      if (cursor.insert == &f->sibling) cursor.insert = at;
      *at = f->sibling;
      f->sibling = nullptr;
    }
    Frob** link = cursor.insert;
    // Goes past frobs without depth order and those as far back or further. With keys 90, 50 and
    // 20, a new 50 lands between 50 and 20, so among equals the later one is painted on top.
    while (*link && (!((*link)->flags & kFrobDepthOrdered) || (*link)->depthKey() >= f->depthKey()))
      link = &(*link)->sibling;
    f->sibling = *link;
    *link = f;
  }
  // 5. change
  if (f->marker != marker_) {
    // markChanged rounds the marker up to an even number and this makes it odd again: 7 becomes 8,
    // differs from the frob's 7, and both end at 9. Marking twice before an update still gives 8.
    marker_ = f->marker = static_cast<std::uint8_t>(marker_ | 1);
    if (f->state < kFrobChanged) f->state = kFrobChanged;
  }
  // 6. stamps, drawn flag and the frap
  f->stamp = stamp_ = Display_frameCounter;
  const bool drawn = f->frap && !f->bounds.isEmpty();
  f->flags = static_cast<std::uint8_t>(drawn ? f->flags | kFrobDrawn : f->flags & ~kFrobDrawn);
  if (f->frap && frame.addFrapAt)
    frame.addFrapAt(f->frap.get(), f->bounds);
  else if (f->frap && frame.addFrap)
    frame.addFrap(f->frap.get());
  // 7. clipping for the children
  if (clips()) view.clip.intersect(f->bounds);
  // 8.
  cursor.current = f;
  // A depth-ordered frob does not move the point, so its next sibling is sorted from the same
  // place, or goes in front of it if it has no depth order.
  if (!(f->flags & kFrobDepthOrdered)) cursor.insert = &f->sibling;
  return true;
}

void DisplayObject::buildChildFrobs(MonitorView& view, FrobCursor& cursor) {
  // updateFrob narrows the shared view's clip to a clipping child's bounds. Resetting it for each
  // child keeps one sibling from clipping the next.
  const ShortRect clip = view.clip;
  for (Entry* e = firstEntry(); e; e = e->next()) {
    Thing* value = e->value();
    DisplayObject* child = value ? value->asDisplayObject() : nullptr;
    if (!child) continue;
    view.clip = clip;
    child->buildFrobs(view, cursor);
  }
  view.clip = clip;
}

// ---- natives --------------------------------------------------------------

std::uint8_t DisplayObject_objectNew(ExecutionContext* context) {
  RefPtr<Thing> object(new DisplayObject());
  return ValueStack_PushNamed(context, object.get());
}

namespace {

// Touches no frob. A hidden object is no longer stamped by the next build, which makes the prune
// drop its frob and repaint what lay beneath.
std::uint8_t SetVisible(ExecutionContext* context, bool on) {
  auto* object = ValueStack_Operand<DisplayObject>(0, Types_displayObject());
  if (!object) return 0;
  object->setVisible(on);
  return context->returnTop();
}

}  // namespace

std::uint8_t DisplayObject_objectShow(ExecutionContext* context) { return SetVisible(context, true); }
std::uint8_t DisplayObject_objectHide(ExecutionContext* context) { return SetVisible(context, false); }

void Display_registerObjectNatives() {
  Natives_add("objectNew", &DisplayObject_objectNew);
  Natives_add("objectShow", &DisplayObject_objectShow);
  Natives_add("objectHide", &DisplayObject_objectHide);
}
