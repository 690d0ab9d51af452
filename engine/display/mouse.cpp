/*
 * Turns the display window's mouse messages into positions in a settable range and button changes,
 * and reports them to one handler. A message passes through mouseMessageHook to LayerEvent, which
 * stores each change before the handler hears of it and undoes it if refused. The engine's handler
 * passes the events on to the software cursor and the current screen. All state sits in one
 * MouseLayer, shared with the pointer functions at the end, which keep the layer, the remembered
 * position and the screen's input in step. Mouse_StartUp connects the parts.
 */
#include "engine/display/mouse.h"

#include <algorithm>

#include "engine/display/displayobject.h"
#include "engine/display/events.h"
#include "engine/display/inputvalues.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/vgawin.h"

namespace {

constexpr Rect kDefaultRange{0, 0, 639, 479};

// The position is in units of the range, with y downward. A null handler counts as one that
// accepts everything.
struct MouseLayer {
  bool present = true;
  Rect range = kDefaultRange;
  Point position{0, 0};
  bool left = false;
  bool right = false;
  bool middle = false;
  bool inside = false;
  MouseHandler handler = nullptr;
  std::uint16_t mask = 0;
  PointerState pointer;
  MouseHooks hooks;
};

// Made at the first call, so it can be used however early a caller runs.
MouseLayer& Layer() {
  static MouseLayer layer;
  return layer;
}

// Range units per display pixel: v * (to - 1) / (from - 1), 0 for a
// range of one unit.
std::int32_t Scale(std::int64_t v, std::int64_t from, std::int64_t to) {
  // Dividing by from - 1 maps the last unit onto the last: from 1280 pixels to a range of 640,
  // pixel 1279 gives 639 and pixel 640 gives 408960 / 1279 = 319, rounded down.
  if (from <= 1) return 0;
  return static_cast<std::int32_t>(v * (to - 1) / (from - 1));
}

// Both edges belong to the range, hence the + 1; 64 bits hold the width even of a range over all
// 32-bit values.
std::int64_t RangeWidth(const Rect& r) { return std::int64_t{r.right} - r.left + 1; }
std::int64_t RangeHeight(const Rect& r) { return std::int64_t{r.bottom} - r.top + 1; }

bool Call(std::uint32_t type) {
  MouseLayer& m = Layer();
  // An event nobody asked for counts as taken, so its change stands.
  if (!(m.mask & type) || !m.handler) return true;
  return m.handler(m.position, type) != 0;
}

// One button of a layer event: a changed state is stored and reported; a
// refused change is undone and ends the event (false).
bool Button(bool* state, bool now, std::uint32_t downType, std::uint32_t upType) {
  if (*state == now) return true;
  *state = now;
  // The window learns the new bits before the handler runs, so both agree while it does; a refusal
  // sets both back.
  VgaWin_SetButtonState(Mouse_ButtonBits());
  if (Layer().mask & (now ? downType : upType)) {
    if (!Call(now ? downType : upType)) {
      *state = !now;
      VgaWin_SetButtonState(Mouse_ButtonBits());
      return false;
    }
  }
  return true;
}

void LayerEvent(Point position, bool left, bool right, bool middle) {
  MouseLayer& m = Layer();
  // The movement goes first, so a button's handler already finds the position of the click. A
  // refused movement also drops the button changes of this message. They are not lost: the stored
  // states still differ, so the next message that carries the same flags reports them.
  if (!(position == m.position)) {
    const Point old = m.position;
    m.position = position;
    if ((m.mask & kMouseEventMoved) && !Call(kMouseEventMoved)) {
      m.position = old;
      return;
    }
  }
  if (!Button(&m.left, left, kMouseEventLeftDown, kMouseEventLeftUp)) return;
  if (!Button(&m.right, right, kMouseEventRightDown, kMouseEventRightUp)) return;
  Button(&m.middle, middle, kMouseEventMiddleDown, kMouseEventMiddleUp);
}

void CaptureEvent(bool captured) {
  MouseLayer& m = Layer();
  m.inside = captured;
  const std::uint32_t type = captured ? kMouseEventCaptured : kMouseEventReleased;
  // The answer is ignored, because a capture change cannot be refused.
  if ((m.mask & type) && m.handler) m.handler(m.position, type);
}

}  // namespace

bool Mouse_Present() { return Layer().present; }
void Mouse_SetPresent(bool present) { Layer().present = present; }

bool Mouse_InstallHook() {
  if (!Mouse_Present()) return false;
  VgaWin_hooks().mouse = &mouseMessageHook;
  VgaWin_hooks().mouseButtons = &Mouse_ButtonBits;
  return true;
}

bool Mouse_RemoveHook() {
  if (!Mouse_Present()) return false;
  // Only the layer's own hook is taken away; if something else has been installed since, it stays
  // and the call still succeeds.
  if (VgaWin_hooks().mouse == &mouseMessageHook) {
    VgaWin_hooks().mouse = nullptr;
    VgaWin_hooks().mouseButtons = nullptr;
  }
  return true;
}

