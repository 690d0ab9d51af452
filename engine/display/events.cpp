// Events and When handlers: the handler lists of display objects, the
// contexts handlers run in, the per-frame message pump with its inactivity
// rule, and the delivery of keys, buttons, mouse movement and cursor
// enter/leave events to the current screen's targets.
#include "engine/display/events.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "engine/display/displayobject.h"
#include "engine/display/frame.h"
#include "engine/display/mouse.h"
#include "engine/display/render.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/profiler.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

// The window procedure's quit message, which the service posts for a
// program that asks to end.
constexpr std::uint32_t kWmQuit = 0x0012;
// Frames an inactive window is still polled before the pump waits.
constexpr int kInactiveFrames = 5;
// While the mouse rests, the cursor target is searched again this often.
constexpr std::uint32_t kRestCheckMs = 500;
// The handlers one frame's input may start: each waits in a player until
// the play list runs, so a burst of input (thousands of key presses queued
// in one long frame, or sent by a script in a loop) would fill the pool.
// What comes beyond waits, in its order, for the next frames: the window's
// messages in its queue, the key and button events sent in a list.
constexpr int kMaxInputPlayersPerFrame = 64;
constexpr ShortPoint kNoPosition{-1024, -1024};
// The point of the event being answered by a hit test, while one runs.
const ShortPoint* g_eventPoint = nullptr;

struct InputState {
  bool blocked = false;
  bool blockedThisFrame = false;
  // the cursor target, its screen and the mouse value of its search
  RefPtr<Thing> cursorTarget;
  RefPtr<Thing> cursorScreen;
  RefPtr<Thing> cursorMouse;
  int inactivity = kInactiveFrames;
  // The window was active once. A window that never got the focus (a
  // display without a desktop to activate it) is polled as if active, so
  // that a program run headless never waits for an activation that cannot
  // come.
  bool everActive = false;
  bool mouseHandlerRan = false;
  // the pair mouse events went to last, and whether the mouse was inside
  RefPtr<DisplayObject> pairTarget;
  RefPtr<DisplayObject> pairScreen;
  bool mouseActive = false;
  std::uint32_t lastRestCheck = 0;
  ScreenInput* current = nullptr;
  std::vector<ScreenInput*> screens;
  InputHooks hooks;
  int idleWaitLimit = 0;
  // handlers started since the frame's event step began
  int playersThisFrame = 0;
  // Key and button events sent once the frame had started its share of
  // handlers (a script sending thousands in a loop), kept in their order
  // for the next frames.
  struct Deferred {
    bool key = false;
    std::int16_t eventId = 0;
    std::uint32_t code = 0;  // the key code or button number
  };
  std::deque<Deferred> deferred;
  bool sendingDeferred = false;
};

InputState& S() {
  static InputState s;
  return s;
}

const TypeRecord* EventContextType() {
  const TypeRecord* t = EngineType<"event">();
  return t ? t : Types_executionContext();
}

RefPtr<Thing> NewMouse(DisplayObject* screen) {
  InputHooks& h = S().hooks;
  return RefPtr<Thing>(h.newMouse && screen ? h.newMouse(screen) : nullptr);
}

void Bind(ExecutionContext* context, std::int16_t nameId, Thing* value) {
  if (context && value) context->bindName(nameId, value);
}

}  // namespace

// ---- handlers ----------------------------------------------------------------------

WhenHandler* DisplayObject_firstHandler(DisplayObject* object) {
  return object ? static_cast<WhenHandler*>(object->handlerList().get()) : nullptr;
}

void DisplayObject_addHandler(DisplayObject* object, std::int16_t eventId, CodeBlock* code, Thing* filter) {
  if (object) WhenHandlers_add(object->handlerList(), eventId, code, filter);
}

// ---- contexts ---------------------------------------------------------------------

BuiltinEventContext::BuiltinEventContext(Thing* object, const EventRecord& event)
    : ExecutionContext(EventContextType()),
      object_(object),
      eventId_(event.eventId),
      parameter_(event.parameter) {}

Thing* BuiltinEventContext::copy() { return new BuiltinEventContext(*this); }

