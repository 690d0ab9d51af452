// Events and When handlers. Script objects react to input through When
// handlers: inside an In command on a display object a When command hangs a
// block of code on an event id (optionally with a filter value). Input
// arrives as window messages that the per-frame pump dispatches; the
// window's mouse and keyboard hooks turn them into button, key and mouse
// events, which go to the current screen's targets. A handler that matches
// runs in a new script player on the next pass of the play list.
#pragma once

#include <cstdint>

#include "engine/display/geometry.h"
#include "engine/foundation/refobject.h"
#include "engine/runtime/interp.h"

class DisplayObject;
class Thing;

// ---- event and name ids ----------------------------------------------------

constexpr std::int16_t kEventCursorEnter = -40;
constexpr std::int16_t kEventCursorEnterFallback = -41;
constexpr std::int16_t kEventCursorLeave = -206;
constexpr std::int16_t kEventMouseMoved = -128;
constexpr std::int16_t kEventButtonDown = -55;
constexpr std::int16_t kEventButtonUp = -213;
constexpr std::int16_t kEventKeyDown = -99;
constexpr std::int16_t kEventKeyUp = -210;
constexpr std::int16_t kEventMouseEntered = -129;  // the mouse came into the display
constexpr std::int16_t kEventMouseLeft = -127;     // the mouse left the display

// Names bound in a handler's context.
constexpr std::int16_t kEventParameterNameId = -1;
constexpr std::int16_t kEventObjectNameId = -133;
constexpr std::int16_t kEventMouseNameId = -126;
constexpr std::int16_t kEventScreenNameId = -42;
constexpr std::int16_t kEventMovementNameId = -49;
constexpr std::int16_t kEventMovementXNameId = -229;
constexpr std::int16_t kEventMovementYNameId = -232;
constexpr std::int16_t kEventButtonNameId = -21;
constexpr std::int16_t kEventKeyNameId = -97;
constexpr std::int16_t kEventPointNameId = -224;

// ---- the event record ------------------------------------------------------

// Shaped like a built-in lookup request: the event id, -1 and the event's
// parameter (counted, or none).
struct EventRecord {
  std::int16_t eventId = 0;
  std::int16_t unused = -1;
  RefPtr<Thing> parameter;
};

// ---- the screen's input record -----------------------------------------------

// What a screen keeps for input: the object that receives mouse and button
// events, the object that receives keys, and the mouse position (pixels and
// 24.8, y upward). The screen object embeds it; `screen` points back at the
// screen (not counted: the screen owns the record).
struct ScreenInput {
  DisplayObject* screen = nullptr;
  RefPtr<DisplayObject> mouseTarget;
  RefPtr<DisplayObject> keyTarget;
  ShortPoint mousePixels{0, 0};
  Point mouse;  // 24.8

  // The object mouse events go to: the mouse target, else the screen.
  DisplayObject* mouseReceiver() const;
  // The object keys go to: the key target, else the screen.
  DisplayObject* keyReceiver() const;
};

// Screens make themselves known so that a screen object leads to its input
// record (an unregistered object has none).
void ScreenInput_register(ScreenInput* input);
void ScreenInput_unregister(ScreenInput* input);
ScreenInput* ScreenInput_of(const Thing* screen);

// The current screen (the one shown), or none.
ScreenInput* Events_currentScreen();
void Events_setCurrentScreen(ScreenInput* input);

// ---- sending events ----------------------------------------------------------

// The handler context an object gives for the event: its When handlers from
// the latest; else its built-in handling; else none.
RefPtr<ExecutionContext> DisplayObject_handlerFor(DisplayObject* object, const EventRecord& event);
// The same for any object: display objects as above, the system object by
// its built-in key handling, anything else none.
RefPtr<ExecutionContext> Events_handlerFor(Thing* object, const EventRecord& event);

// Runs the context in a new started script player (marked as started by an
// event when the flag says so).
void Event_RunHandler(const EventRecord& event, ExecutionContext* context, bool startedByEvent);

// Sends an event with its parameter to one object; answers whether a
// handler ran.
bool Events_SendToObject(std::int16_t eventId, Thing* parameter, Thing* object);
// A button event (press -55, release -213) for button 1-3 to the current
// screen's mouse target.
void Events_SendMouseButton(std::int16_t eventId, std::int32_t button);
// A key event (-99, -210) to the current screen's key target, else the
// system object. Answers whether it was handled (blocked events count as
// handled).
bool Events_SendKey(std::int16_t eventId, std::uint32_t keyCode);
// The handler of the top-most object at the point (pixels) that takes the
// event, with -224 bound to the point; none: the system object's handler.
bool Events_ObjectAtPoint(std::int16_t eventId, RefPtr<ExecutionContext>* out, ShortPoint point);
// Searches the object under the mouse and sends cursor enter and leave
// events. `mouse` is the mouse value of the screen (none: no target).
// `restCheck` marks the periodic search while the mouse rests.
void Events_FindCursorTarget(Thing* mouse, ShortPoint point, bool restCheck = false);
// Once per frame: mouse movement and the mouse's presence in the display.
void Events_DeliverMouse();
// The frame's event step: the inactivity rule, the message pump, mouse
// delivery.
void Events_Handle();
// One step of the message pump; false when no message was handled.
bool Events_PumpOsMessages();

// ---- input state ---------------------------------------------------------------

// The persistent block (blockEvents .. unblockEvents) and the block of this
// frame (blockCursorEvents; cleared at the end of each event step).
bool Events_blocked();
bool Events_blockedThisFrame();
void Events_setBlocked(bool on);
void Events_setBlockedThisFrame(bool on);
// The current cursor target (the object under the mouse that took -40), or
// none; and clearing it (with its screen and mouse value).
DisplayObject* Events_cursorTarget();
void Events_clearCursorTarget();
// Frames left before an inactive window stops the polling (5 while active).
int Events_inactivityCounter();
// A mouse handler ran in the last delivery.
bool Events_mouseHandlerRan();

// Marks the cursor target, its screen and mouse value for the collector.
void Events_ScanRoots();
// Forgets every piece of input state. For tests.
void Events_resetForTesting();

// ---- natives ---------------------------------------------------------------------

std::uint8_t Events_KeyDown(ExecutionContext* context);
std::uint8_t Events_KeyUp(ExecutionContext* context);
std::uint8_t Events_KeyPress(ExecutionContext* context);
std::uint8_t Events_BlockCursorEvents(ExecutionContext* context);
std::uint8_t Events_UnblockEvents(ExecutionContext* context);
std::uint8_t Events_BlockEvents(ExecutionContext* context);
std::uint8_t Events_NoOp(ExecutionContext* context);

// Adds the event and When routines and the handler-context type's reader.
void Events_registerNatives();
