// The pixel converters on a full 640 x 480 frame and on 100 rectangles of
// 32 x 32, at full and half brightness. Each iteration also runs the anchors
// on the same pixels: memcpy of the same source bytes (a floor: it neither
// converts nor dims) and SDL's own conversion to the same format (where SDL
// has one), at half brightness after a dimming pass over the same source
// pixels (each channel through a table of level / 256), since SDL does not
// dim; the counters x_memcpy and x_sdl are the converter's time over the
// anchor's.
// Targets (docs/PERFORMANCE.md's table): RGB 32 at full brightness within 1.5 x memcpy; the 16-bit
// converters within 1.5 x SDL.
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "mainprog/pixel_convert.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Target {
  ConverterKind kind;
  int bpp;
  std::uint32_t r, g, b;
  std::uint32_t sdl;  // 0: SDL has no such format
};

const Target kTargets[] = {
    {ConverterKind::kRgb565, 16, 0xF800, 0x07E0, 0x001F, SDL_PIXELFORMAT_RGB565},
    {ConverterKind::kRgb555, 16, 0x7C00, 0x03E0, 0x001F, SDL_PIXELFORMAT_RGB555},
    {ConverterKind::kBgr565, 16, 0x001F, 0x07E0, 0xF800, SDL_PIXELFORMAT_BGR565},
    {ConverterKind::kBgr555, 16, 0x001F, 0x03E0, 0x7C00, SDL_PIXELFORMAT_BGR555},
    {ConverterKind::kGeneric16, 16, 0x0F00, 0x00F0, 0x000F, SDL_PIXELFORMAT_RGB444},
    {ConverterKind::kRgb24, 24, 0xFF0000, 0x00FF00, 0x0000FF, SDL_PIXELFORMAT_BGR24},
    {ConverterKind::kBgr24, 24, 0x0000FF, 0x00FF00, 0xFF0000, SDL_PIXELFORMAT_RGB24},
    {ConverterKind::kGeneric24, 24, 0x00FF00, 0xFF0000, 0x0000FF, 0},
    {ConverterKind::kRgb32, 32, 0xFF0000, 0x00FF00, 0x0000FF, SDL_PIXELFORMAT_ARGB8888},
    {ConverterKind::kBgr32, 32, 0x0000FF, 0x00FF00, 0xFF0000, SDL_PIXELFORMAT_XBGR8888},
    {ConverterKind::kGeneric32, 32, 0xFF000000, 0x00FF0000, 0x0000FF00, SDL_PIXELFORMAT_RGBX8888},
};

struct Area {
  int x, y, w, h;
};

std::vector<Area> Areas(bool rects) {
  if (!rects) return {{0, 0, kW, kH}};
  std::vector<Area> a;
  std::mt19937 rng(7);
  for (int i = 0; i < 100; ++i)
    a.push_back({static_cast<int>(rng() % (kW - 32)), static_cast<int>(rng() % (kH - 32)), 32, 32});
  return a;
}

void BM_Convert(benchmark::State& state) {
  const Target& t = kTargets[state.range(0)];
  const bool rects = state.range(1) != 0;
  const int level = static_cast<int>(state.range(2));
  SetBrightnessLevel(level);
  const int bytes = t.bpp / 8;
  const int pitch = kW * bytes;
  std::vector<std::uint32_t> src(static_cast<std::size_t>(kW) * kH);
  std::mt19937 rng(1);
  for (auto& p : src) p = rng();
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(kW) * kH * 4), copy(dst.size()), sdl(dst.size());
  std::vector<std::uint32_t> dimmed(src.size());
  std::uint8_t dim[256];
  for (int c = 0; c < 256; ++c) dim[c] = static_cast<std::uint8_t>(c * level >> 8);
  PixelFormatRecord fmt;
  const PixelConverter conv = ConverterFor(ChooseConverterFor(t.bpp, pitch, t.r, t.g, t.b, &fmt));
  const auto areas = Areas(rects);

  // The copies' destination is seen from outside, so that the compiler
  // keeps them (no one reads `copy` otherwise).
  benchmark::DoNotOptimize(copy.data());
  using Clock = std::chrono::steady_clock;
  double conv_s = 0, copy_s = 0, sdl_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const Area& a : areas)
      conv(dst.data() + a.y * pitch + a.x * bytes, pitch, src.data() + a.y * kW + a.x, kW * 4, a.w, a.h, fmt);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    for (const Area& a : areas)
      for (int y = 0; y < a.h; ++y)
        std::memcpy(copy.data() + (a.y + y) * kW * 4 + a.x * 4, src.data() + (a.y + y) * kW + a.x,
                    static_cast<std::size_t>(a.w) * 4);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (t.sdl)
      for (const Area& a : areas) {
        const std::uint32_t* from = src.data() + a.y * kW + a.x;
        if (level != 255) {
          for (int y = 0; y < a.h; ++y) {
            const std::uint32_t* in = from + y * kW;
            std::uint32_t* out = dimmed.data() + (a.y + y) * kW + a.x;
            for (int x = 0; x < a.w; ++x) {
              const std::uint32_t p = in[x];
              out[x] = (p & 0xFF000000u) | std::uint32_t{dim[p >> 16 & 0xFF]} << 16 |
                       std::uint32_t{dim[p >> 8 & 0xFF]} << 8 | dim[p & 0xFF];
            }
          }
          from = dimmed.data() + a.y * kW + a.x;
        }
        SDL_ConvertPixels(a.w, a.h, SDL_PIXELFORMAT_ARGB8888, from, kW * 4, t.sdl,
                          sdl.data() + a.y * pitch + a.x * bytes, pitch);
      }
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    conv_s += c;
    copy_s += std::chrono::duration<double>(t2 - t1).count();
    sdl_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(c);
  }
  state.SetLabel(std::string(ConverterName(ChooseConverterFor(t.bpp, pitch, t.r, t.g, t.b, &fmt))) +
                 (rects ? " 100x32x32" : " 640x480") + (level == 255 ? " full" : " half"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(areas.size()) * areas[0].w * areas[0].h * 4);
  if (copy_s > 0) state.counters["x_memcpy"] = conv_s / copy_s;
  if (t.sdl && sdl_s > 0) state.counters["x_sdl"] = conv_s / sdl_s;
  SetBrightnessLevel(255);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < static_cast<int>(std::size(kTargets)); ++k)
    for (int rects : {0, 1})
      for (int level : {255, 128}) b->Args({k, rects, level});
}

}  // namespace

BENCHMARK(BM_Convert)->Apply(Args)->UseManualTime();

BENCHMARK_MAIN();
