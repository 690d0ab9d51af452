// JPEG decoding through the glue: the header, then the whole picture in the
// three output forms the product uses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/jpeg_glue.h"
#include "plugins/imageops/image_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const imageops::ImageLimits limits{2048, 1 << 20};
  if (size > 1 << 20) return 0;
  const int n = static_cast<int>(size);
  int width = 0, height = 0, kind = 0;
  if (!DecompressJpeg(data, n, nullptr, &width, &height, &kind, JPEG_FORM_ARGB, 0)) return 0;
  if (!imageops::WithinLimits(width, height, limits)) return 0;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const int form = size % 3 == 0 ? JPEG_FORM_ARGB : size % 3 == 1 ? JPEG_FORM_GREY : JPEG_FORM_ALPHA;
  const int dct = data[size - 1] & 1 ? JPEG_DCT_FLOAT : JPEG_DCT_FAST;
  DecompressJpeg(data, n, pixels.data(), &width, &height, &kind, form, dct);
  return 0;
}