bool Mouse_SetRange(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  if (!Mouse_Present()) return false;
  Rect r{left, top, right, bottom};
  if (left == 0 && top == 0 && right == 0 && bottom == 0) r = kDefaultRange;
  // a range upside down would turn every scale around: keep the edges in order
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  // The stored position is not rescaled; it stays in the old units until the next message or
  // placement.
  Layer().range = r;
  return true;
}

bool Mouse_SetRatio(std::int32_t, std::int32_t) { return Mouse_Present(); }

bool Mouse_SetHandler(MouseHandler handler, std::uint16_t mask) {
  if (!Mouse_Present()) return false;
  // There is one handler at a time: a new one replaces the old together with its mask.
  Layer().handler = handler;
  Layer().mask = mask;
  return true;
}

Rect Mouse_Range() { return Layer().range; }
Point Mouse_Position() { return Layer().position; }
bool Mouse_Inside() { return Layer().inside; }

bool Mouse_ButtonDown(int button) {
  const MouseLayer& m = Layer();
  switch (button) {
    case kMouseButtonLeft:
      return m.left;
    case kMouseButtonCenter:
      return m.middle;
    case kMouseButtonRight:
      return m.right;
    default:
      return false;
  }
}

std::uint32_t Mouse_ButtonBits() {
  const MouseLayer& m = Layer();
  return (m.left ? plat::MK_LBUTTON : 0u) | (m.right ? plat::MK_RBUTTON : 0u) |
         (m.middle ? plat::MK_MBUTTON : 0u);
}

std::int32_t mouseMessageHook(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!Mouse_Present()) return 0;
  if (message == kMsgCaptureStart || message == kMsgCaptureEnd) {
    CaptureEvent(message == kMsgCaptureStart);
    return 1;
  }
  // The flags give the state of all three buttons, so even a movement can report a change that had
  // no message of its own. For a press or release the button's own bit is forced below, so that
  // the change is seen whatever the flags say.
  auto flags = static_cast<std::uint32_t>(wParam);
  switch (message) {
    case plat::WM_MOUSEMOVE:
      break;
    case plat::WM_LBUTTONDOWN:
      flags |= plat::MK_LBUTTON;
      break;
    case plat::WM_LBUTTONUP:
      flags &= ~plat::MK_LBUTTON;
      break;
    case plat::WM_RBUTTONDOWN:
      flags |= plat::MK_RBUTTON;
      break;
    case plat::WM_RBUTTONUP:
      flags &= ~plat::MK_RBUTTON;
      break;
    case plat::WM_MBUTTONDOWN:
      flags |= plat::MK_MBUTTON;
      break;
    case plat::WM_MBUTTONUP:
      flags &= ~plat::MK_MBUTTON;
      break;
    default:
      return 0;
  }
  // the client point, clamped to the display, scaled into the range
  const plat::ScreenPoint origin = VgaWin_DisplayOrigin();
  const plat::ScreenPoint size = VgaWin_DisplaySize();
  // At least one pixel, because std::clamp needs its upper bound not to lie below the lower one.
  const int width = std::max(size.x, 1);
  const int height = std::max(size.y, 1);
  const int px = std::clamp(plat::PointParamX(lParam) - origin.x, 0, width - 1);
  const int py = std::clamp(plat::PointParamY(lParam) - origin.y, 0, height - 1);
  const Rect& r = Layer().range;
  // With a display 640 wide and a range from 100 to 419, pixel 639 becomes 100 + 639 * 319 / 639 =
  // 419, the right edge.
  const Point p{r.left + Scale(px, width, RangeWidth(r)), r.top + Scale(py, height, RangeHeight(r))};
  LayerEvent(p, (flags & plat::MK_LBUTTON) != 0, (flags & plat::MK_RBUTTON) != 0,
             (flags & plat::MK_MBUTTON) != 0);
  return 1;
}

// The inverse of the scaling in mouseMessageHook. The position is stored directly, so no handler
// is called and nothing can refuse it.
void setMousePosition(Point position) {
  MouseLayer& m = Layer();
  const plat::ScreenPoint size = VgaWin_DisplaySize();
  const int px = Scale(std::int64_t{position.x} - m.range.left, RangeWidth(m.range), std::max(size.x, 1));
  const int py = Scale(std::int64_t{position.y} - m.range.top, RangeHeight(m.range), std::max(size.y, 1));
  plat::Window* w = VgaWin_Window();
  // Without the focus the desktop pointer belongs to another window and is left alone; the layer's
  // position changes all the same.
  if (w && VgaWin_Focused()) {
    const plat::ScreenPoint origin = VgaWin_DisplayOrigin();
    w->WarpPointer(origin.x + px, origin.y + py);
  }
  m.position = position;
}

ShortPoint Mouse_EnginePosition() {
  const Point p = Layer().position;
  // Flips y: the top row 0 becomes 479 and row 479 becomes 0. The same formula turns an engine
  // point back into a layer point.
  return ShortPoint::fromPoint(Point{p.x, kVgaWinHeight - 1 - p.y});
}

