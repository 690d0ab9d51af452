#include "engine/scene/pointstyle.h"

#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/scene/pen.h"

namespace {

// A new style of the bits next to the point on top, which it replaces.
template <bool kAfter>
std::uint8_t StyleOf(ExecutionContext*) {
  PointStyle bits;
  if (!StringPoint_styleOperand(0, kAfter, &bits)) return 0;
  RefPtr<Thing> style(new Style(bits.italic != 0, bits.bold != 0, bits.header));
  return ValueStack_ReplaceTop(style.get());
}

}  // namespace

void StringPoint_registerStyleNatives() {
  Natives_add("StringPoint_styleAfter", &StyleOf<true>);
  Natives_add("StringPoint_styleBefore", &StyleOf<false>);
}
