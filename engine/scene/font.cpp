/*
 * Reads bitmap fonts, shares their data between font values, draws lines of text into pictures and
 * measures strings for scripts. A Font asks loadFontFile for its data, which comes from the file
 * name table or from FontData_parse. The parser accepts only strictly ascending character codes,
 * which the binary search in findGlyph depends on. Font_drawBidiText splits a line into runs of
 * one direction, looks up each glyph and passes it to the one-bit or eight-bit blitter, where it
 * is clipped to the picture. Drawing and measuring both give a missing glyph no width, so their
 * positions agree.
 */
#include "engine/scene/font.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>

#include "engine/display/xyobject.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/heapstring.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/scene/textlib.h"

namespace {

// Counts files opened for parsing, not requests met from the name table, so a test can tell
// whether data was shared.
int g_fontReads = 0;

constexpr char kBadFontText[] = "Can't find (or invalid) font file";
// Font_measureString reads at most this many characters.
constexpr std::size_t kMeasureLimit = 32000;

// Builds the value low byte first whatever the machine's byte order: bytes 34 12 give 0x1234.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The table names pictures and other file data too: only font data is ours.
FontData* RegisteredFontData(const char* fileName) {
  // loadFontFile never registers a name this long, so there is nothing to find.
  if (std::strlen(fileName) > static_cast<std::size_t>(Assoc::kMaxKeyLength)) return nullptr;
  void* found = FileNameAssoc_find(fileName);
  return found ? dynamic_cast<FontData*>(static_cast<RefObject*>(found)) : nullptr;
}

}  // namespace

// One-bit rows follow each other without padding, so only the total is rounded up: 5 by 7 pixels
// are 35 bits in 5 bytes, against 35 bytes at other depths. The parser reads exactly this many
// bytes per glyph.
std::size_t FontGlyph_bitmapBytes(std::uint8_t width, std::uint8_t height, std::uint16_t depth) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  return depth == kFontOneBitDepth ? (pixels + 7) / 8 : pixels;
}

// ---- font data ---------------------------------------------------------------------

FontData::~FontData() {
  // Removes the entry so that the table isn't left pointing at a dead object. The comparison
  // spares an entry that now belongs to something else under the same name.
  if (registered_ && FileNameAssoc_find(fileName_.c_str()) == this) FileNameAssoc_remove(fileName_.c_str());
}

// The glyphs go first because their bits point into bitmaps_. Clearing alone would keep the
// capacity, hence the requests to shrink.
void FontData::destroy(int flags) {
  glyphs_.clear();
  glyphs_.shrink_to_fit();
  bitmaps_.clear();
  bitmaps_.shrink_to_fit();
  RefObject::destroy(flags);
}

int FontData::fileReadsForTesting() { return g_fontReads; }

// Narrows lo and hi until they are neighbours, then tests both. For code 70 among 65, 66, 70 and
// 80, mid 1 raises lo to 1, mid 2 lowers hi to 2, and glyph 2 matches.
const FontGlyph* FontData::findGlyph(std::uint16_t code) const {
  // Without this test, size() - 1 would wrap round to a huge index.
  if (glyphs_.empty()) return nullptr;
  std::size_t lo = 0;
  std::size_t hi = glyphs_.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (glyphs_[mid].code < code)
      lo = mid;
    else
      hi = mid;
  }
  if (glyphs_[hi].code == code) return &glyphs_[hi];
  if (glyphs_[lo].code == code) return &glyphs_[lo];
  return nullptr;
}

// Stops at a zero character or at the limit, whichever comes first; null text measures 0.
// Characters without a glyph add no width and are counted in `missing` if the caller wants it.
std::int64_t FontData::measure(const std::uint16_t* text, std::size_t limit, std::int32_t* missing) const {
  std::int64_t width = 0;
  std::int32_t absent = 0;
  for (std::size_t i = 0; text && i < limit && text[i] != 0; ++i) {
    if (const FontGlyph* g = findGlyph(text[i]))
      width += g->advance();
    else
      ++absent;
  }
  if (missing) *missing = absent;
  return width;
}

// A deepest glyph that ends above the baseline has a negative descent and adds nothing: ascent 12
// gives 15 with descent 3, but 12 with descent -2.
std::int32_t FontData::lineHeight() const {
  std::int32_t below = 0;
  if (deepest_ >= 0 && static_cast<std::size_t>(deepest_) < glyphs_.size())
    below = std::max<std::int32_t>(0, glyphs_[static_cast<std::size_t>(deepest_)].descent);
  return ascent_ + below;
}