RefPtr<ExecutionContext> BuiltinEventContext::run() {
  // the system object's own handling is its quit key; the built-in handling
  // of display objects belongs to their classes
  if (object_.get() == System_object() && eventId_ == kEventKeyDown) {
    System_HandleKey(WhenHandlers_keyCodeOf(parameter_.get()), false);
  } else if (auto* d = dynamic_cast<DisplayObject*>(object_.get())) {
    d->runBuiltinEventIn(this, eventId_, parameter_.get());
  }
  return ExecutionContext::run();
}

// ---- screens ------------------------------------------------------------------------

DisplayObject* ScreenInput::mouseReceiver() const { return mouseTarget ? mouseTarget.get() : screen; }
DisplayObject* ScreenInput::keyReceiver() const { return keyTarget ? keyTarget.get() : screen; }

void ScreenInput_register(ScreenInput* input) {
  auto& v = S().screens;
  if (input && std::find(v.begin(), v.end(), input) == v.end()) v.push_back(input);
}

void ScreenInput_unregister(ScreenInput* input) {
  auto& v = S().screens;
  v.erase(std::remove(v.begin(), v.end(), input), v.end());
  if (S().current == input) S().current = nullptr;
}

ScreenInput* ScreenInput_of(const Thing* screen) {
  if (!screen) return nullptr;
  for (ScreenInput* in : S().screens)
    if (in->screen == screen) return in;
  return nullptr;
}

ScreenInput* Events_currentScreen() { return S().current; }

void Events_setCurrentScreen(ScreenInput* input) {
  if (input) ScreenInput_register(input);
  S().current = input;
}

InputHooks& Events_inputHooks() { return S().hooks; }

// ---- finding and running handlers -----------------------------------------------------

RefPtr<ExecutionContext> DisplayObject_handlerFor(DisplayObject* object, const EventRecord& event) {
  if (!object) return {};
  if (RefPtr<ExecutionContext> context = WhenHandlers_contextFor(object->handlerList(), object, event)) {
    object->bindHandlerNames(context.get());
    return context;
  }
  if (object->hasBuiltinEvent(event.eventId))
    return RefPtr<ExecutionContext>(new BuiltinEventContext(object, event));
  return {};
}

RefPtr<ExecutionContext> Events_handlerFor(Thing* object, const EventRecord& event) {
  if (!object) return {};
  if (auto* d = dynamic_cast<DisplayObject*>(object)) return DisplayObject_handlerFor(d, event);
  // the system object takes When handlers like a display object; its own
  // handling is the quit key
  auto* system = dynamic_cast<SystemObject*>(object);
  if (!system) return {};
  if (RefPtr<ExecutionContext> context = WhenHandlers_contextFor(system->handlerList(), object, event))
    return context;
  if (event.eventId == kEventKeyDown && System_HandleKey(WhenHandlers_keyCodeOf(event.parameter.get()), true))
    return RefPtr<ExecutionContext>(new BuiltinEventContext(object, event));
  return {};
}

void Event_RunHandler(const EventRecord& /*event*/, ExecutionContext* context, bool startedByEvent) {
  if (!context) return;
  ++S().playersThisFrame;
  RefPtr<ScriptPlayer> player(new ScriptPlayer(context));
  player->setStartedByEvent(startedByEvent);
  player->start();
}

namespace {

EventRecord MakeEvent(std::int16_t eventId, Thing* parameter) {
  EventRecord e;
  e.eventId = eventId;
  e.parameter = parameter;
  return e;
}

}  // namespace

bool Events_SendToObject(std::int16_t eventId, Thing* parameter, Thing* object) {
  const EventRecord event = MakeEvent(eventId, parameter);
  RefPtr<ExecutionContext> context = Events_handlerFor(object, event);
  if (!context) return false;
  Event_RunHandler(event, context.get(), false);
  return true;
}

namespace {

// Whether an event sent now waits for a later frame: this frame has
// started its share of handlers, or earlier events wait already.
bool Defer(bool key, std::int16_t eventId, std::uint32_t code) {
  InputState& s = S();
  if (s.sendingDeferred || (s.playersThisFrame < kMaxInputPlayersPerFrame && s.deferred.empty()))
    return false;
  s.deferred.push_back({key, eventId, code});
  return true;
}

// The events that waited, up to this frame's share.
void SendDeferred() {
  InputState& s = S();
  s.sendingDeferred = true;
  while (!s.deferred.empty() && s.playersThisFrame < kMaxInputPlayersPerFrame) {
    const InputState::Deferred d = s.deferred.front();
    s.deferred.pop_front();
    if (d.key)
      Events_SendKey(d.eventId, d.code);
    else
      Events_SendMouseButton(d.eventId, static_cast<std::int32_t>(d.code));
  }
  s.sendingDeferred = false;
}

}  // namespace

