// Pixel converters: choice by pixel format, every converter at every
// brightness level against a plain model of the component rule, SDL's own
// conversion as an independent oracle at full brightness, and rectangles that
// must not touch a byte beside them.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "mainprog/pixel_convert.h"

namespace {

struct Format {
  const char* name;
  int bpp;
  std::uint32_t r, g, b;
  ConverterKind kind;
};

const Format kFormats[] = {
    {"565 RGB", 16, 0xF800, 0x07E0, 0x001F, ConverterKind::kRgb565},
    {"555 RGB", 16, 0x7C00, 0x03E0, 0x001F, ConverterKind::kRgb555},
    {"565 BGR", 16, 0x001F, 0x07E0, 0xF800, ConverterKind::kBgr565},
    {"555 BGR", 16, 0x001F, 0x03E0, 0x7C00, ConverterKind::kBgr555},
    {"444", 16, 0x0F00, 0x00F0, 0x000F, ConverterKind::kGeneric16},
    {"655 odd", 16, 0x003F, 0xF800, 0x07C0, ConverterKind::kGeneric16},
    {"RGB 24", 24, 0xFF0000, 0x00FF00, 0x0000FF, ConverterKind::kRgb24},
    {"BGR 24", 24, 0x0000FF, 0x00FF00, 0xFF0000, ConverterKind::kBgr24},
    {"GBR 24", 24, 0x00FF00, 0xFF0000, 0x0000FF, ConverterKind::kGeneric24},
    {"RGB 32", 32, 0xFF0000, 0x00FF00, 0x0000FF, ConverterKind::kRgb32},
    {"BGR 32", 32, 0x0000FF, 0x00FF00, 0xFF0000, ConverterKind::kBgr32},
    {"RGBX 32", 32, 0xFF000000, 0x00FF0000, 0x0000FF00, ConverterKind::kGeneric32},
    {"2101010", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, ConverterKind::kGeneric32},
};

// The component rule, written out plainly.
std::uint32_t ModelField(std::uint32_t c, std::uint32_t mask, int level) {
  if (!mask) return 0;
  int lo = 0;
  while (!(mask >> lo & 1)) ++lo;
  int n = 0;
  while (lo + n < 32 && (mask >> (lo + n) & 1)) ++n;
  std::uint64_t x = n <= 8 ? c >> (8 - n) : static_cast<std::uint64_t>(c) << (n - 8);
  if (level != 255) x = x * static_cast<std::uint64_t>(level < 128 ? level : level + 1) >> 8;
  return static_cast<std::uint32_t>(x << lo);
}

std::uint32_t ModelPixel(const Format& f, std::uint32_t p, int level) {
  std::uint32_t v = ModelField(p >> 16 & 0xFF, f.r, level) | ModelField(p >> 8 & 0xFF, f.g, level) |
                    ModelField(p & 0xFF, f.b, level);
  if (f.kind == ConverterKind::kRgb32 && level == 255) v |= p & 0xFF000000u;  // alpha kept by the plain copy
  return v;
}

std::uint32_t ReadPixel(const std::uint8_t* d, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(d[i]) << (8 * i);
  return v;
}

std::vector<std::uint32_t> TestPixels(std::size_t n) {
  std::vector<std::uint32_t> px = {0x00000000, 0x00FFFFFF, 0xFFFFFFFF, 0x00FF0000, 0x0000FF00, 0x000000FF,
                                   0x80808080, 0x7F7F7F7F, 0x01010101, 0xFEFEFEFE, 0x12345678, 0xC0FFEE00};
  std::mt19937 rng(1234);
  while (px.size() < n) px.push_back(rng());
  return px;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBrightnessLevel(255); }
  void TearDown() override { SetBrightnessLevel(255); }

