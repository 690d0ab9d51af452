/*
 * Wraps the engine's bitmaps as script values, and lays several of them out as one tile map
 * described by a small text file. A bitmap value asks its bitmap for the picture whenever it needs
 * one instead of keeping it, so the pixels stay free to be purged and read again. A tile map reads
 * its text file on first use: the methods that need its tiles go through load() first. Script
 * points are 24.8 fixed point with y counted upwards, while picture rows count downwards, so pixel
 * access shifts by 8 and flips the row. The natives at the end take their operands from the value
 * stack, and the registration function ties them, the file loaders and the data readers to their
 * names.
 */
#include "engine/display/bitmap_value.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>

#include "engine/display/bmp.h"
#include "engine/display/palette.h"
#include "engine/display/palette_value.h"
#include "engine/display/screenshot.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"

namespace {

// The bitmap's picture, or null.
RefPtr<Pict> PictureOf(Bitmap* bitmap) {
  // For a file bitmap this may read the file, and one that cannot be decoded ends the program. The
  // reference keeps the picture object, not its pixels, which the cache may still purge.
  RefPtr<Pict> p;
  if (bitmap) bitmap->picture(p);
  return p;
}

// Compares type records, not C++ classes: a CmsBitmap derives from BitmapFile but answers a record
// of its own, so it does not count as a plain file here.
bool IsPlainFile(Bitmap* bitmap) {
  return bitmap && bitmap->typeRecord() && bitmap->typeRecord() == EngineType<"Bitmap file">();
}

// A palette property: the frap in a palette value.
Thing* PaletteOf(Bitmap* bitmap) {
  // Null when the bitmap has no frap, which lets the property code fall back to the base class.
  // The new value carries no reference yet; callers put it in a RefPtr at once.
  RefPtr<Frap> f;
  if (bitmap) bitmap->frap(f);
  return f ? new PaletteValue(f.get()) : nullptr;
}

// Handed out as the routine of the palette property by both bitmap values and tile maps, hence the
// two kinds of owner. A value that is not a palette goes to the type check and changes nothing
// here.
void SetBitmapPalette(RefObject* owner, std::int16_t, RefObject* value) {
  auto* palette = dynamic_cast<PaletteValue*>(value);
  if (!palette) {
    Thing::checkType(dynamic_cast<Thing*>(value), Types_palette());
    return;
  }
  // Our own reference, because one frap is handed to each tile in turn and has to outlive every
  // substitution.
  RefPtr<Frap> f(palette->frap());
  if (auto* b = dynamic_cast<BitmapValue*>(owner)) {
    if (b->bitmap()) b->bitmap()->setFrap(f);
  } else if (auto* m = dynamic_cast<TileMap*>(owner)) {
    // The tiles exist only after loading. Loading gives them a common palette first, which the
    // loop then replaces.
    if (!m->load()) return;
    for (TileMapTile* t = m->firstTile(); t; t = t->next.get())
      if (t->bitmap && t->bitmap->bitmap()) t->bitmap->bitmap()->setFrap(f);
  }
}

// The ids that both getMember methods send straight to their built-in properties, before the base
// class looks at its own entries.
bool IsOwnProperty(std::int16_t id) {
  return id == kBitmapFileNameId || id == kBitmapWidthId || id == kBitmapHeightId || id == kBitmapSizeId ||
         id == kBitmapPaletteId;
}

}  // namespace

// ---- bitmap values -----------------------------------------------------------------------

BitmapValue::BitmapValue(Bitmap* bitmap) : ThingValue(Types_bitmapValue()), bitmap_(bitmap) {}
BitmapValue::BitmapValue(const TypeRecord* type, Bitmap* bitmap) : ThingValue(type), bitmap_(bitmap) {}

// Empty for anything but a plain file bitmap, such as a two-size bitmap or a screen shot.
// BitmapByteForm relies on this to store nothing for those.
std::string BitmapValue::fileName() const {
  if (!IsPlainFile(bitmap_.get())) return {};
  auto* file = dynamic_cast<BitmapFile*>(bitmap_.get());
  return file && file->filePict() ? std::string(file->filePict()->fileName().c_str()) : std::string();
}