void Events_SendMouseButton(std::int16_t eventId, std::int32_t button) {
  InputState& s = S();
  if (s.blocked || s.blockedThisFrame) return;
  if (Defer(false, eventId, static_cast<std::uint32_t>(button))) return;
  ScreenInput* screen = s.current;
  if (!screen) return;
  RefPtr<Thing> value(s.hooks.newButton ? s.hooks.newButton(button) : nullptr);
  const EventRecord event = MakeEvent(eventId, value.get());
  RefPtr<ExecutionContext> context = Events_handlerFor(screen->mouseReceiver(), event);
  if (!context) return;
  Bind(context.get(), kEventButtonNameId, value.get());
  RefPtr<Thing> mouse = NewMouse(screen->screen);
  Bind(context.get(), kEventMouseNameId, mouse.get());
  Event_RunHandler(event, context.get(), true);
}

bool Events_SendKey(std::int16_t eventId, std::uint32_t keyCode) {
  InputState& s = S();
  if (s.blocked || s.blockedThisFrame) return true;
  if (Defer(true, eventId, keyCode)) return true;
  RefPtr<Thing> value(s.hooks.newKey ? s.hooks.newKey(keyCode) : nullptr);
  const EventRecord event = MakeEvent(eventId, value.get());
  RefPtr<ExecutionContext> context;
  if (s.current) context = Events_handlerFor(s.current->keyReceiver(), event);
  if (!context) context = Events_handlerFor(System_object(), event);
  if (!context) return false;
  Bind(context.get(), kEventKeyNameId, value.get());
  Event_RunHandler(event, context.get(), true);
  return true;
}

// ---- hit tests --------------------------------------------------------------------------

namespace {

// What the hit-test predicates look at (they are plain functions).
struct HitQuery {
  std::int16_t eventId = 0;
  RefPtr<ExecutionContext> found;
};
HitQuery* g_query = nullptr;

bool TakesCursorEvents(DisplayObject* object) {
  for (std::int16_t id : {kEventCursorEnter, kEventCursorEnterFallback, kEventCursorLeave}) {
    if (object->hasBuiltinEvent(id)) return true;
    for (WhenHandler* h = DisplayObject_firstHandler(object); h; h = h->next())
      if (h->eventId() == id) return true;
  }
  return false;
}

bool TakesQueriedEvent(DisplayObject* object) {
  if (!g_query) return false;
  g_query->found = DisplayObject_handlerFor(object, MakeEvent(g_query->eventId, nullptr));
  return static_cast<bool>(g_query->found);
}

// The hit record of a point in pixels with y upward.
HitRecord RecordAt(ShortPoint point, bool (*accepts)(DisplayObject*)) {
  HitRecord r;
  r.pixel = ShortPoint{point.x, static_cast<std::int16_t>(kVgaWinHeight - 1 - point.y)};
  r.mouse = Point{point.x * 256, point.y * 256};
  r.accepts = accepts;
  return r;
}

}  // namespace

bool Events_ObjectAtPoint(std::int16_t eventId, RefPtr<ExecutionContext>* out, ShortPoint point) {
  HitQuery query;
  query.eventId = eventId;
  HitQuery* saved = g_query;
  g_query = &query;
  const ShortPoint* savedPoint = g_eventPoint;
  g_eventPoint = &point;
  HitRecord r = RecordAt(point, &TakesQueriedEvent);
  Frame* frame = Display_currentFrame();
  const bool hit = frame && Display_HitTest(frame, r);
  g_query = saved;
  g_eventPoint = savedPoint;
  RefPtr<ExecutionContext> context;
  if (hit) {
    context = query.found;
    RefPtr<Thing> at(Coordinate2D_New(point.x * 256, point.y * 256));
    Bind(context.get(), kEventPointNameId, at.get());
  } else {
    context = Events_handlerFor(System_object(), MakeEvent(eventId, nullptr));
  }
  if (out) *out = context;
  return static_cast<bool>(context);
}

