/*
 * Runs the script commands that work on blocks of code: plain blocks, In blocks, loops, return and
 * procedure definition. A native routine reads its operands from the calling context's code, which
 * also moves that reader past the block, checks the values on the stack, and opens a new context
 * for the block through ExecutionContext_OpenCallee. A loop is itself such a context: run() calls
 * next(), which either opens a fresh body context whose caller is the loop, or resets the loop and
 * hands control back to the loop's own caller. A routine that fails sets the current message and
 * returns 0. The contexts that defined procedures are kept in one shared table until
 * Procedures_releaseDefiners empties it.
 */
#include "engine/runtime/blocks.h"

#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/names.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"

namespace {

// These lookups find a context type by its engine name through a static handle that needs no
// run-time construction. Their results are compared by address, so the names must match the
// registered ones exactly.
const TypeRecord* InBlockType() {
  static constinit EngineTypeHandle handle("In-block context");
  return handle.get();
}
const TypeRecord* LoopType() {
  static constinit EngineTypeHandle handle("loop context");
  return handle.get();
}
const TypeRecord* LoopBodyType() {
  static constinit EngineTypeHandle handle("loop-body context");
  return handle.get();
}
const TypeRecord* ProcedureType() {
  static constinit EngineTypeHandle handle("procedure context");
  return handle.get();
}
const TypeRecord* FunctionType() {
  static constinit EngineTypeHandle handle("function context");
  return handle.get();
}

// The defining contexts that definitions hold, by command index.
// The definers the command slots hold (counted), in the order first
// defined, and where each command's is found among them.
struct Definers {
  // Each pair owns one reference to its context, taken in Procedures_Define and given back when
  // the command is defined again or when all definers are released.
  std::vector<std::pair<std::uint16_t, ExecutionContext*>> held;
  // Maps a command index to a position in held. Positions stay right because held only grows or
  // has a context swapped in place, until both containers are cleared together.
  std::unordered_map<std::uint16_t, std::size_t> at;
};
Definers& HeldDefiners() {
  static Definers definers;
  return definers;
}

// Compares for the exact type, and a type that was not found matches no context, not even one
// whose own type is null.
bool IsOfType(const ExecutionContext* c, const TypeRecord* type) { return type && c->type() == type; }

// ---- the loop kinds ----------------------------------------------------------------

class EndlessLoop : public LoopContext {
 public:
  using LoopContext::LoopContext;
  Thing* copy() override { return new EndlessLoop(*this); }

 protected:
  RefPtr<ExecutionContext> next() override { return startBody(nullptr); }
};

class TimesLoop : public LoopContext {
 public:
  TimesLoop(CodeBlock* body, std::int32_t count) : LoopContext(body), remaining_(count) {}
  // A copy takes the body but not the count, so remaining_ stays 0 and the copy ends at its first
  // step.
  TimesLoop(const TimesLoop& other) : LoopContext(other) {}
  Thing* copy() override { return new TimesLoop(*this); }

 protected:
  RefPtr<ExecutionContext> next() override {
    // The count is tested before it is lowered, so 2 gives two rounds (2 to 1, 1 to 0) and a third
    // call that ends the loop. Zero or a negative count gives no round.
    if (remaining_ < 1) return finish();
    --remaining_;
    return startBody(nullptr);
  }

 private:
  std::int32_t remaining_ = 0;
};

class EachLoop : public LoopContext {
 public:
  EachLoop(CodeBlock* body, std::int16_t typeNumber, std::int16_t nameId, Thing* list)
      : LoopContext(body), typeNumber_(typeNumber), nameId_(nameId), list_(list) {
    // Finds the first entry of the wanted type; when there is none, current_ is null and the loop
    // ends without a round.
    current_ = list->findEntry(1, 0, typeNumber);
    // The name is bound from the start, with no value yet, so that setBinding later fills this
    // node instead of adding another.
    bindings_ = BindingList_Push(bindings_, nameId, nullptr);
  }
  // The copy has neither list nor current entry, so its first step finishes it.
  EachLoop(const EachLoop& other)
      : LoopContext(other), typeNumber_(other.typeNumber_), nameId_(other.nameId_) {}
  Thing* copy() override { return new EachLoop(*this); }

