/*
 * Implements the screen object and keeps the one current screen in a kept reference. The
 * background is a colour frap, or null for transparent; the colour property, the frob and the
 * description all start from that one field. Each screen's input record is registered from
 * construction to destruction. Programs come in through the natives at the end, and showing or
 * hiding goes through Screen_makeCurrent, which switches the display and the input together.
 */
#include "engine/display/screen.h"

#include <ostream>

#include "engine/display/color_value.h"
#include "engine/display/inputvalues.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/display/warp.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

namespace {

constexpr const char* kShapesGroup = "shapes";

// Never destroyed: the screen lives in the memory pool, which may be gone
// by the time static objects are.
Kept<Screen>& Current() {
  static auto* current = new Kept<Screen>;
  return *current;
}

// The routine given to the colour property. A value of another type goes to checkType and leaves
// the background alone; a colour goes through setBackground, so an equal one marks nothing
// changed.
void SetColor(RefObject* owner, std::int16_t, RefObject* value) {
  auto* screen = dynamic_cast<Screen*>(static_cast<Thing*>(owner));
  auto* colour = dynamic_cast<ColorValue*>(static_cast<Thing*>(value));
  if (!colour) {
    Thing::checkType(static_cast<Thing*>(value), Types_color());
    return;
  }
  if (screen) screen->setBackground(colour->colour());
}

}  // namespace

Screen::Screen(Rgba background) : Container(Types_screen()) {
  input_.screen = this;
  ScreenInput_register(&input_);
  if (background.alpha != 0) background_ = ColorFrap_Get(background);
}

// The copied input record still names the other screen, so its owner is set again before it is
// registered. The background frap is shared with the source; setBackground swaps the pointer, so
// recolouring one screen leaves the other as it was.
Screen::Screen(const Screen& other)
    : Container(other), input_(other.input_), centre_(other.centre_), background_(other.background_) {
  input_.screen = this;
  ScreenInput_register(&input_);
}

Screen::~Screen() {
  // The event code may hold this record's address as the current one; clearing it first keeps it
  // from pointing into a destroyed screen.
  if (Events_currentScreen() == &input_) Events_setCurrentScreen(nullptr);
  ScreenInput_unregister(&input_);
}

int Screen::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kState172Id) return mode == 1 ? 1 : -1;
  return Container::stateValueMode(mode, nameId);
}

Entry* Screen::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kKeyboardId || nameId == kMouseId || nameId == kColorId) return getBuiltinProperty(nameId);
  return Container::getMember(nameId, typeNumber);
}

