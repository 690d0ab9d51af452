/*
 * Gives scripts values for the mouse, its buttons and the keyboard, and the natives that act on
 * them. A mouse or keyboard value holds just the screen it belongs to, and a button value its
 * number; positions, button states and targets are looked up when asked for, so two values for one
 * screen show the same state. Natives take their operands from the value stack, find the screen's
 * ScreenInput and change or read its targets, or send button events. Input_registerNatives binds
 * the natives and fills the event code's hooks with functions that make these values.
 */
#include "engine/display/inputvalues.h"

#include <ios>

#include "engine/display/displayobject.h"
#include "engine/display/events.h"
#include "engine/display/keyboard.h"
#include "engine/display/keyvalue.h"
#include "engine/display/mouse.h"
#include "engine/display/picture.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/names.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

const TypeRecord* Types_mouseValue() { return EngineType<"MouseValue">(); }
const TypeRecord* Types_keyboardValue() { return EngineType<"KeyboardValue">(); }
const TypeRecord* Types_mouseButtonValue() { return EngineType<"MouseButtonValue">(); }

namespace {

// Shared by the refusal of a button value and by ButtonOperand, so both report a bad number in the
// same words.
constexpr const char* kButtonRange = "must be 1, 2 or 3";

bool ValidButton(std::int32_t button) { return button >= 1 && button <= 3; }

// A query-only state: 1 or 0; setting or forgetting it fails.
int QueryOnly(int mode, bool value) { return mode == 3 ? (value ? 1 : 0) : -1; }

// A null screen never counts as current, even while there is no current screen.
bool IsCurrent(DisplayObject* screen) {
  ScreenInput* current = Events_currentScreen();
  return current && screen && current->screen == screen;
}

// A value without a screen answers the system's null entry, so getBuiltinProperty has an entry to
// return either way.
Entry* ScreenEntry(DisplayObject* screen) { return screen ? Entry_Of(screen) : System_nullEntry(); }

// Setting a mouse location's position moves the pointer when the point is
// more than 10/256 pixel away, then looks for the object under it.
void SetMousePoint(RefObject* owner, std::int16_t, RefObject* value) {
  // Anything but a 2D coordinate is refused before the pointer or the cursor target is touched.
  auto* c = dynamic_cast<Coordinate2D*>(value);
  if (!c) {
    Engine_setCurrentMessage("must be a Coordinate2D");
    return;
  }
  // The unchecked cast relies on this setter being attached only in
  // MouseValue::getBuiltinProperty, which passes a MouseValue as the owner.
  auto* mouse = static_cast<MouseValue*>(owner);
  const Point p{c->component(0), c->component(1)};
  ScreenInput* input = ScreenInput_of(mouse->screen());
  const Point last = input ? input->mouse : Point{};
  // The differences are taken in 64 bits, since two 32-bit coordinates far apart could overflow.
  // Each axis is tested in both directions and must exceed 10: with the last x at 2560, a new x of
  // 2570 leaves the pointer alone and 2571 moves it.
  if (p.x - std::int64_t{last.x} > 10 || last.x - std::int64_t{p.x} > 10 || p.y - std::int64_t{last.y} > 10 ||
      last.y - std::int64_t{p.y} > 10)
    Mouse_MovePointerTo(mouse, p);
  // Runs whether or not the pointer moved. The shift turns 1/256 pixels into whole pixels,
  // rounding down: 2571 gives 10, and -1 gives -1, not 0. The clamp comes before the narrowing to
  // a ShortPoint.
  Events_FindCursorTarget(mouse, ShortPoint{Geometry_clamp16(p.x >> 8), Geometry_clamp16(p.y >> 8)});
}

}  // namespace

// ---- mouse buttons -----------------------------------------------------------

MouseButtonValue::MouseButtonValue(std::int32_t button)
    : InputNumberValue(Types_mouseButtonValue(), static_cast<std::uint32_t>(button)) {}

