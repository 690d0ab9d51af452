// "UFI1" bitmap fonts of the text output: a header, then one record per
// glyph with its metrics and a run-coded bitmap of level indices and literal
// values. The glyphs are read in place from the resource bytes, so whoever
// holds a CUfiFont keeps those bytes alive (see CUnicodeTextOut).
//
// Everything the bytes say is checked once when the font is parsed: a record
// that runs past the resource makes no font at all; a glyph whose bitmap does
// not decode cleanly (a level index outside its table, a run past the glyph's
// width, a row past its bytes, a row table too short for the glyph's height)
// is left out, as if the font had no glyph for that code.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CUfiFont {
 public:
  // "OXUF1.0" and a zero byte.
  static constexpr std::uint8_t kMagic[8] = {'O', 'X', 'U', 'F', '1', '.', '0', 0};
  static constexpr std::uint64_t kHeaderSize = 13;
  static constexpr std::uint64_t kRecordHeader = 12;
  // Largest glyph in values: width and height are bytes.
  static constexpr std::size_t kMaxGlyphValues = 255 * 255;

  struct Glyph {
    std::uint16_t code = 0;
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::int8_t left = 0;     // left bearing
    std::int8_t right = 0;    // right bearing
    std::int8_t descent = 0;  // bottom of the glyph below the baseline
    const std::uint8_t* bitmap = nullptr;
    std::uint32_t length = 0;  // bytes of the bitmap
    std::int32_t Advance() const { return std::int32_t{width} + left + right; }
    // Level table of the bitmap (checked at parse time).
    std::uint8_t Levels() const { return length > 0 ? bitmap[0] : 0; }
    const std::uint8_t* LevelTable() const { return bitmap + 1; }
  };

  // True when the bytes start with the font marker and hold the header.
  static bool IsFont(const std::uint8_t* data, std::uint64_t size);
  // The font these bytes make, or null when they make none. The bytes are
  // not copied.
  static std::unique_ptr<CUfiFont> Parse(const std::uint8_t* data, std::uint64_t size);

  // Decodes a glyph's bitmap into width x height values, top row first,
  // taking level values from `levels` (256 entries; the caller may change
  // the font's own table there). False, with nothing promised about `out`,
  // when the bitmap does not decode cleanly. `out` holds width x height.
  static bool Decode(const Glyph& glyph, const std::uint8_t* levels, std::uint8_t* out);

  // The glyph of a code, or null.
  const Glyph* Find(std::uint16_t code) const;

  // Decoded values the font keeps, so that a glyph drawn again is not
  // decoded again. Each glyph has two slots for two readings of its level
  // table; whoever fills a slot always fills it with the same levels. Kept
  // values are followed by kKeptSlack readable bytes, and stay where they
  // are as long as the font. Up to kKeptBudget bytes a font are kept.
  static constexpr int kKeptSlots = 2;
  static constexpr std::size_t kKeptSlack = 16;
  static constexpr std::size_t kKeptBudget = std::size_t{2} << 20;
  // The values of a glyph of this font kept in a slot, or null.
  const std::uint8_t* Kept(const Glyph& glyph, int slot) const {
    const auto k = static_cast<std::size_t>(&glyph - glyphs_.data());
    const auto& kept = kept_[static_cast<std::size_t>(slot)];
    return k < kept.size() ? kept[k] : nullptr;
  }
  // Decodes a glyph of this font with `levels` and keeps the values in the
  // slot; null, keeping nothing, when it does not decode or the budget is
  // spent.
  const std::uint8_t* Keep(const Glyph& glyph, int slot, const std::uint8_t* levels) const;
  std::uint8_t Size() const { return size_; }
  std::int8_t Mode() const { return mode_; }
  std::size_t GlyphCount() const { return glyphs_.size(); }

 private:
  CUfiFont() = default;

  std::uint8_t size_ = 0;
  std::int8_t mode_ = 0;
  std::vector<Glyph> glyphs_;
  // Indices into glyphs_ by code modulo 256.
  std::array<std::vector<std::uint32_t>, 256> lists_;
  // Kept values: per slot one pointer a glyph, into blocks of kKeptBlock.
  static constexpr std::size_t kKeptBlock = std::size_t{64} << 10;
  mutable std::array<std::vector<const std::uint8_t*>, kKeptSlots> kept_;
  mutable std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  mutable std::size_t block_used_ = kKeptBlock;
};
