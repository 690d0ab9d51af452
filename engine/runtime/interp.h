// Running compiled code: the execution context that carries 'it', the
// pending value and the name bindings; the interpreter that walks a block of
// code words, pushes name operands, picks a command's overload from the
// operands on the value stack (exact types first, then with conversions) and
// calls native routines or script procedures; the value stack through which
// every native takes its operands and gives its result; and the ending
// routines with which every native routine ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <type_traits>
#include <typeinfo>

#include "engine/runtime/codereader.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/objects.h"

class ScriptPlayer;

// A name binding: an untagged pool block that holds a counted entry.
struct BindingNode {
  std::int16_t nameId;
  std::int16_t unused;  // always -1
  Entry* value;         // counted
  BindingNode* next;
};
// The entry bound under the id, or none.
Entry* BindingList_Find(BindingNode* list, std::int16_t nameId);
// A copy of every node, in order.
BindingNode* BindingList_Copy(const BindingNode* list);
void BindingList_Free(BindingNode* list);
BindingNode* BindingList_Push(BindingNode* list, std::int16_t nameId, Entry* value);

class ExecutionContext : public Item {
 public:
  explicit ExecutionContext(const TypeRecord* type) : Item(type) {}
  ExecutionContext(const ExecutionContext& other);
  ~ExecutionContext() override;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* lookupMember(std::int16_t nameId, std::int16_t typeNumber) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  // Runs until it hands on; answers the context to run next (counted), or
  // none. The base answers its caller and clears the caller's callee link.
  virtual RefPtr<ExecutionContext> run();
  virtual void prepare() {}
  // Clears 'it', the pending value, the player and the stack mark, ends the
  // callee link and the caller's link to this context.
  virtual void reset();
  virtual Entry* resolveName(std::int16_t nameId);
  // The same answer as resolveName (the fast path of the interpreter): the
  // entries and bindings of each context out along the scope chain are
  // searched in one loop while the contexts resolve names the plain way;
  // the first context that does not, or the last of the chain, finishes
  // with its resolveName.
  Entry* resolveNameQuick(std::int16_t nameId);
  virtual void describeSource(std::ostream& out, int indent);
  // Where the player goes on from a context that no longer runs (it ended,
  // or was reset): the nearest caller that still has a player, or none.
  RefPtr<ExecutionContext> nearestCallerWithPlayer() const;

  // The reader of the code being run (contexts without code have an empty
  // one).
  CodeReader& reader() { return reader_; }

  ScriptPlayer* player() const { return player_; }
  void setPlayer(ScriptPlayer* player) { player_ = player; }
  ExecutionContext* scope() const { return scope_.get(); }
  void setScope(ExecutionContext* scope) { scope_ = scope; }
  ExecutionContext* caller() const { return caller_.get(); }
  void setCaller(ExecutionContext* caller) { caller_ = caller; }
  ExecutionContext* callee() const { return callee_; }
  void setCallee(ExecutionContext* callee) { callee_ = callee; }
  Entry* it() const { return it_.get(); }
  void setIt(Entry* entry) { it_ = entry; }
  bool keepIt() const { return keepIt_; }
  void setKeepIt(bool keep) { keepIt_ = keep; }
  Entry* pending() const { return pending_.get(); }
  void setPending(Entry* entry) { pending_ = entry; }
  BindingNode* bindings() const { return bindings_; }
  // The value-stack depth at which the context began; -1 when none.
  std::int32_t stackMark() const { return stackMark_; }
  void setStackMark(std::int32_t depth) { stackMark_ = depth; }

  // The it rule: unless the keep-it flag is set (then cleared), 'it'
  // becomes the entry. The pending value is cleared.
  void setItByRule(Entry* entry);

  // Endings of native routines (see the table in the runtime's notes).
  std::uint8_t returnTop();
  std::uint8_t returnTopYield();
  std::uint8_t returnAssigned();
  std::uint8_t returnAssignedPop1();
  std::uint8_t returnEntry(Entry* entry);
  std::uint8_t returnEntryYield(Entry* entry);
  std::uint8_t returnObjectPop1(Entry* entry);
  std::uint8_t returnValuePop1(Thing* value);
  std::uint8_t returnObjectPop2(Thing* value);
  std::uint8_t returnObjectPop3(Thing* value);
  std::uint8_t returnNothing();
  std::uint8_t returnNothingYield();
  std::uint8_t returnNothingPop1();
  std::uint8_t returnNothingPop2();

  // 'it' (kept by the routine's own ending), or the name -95 resolved and
  // kept as 'it'.
  Entry* fetchIt();
  void bindName(std::int16_t nameId, Thing* value);
  Entry* findBinding(std::int16_t nameId) const { return BindingList_Find(bindings_, nameId); }

 protected:
  // The destructor's walk up a chain of callers that this context alone
  // holds, released one by one.
  void releaseCallers();
  CodeReader reader_;
  ScriptPlayer* player_ = nullptr;
  RefPtr<ExecutionContext> scope_;
  RefPtr<ExecutionContext> caller_;
  ExecutionContext* callee_ = nullptr;
  RefPtr<Entry> it_;
  RefPtr<Entry> pending_;
  BindingNode* bindings_ = nullptr;
  std::int32_t stackMark_ = -1;
  bool keepIt_ = false;
  // Names are resolved by ExecutionContext::resolveName over Thing's
  // findNamedEntry. A class that overrides either clears it in its
  // constructors (copies keep it).
  bool plainNames_ = true;
};

