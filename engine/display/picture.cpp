/*
 * Shows bitmaps and tile maps as script objects on the display, and holds the natives that make
 * them. Both kinds of object turn into frobs for a view: a Picture becomes either the mouse
 * cursor's sprite or an ordinary frob whose dirty area paint fills, and a PictureTile makes one
 * Picture for each tile and passes the view on to those. paint and hit must agree on tiling and
 * mirroring, or the mouse would meet other pixels than those drawn. paint leaves the source's
 * level in sourceLevel_, and the next makeFrob compares against it.
 */
#include "engine/display/picture.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "engine/display/display_pipeline.h"
#include "engine/display/events.h"
#include "engine/display/frap.h"
#include "engine/display/geometry.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/display/sprite.h"
#include "engine/display/warp.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

// Object coordinates have 256 units to a pixel: a bitmap 100 pixels wide at its own size makes an
// object 25600 units wide.
constexpr std::int32_t kPx = 256;

Point PictureSize(Bitmap* source) {
  if (!source) return {};
  RefPtr<Pict> p;
  source->picture(p);
  return p ? Point{p->width(), p->height()} : Point{};
}

void SetBitmap(RefObject* owner, std::int16_t, RefObject* value) {
  auto* picture = dynamic_cast<Picture*>(static_cast<Thing*>(owner));
  auto* bitmap = dynamic_cast<BitmapValue*>(static_cast<Thing*>(value));
  if (!bitmap) {
    Thing::checkType(static_cast<Thing*>(value), Types_bitmapValue());
    return;
  }
  if (picture) picture->setSource(bitmap->bitmap());
}

void SetTileMap(RefObject* owner, std::int16_t, RefObject* value) {
  auto* tile = dynamic_cast<PictureTile*>(static_cast<Thing*>(owner));
  auto* map = dynamic_cast<TileMap*>(static_cast<Thing*>(value));
  if (!map) {
    Thing::checkType(static_cast<Thing*>(value), Types_tileMap());
    return;
  }
  if (tile) tile->setTileMap(map);
}

// Whether the screen is seen from the standard view. A 2D object's frobs are
// made from a view moved to the object's corner (`corner`, from its origin);
// that move is taken back first.
bool IsStandardView(const MonitorView& view, Point corner) {
  const ViewPosition& v = view.viewpoint;
  return v.x + corner.x == kStandardViewPosition.x && v.y == kStandardViewPosition.y &&
         v.z + corner.y == kStandardViewPosition.z && v.direction == kStandardViewPosition.direction &&
         v.tilt == 0 && view.plane == kStandardPlane;
}

}  // namespace

// Maps a coordinate on an endless row of repetitions to one inside n. With n = 4 the period is 8:
// 5 folds to 1, or to 2 when mirrored; -1 first becomes 7, then 3, or 0 when mirrored. A size of
// zero or less answers 0, which also keeps zero out of the division.
std::int32_t Picture_foldCoordinate(std::int32_t c, std::int32_t n, bool mirror) {
  if (n <= 0) return 0;
  const std::int32_t period = 2 * n;
  std::int32_t k = c % period;
  if (k < 0) k += period;
  if (k < n) return k;
  return mirror ? period - 1 - k : k - n;
}

// ---- Picture ------------------------------------------------------------------

Picture::Picture(Bitmap* source, const XyRect& rect, bool autosizing)
    : XyObject(Types_picture(), rect), source_(source) {
  states_[0] = 1;  // flipping alternate tiles horizontally
  states_[1] = 0;
  states_[2] = 1;  // autocursorable
  states_[3] = autosizing ? 1 : 0;
}

// Opacity is kept in the bitmap's Pict, not in this object, so changing it also affects other
// pictures of the same bitmap. Without a source or a picture the base class answers. The value is
// written, and the change marked, only when it differs from what the Pict holds.
int Picture::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kOpaqueId || !source_) return XyObject::stateValueMode(mode, nameId);
  RefPtr<Pict> p;
  source_->picture(p);
  if (!p) return XyObject::stateValueMode(mode, nameId);
  bool opaque = p->transparent == 0;
  const int answer = StateValue_ApplyToFlag(mode, &opaque);
  const std::int32_t transparent = opaque ? 0 : 1;
  if (transparent != p->transparent) {
    p->transparent = transparent;
    markChanged();
  }
  return answer;
}

Entry* Picture::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kBitmapId) return getBuiltinProperty(nameId);
  return XyObject::getMember(nameId, typeNumber);
}

