// Display objects and frobs: every script object that can be drawn or can
// take events is a `DisplayObject`; each frame every visible object gets one
// `Frob`, a node of the display tree that records where it draws, whether
// it changed and what it covers. The walks over the tree build it from the
// objects, work out what must be repainted (prune), paint, and answer hit
// tests.
//
// What the walks need of the frame (the fraps it lays out and whether their
// colours moved) comes through `FrobFrame`, which the frame pipeline fills
// in; the frame counter is the display's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/display/geometry.h"
#include "engine/display/plane_mapping.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/objects.h"

class DisplayObject;
class ExecutionContext;
class Frap;
class Pict;
class XyFrob;

// The state value ids of the display-object flags.
constexpr std::int16_t kVisibleNameId = -221;
constexpr std::int16_t kClipsNameId = -31;

// What a display object is built and hit-tested against: the viewpoint, the
// plane rectangle (16.16 slopes), the screen and the clip rectangle.
struct MonitorView {
  ViewPosition viewpoint = kStandardViewPosition;
  Rect plane = kStandardPlane;
  ShortRect screen{0, 0, 639, 479};
  ShortRect clip{0, 0, 639, 479};
};
MonitorView MonitorView_standard(const ShortRect& screen);

// The frame counter is the display's (Display_frameCounter).
struct FrobFrame {
  // The frame lays out this frap's colours this frame.
  void (*addFrap)(Frap* frap) = nullptr;
  // Whether the frap's colours moved this frame.
  bool (*frapMoved)(Frap* frap) = nullptr;
  // As addFrap, with the frob's bounds (the frame weighs fraps by the width
  // they cover); taken instead of addFrap when set.
  void (*addFrapAt)(Frap* frap, const ShortRect& bounds) = nullptr;
};
FrobFrame& Frob_frame();

// Frob states.
constexpr std::uint8_t kFrobUnchanged = 0;
constexpr std::uint8_t kFrobRepaint = 1;  // inherited by every descendant
constexpr std::uint8_t kFrobChanged = 2;
constexpr std::uint8_t kFrobNew = 3;    // skipped by hit tests
constexpr std::uint8_t kFrobStale = 4;  // deleted by the paint walk
// Frob flags.
constexpr std::uint8_t kFrobDrawn = 0x01;
constexpr std::uint8_t kFrobBuilt = 0x02;
constexpr std::uint8_t kFrobInOverlay = 0x04;
constexpr std::uint8_t kFrobDepthOrdered = 0x40;
constexpr std::uint8_t kFrobDirty = 0x80;

struct HitRecord {
  DisplayObject* target = nullptr;  // out
  class Frob* frob = nullptr;       // out
  Point mouse;                      // 24.8, y upward
  ShortPoint pixel;
  // Whether the object takes the event; null takes every object.
  bool (*accepts)(DisplayObject* object) = nullptr;
  const Rect* plane = nullptr;
  const ShortRect* screen = nullptr;
};

// The part of the screen that no opaque frob above has covered yet, while
// the prune walks from the top-most frob down: the area it started from and
// the opaque rectangles recorded since, kept by the rows they cover.
// Recording costs no list work; a query subtracts only the recorded
// rectangles that share rows with it, so a frame stays linear in its frobs
// (answers are those of subtracting each rectangle from the area in turn).
// Its lists are taken from a spare store and given back at its end, so that
// a frame after the first allocates nothing for them.
class UncoveredArea {
 public:
  explicit UncoveredArea(const RectList& start);
  ~UncoveredArea();
  UncoveredArea(const UncoveredArea&) = delete;
  UncoveredArea& operator=(const UncoveredArea&) = delete;
  void cover(const ShortRect& r);
  // The smallest rectangle holding the uncovered pixels inside `r`.
  ShortRect coveredBounds(const ShortRect& r) const;

  struct Lists {
    std::vector<ShortRect> covered;
    // per band of kBandRows rows from the limits' top: the recorded
    // rectangles reaching into it
    std::vector<std::vector<std::uint32_t>> bands;
  };

 private:
  std::size_t rowsOf(std::int32_t y) const;

  const RectList& start_;
  ShortRect limits_ = kShortRectEmpty;  // the start area's bounds
  static constexpr std::int32_t kBandRows = 32;
  Lists* lists_;
};

class Frob {
 public:
  explicit Frob(DisplayObject* target);
  virtual ~Frob();
  Frob(const Frob&) = delete;
  Frob& operator=(const Frob&) = delete;

  // Slot 1: what of the frob must be painted, given the still uncovered
  // area and the list of areas to repaint.
  virtual void computeDirty(UncoveredArea& uncovered, RectList& invalid);
  // Slots 2 and 3: overlay frobs (sprites) step aside before something
  // under them is painted.
  virtual void overlayPrepare() {}
  virtual void overlayLift() {}
  // Slot 4.
  virtual bool hitTest(HitRecord& record);
  // The depth key of a depth-ordered frob (larger is further back).
  virtual std::int32_t depthKey() const { return 0; }
  // The frob of a 2D object, or null (asked of every frob every frame).
  virtual XyFrob* asXyFrob() { return nullptr; }