// Null means the number is accepted; otherwise the answer is the message that says why not.
const char* MouseButtonValue::refusal(std::int32_t number) const {
  return ValidButton(number) ? nullptr : kButtonRange;
}

// The down state is read from the live mouse, not stored here, so a kept button value follows
// later presses. Other states go to the base class.
int MouseButtonValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kStateDown) return QueryOnly(mode, Mouse_ButtonDown(button()));
  return ThingValue::stateValueMode(mode, nameId);
}

void MouseButtonValue::describe(std::ostream& out, int indent) {
  static constexpr const char* kNames[] = {"left", "center", "right"};
  const std::int32_t button = this->button();
  // The constructor takes any number, so the range check must come before the index. Names count
  // from 0 and buttons from 1: button 2 reads kNames[1], "center", and button 5 prints "unknown".
  out << "the " << (ValidButton(button) ? kNames[button - 1] : "unknown") << " mouseButton";
  describeBody(out, indent);
}

Thing* MouseButtonValue::copy() { return new MouseButtonValue(*this); }

// ---- mouse locations -----------------------------------------------------------

MouseValue::MouseValue(DisplayObject* screen) : ThingValue(Types_mouseValue()), screen_(screen) {}

DisplayObject* MouseValue::screen() const { return static_cast<DisplayObject*>(screen_.get()); }

// These five names are caught before the inherited lookup, and typeNumber plays no part in finding
// them.
Entry* MouseValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  switch (nameId) {
    case kInputScreenEntryNameId:
    case kMousePositionNameId:
    case kMouseLeftNameId:
    case kMouseCenterNameId:
    case kMouseRightNameId:
      return getBuiltinProperty(nameId);
    default:
      return ThingValue::getMember(nameId, typeNumber);
  }
}

// The screen answers with its own entry, while the position and the buttons are built anew for
// each request. A position fetched earlier is therefore a snapshot and does not follow the mouse.
Entry* MouseValue::getBuiltinProperty(std::int16_t nameId) {
  std::int32_t button = 0;
  switch (nameId) {
    case kInputScreenEntryNameId:
      return ScreenEntry(screen());
    case kMousePositionNameId: {
      ScreenInput* input = ScreenInput_of(screen());
      // A screen with no input state yields a default point instead of an error.
      const Point p = input ? input->mouse : Point{};
      RefPtr<Thing> c(Coordinate2D_New(p.x, p.y));
      // Passing SetMousePoint here is what makes assigning to the position move the real pointer.
      return Values_FreshProperty(this, nameId, c.get(), &SetMousePoint);
    }
    case kMouseLeftNameId:
      button = kMouseButtonLeft;
      break;
    case kMouseCenterNameId:
      button = kMouseButtonCenter;
      break;
    case kMouseRightNameId:
      button = kMouseButtonRight;
      break;
    default:
      return ThingValue::getBuiltinProperty(nameId);
  }
  RefPtr<Thing> b(MouseButtonValue_New(button));
  return Values_FreshProperty(this, nameId, b.get(), &Builtins_ConstantRoutine);
}

// Down needs this screen to be current, but up looks at the buttons alone. With a button held
// while another screen is current, both answer 0; with none held, up answers 1 on every screen.
int MouseValue::stateValueMode(int mode, std::int16_t nameId) {
  const bool current = IsCurrent(screen());
  const bool anyDown = Mouse_ButtonDown(kMouseButtonLeft) || Mouse_ButtonDown(kMouseButtonCenter) ||
                       Mouse_ButtonDown(kMouseButtonRight);
  switch (nameId) {
    case kStateCurrentScreen:
      return QueryOnly(mode, current);
    case kStateDown:
      return QueryOnly(mode, current && anyDown);
    case kStateUp:
      return QueryOnly(mode, !anyDown);
    default:
      return ThingValue::stateValueMode(mode, nameId);
  }
}