Entry* Picture::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kBitmapId) return XyObject::getBuiltinProperty(nameId);
  RefPtr<Thing> v(BitmapValue_New(source_.get()));
  return Values_FreshProperty(this, nameId, v.get(), &SetBitmap);
}

void Picture::setSource(Bitmap* source) {
  if (source == source_.get()) return;
  // The extra reference keeps the new bitmap alive while the object is resized, before source_
  // holds it.
  RefPtr<Bitmap> keep(source);
  if (autosizing()) {
    const Point px = PictureSize(source);
    resizeKeepingHotspot({px.x * kPx, px.y * kPx});
  }
  source_ = source;
  // The hotspot goes to the middle of the rectangle, so this has to follow the resize.
  prepare(false);
  markChanged();
}

void Picture::describe(std::ostream& out, int indent) {
  ensureHotspot();
  out << className();
  auto* file = dynamic_cast<BitmapFile*>(source_.get());
  if (file && !dynamic_cast<CmsBitmap*>(file) && file->filePict())
    out << " of " << file->filePict()->fileName().c_str();
  describeRange(out);
  out << "{\n";
  describePoint(out, indent + 4, "TILESIZE", tile_);
  describePoint(out, indent + 4, "HOTSPOT", hotspot_);
  const char* flags[] = {"flippingAlternateTiles", "autocursorable", "autosizing"};
  const std::uint8_t values[] = {states_[0], states_[2], states_[3]};
  for (int k = 0; k < 3; ++k) {
    Describe_Indent(out, indent + 4);
    out << (values[k] ? "is " : "is not ") << flags[k] << "\n";
  }
  describeEnd(out, indent);
}

DisplayObject* Picture::clone() { return new Picture(*this); }
Thing* Picture::copy() { return clone(); }

Point Picture::size() { return PictureSize(source_.get()); }

void Picture::prepare(bool fromPicture) {
  RefPtr<Pict> p;
  if (fromPicture && source_) source_->picture(p);
  if (p && p->width() > 0 && p->height() > 0) {
    // The bitmap's hotspot is scaled from pixels to object units, with y turned over because
    // picture rows count from the bottom. For a 100 x 50 picture on 25600 x 12800 units, hotspot
    // (10, 9) becomes x = 10 * 256 = 2560 and y = (50 - 9 - 1) * 256 = 10240.
    hotspot_.x = static_cast<std::int32_t>(std::int64_t{p->hotspotX} * rect_.width / p->width());
    hotspot_.y =
        static_cast<std::int32_t>(std::int64_t{p->height() - p->hotspotY - 1} * rect_.height / p->height());
  } else {
    hotspot_ = {rect_.width / 2, rect_.height / 2};
  }
  hotspotReady_ = 1;
}

// There are three outcomes with a source: the cursor's sprite, the plain base frob while the mouse
// holds the picture, or a frob whose opaque area and colours are set from the source. The order
// matters, since a held picture that is the cursor must still take the first.
Frob* Picture::makeFrob(const MonitorView& view, Frob* reuse) {
  if (!source_) return XyObject::makeFrob(view, reuse);
  // The mouse cursor's picture (the shown screen's mouse target) at its own
  // size becomes the cursor sprite, also while the mouse holds it: the cursor
  // draws held objects, and only a drawn cursor lets the mouse into the
  // display (so the hold that starts outside it can end).
  ScreenInput* shown = Events_currentScreen();
  const Point px = PictureSize(source_.get());
  if (shown && shown->mouseTarget.get() == this && autocursorable() &&
      IsStandardView(view, {rect_.x - origin_.x, rect_.y - origin_.y}) && rect_.width == px.x * kPx &&
      rect_.height == px.y * kPx) {
    auto* sprite = dynamic_cast<SpriteFrob*>(reuse);
    if (!sprite) return Sprite_MakeFrob(this, source_.get());
    // a new source shows in the cursor from this frame
    if (sprite->source() != source_.get()) {
      markChanged();
      sprite->setSource(source_.get());
    }
    // the last paint walk let go of the frap: the cursor's colours are
    // laid out with the frame's again
    RefPtr<Frap> frap;
    source_->frap(frap);
    sprite->frap = frap.get();
    return sprite;
  }
  if (mouseHeld_) return XyObject::makeFrob(view, reuse);
  const std::int32_t level = source_->levelFor(0);
  if (level != sourceLevel_) markChanged();
  // A sprite left from a frame as the cursor cannot serve here, so only a frob that answers
  // asXyFrob is reused.
  Frob* f = XyObject::makeFrob(view, reuse && reuse->asXyFrob() ? reuse : nullptr);
  if (!f) return nullptr;
  // a source whose see-through pixels came or went behind the picture's
  // back (another picture of the same bitmap set state -35) is a change too
  const bool transparent = source_->isTransparent();
  auto* covering = f->asXyFrob();
  // A reused frob is out of step when its opaque area is not empty for a transparent source, or is
  // empty for an opaque one that covers something.
  if (f == reuse &&
      (transparent ? !f->opaque.isEmpty()
                   : f->opaque.isEmpty() && !(covering ? covering->coveredPart() : f->bounds).isEmpty()))
    markChanged();
  // a new frob, or anything changed since the last frame (a new source, a
  // source turned transparent or opaque): what the picture covers again
  if (f != reuse || level != sourceLevel_ || f->marker != marker_) {
    f->opaque = transparent ? kShortRectEmpty : (covering ? covering->coveredPart() : f->bounds);
  }
  RefPtr<Frap> frap;
  // The height is worked out in 64 bits and capped before the cast, so that a very tall place
  // cannot wrap.
  const std::int64_t tall = Frob_fullRect(*f).height();
  source_->frapFor(frap, static_cast<std::int32_t>(std::min<std::int64_t>(tall, INT32_MAX)));
  f->frap = frap.get();
  return f;
}

