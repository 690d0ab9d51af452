#include "engine/runtime/interp.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/categories.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/namecache.h"
#include "engine/runtime/names.h"
#include "engine/runtime/players.h"
#include "engine/runtime/scripterrors.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/trace.h"

ValueStackState g_valueStack;

namespace {
ExecutionContext* g_running = nullptr;
// The callee a native opened, counted until run answers it. A plain pointer:
// nothing is released when the program's statics go at exit.
ExecutionContext* g_opened = nullptr;
}  // namespace

void Interp_holdOpened(ExecutionContext* context) {
  if (context) context->addRef();
  ExecutionContext* old = g_opened;
  g_opened = context;
  if (old) RefObject::release(old);
}

ExecutionContext* Interp_runningContext() { return g_running; }
void Interp_setRunningContext(ExecutionContext* context) { g_running = context; }

// ---- bindings ----------------------------------------------------------------

Entry* BindingList_Find(BindingNode* list, std::int16_t nameId) {
  for (BindingNode* n = list; n; n = n->next)
    if (n->nameId == nameId) return n->value;
  return nullptr;
}

BindingNode* BindingList_Push(BindingNode* list, std::int16_t nameId, Entry* value) {
  auto* n = static_cast<BindingNode*>(MemPool::allocUntagged(sizeof(BindingNode)));
  n->nameId = nameId;
  n->unused = -1;
  n->value = value;
  if (value) value->addRef();
  n->next = list;
  return n;
}

BindingNode* BindingList_Copy(const BindingNode* list) {
  BindingNode* head = nullptr;
  BindingNode** tail = &head;
  for (const BindingNode* n = list; n; n = n->next) {
    *tail = BindingList_Push(nullptr, n->nameId, n->value);
    tail = &(*tail)->next;
  }
  return head;
}

void BindingList_Free(BindingNode* list) {
  while (list) {
    BindingNode* next = list->next;
    Entry* v = list->value;
    MemPool::free(list, sizeof(BindingNode));
    if (v) RefObject::release(v);
    list = next;
  }
}

// ---- ExecutionContext ----------------------------------------------------------

ExecutionContext::ExecutionContext(const ExecutionContext& other)
    : Item(other),
      reader_(other.reader_.block()),
      scope_(other.scope_),
      caller_(other.caller_),
      bindings_(BindingList_Copy(other.bindings_)),
      plainNames_(other.plainNames_) {}

ExecutionContext::~ExecutionContext() {
  // A collection destroys its garbage in address order, cycles and all: a
  // context it has destroyed before this one is released at most, never
  // followed.
  if (callee_ && !RefObject::isSwept(callee_) && callee_->caller_.get() == this) callee_->callee_ = nullptr;
  if (bindings_) {
    BindingList_Free(bindings_);
    bindings_ = nullptr;
  }
  if (ExecutionContext* caller = caller_.get()) {
    if (RefObject::isSwept(caller)) {
      caller_.release();
    } else if (caller->refCount > 1) {
      // the usual end: a caller that others still hold loses only this link
      if (caller->callee_ == this) caller->callee_ = nullptr;
      caller_.release();
    } else {
      releaseCallers();
    }
  }
}

void ExecutionContext::releaseCallers() {
  // the caller's link to this context goes with it; a deep chain of
  // callers is released one by one, not by recursion (up to the first that
  // others hold, or that a collection has swept)
  if (caller_ && !RefObject::isSwept(caller_.get()) && caller_->callee_ == this) caller_->callee_ = nullptr;
  RefPtr<ExecutionContext> up = std::move(caller_);
  while (up && !RefObject::isSwept(up.get()) && up->refCount == 1) {
    RefPtr<ExecutionContext> next = std::move(up->caller_);
    if (next && !RefObject::isSwept(next.get()) && next->callee_ == up.get()) next->callee_ = nullptr;
    up = std::move(next);
  }
}