// Reads from the stream's current position and replaces what `data` held. After a failure there
// are no glyphs and both indexes are -1, so a half-read font can't be searched.
int FontData_parse(FontData& data, std::istream& in) {
  data.glyphs_.clear();
  data.bitmaps_.clear();
  data.widest_ = data.deepest_ = -1;
  const auto fail = [&data](int result) {
    data.glyphs_.clear();
    data.bitmaps_.clear();
    data.widest_ = data.deepest_ = -1;
    return result;
  };

  unsigned char header[kFontHeaderSize];
  in.read(reinterpret_cast<char*>(header), sizeof header);
  // A short read shows in gcount; the rest of the buffer would be uninitialised.
  if (in.gcount() != static_cast<std::streamsize>(sizeof header)) return fail(kFontInvalid);
  // the magic is compared as a zero-terminated text
  if (std::strncmp(reinterpret_cast<const char*>(header), kFontMagic, sizeof kFontMagic) != 0)
    return fail(kFontInvalid);
  const std::uint16_t count = U16(header + 8);
  data.ascent_ = header[10];
  data.depth_ = header[11];

  try {
    data.glyphs_.reserve(count);
    // Bitmap positions are kept as offsets while reading, because each resize of bitmaps_ may move
    // its storage and leave pointers dangling.
    std::vector<std::size_t> offsets;
    offsets.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      unsigned char record[kFontGlyphRecordSize];
      in.read(reinterpret_cast<char*>(record), sizeof record);
      if (in.gcount() != static_cast<std::streamsize>(sizeof record)) return fail(kFontInvalid);
      FontGlyph g;
      g.code = U16(record);
      g.width = record[2];
      g.height = record[3];
      g.leftBearing = record[4];
      g.rightBearing = record[5];
      // The only signed field: byte 0xFE means -2, a glyph ending two rows above the baseline.
      g.descent = static_cast<std::int8_t>(record[6]);
      if (record[7] != 0) return fail(kFontInvalid);
      // the search needs the codes strictly ascending
      if (!data.glyphs_.empty() && g.code <= data.glyphs_.back().code) return fail(kFontInvalid);
      const std::size_t bytes = FontGlyph_bitmapBytes(g.width, g.height, data.depth_);
      const std::size_t at = data.bitmaps_.size();
      data.bitmaps_.resize(at + bytes);
      if (bytes > 0) {
        in.read(reinterpret_cast<char*>(data.bitmaps_.data() + at), static_cast<std::streamsize>(bytes));
        if (in.gcount() != static_cast<std::streamsize>(bytes)) return fail(kFontInvalid);
      }
      offsets.push_back(at);
      data.glyphs_.push_back(g);
    }
    // Must come before the pointers are taken, since shrinking may move the storage too. From here
    // on bitmaps_ must not change size while the glyphs are in use.
    data.bitmaps_.shrink_to_fit();
    for (std::size_t i = 0; i < data.glyphs_.size(); ++i)
      data.glyphs_[i].bits = data.bitmaps_.data() + offsets[i];
  } catch (const std::bad_alloc&) {
    // A file can announce more data than memory holds; that gets its own result instead of an
    // exception.
    return fail(kFontNoMemory);
  }

  // the widest and the deepest glyph: the first of the largest
  std::int32_t widest = 0;
  for (std::size_t i = 0; i < data.glyphs_.size(); ++i) {
    const FontGlyph& g = data.glyphs_[i];
    // Starting from 0 with a strict comparison means a glyph without advance never counts, so
    // widest_ stays -1 if no glyph has one. The deepest glyph has no such floor and may have a
    // negative descent.
    if (g.advance() > widest) {
      widest = g.advance();
      data.widest_ = static_cast<std::int32_t>(i);
    }
    if (data.deepest_ < 0 || g.descent > data.glyphs_[static_cast<std::size_t>(data.deepest_)].descent)
      data.deepest_ = static_cast<std::int32_t>(i);
  }
  // a font that never moves the pen is no font
  if (data.widest_ < 0) return fail(kFontInvalid);
  return kFontLoaded;
}