namespace {
Picture_BeforeScreenPaint s_beforeScreenPaint = nullptr;
}  // namespace

void Picture_setBeforeScreenPaint(Picture_BeforeScreenPaint hook) { s_beforeScreenPaint = hook; }

void Picture::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  if (!source_) return;
  clearState172();
  if (s_beforeScreenPaint) {
    BitCan* screen = Display_screenCanvas();
    if (screen && screen->picture() == &canvas) s_beforeScreenPaint(source_.get(), canvas, dirty);
  }
  sourceLevel_ = source_->levelFor(0);
  if (auto* projected = frob.asXyFrob();
      projected && projected->paintPicture(source_.get(), canvas, *this, dirty))
    return;
  // the whole picture's place on the screen, which may reach past the
  // 16-bit range the frob's rectangles are cut to
  const Rect full = Frob_fullRect(frob);
  const ShortRect area = frob.dirty.intersected(frob.bounds);
  // Besides having nothing to draw, these cases would put a zero among the divisors below.
  if (area.isEmpty() || full.isEmpty() || rect_.width <= 0 || rect_.height <= 0) return;
  const Point px = PictureSize(source_.get());
  if (px.x <= 0 || px.y <= 0) return;
  // one repetition of the picture spans the tile size (the whole object
  // without one)
  const std::int64_t tw = tile_.x > 0 ? tile_.x : rect_.width;
  const std::int64_t th = tile_.y > 0 ? tile_.y : rect_.height;
  // Source pixels per screen pixel, in units of kWarpOne. A 100 pixel picture on an object 25600
  // units wide, shown 200 pixels wide, steps by a half; with a tile size of 12800 it steps by one,
  // so the 200 screen pixels run through the picture twice.
  const auto du =
      static_cast<std::int32_t>(std::int64_t{px.x} * kWarpOne * rect_.width / (full.width() * tw));
  const auto dv =
      static_cast<std::int32_t>(std::int64_t{px.y} * kWarpOne * rect_.height / (full.height() * th));
  // The corner handed over is that of the whole place, not of the dirty area, so that a partial
  // repaint lines up with what is already there.
  Paint_StretchedRowsFrom(source_.get(), canvas, Point{full.left, full.top}, area, du, dv, {},
                          states_[0] != 0, states_[1] != 0);
}

// Only a see-through source needs its pixels looked at; anything else counts as hit without a test
// of the position. For a see-through one the mouse has to be inside the rectangle and on an index
// other than 255.
bool Picture::hit(Point mouse) {
  if (!source_ || !source_->isTransparent()) return true;
  const Point at = XyObject_screenPosition(this);
  const Point p{mouse.x - at.x, mouse.y - at.y};
  if (p.x < 0 || p.y < 0 || p.x >= rect_.width || p.y >= rect_.height) return false;
  RefPtr<Pict> pict;
  source_->picture(pict);
  if (!pict || pict->width() <= 0 || pict->height() <= 0) return false;
  const std::int64_t tw = tile_.x > 0 ? tile_.x : rect_.width;
  const std::int64_t th = tile_.y > 0 ? tile_.y : rect_.height;
  // From object units to picture pixels, which can run past the picture's width when tiled: 100
  // pixels with a tile size of 12800 put 19200 at pixel 150, which folds to 49 when mirrored.
  const auto x = static_cast<std::int32_t>(std::int64_t{p.x} * pict->width() / tw);
  const auto y = static_cast<std::int32_t>(std::int64_t{p.y} * pict->height() / th);
  const std::int32_t col = Picture_foldCoordinate(x, pict->width(), states_[0] != 0);
  const std::int32_t row = Picture_foldCoordinate(y, pict->height(), states_[1] != 0);
  // The folded row counts down from the top, while the picture counts its rows up from the bottom.
  return pict->row(pict->height() - row - 1)[col] != 255;
}