RefPtr<ExecutionContext> ExecutionContext::nearestCallerWithPlayer() const {
  int guard = 0;
  for (ExecutionContext* c = caller_.get(); c && guard < 1000000; c = c->caller(), ++guard)
    if (c->player()) return RefPtr<ExecutionContext>(c);
  return RefPtr<ExecutionContext>();
}

Entry* ExecutionContext::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (Entry* e = lookupProperty(nameId)) return e;
  if (Entry* e = findEntry(1, nameId, typeNumber)) return e;
  return findBinding(nameId);
}

namespace {

// Step 4 of name resolution: the containment chain of an object, each
// container asked by lookupMember.
Entry* LookupInContainers(Thing* start, std::int16_t nameId) {
  // Each step goes one container up. Scripts can make containment come
  // back on itself (a thing held in its own entries): once the walk meets
  // a container it has asked before, every further step would ask the same
  // again, so it ends there (Brent's cycle test: a marker moved to the walk
  // at each power of two). The step bound stays as a last guard.
  Thing* marker = start;
  int power = 1, since = 0;
  int steps = 0;
  for (Thing* t = start; t && steps < 100000; ++steps) {
    Entry* owner = t->owner();
    Thing* container = owner ? owner->container() : nullptr;
    if (!container || container == marker) break;
    if (Entry* e = container->lookupMember(nameId, 0)) return e;
    t = container;
    if (++since == power) {
      marker = t;
      power *= 2;
      since = 0;
    }
  }
  return nullptr;
}

}  // namespace

namespace {

// Scripts can place a player into one of its own contexts, or a context
// behind a link in its own containers: the search then comes back to where
// it started. Such a search gives up, as if the name were nowhere.
int g_lookupDepth = 0;
constexpr int kMaxLookupDepth = 1000;

struct LookupDepth {
  LookupDepth() { ++g_lookupDepth; }
  ~LookupDepth() { --g_lookupDepth; }
  LookupDepth(const LookupDepth&) = delete;
  LookupDepth& operator=(const LookupDepth&) = delete;
};

}  // namespace

Entry* ExecutionContext::lookupMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (g_lookupDepth >= kMaxLookupDepth) return nullptr;
  const LookupDepth depth;
  if (Entry* e = getMember(nameId, typeNumber)) return e;
  if (scope_) return scope_->lookupMember(nameId, typeNumber);
  if (Entry* e = LookupInContainers(this, nameId)) return e;
  if (player_) {
    if (Entry* e = static_cast<Thing*>(player_)->lookupMember(nameId, 0)) return e;
    return LookupInContainers(static_cast<Thing*>(player_), nameId);
  }
  return nullptr;
}

int ExecutionContext::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == -143 || nameId == -163 || nameId == -187 || nameId == -67) {
    if (player_) return player_->stateValueMode(mode, nameId);
    if (mode == 3) return nameId == -67 ? 1 : 0;
    return -1;
  }
  return Item::stateValueMode(mode, nameId);
}

Entry* ExecutionContext::getBuiltinProperty(std::int16_t nameId) {
  ExecutionContext* which = nullptr;
  switch (nameId) {
    case -91:
      which = scope_.get();
      break;
    case -24:
      which = caller_.get();
      break;
    case -23:
      which = callee_;
      break;
    default:
      return Item::getBuiltinProperty(nameId);
  }
  if (which) return Entry_Of(which);
  return System_nullEntry();
}

