// Interleaved movie files: 100 frames of a 320 x 240 movie read from an
// interleaved file (paced reads, copies out of the ring, decoding) beside
// zlib inflating the same frames, compressed one by one, and beside
// libavcodec decoding the same frames encoded as zmbv; and writing an
// interleaved file from a recorded plan beside writing the same bytes with
// stdio.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "bench/engine/anchor_ratio.h"
#include "bench/engine/zmbv_packets.h"
#include "engine/display/framesource.h"
#include "engine/foundation/hostfs.h"
#include "engine/media/ilvstream.h"
#include "engine/media/meteredstream.h"
#include "testkit/lzh2_writer.h"
#include "testkit/lzh3_writer.h"
#include "testkit/scratch.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 100;

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> Frames() { return benchzmbv::MovingSquare(kWidth, kHeight, kFrames); }

// A folder standing for drive C: for the whole run.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path p = testkit::ProcessScratchDir("kf_ilv_bench_");
    plat::DriveMap map;
    map.Map('C', p);
    map.SetCurrent("C:\\");
    Engine_setDriveMap(map);
    return p;
  }();
  return folder;
}

void Put(const std::string& name, const std::string& bytes) {
  std::ofstream(Folder() / name, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the interleaved file of the frames (a chunk of frames and one of
// sound per frame); answers the size of the frame stream.
std::size_t PutBenchMovie(const std::vector<Bytes>& frames) {
  const std::string movie = testkit::LzH2EncodeFrames(frames, kWidth, kHeight, 8, true);
  testkit::LzH3Writer w;
  w.kinds = {0, 1};
  testkit::LzH3Description d;
  d.spots = {{0, "S"}};
  w.description = d.Write();
  const std::size_t piece = movie.size() / kFrames + 1;
  for (std::size_t at = 0; at < movie.size(); at += piece) {
    w.chunks.push_back({0, movie.substr(at, piece), static_cast<std::uint16_t>(piece)});
    w.chunks.push_back({1, std::string(2205, '\x80'), 0});
  }
  Put("BENCH.MVI", w.Write());
  return movie.size();
}

// The frames read from the interleaved file as a movie reads them: paced
// reads, the frame stream decoded, the sound stream copied out.
void ReadBenchMovie(Pict* target, std::vector<char>& sound) {
  int loaded = 0;
  RefPtr<IlvStream> s = new IlvStream("C:\\BENCH.MVI", &loaded, false);
  RefPtr<FrameSource> source = new FrameSource(s->subStream(0));
  for (int f = 0; f < kFrames; ++f) {
    s->readAhead(false);
    benchmark::DoNotOptimize(source->nextFrame(target, {0, 0}, 0, nullptr));
    s->subStream(1)->read(sound.data(), static_cast<std::streamsize>(sound.size()));
  }
}

void BM_InterleavedMovieFrames(benchmark::State& state) {
  const std::vector<Bytes> frames = Frames();
  const std::size_t movieBytes = PutBenchMovie(frames);
  std::vector<std::string> packed;
  for (const Bytes& f : frames) {
    uLongf n = compressBound(static_cast<uLong>(f.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, f.data(), static_cast<uLong>(f.size()), 6);
    out.resize(n);
    packed.push_back(out);
  }
  RefPtr<Pict> target = new Pict(kWidth, kHeight);
  Bytes out(frames[0].size());
  std::vector<char> sound(2205);
  benchanchor::RunBesideAnchor(
      state, "zlib", [&] { ReadBenchMovie(target.get(), sound); },
      [&] {
        for (const std::string& p : packed) {
          uLongf n = static_cast<uLongf>(out.size());
          uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(p.data()), static_cast<uLong>(p.size()));
          benchmark::DoNotOptimize(out.data());
        }
      });
  state.counters["file_bytes"] = static_cast<double>(movieBytes);
}
BENCHMARK(BM_InterleavedMovieFrames)->Unit(benchmark::kMillisecond);

// The same frames from the interleaved file beside libavcodec decoding them
// as zmbv packets.
void BM_InterleavedMovieFramesBesideZmbv(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const std::vector<Bytes> frames = Frames();
  PutBenchMovie(frames);
  const std::vector<std::vector<std::uint8_t>> packets = benchzmbv::Packets(frames, kWidth, kHeight, 300);
  benchzmbv::Decoder zmbv(kWidth, kHeight);
  if (packets.size() != frames.size() || !zmbv.found()) {
    state.SkipWithError("libavcodec has no zmbv encoder or decoder");
    return;
  }
  RefPtr<Pict> target = new Pict(kWidth, kHeight);
  std::vector<char> sound(2205);
  std::size_t zmbvBytes = 0;
  for (const auto& p : packets) zmbvBytes += p.size();
  benchanchor::RunBesideAnchor(
      state, "zmbv", [&] { ReadBenchMovie(target.get(), sound); },
      [&] {
        if (!zmbv.open()) return;
        for (const auto& p : packets)
          zmbv.decode(p, [](const AVFrame& f) { benchmark::DoNotOptimize(f.data[0]); });
      });
  state.counters["zmbv_bytes"] = static_cast<double>(zmbvBytes);
}
BENCHMARK(BM_InterleavedMovieFramesBesideZmbv)->Unit(benchmark::kMillisecond);

void BM_WriteInterleaved(benchmark::State& state) {
  std::string frames(1 << 20, '\0');
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<char>(i * 31 % 253);
  Put("F.LZH", frames);
  Put("S.SND", std::string(1 << 18, '\x40'));
  RefPtr<MeteredStreamSet> set = new MeteredStreamSet();
  std::istream* f = set->open("C:\\F.LZH", 0);
  std::istream* s = set->open("C:\\S.SND", 1);
  std::vector<char> buffer(10486);
  for (int i = 0; i < 100; ++i) {
    f->read(buffer.data(), 10486);
    s->read(buffer.data(), 2621);
  }
  const std::filesystem::path plain = Folder() / "PLAIN.BIN";
  std::size_t bytes = 0;
  benchanchor::RunBesideAnchor(
      state, "stdio",
      [&] {
        benchmark::DoNotOptimize(set->writeInterleaved("C:\\OUT.MVI", 100000, 131072, 153600, "description"));
        bytes = std::filesystem::file_size(Folder() / "OUT.MVI");
      },
      [&] {
        std::FILE* out = std::fopen(plain.c_str(), "wb");
        for (std::size_t at = 0; at < bytes; at += frames.size())
          std::fwrite(frames.data(), 1, std::min(frames.size(), bytes - at), out);
        std::fclose(out);
      });
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteInterleaved)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
