/*
 * Describes video modes as script values and keeps the one the display is using. A value names its
 * mode by size or by code, and effectiveCode turns either into the number that the availability
 * test and Display_SetVideoMode work with. Scripts reach the fields through property entries whose
 * setter routines change the value object, without setting the display again. The display's own
 * value sits in one shared state, which a successful set changes and a root scanner marks for the
 * memory pool.
 */
#include "engine/display/videomode.h"

#include <ostream>

#include "engine/display/color_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/monitor.h"
#include "engine/display/vgawin.h"
#include "engine/display/viewpoint.h"
#include "engine/foundation/display.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

constexpr std::int32_t kPx = 256;  // one pixel in 24.8

// current is null until a first mode has been set; a cachedCode of -1 means the window has not yet
// given its mode code.
struct ModeState {
  Kept<VideoModeValue> current;
  std::int32_t cachedCode = -1;
};
// Never destroyed: the value lives in the memory pool, which may be gone
// by the time static objects are.
ModeState& State() {
  static auto* s = new ModeState;
  return *s;
}

// Sizes of the modes that have a code of their own.
struct SizedMode {
  std::uint8_t kind;
  // Width and height are whole units here, while a VideoModeValue holds 24.8, so the lookup scales
  // them by kPx.
  std::int32_t width;
  std::int32_t height;
  std::int32_t code;
};
constexpr SizedMode kSizedModes[] = {
    {VideoModeValue::kGraphics, 320, 200, 1028}, {VideoModeValue::kGraphics, 320, 400, 1026},
    {VideoModeValue::kGraphics, 360, 480, 1025}, {VideoModeValue::kGraphics, 640, 400, 256},
    {VideoModeValue::kText, 80, 25, 2051},       {VideoModeValue::kText, 80, 50, 2563},
};

// Gives null when the owner is some other type; the setters test for that before they write.
VideoModeValue* Owner(RefObject* owner) { return dynamic_cast<VideoModeValue*>(static_cast<Thing*>(owner)); }

void SetSize(RefObject* owner, std::int16_t, RefObject* value) {
  auto* mode = Owner(owner);
  auto* xy = dynamic_cast<Coordinate2D*>(static_cast<Thing*>(value));
  if (!xy) {
    Engine_setCurrentMessage("must be an XYNUMBER");
    return;
  }
  if (mode) mode->setSize(xy->component(0), xy->component(1));
}

// Serves both width and height. setSize takes the two together, so the dimension not being written
// is passed back with its present value.
void SetDimension(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* mode = Owner(owner);
  std::int32_t v = 0;
  // A value that cannot be converted leaves the size alone.
  if (!Coordinate_ComponentFrom(static_cast<Thing*>(value), &v) || !mode) return;
  if (nameId == VideoModeValue::kWidthId)
    mode->setSize(v, mode->height());
  else
    mode->setSize(mode->width(), v);
}

void SetCode(RefObject* owner, std::int16_t, RefObject* value) {
  auto* mode = Owner(owner);
  auto* n = dynamic_cast<NumberValue*>(static_cast<Thing*>(value));
  if (!n) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  // Only the stored code changes, not the kind: a mode made from a size still resolves by its size
  // afterwards.
  if (mode) mode->setCode(n->integer());
}

}  // namespace

VideoModeValue::VideoModeValue(Kind kind, std::int32_t width, std::int32_t height)
    : Thing(Types_videoMode()), kind_(kind), width_(width), height_(height) {}

VideoModeValue::VideoModeValue(std::int32_t code) : Thing(Types_videoMode()), kind_(kByCode), code_(code) {}

// A mode by code keeps the window's code as it is and gets the no-window bit added to any other. A
// mode by size must match a table row exactly in 24.8: graphics 81920 by 51200 is 320 by 200 and
// gives 1028, while a width of 81921 matches nothing and gives -1. A code of -1 has every bit set
// already, so it stays -1 and names no mode either.
std::int32_t VideoModeValue::effectiveCode() const {
  if (kind_ == kByCode) return code_ == kVgaWinWindowMode ? code_ : (code_ | kVgaWinNoWindowBit);
  for (const SizedMode& m : kSizedModes)
    if (m.kind == kind_ && width_ == m.width * kPx && height_ == m.height * kPx) return m.code;
  return -1;
}

bool VideoModeValue::available() const {
  const std::int32_t code = effectiveCode();
  if (code == -1) return false;
  int yes = 0;
  // The call reports success as 0 and its answer through yes; both have to be right, so a failed
  // query counts as not available.
  return VgaWin_ModeAvailable(code, &yes) == 0 && yes != 0;
}

// Compares how the modes are stated, not what they resolve to: a mode by code never equals a mode
// by size, even when both lead to the same effective code.
bool VideoModeValue::sameMode(const VideoModeValue& other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ == kByCode) return code_ == other.code_;
  return width_ == other.width_ && height_ == other.height_;
}

