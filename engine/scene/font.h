// Bitmap fonts: the engine's own font files ("QXRF1.0"), their glyphs
// shared by file name for the whole run, the glyph blitters into pictures,
// drawing a line of mixed-direction text, and the script's font value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/objects.h"

class ExecutionContext;

// Font file layout: the magic with its zero, then u16 glyph count, u8
// ascent, u8 depth, one unused byte; then the glyph records.
inline constexpr char kFontMagic[] = "QXRF1.0";
inline constexpr std::size_t kFontHeaderSize = 13;
inline constexpr std::size_t kFontGlyphRecordSize = 8;
// The depth of fonts of one bit per pixel; every other depth has a byte
// per pixel.
inline constexpr std::uint16_t kFontOneBitDepth = 2;
inline constexpr const char* kDefaultFontName = "default.fnt";

// Results of loadFontFile.
enum FontLoadResult : int {
  kFontLoaded = 0,
  kFontCannotRead = 1,
  kFontNoMemory = 5,
  kFontInvalid = 6,
};

struct FontGlyph {
  std::uint16_t code = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t leftBearing = 0;
  std::uint8_t rightBearing = 0;
  // Rows below the base line (signed).
  std::int8_t descent = 0;
  // (width x height + 7) / 8 bytes for one-bit fonts, else width x height.
  const std::uint8_t* bits = nullptr;

  std::int32_t advance() const { return leftBearing + width + rightBearing; }
};

// Bytes of a glyph's bitmap at a depth.
std::size_t FontGlyph_bitmapBytes(std::uint8_t width, std::uint8_t height, std::uint16_t depth);

// The glyphs of one font file, shared by every font and pen of that file.
class FontData : public RefObject {
 public:
  FontData() = default;
  ~FontData() override;
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;

  void destroy(int flags) override;

  // The glyph of a code, or null.
  const FontGlyph* findGlyph(std::uint16_t code) const;
  // Sum of the advances of the characters up to `limit` or the zero that
  // ends the text; characters without a glyph add 0 and are counted in
  // `missing` when given.
  std::int64_t measure(const std::uint16_t* text, std::size_t limit, std::int32_t* missing) const;

  bool hasGlyphs() const { return !glyphs_.empty(); }
  std::uint16_t glyphCount() const { return static_cast<std::uint16_t>(glyphs_.size()); }
  const FontGlyph& glyph(std::size_t i) const { return glyphs_[i]; }
  std::uint16_t ascent() const { return ascent_; }
  std::uint16_t depth() const { return depth_; }
  bool oneBit() const { return depth_ == kFontOneBitDepth; }
  const std::string& fileName() const { return fileName_; }
  std::int32_t widestGlyph() const { return widest_; }
  std::int32_t deepestGlyph() const { return deepest_; }
  // Ascent plus the deepest glyph's descent when that is positive.
  std::int32_t lineHeight() const;

  // How many font files were read (tests).
  static int fileReadsForTesting();

 private:
  friend int loadFontFile(RefPtr<FontData>& ref, const char* fileName);
  friend int FontData_parse(FontData& data, std::istream& in);

  std::vector<FontGlyph> glyphs_;
  std::string fileName_;
  std::vector<std::uint8_t> bitmaps_;
  std::uint16_t ascent_ = 0;
  std::uint16_t depth_ = 0;
  std::int32_t widest_ = -1;
  std::int32_t deepest_ = -1;
  bool registered_ = false;
};

// Reads a font file into empty font data: a result of loadFontFile. Every
// count, record and bitmap is checked against what the stream holds; the
// codes must ascend and some glyph must advance. After a failure the data
// holds no glyphs.
int FontData_parse(FontData& data, std::istream& in);

// Points the reference at the font data of a file: the one already loaded
// under that name, else the file read anew and registered. On failure the
// reference is null.
int loadFontFile(RefPtr<FontData>& ref, const char* fileName);

// The blitters: the glyph's top-left pixel goes to `at`. Set bits (or
// non-zero levels, through `indexes`) are written, the rest left; clipped
// to the picture. 9 for a null glyph, else 0.
inline constexpr int kGlyphMissing = 9;
int Glyph_draw1Bit(Pict& pict, const FontGlyph* glyph, PictPoint at, std::uint8_t index);
// Levels above 7 draw as level 7.
int Glyph_draw8Bit(Pict& pict, const FontGlyph* glyph, PictPoint at, const std::uint8_t indexes[8]);
// Where a glyph's top-left pixel lies for a pen position on the base line.
PictPoint Glyph_topLeft(const FontGlyph& glyph, PictPoint pen);

class Font : public Thing {
 public:
  // The default font ("default.fnt"); a missing file leaves it invalid.
  Font();
  // The font of a file; check isValid (loadResult says why not).
  explicit Font(const char* fileName);
  Font(const Font& other);
  ~Font() override = default;

  void destroy(int flags) override;

  FontData* data() const { return data_.get(); }
  bool isValid() const { return data_ && data_->hasGlyphs(); }
  int loadResult() const { return loadResult_; }
  // The file name, or "default.fnt".
  const char* fileName() const;
  bool isDefault() const { return isDefault_; }

  // The eight palette indexes the font draws with by itself.
  std::uint8_t paletteIndex(int entry) const { return palette_[entry & 7]; }
  void setPaletteIndex(int entry, std::uint8_t index) { palette_[entry & 7] = index; }
  const std::uint8_t* paletteIndexes() const { return palette_; }

  // The type's name, " of ", the file name, then the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  RefPtr<FontData> data_;
  std::uint8_t palette_[8] = {0, 1, 2, 3, 4, 0, 0, 255};
  std::string fileName_;
  bool isDefault_ = false;
  int loadResult_ = kFontCannotRead;
};

const TypeRecord* Types_font();

// Draws `count` characters of the text (or up to its zero) with the font's
// own palette indexes, from the base-line position `at`: left to right from
// x, or, with `rightToLeft`, leftwards from x as the right end. Runs of
// Hebrew and Arabic go right to left inside a left-to-right line and the
// other way round.
void Font_drawBidiText(Font& font, const std::uint16_t* text, PictPoint at, Pict& pict, bool rightToLeft,
                       std::size_t count);

// The width and line height of a text in 24.8 units of the 640 x 480
// screen, for a display of `displayWidth` x `displayHeight` pixels.
struct FontMeasure {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
FontMeasure Font_scaleToScreen(std::int64_t width, std::int64_t height, std::int32_t displayWidth,
                               std::int32_t displayHeight);

// The font commands and the "FNT" loader (called by Scene_registerNatives).
void Font_registerNatives();
