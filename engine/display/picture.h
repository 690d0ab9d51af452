// Picture objects: a `Picture` shows one bitmap value on a 2D space; a
// `PictureTile` shows a tile map as a group of pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/display/bitmap.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/xyobject.h"

// Called before a picture paints its bitmap onto the screen canvas, so that
// a bitmap that plays (a movie's) can bring its picture up to date first.
using Picture_BeforeScreenPaint = void (*)(Bitmap* source, Pict& screen, RectList& dirty);
void Picture_setBeforeScreenPaint(Picture_BeforeScreenPaint hook);

class Picture : public XyObject {
 public:
  static constexpr std::int16_t kOpaqueId = -35;
  static constexpr std::int16_t kBitmapId = -14;

  Picture(Bitmap* source, const XyRect& rect, bool autosizing);
  Picture(const Picture& other) = default;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;
  bool hit(Point mouse) override;
  // The source picture's size in pixels.
  Point size() override;
  void prepare(bool fromPicture) override;

  Bitmap* source() const { return source_.get(); }
  // Replaces the source: an autosizing picture takes the new picture's
  // size around its hotspot. The same bitmap changes nothing.
  void setSource(Bitmap* source);
  bool autosizing() const { return states_[3] != 0; }
  bool autocursorable() const { return states_[2] != 0; }

 private:
  RefPtr<Bitmap> source_;
  std::int32_t sourceLevel_ = 0;
};

class PictureTile : public XyObject {
 public:
  static constexpr std::int16_t kTileMapId = -198;

  PictureTile(TileMap* map, const XyRect& rect);
  PictureTile(const PictureTile& other);

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;

  TileMap* tileMap() const { return map_.get(); }
  void setTileMap(TileMap* map);
  const PoolVector<RefPtr<Picture>>& children() const { return children_; }

 private:
  RefPtr<TileMap> map_;
  PoolVector<RefPtr<Picture>> children_;  // pool blocks: reached through the tile
  Point laidOutSize_;
};

const TypeRecord* Types_picture();
const TypeRecord* Types_pictureTile();

// The tiling rule of the warpers for one coordinate c (0 <= c < 2n is
// folded into 0..n-1; one tile away is mirrored when `mirror`).
std::int32_t Picture_foldCoordinate(std::int32_t c, std::int32_t n, bool mirror);

void Picture_registerNatives();