 protected:
  RefPtr<ExecutionContext> next() override {
    if (!current_ || !list_) return finish();
    // Holds the entry for the whole step, because current_ is overwritten below while the entry is
    // still needed for the body.
    RefPtr<Entry> entry = current_;
    // The entry was chosen in the round before, and the body that ran since may have taken it out
    // of the list. Its container tells whether it still belongs there.
    if (entry->container() != list_.get()) {
      const std::int16_t id = EngineIds_nth(kScriptRuntimeGroupName, kIdListChanged);
      Errors_ScriptError(id ? Names_NameOfId(id) : "The list of a repeat loop changed under it", player_);
    }
    setBinding(nameId_, entry.get());
    // The following entry is looked up before the body runs, so the body may remove the element it
    // is working on without the loop losing its place. Removing the element that comes next is
    // what the container test above notices.
    Entry* after = entry->handler() ? entry->handler()->nextEntry(entry.get()) : nullptr;
    current_ = after ? EntryHandler_FindRelative(after, 1, 0, typeNumber_) : nullptr;
    return startBody(entry.get());
  }

 private:
  std::int16_t typeNumber_ = 0;
  std::int16_t nameId_ = 0;
  RefPtr<Thing> list_;
  RefPtr<Entry> current_;
};

// Counted loops end when the variable passes the limit in the loop's
// direction. An integer loop whose next value would leave the 32-bit range
// ends after the round it is in, instead of wrapping around.
class IntegerLoop : public LoopContext {
 public:
  // The direction is passed apart from the step, since an up-to or down-to loop keeps its
  // direction whatever the sign of the step.
  IntegerLoop(CodeBlock* body, std::int16_t nameId, std::int32_t start, std::int32_t limit, std::int32_t step,
              std::int32_t direction)
      : LoopContext(body),
        nameId_(nameId),
        current_(start),
        step_(step),
        limit_(limit),
        direction_(direction) {}
  IntegerLoop(const IntegerLoop& other) : LoopContext(other), nameId_(other.nameId_) {}
  Thing* copy() override { return new IntegerLoop(*this); }

 protected:
  RefPtr<ExecutionContext> next() override {
    // The limit itself is still a round: 1 to 10 by 4 runs with 1, 5 and 9, and stops when
    // current_ is 13. A start already past the limit gives no round at all.
    if (ended_ || (direction_ <= 0 && current_ < limit_) || (direction_ > 0 && current_ > limit_))
      return finish();
    // Each round gets a new number object, so a script that kept or changed the previous one does
    // not affect the count, which lives in current_.
    RefPtr<Thing> n(NumberValue_NewInteger(current_));
    RefPtr<Entry> e(Entry_Of(n.get()));
    setBinding(nameId_, e.get());
    // The sum is made in 64 bits so that it cannot overflow. With a limit of 2147483647 and a step
    // of 1, the round with 2147483647 gives 2147483648, which sets ended_; without that flag
    // current_ could never exceed the limit.
    const std::int64_t after = std::int64_t(current_) + step_;
    if (after > std::numeric_limits<std::int32_t>::max() ||
        after < std::numeric_limits<std::int32_t>::min()) {
      ended_ = true;
    } else {
      current_ = std::int32_t(after);
    }
    return startBody(e.get());
  }

 private:
  std::int16_t nameId_ = 0;
  std::int32_t current_ = 0, step_ = 0, limit_ = 0, direction_ = 0;
  bool ended_ = false;
};

class RealLoop : public LoopContext {
 public:
  RealLoop(CodeBlock* body, std::int16_t nameId, double start, double limit, double step,
           std::int32_t direction)
      : LoopContext(body),
        nameId_(nameId),
        current_(start),
        step_(step),
        limit_(limit),
        direction_(direction) {}
  RealLoop(const RealLoop& other) : LoopContext(other), nameId_(other.nameId_) {}
  Thing* copy() override { return new RealLoop(*this); }

 protected:
  RefPtr<ExecutionContext> next() override {
    // Same test as for integers, on doubles: 1 to 2 by 0.5 runs with 1, 1.5 and 2, then stops at
    // 2.5.
    if ((direction_ <= 0 && current_ < limit_) || (direction_ > 0 && current_ > limit_)) return finish();
    RefPtr<Thing> n(NumberValue_NewReal(current_));
    RefPtr<Entry> e(Entry_Of(n.get()));
    setBinding(nameId_, e.get());
    current_ += step_;
    return startBody(e.get());
  }