// Data already registered under the name is shared without opening the file. Otherwise the file is
// parsed into a separate object, and `ref` receives it only if that succeeds.
int loadFontFile(RefPtr<FontData>& ref, const char* fileName) {
  ref.release();
  const char* name = fileName ? fileName : "";
  if (FontData* known = RegisteredFontData(name)) {
    ref = known;
    return kFontLoaded;
  }
  XfIStream in(name, xfmode::kIn | xfmode::kBinary);
  if (!in) return kFontCannotRead;
  ++g_fontReads;
  RefPtr<FontData> data(new FontData);
  const int result = FontData_parse(*data, in);
  if (result != kFontLoaded) return result;
  // The destructor uses this name as the key when it removes the table entry.
  data->fileName_ = name;
  // a name too long to be a key, or one the table gives to something else,
  // leaves the data unshared
  if (std::strlen(name) <= static_cast<std::size_t>(Assoc::kMaxKeyLength) && !FileNameAssoc_find(name)) {
    FileNameAssoc_set(name, data.get());
    // Tells the destructor that there is an entry to take back.
    data->registered_ = true;
  }
  ref = data;
  return kFontLoaded;
}

// ---- blitters ----------------------------------------------------------------------

PictPoint Glyph_topLeft(const FontGlyph& glyph, PictPoint pen) {
  // The pen is on the baseline and y grows downwards. With pen (100, 50), left bearing 1, height
  // 10 and descent 2 the corner is (101, 42), so the glyph fills rows 42 to 51.
  return {pen.x + glyph.leftBearing, pen.y + glyph.descent - glyph.height};
}

namespace {

// The part of a glyph inside the picture: glyph rows [row0, row1) and
// columns [col0, col1), or nothing.
struct GlyphClip {
  std::int32_t row0, row1, col0, col1;
  bool empty() const { return row0 >= row1 || col0 >= col1; }
};

// Differences are taken in 64 bits so that extreme positions can't overflow. In a picture 100
// wide, a glyph 8 wide at x -3 keeps columns 3 to 7, at x 96 columns 0 to 3, and at x -20 both
// bounds become 8, which is empty.
GlyphClip ClipGlyph(const Pict& pict, const FontGlyph& g, PictPoint at) {
  const std::int64_t w = pict.width(), h = pict.height();
  GlyphClip c;
  c.row0 = static_cast<std::int32_t>(std::clamp<std::int64_t>(-static_cast<std::int64_t>(at.y), 0, g.height));
  c.row1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(h - at.y, 0, g.height));
  c.col0 = static_cast<std::int32_t>(std::clamp<std::int64_t>(-static_cast<std::int64_t>(at.x), 0, g.width));
  c.col1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(w - at.x, 0, g.width));
  return c;
}

// Walks the rows of the glyph inside the picture: `row` (picture row start
// at the glyph's column 0, glyph row, first and end column) writes them.
template <class RowWriter>
int BlitGlyph(Pict& pict, const FontGlyph* glyph, PictPoint at, RowWriter row) {
  // Only a null glyph is reported as missing; one that is clipped away or has no bits counts as
  // drawn.
  if (!glyph) return kGlyphMissing;
  const GlyphClip c = ClipGlyph(pict, *glyph, at);
  if (c.empty() || !glyph->bits) return 0;
  std::uint8_t* top = pict.row(0);
  if (!top) return 0;
  const std::ptrdiff_t stride = pict.stride();
  // The pointer handed over stands for glyph column 0, which lies left of the picture row when
  // at.x is negative. Row writers must therefore stay within the given columns.
  for (std::int32_t r = c.row0; r < c.row1; ++r)
    row(top + static_cast<std::ptrdiff_t>(at.y + r) * stride + at.x, r, c.col0, c.col1);
  return 0;
}

}  // namespace

int Glyph_draw1Bit(Pict& pict, const FontGlyph* glyph, PictPoint at, std::uint8_t index) {
  return BlitGlyph(
      pict, glyph, at, [glyph, index](std::uint8_t* out, std::int32_t r, std::int32_t x0, std::int32_t x1) {
        // bits run on across rows without padding
        std::size_t bit = static_cast<std::size_t>(r) * glyph->width + static_cast<std::size_t>(x0);
        // The highest bit of a byte is the leftmost pixel. In a glyph 5 wide, row 2 starts at bit
        // 10, which is byte 1 with mask 0x20. Clear bits leave the picture as it was.
        for (std::int32_t x = x0; x < x1; ++x, ++bit)
          if (glyph->bits[bit >> 3] & (0x80u >> (bit & 7))) out[x] = index;
      });
}