void MouseValue::describe(std::ostream& out, int indent) {
  out << className();
  DisplayObject* s = screen();
  // The screen is named only when it has an owner, a nonzero name id and a name for that id;
  // otherwise that part is left out.
  if (s && s->owner() && s->owner()->nameId()) {
    const char* name = Names_NameOfId(s->owner()->nameId());
    if (name) out << " for screen " << name;
  }
  ScreenInput* input = ScreenInput_of(s);
  const Point p = input ? input->mouse : Point{};
  // Dividing by 256.0 keeps the fraction that a shift would drop: 2624 prints as 10.25.
  out << " at " << p.x / 256.0 << ", " << p.y / 256.0;
  describeBody(out, indent);
}

Thing* MouseValue::copy() { return new MouseValue(*this); }

// Equality means the same screen object, so separately made values match. A null or another kind
// of value fails the cast and compares unequal; two mouse values without a screen are equal.
bool MouseValue::sameValue(Thing* other) {
  auto* m = dynamic_cast<MouseValue*>(other);
  return m && m->screen_.get() == screen_.get();
}

// ---- keyboards ---------------------------------------------------------------------

KeyboardValue::KeyboardValue(DisplayObject* screen) : ThingValue(Types_keyboardValue()), screen_(screen) {}

DisplayObject* KeyboardValue::screen() const { return static_cast<DisplayObject*>(screen_.get()); }

// The screen is the one property a keyboard adds; every other name takes the inherited path.
Entry* KeyboardValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kInputScreenEntryNameId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* KeyboardValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kInputScreenEntryNameId) return ScreenEntry(screen());
  return ThingValue::getBuiltinProperty(nameId);
}

int KeyboardValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kStateCurrentScreen) return QueryOnly(mode, IsCurrent(screen()));
  return ThingValue::stateValueMode(mode, nameId);
}

Thing* KeyboardValue::copy() { return new KeyboardValue(*this); }

// Same rule as for mouse values: identity of the screen decides, and a mouse value for that screen
// does not match.
bool KeyboardValue::sameValue(Thing* other) {
  auto* k = dynamic_cast<KeyboardValue*>(other);
  return k && k->screen_.get() == screen_.get();
}

// These makers answer a bare new object; the callers here put it in a RefPtr at once.
Thing* MouseValue_New(DisplayObject* screen) { return new MouseValue(screen); }
Thing* KeyboardValue_New(DisplayObject* screen) { return new KeyboardValue(screen); }
Thing* MouseButtonValue_New(std::int32_t button) { return new MouseButtonValue(button); }

// ---- natives ----------------------------------------------------------------------------

namespace {

// Null tells the native to stop and return 0. That happens when operand k is not a keyboard, or
// when its screen has no ScreenInput; only the second case sets a message here.
ScreenInput* KeyboardInput(int k) {
  auto* kb = ValueStack_Operand<KeyboardValue>(k, Types_keyboardValue());
  if (!kb) return nullptr;
  ScreenInput* input = ScreenInput_of(kb->screen());
  if (!input) Engine_setCurrentMessage("the keyboard's screen is not shown");
  return input;
}

ScreenInput* MouseInput(int k) {
  auto* m = ValueStack_Operand<MouseValue>(k, Types_mouseValue());
  if (!m) return nullptr;
  ScreenInput* input = ScreenInput_of(m->screen());
  if (!input) Engine_setCurrentMessage("the mouse's screen is not shown");
  return input;
}

// The answer takes the place of the top operand, so a target query leaves the stack as deep as it
// was. No target becomes a NullValue object, not a failure.
std::uint8_t PushTarget(DisplayObject* target) {
  if (target) return ValueStack_ReplaceTopEntry(Entry_Of(target));
  RefPtr<Thing> null(new NullValue());
  return ValueStack_ReplaceTop(null.get());
}

// For any other screen the changed target is just stored, with no mouse delivery now.
void DeliverIfCurrent(ScreenInput* input) {
  if (input == Events_currentScreen()) Events_DeliverMouse();
}

// The button number operand, 1 to 3; 0 after the script error.
std::int32_t ButtonOperand() {
  std::int32_t n = 0;
  // 0 can stand for failure because valid buttons start at 1.
  if (!ValueStack_IntegerOperand(0, &n)) return 0;
  if (!ValidButton(n)) {
    Engine_setCurrentMessage(kButtonRange);
    return 0;
  }
  return n;
}

std::uint8_t PushButton(ExecutionContext*, std::int32_t button) {
  RefPtr<Thing> b(MouseButtonValue_New(button));
  return ValueStack_PushObject(b.get());
}

std::uint8_t PushKey(ExecutionContext*, std::uint32_t code) {
  RefPtr<Thing> k(new KeyValue(code));
  return ValueStack_PushObject(k.get());
}

}  // namespace