// The context that runs a code block.
class CommandBlockContext : public ExecutionContext {
 public:
  // Inline: a context is made on every procedure call and every block run.
  CommandBlockContext(const TypeRecord* type, CodeBlock* block) : ExecutionContext(type) {
    reader_.start(block);
  }
  CommandBlockContext(const CommandBlockContext& other);
  Thing* copy() override;
  RefPtr<ExecutionContext> run() override;
  void describeSource(std::ostream& out, int indent) override;

  // A new procedure context for the entry, called from `caller`.
  static RefPtr<ExecutionContext> callProcedure(ExecutionContext* caller, const CommandEntry* entry);
};

// ---- the value stack ---------------------------------------------------------

// The live stack of the running player: [base, top) holds counted entries,
// and the limit is the last position at which a statement may start pushing.
struct ValueStackState {
  Entry** base = nullptr;
  Entry** top = nullptr;
  Entry** limit = nullptr;
};
extern ValueStackState g_valueStack;

// The context whose code is running (its endings clear its pending value).
ExecutionContext* Interp_runningContext();
void Interp_setRunningContext(ExecutionContext* context);

// Keeps a context that a native routine opened as a callee alive until the
// interpreter hands it to the player.
void Interp_holdOpened(ExecutionContext* context);

inline std::int32_t ValueStack_depth() { return std::int32_t(g_valueStack.top - g_valueStack.base); }
// The k-th entry from the top (0: the top); none when the stack is shallower.
inline Entry* ValueStack_At(int k) {
  if (k < 0 || k >= ValueStack_depth()) return nullptr;
  return g_valueStack.top[-1 - k];
}

std::uint8_t ValueStack_PushObject(Thing* value);
std::uint8_t ValueStack_PushEntry(Entry* entry);
std::uint8_t ValueStack_PushNamed(ExecutionContext* context, Thing* value);
std::uint8_t ValueStack_ReplaceTop(Thing* value);
std::uint8_t ValueStack_ReplaceTopEntry(Entry* entry);
std::uint8_t ValueStack_ReplaceTopNamed(ExecutionContext* context, Thing* value);
std::uint8_t ValueStack_DropAndReplaceTop(Thing* value);
std::uint8_t ValueStack_DropAndReplaceTopEntry(Entry* entry);
std::uint8_t ValueStack_Drop2AndReplaceTop(Thing* value);
std::uint8_t ValueStack_Drop1ReplaceTopNamed(ExecutionContext* context, Thing* value);
std::uint8_t ValueStack_Drop2ReplaceTopNamed(ExecutionContext* context, Thing* value);
std::uint8_t ValueStack_Drop3ReplaceTopNamed(ExecutionContext* context, Thing* value);
void ValueStack_Drop();
void ValueStack_SwapTop();
// Pops the top; answers its value (counted).
RefPtr<Thing> ValueStack_PopObject();

// The value of the k-th operand from the top as class T, checked: a value
// of another class (or none, or a missing operand) sets the current message
// "must be a ..." and answers null. `type` names the class in the message.
Thing* ValueStack_CheckedOperand(int k, const TypeRecord* type);
namespace operandcast {
// The class of the last value cast to T as an operand, and what the cast
// answered for it: every object of one class gives the same answer (the
// same offset from the thing, or none), so a value of that class is cast
// without the cast's walk of the class tree. A class not seen before, or
// another class, takes the cast and is remembered in turn.
template <class T>
struct Memo {
  const std::type_info* seen = nullptr;
  std::ptrdiff_t offset = 0;
  bool fits = false;
};
template <class T>
inline Memo<T> g_memo;
}  // namespace operandcast

// dynamic_cast<T*>(thing), for a thing that is not null.
template <class T>
T* Operand_Cast(Thing* thing) {
  if constexpr (std::is_same_v<T, Thing>) {
    return thing;
  } else if constexpr (std::is_same_v<T, Quantity>) {
    return thing->asQuantity();
  } else {
    operandcast::Memo<T>& m = operandcast::g_memo<T>;
    const std::type_info* seen = &typeid(*thing);
    if (seen == m.seen && EngineFast_enabled())
      return m.fits ? reinterpret_cast<T*>(reinterpret_cast<char*>(thing) + m.offset) : nullptr;
    T* v = dynamic_cast<T*>(thing);
    m.seen = seen;
    m.fits = v != nullptr;
    m.offset = v ? reinterpret_cast<char*>(v) - reinterpret_cast<char*>(thing) : 0;
    return v;
  }
}

template <class T>
T* ValueStack_Operand(int k, const TypeRecord* type) {
  Entry* e = ValueStack_At(k);
  Thing* thing = e ? e->value() : nullptr;
  T* v = thing ? Operand_Cast<T>(thing) : nullptr;
  if (v && (!type || v->isA(type))) return v;
  ValueStack_CheckedOperand(-1, type);
  return nullptr;
}

// A code word; non-zero: that word with bit 15 set is the type number; 0:
// the category popped from the stack gives it (categories are not in this
// engine yet: a script error).
std::int16_t Code_ReadTypeOperand(ExecutionContext* context);

// Native routines of the interpreter.
std::uint8_t Code_GoBack(ExecutionContext* context);
std::uint8_t Contexts_Reset(ExecutionContext* context);

// The class records of the runtime's contexts (null until bound).
const TypeRecord* Types_executionContext();
const TypeRecord* Types_blockContext();

// Ends the program with a script error against the running player.
[[noreturn]] void Errors_ScriptError(const char* text, ScriptPlayer* player);