// ---- the cursor target ----------------------------------------------------------------

Thing* Events_cursorTarget() { return S().cursorTarget.get(); }

void Events_clearCursorTarget() {
  InputState& s = S();
  s.cursorTarget = nullptr;
  s.cursorScreen = nullptr;
  s.cursorMouse = nullptr;
}

namespace {

// The cursor target is told it is left (-206), then forgotten: every enter
// is followed by one leave, whatever ends the target.
void LeaveCursorTarget() {
  InputState& s = S();
  if (!s.cursorTarget) {
    Events_clearCursorTarget();
    return;
  }
  RefPtr<Thing> old = s.cursorTarget;
  RefPtr<Thing> oldScreen = s.cursorScreen;
  RefPtr<Thing> oldMouse = s.cursorMouse;
  Events_clearCursorTarget();
  const EventRecord leave = MakeEvent(kEventCursorLeave, oldScreen.get());
  if (RefPtr<ExecutionContext> c = Events_handlerFor(old.get(), leave)) {
    Bind(c.get(), kEventMouseNameId, oldMouse.get());
    Bind(c.get(), kEventScreenNameId, oldScreen.get());
    Event_RunHandler(leave, c.get(), false);
  }
}

}  // namespace

void Events_FindCursorTarget(Thing* mouse, ShortPoint point, bool restCheck) {
  InputState& s = S();
  ProfileSection* section = Profile_isOn() ? Profile_BeginSection("Finding cursor event target") : nullptr;
  s.mouseHandlerRan = false;
  RefPtr<Thing> target;
  DisplayObject* screen = nullptr;
  if (mouse) {
    screen = s.hooks.screenOfMouse ? s.hooks.screenOfMouse(mouse) : nullptr;
    ScreenInput* input = ScreenInput_of(screen);
    Frame* frame = Display_currentFrame();
    // the screen's mouse target holds the cursor: it is the target whatever
    // lies under the pointer
    if (input && input->mouseTarget) {
      target = input->mouseTarget.get();
    } else if (s.mouseActive && frame && frame->frobs()) {
      HitRecord r = RecordAt(point, &TakesCursorEvents);
      if (Display_HitTest(frame, r)) target = r.target;
    }
    if (!target) target = System_object();
  }
  if (!(restCheck && target.get() == s.cursorTarget.get())) {
    LeaveCursorTarget();
    if (target) {
      RefPtr<Thing> newMouse = NewMouse(screen);
      EventRecord enter = MakeEvent(kEventCursorEnter, screen);
      RefPtr<ExecutionContext> c = Events_handlerFor(target.get(), enter);
      if (!c) {
        enter.eventId = kEventCursorEnterFallback;
        c = Events_handlerFor(target.get(), enter);
      }
      if (c) {
        Bind(c.get(), kEventMouseNameId, newMouse.get());
        Bind(c.get(), kEventScreenNameId, screen);
        Event_RunHandler(enter, c.get(), false);
      }
      s.cursorTarget = target;
      s.cursorScreen = screen;
      s.cursorMouse = newMouse;
    }
  }
  if (section) Profile_EndSection(section);
}

// ---- mouse delivery -------------------------------------------------------------------

namespace {

void SendPresence(std::int16_t eventId, DisplayObject* target, DisplayObject* screen) {
  RefPtr<Thing> mouse = NewMouse(screen);
  const EventRecord event = MakeEvent(eventId, mouse.get());
  if (RefPtr<ExecutionContext> c = Events_handlerFor(target, event)) {
    Bind(c.get(), kEventMouseNameId, mouse.get());
    Event_RunHandler(event, c.get(), true);
  }
}

bool MouseInside() {
  InputHooks& h = S().hooks;
  return h.mouseInside && h.mouseInside();
}

ShortPoint MousePosition() {
  InputHooks& h = S().hooks;
  return h.mousePosition ? h.mousePosition() : kNoPosition;
}

}  // namespace

