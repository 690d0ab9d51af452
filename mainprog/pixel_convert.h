// Converters from the 32-bit ARGB work buffer to the screen surface's pixel
// format, with the brightness level applied on the way.
//
// Source pixels are 32-bit words: blue in bits 0-7, green 8-15, red 16-23,
// alpha 24-31. A colour field of n bits receives x = c >> (8 - n) of the 8-bit
// component c; below full brightness it receives x * m >> 8, where m is the
// level for levels 0-127 and the level + 1 for levels 128-254.
//
// Every converter writes exactly the rectangle it is given: no pixel or byte
// beside it is read back or rewritten, so a rectangle at the very end of the
// surface memory is safe.
#pragma once

#include <cstdint>

namespace plat {
class Window;
}

struct ColourField {
  std::int32_t lowest_bit = 0;
  std::int32_t highest_bit = -1;
  std::int32_t bits = 0;
};

struct PixelFormatRecord {
  std::int32_t bits_per_pixel = 0;
  std::int32_t pitch = 1280;
  ColourField red, green, blue;
};

enum class ConverterKind {
  kNone,
  kRgb565,
  kRgb555,
  kBgr565,
  kBgr555,
  kGeneric16,
  kRgb24,
  kBgr24,
  kGeneric24,
  kRgb32,
  kBgr32,
  kGeneric32,
};

const char* ConverterName(ConverterKind k);

using PixelConverter = void (*)(std::uint8_t* dst, std::int32_t dst_pitch, const std::uint32_t* src,
                                std::int32_t src_pitch, std::int32_t width, std::int32_t height,
                                const PixelFormatRecord& format);

// The lowest bit, highest bit and bit count of a colour mask's first run of
// set bits (an empty mask gives 0 bits).
ColourField AnalyseMask(std::uint32_t mask);

// Fills `format` from the bits per pixel, pitch and masks and picks the
// converter. Depths other than 16, 24 and 32 give kNone.
ConverterKind ChooseConverterFor(std::int32_t bits_per_pixel, std::int32_t pitch, std::uint32_t red_mask,
                                 std::uint32_t green_mask, std::uint32_t blue_mask,
                                 PixelFormatRecord* format);

// Reads the window's screen surface layout; without a surface kNone stays.
ConverterKind ChooseConverter(plat::Window* window, PixelFormatRecord* format);

// The routine of a converter; kNone gives a routine that writes nothing.
PixelConverter ConverterFor(ConverterKind k);
// The same converters written plainly, one pixel at a time: the reference
// that the routines above are tested against (same bytes, every level).
PixelConverter PlainConverterFor(ConverterKind k);

// The process-wide brightness level, 0-255 (255 leaves colours unchanged).
std::int32_t GetBrightness();
// Stores a level (clamped to 0-255) and prepares the converters' tables.
void SetBrightnessLevel(std::int32_t level);