Entry* Screen::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = &Builtins_ConstantRoutine;
  switch (nameId) {
    case kKeyboardId:
      v = KeyboardValue_New(this);
      break;
    case kMouseId:
      v = MouseValue_New(this);
      break;
    case kColorId:
      v = ColorValue_New(background());
      routine = &SetColor;
      break;
    default:
      return Thing::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

Rgba Screen::background() const { return background_ ? background_->colour() : Rgba{0, 0, 0, 0}; }

void Screen::setBackground(Rgba colour) {
  // Any two colours with alpha 0 compare equal, so going from (0,0,0,0) to (9,9,9,0) returns here
  // and marks nothing.
  if (colour == background()) return;
  if (colour.alpha == 0)
    background_ = nullptr;
  else
    background_ = ColorFrap_Get(colour);
  markChanged();
}

void Screen::describe(std::ostream& out, int indent) {
  out << className() << "{\n";
  Describe_Indent(out, indent + 4);
  if (background_)
    out << "COLOR: " << background().describe();
  else
    out << "TRANSPARENT ";
  out << "\n";
  describeFlags(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

DisplayObject* Screen::clone() { return new Screen(*this); }
Thing* Screen::copy() { return clone(); }

Frob* Screen::makeFrob(const MonitorView& view, Frob* reuse) {
  Frob* f = reuse ? reuse : Frob_New(view, this);
  // A reused frob still carries its last frap and opaque area, so both are set again each time;
  // without a background there is no frap, and paint then draws nothing.
  f->frap = background_.get();
  f->opaque = background_ ? f->bounds : kShortRectEmpty;
  return f;
}

void Screen::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  if (!frob.frap) return;
  const ShortRect area = frob.dirty.intersected(frob.bounds);
  if (area.isEmpty()) return;
  Paint_FillRect(canvas, area, frob.frap.get(), 0);
  dirty.add(area);
}

const TypeRecord* Types_screen() { return EngineType<"Screen">(); }

// ---- the current screen -------------------------------------------------------

void Screen_makeCurrent(ExecutionContext* context, Screen* screen) {
  // Holds the screen across both event sends, so it stays alive even if the caller's reference
  // goes meanwhile. The old screen is held likewise while it hears that it is being left.
  RefPtr<Screen> keep(screen);
  if (RefPtr<Screen> old = Current().get()) Events_SendToObject(Screen::kEventLeaving, old.get(), old.get());
  // Showing the screen that is already current skips the switch, yet it still gets the leaving
  // event above and the shown event below.
  if (screen != Current().get()) {
    Current() = screen;
    Display_setCurrentDisplay(screen);
    Events_setCurrentScreen(screen ? &screen->input() : nullptr);
    // Comes after the input switch, so the mouse is delivered with the new screen's record in
    // place.
    Events_DeliverMouse();
  }
  if (screen) Events_SendToObject(Screen::kEventShown, context, screen);
}

Screen* Screen_current() { return Current().get(); }
// Without the null test, a null object would count as current whenever no screen is.
bool Screen_isCurrent(const Thing* object) { return object && object == Current().get(); }

std::int16_t Screen_activationEventId() { return EngineIds_of(kShapesGroup, "screenActivated"); }
std::int16_t Screen_deactivationEventId() { return EngineIds_of(kShapesGroup, "screenDeactivated"); }

void Screen_sendActivationEvent(bool active) {
  RefPtr<Screen> screen = Current().get();
  if (!screen) return;
  const std::int16_t id = active ? Screen_activationEventId() : Screen_deactivationEventId();
  if (id != 0) Events_SendToObject(id, System_object(), screen.get());
}

void Screen_ScanRoots() {
  if (Screen* s = Current().get()) MemPool::markWord(s);
}

void Screen_resetForTesting() { Current() = nullptr; }

// ---- natives --------------------------------------------------------------------

namespace {

std::uint8_t ScreenNew(ExecutionContext* context) {
  RefPtr<Thing> s(new Screen(Rgba{0, 0, 0, 255}));
  return ValueStack_PushNamed(context, s.get());
}

std::uint8_t ScreenNewWithColor(ExecutionContext* context) {
  auto* colour = ValueStack_Operand<ColorValue>(0, Types_color());
  if (!colour) return 0;
  RefPtr<Thing> s(new Screen(colour->colour()));
  return ValueStack_ReplaceTopNamed(context, s.get());
}

std::uint8_t ScreenShow(ExecutionContext* context) {
  auto* screen = ValueStack_Operand<Screen>(0, Types_screen());
  if (!screen) return 0;
  Screen_makeCurrent(context, screen);
  return context->returnTop();
}

std::uint8_t ScreenHide(ExecutionContext* context) {
  Screen_makeCurrent(context, nullptr);
  return context->returnNothing();
}

std::uint8_t ScreenCurrent(ExecutionContext*) {
  if (Screen* s = Current().get()) return ValueStack_PushObject(s);
  // With no current screen the program gets a null value object, not a null pointer.
  RefPtr<Thing> none(new NullValue());
  return ValueStack_PushObject(none.get());
}

std::uint8_t ScreenNoOp(ExecutionContext* context) { return context->returnNothing(); }
std::uint8_t ScreenItself(ExecutionContext* context) { return context->returnTop(); }

}  // namespace

// Besides the natives this adds the root scanner and sets the window's activation hook, which
// passes activation on to the current screen.
void Screen_registerNatives() {
  Natives_add("Screen_new", &ScreenNew);
  Natives_add("Screen_newWithColor", &ScreenNewWithColor);
  Natives_add("Screen_show", &ScreenShow);
  Natives_add("Screen_hide", &ScreenHide);
  Natives_add("Screen_current", &ScreenCurrent);
  Natives_add("Screen_noOp", &ScreenNoOp);
  Natives_add("Screen_itself", &ScreenItself);
  RootScanners_add("current screen", &Screen_ScanRoots);
  VgaWin_hooks().activated = &Screen_sendActivationEvent;
  XyObject_registerNatives();
}