bool Events_pointOfEvent(ShortPoint* out) {
  if (g_eventPoint) {
    *out = *g_eventPoint;
    return true;
  }
  const ShortPoint p = MousePosition();
  if (p != kNoPosition) {
    *out = p;
    return true;
  }
  if (ScreenInput* screen = S().current) {
    *out = screen->mousePixels;
    return true;
  }
  return false;
}

namespace {

// The object wanted, while Events_hitObject's hit test runs.
DisplayObject* g_pointObject = nullptr;

bool IsPointObject(DisplayObject* object) { return object == g_pointObject; }

}  // namespace

bool Events_hitObject(DisplayObject* object, HitRecord* out) {
  ShortPoint point;
  Frame* frame = Display_currentFrame();
  if (!object || !out || !frame || !frame->frobs() || !Events_pointOfEvent(&point)) return false;
  DisplayObject* const saved = g_pointObject;
  g_pointObject = object;
  HitRecord r = RecordAt(point, &IsPointObject);
  const bool hit = Display_HitTest(frame, r);
  g_pointObject = saved;
  if (!hit || r.target != object || !r.frob) return false;
  *out = r;
  return true;
}

bool Events_mouseHandlerRan() { return S().mouseHandlerRan; }

void Events_DeliverMouse() {
  InputState& s = S();
  if (s.blocked || s.blockedThisFrame) return;
  // 1. a mouse handler ran last time: search again without a mouse value
  if (s.mouseHandlerRan) Events_FindCursorTarget(nullptr, ShortPoint{}, false);
  ScreenInput* input = s.current;
  if (!input) return;
  DisplayObject* target = input->mouseReceiver();
  DisplayObject* screen = input->screen;
  bool forced = false;
  bool fresh = false;
  // 2. a new screen or mouse target
  if (target != s.pairTarget.get() || screen != s.pairScreen.get()) {
    if (!s.mouseActive && s.pairTarget)
      SendPresence(kEventMouseEntered, s.pairTarget.get(), s.pairScreen.get());
    s.pairTarget = target;
    s.pairScreen = screen;
    if (s.hooks.clearPointerHeld) s.hooks.clearPointerHeld();
    if (!s.mouseActive) {
      if (MouseInside()) {
        s.mouseActive = true;
        fresh = true;
      } else {
        SendPresence(kEventMouseLeft, target, screen);
        LeaveCursorTarget();
      }
    }
    forced = true;
  }
  // 3. the mouse came in or went out
  const bool inside = MouseInside();
  if (inside != s.mouseActive) {
    s.mouseActive = inside;
    if (inside) {
      SendPresence(kEventMouseEntered, target, screen);
    } else {
      SendPresence(kEventMouseLeft, target, screen);
      LeaveCursorTarget();
    }
    forced = true;
    fresh = true;
  }
  if (!s.mouseActive) return;
  // 4. movement, from the position delivered last (which the mouse layer
  // sets itself when it puts a held pointer back to the centre)
  ShortPoint& last = Mouse_pointer().previousDelivered;
  const ShortPoint now = MousePosition();
  const std::uint32_t clock = plat::TimeGetTime();
  if (now == last && !forced) {
    if (clock - s.lastRestCheck >= kRestCheckMs) {
      s.lastRestCheck = clock;
      RefPtr<Thing> mouse = NewMouse(screen);
      Events_FindCursorTarget(mouse.get(), now, true);
    }
    return;
  }
  Point movement;
  if (!fresh && last != kNoPosition && now != kNoPosition) {
    movement = Point{(now.x - last.x) * 256, (now.y - last.y) * 256};
  }
  last = now;
  s.lastRestCheck = clock;
  input->mousePixels = now;
  input->mouse = Point{now.x * 256, now.y * 256};
  RefPtr<Thing> mouse = NewMouse(screen);
  const EventRecord event = MakeEvent(kEventMouseMoved, mouse.get());
  RefPtr<ExecutionContext> c = Events_handlerFor(target, event);
  if (!c) {
    LeaveCursorTarget();
    return;
  }
  Bind(c.get(), kEventMouseNameId, mouse.get());
  RefPtr<Thing> move(Coordinate2D_New(movement.x, movement.y));
  Bind(c.get(), kEventMovementNameId, move.get());
  RefPtr<Thing> mx(DistanceValue_FromComponent(movement.x));
  RefPtr<Thing> my(DistanceValue_FromComponent(movement.y));
  Bind(c.get(), kEventMovementXNameId, mx.get());
  Bind(c.get(), kEventMovementYNameId, my.get());
  Event_RunHandler(event, c.get(), true);
  s.mouseHandlerRan = true;
}

