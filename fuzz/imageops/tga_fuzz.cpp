// TGA reading: the header check, then the full read with the developer area.
#include <cstddef>
#include <cstdint>

#include "plugins/imageops/tga_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const imageops::ImageLimits limits{4096, 1 << 22};
  imageops::MemoryStream stream(data, size);
  imageops::TgaReader reader;
  if (reader.Load(stream, true)) {
    stream.Seek(0, 0);
    reader.Load(stream, false, limits);
  }
  return 0;
}
