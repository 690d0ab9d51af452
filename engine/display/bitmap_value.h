// Pictures as script values: a `BitmapValue` wraps a bitmap (usually that
// of a compressed picture file); a `TileMap` is a picture made of several
// picture files laid side by side, described by a tiled-bitmap text file
// (".TIL") and sharing one palette. Coordinates are those of 2D objects:
// 24.8 fixed point, y upward, so pixel row r of a picture h tall lies at
// y = h - 1 - r.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/display/bitmap.h"
#include "engine/foundation/heapstring.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/objects.h"

class ExecutionContext;
class PaletteValue;

// Built-in property ids of both value classes.
constexpr std::int16_t kBitmapFileNameId = -130;
constexpr std::int16_t kBitmapWidthId = -226;
constexpr std::int16_t kBitmapHeightId = -86;
constexpr std::int16_t kBitmapSizeId = -174;
constexpr std::int16_t kBitmapPaletteId = -139;

class BitmapValue : public ThingValue {
 public:
  explicit BitmapValue(Bitmap* bitmap);
  BitmapValue(const BitmapValue& other) = default;

  Bitmap* bitmap() const { return bitmap_.get(); }
  // The file name when the bitmap is a plain picture file's; else empty.
  std::string fileName() const;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // Same when both hold the same bitmap.
  bool sameValue(Thing* other) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 protected:
  // A bitmap value of a type of its own (image frames).
  BitmapValue(const TypeRecord* type, Bitmap* bitmap);

 private:
  RefPtr<Bitmap> bitmap_;
};

const TypeRecord* Types_bitmapValue();
BitmapValue* BitmapValue_New(Bitmap* bitmap);
// The bitmap of a picture file (not read yet).
BitmapValue* BitmapValue_FromFile(const char* name);

// ---- tiled-bitmap files ------------------------------------------------------

// One tile line: the picture file's name as written, and its rectangle in
// pixels (x, y, width, height; y upward).
struct TilTile {
  std::string file;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct TilContents {
  std::vector<TilTile> tiles;
  // The palette file's name as written; empty without a palette line.
  std::string palette;
};
enum class TilStatus {
  kOk,
  kBadHeader,   // no count, a negative one, a missing or short tile line, a bad rectangle
  kBadPalette,  // a palette line without a word
};
// Reads the text of a tiled-bitmap file. Rectangles must have no negative
// extent and every edge must fit the 24.8 coordinates.
TilStatus Til_parse(std::string_view text, TilContents* out);

// One tile of a tile map: the bitmap value of its file and its rectangle
// (24.8), in file order.
class TileMapTile : public RefObject {
 public:
  RefPtr<BitmapValue> bitmap;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  RefPtr<TileMapTile> next;
};

class TileMap : public Thing {
 public:
  explicit TileMap(const char* fileName);
  TileMap(const TileMap& other);

  std::string fileName() const { return fileName_.c_str() ? fileName_.c_str() : ""; }
  // Reads the file on first use; a file that cannot be read ends the
  // program ("Can't open tiled bitmap file", "Error reading tiled bitmap
  // file", ...). False when a script error is pending.
  bool load();
  // The first tile (null before loading or without tiles).
  TileMapTile* firstTile() const { return tiles_.get(); }
  PaletteValue* palette() const;
  // The far corner of the last tile (24.8), or (0, 0) without tiles.
  void size(std::int32_t* width, std::int32_t* height);
  std::int32_t count();
  // The colour number (index + 1) at a point, 0 outside every tile.
  std::int32_t colorAt(std::int32_t x, std::int32_t y);

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  HeapString fileName_;
  bool loaded_ = false;
  RefPtr<TileMapTile> tiles_;
  std::int32_t tileCount_ = 0;
  RefPtr<Thing> palette_;
};

const TypeRecord* Types_tileMap();
TileMap* TileMap_New(const char* name);

// The colour number (index + 1) of a bitmap's picture at a 24.8 point, 0
// outside it.
std::int32_t Bitmap_colorNumberAt(Bitmap& bitmap, std::int32_t x, std::int32_t y);

// Natives, loaders and readers.
std::uint8_t Bitmap_load(ExecutionContext* context);
std::uint8_t Bitmap_colorAt(ExecutionContext* context);
std::uint8_t Bitmap_setColorAt(ExecutionContext* context);
std::uint8_t Bitmap_screenShot(ExecutionContext* context);
std::uint8_t Bitmap_saveBmp(ExecutionContext* context);
std::uint8_t Bitmap_advance(ExecutionContext* context);
std::uint8_t TileMap_load(ExecutionContext* context);
std::uint8_t TileMap_colorAt(ExecutionContext* context);
void Display_registerBitmapNatives();
