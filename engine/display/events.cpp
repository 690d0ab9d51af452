// Events and When handlers: first cut, every entry answers "nothing
// happened".
#include "engine/display/events.h"

#include "engine/display/displayobject.h"

DisplayObject* ScreenInput::mouseReceiver() const { return mouseTarget ? mouseTarget.get() : screen; }
DisplayObject* ScreenInput::keyReceiver() const { return keyTarget ? keyTarget.get() : screen; }

void ScreenInput_register(ScreenInput*) {}
void ScreenInput_unregister(ScreenInput*) {}
ScreenInput* ScreenInput_of(const Thing*) { return nullptr; }
ScreenInput* Events_currentScreen() { return nullptr; }
void Events_setCurrentScreen(ScreenInput*) {}

RefPtr<ExecutionContext> DisplayObject_handlerFor(DisplayObject*, const EventRecord&) { return {}; }
RefPtr<ExecutionContext> Events_handlerFor(Thing*, const EventRecord&) { return {}; }
void Event_RunHandler(const EventRecord&, ExecutionContext*, bool) {}
bool Events_SendToObject(std::int16_t, Thing*, Thing*) { return false; }
void Events_SendMouseButton(std::int16_t, std::int32_t) {}
bool Events_SendKey(std::int16_t, std::uint32_t) { return false; }
bool Events_ObjectAtPoint(std::int16_t, RefPtr<ExecutionContext>*, ShortPoint) { return false; }
void Events_FindCursorTarget(Thing*, ShortPoint, bool) {}
void Events_DeliverMouse() {}
void Events_Handle() {}
bool Events_PumpOsMessages() { return false; }

bool Events_blocked() { return false; }
bool Events_blockedThisFrame() { return false; }
void Events_setBlocked(bool) {}
void Events_setBlockedThisFrame(bool) {}
DisplayObject* Events_cursorTarget() { return nullptr; }
void Events_clearCursorTarget() {}
int Events_inactivityCounter() { return 5; }
bool Events_mouseHandlerRan() { return false; }
void Events_ScanRoots() {}
void Events_resetForTesting() {}

std::uint8_t Events_KeyDown(ExecutionContext*) { return 0; }
std::uint8_t Events_KeyUp(ExecutionContext*) { return 0; }
std::uint8_t Events_KeyPress(ExecutionContext*) { return 0; }
std::uint8_t Events_BlockCursorEvents(ExecutionContext*) { return 0; }
std::uint8_t Events_UnblockEvents(ExecutionContext*) { return 0; }
std::uint8_t Events_BlockEvents(ExecutionContext*) { return 0; }
std::uint8_t Events_NoOp(ExecutionContext*) { return 0; }
void Events_registerNatives() {}