bool VideoModeValue::equals(Thing* other) {
  // The cast gives null for a null or foreign object, which makes the two unequal.
  auto* o = dynamic_cast<VideoModeValue*>(other);
  return o && sameMode(*o);
}

int VideoModeValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kAvailableId) return Thing::stateValueMode(mode, nameId);
  // query only: setting it changes nothing
  if (mode == 3) return available() ? 1 : 0;
  // Modes 0 and 1 come back as they are, and 2 gives -1; nothing is stored, since availability is
  // worked out afresh on each query.
  return mode < 2 ? mode : -1;
}

Entry* VideoModeValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  switch (nameId) {
    case kSizeId:
    case kWidthId:
    case kHeightId:
    case kCodeId:
      return getBuiltinProperty(nameId);
    default:
      return Thing::getMember(nameId, typeNumber);
  }
}

// Builds a new value from the fields on each call and pairs it with the setter for that id. The
// value is a snapshot, so a change reaches this object only through the routine. Ids not handled
// here go to the base class.
Entry* VideoModeValue::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = nullptr;
  switch (nameId) {
    case kSizeId:
      v = Coordinate2D_New(width_, height_);
      routine = &SetSize;
      break;
    case kWidthId:
      v = DistanceValue_FromComponent(width_);
      routine = &SetDimension;
      break;
    case kHeightId:
      v = DistanceValue_FromComponent(height_);
      routine = &SetDimension;
      break;
    case kCodeId:
      v = NumberValue_NewInteger(code_);
      routine = &SetCode;
      break;
    default:
      return Thing::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void VideoModeValue::describe(std::ostream& out, int indent) {
  if (kind_ == kByCode)
    out << "video mode " << code_;
  else
    out << width_ / kPx << " by " << height_ / kPx << (kind_ == kText ? " text" : " graphics") << " mode";
  if (!available()) out << "(is not available)";
  describeBody(out, indent);
}

Thing* VideoModeValue::copy() { return new VideoModeValue(*this); }

const TypeRecord* Types_videoMode() { return EngineType<"VideoModeValue">(); }

// Compares effective codes first, so asking for the mode already in use does not set the display
// again. In that case the old value object stays current and the new one is not kept.
bool Display_SetVideoMode(VideoModeValue* value) {
  if (!value) return false;
  ModeState& s = State();
  const std::int32_t code = value->effectiveCode();
  if (s.current && s.current->effectiveCode() == code) return true;
  // a mode becomes the display's only once it is set: a failed set leaves
  // the display as it was, and the same mode may be tried again
  if (code == -1 || !Display_SetMode(code)) return false;
  s.current = value;
  return true;
}

VideoModeValue* Display_videoModeValue() { return State().current.get(); }

// The window mode has to be available and also have at least one usable palette entry; failing
// either gives the 320 by 200 value, whose own availability is not tested. The result is a new
// object that the caller takes into a RefPtr.
VideoModeValue* VideoModeValue_Default() {
  int available = 0;
  int usable = 0;
  int first = 0;
  if (VgaWin_ModeAvailable(kVgaWinWindowMode, &available) == 0 && available &&
      VgaWin_PaletteRange(kVgaWinWindowMode, &usable, &first) == 0 && usable > 0)
    return new VideoModeValue(kVgaWinWindowMode);
  return new VideoModeValue(VideoModeValue::kGraphics, 320 * kPx, 200 * kPx);
}

std::int32_t Display_currentModeCode() {
  ModeState& s = State();
  // -1 doubles as the "not asked" mark, so a query that answers -1 is repeated on the next call,
  // while any other answer is kept until the reset.
  if (s.cachedCode == -1) s.cachedCode = VgaWin_CurrentModeQuery();
  return s.cachedCode;
}

// Marks the current value as in use for the memory pool; before the first set there is nothing to
// mark.
void Display_ScanVideoMode() {
  if (VideoModeValue* v = State().current.get()) MemPool::markWord(v);
}

void VideoMode_resetForTesting() {
  State().current = nullptr;
  State().cachedCode = -1;
}

// ---- natives --------------------------------------------------------------

namespace {

using VideoKind = VideoModeValue::Kind;

// The kind the plain "of size" natives choose: text below 320 pixels wide.
VideoKind KindForWidth(std::int32_t width) {
  return width < 320 * kPx ? VideoModeValue::kText : VideoModeValue::kGraphics;
}

// Takes the width from below the top and the height from the top. A negative choice lets the width
// pick the kind, so 80 gives text and 320 graphics; otherwise choice is the Kind itself.
std::uint8_t OfSizeNumbers(int choice) {
  Entry* w = ValueStack_At(1);
  Entry* h = ValueStack_At(0);
  std::int32_t width = 0;
  std::int32_t height = 0;
  if (!w || !h || !Coordinate_ComponentFrom(w->value(), &width) ||
      !Coordinate_ComponentFrom(h->value(), &height))
    return 0;
  const VideoKind kind = choice < 0 ? KindForWidth(width) : VideoKind(choice);
  RefPtr<Thing> v(new VideoModeValue(kind, width, height));
  // Two operands become one result: one is dropped and the other replaced.
  return ValueStack_DropAndReplaceTop(v.get());
}

std::uint8_t OfSizeCoordinate(int choice) {
  auto* xy = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!xy) return 0;
  const VideoKind kind = choice < 0 ? KindForWidth(xy->component(0)) : VideoKind(choice);
  RefPtr<Thing> v(new VideoModeValue(kind, xy->component(0), xy->component(1)));
  return ValueStack_ReplaceTop(v.get());
}

// The same routine serves both forms: width and height numbers, or one 2D
// coordinate.
std::uint8_t OfSize(int choice) {
  Entry* top = ValueStack_At(0);
  // The type of the top operand decides. A coordinate carries both dimensions, so the entry below
  // it is left alone.
  if (top && dynamic_cast<Coordinate2D*>(top->value())) return OfSizeCoordinate(choice);
  return OfSizeNumbers(choice);
}

std::uint8_t VideoModeOfSize(ExecutionContext*) { return OfSize(-1); }
std::uint8_t GraphicsModeOfSize(ExecutionContext*) { return OfSize(VideoModeValue::kGraphics); }
std::uint8_t TextModeOfSize(ExecutionContext*) { return OfSize(VideoModeValue::kText); }

std::uint8_t PushMode(VideoModeValue* value) {
  // Holds the newly made value while it is pushed, so callers can pass a bare new object.
  RefPtr<Thing> v(value);
  return ValueStack_PushObject(v.get());
}

std::uint8_t CurrentVideoMode(ExecutionContext*) {
  return PushMode(new VideoModeValue(Display_currentModeCode()));
}

// Prefers the value that was set for the display; until there is one, it makes a by-code value
// from the window's current mode.
std::uint8_t DisplayVideoMode(ExecutionContext* context) {
  if (VideoModeValue* v = Display_videoModeValue()) return ValueStack_PushObject(v);
  return CurrentVideoMode(context);
}

std::uint8_t DefaultVideoMode(ExecutionContext*) { return PushMode(VideoModeValue_Default()); }

std::uint8_t HiResVideoMode(ExecutionContext*) {
  RefPtr<VideoModeValue> v(new VideoModeValue(VideoModeValue::kGraphics, 640 * kPx, 400 * kPx));
  // Falls back from 640 by 400 to 320 by 400 in the same object. The second size is not tested, so
  // the result may still describe itself as not available.
  if (!v->available()) v->setSize(320 * kPx, 400 * kPx);
  return ValueStack_PushObject(v.get());
}

std::uint8_t WindowVideoMode(ExecutionContext*) { return PushMode(new VideoModeValue(kVgaWinWindowMode)); }

// Accepts any integer; whether such a mode exists only shows when the value is queried or set.
std::uint8_t VideoModeOfCode(ExecutionContext*) {
  std::int32_t code = 0;
  if (!ValueStack_IntegerOperand(0, &code)) return 0;
  RefPtr<Thing> v(new VideoModeValue(code));
  return ValueStack_ReplaceTop(v.get());
}

// Detaches the entry that owns the value, which need not be the stack entry holding the operand. A
// value without an owner has nothing to detach and counts as success.
std::uint8_t DetachEntry(ExecutionContext* context) {
  Entry* top = ValueStack_At(0);
  Thing* value = top ? top->value() : nullptr;
  if (!value) {
    Engine_setCurrentMessage("must be an object");
    return 0;
  }
  if (Entry* holder = value->owner()) {
    // Keeps the holder alive during detach, which may drop the last other reference to it.
    RefPtr<Entry> keep(holder);
    if (!holder->detach()) return 0;
  }
  return context->returnTop();
}

}  // namespace

void Views_registerNatives() {
  Monitor_registerNatives();
  ColorValue_registerNatives();
  Viewpoint_registerNatives();
  Natives_add("videoModeOfSize", &VideoModeOfSize);
  Natives_add("graphicsModeOfSize", &GraphicsModeOfSize);
  Natives_add("textModeOfSize", &TextModeOfSize);
  Natives_add("currentVideoMode", &CurrentVideoMode);
  Natives_add("displayVideoMode", &DisplayVideoMode);
  Natives_add("defaultVideoMode", &DefaultVideoMode);
  Natives_add("hiResVideoMode", &HiResVideoMode);
  Natives_add("windowVideoMode", &WindowVideoMode);
  Natives_add("videoModeOfCode", &VideoModeOfCode);
  Natives_add("detachEntry", &DetachEntry);
  // Has to be added along with the natives, as it is what reports the display's mode value to the
  // memory pool.
  RootScanners_add("display's video mode", &Display_ScanVideoMode);
}