 private:
  std::int16_t nameId_ = 0;
  double current_ = 0, step_ = 0, limit_ = 0;
  std::int32_t direction_ = 0;
};

// The loop of while and until: its first run opens the body; its second
// sends the caller back to evaluate the condition and the command again.
class WhileLoop : public LoopContext {
 public:
  WhileLoop(CodeBlock* body, std::uint16_t goBack, Entry* heldIt)
      : LoopContext(body), goBack_(goBack), heldIt_(heldIt) {}
  WhileLoop(const WhileLoop& other) : LoopContext(other), goBack_(other.goBack_) {}
  Thing* copy() override { return new WhileLoop(*this); }

 protected:
  RefPtr<ExecutionContext> next() override {
    ++runs_;
    // The condition was already found to hold when OpenWhile made this loop, so the first step
    // goes straight to the body.
    if (runs_ == 1) return startBody(heldIt_.get());
    RefPtr<ExecutionContext> caller(caller_);
    if (caller) {
      // Moves the caller's reader back to before the condition and restores the "it" it had, so
      // that the condition is evaluated in the same setting. If it still holds, OpenWhile makes a
      // new WhileLoop; one object therefore serves one round.
      caller->reader().goBack(goBack_);
      caller->setIt(heldIt_.get());
    }
    reset();
    return caller;
  }

 private:
  std::uint16_t goBack_ = 0;
  std::uint16_t runs_ = 0;
  RefPtr<Entry> heldIt_;
};

// The number operand k places from the top, or null with the current
// message set.
Quantity* NumberOperand(int k) { return ValueStack_Operand<Quantity>(k, nullptr); }

// Counted loops: `direction` 0 for from-to, +1 for up-to, -1 for down-to.
std::uint8_t OpenCounted(ExecutionContext* context, bool hasStep, std::int32_t direction) {
  // The name word comes before the block in the code, so the reads must keep this order. Both are
  // done before any operand check.
  const auto nameId = std::int16_t(context->reader().readWord());
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  const int n = hasStep ? 3 : 2;
  // Operands lie in the order start, limit, step with the last on top: places 2, 1, 0 with a step,
  // and places 1, 0 without one.
  Quantity* step = hasStep ? NumberOperand(0) : nullptr;
  if (hasStep && !step) return 0;
  Quantity* limit = NumberOperand(n - 2);
  if (!limit) return 0;
  Quantity* start = NumberOperand(n - 1);
  if (!start) return 0;
  // A single real operand makes the whole loop a real one.
  const bool integers = start->isInteger() && limit->isInteger() && (!step || step->isInteger());
  RefPtr<LoopContext> loop;
  if (integers) {
    const std::int32_t from = start->integer(), to = limit->integer();
    std::int32_t by, dir;
    if (step) {
      by = step->integer();
      // From-to takes its direction from the step's sign, with 0 counting as upward: 10 to 1 by -3
      // runs with 10, 7, 4 and 1. A fixed direction overrides the sign.
      dir = direction != 0 ? direction : (by >= 0 ? 1 : -1);
    } else {
      by = from <= to ? 1 : -1;
      // Without a step, from-to counts toward the limit, so 5 to 3 gives 5, 4, 3. Up-to with the
      // same numbers keeps direction 1, and 5 is already past 3, so no round runs.
      dir = direction != 0 ? direction : by;
    }
    loop = new IntegerLoop(block.get(), nameId, from, to, by, dir);
  } else {
    const double from = start->real(), to = limit->real();
    double by;
    std::int32_t dir;
    if (step) {
      by = step->real();
      dir = direction != 0 ? direction : (by >= 0 ? 1 : -1);
    } else {
      by = from <= to ? 1 : -1;
      // The step is exactly 1 or -1 here, so the conversion loses nothing.
      dir = direction != 0 ? direction : std::int32_t(by);
    }
    loop = new RealLoop(block.get(), nameId, from, to, by, dir);
  }
  // The loop variable starts as a number separate from the start operand, which leaves the stack
  // below.
  RefPtr<Thing> first(NumberValue_NewInteger(0));
  if (integers) {
    static_cast<Quantity*>(first.get())->setInteger(start->integer());
  } else {
    static_cast<Quantity*>(first.get())->setReal(start->real());
  }
  loop->bindName(nameId, first.get());
  // The operands go only after their values have been copied out, since start, limit and step
  // point to values found on the stack. The early error returns leave them there.
  for (int k = 0; k < n; ++k) ValueStack_Drop();
  ExecutionContext_OpenCallee(context, loop.get());
  return context->returnNothingYield();
}

std::uint8_t OpenWhile(ExecutionContext* context, bool whileLoop) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  // This word follows the block in the code and says how far the reader goes back for the next
  // evaluation; it must be read even when the loop is not entered.
  const std::uint16_t goBack = context->reader().readWord();
  auto* condition = ValueStack_Operand<ConditionValue>(0, Types_condition());
  if (!condition) return 0;
  const bool truth = condition->truth();
  ValueStack_Drop();
  // Held across the opening of the loop, then handed back, so that this command keeps the
  // context's pending result as it was.
  RefPtr<Entry> pending(context->pending());
  // While enters on true and until on false; the other two cases skip the block, which the reader
  // has already passed.
  if (whileLoop != truth) return context->returnEntry(pending.get());
  RefPtr<LoopContext> loop(new WhileLoop(block.get(), goBack, context->it()));
  ExecutionContext_OpenCallee(context, loop.get());
  context->returnEntry(pending.get());
  return 1;
}

