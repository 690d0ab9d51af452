// Run-length images reach the image operations through image locks from other
// components: every reader must stay inside the block. The first bytes choose
// the size and window; the rest is the block. Pixels taken from the input are
// also encoded and must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/pixel_blits.h"
#include "common/rle_image.h"
#include "plugins/imageops/kernel_compose.h"
#include "plugins/imageops/kernel_draw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::int32_t w = 1 + data[0] % 32, h = 1 + data[1] % 16;
  const std::int32_t sx = data[2] % (w + 2), sy = data[3] % (h + 2);
  const std::int32_t channels = (data[4] & 1 ? 0xFFF0 : 0) | (data[4] & 2 ? 0xF : 0) | 0x1000;
  const int mode = data[5] % 3;
  data += 6;
  size -= 6;

  std::vector<std::uint32_t> block((size + 3) / 4);
  if (size) std::memcpy(block.data(), data, size);
  RleImage img;
  if (RleImage::Open(block.data(), size, &img)) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w * h), 0x11223344);
    DecodeRleImage(img, out.data(), w, h);
    BlitRle(out.data(), w * 4, img, w, h, sx, sy, w - sx, h - sy);
    int result = mode;
    for (int type : {1, 2}) {
      imageops::DrawKernelRunSource(out.data(), w, img, w, sx, sy, w - sx > 0 ? w - sx : 0, h, channels, type,
                                    mode, mode, &result);
    }
    imageops::ComposeKernelRunMask(out.data(), w, w, h, 0x80FF00FF, channels, img, sx, sy, w, mode, mode,
                                   &result);
  }

  // Encoder round trip on the input's own bytes as pixels.
  const std::size_t pixels = std::min<std::size_t>(size / 4, static_cast<std::size_t>(w * h));
  if (pixels >= static_cast<std::size_t>(w)) {
    const std::int32_t rows = static_cast<std::int32_t>(pixels / static_cast<std::size_t>(w));
    std::size_t bytes = 0;
    plat::LowBlock packed = PackArgbToRle(block.data(), w, rows, &bytes);
    RleImage r;
    if (!packed || !RleImage::Open(packed.get(), bytes, &r)) std::abort();
    plat::LowBlock back = UnpackRleToArgb(r, w, rows);
    if (!back || std::memcmp(back.get(), block.data(), static_cast<std::size_t>(w * rows) * 4) != 0)
      std::abort();
  }
  return 0;
}
