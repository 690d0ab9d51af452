// Movie files come from the product's folders. The input is opened as one
// from memory, with small limits on its size, pictures and frames: a few
// frames are decoded, copied into a small buffer at places the input
// chooses (cut at every side, bottom-up too), and its sound is fed to a
// driver on a clock-driven output without device while a fake clock runs;
// then it starts over from its first frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/digital_sound.h"
#include "platform/sound_output.h"
#include "plugins/video/movie_lib.h"

namespace {

struct Rig {
  plat::FakeClock clock{1000};
  plat::ClockSoundOutput output;
  plat::SndDriver* driver = nullptr;
  Rig() {
    plat::SetCurrentClock(&clock);
    plat::SetSoundOutput(&output);
    plat::SndStartup();
    plat::SndWaveOutOpen(&driver, 0, plat::SndWaveFormat{});
    vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DRIVER, driver);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 18)) return 0;
  static Rig rig;
  vid::MovieLimits limits;
  limits.max_side = 256;
  limits.max_pixels = 128 * 128;
  limits.max_frames = 64;
  limits.max_preload_bytes = 1u << 18;
  const std::uint32_t flags = size > 0 && (data[0] & 1) ? vid::MOVIE_OPEN_EXACT_FRAMES : 0;
  vid::Movie* m = vid::MovieOpenMemory(data, size, flags, limits);
  if (!m) return 0;
  const std::int32_t x = size > 1 ? static_cast<std::int8_t>(data[size - 1]) : 0;
  const std::int32_t y = size > 2 ? static_cast<std::int8_t>(data[size - 2]) : 0;
  constexpr int kW = 48, kH = 40;
  std::vector<std::uint32_t> buffer(kW * kH);
  for (int i = 0; i < 12; ++i) {
    rig.clock.Advance(40);
    vid::MovieWait(m);
    if (vid::MovieDoFrame(m) == 0) {
      vid::MovieCopyToBuffer(m, buffer.data(), (i & 1) ? -kW * 4 : kW * 4, kH, x * (i + 1) / 4,
                             y * (i + 1) / 4, vid::MOVIE_SURFACE_32, kW - i);
      vid::MovieGetRects(m, 0);
    }
    if (i == 5) vid::MovieSetSoundOnOff(m, 0);
    if (i == 7) vid::MovieSetSoundOnOff(m, 1);
    vid::MovieNextFrame(m);
  }
  vid::MovieClose(m);
  return 0;
}
