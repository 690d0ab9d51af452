/*
 * Runs script fades of a picture or the whole display. The natives all go through Fade, which
 * reads and drops the stack operands and applies a first tint. With a non-zero duration it then
 * starts a Fader that the script's player waits for. Each play() step works out the amount from
 * the elapsed time and passes it to Fade_tint.
 */
#include "engine/display/fade.h"

#include "engine/display/color_value.h"
#include "engine/display/frame.h"
#include "engine/display/picture.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/startup.h"

namespace {

// The frap a picture object tints: its source's, or that of a picture
// tile's first child.
Bitmap* TintedSource(DisplayObject* target) {
  if (auto* p = dynamic_cast<Picture*>(target)) return p->source();
  if (auto* t = dynamic_cast<PictureTile*>(target))
    return t->children().empty() ? nullptr : t->children().front()->source();
  return nullptr;
}

bool IsPictureObject(DisplayObject* target) {
  return dynamic_cast<Picture*>(target) || dynamic_cast<PictureTile*>(target);
}

std::int32_t Percent(Thing* value) {
  auto* n = dynamic_cast<NumberValue*>(value);
  const std::int32_t p = n ? n->integer() : 0;
  // Scales 0..100 to 0..255, so 50 gives 127. Out-of-range input passes through (150 gives 382)
  // until Clamp8 limits it at the tint.
  return static_cast<std::int32_t>(std::int64_t{p} * 255 / 100);
}

std::uint8_t Clamp8(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void Fade_tint(DisplayObject* target, Rgba colour, std::uint8_t amount, bool step) {
  colour.alpha = amount;
  // A picture object without a source or frap is left untinted; it must not fall through and tint
  // the whole display.
  if (IsPictureObject(target)) {
    if (Bitmap* source = TintedSource(target)) {
      RefPtr<Frap> frap;
      source->frap(frap);
      // Frap_WriteColors prefers the display-wide fade, so this tint shows only while that amount
      // is 0.
      if (frap) Frap_SetFadeColor(frap.get(), colour);
    }
  } else if (step) {
    Display_SetFadeAmount(amount);
  } else {
    Display_SetFadeColor(colour);
  }
  // Makes Display_CalculatePalette copy the colours to the hardware palette even when the layout
  // reports no change.
  Display_paletteState().paletteState = 1;
}

Fader::Fader(DisplayObject* target, Rgba colour, std::int32_t from, std::int32_t to, std::int32_t duration)
    : Player(Types_fader()), target_(target), colour_(colour), from_(from), to_(to), duration_(duration) {}

int Fader::play() {
  if (doneFrame_ != -1) {
    // The final amount gets a frame of its own: the fader finishes only once the frame counter has
    // moved on.
    if (doneFrame_ == MainLoop_frameCounter()) return kWaiting;
    Player::stop();
    return kFinished;
  }
  // The unsigned 32-bit difference stays right when the timer wraps.
  const std::int64_t elapsed = static_cast<std::uint32_t>(Timer_now() - startTime_);
  // From 255 to 0 over 1000, an elapsed 250 gives 255 - 63 = 192.
  std::int64_t amount = duration_ > 0 ? from_ + (std::int64_t{to_} - from_) * elapsed / duration_ : to_;
  // A late step overshoots; pinning it to the end value lets the equality test below succeed.
  if ((to_ >= from_ && amount > to_) || (to_ < from_ && amount < to_)) amount = to_;
  Fade_tint(target_.get(), colour_, Clamp8(static_cast<std::int32_t>(amount)), true);
  if (amount == to_) doneFrame_ = MainLoop_frameCounter();
  return kWaiting;
}

void Fader::start() {
  startTime_ = Timer_now();
  Player::start();
}

void Fader::stop() {
  // A fade cut short jumps to its end amount.
  Fade_tint(target_.get(), colour_, Clamp8(to_), true);
  Player::stop();
}

Thing* Fader::copy() { return new Fader(*this); }

const TypeRecord* Types_fader() { return EngineType<"Fader">(); }

// ---- natives --------------------------------------------------------------------

namespace {

// The operands from the top: an optional duration, the colour, the
// percentages the native takes, then the target further down.
std::uint8_t Fade(ExecutionContext* context, std::int32_t fromFixed, std::int32_t toFixed, int percents) {
  int k = 0;
  std::int32_t duration = 0;
  Entry* top = ValueStack_At(0);
  if (auto* q = top ? dynamic_cast<UnitQuantity*>(top->value()) : nullptr;
      q && q->kind() == QuantityKind::kDuration) {
    duration = q->integer();
    k = 1;
  }
  auto* colour = ValueStack_Operand<ColorValue>(k, Types_color());
  if (!colour) return 0;
  std::int32_t p[2] = {0, 0};
  for (int i = 0; i < percents; ++i) {
    // The first percentage lies deepest: with a duration and two percentages, p[0] is at depth 3,
    // p[1] at 2, and the target search starts at 4.
    Entry* e = ValueStack_At(k + percents - i);
    p[i] = Percent(e ? e->value() : nullptr);
  }
  DisplayObject* target = nullptr;
  int depth = k + percents + 1;
  for (; depth < ValueStack_depth(); ++depth) {
    Entry* e = ValueStack_At(depth);
    if (e && (target = dynamic_cast<DisplayObject*>(e->value()))) break;
  }
  if (!target) {
    Engine_setCurrentMessage("must be a display object");
    return 0;
  }
  // Dropping the operands may release the stack's hold on the target.
  RefPtr<DisplayObject> keep(target);
  const Rgba c = colour->colour();
  const std::int32_t from = fromFixed >= 0 ? fromFixed : p[0];
  const std::int32_t to = toFixed >= 0 ? toFixed : p[percents > 1 ? 1 : 0];
  for (int i = 0; i <= depth; ++i) ValueStack_Drop();
  if (duration != 0) {
    // Sets the display's fade colour, since the fader's steps change only the amount.
    Fade_tint(target, c, Clamp8(from), false);
    RefPtr<Fader> fader(new Fader(target, c, from, to, duration));
    fader->start();
    Player::waitFor(context->player(), fader.get());
  } else {
    Fade_tint(target, c, Clamp8(to), false);
  }
  Display_paletteState().paletteState = 1;
  if (ScriptPlayer* p = context->player()) p->setFlags(std::uint8_t(p->flags() | Player::kWaitFrame));
  return context->returnNothingYield();
}

// -1 takes the amount from the percentages.
std::uint8_t FromColor(ExecutionContext* c) { return Fade(c, 255, 0, 0); }
std::uint8_t FromColorPercent(ExecutionContext* c) { return Fade(c, -1, 0, 1); }
std::uint8_t ToColor(ExecutionContext* c) { return Fade(c, 0, 255, 0); }
std::uint8_t ToColorPercent(ExecutionContext* c) { return Fade(c, 0, -1, 1); }
std::uint8_t Between(ExecutionContext* c) { return Fade(c, -1, -1, 2); }

}  // namespace

void Fade_registerNatives() {
  Natives_add("Fade_fromColor", &FromColor);
  Natives_add("Fade_fromColorPercent", &FromColorPercent);
  // Timed names share the plain functions because Fade detects the duration operand itself.
  Natives_add("Fade_fromColorPercentTimed", &FromColorPercent);
  Natives_add("Fade_toColor", &ToColor);
  Natives_add("Fade_toColorPercent", &ToColorPercent);
  Natives_add("Fade_toColorPercentTimed", &ToColorPercent);
  Natives_add("Fade_between", &Between);
  Natives_add("Fade_betweenTimed", &Between);
}