// ---- the pump --------------------------------------------------------------------------

int Events_inactivityCounter() { return S().inactivity; }
void Events_setIdleWaitLimit(int waits) { S().idleWaitLimit = waits; }

namespace {

void Dispatch(const plat::WinMessage& m) { VgaWin_WindowProc(m.message, m.w_param, m.l_param); }

// The user closed the window: the engine is asked to quit.
bool IsClose(const plat::WinMessage& m) { return m.message == kWmQuit || m.message == plat::WM_CLOSE; }

// A message that ends the run once handled: a close, or the system
// command Close (what the desktop makes of closing the window, and of a
// request to end the program).
bool EndsTheRun(const plat::WinMessage& m) {
  return IsClose(m) || (m.message == plat::WM_SYSCOMMAND && (m.w_param & 0xFFF0) == plat::SC_CLOSE);
}

// One message taken from the window's queue while it is active.
void HandleMessage(const plat::WinMessage& m) {
  if (IsClose(m)) {
    if (m.message == plat::WM_CLOSE) Dispatch(m);
    System_RequestQuit();
    return;
  }
  ProfileSection* dispatch = Profile_isOn() ? Profile_BeginSection("Dispatch events") : nullptr;
  // keys are translated by the keyboard hook itself: every message is only
  // dispatched
  Dispatch(m);
  if (dispatch) Profile_EndSection(dispatch);
}

}  // namespace

bool Events_PumpOsMessages() {
  InputState& s = S();
  ProfileSection* looping = Profile_isOn() ? Profile_BeginSection("Event message looping") : nullptr;
  VgaWin_RestartWaitTimer();
  Callproc_runAll();
  plat::Window* window = VgaWin_Window();
  bool handled = false;
  if (!window) {
    // The window is gone (closed by the user, or SDL's answer to SIGTERM
    // and SIGINT); the quit message its destruction posted still waits in
    // the queue and must end the run.
    plat::WinMessage m;
    plat::Window* instance = VgaWin_instance();
    while (instance && instance->PeekMessage(&m)) {
      if (IsClose(m)) {
        System_RequestQuit();
        break;
      }
      Dispatch(m);
    }
  } else if (s.inactivity > 0 && (s.playersThisFrame >= kMaxInputPlayersPerFrame || !s.deferred.empty())) {
    // enough handlers wait for this frame: the rest of the input waits too,
    // but a request to close does not wait behind it (a script that keeps
    // sending keys would otherwise keep the window from ever closing)
    bool found = false;
    for (const plat::WinMessage& m : window->TakeMessages([&found](const plat::WinMessage& m) {
           if (found) return false;
           found = EndsTheRun(m);
           return found;
         })) {
      handled = true;
      HandleMessage(m);
    }
  } else if (s.inactivity > 0) {
    ProfileSection* polling = Profile_isOn() ? Profile_BeginSection("Polling OS") : nullptr;
    plat::WinMessage m;
    if (window && window->PeekMessage(&m)) {
      handled = true;
      HandleMessage(m);
    }
    if (polling) Profile_EndSection(polling);
  } else if (window) {
    // the window is inactive: wait for messages until it is active again
    int idle = 0;
    while (!VgaWin_Active()) {
      plat::WinMessage m;
      if (!window->PeekMessage(&m)) {
        if (s.idleWaitLimit > 0 && ++idle > s.idleWaitLimit) {
          System_RequestQuit();
          break;
        }
        window->WaitMessage(100);
        continue;
      }
      idle = 0;
      if (IsClose(m)) {
        if (m.message == plat::WM_CLOSE) Dispatch(m);
        System_RequestQuit();
        break;
      }
      Dispatch(m);
    }
  }
  if (looping) Profile_EndSection(looping);
  return handled;
}