void Mouse_SetEnginePosition(ShortPoint position) {
  setMousePosition(Point{position.x, kVgaWinHeight - 1 - position.y});
  if (Layer().hooks.moveSoftwareCursor) Layer().hooks.moveSoftwareCursor(position);
}

// The position argument is not needed, since the layer has stored it before the call. Every path
// answers 1, so with this handler no change is undone.
std::int32_t Mouse_EngineHandler(Point, std::uint32_t type) {
  std::int32_t button = 0;
  bool release = false;
  switch (type) {
    case kMouseEventMoved:
      if (Layer().hooks.moveSoftwareCursor) Layer().hooks.moveSoftwareCursor(Mouse_EnginePosition());
      return 1;
    case kMouseEventLeftDown:
    case kMouseEventLeftUp:
      button = kMouseButtonLeft;
      release = type == kMouseEventLeftUp;
      break;
    case kMouseEventRightDown:
    case kMouseEventRightUp:
      button = kMouseButtonRight;
      release = type == kMouseEventRightUp;
      break;
    case kMouseEventMiddleDown:
    case kMouseEventMiddleUp:
      button = kMouseButtonCenter;
      release = type == kMouseEventMiddleUp;
      break;
    // Capture changes end here; the layer has already noted them in its inside flag.
    default:
      return 1;
  }
  const std::int16_t id = release ? kEventButtonUp : kEventButtonDown;
  if (Layer().hooks.sendButton) {
    Layer().hooks.sendButton(id, button);
    return 1;
  }
  if (!Events_currentScreen()) return 1;
  // the movement that led to the click is delivered before it
  Events_DeliverMouse();
  Events_SendMouseButton(id, button);
  return 1;
}

PointerState& Mouse_pointer() { return Layer().pointer; }

void Mouse_MovePointerTo(Thing* mouseValue, Point point) {
  MouseValue* mouse = dynamic_cast<MouseValue*>(mouseValue);
  ScreenInput* input = mouse ? ScreenInput_of(mouse->screen()) : nullptr;
  if (!input) return;
  // The point has 8 fraction bits, so 25600 is pixel 100; clamping keeps far points within 16
  // bits.
  const ShortPoint target{Geometry_clamp16(point.x >> 8), Geometry_clamp16(point.y >> 8)};
  PointerState& ptr = Layer().pointer;
  // The pointer moves by the difference and not to the target itself, because its real place may
  // differ from the one the screen knows, as when it is held. With the pointer at 320, the last
  // position 100 and the target 110, it goes to 330.
  if (input == Events_currentScreen() && !(input->mousePixels == kPointerNone)) {
    const ShortPoint now = Mouse_EnginePosition();
    const ShortPoint last = input->mousePixels;
    Mouse_SetEnginePosition(ShortPoint{Geometry_clamp16(std::int32_t{now.x} + target.x - last.x),
                                       Geometry_clamp16(std::int32_t{now.y} + target.y - last.y)});
    ptr.last = target;
  }
  // For a screen that is not current, or has no position yet, only this stored position changes.
  input->mousePixels = target;
  input->mouse = point;
}

void Mouse_HoldPointer(DisplayObject* screen) {
  ScreenInput* input = Events_currentScreen();
  if (!input || input->screen != screen) return;
  PointerState& ptr = Layer().pointer;
  // Set even when the pointer is already inside and need not move.
  ptr.held = true;
  const ShortPoint now = Mouse_EnginePosition();
  const bool inside = now.x >= kPointerHoldRect.left && now.x <= kPointerHoldRect.right &&
                      now.y >= kPointerHoldRect.top && now.y <= kPointerHoldRect.bottom;
  if (inside) return;
  Mouse_SetEnginePosition(kPointerCentre);
  // Every remembered position moves to the centre as well; otherwise the jump would look like a
  // movement by the user.
  ptr.previousDelivered = kPointerCentre;
  ptr.last = kPointerCentre;
  input->mousePixels = kPointerCentre;
  // The same centre with 8 fraction bits: 320 * 256 = 81920 and 240 * 256 = 61440.
  input->mouse = Point{kPointerCentre.x * 256, kPointerCentre.y * 256};
}

MouseHooks& Mouse_hooks() { return Layer().hooks; }

void Mouse_StartUp() {
  // the display takes the hook away while it switches or closes and gives
  // it back once its new frame exists
  DisplayInputHooks& display = Display_inputHooks();
  display.removeMouseHook = [] { Mouse_RemoveHook(); };
  display.installMouseHook = [] { Mouse_InstallHook(); };
  Mouse_InstallHook();
  // Range units equal display pixels while the display is 640 by 480, which the engine's flip of y
  // relies on.
  Mouse_SetRange(0, 0, 639, 479);
  Mouse_SetRatio(16, 16);
  Mouse_SetHandler(&Mouse_EngineHandler, kMouseEventsAll);
}

// Resets the layer alone; hooks already set in the window and the display stay there.
void Mouse_resetForTesting() { Layer() = MouseLayer{}; }
