// Compressed pictures: a 640 x 480 still picture decoded through the
// decoder object, and 100 frames of a 640 x 480 movie with a moving square,
// each beside zlib inflating the same pixels (compressed per picture or
// frame) in the same run; and the block rebuild alone for a picture of
// copies from the block to the left, beside copying its rows with memcpy.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/display/lzh2.h"
#include "engine/display/lzh2_decoder.h"
#include "testkit/lzh2_writer.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 100;

using Bytes = std::vector<std::uint8_t>;

// Flat sky, two-colour stripes, a dithered ground and a noisy quarter.
Bytes Scene() {
  Bytes s(static_cast<std::size_t>(kWidth) * kHeight);
  std::uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t v;
      if (y < 160) {
        v = static_cast<std::uint8_t>(10 + y / 16);
      } else if (y < 320) {
        v = ((x / 5 + y / 7) % 2) ? 40 : 41;
      } else if (x < 480) {
        v = static_cast<std::uint8_t>(60 + ((x + y) % 3));
      } else {
        noise = noise * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(100 + (noise >> 16) % 64);
      }
      s[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = v;
    }
  return s;
}

std::vector<Bytes> Frames() {
  const Bytes scene = Scene();
  std::vector<Bytes> frames;
  for (int f = 0; f < kFrames; ++f) {
    Bytes frame = scene;
    for (int y = 100; y < 164; ++y)
      for (int x = 0; x < 64; ++x)
        frame[static_cast<std::size_t>(y + f) * kWidth + static_cast<std::size_t>(4 * f + x)] =
            static_cast<std::uint8_t>(200 + (x / 8 + y / 8) % 4);
    frames.push_back(frame);
  }
  return frames;
}

std::string Deflate(const Bytes& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
  out.resize(n);
  return out;
}

void Inflate(const std::string& packed, Bytes& out) {
  uLongf n = static_cast<uLongf>(out.size());
  uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(packed.data()),
             static_cast<uLong>(packed.size()));
  benchmark::DoNotOptimize(out.data());
}

void BM_LzH2StillPicture(benchmark::State& state) {
  const Bytes scene = Scene();
  const std::string file = testkit::LzH2EncodeFrames({scene}, kWidth, kHeight, 8, false);
  const std::string packed = Deflate(scene);
  RefPtr<Pict> target = new Pict(kWidth, kHeight);
  Bytes out(scene.size());
  benchanchor::RunBesideAnchor(
      state, "zlib",
      [&] {
        std::istringstream in(file);
        RefPtr<LzH2Decoder> d = new LzH2Decoder(&in, kLzH2ModePicture, 0, false);
        d->attachTarget(target.get(), {0, 0}, 0);
        benchmark::DoNotOptimize(d->decodePicture());
      },
      [&] { Inflate(packed, out); });
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["zlib_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_LzH2StillPicture)->Unit(benchmark::kMicrosecond);

void BM_LzH2MovieFrames(benchmark::State& state) {
  const std::vector<Bytes> frames = Frames();
  const std::string file = testkit::LzH2EncodeFrames(frames, kWidth, kHeight, 8, true);
  std::vector<std::string> packed;
  for (const Bytes& f : frames) packed.push_back(Deflate(f));
  RefPtr<Pict> target = new Pict(kWidth, kHeight);
  Bytes out(frames[0].size());
  benchanchor::RunBesideAnchor(
      state, "zlib",
      [&] {
        std::istringstream in(file);
        RefPtr<LzH2Decoder> d = new LzH2Decoder(&in, kLzH2ModePicture, 0, false);
        d->attachTarget(target.get(), {0, 0}, 0);
        bool changed = false;
        for (int f = 0; f < kFrames; ++f) benchmark::DoNotOptimize(d->nextFrame(changed, nullptr));
      },
      [&] {
        for (const std::string& p : packed) Inflate(p, out);
      });
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_LzH2MovieFrames)->Unit(benchmark::kMillisecond);

// Every block of a 640 x 480 still a copy of the block to its left (a flat
// area): runs of one offset that cannot be copied two rows at a time.
void BM_LzH2BlockCopiesFromTheLeft(benchmark::State& state) {
  constexpr int kColumns = kWidth / 4;
  constexpr int kRowPairs = kHeight / 2;
  constexpr int kBlocks = kColumns * kRowPairs;
  LzH2Offset table[kLzH2StillOffsets];
  LzH2_offsetTable(false, table);
  std::uint8_t left = 0;
  for (int k = 0; k < kLzH2StillOffsets; ++k)
    if (table[k].dy == 0 && table[k].dx == -4) left = static_cast<std::uint8_t>(k);
  std::int32_t offsets[kLzH2StillOffsets];
  LzH2_byteOffsets(false, kWidth, offsets);
  // The first block of each row pair copies from the rows above it: one
  // row pair more above the picture.
  Bytes canvas(static_cast<std::size_t>(kWidth) * (kHeight + 2), 9);
  Bytes planes[5] = {Bytes(kBlocks / 4, 0x55), Bytes(kBlocks, left), Bytes(kBlocks), Bytes(kBlocks),
                     Bytes(8 * kBlocks)};
  LzH2Planes in;
  for (int i = 0; i < 5; ++i) {
    in.data[i] = planes[i].data();
    in.count[i] = planes[i].size();
  }
  in.plane0Space = LzH2_plane0Space(planes[0].size());
  const LzH2Canvas target{canvas.data(), canvas.size(), kWidth};
  Bytes blockState(2 * kColumns);
  Bytes out(static_cast<std::size_t>(kWidth) * kHeight);
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        benchmark::DoNotOptimize(LzH2_decodeBlocks(target, 2 * kWidth, offsets, kLzH2StillOffsets,
                                                   blockState.data(), kColumns, kRowPairs, kColumns, in));
        benchmark::DoNotOptimize(canvas.data());
      },
      [&] {
        std::memcpy(out.data(), canvas.data() + 2 * kWidth, out.size());
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_LzH2BlockCopiesFromTheLeft)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