// Return: the nearest procedure or function context outward decides.
std::uint8_t Return(ExecutionContext* context, bool withValue) {
  context->returnNothing();
  const TypeRecord* procedure = ProcedureType();
  const TypeRecord* function = FunctionType();
  ExecutionContext* p = context;
  // Walks callers, not scopes, so a return inside nested blocks and loops reaches the procedure
  // that is running them.
  for (int guard = 0; p && guard < 10000000; ++guard, p = p->caller())
    if (IsOfType(p, procedure) || IsOfType(p, function)) break;
  if (!p) {
    Engine_setCurrentMessage("No procedure to return from");
    return 0;
  }
  // Keeps the found context alive until its reset is over.
  RefPtr<ExecutionContext> proc(p);
  // A function's value needs no move: it stays on top of the stack. A procedure instead sets its
  // caller's result, and with no caller to receive it the value is dropped.
  if (IsOfType(p, function)) {
    if (!withValue) {
      Engine_setCurrentMessage("Function must return a value");
      return 0;
    }
  } else if (ExecutionContext* caller = p->caller()) {
    if (withValue) {
      caller->returnTop();
    } else {
      caller->returnNothing();
    }
  } else if (withValue) {
    ValueStack_Drop();
  }
  proc->reset();
  return 1;
}

}  // namespace

// ---- opening contexts ----------------------------------------------------------------

void ExecutionContext_OpenCallee(ExecutionContext* context, ExecutionContext* callee) {
  // The caller is the way back once the callee ends, and the scope is the way outward for name
  // lookups; both begin as the opening context. The player is passed on because LoopContext::run
  // takes no step without one.
  callee->setCaller(context);
  callee->setScope(context);
  callee->setPlayer(context->player());
  context->setCallee(callee);
  Interp_holdOpened(callee);
}

RefPtr<CommandBlockContext> BlockContext_New(CodeBlock* block) {
  return RefPtr<CommandBlockContext>(new CommandBlockContext(Types_blockContext(), block));
}

// ---- In blocks -------------------------------------------------------------------------

Thing* InBlock_innermostObject(ExecutionContext* context) {
  // Bounded, as the name search is: a damaged chain must not hang the engine.
  int depth = 0;
  // Follows scopes outward. The first In block met decides the answer, even if its object is null.
  for (ExecutionContext* c = context; c && depth < 1000; c = c->scope(), ++depth) {
    if (auto* in = dynamic_cast<InBlockContext*>(c)) return in->object();
  }
  return nullptr;
}

InBlockContext::InBlockContext(CodeBlock* block, Thing* object)
    : CommandBlockContext(InBlockType(), block), object_(object) {
  plainNames_ = false;
}

// The In block stands in for its object: list and member requests made to the context go to the
// object, and do nothing or give null when there is none.
Entry* InBlockContext::firstEntry() { return object_ ? object_->firstEntry() : nullptr; }

void InBlockContext::appendEntry(Entry* entry) {
  if (object_) object_->appendEntry(entry);
}

Entry* InBlockContext::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  return object_ ? object_->getMember(nameId, typeNumber) : nullptr;
}

// Members of the object hide outer names of the same id; only a name the object lacks goes through
// the ordinary block lookup.
Entry* InBlockContext::resolveName(std::int16_t nameId) {
  if (object_)
    if (Entry* e = object_->getMember(nameId, 0)) return e;
  return CommandBlockContext::resolveName(nameId);
}

Thing* InBlockContext::copy() { return new InBlockContext(*this); }

// ---- loops -------------------------------------------------------------------------------