void Events_Handle() {
  InputState& s = S();
  s.playersThisFrame = 0;
  // what waited from earlier frames goes first, then the window's input
  SendDeferred();
  if (VgaWin_Active()) {
    s.inactivity = kInactiveFrames;
    s.everActive = true;
  } else if (s.everActive && s.inactivity > 0 && --s.inactivity == 0) {
    if (VgaWinHooks& h = VgaWin_hooks(); h.stopMedia) h.stopMedia();
  }
  while (!System_QuitRequested()) {
    const bool wasInactive = s.inactivity == 0;
    if (!Events_PumpOsMessages()) {
      if (!wasInactive || !VgaWin_Active()) break;
      // the blocking wait ended with the window active again
      s.inactivity = kInactiveFrames;
      continue;
    }
    if (VgaWin_Active()) {
      s.inactivity = kInactiveFrames;
      s.everActive = true;
    }
  }
  s.blockedThisFrame = false;
  Events_DeliverMouse();
}

// ---- state ------------------------------------------------------------------------------

bool Events_blocked() { return S().blocked; }
bool Events_blockedThisFrame() { return S().blockedThisFrame; }
void Events_setBlocked(bool on) { S().blocked = on; }
void Events_setBlockedThisFrame(bool on) { S().blockedThisFrame = on; }

void Events_ScanRoots() {
  InputState& s = S();
  for (RefObject* o :
       {static_cast<RefObject*>(s.cursorTarget.get()), static_cast<RefObject*>(s.cursorScreen.get()),
        static_cast<RefObject*>(s.cursorMouse.get()), static_cast<RefObject*>(s.pairTarget.get()),
        static_cast<RefObject*>(s.pairScreen.get())})
    if (o) MemPool::markWord(o);
}

void Events_resetForTesting() {
  InputState& s = S();
  const InputHooks hooks = s.hooks;
  s = InputState();
  s.hooks = hooks;
  Mouse_pointer().previousDelivered = kNoPosition;
}

// ---- natives -------------------------------------------------------------------------------

namespace {

std::uint8_t SendKeyOperand(ExecutionContext* context, bool down, bool up) {
  std::int32_t value = 0;
  if (!ValueStack_IntegerOperand(0, &value)) return 0;
  const auto code = static_cast<std::uint32_t>(value);
  if (down) Events_SendKey(kEventKeyDown, code);
  if (up) Events_SendKey(kEventKeyUp, code);
  return context->returnTop();
}

// A When command: the block that follows is the handler of the In
// command's object.
std::uint8_t When(ExecutionContext* context, std::int16_t eventId, bool filtered) {
  if (eventId == 0) eventId = static_cast<std::int16_t>(context->reader().readWord());
  RefPtr<CodeBlock> code = context->reader().skipBlock();
  Thing* in = InBlock_innermostObject(context);
  if (!in) {
    Engine_setCurrentMessage("'When' must be within an 'In' command");
    return 0;
  }
  // the system object is a display object to scripts
  RefPtr<RefObject>* list = nullptr;
  if (auto* object = dynamic_cast<DisplayObject*>(in)) list = &object->handlerList();
  if (auto* system = dynamic_cast<SystemObject*>(in)) list = &system->handlerList();
  if (!list) {
    Engine_setCurrentMessage("'When' must be within an object");
    return 0;
  }
  if (filtered) {
    Entry* top = ValueStack_At(0);
    WhenHandlers_add(*list, eventId, code.get(), top ? top->value() : nullptr);
    ValueStack_Drop();
    return context->returnNothing();
  }
  WhenHandlers_add(*list, eventId, code.get(), nullptr);
  return context->returnNothing();
}

}  // namespace

std::uint8_t Events_KeyDown(ExecutionContext* context) { return SendKeyOperand(context, true, false); }
std::uint8_t Events_KeyUp(ExecutionContext* context) { return SendKeyOperand(context, false, true); }
std::uint8_t Events_KeyPress(ExecutionContext* context) { return SendKeyOperand(context, true, true); }

std::uint8_t Events_BlockCursorEvents(ExecutionContext* context) {
  S().blockedThisFrame = true;
  Events_clearCursorTarget();
  return context->returnNothing();
}

std::uint8_t Events_UnblockEvents(ExecutionContext* context) {
  S().blocked = false;
  return context->returnNothing();
}

std::uint8_t Events_BlockEvents(ExecutionContext* context) {
  S().blocked = true;
  S().blockedThisFrame = true;
  Events_clearCursorTarget();
  return context->returnNothing();
}

