// Stored sound segments from outside: a block gives a segment or nothing,
// and what it gives describes itself and stores back into a block that
// reads again to the same fields and file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "engine/media/sound.h"
#include "engine/runtime/datablock.h"
#include "fuzz/engine/fuzz_support.h"

namespace {

int CheckOne(const std::uint8_t* data, std::size_t size) {
  RefPtr<DataBlock> block(DataBlock::fromBytes({data, size}));
  RefPtr<RefObject> made(SoundSegment_readData(block.get()));
  auto* s = dynamic_cast<SoundSegment*>(made.get());
  if (!s) {
    if (size >= 16) std::abort();
    return 0;
  }
  std::ostringstream out;
  s->describe(out, 0);
  RefPtr<DataBlock> stored(s->toData());
  if (!stored || stored->size() < 16) std::abort();
  RefPtr<RefObject> again(SoundSegment_readData(stored.get()));
  auto* t = dynamic_cast<SoundSegment*>(again.get());
  if (!t || t->offsetMs() != s->offsetMs() || t->durationMs() != s->durationMs() ||
      t->startMs() != s->startMs() || t->volume() != s->volume() || !t->sound() || !s->sound() ||
      t->sound()->fileName() != s->sound()->fileName())
    std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  return fuzzsupport::EndingFatally([&] { return CheckOne(data, size); });
}
