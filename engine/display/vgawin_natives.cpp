// Native routines of the display window: the window primitives (blit
// outlines and the palette settle time) and the display-window commands
// (KidProof and true colour).
#include <cstdint>

#include "engine/display/clipboard.h"
#include "engine/display/desktop.h"
#include "engine/display/displayobject.h"
#include "engine/display/menus.h"
#include "engine/display/vgawin.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"

namespace {

// Natives that take no operand end in returnNothing. Those that read one end in returnTop, and
// return 0 when ValueStack_Operand gives them nothing to work with.
std::uint8_t BlitOutlineOn(ExecutionContext* context) {
  VgaWin_SetOutlines(true);
  return context->returnNothing();
}

std::uint8_t BlitOutlineOff(ExecutionContext* context) {
  VgaWin_SetOutlines(false);
  return context->returnNothing();
}

std::uint8_t BlitOutlineSet(ExecutionContext* context) {
  auto* c = ValueStack_Operand<ConditionValue>(0, Types_condition());
  // Leaves before the window is touched, so the outline setting keeps its old value.
  if (!c) return 0;
  VgaWin_SetOutlines(c->truth());
  return context->returnTop();
}

// The operand at depth 0, the top of the stack, has to be a NumberValue; otherwise the hold time
// stays as it was.
std::uint8_t BlitOutlineHoldTime(ExecutionContext* context) {
  auto* n = ValueStack_Operand<NumberValue>(0, Types_number());
  if (!n) return 0;
  VgaWin_SetOutlineHoldTime(n->integer());
  return context->returnTop();
}

std::uint8_t PaletteSettleTime(ExecutionContext* context) {
  auto* n = ValueStack_Operand<NumberValue>(0, Types_number());
  if (!n) return 0;
  VgaWin_SetPaletteSettleTime(n->integer());
  return context->returnTop();
}

std::uint8_t KidProofOn(ExecutionContext* context) {
  VgaWin_SetKidProof(true);
  return context->returnNothing();
}

std::uint8_t KidProofOff(ExecutionContext* context) {
  VgaWin_SetKidProof(false);
  return context->returnNothing();
}

// Shared by the on and off commands. VgaWin_SetTrueColor refuses a change by returning false, and
// the refusal is raised as a script error with the context's player instead of coming back as 0.
std::uint8_t SetTrueColor(ExecutionContext* context, bool on) {
  if (!VgaWin_SetTrueColor(on))
    Errors_ScriptError("True color flag must be changed before first draw cycle.", context->player());
  return context->returnNothing();
}

std::uint8_t TrueColorOn(ExecutionContext* context) { return SetTrueColor(context, true); }
std::uint8_t TrueColorOff(ExecutionContext* context) { return SetTrueColor(context, false); }
std::uint8_t DisplayWindowNoOp(ExecutionContext* context) { return context->returnNothing(); }

}  // namespace

// Binds the script names to the routines above, then calls on the object, desktop, clipboard and
// menu groups, so this one call adds the natives of all five.
void Display_registerWindowNatives() {
  Natives_add("blitOutlineOn", &BlitOutlineOn);
  Natives_add("blitOutlineOff", &BlitOutlineOff);
  Natives_add("blitOutlineSet", &BlitOutlineSet);
  Natives_add("blitOutlineHoldTime", &BlitOutlineHoldTime);
  Natives_add("paletteSettleTime", &PaletteSettleTime);
  Natives_add("kidProofOn", &KidProofOn);
  Natives_add("kidProofOff", &KidProofOff);
  Natives_add("trueColorOn", &TrueColorOn);
  Natives_add("trueColorOff", &TrueColorOff);
  Natives_add("DisplayWindow_NoOp", &DisplayWindowNoOp);
  Display_registerObjectNatives();
  Display_registerDesktopNatives();
  Display_registerClipboardNatives();
  Display_registerMenuNatives();
}
