/*
 * Clears a canvas's frap on teardown, names its script type and resizes it.
 */
#include "engine/display/canvas.h"

#include <algorithm>

#include "engine/runtime/startup.h"

void Canvas::destroy(int flags) {
  frap_ = nullptr;
  RefObject::destroy(flags);
}

const TypeRecord* Canvas::typeRecord() { return EngineType<"Canvas">(); }

void Canvas::setSize(PictPoint size) {
  const std::int64_t w = std::max<std::int32_t>(size.x, 0);
  const std::int64_t h = std::max<std::int32_t>(size.y, 0);
  // Edges are inclusive: left 10 and width 5 give right 14, while width 0 gives right 9, one
  // before left.
  bounds_.right = static_cast<std::int32_t>(std::min<std::int64_t>(bounds_.left + w - 1, INT32_MAX));
  bounds_.bottom = static_cast<std::int32_t>(std::min<std::int64_t>(bounds_.top + h - 1, INT32_MAX));
}
