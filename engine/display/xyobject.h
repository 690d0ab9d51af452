// 3D objects, containers and 2D objects as the display needs them.
//
// `XyzObject` is the base of everything in a space: it adds the BUMPABLE
// flag; a `Container` holds objects as its entries and is what viewpoints
// name as their space (the world layer adds its movers, walls and rooms on
// top). `XyObject` is the base of everything that lies in a flat 2D space:
// shapes, pictures, monitors. Its coordinates are 24.8 fixed point of a
// virtual 640 x 480 screen with y measured upwards.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/display/displayobject.h"

// ---- 3D objects and containers --------------------------------------------

// One move tested against a space (the world layer defines it).
class Motion;
class Bitmap;
class Pict;
class XyObject;

class XyzObject : public DisplayObject {
 public:
  static constexpr std::int16_t kBumpableId = -18;

  XyzObject();
  explicit XyzObject(const TypeRecord* type);
  XyzObject(const XyzObject& other) = default;

  int stateValueMode(int mode, std::int16_t nameId) override;
  // The type's name, "{\n", the flag lines, "} ".
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;

  bool bumpable() const { return bumpable_; }
  bool isBumpable() const { return bumpable_ && nesting == 0; }
  void setBumpable(bool on) { bumpable_ = on; }
  // Slot 26: tests a move against the object. A plain object or container
  // passes it on to every entry that is a 3D object, in entry order; walls,
  // triggers and movers answer it themselves.
  virtual void collide(Motion& motion);
  // "is BUMPABLE" / "isn't BUMPABLE", "is VISIBLE" / "isn't VISIBLE", each
  // on its own line indented by `indent`, then the entries.
  void describeFlags(std::ostream& out, int indent);

 protected:
  bool bumpable_ = true;
};

class Container : public XyzObject {
 public:
  Container();
  explicit Container(const TypeRecord* type);
  Container(const Container& other) = default;
  DisplayObject* clone() override;
  Thing* copy() override;
};

const TypeRecord* Types_xyzObject();
const TypeRecord* Types_container();

// ---- 2D objects -------------------------------------------------------------

// Lower-left corner and size, 24.8.
struct XyRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  static XyRect fromCornerAndSize(Point corner, Point size) { return {corner.x, corner.y, size.x, size.y}; }
  Point corner() const { return {x, y}; }
  // Sums and differences wrap as 32-bit fixed-point cells do.
  Point farCorner() const {
    return {Geometry_wrap32(std::int64_t{x} + width), Geometry_wrap32(std::int64_t{y} + height)};
  }
  void setFarCorner(Point p) {
    width = Geometry_wrap32(std::int64_t{p.x} - x);
    height = Geometry_wrap32(std::int64_t{p.y} - y);
  }
  bool operator==(const XyRect&) const = default;
};

// A frob that shows no picture of its own while the mouse holds its object
// (the cursor draws the object).
constexpr std::uint8_t kFrobHeld = 0x08;

// The frob of a 2D object: what it was made for.
class XyFrob : public Frob {
 public:
  explicit XyFrob(DisplayObject* target) : Frob(target) {}
  XyFrob* asXyFrob() final { return this; }
  // The part of the bounds that a picture without see-through pixels
  // covers.
  virtual ShortRect coveredPart() const { return bounds; }
  // Paints the object's picture through the frob's own projection; false
  // leaves it to the object (seen straight on).
  virtual bool paintPicture(Bitmap* /*source*/, Pict& /*canvas*/, XyObject& /*object*/, RectList& /*dirty*/) {
    return false;
  }
  // The point moves into the object's content frame (by content origin
  // minus corner); inside the object's size, edges included, its children
  // and then the object are tested there. A miss puts the point back.
  bool hitTest(HitRecord& record) override;
  Point madeCorner;
  Point madeSize;
  // The object's whole rectangle on the screen in pixels, edges included,
  // which may reach past the 16-bit range that `spare` is cut to; empty
  // when not known.
  Rect screenRect;
};

class XyObject : public DisplayObject {
 public:
  // Property ids.
  static constexpr std::int16_t kHotspotPlaceId = -152;
  static constexpr std::int16_t kCornerId = -186;
  static constexpr std::int16_t kFarCornerId = -59;
  static constexpr std::int16_t kHotspotId = -88;
  static constexpr std::int16_t kSizeId = -174;
  static constexpr std::int16_t kXId = -230;
  static constexpr std::int16_t kYId = -234;
  static constexpr std::int16_t kWidthId = -226;
  static constexpr std::int16_t kHeightId = -86;
  static constexpr std::int16_t kTileSizeId = -199;
  // State value ids of the four state bytes and of the byte -172.
  static constexpr std::int16_t kStateIds[4] = {-68, -69, -4, -6};
  static constexpr std::int16_t kState172Id = -172;
  // Events of the fallback.
  static constexpr std::int16_t kEventMouseHeld = -127;
  static constexpr std::int16_t kEventMouseMoved = -128;
  static constexpr std::int16_t kEventMouseReleased = -129;
  static constexpr std::int16_t kEventObjectNameId = -42;