// The code comes from the context's reader, not the stack, so the key is pushed as an additional
// value.
std::uint8_t Input_keyFromCode(ExecutionContext* context) {
  return PushKey(context, static_cast<std::uint32_t>(context->reader().readInt32()));
}

// Here the number is an operand, and the key replaces it. The cast keeps the bits of a negative
// number: -1 becomes 0xFFFFFFFF.
std::uint8_t Input_keyFromNumber(ExecutionContext*) {
  std::int32_t code = 0;
  if (!ValueStack_IntegerOperand(0, &code)) return 0;
  RefPtr<Thing> k(new KeyValue(static_cast<std::uint32_t>(code)));
  return ValueStack_ReplaceTop(k.get());
}

std::uint8_t Input_keySpace(ExecutionContext* context) { return PushKey(context, ' '); }

std::uint8_t Input_releaseKeyTarget(ExecutionContext* context) {
  ScreenInput* input = KeyboardInput(0);
  if (!input) return 0;
  input->keyTarget = nullptr;
  return context->returnTop();
}

// Operand 0 is the keyboard and operand 1 the new target. Both are checked before the field is
// written, so a failed call leaves the old target in place, and both are popped at the end.
std::uint8_t Input_setKeyTarget(ExecutionContext* context) {
  ScreenInput* input = KeyboardInput(0);
  if (!input) return 0;
  auto* target = ValueStack_Operand<DisplayObject>(1, Types_displayObject());
  if (!target) return 0;
  input->keyTarget = target;
  return context->returnNothingPop2();
}

std::uint8_t Input_keyTarget(ExecutionContext*) {
  ScreenInput* input = KeyboardInput(0);
  if (!input) return 0;
  return PushTarget(input->keyTarget.get());
}

std::uint8_t Input_releaseMouseTarget(ExecutionContext* context) {
  ScreenInput* input = MouseInput(0);
  if (!input) return 0;
  // Cleared before the delivery, so that Events_DeliverMouse runs with the target already gone.
  input->mouseTarget = nullptr;
  DeliverIfCurrent(input);
  return context->returnTop();
}

std::uint8_t Input_setMouseTarget(ExecutionContext* context) {
  ScreenInput* input = MouseInput(0);
  if (!input) return 0;
  auto* target = ValueStack_Operand<DisplayObject>(1, Types_displayObject());
  if (!target) return 0;
  // Written only once both operands have passed their checks.
  input->mouseTarget = target;
  // a picture takes its hotspot from its source's picture
  if (auto* picture = dynamic_cast<Picture*>(target)) picture->prepare(true);
  // Delivery comes last, when the target is stored and a picture has been prepared; delivering
  // sooner would run with the old target or an unprepared picture.
  DeliverIfCurrent(input);
  return context->returnNothingPop2();
}

std::uint8_t Input_holdPointer(ExecutionContext* context) {
  ScreenInput* input = MouseInput(0);
  if (!input) return 0;
  // For a screen that is not current nothing is held, yet the call still succeeds.
  if (input == Events_currentScreen()) Mouse_HoldPointer(input->screen);
  return context->returnTop();
}

std::uint8_t Input_mouseTarget(ExecutionContext*) {
  ScreenInput* input = MouseInput(0);
  if (!input) return 0;
  return PushTarget(input->mouseTarget.get());
}

