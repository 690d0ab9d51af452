// The mouse layer: a small driver in the manner of a DOS mouse driver. It
// keeps a position in a settable coordinate range, the three button states
// and an event mask, and calls one handler for movements, presses, releases
// and capture changes. The display window's mouse hook feeds it; it can
// place the desktop pointer.
//
// Beside it lives the pointer state the event layer and the mouse-location
// values share: the last position, the previously delivered position and
// the held pointer (relative movement around the display's centre).
#pragma once

#include <cstdint>

#include "engine/display/geometry.h"

class DisplayObject;
class Thing;

// Layer event types, which are also the bits of the event mask.
constexpr std::uint32_t kMouseEventMoved = 1;
constexpr std::uint32_t kMouseEventLeftDown = 2;
constexpr std::uint32_t kMouseEventLeftUp = 4;
constexpr std::uint32_t kMouseEventRightDown = 8;
constexpr std::uint32_t kMouseEventRightUp = 16;
constexpr std::uint32_t kMouseEventMiddleDown = 32;
constexpr std::uint32_t kMouseEventMiddleUp = 64;
constexpr std::uint32_t kMouseEventCaptured = 128;
constexpr std::uint32_t kMouseEventReleased = 256;
constexpr std::uint16_t kMouseEventsAll = 511;

// Button numbers of scripts: 1 left, 2 center, 3 right.
constexpr int kMouseButtonLeft = 1;
constexpr int kMouseButtonCenter = 2;
constexpr int kMouseButtonRight = 3;

// (position in range units, event type) -> non-zero when taken. A refused
// movement or button change is undone.
using MouseHandler = std::int32_t (*)(Point position, std::uint32_t type);

// ---- the layer --------------------------------------------------------------

// Whether a mouse is present (the window service always has one; tests may
// take it away). Without one every layer call does nothing and fails.
bool Mouse_Present();
void Mouse_SetPresent(bool present);

// Installs or removes the layer's hook as the display window's mouse hook.
bool Mouse_InstallHook();
bool Mouse_RemoveHook();
// The coordinate range (edges included); all zero means (0, 0, 639, 479).
bool Mouse_SetRange(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
// The speed ratio has no meaning here; accepted and ignored.
bool Mouse_SetRatio(std::int32_t x, std::int32_t y);
bool Mouse_SetHandler(MouseHandler handler, std::uint16_t mask);
Rect Mouse_Range();

// The layer's position in range units ((0, 0) at start).
Point Mouse_Position();
// Whether the display window holds the mouse capture (the pointer is over
// the display).
bool Mouse_Inside();
// Button states by script number (1 left, 2 center, 3 right); any other
// number is up.
bool Mouse_ButtonDown(int button);
// The button bits of a mouse message: 1 left, 2 right, 16 middle.
std::uint32_t Mouse_ButtonBits();

// The display window's mouse hook: mouse messages and the capture's
// messages become layer events; non-zero when handled.
std::int32_t mouseMessageHook(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Places the layer's position (range units) and, while the window has the
// focus, the desktop pointer on the matching display pixel.
void setMousePosition(Point position);

// The position in display pixels with y counted upward from the bottom
// (479 - y), or kPointerNone while the layer has none.
ShortPoint Mouse_EnginePosition();
// The reverse: places the pointer at an engine point (y upward) and moves
// the software cursor there.
void Mouse_SetEnginePosition(ShortPoint position);

// The engine's layer handler: moves the software cursor and turns presses
// and releases into button events of the current screen. Answers 1.
std::int32_t Mouse_EngineHandler(Point position, std::uint32_t type);

// ---- pointer state ---------------------------------------------------------

constexpr ShortPoint kPointerNone{-1024, -1024};
// The held pointer returns to the centre whenever it leaves this rectangle
// (edges inside).
constexpr ShortRect kPointerHoldRect{160, 120, 480, 360};
constexpr ShortPoint kPointerCentre{320, 240};

struct PointerState {
  ShortPoint last = kPointerNone;
  ShortPoint previousDelivered = kPointerNone;
  bool held = false;
};
PointerState& Mouse_pointer();

// A mouse location's point: for the current screen with a known last
// position the pointer moves by the difference and the last position
// becomes the point; the screen's stored position becomes the point.
void Mouse_MovePointerTo(Thing* mouseValue, ShortPoint point);
// Holds the pointer for the remembered screen: outside the hold rectangle
// it returns to the centre without a movement being delivered.
void Mouse_HoldPointer(DisplayObject* screen);

// ---- what the layers above fill ----------------------------------------------

struct MouseHooks {
  // The software cursor follows the layer (engine point, y upward).
  void (*moveSoftwareCursor)(ShortPoint enginePoint) = nullptr;
};
MouseHooks& Mouse_hooks();

// Forgets every state (tests): range, buttons, handler, pointer state, hooks.
void Mouse_resetForTesting();