  // Converts `src` (w x h, pitch w words) into a canary-filled surface at
  // (x, y) and checks every pixel against the model and every other byte
  // against the canary.
  void ConvertAndCheck(const Format& f, const std::vector<std::uint32_t>& src, int w, int h, int x, int y,
                       int level) {
    PixelFormatRecord fmt;
    const int bytes = f.bpp / 8;
    const int pitch = 16 * bytes + 2;
    ASSERT_EQ(ChooseConverterFor(f.bpp, pitch, f.r, f.g, f.b, &fmt), f.kind) << f.name;
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(pitch) * 8, 0xA5);
    ConverterFor(f.kind)(surface.data() + y * pitch + x * bytes, pitch, src.data(), w * 4, w, h, fmt);
    for (int yy = 0; yy < 8; ++yy)
      for (int b = 0; b < pitch; ++b) {
        const bool inside = yy >= y && yy < y + h && b >= x * bytes && b < (x + w) * bytes;
        const std::uint8_t got = surface[static_cast<std::size_t>(yy * pitch + b)];
        if (!inside) {
          ASSERT_EQ(got, 0xA5) << f.name << " level " << level << " wrote outside at row " << yy << " byte "
                               << b << " (rect x " << x << " w " << w << ")";
        } else if ((b - x * bytes) % bytes == 0) {
          const int px = (b - x * bytes) / bytes, py = yy - y;
          const std::uint32_t s = src[static_cast<std::size_t>(py * w + px)];
          const std::uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
          ASSERT_EQ(ReadPixel(&surface[static_cast<std::size_t>(yy * pitch + b)], bytes),
                    ModelPixel(f, s, level) & mask)
              << f.name << " level " << level << " pixel " << std::hex << s;
        }
      }
  }
};

TEST_F(ConvertTest, ChoosesTheConverterByFormat) {
  PixelFormatRecord fmt;
  for (const Format& f : kFormats)
    EXPECT_EQ(ChooseConverterFor(f.bpp, 1280, f.r, f.g, f.b, &fmt), f.kind) << f.name;
  EXPECT_EQ(ChooseConverterFor(8, 640, 0, 0, 0, &fmt), ConverterKind::kNone);
  EXPECT_EQ(ChooseConverterFor(15, 1280, 0x7C00, 0x03E0, 0x001F, &fmt), ConverterKind::kNone);
  // The record the generic converters read.
  EXPECT_EQ(ChooseConverterFor(16, 1282, 0x003F, 0xF800, 0x07C0, &fmt), ConverterKind::kGeneric16);
  EXPECT_EQ(fmt.pitch, 1282);
  EXPECT_EQ(fmt.red.lowest_bit, 0);
  EXPECT_EQ(fmt.red.bits, 6);
  EXPECT_EQ(fmt.red.highest_bit, 5);
  EXPECT_EQ(fmt.green.lowest_bit, 11);
  EXPECT_EQ(fmt.green.highest_bit, 15);
  EXPECT_EQ(fmt.blue.bits, 5);
}

TEST_F(ConvertTest, NoneWritesNothing) {
  std::uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint32_t s[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  ConverterFor(ConverterKind::kNone)(d, 8, s, 8, 2, 1, PixelFormatRecord{});
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[7], 8);
}

// Values worked out by hand from the rule.
TEST_F(ConvertTest, KnownValues) {
  struct Case {
    ConverterKind kind;
    int level;
    std::uint32_t src;
    std::uint32_t out;
  };
  const Case cases[] = {
      {ConverterKind::kRgb565, 255, 0x00FFFFFF, 0xFFFF},
      {ConverterKind::kRgb565, 255, 0x00FF0000, 0xF800},
      {ConverterKind::kRgb565, 128, 0x00FFFFFF, 15u << 11 | 31u << 5 | 15u},
      {ConverterKind::kRgb565, 0, 0x00FFFFFF, 0},
      {ConverterKind::kRgb565, 0, 0xFF123456, 0},
      {ConverterKind::kBgr555, 255, 0x00FF0000, 0x001F},
      {ConverterKind::kBgr555, 255, 0x000000FF, 0x7C00},
      {ConverterKind::kRgb32, 254, 0xFFFFFFFF, 0x00FEFEFE},
      {ConverterKind::kRgb32, 255, 0xAB123456, 0xAB123456},
      {ConverterKind::kRgb32, 127, 0xFF804020,
       (0x80 * 127 >> 8) << 16 | (0x40 * 127 >> 8) << 8 | (0x20 * 127 >> 8)},
      {ConverterKind::kBgr32, 255, 0xFF112233, 0x00332211},
      {ConverterKind::kRgb24, 255, 0xFF112233, 0x112233},
      {ConverterKind::kBgr24, 129, 0x00FF0000, 0x000081},  // 255 * 130 >> 8
  };
  for (const Case& c : cases) {
    SetBrightnessLevel(c.level);
    const Format* f = nullptr;
    for (const Format& x : kFormats)
      if (x.kind == c.kind) {
        f = &x;
        break;
      }
    ASSERT_NE(f, nullptr);
    PixelFormatRecord fmt;
    ChooseConverterFor(f->bpp, 8, f->r, f->g, f->b, &fmt);
    std::uint8_t d[4] = {};
    ConverterFor(c.kind)(d, 4, &c.src, 4, 1, 1, fmt);
    EXPECT_EQ(ReadPixel(d, f->bpp / 8), c.out) << ConverterName(c.kind) << " level " << c.level;
  }
}

