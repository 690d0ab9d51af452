// The text group's commands that need no string class: the text direction.
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "engine/scene/textlib.h"

namespace {

std::uint8_t Text_setRightToLeft(ExecutionContext* context) {
  Text_setDirection(kBidiRight);
  return context->returnNothing();
}

std::uint8_t Text_setLeftToRight(ExecutionContext* context) {
  Text_setDirection(kBidiLeft);
  return context->returnNothing();
}

}  // namespace

void Scene_registerNatives() {
  String_registerNatives();
  FixedString_registerNatives();
  // Text direction.
  Natives_add("Text_setRightToLeft", &Text_setRightToLeft);
  Natives_add("Text_setLeftToRight", &Text_setLeftToRight);
}
