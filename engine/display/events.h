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
#include "engine/runtime/codereader.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/whenhandlers.h"

class DisplayObject;
struct HitRecord;
class Thing;

// ---- event and name ids ----------------------------------------------------

constexpr std::int16_t kEventCursorEnter = -40;
constexpr std::int16_t kEventCursorEnterFallback = -41;
constexpr std::int16_t kEventCursorLeave = -206;
constexpr std::int16_t kEventMouseMoved = -128;
constexpr std::int16_t kEventButtonDown = -55;
constexpr std::int16_t kEventButtonUp = -213;
constexpr std::int16_t kEventMouseEntered = -129;  // the mouse came into the display
constexpr std::int16_t kEventMouseLeft = -127;     // the mouse left the display

// Names bound in a handler's context.
constexpr std::int16_t kEventMouseNameId = -126;
constexpr std::int16_t kEventScreenNameId = -42;
constexpr std::int16_t kEventMovementNameId = -49;
constexpr std::int16_t kEventMovementXNameId = -229;
constexpr std::int16_t kEventMovementYNameId = -232;
constexpr std::int16_t kEventButtonNameId = -21;
constexpr std::int16_t kEventKeyNameId = -97;
constexpr std::int16_t kEventPointNameId = -224;

// The first handler of an object's list, or none; and adding one at the
// head.
WhenHandler* DisplayObject_firstHandler(DisplayObject* object);
void DisplayObject_addHandler(DisplayObject* object, std::int16_t eventId, CodeBlock* code, Thing* filter);

// The context of an object's own handling of an event (when it has no When
// handler for it).
class BuiltinEventContext : public ExecutionContext {
 public:
  BuiltinEventContext(Thing* object, const EventRecord& event);
  BuiltinEventContext(const BuiltinEventContext& other) = default;
  RefPtr<ExecutionContext> run() override;
  Thing* copy() override;
  Thing* object() const { return object_.get(); }
  std::int16_t eventId() const { return eventId_; }

 private:
  RefPtr<Thing> object_;
  std::int16_t eventId_;
  RefPtr<Thing> parameter_;
};

// What the events need of the mouse layer and of the input values, which
// the mouse and keyboard code fills in (a null member: the events do
// without: no value is bound, the mouse counts as outside).
struct InputHooks {
  // A new key value of the code.
  Thing* (*newKey)(std::uint32_t code) = nullptr;
  // A new mouse-button value (1 left, 2 center, 3 right).
  Thing* (*newButton)(std::int32_t number) = nullptr;
  // A new mouse value of the screen.
  Thing* (*newMouse)(DisplayObject* screen) = nullptr;
  // The screen of a mouse value.
  DisplayObject* (*screenOfMouse)(Thing* mouse) = nullptr;
  // The mouse layer: whether the display has the mouse, and its position
  // (pixels, y upward; -1024, -1024 when not known).
  bool (*mouseInside)() = nullptr;
  ShortPoint (*mousePosition)() = nullptr;
  // The cursor drawing leaves its pointer-held mode.
  void (*clearPointerHeld)() = nullptr;
};
InputHooks& Events_inputHooks();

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
// The point (pixels, y upward) of the event whose handler is being looked
// for: the hit test's point, else the mouse's position, else the current
// screen's last mouse position; false when none is known.
bool Events_pointOfEvent(ShortPoint* out);
// The hit of the event's point on `object` as the current frame shows it:
// the frob showing the object there, the pixel, and the point in the
// object's content frame (24.8, y upward, from the object's corner), mapped
// through monitors, walls and floors; false when the object is not under
// the point.
bool Events_hitObject(DisplayObject* object, HitRecord* out);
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
Thing* Events_cursorTarget();
void Events_clearCursorTarget();
// Frames left before an inactive window stops the polling (5 while active).
int Events_inactivityCounter();
// A mouse handler ran in the last delivery.
bool Events_mouseHandlerRan();

// While the window is inactive the pump waits for messages; a test bounds
// the waits without a message (0: no bound, the default) so that a script
// that runs out of messages ends as a close would.
void Events_setIdleWaitLimit(int waits);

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
// The 15 When commands, in binding order.
std::uint8_t Events_WhenKeyDown(ExecutionContext* context);
std::uint8_t Events_WhenKeyUp(ExecutionContext* context);
std::uint8_t Events_WhenKeyDownFiltered(ExecutionContext* context);
std::uint8_t Events_WhenKeyUpFiltered(ExecutionContext* context);
std::uint8_t Events_WhenButtonDown(ExecutionContext* context);
std::uint8_t Events_WhenButtonUp(ExecutionContext* context);
std::uint8_t Events_WhenButtonDownFiltered(ExecutionContext* context);
std::uint8_t Events_WhenButtonUpFiltered(ExecutionContext* context);
std::uint8_t Events_WhenEnter(ExecutionContext* context);
std::uint8_t Events_WhenLeave(ExecutionContext* context);
std::uint8_t Events_WhenEnterFallback(ExecutionContext* context);
std::uint8_t Events_WhenMouseMoved(ExecutionContext* context);
std::uint8_t Events_WhenMouseMovedFiltered(ExecutionContext* context);
std::uint8_t Events_WhenEvent(ExecutionContext* context);
std::uint8_t Events_WhenEventFiltered(ExecutionContext* context);

// Adds the event and When routines and the root scanner of the input
// state, and makes Events_Handle the main loop's event step.
void Events_registerNatives();