  Kept<Frap> frap;
  ShortRect bounds = kShortRectEmpty;
  ShortRect opaque = kShortRectEmpty;
  ShortRect dirty = kShortRectEmpty;
  Frob* sibling = nullptr;
  Frob* children = nullptr;
  Kept<DisplayObject> target;
  std::uint8_t state = kFrobNew;
  std::uint8_t stamp = 0;
  std::uint8_t marker = 1;
  std::uint8_t flags = kFrobBuilt;
  ShortRect spare = kShortRectEmpty;
  // the overlay list
  Frob* overlayPrev = nullptr;
  Frob* overlayNext = nullptr;
};

// A frob whose bounds are the view's clip rectangle, covering nothing.
Frob* Frob_New(const MonitorView& view, DisplayObject* target);
// Destroys a frob and its subtree.
void Frob_Delete(Frob* frob);

// The overlay list: frobs that must step aside before what overlaps them
// is painted.
void Overlay_link(Frob* frob);
void Overlay_unlink(Frob* frob);
Frob* Overlay_first();

// Where the next frob of a child list goes while the tree is built.
struct FrobCursor {
  Frob** head = nullptr;
  Frob** insert = nullptr;
  Frob* current = nullptr;
  static FrobCursor root(Frob** holder) { return {holder, holder, nullptr}; }
  FrobCursor child() const { return {&current->children, &current->children, nullptr}; }
};

class DisplayObject : public Thing {
 public:
  static constexpr std::uint8_t kVisible = 0x01;
  static constexpr std::uint8_t kClips = 0x02;

  DisplayObject();
  explicit DisplayObject(const TypeRecord* type);
  DisplayObject(const DisplayObject& other);
  ~DisplayObject() override;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Thing* copy() override;
  DisplayObject* asDisplayObject() final { return this; }

  // Slot 18.
  virtual DisplayObject* clone();
  // Slot 19: the object handles an event itself.
  virtual int hasBuiltinEvent(std::int16_t /*eventId*/) { return 0; }
  // The same slot run for the event (its built-in handling).
  virtual int runBuiltinEvent(std::int16_t /*eventId*/, Thing* /*parameter*/) { return 0; }
  // The same with the context the handling runs in (what the event bound).
  virtual int runBuiltinEventIn(ExecutionContext* /*context*/, std::int16_t eventId, Thing* parameter) {
    return runBuiltinEvent(eventId, parameter);
  }
  // Slot 21.
  virtual void buildFrobs(MonitorView& view, FrobCursor& cursor);
  // Slot 22: the reused frob when one is given, else a new one.
  virtual Frob* makeFrob(const MonitorView& view, Frob* reuse);
  // Slot 23.
  virtual void paint(Pict& /*canvas*/, Frob& /*frob*/, RectList& /*dirty*/) {}
  // Slot 24.
  virtual bool hit(Point /*mouse*/) { return true; }
  // Slot 20's own part: names the object binds in the context of a When
  // handler found for one of its events.
  virtual void bindHandlerNames(ExecutionContext* /*context*/) {}

  bool updateFrob(MonitorView& view, FrobCursor& cursor);
  void buildChildFrobs(MonitorView& view, FrobCursor& cursor);

  bool visible() const { return (flags_ & kVisible) != 0; }
  void setVisible(bool on) {
    flags_ = static_cast<std::uint8_t>(on ? flags_ | kVisible : flags_ & ~kVisible);
  }
  bool clips() const { return (flags_ & kClips) != 0; }
  // The object looks different: the frob update notices.
  void markChanged() { marker_ = static_cast<std::uint8_t>((marker_ + 1) & ~1); }
  std::uint8_t marker() const { return marker_; }
  std::uint8_t stamp() const { return stamp_; }
  // The head of the object's When-handler list (copies share it).
  RefPtr<RefObject>& handlerList() { return handlers_; }
  std::uint8_t nesting = 0;

 protected:
  std::uint8_t flags_ = kVisible | kClips;
  std::uint8_t marker_ = 0;
  std::uint8_t stamp_;
  RefPtr<RefObject> handlers_;
};

// The type of plain display objects (null before the tables are bound).
const TypeRecord* Types_displayObject();

// The walks. Prune: the uncovered area starts as the whole screen (the
// list is left as it is), the invalid list holds what must be repainted
// anyway.
void Frob_prune(Frob* first, bool inherited, const RectList& uncovered, RectList& invalid);
void Frob_prune(Frob* first, bool inherited, UncoveredArea& uncovered, RectList& invalid);
// Paints the list at `*holder` (bottom to top, children on top of their
// parent) and deletes stale frobs.
void Frob_paintList(Frob** holder, Pict& canvas, RectList& dirty);
// The top-most frob under the record's pixel that takes the event.
bool Frob_hitChildren(Frob* first, HitRecord& record);

// Natives of the plain display-object type.
std::uint8_t DisplayObject_objectNew(ExecutionContext* context);
std::uint8_t DisplayObject_objectShow(ExecutionContext* context);
std::uint8_t DisplayObject_objectHide(ExecutionContext* context);
void Display_registerObjectNatives();