// ---- PictureTile ------------------------------------------------------------------

PictureTile::PictureTile(TileMap* map, const XyRect& rect) : XyObject(Types_pictureTile(), rect), map_(map) {}

// The copy shares the map but gets none of the tile pictures; its own buildFrobs makes them.
PictureTile::PictureTile(const PictureTile& other) : XyObject(other), map_(other.map_) {}

Entry* PictureTile::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kTileMapId) return getBuiltinProperty(nameId);
  return XyObject::getMember(nameId, typeNumber);
}

Entry* PictureTile::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kTileMapId) return XyObject::getBuiltinProperty(nameId);
  // the map stays in the list that holds it
  return Values_ShownProperty(this, nameId, map_.get(), &SetTileMap);
}

void PictureTile::setTileMap(TileMap* map) {
  children_.clear();
  // Clearing the size makes buildFrobs lay out the new pictures even though the object's own size
  // has not changed.
  laidOutSize_ = {};
  map_ = map;
  markChanged();
}

void PictureTile::describe(std::ostream& out, int indent) {
  ensureHotspot();
  out << className() << " of " << (map_ ? map_->fileName() : std::string());
  describeRange(out);
  out << " {\n";
  describePoint(out, indent + 4, "HOTSPOT", hotspot_);
  describeEnd(out, indent);
}

DisplayObject* PictureTile::clone() { return new PictureTile(*this); }
Thing* PictureTile::copy() { return clone(); }

void PictureTile::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  // 32-bit place arithmetic wraps as the fixed-point values always did
  const std::int32_t x = view.viewpoint.x;
  const std::int32_t z = view.viewpoint.z;
  // Moves the view to the object's corner, so that the tile pictures can be placed from there. The
  // view belongs to the caller, so x and z are put back at the end, also when no tiles are shown.
  view.viewpoint.x = Geometry_wrap32(std::int64_t{x} - (std::int64_t{rect_.x} - origin_.x));
  view.viewpoint.z = Geometry_wrap32(std::int64_t{z} - (std::int64_t{rect_.y} - origin_.y));
  if (updateFrob(view, cursor) && map_ && map_->load()) {
    if (children_.empty()) {
      for (TileMapTile* t = map_->firstTile(); t; t = t->next.get())
        children_.emplace_back(new Picture(t->bitmap ? t->bitmap->bitmap() : nullptr, XyRect{}, false));
    }
    const Point size{rect_.width, rect_.height};
    if (!(size == laidOutSize_)) {
      std::int32_t mw = 0;
      std::int32_t mh = 0;
      map_->size(&mw, &mh);
      TileMapTile* tile = map_->firstTile();
      for (std::size_t k = 0; k < children_.size() && tile; ++k, tile = tile->next.get()) {
        const TileMapTile& t = *tile;
        const auto sx = [&](std::int32_t v) {
          return mw ? static_cast<std::int32_t>(std::int64_t{v} * size.x / mw) : 0;
        };
        const auto sy = [&](std::int32_t v) {
          return mh ? static_cast<std::int32_t>(std::int64_t{v} * size.y / mh) : 0;
        };
        children_[k]->moveTo({sx(t.x), sy(t.y)});
        // The size is the distance between scaled edges, not a scaled width, so neighbours meet
        // without gaps: three tiles of width 1 on a map 3 wide, scaled to 10, get edges 0, 3, 6,
        // 10 and widths 3, 3, 4.
        children_[k]->setSize({sx(t.x + t.width) - sx(t.x), sy(t.y + t.height) - sy(t.y)});
      }
      laidOutSize_ = size;
    }
    FrobCursor child = cursor.child();
    const ShortRect clip = view.clip;
    for (const RefPtr<Picture>& p : children_) {
      // Each child starts from the whole clip, because building the one before it may have changed
      // it.
      view.clip = clip;
      p->buildFrobs(view, child);
    }
    view.clip = clip;
    buildChildFrobs(view, child);
  }
  view.viewpoint.x = x;
  view.viewpoint.z = z;
}

const TypeRecord* Types_picture() { return EngineType<"Picture">(); }
const TypeRecord* Types_pictureTile() { return EngineType<"Picture tile">(); }

// ---- natives --------------------------------------------------------------------

