// Stored string data from outside: a block gives a string or nothing, and
// the string describes itself.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "engine/runtime/datablock.h"
#include "engine/scene/string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  RefPtr<DataBlock> block(DataBlock::fromBytes({data, size}));
  RefPtr<RefObject> made(String_fromData(block.get()));
  if (auto* s = dynamic_cast<String*>(made.get())) {
    std::ostringstream out;
    s->describe(out, 0);
    (void)s->length();
  }
  return 0;
}