int Glyph_draw8Bit(Pict& pict, const FontGlyph* glyph, PictPoint at, const std::uint8_t indexes[8]) {
  return BlitGlyph(pict, glyph, at,
                   [glyph, indexes](std::uint8_t* out, std::int32_t r, std::int32_t x0, std::int32_t x1) {
                     // One byte per pixel, so row r starts r times the width into the bitmap.
                     // Level 0 is transparent, which leaves indexes[0] unused.
                     const std::uint8_t* levels = glyph->bits + static_cast<std::size_t>(r) * glyph->width;
                     for (std::int32_t x = x0; x < x1; ++x) {
                       const std::uint8_t v = levels[x];
                       // levels above 7 would index past the eight entries
                       if (v) out[x] = indexes[v < 8 ? v : 7];
                     }
                   });
}

// ---- the font value ----------------------------------------------------------------

const TypeRecord* Types_font() {
  static constexpr EngineTypeHandle kFont("Font");
  return kFont.get();
}

// A failed load does not stop construction; the result is kept, and users such as OpenFont must
// ask isValid before drawing or measuring.
Font::Font() : Thing(Types_font()), isDefault_(true) { loadResult_ = loadFontFile(data_, kDefaultFontName); }

Font::Font(const char* fileName) : Thing(Types_font()), fileName_(fileName ? fileName : "") {
  loadResult_ = loadFontFile(data_, fileName_.c_str());
}

// The copy shares the parsed data and keeps the load result, so the file is not read again.
Font::Font(const Font& other)
    : Thing(other),
      data_(other.data_),
      fileName_(other.fileName_),
      isDefault_(other.isDefault_),
      loadResult_(other.loadResult_) {
  palette_[3] = 255;
  palette_[7] = 255;
  const std::size_t depth = other.data_ ? other.data_->depth() : 0;
  std::copy_n(other.palette_, std::min<std::size_t>(depth, 8), palette_);
}

void Font::destroy(int flags) {
  data_ = nullptr;
  Thing::destroy(flags);
}

// The default constructor leaves fileName_ empty, so the flag decides which name is shown.
const char* Font::fileName() const { return isDefault_ ? kDefaultFontName : fileName_.c_str(); }