Entry* BitmapValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (IsOwnProperty(nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

// Builds a new value on each call. Whatever leaves `v` null, such as the file name of a bitmap
// that is not a plain file or the palette of one without a frap, is answered by the base class.
// Only the palette gets a routine that does something with an assigned value.
Entry* BitmapValue::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = &Builtins_EmptyRoutine;
  if (nameId == kBitmapFileNameId && IsPlainFile(bitmap_.get())) {
    v = RefPtr<Thing>(ScriptText_new(fileName()));
  } else if (nameId == kBitmapWidthId || nameId == kBitmapHeightId || nameId == kBitmapSizeId) {
    // Even asking for the width loads the picture. Width and height are whole pixels, but the size
    // is a 24.8 coordinate: 640 pixels become 640 << 8 = 163840.
    RefPtr<Pict> p = PictureOf(bitmap_.get());
    const std::int32_t w = p ? p->width() : 0, h = p ? p->height() : 0;
    if (nameId == kBitmapSizeId)
      v = RefPtr<Thing>(Coordinate2D_New(w << 8, h << 8));
    else
      v = RefPtr<Thing>(NumberValue_NewInteger(nameId == kBitmapWidthId ? w : h));
  } else if (nameId == kBitmapPaletteId) {
    v = RefPtr<Thing>(PaletteOf(bitmap_.get()));
    routine = &SetBitmapPalette;
  }
  if (!v) return ThingValue::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

// Identity of the Bitmap object, not of the file or the pixels: two values loaded separately from
// one file differ, although their bitmaps share the file's picture.
bool BitmapValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<BitmapValue*>(other);
  return o && o->bitmap_.get() == bitmap_.get();
}

void BitmapValue::describe(std::ostream& out, int indent) {
  out << className();
  if (IsPlainFile(bitmap_.get())) out << " of " << fileName();
  out << "{\n";
  RefPtr<Pict> p = PictureOf(bitmap_.get());
  const std::int32_t w = p ? p->width() : 0, h = p ? p->height() : 0;
  Describe_Indent(out, indent + 4);
  // The hotspot is printed with y counted from the bottom row: in a picture 100 high, a stored y
  // of 99 prints as 0 and a stored 0 as 99. Without a picture the line reads 0,-1.
  out << "HOTSPOT: " << (p ? p->hotspotX : 0) << "," << (h - (p ? p->hotspotY : 0) - 1) << "\n";
  Describe_Indent(out, indent + 4);
  out << "WIDTH " << w << "\n";
  Describe_Indent(out, indent + 4);
  out << "HEIGHT " << h << "\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* BitmapValue::copy() { return new BitmapValue(*this); }

const TypeRecord* Types_bitmapValue() { return EngineType<"Bitmap value">(); }

BitmapValue* BitmapValue_New(Bitmap* bitmap) { return new BitmapValue(bitmap); }

// Reads nothing yet: the name alone picks the bitmap class, and a missing or damaged file shows up
// when the picture or palette is first asked for.
BitmapValue* BitmapValue_FromFile(const char* name) {
  RefPtr<Bitmap> b(Bitmap_Open(name));
  return new BitmapValue(b.get());
}

// Answers the pixel's palette index plus one, so 1 to 256 are colours and 0 means there is none at
// that point. For a height of 100 and y = 512, py is 2 and row 97 is read; a byte of 7 there
// answers 8.
std::int32_t Bitmap_colorNumberAt(Bitmap& bitmap, std::int32_t x, std::int32_t y) {
  RefPtr<Pict> p = PictureOf(&bitmap);
  if (!p) return 0;
  // The shift rounds down, so a point just left of the picture (x = -1) becomes pixel -1 and is
  // refused instead of landing on pixel 0.
  const std::int32_t px = x >> 8, py = y >> 8;
  if (px < 0 || py < 0 || px >= p->width() || py >= p->height()) return 0;
  const std::uint8_t* row = p->row(p->height() - 1 - py);
  return row ? row[px] + 1 : 0;
}

// ---- tiled-bitmap files ------------------------------------------------------------------

namespace {

// The whitespace-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
  // The words are views into the line and hold only while its text lives. Counting '\r' as a blank
  // lets files with CR LF line ends parse the same.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() &&
           (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
      ++i;
    const std::size_t start = i;
    while (i < line.size() &&
           !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
      ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A whole word as a decimal integer (an optional sign, then digits).
bool Integer(std::string_view word, std::int64_t* out) {
  // std::from_chars takes a minus but no plus, so a plus is dropped first. Requiring the end of
  // the word refuses "12x", and an empty word fails as well.
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  const char* end = word.data() + word.size();
  const auto r = std::from_chars(word.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end;
}

// 24.8 coordinates hold pixel values up to this size.
constexpr std::int64_t kMaxPixel = (std::int64_t{1} << 23) - 1;

// A newline ends a line and does not start another: "a\n" gives "a" and then nothing, while
// "a\n\n" gives "a" and an empty line. A last line without a newline still counts.
bool NextLine(std::string_view& text, std::string_view* line) {
  if (text.empty()) return false;
  const std::size_t nl = text.find('\n');
  *line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return true;
}

}  // namespace

// Expects a line with the tile count, that many lines of a file name and four edges (left, top,
// right, bottom), then an optional line naming a palette. "a.CMP 10 0 330 200" becomes a tile at
// 10,0 that is 320 wide and 200 high. After a failure `out` may hold the tiles read so far, so
// look at the status first.
TilStatus Til_parse(std::string_view text, TilContents* out) {
  out->tiles.clear();
  out->palette.clear();
  std::string_view line;
  std::int64_t count = 0;
  if (!NextLine(text, &line)) return TilStatus::kBadHeader;
  const std::vector<std::string_view> head = Words(line);
  // Words after the count are ignored. Nothing is reserved by the count, so one that is too large
  // simply runs out of lines and fails.
  if (head.empty() || !Integer(head[0], &count) || count < 0) return TilStatus::kBadHeader;
  for (std::int64_t i = 0; i < count; ++i) {
    if (!NextLine(text, &line)) return TilStatus::kBadHeader;
    const std::vector<std::string_view> w = Words(line);
    std::int64_t e[4];
    // Splitting at blanks means a tile's file name cannot contain any. Words after the fourth edge
    // are ignored.
    if (w.size() < 5) return TilStatus::kBadHeader;
    for (int k = 0; k < 4; ++k)
      if (!Integer(w[static_cast<std::size_t>(k) + 1], &e[k]) || e[k] < -kMaxPixel || e[k] > kMaxPixel)
        return TilStatus::kBadHeader;
    // Two edges within range can still lie up to twice kMaxPixel apart, so the differences are
    // taken in 64 bits and checked again. load() depends on this limit: 8388607 * 256 = 2147483392
    // still fits in 32 bits. A width or height of zero is allowed.
    const std::int64_t width = e[2] - e[0], height = e[3] - e[1];
    if (width < 0 || height < 0 || width > kMaxPixel || height > kMaxPixel) return TilStatus::kBadHeader;
    out->tiles.push_back({std::string(w[0]), static_cast<std::int32_t>(e[0]), static_cast<std::int32_t>(e[1]),
                          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
  }
  // The file may end after the last tile. If another line follows it must name a palette, so a
  // blank one is an error.
  if (NextLine(text, &line)) {
    const std::vector<std::string_view> w = Words(line);
    if (w.empty()) return TilStatus::kBadPalette;
    out->palette = std::string(w[0]);
  }
  return TilStatus::kOk;
}

// ---- tile maps ---------------------------------------------------------------------------

TileMap::TileMap(const char* fileName) : Thing(Types_tileMap()), fileName_(fileName ? fileName : "") {}

// A copy reads the file again on use; it shares the palette value.
TileMap::TileMap(const TileMap& other)
    : Thing(other), fileName_(other.fileName_), tileCount_(other.tileCount_), palette_(other.palette_) {}

// Builds everything in locals and sets the members last, so a load that answers false leaves the
// map unread and the next call starts over. A map file that cannot be opened or parsed ends the
// program instead.
bool TileMap::load() {
  if (loaded_) return true;
  const std::string name = fileName();
  std::string resolved;
  // When the search finds nothing, the name is tried as it stands. The resolved path also serves
  // as the base for the tile and palette names below.
  if (!Paths_FindFile(name.c_str(), &resolved)) resolved = name;
  XfIStream in(resolved.c_str(), xfmode::kIn | xfmode::kBinary);
  if (!in.rdbuf()->isOpen()) Errors_FatalWithDetail("Can't open tiled bitmap file", name.c_str());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TilContents contents;
  switch (Til_parse(text, &contents)) {
    case TilStatus::kOk:
      break;
    case TilStatus::kBadHeader:
      Errors_FatalWithDetail("Error reading tiled bitmap file", name.c_str());
    case TilStatus::kBadPalette:
      Errors_FatalWithDetail("Error reading palette name from tiled bitmap file", name.c_str());
  }
  // `first` owns the chain through the `next` references, and `last` only marks where to append.
  // File order has to be kept: size() uses the last tile and colorAt() the first one that contains
  // the point.
  RefPtr<TileMapTile> first;
  TileMapTile* last = nullptr;
  for (const TilTile& t : contents.tiles) {
    std::string path;
    Paths_ResolveRelative(t.file.c_str(), resolved.c_str(), &path);
    RefPtr<TileMapTile> tile(new TileMapTile);
    // Only creates the bitmap; the tile's own file is read further down, when palettes are
    // settled.
    tile->bitmap = RefPtr<BitmapValue>(BitmapValue_FromFile(path.c_str()));
    tile->x = t.x * 256;
    tile->y = t.y * 256;
    tile->width = t.width * 256;
    tile->height = t.height * 256;
    if (last)
      last->next = tile;
    else
      first = tile;
    last = tile.get();
  }
  RefPtr<Frap> common;
  RefPtr<Thing> palette;
  // A palette file that is not found is passed over without an error, and the first tile's palette
  // is used in its place.
  if (!contents.palette.empty()) {
    std::string path, found;
    Paths_ResolveRelative(contents.palette.c_str(), resolved.c_str(), &path);
    if (Paths_FindFile(path.c_str(), &found)) {
      palette = RefPtr<Thing>(Palette_loadFile(found.c_str()));
      if (auto* pv = dynamic_cast<PaletteValue*>(palette.get())) common = pv->frap();
    }
  }
  // Any pending engine message stops the load here, before the members change.
  if (Engine_currentMessage) return false;
  // All tiles are to share one palette. Asking the first tile for its own reads that tile's file,
  // and handing the result to plain file tiles reads theirs too, since setFrap compares colour
  // counts. A tile with more full colours than the common palette, say 120 against 100, ends the
  // program; two-size tiles ignore the substitute.
  if (!common && first && first->bitmap->bitmap()) first->bitmap->bitmap()->frap(common);
  if (common)
    for (TileMapTile* t = first.get(); t; t = t->next.get())
      if (t->bitmap->bitmap()) t->bitmap->bitmap()->setFrap(common);
  tiles_ = first;
  tileCount_ = static_cast<std::int32_t>(contents.tiles.size());
  palette_ = palette;
  loaded_ = true;
  return true;
}

// Does not load the map. It knows just the palette file named in the map, so it is null when the
// first tile's palette was used instead.
PaletteValue* TileMap::palette() const { return dynamic_cast<PaletteValue*>(palette_.get()); }

// Takes the extent from the last tile in file order, not from the largest edges: a last tile at x
// 320 with width 320 gives 640 pixels, or 163840 in 24.8. The sums are the right and bottom edges
// that Til_parse already limited, so they cannot overflow.
void TileMap::size(std::int32_t* width, std::int32_t* height) {
  *width = *height = 0;
  // A failed load and a map without tiles both leave 0 by 0.
  if (!load() || !tiles_) return;
  const TileMapTile* t = tiles_.get();
  while (t->next) t = t->next.get();
  *width = t->x + t->width;
  *height = t->y + t->height;
}

std::int32_t TileMap::count() { return load() ? tileCount_ : 0; }

// The first tile in file order whose rectangle holds the point decides, even when its answer is 0;
// later tiles that overlap it are not asked. Left and top edges belong to a tile, right and bottom
// ones do not, so between neighbours meeting at pixel 320, x = 81920 falls in the right one.
std::int32_t TileMap::colorAt(std::int32_t x, std::int32_t y) {
  if (!load()) return 0;
  for (const TileMapTile* t = tiles_.get(); t; t = t->next.get()) {
    if (std::int64_t{x} < t->x || std::int64_t{x} >= std::int64_t{t->x} + t->width ||
        std::int64_t{y} < t->y || std::int64_t{y} >= std::int64_t{t->y} + t->height)
      continue;
    // the point is looked up in the tile's own picture, which may be
    // smaller than its rectangle
    Bitmap* b = t->bitmap ? t->bitmap->bitmap() : nullptr;
    return b ? Bitmap_colorNumberAt(*b, x - t->x, y - t->y) : 0;
  }
  return 0;
}

Entry* TileMap::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (IsOwnProperty(nameId)) return getBuiltinProperty(nameId);
  return Thing::getMember(nameId, typeNumber);
}

// size() already answers 24.8 values, so the size is passed on unshifted, while width and height
// are divided into real numbers (163840 / 256.0 = 640).
Entry* TileMap::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = &Builtins_EmptyRoutine;
  if (nameId == kBitmapFileNameId) {
    v = RefPtr<Thing>(ScriptText_new(fileName()));
  } else if (nameId == kBitmapWidthId || nameId == kBitmapHeightId || nameId == kBitmapSizeId) {
    std::int32_t w = 0, h = 0;
    size(&w, &h);
    if (nameId == kBitmapSizeId)
      v = RefPtr<Thing>(Coordinate2D_New(w, h));
    else
      v = RefPtr<Thing>(NumberValue_NewReal((nameId == kBitmapWidthId ? w : h) / 256.0));
  } else if (nameId == kBitmapPaletteId) {
    // The first tile's palette stands for the whole map, because load() offers the same frap to
    // every tile.
    if (load() && tiles_) v = RefPtr<Thing>(PaletteOf(tiles_->bitmap->bitmap()));
    routine = &SetBitmapPalette;
  }
  if (!v) return Thing::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

// Printing a map loads it, since size() needs the tiles.
void TileMap::describe(std::ostream& out, int indent) {
  std::int32_t w = 0, h = 0;
  size(&w, &h);
  out << className() << " of " << fileName() << " {\n";
  Describe_Indent(out, indent + 4);
  out << "WIDTH " << (w >> 8) << "\n";
  Describe_Indent(out, indent + 4);
  out << "HEIGHT " << (h >> 8) << "\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* TileMap::copy() { return new TileMap(*this); }

const TypeRecord* Types_tileMap() { return EngineType<"Tile map">(); }

TileMap* TileMap_New(const char* name) { return new TileMap(name); }

// ---- natives -----------------------------------------------------------------------------

namespace {

Thing* BitmapLoader(const char* path) { return BitmapValue_FromFile(path); }
Thing* TileMapLoader(const char* path) { return TileMap_New(path); }

// `k` counts from the top of the value stack, so a native's last operand is 0. On false the
// natives return 0 at once and leave the stack as it is.
bool PointOperand(int k, std::int32_t* x, std::int32_t* y) {
  auto* c = ValueStack_Operand<Coordinate2D>(k, Types_coordinate2D());
  if (!c) return false;
  *x = c->component(0);
  *y = c->component(1);
  return true;
}

// Bitmap values and tile maps keep their file's name in data files; other
// bitmaps keep nothing.
bool BitmapByteForm(Thing* value, std::vector<std::uint8_t>* out) {
  // False means the value is of neither kind. True with no bytes means it is one of them but has
  // no file name to keep, and the readers below turn an empty block into null.
  std::string path;
  if (auto* b = dynamic_cast<BitmapValue*>(value))
    path = b->fileName();
  else if (auto* m = dynamic_cast<TileMap*>(value))
    path = m->fileName();
  else
    return false;
  out->clear();
  if (path.empty()) return true;
  RefPtr<DataBlock> block(DataBlock_NewFromPath(path));
  out->assign(block->bytes().begin(), block->bytes().end());
  return true;
}

// The counterpart of BitmapByteForm: only the path was stored, so the value comes back as the
// file's picture, without pixels changed by a script.
RefObject* ReadBitmapValue(DataBlock* block) {
  if (!block || block->size() == 0) return nullptr;
  const std::string path = DataBlock_ReadPath(block);
  return path.empty() ? nullptr : BitmapValue_FromFile(path.c_str());
}

RefObject* ReadTileMap(DataBlock* block) {
  if (!block || block->size() == 0) return nullptr;
  const std::string path = DataBlock_ReadPath(block);
  return path.empty() ? nullptr : TileMap_New(path.c_str());
}

// The full palette of a bitmap's frap for a BMP file, in the colours the
// screen shows (a frap without colours: black).
RefPtr<QuadPalette> BmpPalette(Bitmap& bitmap) {
  RefPtr<Frap> f;
  bitmap.frap(f);
  RefPtr<QuadPalette> q = Palette_shownFull(f.get());
  if (!q) q = RefPtr<QuadPalette>(new QuadPalette(256));
  return q;
}

}  // namespace

// The path comes from the context's reader, not from the value stack.
std::uint8_t Bitmap_load(ExecutionContext* context) {
  const std::string path = context->reader().readString();
  RefPtr<Thing> value(BitmapValue_FromFile(path.c_str()));
  return ValueStack_PushObject(value.get());
}

// Expects the point on top and the bitmap below it, and replaces both with the number. A point
// outside the picture gives 0 and is no error.
std::uint8_t Bitmap_colorAt(ExecutionContext*) {
  std::int32_t x = 0, y = 0;
  if (!PointOperand(0, &x, &y)) return 0;
  auto* b = ValueStack_Operand<BitmapValue>(1, Types_bitmapValue());
  if (!b) return 0;
  RefPtr<Thing> n(NumberValue_NewInteger(b->bitmap() ? Bitmap_colorNumberAt(*b->bitmap(), x, y) : 0));
  return ValueStack_DropAndReplaceTop(n.get());
}

// Operands from the top: colour number, point, bitmap. A colour outside 1 to 256 or a point
// outside the picture changes nothing, yet the native still finishes normally.
std::uint8_t Bitmap_setColorAt(ExecutionContext* context) {
  std::int32_t n = 0, x = 0, y = 0;
  if (!ValueStack_IntegerOperand(0, &n) || !PointOperand(1, &x, &y)) return 0;
  auto* b = ValueStack_Operand<BitmapValue>(2, Types_bitmapValue());
  if (!b) return 0;
  RefPtr<Pict> p = PictureOf(b->bitmap());
  const std::int32_t px = x >> 8, py = y >> 8;
  if (p && n >= 1 && n <= 256 && px >= 0 && py >= 0 && px < p->width() && py < p->height()) {
    if (std::uint8_t* row = p->row(p->height() - 1 - py)) {
      // Undoes the plus one of Bitmap_colorNumberAt: colour 8 is stored as byte 7. The picture of
      // a plain file is shared, so other bitmaps of that file show the new pixel too.
      row[px] = static_cast<std::uint8_t>(n - 1);
      // The picture's own now: a purge would lose it to the file's pixels.
      // Pictures showing the bitmap are drawn again.
      p->keepChanges();
      b->bitmap()->raiseVersion();
    }
  }
  return context->returnAssignedPop1();
}

std::uint8_t Bitmap_screenShot(ExecutionContext*) {
  std::int32_t ax = 0, ay = 0, bx = 0, by = 0;
  if (!PointOperand(0, &bx, &by) || !PointOperand(1, &ax, &ay)) return 0;
  // The rectangle includes its right and bottom edges and counts rows downwards on a screen 480
  // high. The points 0,0 (lower left) and 640,480 (upper right) give left 0, top 0, right 639,
  // bottom 479.
  PictRect r;
  r.left = ax >> 8;
  r.top = 480 - (by >> 8);
  r.right = (bx >> 8) - 1;
  r.bottom = 479 - (ay >> 8);
  RefPtr<BitCan> shot = ScreenShot_Take(&r);
  if (!shot) {
    Engine_setCurrentMessage("Can't take a screen shot of that rectangle.");
    return 0;
  }
  RefPtr<Thing> value(BitmapValue_New(shot.get()));
  return ValueStack_DropAndReplaceTop(value.get());
}

// A failed save does not stop the script: it only leaves a line in the log.
std::uint8_t Bitmap_saveBmp(ExecutionContext* context) {
  std::string name;
  if (!ScriptText_operand(0, &name)) return 0;
  auto* b = ValueStack_Operand<BitmapValue>(1, Types_bitmapValue());
  if (!b) return 0;
  const std::string path = XfPath_makeAbsolute(name.c_str());
  RefPtr<Pict> p = PictureOf(b->bitmap());
  // Stays as the answer when there is no picture, the picture is empty or the path has no host
  // file, so those cases are logged as errors too.
  int code = 7;
  if (p && p->width() > 0 && p->height() > 0) {
    // Making the palette and the copy allocates: the pixels stay meanwhile.
    const PictHold hold(p.get());
    RefPtr<QuadPalette> palette = BmpPalette(*b->bitmap());
    RefPtr<PalettedPict> out(new PalettedPict(p->width(), p->height(), palette.get()));
    // Copied row by row because the two pictures are separate buffers whose rows are reached only
    // through row(). A row without pixels is left as the new picture made it.
    for (std::int32_t y = 0; y < p->height(); ++y) {
      const std::uint8_t* from = p->row(y);
      std::uint8_t* to = out->row(y);
      if (from && to) std::memcpy(to, from, static_cast<std::size_t>(p->width()));
    }
    // the file goes where the engine's drive map puts the path
    const std::optional<std::filesystem::path> host = Engine_hostPath(path);
    if (host) code = Pict_saveBmp(*out, host->c_str());
  }
  if (code != 0) ZulLog_write("Error " + std::to_string(code) + " saving bitmap to file " + path + "\n");
  return context->returnAssigned();
}

std::uint8_t Bitmap_advance(ExecutionContext* context) {
  std::int32_t n = 1;
  int at = 0;
  Entry* top = ValueStack_At(0);
  // The step count is optional: a bitmap on top of the stack means one step. `at` is then the
  // bitmap's place on the stack, and also tells the return below which form was used.
  if (top && !dynamic_cast<BitmapValue*>(top->value())) {
    if (!ValueStack_IntegerOperand(0, &n)) return 0;
    at = 1;
  }
  auto* b = ValueStack_Operand<BitmapValue>(at, Types_bitmapValue());
  if (!b) return 0;
  // The version rises only when the step changed what is shown, so a bitmap that does not animate
  // causes no redrawing.
  if (b->bitmap() && b->bitmap()->advance(n) != 0) b->bitmap()->raiseVersion();
  return at ? context->returnAssigned() : context->returnTop();
}

std::uint8_t TileMap_load(ExecutionContext* context) {
  const std::string path = context->reader().readString();
  RefPtr<Thing> value(TileMap_New(path.c_str()));
  return ValueStack_PushObject(value.get());
}

std::uint8_t TileMap_colorAt(ExecutionContext*) {
  std::int32_t x = 0, y = 0;
  if (!PointOperand(0, &x, &y)) return 0;
  auto* m = ValueStack_Operand<TileMap>(1, Types_tileMap());
  if (!m) return 0;
  const std::int32_t c = m->colorAt(x, y);
  // A colour of 0 may mean either an empty spot or a failed load; the pending message tells them
  // apart.
  if (Engine_currentMessage) return 0;
  RefPtr<Thing> n(NumberValue_NewInteger(c));
  return ValueStack_DropAndReplaceTop(n.get());
}

// "CMP" and "CMS" share one loader because Bitmap_Open picks the class by the name's ending. The
// class names given to the data readers must match those in Types_bitmapValue and Types_tileMap.
// One writer serves both kinds, while each has its own reader.
void Display_registerBitmapNatives() {
  Natives_add("Bitmap_load", &Bitmap_load);
  FileLoaders_add("CMP", &BitmapLoader);
  FileLoaders_add("CMS", &BitmapLoader);
  Natives_add("Bitmap_colorAt", &Bitmap_colorAt);
  Natives_add("Bitmap_setColorAt", &Bitmap_setColorAt);
  Natives_add("Bitmap_screenShot", &Bitmap_screenShot);
  Natives_add("Bitmap_saveBmp", &Bitmap_saveBmp);
  Natives_add("Bitmap_advance", &Bitmap_advance);
  Natives_add("TileMap_load", &TileMap_load);
  FileLoaders_add("TIL", &TileMapLoader);
  Natives_add("TileMap_colorAt", &TileMap_colorAt);
  DataWriters_add(&BitmapByteForm);
  DataReaders_addPathClass("Bitmap value");
  DataReaders_addPathClass("Tile map");
  DataReaders_add("Bitmap value", &ReadBitmapValue);
  DataReaders_add("Tile map", &ReadTileMap);
}
