// BMP reading: the header pass that recognises files, then the full read.
#include <cstddef>
#include <cstdint>

#include "plugins/imageops/bmp_file.h"
#include "plugins/imageops/import_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const imageops::ImageLimits limits{4096, 1 << 22};
  imageops::MemoryStream stream(data, size);
  imageops::SniffImageFormat(stream);
  imageops::BmpReader reader;
  if (reader.Load(stream, true)) reader.Load(stream, false, limits);
  return 0;
}