  XyObject();
  XyObject(const TypeRecord* type, const XyRect& rect);
  XyObject(const XyObject& other);
  ~XyObject() override;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The type's name, " from " x,y " to " x2,y2 " {\n", the hotspot line,
  // the entries, "} ".
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  DisplayObject* clone() override;
  int hasBuiltinEvent(std::int16_t eventId) override;
  int runBuiltinEvent(std::int16_t eventId, Thing* parameter) override;
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;

  // Slot 25: the size (pictures answer their source's).
  virtual Point size() { return {rect_.width, rect_.height}; }
  // Slot 26: works out the hotspot (and whatever it depends on) before it
  // is used; `fromPicture` asks a picture to take its source's hotspot.
  virtual void prepare(bool fromPicture);
  // The frob's hit test of the object: the point as `hit` takes it, the
  // screen pixel and the frob it was drawn through. Objects whose drawing
  // is not their whole box answer by the pixels they paint.
  virtual bool hitOnScreen(Point seen, XyFrob& /*frob*/, ShortPoint /*pixel*/) { return hit(seen); }

  // What event fallback does (query: only whether it would).
  int eventFallback(std::int16_t eventId, Thing* parameter, bool query);
  // Where the object's button and key events find their handler (a point
  // in pixels, y upward): its hotspot's place, or the pointer's for a mouse
  // target that follows the pointer by itself.
  ShortPoint judgedPlace();

  const XyRect& rect() const { return rect_; }
  Point origin() const { return origin_; }
  void setOrigin(Point p) { origin_ = p; }
  Point hotspot() {
    ensureHotspot();
    return hotspot_;
  }
  void ensureHotspot() {
    if (!hotspotReady_) prepare(false);
  }
  bool hotspotReady() const { return hotspotReady_ != 0; }
  void setHotspotReady(bool on) { hotspotReady_ = on ? 1 : 0; }
  bool hotspotFixed() const { return hotspotFixed_ != 0; }
  void setHotspotFixed(bool on) { hotspotFixed_ = on ? 1 : 0; }
  bool mouseHeld() const { return mouseHeld_ != 0; }
  std::uint8_t stateByte(int k) const { return states_[k]; }
  // Painting the object's picture clears the byte -172.
  void clearState172() { state172_ = 0; }
  void setStateByte(int k, std::uint8_t v) { states_[k] = v; }
  Point tileSize() const { return tile_; }
  // A different point is stored and the object marked changed.
  void setTileSize(Point p) {
    if (p == tile_) return;
    tile_ = p;
    markChanged();
  }
  Thing* delegate() const { return delegate_.get(); }
  void setDelegate(Thing* d) { delegate_ = d; }

  // Moves the corner (the old and new places on the screen are repainted).
  void moveTo(Point corner);
  // The hotspot scales with the size.
  void setSize(Point size);
  // The hotspot stays on the same place of the parent.
  void resizeKeepingHotspot(Point size);
  // The rectangle moves around the hotspot's place.
  void setHotspot(Point hotspot);
  // The hotspot value itself (no move): for subclasses that compute it.
  void storeHotspot(Point hotspot) { hotspot_ = hotspot; }
  // Marks the display state changed (the frob update notices).
  void markDisplayChanged() { markChanged(); }

 protected:
  // The hotspot part of the describe text (tile size and flags come before
  // it in subclasses).
  void describeRange(std::ostream& out) const;
  // " at x,y:x2,y2": the corner and the far corner, in units.
  void describeCorners(std::ostream& out) const;
  // One "LABEL: x,y" line of the describe text, in pixels.
  static void describePoint(std::ostream& out, int indent, const char* label, Point p);
  // The describe text's end: the entries and the closing brace.
  void describeEnd(std::ostream& out, int indent);

  XyRect rect_;
  Point origin_;
  std::uint8_t states_[4] = {0, 0, 0, 0};
  Point tile_;
  RefPtr<Thing> delegate_;
  Point hotspot_;
  std::uint8_t hotspotReady_ = 0;
  std::uint8_t hotspotFixed_ = 0;
  std::uint8_t state172_ = 0;
  std::uint8_t mouseHeld_ = 0;
  bool inFallback_ = false;
};

const TypeRecord* Types_xyObject();

// The whole rectangle of a frob's object on the screen in pixels, edges
// included: a 2D object's 32-bit one when known, else the frob's `spare`.
Rect Frob_fullRect(Frob& frob);

// Pixels of the current display (w x h) from a 24.8 point of the virtual
// 640 x 480 screen: with `upward` 255 is added first; with `flip` y
// becomes h - y.
Point toScreenPixels(Point p, bool upward, bool flip);
// The display's size in pixels.
Point Display_pixelSize();

// The object's corner in the coordinates of the screen it lies on: the
// corners of every enclosing 2D object are added. Walls extend the walk
// through a hook (false stops it).
using ScreenPositionStep = bool (*)(Thing* container, Point* position);
void XyObject_setScreenPositionStep(ScreenPositionStep step);
Point XyObject_screenPosition(XyObject* object);

void XyObject_registerNatives();

// The frob of a 2D object seen from the side or lying flat (the world
// layer makes it); null when nothing of the object shows. Objects seen
// straight on keep the plain frob.
using XyProjectedFrobMaker = XyFrob* (*)(XyObject* object, const MonitorView& view, Point size);
void XyObject_setProjectedFrobMaker(XyProjectedFrobMaker maker);
