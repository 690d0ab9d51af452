// Stored string data from outside: a block gives a string or a fixed
// string, or nothing, and what it gives describes itself and stores back
// into a block that reads again to the same value. A path block gives a
// string of a file, and a missing file is a script error: the fatal path
// ends that input, never the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "engine/runtime/datablock.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/string.h"
#include "fuzz/engine/fuzz_support.h"

namespace {

int CheckOne(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the reader.
  const bool fixed = data[0] & 1;
  RefPtr<DataBlock> block(DataBlock::fromBytes({data + 1, size - 1}));
  RefPtr<RefObject> made(fixed ? FixedString_fromData(block.get()) : String_fromData(block.get()));
  auto* s = dynamic_cast<String*>(made.get());
  if (!s) return 0;
  std::ostringstream out;
  s->describe(out, 0);
  auto* f = dynamic_cast<FixedString*>(s);
  if (f && (f->textLength() > f->fixedLength() || f->length() != f->fixedLength())) std::abort();
  RefPtr<DataBlock> stored(f ? FixedString_toData(f) : String_toData(s));
  if (!stored) std::abort();
  RefPtr<RefObject> again(f ? FixedString_fromData(stored.get()) : String_fromData(stored.get()));
  auto* t = dynamic_cast<String*>(again.get());
  if (!t || t->text() != s->text()) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  return fuzzsupport::EndingFatally([&] { return CheckOne(data, size); });
}
