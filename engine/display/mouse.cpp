#include "engine/display/mouse.h"

namespace {

struct MouseLayer {
  bool present = true;
  Rect range{0, 0, 639, 479};
  Point position{0, 0};
  bool buttons[3] = {false, false, false};  // left, right, middle
  bool inside = false;
  MouseHandler handler = nullptr;
  std::uint16_t mask = 0;
  PointerState pointer;
  MouseHooks hooks;
};

MouseLayer& Layer() {
  static MouseLayer layer;
  return layer;
}

}  // namespace

bool Mouse_Present() { return Layer().present; }
void Mouse_SetPresent(bool present) { Layer().present = present; }
bool Mouse_InstallHook() { return false; }
bool Mouse_RemoveHook() { return false; }
bool Mouse_SetRange(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return false; }
bool Mouse_SetRatio(std::int32_t, std::int32_t) { return Layer().present; }
bool Mouse_SetHandler(MouseHandler, std::uint16_t) { return false; }
Rect Mouse_Range() { return Layer().range; }
Point Mouse_Position() { return Layer().position; }
bool Mouse_Inside() { return Layer().inside; }
bool Mouse_ButtonDown(int) { return false; }
std::uint32_t Mouse_ButtonBits() { return 0; }
std::int32_t mouseMessageHook(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }
void setMousePosition(Point position) { Layer().position = position; }
ShortPoint Mouse_EnginePosition() { return kPointerNone; }
void Mouse_SetEnginePosition(ShortPoint) {}
std::int32_t Mouse_EngineHandler(Point, std::uint32_t) { return 1; }
PointerState& Mouse_pointer() { return Layer().pointer; }
void Mouse_MovePointerTo(Thing*, ShortPoint) {}
void Mouse_HoldPointer(DisplayObject*) {}
MouseHooks& Mouse_hooks() { return Layer().hooks; }
void Mouse_resetForTesting() { Layer() = MouseLayer{}; }