// A click is a press followed by a release, in that order. Unlike the natives below it takes no
// operand, hence returnNothing where they use returnTop.
std::uint8_t Input_clickLeft(ExecutionContext* context) {
  Events_SendMouseButton(kEventButtonDown, kMouseButtonLeft);
  Events_SendMouseButton(kEventButtonUp, kMouseButtonLeft);
  return context->returnNothing();
}

std::uint8_t Input_clickButton(ExecutionContext* context) {
  const std::int32_t n = ButtonOperand();
  if (!n) return 0;
  Events_SendMouseButton(kEventButtonDown, n);
  Events_SendMouseButton(kEventButtonUp, n);
  return context->returnTop();
}

// Sends the down event alone; a script completes the click with releaseButton.
std::uint8_t Input_pressButton(ExecutionContext* context) {
  const std::int32_t n = ButtonOperand();
  if (!n) return 0;
  Events_SendMouseButton(kEventButtonDown, n);
  return context->returnTop();
}

std::uint8_t Input_releaseButton(ExecutionContext* context) {
  const std::int32_t n = ButtonOperand();
  if (!n) return 0;
  Events_SendMouseButton(kEventButtonUp, n);
  return context->returnTop();
}

std::uint8_t Input_leftButton(ExecutionContext* context) { return PushButton(context, kMouseButtonLeft); }
std::uint8_t Input_centerButton(ExecutionContext* context) { return PushButton(context, kMouseButtonCenter); }
std::uint8_t Input_rightButton(ExecutionContext* context) { return PushButton(context, kMouseButtonRight); }

// ---- registration ---------------------------------------------------------------------

namespace {

Thing* NewKey(std::uint32_t code) { return new KeyValue(code); }
// Lets the event code ask for the screen of a plain Thing; anything but a mouse value, null
// included, answers null.
DisplayObject* ScreenOfMouse(Thing* mouse) {
  auto* m = dynamic_cast<MouseValue*>(mouse);
  return m ? m->screen() : nullptr;
}
void ClearPointerHeld() { Mouse_pointer().held = false; }

}  // namespace

// The strings are the names the natives are bound under, so renaming one here breaks whatever
// refers to the old name.
void Input_registerNatives() {
  Natives_add("keyFromCode", &Input_keyFromCode);
  Natives_add("keyFromNumber", &Input_keyFromNumber);
  Natives_add("keySpace", &Input_keySpace);
  Natives_add("releaseKeyTarget", &Input_releaseKeyTarget);
  Natives_add("setKeyTarget", &Input_setKeyTarget);
  Natives_add("keyTarget", &Input_keyTarget);
  Natives_add("releaseMouseTarget", &Input_releaseMouseTarget);
  Natives_add("setMouseTarget", &Input_setMouseTarget);
  Natives_add("holdPointer", &Input_holdPointer);
  Natives_add("mouseTarget", &Input_mouseTarget);
  Natives_add("clickLeft", &Input_clickLeft);
  Natives_add("clickButton", &Input_clickButton);
  Natives_add("pressButton", &Input_pressButton);
  Natives_add("releaseButton", &Input_releaseButton);
  Natives_add("leftButton", &Input_leftButton);
  Natives_add("centerButton", &Input_centerButton);
  Natives_add("rightButton", &Input_rightButton);
  // Objects held by the event code are reported to the root scan through this entry, whose text
  // describes what is scanned.
  RootScanners_add("cursor target, its screen and mouse value", &Events_ScanRoots);
  // Taken by reference, so the assignments fill the event code's own table and not a copy.
  InputHooks& h = Events_inputHooks();
  h.newKey = &NewKey;
  h.newButton = &MouseButtonValue_New;
  h.newMouse = &MouseValue_New;
  h.screenOfMouse = &ScreenOfMouse;
  h.mouseInside = &Mouse_Inside;
  h.mousePosition = &Mouse_EnginePosition;
  h.clearPointerHeld = &ClearPointerHeld;
  Keyboard_InstallHook();
  // the mouse layer is set up once every group is bound
  Startup_setAfterGroups(&Mouse_StartUp);
}