namespace {

// k counts down from the top of the value stack, 0 being the last operand. The flag tells a
// missing or wrong operand from a real point at (0, 0).
Point PointOperand(int k, bool* ok) {
  auto* xy = ValueStack_Operand<Coordinate2D>(k, Types_coordinate2D());
  *ok = xy != nullptr;
  return xy ? Point{xy->component(0), xy->component(1)} : Point{};
}

std::uint8_t PictureNewSpan(ExecutionContext*) {
  auto* bv = ValueStack_Operand<BitmapValue>(2, Types_bitmapValue());
  if (!bv) return 0;
  bool ok = false;
  const Point corner = PointOperand(1, &ok);
  if (!ok) return 0;
  const Point far = PointOperand(0, &ok);
  if (!ok) return 0;
  RefPtr<Thing> p(
      new Picture(bv->bitmap(), XyRect{corner.x, corner.y, far.x - corner.x, far.y - corner.y}, false));
  return ValueStack_Drop2AndReplaceTop(p.get());
}

// Picture_new, Picture_newAt, Picture_newAtSize: the bitmap value is
// below `operands` more values.
std::uint8_t PictureAt(int operands, bool withPosition, bool withSize) {
  auto* bv = ValueStack_Operand<BitmapValue>(operands, Types_bitmapValue());
  if (!bv) return 0;
  bool ok = true;
  Point position{320 * kPx, 240 * kPx};
  if (withPosition) position = PointOperand(operands - 1, &ok);
  if (!ok) return 0;
  Point size;
  if (withSize) {
    size = PointOperand(0, &ok);
    if (!ok) return 0;
  } else {
    const Point px = PictureSize(bv->bitmap());
    size = {px.x * kPx, px.y * kPx};
  }
  // Without a given size the picture takes the bitmap's own and is autosizing, so a later change
  // of bitmap resizes it.
  RefPtr<Picture> p(new Picture(bv->bitmap(), XyRect{0, 0, size.x, size.y}, !withSize));
  p->prepare(false);
  const Point h = p->hotspot();
  // The position names the hotspot, here the middle, not the corner. A 100 x 50 bitmap without a
  // given position has its hotspot at (50, 25) pixels, so its corner goes to (320 - 50, 240 - 25)
  // = (270, 215).
  p->moveTo({position.x - h.x, position.y - h.y});
  switch (operands) {
    case 0:
      return ValueStack_ReplaceTop(p.get());
    case 1:
      return ValueStack_DropAndReplaceTop(p.get());
    default:
      return ValueStack_Drop2AndReplaceTop(p.get());
  }
}

std::uint8_t PictureNew(ExecutionContext*) { return PictureAt(0, false, false); }
std::uint8_t PictureNewAt(ExecutionContext*) { return PictureAt(1, true, false); }
std::uint8_t PictureNewAtSize(ExecutionContext*) { return PictureAt(2, true, true); }

std::uint8_t TileNewSpan(ExecutionContext*) {
  auto* map = ValueStack_Operand<TileMap>(2, Types_tileMap());
  if (!map) return 0;
  bool ok = false;
  const Point corner = PointOperand(1, &ok);
  if (!ok) return 0;
  const Point far = PointOperand(0, &ok);
  if (!ok) return 0;
  RefPtr<Thing> t(new PictureTile(map, XyRect{corner.x, corner.y, far.x - corner.x, far.y - corner.y}));
  return ValueStack_Drop2AndReplaceTop(t.get());
}

std::uint8_t TileNewCentred(ExecutionContext*) {
  auto* map = ValueStack_Operand<TileMap>(1, Types_tileMap());
  if (!map) return 0;
  bool ok = false;
  const Point centre = PointOperand(0, &ok);
  if (!ok || !map->load()) return 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  map->size(&w, &h);
  // The object gets the map's own size, so the tiles are laid out unscaled. Halves round down,
  // which leaves an odd unit on the right and bottom: a width of 5 starts 2 units left of the
  // centre.
  RefPtr<Thing> t(new PictureTile(map, XyRect{centre.x - (w >> 1), centre.y - (h >> 1), w, h}));
  return ValueStack_DropAndReplaceTop(t.get());
}

}  // namespace

void Picture_registerNatives() {
  Natives_add("Picture_newSpan", &PictureNewSpan);
  Natives_add("Picture_new", &PictureNew);
  Natives_add("Picture_newAt", &PictureNewAt);
  Natives_add("Picture_newAtSize", &PictureNewAtSize);
  Natives_add("PictureTile_newSpan", &TileNewSpan);
  Natives_add("PictureTile_newCentred", &TileNewCentred);
}