// Every converter, every level, rectangles at every start offset and of odd
// and even widths: each pixel as the model says, no byte beside the rectangle
// touched (the pixel before a 16-bit rectangle that starts mid-word, the byte
// after a 24-bit row).
TEST_F(ConvertTest, EveryFormatEveryLevelWithinTheRectangle) {
  const auto pixels = TestPixels(64);
  for (const Format& f : kFormats) {
    for (int level = 0; level <= 255; ++level) {
      SetBrightnessLevel(level);
      ASSERT_EQ(GetBrightness(), level);
      const int x = level % 4, w = 1 + level % 9, h = 1 + level % 3;
      std::vector<std::uint32_t> src(static_cast<std::size_t>(w * h));
      for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = pixels[(i + static_cast<std::size_t>(level)) % pixels.size()];
      ConvertAndCheck(f, src, w, h, x, 1 + level % 2, level);
      if (HasFatalFailure()) return;
    }
    // Every test pixel through every level in one long row.
    for (int level : {0, 1, 100, 127, 128, 129, 200, 254, 255}) {
      SetBrightnessLevel(level);
      std::vector<std::uint32_t> row(pixels.begin(), pixels.begin() + 13);
      ConvertAndCheck(f, row, 13, 1, 1, 0, level);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(ConvertTest, LevelsOutsideTheRangeAreClamped) {
  SetBrightnessLevel(300);
  EXPECT_EQ(GetBrightness(), 255);
  SetBrightnessLevel(-5);
  EXPECT_EQ(GetBrightness(), 0);
}

// At full brightness the 16-, 24- and 32-bit converters agree with SDL's own
// conversion from ARGB8888, for every SDL format our converters can serve
// (colour bits compared; alpha too where the plain 32-bit copy keeps it).
TEST_F(ConvertTest, FullBrightnessMatchesSdl) {
  const std::uint32_t sdl_formats[] = {
      SDL_PIXELFORMAT_RGB565,   SDL_PIXELFORMAT_BGR565,   SDL_PIXELFORMAT_RGB555,   SDL_PIXELFORMAT_BGR555,
      SDL_PIXELFORMAT_RGB444,   SDL_PIXELFORMAT_ARGB4444, SDL_PIXELFORMAT_RGBA4444, SDL_PIXELFORMAT_ABGR4444,
      SDL_PIXELFORMAT_BGRA4444, SDL_PIXELFORMAT_ARGB1555, SDL_PIXELFORMAT_RGBA5551, SDL_PIXELFORMAT_ABGR1555,
      SDL_PIXELFORMAT_BGRA5551, SDL_PIXELFORMAT_RGB24,    SDL_PIXELFORMAT_BGR24,    SDL_PIXELFORMAT_RGB888,
      SDL_PIXELFORMAT_BGR888,   SDL_PIXELFORMAT_RGBX8888, SDL_PIXELFORMAT_BGRX8888, SDL_PIXELFORMAT_ARGB8888,
      SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGRA8888,
  };
  const int w = 37, h = 5;
  const auto pixels = TestPixels(static_cast<std::size_t>(w * h));
  std::vector<ConverterKind> seen;
  for (std::uint32_t sf : sdl_formats) {
    int bpp = 0;
    Uint32 r = 0, g = 0, b = 0, a = 0;
    ASSERT_EQ(SDL_PixelFormatEnumToMasks(sf, &bpp, &r, &g, &b, &a), SDL_TRUE) << SDL_GetPixelFormatName(sf);
    const int bytes = SDL_BYTESPERPIXEL(sf);
    PixelFormatRecord fmt;
    const int pitch = (w * bytes + 7) & ~3;  // SDL wants whole words per row
    const ConverterKind kind = ChooseConverterFor(bytes * 8, pitch, r, g, b, &fmt);
    ASSERT_NE(kind, ConverterKind::kNone) << SDL_GetPixelFormatName(sf);
    seen.push_back(kind);

    std::vector<std::uint8_t> ours(static_cast<std::size_t>(pitch * h)), theirs(ours.size());
    ConverterFor(kind)(ours.data(), pitch, pixels.data(), w * 4, w, h, fmt);
    ASSERT_EQ(
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4, sf, theirs.data(), pitch), 0)
        << SDL_GetError();
    const std::uint32_t compared = r | g | b | (kind == ConverterKind::kRgb32 ? a : 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t o = static_cast<std::size_t>(y * pitch + x * bytes);
        ASSERT_EQ(ReadPixel(&ours[o], bytes) & compared, ReadPixel(&theirs[o], bytes) & compared)
            << SDL_GetPixelFormatName(sf) << " (" << ConverterName(kind) << ") pixel " << std::hex
            << pixels[static_cast<std::size_t>(y * w + x)];
      }
  }
  // The oracle reached every kind of converter.
  for (ConverterKind k :
       {ConverterKind::kRgb565, ConverterKind::kRgb555, ConverterKind::kBgr565, ConverterKind::kBgr555,
        ConverterKind::kGeneric16, ConverterKind::kRgb24, ConverterKind::kBgr24, ConverterKind::kRgb32,
        ConverterKind::kBgr32, ConverterKind::kGeneric32})
    EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << ConverterName(k);
}

// The converters in use give the same bytes as the plain ones they stand in
// for: every format (and generic layouts of whole bytes in other places), a
// spread of levels, rows long enough for the vector paths with every kind of
// remainder, rectangles that start off the pixel grid of the buffer.
TEST_F(ConvertTest, InUseConvertersGiveThePlainOnesBytes) {
  struct Extra {
    const char* name;
    int bpp;
    std::uint32_t r, g, b;
  };
  std::vector<Extra> formats;
  for (const Format& f : kFormats) formats.push_back({f.name, f.bpp, f.r, f.g, f.b});
  formats.push_back({"XBGR bytes 1-3", 32, 0x0000FF00, 0x00FF0000, 0xFF000000});
  formats.push_back({"BRG 24", 24, 0x00FF00, 0x0000FF, 0xFF0000});
  formats.push_back({"R high G low 32", 32, 0xFF000000, 0x000000FF, 0x00FF0000});
  constexpr int kSrcW = 70, kH = 3;
  const auto pixels = TestPixels(static_cast<std::size_t>(kSrcW * kH));
  for (const Extra& f : formats) {
    const int bytes = f.bpp / 8;
    const int pitch = (kSrcW + 4) * bytes + 2;
    PixelFormatRecord fmt;
    const ConverterKind kind = ChooseConverterFor(f.bpp, pitch, f.r, f.g, f.b, &fmt);
    for (int level : {0, 1, 127, 128, 200, 254, 255}) {
      SetBrightnessLevel(level);
      for (int w : {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 64})
        for (int x : {0, 1, 3}) {
          std::vector<std::uint8_t> fast(static_cast<std::size_t>(pitch * kH), 0xA5), plain(fast);
          ConverterFor(kind)(fast.data() + x * bytes, pitch, pixels.data(), kSrcW * 4, w, kH, fmt);
          PlainConverterFor(kind)(plain.data() + x * bytes, pitch, pixels.data(), kSrcW * 4, w, kH, fmt);
          ASSERT_EQ(fast, plain) << f.name << " level " << level << " width " << w << " at " << x;
        }
    }
  }
}

}  // namespace