LoopContext::LoopContext(CodeBlock* body) : ExecutionContext(LoopType()), body_(body) {}

// A copied loop starts without bindings: those present after the base copy are freed, and each
// loop kind sets its own again as it runs.
LoopContext::LoopContext(const LoopContext& other) : ExecutionContext(other), body_(other.body_) {
  BindingList_Free(bindings_);
  bindings_ = nullptr;
}

Thing* LoopContext::copy() { return new EndlessLoop(body_.get()); }

RefPtr<ExecutionContext> LoopContext::run() {
  if (!player_) return nearestCallerWithPlayer();
  // Keeps this loop alive through the step, because finishing resets it and may let go of links
  // that held it.
  RefPtr<ExecutionContext> self(this);
  return next();
}

RefPtr<ExecutionContext> LoopContext::next() { return finish(); }

// Each round has a new body context, so nothing set in the body's own context carries over to the
// next round. The entry, which may be null, becomes the body's "it".
RefPtr<ExecutionContext> LoopContext::startBody(Entry* entry) {
  RefPtr<CommandBlockContext> body(new CommandBlockContext(LoopBodyType(), body_.get()));
  body->setIt(entry);
  ExecutionContext_OpenCallee(this, body.get());
  return RefPtr<ExecutionContext>(body.get());
}

RefPtr<ExecutionContext> LoopContext::finish() {
  // The caller is taken before reset(), so that the context to continue with does not depend on
  // what the reset clears.
  RefPtr<ExecutionContext> caller(caller_);
  reset();
  return caller;
}

void LoopContext::setBinding(std::int16_t nameId, Entry* entry) {
  for (BindingNode* n = bindings_; n; n = n->next) {
    if (n->nameId != nameId) continue;
    // The new entry is counted before the old one is released, so that binding the same entry
    // again cannot free it in between.
    if (entry) entry->addRef();
    Entry* old = n->value;
    n->value = entry;
    if (old) RefObject::release(old);
    return;
  }
  bindings_ = BindingList_Push(bindings_, nameId, entry);
}

// ---- native routines ---------------------------------------------------------------------

std::uint8_t Blocks_RunBlock(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  RefPtr<CommandBlockContext> inner = BlockContext_New(block.get());
  ExecutionContext_OpenCallee(context, inner.get());
  return context->returnNothingYield();
}

std::uint8_t Blocks_RunHeadedBlock(ExecutionContext* context) {
  // The two heading words are read only to move past them to the block.
  context->reader().readWord();
  context->reader().readWord();
  return Blocks_RunBlock(context);
}

std::uint8_t Blocks_StartBlock(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  RefPtr<ScriptValue> script(new ScriptValue(""));
  script->reader().start(block.get());
  // The block runs under its own player, yet names it does not define are still looked up from the
  // context that started it.
  script->setScope(context);
  RefPtr<ScriptPlayer> player(new ScriptPlayer(script.get()));
  player->start();
  return context->returnNothing();
}

std::uint8_t Blocks_PushBlockScript(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  RefPtr<ScriptValue> script(new ScriptValue(""));
  script->reader().start(block.get());
  // The script is only pushed, neither given a scope nor started, unlike in Blocks_StartBlock.
  return ValueStack_PushObject(script.get());
}

// These commands differ only in whether a value comes with the return, so a plain return inside a
// function fails with a message.
std::uint8_t Blocks_ReturnValue(ExecutionContext* context) { return Return(context, true); }
std::uint8_t Blocks_Return(ExecutionContext* context) { return Return(context, false); }
std::uint8_t Procedures_Return(ExecutionContext* context) { return Return(context, false); }

std::uint8_t Blocks_WaitFrame(ExecutionContext* context) {
  // Adds the flag to those already set, then yields; without a player the command only yields.
  if (ScriptPlayer* p = context->player()) p->setFlags(std::uint8_t(p->flags() | Player::kWaitFrame));
  return context->returnNothingYield();
}

std::uint8_t Blocks_Nothing(ExecutionContext* context) { return context->returnNothing(); }

std::uint8_t Procedures_NoResult(ExecutionContext*) {
  Engine_setCurrentMessage("Function doesn't return anything");
  return 0;
}

