// Files from outside opened by our movie library: the movie made, its box,
// time scale and duration asked, a controller painting into a small surface,
// frames reached by stepping, going to times and playing on the library's
// clock, and the sound decoded for the virtual driver's device. Nothing may
// crash, leak or touch memory it does not own, whatever the file holds.
//
// Input: 8 operation bytes, then the movie file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/media/qtw_abi.h"
#include "platform/wave_out.h"

extern "C" void* QTW32_EntryPoint(int ordinal);

namespace {

template <class Fn>
Fn At(int ordinal) {
  return reinterpret_cast<Fn>(QTW32_EntryPoint(ordinal));
}

struct Surface {
  static constexpr int kW = 96, kH = 72;
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kW * kH);
  static std::uint8_t* Lock(void* c, int x, int y, int, int, int* pitch) {
    *pitch = kW * 4;
    return reinterpret_cast<std::uint8_t*>(static_cast<Surface*>(c)->pixels.data() + y * kW + x);
  }
  static void Unlock(void*) {}
  static int Width(void*) { return kW; }
  static int Height(void*) { return kH; }
};

std::string& FileName() {
  static std::string name = [] {
    char path[] = "/tmp/qtw32_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return std::string(path);
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint8_t* ops = data;
  {
    std::ofstream out(FileName(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 8), static_cast<std::streamsize>(size - 8));
  }
  At<QtwSetClock>(210)(0);
  std::intptr_t file = 0;
  if (At<QtwOpenMovieFile>(149)(FileName().c_str(), &file, 0) != 0) return 0;
  QtwMovie* movie = nullptr;
  if (At<QtwNewMovieFromFile>(147)(&movie, file, 0, 0, 0, 0) != 0) movie = nullptr;
  At<QtwCloseMovieFile>(104)(file);
  if (!movie) return 0;
  QtwRect box{};
  At<QtwGetMovieBox>(118)(movie, &box);
  At<QtwGetMovieTimeScale>(132)(movie);
  const std::int32_t duration = At<QtwGetMovieDuration>(121)(movie);
  At<QtwSoundToEngine>(140)(movie, nullptr);
  Surface surface;
  const QtwSurface s{&surface, &Surface::Lock, &Surface::Unlock, &Surface::Width, &Surface::Height};
  QtwWindow window{ops[0] % 32, ops[1] % 32, 48 + ops[2] % 48, 36 + ops[3] % 36, 1, &s};
  const QtwRect rect{0, 0, window.width, window.height};
  QtwController* c = At<QtwNewController>(145)(movie, &rect, ops[4] & 11, &window);
  if (c) {
    At<QtwSetMovieActive>(154)(movie, 1);
    auto act = At<QtwDoAction>(161);
    act(c, kQtwActionSetLooping, ops[5] & 1);
    act(c, kQtwActionStep, static_cast<std::int8_t>(ops[5]));
    QtwTimeRecord at{duration / 2, 0, At<QtwGetMovieTimeScale>(132)(movie)};
    act(c, kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&at));
    act(c, kQtwActionPlay, (static_cast<std::int8_t>(ops[6]) | 1) * 0x4000);
    for (int i = 1; i <= 6; ++i) {
      At<QtwSetClock>(210)(i * 50 * (1 + ops[7] % 4));
      At<QtwIdle>(169)(c);
    }
    At<QtwIsEvent>(171)(c, &window, 0x0201, 0, (window.height - 4) << 16 | 30);
    At<QtwDisposeController>(110)(c);
  }
  At<QtwDisposeMovie>(109)(movie);
  return 0;
}
