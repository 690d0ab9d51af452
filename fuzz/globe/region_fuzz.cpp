// A region file of the level in the first byte (14 to 21), checked and then
// walked onto a small canvas from three views; its records are also walked
// as they stand, whatever the header says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/scene/drawcanvas.h"
#include "engine/scene/globegeo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int level = 14 + data[0] % 8;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  std::span<const std::uint8_t> records;
  if (RegionFile_records(file, level, &records) != kGlobeReady)
    records = file.first(std::min<std::size_t>(file.size(), kRegionBufferCapacity));
  const GlobePlace centres[] = {{0, 0}, {0x3000, -0x2000}, {-0x4000, 0x7FFF}};
  const std::int32_t scales[] = {30, 2000, 40000};
  DrawCanvas canvas({64, 48}, nullptr);
  for (int i = 0; i < 3; ++i) {
    GlobeView view;
    if (!view.set({64, 48}, {640, 480}, centres[i], scales[i])) continue;
    Globe_draw(canvas, view, records, level);
  }
  return 0;
}