std::uint8_t Events_NoOp(ExecutionContext* context) { return context->returnNothing(); }

std::uint8_t Events_WhenKeyDown(ExecutionContext* c) { return When(c, kEventKeyDown, false); }
std::uint8_t Events_WhenKeyUp(ExecutionContext* c) { return When(c, kEventKeyUp, false); }
std::uint8_t Events_WhenKeyDownFiltered(ExecutionContext* c) { return When(c, kEventKeyDown, true); }
std::uint8_t Events_WhenKeyUpFiltered(ExecutionContext* c) { return When(c, kEventKeyUp, true); }
std::uint8_t Events_WhenButtonDown(ExecutionContext* c) { return When(c, kEventButtonDown, false); }
std::uint8_t Events_WhenButtonUp(ExecutionContext* c) { return When(c, kEventButtonUp, false); }
std::uint8_t Events_WhenButtonDownFiltered(ExecutionContext* c) { return When(c, kEventButtonDown, true); }
std::uint8_t Events_WhenButtonUpFiltered(ExecutionContext* c) { return When(c, kEventButtonUp, true); }
std::uint8_t Events_WhenEnter(ExecutionContext* c) { return When(c, kEventCursorEnter, false); }
std::uint8_t Events_WhenLeave(ExecutionContext* c) { return When(c, kEventCursorLeave, false); }
std::uint8_t Events_WhenEnterFallback(ExecutionContext* c) {
  return When(c, kEventCursorEnterFallback, false);
}
std::uint8_t Events_WhenMouseMoved(ExecutionContext* c) { return When(c, kEventMouseMoved, false); }
std::uint8_t Events_WhenMouseMovedFiltered(ExecutionContext* c) { return When(c, kEventMouseMoved, true); }
std::uint8_t Events_WhenEvent(ExecutionContext* c) { return When(c, 0, false); }
std::uint8_t Events_WhenEventFiltered(ExecutionContext* c) { return When(c, 0, true); }

void Events_registerNatives() {
  Natives_add("keyDown", &Events_KeyDown);
  Natives_add("keyUp", &Events_KeyUp);
  Natives_add("keyPress", &Events_KeyPress);
  Natives_add("blockCursorEvents", &Events_BlockCursorEvents);
  Natives_add("unblockEvents", &Events_UnblockEvents);
  Natives_add("blockEvents", &Events_BlockEvents);
  Natives_add("Events_NoOp", &Events_NoOp);
  Natives_add("Events_WhenKeyDown", &Events_WhenKeyDown);
  Natives_add("Events_WhenKeyUp", &Events_WhenKeyUp);
  Natives_add("Events_WhenKeyDownFiltered", &Events_WhenKeyDownFiltered);
  Natives_add("Events_WhenKeyUpFiltered", &Events_WhenKeyUpFiltered);
  Natives_add("Events_WhenButtonDown", &Events_WhenButtonDown);
  Natives_add("Events_WhenButtonUp", &Events_WhenButtonUp);
  Natives_add("Events_WhenButtonDownFiltered", &Events_WhenButtonDownFiltered);
  Natives_add("Events_WhenButtonUpFiltered", &Events_WhenButtonUpFiltered);
  Natives_add("Events_WhenEnter", &Events_WhenEnter);
  Natives_add("Events_WhenLeave", &Events_WhenLeave);
  Natives_add("Events_WhenEnterFallback", &Events_WhenEnterFallback);
  Natives_add("Events_WhenMouseMoved", &Events_WhenMouseMoved);
  Natives_add("Events_WhenMouseMovedFiltered", &Events_WhenMouseMovedFiltered);
  Natives_add("Events_WhenEvent", &Events_WhenEvent);
  Natives_add("Events_WhenEventFiltered", &Events_WhenEventFiltered);
  RootScanners_add("cursor target, its screen and mouse value", &Events_ScanRoots);
  // handlers started by the events of a frame whose events a handler has
  // blocked since stop at their first play
  ScriptPlayer_setEventDiscardQuery([] { return S().blockedThisFrame; });
  // the frame's "Handling events" step
  MainLoopHooks& loop = MainLoop_hooks();
  loop.handleEvents = &Events_Handle;
  loop.pumpOsMessages = &Events_PumpOsMessages;
}