void ExecutionContext::describe(std::ostream& out, int indent) {
  out << className();
  describeSource(out, indent);
  out << " {\n";
  for (BindingNode* n = bindings_; n; n = n->next) {
    Describe_Indent(out, indent + 4);
    out << "param " << Names_NameOfId(n->nameId) << ": ";
    if (n->value) Describe_Value(n->value->value(), out, indent + 4);
    out << "\n";
  }
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* ExecutionContext::copy() { return new ExecutionContext(*this); }

RefPtr<ExecutionContext> ExecutionContext::run() {
  RefPtr<ExecutionContext> next = caller_;
  if (caller_ && caller_->callee_ == this) caller_->callee_ = nullptr;
  return next;
}

void ExecutionContext::reset() {
  it_.release();
  keepIt_ = false;
  pending_.release();
  player_ = nullptr;
  stackMark_ = -1;
  // a player swept as garbage resets its contexts: those the same sweep
  // destroyed before it are left alone
  if (callee_) {
    ExecutionContext* callee = callee_;
    callee_ = nullptr;
    if (!RefObject::isSwept(callee) && callee->caller_.get() == this && callee->player_) callee->reset();
  }
  if (caller_ && !RefObject::isSwept(caller_.get()) && caller_->callee_ == this) caller_->callee_ = nullptr;
}

Entry* ExecutionContext::resolveName(std::int16_t nameId) {
  if (Entry* e = findNamedEntry(nameId)) return e;
  if (Entry* e = findBinding(nameId)) return e;
  if (scope_) return scope_->resolveName(nameId);
  if (Entry* e = LookupInContainers(this, nameId)) return e;
  if (player_) {
    auto* p = static_cast<Thing*>(player_);
    if (Entry* e = p->lookupMember(nameId, 0)) return e;
    if (Entry* e = LookupInContainers(p, nameId)) return e;
  }
  if (nameId == kSystemObjectNameId) return System_entry();
  return System_object()->lookupMember(nameId, 0);
}

Entry* ExecutionContext::resolveNameQuick(std::int16_t nameId) {
  // a scope chain that comes back to itself is left to the plain way
  constexpr int kMaxSteps = 1000;
  ExecutionContext* c = this;
  for (int steps = 0; steps < kMaxSteps && c->plainNames_; ++steps) {
    for (Entry* e = c->entries_.get(); e; e = e->next())
      if (e->nameId() == nameId) return e;
    for (BindingNode* n = c->bindings_; n; n = n->next)
      if (n->nameId == nameId) return n->value;
    ExecutionContext* outer = c->scope_.get();
    if (!outer) break;
    c = outer;
  }
  // past the contexts: the rest of the walk, remembered per name
  if (c->plainNames_ && !c->scope_) return NameCache_resolveBeyond(c, nameId);
  return c->resolveName(nameId);
}

void ExecutionContext::describeSource(std::ostream& out, int indent) {
  out << " internal code\n";
  Describe_Indent(out, indent);
}

void ExecutionContext::setItByRule(Entry* entry) {
  if (keepIt_) {
    keepIt_ = false;
  } else {
    it_ = entry;
  }
}

Entry* ExecutionContext::fetchIt() {
  keepIt_ = true;
  if (!it_) it_ = resolveName(-95);
  return it_.get();
}

void ExecutionContext::bindName(std::int16_t nameId, Thing* value) {
  RefPtr<Entry> e(Entry_Of(value));
  bindings_ = BindingList_Push(bindings_, nameId, e.get());
}

// ---- the value stack -----------------------------------------------------------

namespace {

void Push(Entry* e) {
  // the interpreter grows the stack before a statement can reach the end
  DIAG_ASSERT(g_valueStack.top && g_valueStack.top < g_valueStack.limit + 3, "valstack");
  if (e) e->addRef();
  *g_valueStack.top++ = e;
}

void DropOne() {
  DIAG_ASSERT(g_valueStack.top > g_valueStack.base, "valstack");
  Entry* e = *--g_valueStack.top;
  *g_valueStack.top = nullptr;
  if (e) RefObject::release(e);
}

// The endings that replace or push a named entry clear the pending value of
// the running context.
void ClearPending() {
  if (g_running) g_running->setPending(nullptr);
}

void SetTop(Entry* e) {
  DIAG_ASSERT(g_valueStack.top > g_valueStack.base, "valstack");
  if (e) e->addRef();
  Entry* old = g_valueStack.top[-1];
  g_valueStack.top[-1] = e;
  if (old) RefObject::release(old);
}

}  // namespace

// The entry goes straight into the stack's slot, without a holder that
// counts it and lets it go on the way.
std::uint8_t ValueStack_PushObject(Thing* value) {
  Push(Entry_Of(value));
  return 0;
}

std::uint8_t ValueStack_PushEntry(Entry* entry) {
  Push(entry);
  return 0;
}

std::uint8_t ValueStack_PushNamed(ExecutionContext* context, Thing* value) {
  ClearPending();
  const auto id = std::int16_t(context->reader().readWord());
  RefPtr<Entry> e(new Entry(value, id));
  Push(e.get());
  return 0;
}

std::uint8_t ValueStack_ReplaceTop(Thing* value) {
  ClearPending();
  SetTop(Entry_Of(value));
  return 0;
}

std::uint8_t ValueStack_ReplaceTopEntry(Entry* entry) {
  ClearPending();
  SetTop(entry);
  return 0;
}

std::uint8_t ValueStack_ReplaceTopNamed(ExecutionContext* context, Thing* value) {
  ClearPending();
  const auto id = std::int16_t(context->reader().readWord());
  RefPtr<Entry> e(new Entry(value, id));
  SetTop(e.get());
  return 0;
}

std::uint8_t ValueStack_DropAndReplaceTop(Thing* value) {
  RefPtr<Thing> keep(value);
  DropOne();
  return ValueStack_ReplaceTop(value);
}

std::uint8_t ValueStack_DropAndReplaceTopEntry(Entry* entry) {
  RefPtr<Entry> keep(entry);
  DropOne();
  return ValueStack_ReplaceTopEntry(entry);
}

std::uint8_t ValueStack_Drop2AndReplaceTop(Thing* value) {
  RefPtr<Thing> keep(value);
  DropOne();
  DropOne();
  return ValueStack_ReplaceTop(value);
}

std::uint8_t ValueStack_Drop1ReplaceTopNamed(ExecutionContext* context, Thing* value) {
  RefPtr<Thing> keep(value);
  DropOne();
  return ValueStack_ReplaceTopNamed(context, value);
}

std::uint8_t ValueStack_Drop2ReplaceTopNamed(ExecutionContext* context, Thing* value) {
  RefPtr<Thing> keep(value);
  DropOne();
  DropOne();
  return ValueStack_ReplaceTopNamed(context, value);
}

std::uint8_t ValueStack_Drop3ReplaceTopNamed(ExecutionContext* context, Thing* value) {
  RefPtr<Thing> keep(value);
  DropOne();
  DropOne();
  DropOne();
  return ValueStack_ReplaceTopNamed(context, value);
}

void ValueStack_Drop() { DropOne(); }

void ValueStack_SwapTop() {
  DIAG_ASSERT(ValueStack_depth() >= 2, "valstack");
  std::swap(g_valueStack.top[-1], g_valueStack.top[-2]);
}

RefPtr<Thing> ValueStack_PopObject() {
  Entry* e = ValueStack_At(0);
  RefPtr<Thing> v(e ? e->value() : nullptr);
  DropOne();
  return v;
}

Thing* ValueStack_CheckedOperand(int k, const TypeRecord* type) {
  if (k >= 0) {
    Entry* e = ValueStack_At(k);
    Thing* v = e ? e->value() : nullptr;
    if (v && (!type || v->isA(type))) return v;
  }
  std::string text = "must be a ";
  text += type && type->nameId() < 0 ? Names_NameOfId(type->nameId()) : "value of another kind";
  Engine_setCurrentMessage(text);
  return nullptr;
}

// ---- ending routines -------------------------------------------------------------

std::uint8_t ExecutionContext::returnTop() {
  RefPtr<Entry> top(ValueStack_At(0));
  DropOne();
  setItByRule(top.get());
  pending_.release();
  return 0;
}

std::uint8_t ExecutionContext::returnTopYield() {
  returnTop();
  return 1;
}

std::uint8_t ExecutionContext::returnAssigned() {
  DropOne();
  if (Entry* e = ValueStack_At(0)) Entry_NotifyChanged(e, e->value(), e->value());
  return returnTop();
}

std::uint8_t ExecutionContext::returnAssignedPop1() {
  DropOne();
  return returnAssigned();
}

std::uint8_t ExecutionContext::returnEntry(Entry* entry) {
  setItByRule(entry);
  pending_.release();
  return 0;
}

std::uint8_t ExecutionContext::returnEntryYield(Entry* entry) {
  returnEntry(entry);
  return 1;
}

std::uint8_t ExecutionContext::returnObjectPop1(Entry* entry) {
  RefPtr<Entry> keep(entry);
  setItByRule(entry);
  DropOne();
  pending_.release();
  return 0;
}

std::uint8_t ExecutionContext::returnValuePop1(Thing* value) {
  RefPtr<Thing> keep(value);
  RefPtr<Entry> e(Entry_Of(value));
  return returnObjectPop1(e.get());
}

std::uint8_t ExecutionContext::returnObjectPop2(Thing* value) {
  RefPtr<Thing> keep(value);
  RefPtr<Entry> e(Entry_Of(value));
  setItByRule(e.get());
  DropOne();
  DropOne();
  pending_.release();
  return 0;
}

std::uint8_t ExecutionContext::returnObjectPop3(Thing* value) {
  RefPtr<Thing> keep(value);
  RefPtr<Entry> e(Entry_Of(value));
  setItByRule(e.get());
  DropOne();
  DropOne();
  DropOne();
  pending_.release();
  return 0;
}

std::uint8_t ExecutionContext::returnNothing() {
  setItByRule(nullptr);
  pending_.release();
  return 0;
}

std::uint8_t ExecutionContext::returnNothingYield() {
  returnNothing();
  return 1;
}

std::uint8_t ExecutionContext::returnNothingPop1() {
  DropOne();
  return returnNothing();
}

std::uint8_t ExecutionContext::returnNothingPop2() {
  DropOne();
  DropOne();
  return returnNothing();
}

// ---- the interpreter ---------------------------------------------------------------

CommandBlockContext::CommandBlockContext(const CommandBlockContext& other) : ExecutionContext(other) {}

Thing* CommandBlockContext::copy() { return new CommandBlockContext(*this); }

void CommandBlockContext::describeSource(std::ostream& out, int indent) {
  CodeReader_describeSource(reader_, out, indent);
}

namespace {

const char* ErrorTextOfId(int which, const char* fallback) {
  const std::int16_t id = EngineIds_nth(kScriptRuntimeGroupName, which);
  if (id == 0) return fallback;
  return Names_NameOfId(id);
}

[[noreturn]] void ScriptErrorWithParameters(const std::string& text, ScriptPlayer* player, int n,
                                            Entry* const* top = g_valueStack.top,
                                            const std::string& detail = std::string()) {
  Trace_DumpCallParameters(top, n);
  if (!detail.empty()) Errors_ScriptErrorWithText(text.c_str(), detail.c_str(), player);
  Errors_ScriptError(text.c_str(), player);
}

// Whether the value of the k-th entry from the top is a kind of the type.
bool FitsExactly(int k, std::int16_t typeNumber) {
  Entry* e = ValueStack_At(k);
  Thing* v = e ? e->value() : nullptr;
  const TypeRecord* wanted = TypeRecord_ByNumber(typeNumber);
  return v && v->type() && wanted && TypeRecord::isA(v->type(), wanted);
}

NativeRoutine ConversionFor(int k, std::int16_t typeNumber) {
  Entry* e = ValueStack_At(k);
  Thing* v = e ? e->value() : nullptr;
  if (!v || !v->type()) return nullptr;
  return CommandTable_FindConversion(v->type(), TypeRecord_ByNumber(typeNumber));
}

// ---- overload choices remembered ----------------------------------------------------
//
// A fast path: the exact pass of overload matching depends only on the
// tables, on which entries may run, on how many operands the stack holds (up
// to the widest overload) and on the types of those operands. Each command
// remembers its last exact choice under those operand types and the tables'
// generation, with what running it needs (its routine, its parameter count,
// whether it is a procedure); a statement that finds the same types takes it
// without the pass, without looking the command up and without reading its
// slot. None of those can change without the generation moving. Choices
// that needed a conversion are not remembered.

constexpr int kMemoOperands = 4;

// A power of two in size, so that finding a command's memo takes no
// multiplication.
struct alignas(64) OverloadMemo {
  std::uint32_t generation = 0;  // 0: never filled
  std::uint8_t widest = 0;       // the largest parameter count of the chain
  std::uint8_t operands = 0;     // the operands the key holds: min(depth, widest)
  std::uint8_t params = 0;       // the chosen entry's parameter count
  bool procedure = false;        // the chosen entry is a procedure
  const TypeRecord* types[kMemoOperands] = {};
  const CommandEntry* chosen = nullptr;
  NativeRoutine routine = nullptr;  // a native's routine (procedures: none)
};

constinit std::vector<OverloadMemo> g_memos;

// The type of the k-th operand from the top (null without an entry, a value
// or a type: none of those fits any overload exactly).
inline const TypeRecord* OperandType(int k) {
  Entry* e = g_valueStack.top[-1 - k];
  Thing* v = e ? e->value() : nullptr;
  return v ? v->type() : nullptr;
}

inline const OverloadMemo* RememberedChoice(std::uint16_t word, int depth) {
  if (word >= g_memos.size()) return nullptr;
  const OverloadMemo& m = g_memos[word];
  if (m.generation != CommandTable_generation()) return nullptr;
  const int k = std::min<int>(depth, m.widest);
  if (k != m.operands) return nullptr;
  for (int i = 0; i < k; ++i)
    if (OperandType(i) != m.types[i]) return nullptr;
  return &m;
}

void RememberChoice(std::uint16_t word, const CommandEntry* first, int depth, const CommandEntry* chosen) {
  int widest = 0;
  for (const CommandEntry* e = first; e; e = CommandTable_NextOverload(e))
    widest = std::max<int>(widest, e->paramCount());
  if (widest > kMemoOperands) return;
  if (word >= g_memos.size()) g_memos.resize(std::max<std::size_t>(CommandTable_wordCount(), word) + 1);
  OverloadMemo& m = g_memos[word];
  m.generation = CommandTable_generation();
  m.widest = std::uint8_t(widest);
  m.operands = std::uint8_t(std::min(depth, widest));
  for (int i = 0; i < m.operands; ++i) m.types[i] = OperandType(i);
  m.chosen = chosen;
  m.params = chosen->paramCount();
  m.procedure = chosen->isProcedure();
  m.routine = m.procedure ? nullptr : CommandTable_RoutineOf(chosen);
}

// The stack grows by doubling when a statement reaches the limit; every
// context keeps its mark as a depth, so the marks up the caller chain stay
// at the same depths in the new segment.
void GrowStack(ScriptPlayer* p) {
  p->saveTop(ValueStack_depth());
  p->growSegment();
  p->loadStack();
}

}  // namespace

RefPtr<ExecutionContext> CommandBlockContext::run() {
  ScriptPlayer* p = player_;
  // reset while its player waited (another player may reset any context it
  // can name): the code goes on where a caller still runs
  if (!p) return nearestCallerWithPlayer();
  RefPtr<ExecutionContext> self(this);
  const ValueStackState saved = g_valueStack;
  ExecutionContext* const savedRunning = g_running;
  g_running = this;
  p->loadStack();
  if (reader_.block() && reader_.position() == reader_.block()->start) stackMark_ = ValueStack_depth();

  const bool fast = EngineFast_enabled();
  while (player_) {
    if (reader_.atEnd()) {
      reset();
      break;
    }
    reader_.statement = std::int32_t(reader_.position());
    if (Trace_isOn()) Trace_LineTime(reader_);
    std::uint16_t word = reader_.readWord();
    while (word & 0x8000) {
      const auto id = std::int16_t(word);
      Entry* e = fast ? resolveNameQuick(id) : resolveName(id);
      if (!e) {
        // the code file is named: a changed or damaged one is a likely cause
        const std::string file = reader_.codeFileName();
        const char* text = ErrorTextOfId(kIdNameNotFound, "A name resolves to nothing");
        if (!file.empty()) Errors_ScriptErrorWithText(text, ("-- in " + Engine_pathForUser(file)).c_str(), p);
        Errors_ScriptError(text, p);
      }
      if (g_valueStack.top >= g_valueStack.limit) GrowStack(p);
      Push(e);
      reader_.statement = std::int32_t(reader_.position());
      DIAG_ASSERT(!reader_.atEnd(), "interp");
      if (Trace_isOn()) Trace_LineTime(reader_);
      word = reader_.readWord();
    }
    const int depth = ValueStack_depth();
    const OverloadMemo* memo = fast ? RememberedChoice(word, depth) : nullptr;
    const CommandEntry* chosen;
    NativeRoutine routine;
    int n;
    bool procedure;
    if (memo) {
      chosen = memo->chosen;
      routine = memo->routine;
      n = memo->params;
      procedure = memo->procedure;
    } else {
      const CommandEntry* first = CommandTable_EntryAt(word);
      if (!first) {
        // a command index that names no entry: the program is damaged
        reader_.damaged();
      }
      chosen = nullptr;
      for (const CommandEntry* e = first; e && !chosen; e = CommandTable_NextOverload(e)) {
        const int count = e->paramCount();
        if (count > depth || !CommandTable_Callable(e)) continue;
        bool fits = true;
        for (int k = 0; k < count && fits; ++k) fits = FitsExactly(k, e->paramType(std::size_t(k)));
        if (fits) chosen = e;
      }
      if (chosen && fast) RememberChoice(word, first, depth, chosen);
      if (!chosen) {
        for (const CommandEntry* e = first; e && !chosen; e = CommandTable_NextOverload(e)) {
          const int count = e->paramCount();
          if (count > depth || !CommandTable_Callable(e)) continue;
          bool fits = true;
          for (int k = 0; k < count && fits; ++k) {
            const std::int16_t t = e->paramType(std::size_t(k));
            fits = FitsExactly(k, t) || ConversionFor(k, t) != nullptr;
          }
          if (fits) chosen = e;
        }
        if (!chosen)
          ScriptErrorWithParameters(ErrorTextOfId(kIdNoOverloadFits, "No command fits the operands"), p,
                                    std::min<int>(first->paramCount(), depth));
        for (int k = 0; k < chosen->paramCount(); ++k) {
          const std::int16_t t = chosen->paramType(std::size_t(k));
          if (FitsExactly(k, t)) continue;
          const NativeRoutine convert = ConversionFor(k, t);
          Entry** const top = g_valueStack.top;
          g_valueStack.top -= k;
          convert(this);
          // a conversion that pushed or popped would leave the operands
          // misplaced: the stack must stand where it stood
          DIAG_ASSERT(g_valueStack.top == top - k, "interp");
          g_valueStack.top = top;
          if (Engine_currentMessage) {
            const std::string text = Engine_currentMessage;
            const std::string detail = Engine_currentMessageDetail();
            Engine_clearCurrentMessage();
            ScriptErrorWithParameters(text, p, chosen->paramCount(), g_valueStack.top, detail);
          }
        }
      }
      procedure = chosen->isProcedure();
      routine = procedure ? nullptr : CommandTable_RoutineOf(chosen);
      n = chosen->paramCount();
    }
    if (procedure) {
      RefPtr<ExecutionContext> answer = callProcedure(this, chosen);
      p->saveTop(ValueStack_depth());
      g_valueStack = saved;
      g_running = savedRunning;
      return answer;
    }
    Entry** const callTop = g_valueStack.top;
    const std::uint8_t r = routine(this);
    if (Engine_currentMessage) {
      const std::string text = Engine_currentMessage;
      const std::string detail = Engine_currentMessageDetail();
      Engine_clearCurrentMessage();
      ScriptErrorWithParameters(text, p, n, callTop, detail);
    }
    if (r) break;
    if (g_valueStack.top >= g_valueStack.limit) GrowStack(p);
  }

  p->saveTop(ValueStack_depth());
  RefPtr<ExecutionContext> answer;
  if (player_) {
    ExecutionContext* c = this;
    // callee links end at the innermost running context
    for (int guard = 0; c->callee() && guard < 1000000; ++guard) c = c->callee();
    answer = c;
  } else {
    answer = nearestCallerWithPlayer();
  }
  if (g_opened) Interp_holdOpened(nullptr);
  g_valueStack = saved;
  g_running = savedRunning;
  return answer;
}

RefPtr<ExecutionContext> CommandBlockContext::callProcedure(ExecutionContext* caller,
                                                            const CommandEntry* entry) {
  static constinit EngineTypeHandle function("function context");
  static constinit EngineTypeHandle procedure("procedure context");
  const TypeRecord* type = entry->returnsValue() ? function.get() : procedure.get();
  CodeFile* main = ProgramFiles_mainCode();
  const std::uint32_t start = entry->bodyOffset();
  const std::uint32_t end = main ? main->size() : 0;
  RefPtr<CodeBlock> block(new CodeBlock(main, std::min(start, end), end));
  auto* callee = new CommandBlockContext(type, block.get());
  RefPtr<ExecutionContext> hold(callee);
  // the parameters, last first, each bound to the entry on top
  const std::size_t params = entry->paramCount();
  BindingNode* bindings = nullptr;
  for (std::size_t k = 0; k < params; ++k) {
    bindings = BindingList_Push(bindings, entry->paramName(k), ValueStack_At(0));
    DropOne();
  }
  callee->bindings_ = bindings;
  callee->scope_ = CommandTable_DefinerOf(entry);
  callee->caller_ = caller;
  callee->player_ = caller->player();
  caller->setCallee(callee);
  if (callee->player_) callee->player_->saveTop(ValueStack_depth());
  callee->stackMark_ = ValueStack_depth();
  // the caller's callee link is plain: the answer holds the new context
  return hold;
}

std::int16_t Code_ReadTypeOperand(ExecutionContext* context) {
  const std::uint16_t w = context->reader().readWord();
  if (w != 0) return std::int16_t(w | 0x8000);
  return Categories_PopTypeNumber();
}

std::uint8_t Code_GoBack(ExecutionContext* context) {
  const std::uint16_t n = context->reader().readWord();
  context->reader().goBack(n);
  return 0;
}

std::uint8_t Contexts_Reset(ExecutionContext* context) {
  ExecutionContext* target = ValueStack_Operand<ExecutionContext>(0, Types_executionContext());
  if (!target) return 0;
  target->reset();
  return context->returnTopYield();
}

const TypeRecord* Types_executionContext() {
  static constinit EngineTypeHandle handle("ExecutionContext");
  return handle.get();
}
const TypeRecord* Types_blockContext() {
  static constinit EngineTypeHandle handle("CommandBlockContext");
  return handle.get();
}

void Errors_ScriptError(const char* text, ScriptPlayer* player) {
  Errors_ScriptErrorWithText(text, nullptr, player);
}