void Font::describe(std::ostream& out, int indent) {
  out << className() << " of " << fileName() << "\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* Font::copy() { return new Font(*this); }

// ---- drawing a line ----------------------------------------------------------------

namespace {

void DrawGlyphAt(Font& font, const FontGlyph* g, std::int64_t x, std::int32_t y, Pict& pict) {
  if (!g) return;
  // far outside the picture nothing shows
  if (x < -0x10000 || x > std::numeric_limits<std::int32_t>::max() - 0x10000) return;
  const PictPoint at = Glyph_topLeft(*g, {static_cast<std::int32_t>(x), y});
  // One-bit glyphs have a single colour, palette entry 1; other depths pick an entry by pixel
  // level.
  if (font.data()->oneBit())
    Glyph_draw1Bit(pict, g, at, font.paletteIndex(1));
  else
    Glyph_draw8Bit(pict, g, at, font.paletteIndexes());
}

std::int64_t Advance(const FontGlyph* g) { return g ? g->advance() : 0; }

}  // namespace

// `at` is the left end of the line, or its right end when rightToLeft is set. Drawing stops at
// `count` characters or at a zero, and the pen moves on from run to run.
void Font_drawBidiText(Font& font, const std::uint16_t* text, PictPoint at, Pict& pict, bool rightToLeft,
                       std::size_t count) {
  FontData* data = font.data();
  if (!data || !text) return;
  std::int64_t pen = at.x;
  std::size_t i = 0;
  while (i < count && text[i] != 0) {
    const bool leftToRight = Text_isLeftToRightChar(text[i]);
    std::size_t end = i + 1;
    while (end < count && text[end] != 0 && Text_isLeftToRightChar(text[end]) == leftToRight) ++end;
    // True when both directions agree: a left-to-right run in a left-to-right line, or the reverse
    // in a right-to-left one.
    if (leftToRight != rightToLeft) {
      // a run in the paragraph's own direction: glyph after glyph
      for (std::size_t k = i; k < end; ++k) {
        const FontGlyph* g = data->findGlyph(text[k]);
        // Glyphs are placed by their left side, so moving left steps before drawing and moving
        // right steps after it.
        if (rightToLeft) pen -= Advance(g);
        DrawGlyphAt(font, g, pen, at.y, pict);
        if (!rightToLeft) pen += Advance(g);
      }
    } else {
      // a run against it: placed as a block, drawn in its own direction
      const std::int64_t width = data->measure(text + i, end - i, nullptr);
      if (rightToLeft) {
        // Room for the whole run is taken first, then filled from its left end. Three glyphs of
        // advance 10 at pen 200 move the pen to 170 and are drawn at 170, 180 and 190.
        pen -= width;
        std::int64_t x = pen;
        for (std::size_t k = i; k < end; ++k) {
          const FontGlyph* g = data->findGlyph(text[k]);
          DrawGlyphAt(font, g, x, at.y, pict);
          x += Advance(g);
        }
      } else {
        // The mirror case fills the block from its right end: two glyphs of advance 10 at pen 50
        // move the pen to 70 and are drawn at 60, then 50.
        pen += width;
        std::int64_t x = pen;
        for (std::size_t k = i; k < end; ++k) {
          const FontGlyph* g = data->findGlyph(text[k]);
          x -= Advance(g);
          DrawGlyphAt(font, g, x, at.y, pict);
        }
      }
    }
    i = end;
  }
}

FontMeasure Font_scaleToScreen(std::int64_t width, std::int64_t height, std::int32_t displayWidth,
                               std::int32_t displayHeight) {
  // A display size of zero or less falls back to 640 by 480, which also prevents division by zero.
  const std::int64_t w = displayWidth > 0 ? displayWidth : 640;
  const std::int64_t h = displayHeight > 0 ? displayHeight : 480;
  const auto fit = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  // The division comes before the factor 4, so results are multiples of 4 unless clamped. Width
  // 100 on a 640 display gives 25600; width 10 on 1366 gives 299 times 4, or 1196.
  return {fit(width * 40960 / w * 4), fit(height * 30720 / h * 4)};
}

// ---- commands ----------------------------------------------------------------------

namespace {

// A font of a file the script named; a file that is missing or no font ends
// the program as an internal error naming the file.
Font* OpenFont(const char* path) {
  auto* font = new Font(path);
  if (!font->isValid()) {
    const std::string name = path;
    // Errors_FatalWithDetail ends the program, so the font is released beforehand, and the name is
    // kept in a copy of its own.
    RefPtr<Font> dropped(font);
    dropped = nullptr;
    Errors_FatalWithDetail(kBadFontText, name.c_str());
  }
  return font;
}

std::uint8_t Font_fromFile(ExecutionContext* context) {
  // The path comes from the context's reader, not from the value stack, so the command only
  // pushes.
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> font(OpenFont(path.c_str()));
  return ValueStack_PushObject(font.get());
}

// OpenFont makes a std::string of the path on failure, which null would not allow.
Thing* Font_loadFile(const char* path) { return OpenFont(path ? path : ""); }

std::uint8_t Font_measureString(ExecutionContext*) {
  Entry* se = ValueStack_At(1);
  auto* text = se ? dynamic_cast<ScriptText*>(se->value()) : nullptr;
  if (!text) {
    Engine_setCurrentMessage("must be a String");
    return 0;
  }
  // The font lies on top with the string beneath; both give way to the one result at the end.
  Entry* fe = ValueStack_At(0);
  auto* font = fe ? dynamic_cast<Font*>(fe->value()) : nullptr;
  // Validity is tested before data() is used, since a font whose load failed still exists as a
  // value.
  if (!font || !font->isValid()) {
    Engine_setCurrentMessage("Trying to get length of string with invalid font.");
    return 0;
  }
  const std::u16string& chars = text->text();
  // c_str() ends in a zero, so measuring stops at the end of a string shorter than the limit.
  const std::int64_t width =
      font->data()->measure(reinterpret_cast<const std::uint16_t*>(chars.c_str()), kMeasureLimit, nullptr);
  const Point display = Display_pixelSize();
  // The height is the font's line height, not that of the characters present, so strings in one
  // font measure equally high.
  const FontMeasure m = Font_scaleToScreen(width, font->data()->lineHeight(), display.x, display.y);
  RefPtr<Thing> size(Coordinate2D_New(m.x, m.y));
  return ValueStack_DropAndReplaceTop(size.get());
}

}  // namespace

// The Font_fromFile command and the FNT loader both end in OpenFont, so a bad file is handled
// alike on either route.
void Font_registerNatives() {
  Natives_add("Font_fromFile", &Font_fromFile);
  FileLoaders_add("FNT", &Font_loadFile);
  Natives_add("Font_measureString", &Font_measureString);
}
