/*
 * Holds the true-or-false value and the commands that push, combine, test and branch on it. A
 * branch reads its blocks from the code before it tests the condition, so the reader stands past
 * them whichever way the test goes. The chosen block is opened as a callee, and answering 1 lets
 * the player run it. The two halves of "or" and "and" work together through the stack: Begin
 * either keeps the decided condition and jumps, or leaves a marker that End replaces with the
 * right operand.
 */
#include "engine/runtime/conditions.h"

#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"

ConditionValue::ConditionValue(bool truth) : ThingValue(Types_condition()), truth_(truth ? 1 : 0) {}

bool ConditionValue::sameValue(Thing* other) {
  auto* c = dynamic_cast<ConditionValue*>(other);
  return c && c->truth_ == truth_;
}

void ConditionValue::describe(std::ostream& out, int indent) {
  out << (truth_ ? "True" : "False");
  describeBody(out, indent);
}

Thing* ConditionValue::copy() { return new ConditionValue(*this); }

const TypeRecord* Types_condition() {
  static constinit EngineTypeHandle handle("ConditionValue");
  return handle.get();
}

// ---- the condition commands ------------------------------------------------------------

namespace {

// The condition on top, or null with the current message set.
ConditionValue* TopCondition() { return ValueStack_Operand<ConditionValue>(0, Types_condition()); }

// The test: pops the condition and makes the pending value 'it'. Answers
// the truth, or -1 after an error.
int Test(ExecutionContext* context) {
  ConditionValue* c = TopCondition();
  if (!c) return -1;
  const bool truth = c->truth();
  // Held here because the entry is used again after the drop.
  RefPtr<Entry> pending(context->pending());
  ValueStack_Drop();
  context->returnEntry(pending.get());
  return truth ? 1 : 0;
}

std::uint8_t OpenConditional(ExecutionContext* context, CodeBlock* block) {
  static constinit EngineTypeHandle type("conditional-block context");
  RefPtr<CommandBlockContext> inner(new CommandBlockContext(type.get(), block));
  // Test has just made the pending value 'it', so the block starts with the same 'it' as its
  // caller.
  inner->setIt(context->it());
  ExecutionContext_OpenCallee(context, inner.get());
  return 1;
}

// Or and and: a decided left operand skips the right one and the closing
// command; otherwise a marker waits on the stack for the right operand.
std::uint8_t Begin(ExecutionContext* context, bool decidesOn, const EngineTypeHandle& marker) {
  const std::uint16_t distance = context->reader().readWord();
  ConditionValue* c = TopCondition();
  if (!c) return 0;
  // True decides an "or" and false an "and". The left condition then stays on the stack as the
  // result of the whole expression.
  if (c->truth() == decidesOn) {
    // The distance counts from behind its own word: a word at 100 holding 20 leads to 122. A
    // target outside the block ends the program as damaged code.
    context->reader().setPosition(context->reader().position() + distance);
    return 0;
  }
  RefPtr<Thing> m(new Thing(marker.get()));
  return ValueStack_ReplaceTop(m.get());
}

std::uint8_t End() {
  Entry* right = ValueStack_At(0);
  if (!ValueStack_At(1) || !TopCondition()) return 0;
  // An undecided left operand has no say in the result, so the right operand alone takes the
  // marker's place.
  return ValueStack_DropAndReplaceTopEntry(right);
}

}  // namespace

std::uint8_t Conditions_PushFalse(ExecutionContext*) {
  RefPtr<Thing> c(new ConditionValue(false));
  return ValueStack_PushObject(c.get());
}

std::uint8_t Conditions_PushTrue(ExecutionContext*) {
  RefPtr<Thing> c(new ConditionValue(true));
  return ValueStack_PushObject(c.get());
}

std::uint8_t Conditions_NoOp(ExecutionContext*) { return 0; }

std::uint8_t Conditions_WaitUntil(ExecutionContext* context) {
  ConditionValue* c = TopCondition();
  if (!c) return 0;
  if (c->truth()) {
    RefPtr<Entry> pending(context->pending());
    ValueStack_Drop();
    // The two words after the command are passed over only when the condition holds. Otherwise the
    // reader stays in front of them and goes on there after the wait.
    context->reader().skipTwoWords();
    return context->returnEntry(pending.get());
  }
  ValueStack_Drop();
  if (ScriptPlayer* p = context->player()) p->setFlags(std::uint8_t(p->flags() | Player::kWaitFrame));
  return 1;
}

std::uint8_t Conditions_Check(ExecutionContext* context) {
  const int truth = Test(context);
  // Only a false condition gets this message; after -1 the one set by the failed test stays.
  if (truth == 0) Engine_setCurrentMessage("not true");
  return 0;
}

std::uint8_t Conditions_If(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  const int truth = Test(context);
  // An error (-1) ends here like a false condition, and the block is not opened.
  if (truth != 1) return 0;
  return OpenConditional(context, block.get());
}

std::uint8_t Conditions_IfElse(ExecutionContext* context) {
  RefPtr<CodeBlock> yes = context->reader().skipBlock();
  RefPtr<CodeBlock> no = context->reader().skipBlock();
  const int truth = Test(context);
  // Must come before the choice below, where -1 would count as true and run the first block.
  if (truth < 0) return 0;
  return OpenConditional(context, truth ? yes.get() : no.get());
}

std::uint8_t Conditions_OrBegin(ExecutionContext* context) {
  static constinit EngineTypeHandle marker("pending-or marker");
  return Begin(context, true, marker);
}
std::uint8_t Conditions_OrEnd(ExecutionContext*) { return End(); }
std::uint8_t Conditions_AndBegin(ExecutionContext* context) {
  static constinit EngineTypeHandle marker("pending-and marker");
  return Begin(context, false, marker);
}
std::uint8_t Conditions_AndEnd(ExecutionContext*) { return End(); }

std::uint8_t Conditions_Not(ExecutionContext* context) {
  ConditionValue* c = TopCondition();
  if (!c) return 0;
  RefPtr<Entry> old(ValueStack_At(0));
  // A new condition is made instead of changing the old one, which becomes the pending value and
  // may be shared.
  RefPtr<Thing> opposite(new ConditionValue(!c->truth()));
  ValueStack_ReplaceTop(opposite.get());
  context->setPending(old.get());
  return 0;
}

std::uint8_t Conditions_KeepPending(ExecutionContext* context) {
  // The entry stays on the stack as well; nothing is popped.
  context->setPending(ValueStack_At(0));
  return 0;
}