std::uint8_t Procedures_Define(ExecutionContext* context) {
  const std::uint16_t index = context->reader().readWord();
  CommandSlot* slot = CommandTable_SlotAt(index);
  const CommandEntry* entry = CommandTable_EntryAt(index);
  if (!slot || !entry || !entry->isProcedure()) {
    Engine_setCurrentMessage("Defines something that isn't a procedure");
    return 0;
  }
  // The slot keeps a bare pointer, so this reference is what keeps the context alive. Taking it
  // before the old one is released also covers a context that defines the same command twice.
  context->addRef();
  slot->definer = context;
  Definers& definers = HeldDefiners();
  // For a command already present, emplace changes nothing and returns its old position. Defining
  // 12, 30 and 12 again leaves two pairs, with 12 still at position 0 but holding the newer
  // context.
  const auto [at, added] = definers.at.emplace(index, definers.held.size());
  if (added) {
    definers.held.emplace_back(index, context);
  } else {
    // defined again: the new definer takes the old one's place
    ExecutionContext* old = definers.held[at->second].second;
    definers.held[at->second].second = context;
    RefObject::release(old);
  }
  return context->returnNothing();
}

void Procedures_releaseDefiners() {
  Definers& definers = HeldDefiners();
  for (const auto& [index, context] : definers.held) {
    CommandSlot* slot = CommandTable_SlotAt(index);
    // The slot is cleared only if it still names this context, and before the release, so that it
    // never points to a freed one.
    if (slot && slot->definer == context) slot->definer = nullptr;
    RefObject::release(context);
  }
  definers.held.clear();
  definers.at.clear();
}

std::uint8_t In_Run(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  Entry* top = ValueStack_At(0);
  Thing* object = top ? top->value() : nullptr;
  if (!object) {
    Engine_setCurrentMessage("must be an object");
    return 0;
  }
  RefPtr<InBlockContext> inner(new InBlockContext(block.get(), object));
  // The object's entry stays on the stack and also becomes "it" in the block; the final call then
  // returns the stack top rather than nothing.
  inner->setIt(top);
  ExecutionContext_OpenCallee(context, inner.get());
  return context->returnTopYield();
}

std::uint8_t Loops_Repeat(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  RefPtr<LoopContext> loop(new EndlessLoop(block.get()));
  ExecutionContext_OpenCallee(context, loop.get());
  return context->returnNothingYield();
}

std::uint8_t Loops_RepeatTimes(ExecutionContext* context) {
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  Quantity* count = NumberOperand(0);
  if (!count) return 0;
  // The count is read before the drop below, as the operand may not outlive its place on the
  // stack.
  RefPtr<LoopContext> loop(new TimesLoop(block.get(), count->integer()));
  ValueStack_Drop();
  ExecutionContext_OpenCallee(context, loop.get());
  return context->returnNothingYield();
}

std::uint8_t Loops_RepeatWithEach(ExecutionContext* context) {
  const std::int16_t typeNumber = Code_ReadTypeOperand(context);
  // A bad type operand is told by the current message, not by the number returned.
  if (Engine_currentMessage) return 0;
  const auto nameId = std::int16_t(context->reader().readWord());
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  Entry* top = ValueStack_At(0);
  Thing* list = top ? top->value() : nullptr;
  if (!list) {
    Engine_setCurrentMessage("must be a list");
    return 0;
  }
  // The loop takes its own reference to the list, so dropping the stack entry on the next line
  // cannot free it.
  RefPtr<LoopContext> loop(new EachLoop(block.get(), typeNumber, nameId, list));
  ValueStack_Drop();
  ExecutionContext_OpenCallee(context, loop.get());
  return context->returnNothingYield();
}

// The flag says whether a step is on the stack; the number fixes the direction, with 0 leaving it
// to the operands.
std::uint8_t Loops_RepeatFromToBy(ExecutionContext* context) { return OpenCounted(context, true, 0); }
std::uint8_t Loops_RepeatFromTo(ExecutionContext* context) { return OpenCounted(context, false, 0); }
std::uint8_t Loops_RepeatUpToBy(ExecutionContext* context) { return OpenCounted(context, true, 1); }
std::uint8_t Loops_RepeatUpTo(ExecutionContext* context) { return OpenCounted(context, false, 1); }
std::uint8_t Loops_RepeatDownToBy(ExecutionContext* context) { return OpenCounted(context, true, -1); }
std::uint8_t Loops_RepeatDownTo(ExecutionContext* context) { return OpenCounted(context, false, -1); }
std::uint8_t Loops_While(ExecutionContext* context) { return OpenWhile(context, true); }
std::uint8_t Loops_Until(ExecutionContext* context) { return OpenWhile(context, false); }
