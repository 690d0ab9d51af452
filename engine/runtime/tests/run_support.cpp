/*
 * Supplies the tables and test natives from which the run tests build and watch their small
 * programs. Rows, parents and overloads refer to one another by name, and AddTestNatives ties the
 * Test_ names to the functions here. A native finds its input in two places: on the value stack,
 * and in the code itself, where the context's reader must move past each inline operand before the
 * next command can run. Recording natives append to the one list behind Seen(), so its order is
 * the order of execution.
 */
#include "engine/runtime/tests/run_support.h"

#include <sstream>

#include "engine/foundation/memcache.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/objects.h"

namespace enginetest {

namespace {

constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }
constexpr RegRow ID(const char* key) { return {RegKind::kNameId, key}; }

const RegRow kRows[] = {
    T("Thing"),
    T("Item"),
    T("ThingValue"),
    T("NumberValue"),
    T("Num"),
    T("Int"),
    T("Real"),
    T("ExecutionContext"),
    T("CommandBlockContext"),
    T("procedure context"),
    T("function context"),
    T("Player"),
    T("ScriptPlayer"),
    T("ScriptValue"),
    T("system"),
    {RegKind::kRootScanner, "play list"},
    {RegKind::kRootScanner, "system object"},
    {RegKind::kRootScanner, "command table procedure objects"},
    N("Test_Convert"),  // the conversion chain: Int to Real
    ID("noOverloadFits"),
    ID("nameResolvesToNothing"),
    N("Test_Note"),
    N("Test_Mark"),
    N("Test_WaitFrame"),
    N("Test_Int"),
    N("Test_MakeInt"),
    N("Test_MakeReal"),
    N("Test_Pick"),
    N("Test_Pair"),
    N("Test_Fail"),
    N("Test_Return"),
    N("Test_Define"),
    N("Test_BlockScript"),
    N("Test_Push"),
    N("Test_Marks"),
    N("Test_PlayerEntry"),
    N("Test_Three"),
    N("Test_Bind"),
    {RegKind::kReserved, "", 1},
    N("Players_This"),
    N("Players_Start"),
    N("Players_Stop"),
    N("Players_Pause"),
    N("Players_Resume"),
    N("Players_StartAndWait"),
    N("ScriptPlayers_New"),
    N("ScriptPlayers_RunAndWait"),
    N("Script_Quit"),
    N("Things_SetState"),
    N("Things_ForgetState"),
    N("Code_GoBack"),
    N("Contexts_Reset"),
    N("Test_Statistics"),
    N("Test_QuitFrom"),
    N("Test_KeepContext"),
    N("Test_Scope"),
};
const RegGroup kGroups[] = {{"script runtime", kRows}};

std::string ClassOf(Thing* t) {
  if (!t) return "none";
  if (!t->type()) return "untyped";
  return Names_NameOfId(t->type()->nameId());
}

// The new object has no holder yet, so callers put it in a RefPtr before pushing it.
ThingValue* NewOfClass(const char* name) { return new ThingValue(EngineTypes_find(name)); }

// A NumberValue is recorded by its number, anything else by its class: Test_Int with 3 gives "3",
// while Test_MakeInt's plain ThingValue gives "Int". An empty stack gives "none".
std::uint8_t Note(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  if (auto* n = dynamic_cast<NumberValue*>(v)) {
    Seen().push_back(std::to_string(n->integer()));
  } else {
    Seen().push_back(ClassOf(v));
  }
  return c->returnTop();
}

// Records number and frame together, so operand 2 run in frame 1 reads "2@1".
std::uint8_t Mark(ExecutionContext* c) {
  const std::int32_t n = c->reader().readInt32();
  Seen().push_back(std::to_string(n) + "@" + std::to_string(MainLoop_frameCounter()));
  return c->returnNothing();
}

std::uint8_t WaitFrame(ExecutionContext* c) {
  // The flag is added to those already set; the yielding return then ends the turn, so the next
  // command runs in a later frame.
  c->player()->setFlags(std::uint8_t(c->player()->flags() | Player::kWaitFrame));
  return c->returnNothingYield();
}

std::uint8_t Int(ExecutionContext* c) {
  RefPtr<Thing> n(new NumberValue(c->reader().readInt32()));
  return ValueStack_PushObject(n.get());
}

std::uint8_t MakeInt(ExecutionContext*) {
  RefPtr<Thing> v(NewOfClass("Int"));
  return ValueStack_PushObject(v.get());
}

std::uint8_t MakeReal(ExecutionContext*) {
  RefPtr<Thing> v(NewOfClass("Real"));
  return ValueStack_PushObject(v.get());
}

std::uint8_t Convert(ExecutionContext*) {
  // The operand's class has to be noted before ReplaceTop puts the Real in its place.
  Seen().push_back("convert " + ClassOf(ValueStack_At(0)->value()));
  RefPtr<Thing> v(NewOfClass("Real"));
  return ValueStack_ReplaceTop(v.get());
}

std::uint8_t Pick(ExecutionContext* c) {
  Seen().push_back("pick " + ClassOf(ValueStack_At(0)->value()));
  return c->returnTop();
}

std::uint8_t Pair(ExecutionContext* c) {
  // Entry 0 is the top of the stack, so the operand pushed last is named first: a Real and then an
  // Int give "pair Int,Real".
  Seen().push_back("pair " + ClassOf(ValueStack_At(0)->value()) + "," + ClassOf(ValueStack_At(1)->value()));
  return c->returnNothingPop2();
}

std::uint8_t Three(ExecutionContext* c) {
  Seen().push_back("three");
  // Called only for its effect of taking two operands off; the answer that counts is that of the
  // second call, which takes the third.
  c->returnNothingPop2();
  return c->returnNothingPop1();
}

std::uint8_t Bind(ExecutionContext* c) {
  // Name ids are signed, so the unsigned word has to be narrowed: 0xFFD5 becomes -43.
  const auto id = std::int16_t(c->reader().readWord());
  c->bindName(id, ValueStack_At(0)->value());
  return c->returnTop();
}

std::uint8_t Fail(ExecutionContext*) {
  // The message must be set before answering 0, as it becomes the text of the fatal error.
  Engine_setCurrentMessage("It broke");
  return 0;
}

std::uint8_t Return(ExecutionContext* c) {
  // Resetting the context ends the procedure that runs in it, which is why procedure bodies finish
  // with this native. The 1 reports success.
  c->reset();
  return 1;
}

std::uint8_t Define(ExecutionContext* c) {
  // Until this has run for a procedure, its slot has no definer and calling it fails with
  // noOverloadFits.
  CommandTable_SlotAt(c->reader().readWord())->definer = c;
  return c->returnNothing();
}

std::uint8_t BlockScript(ExecutionContext* c) {
  // Skipping the block leaves the reader behind it, so the enclosing code doesn't run it in
  // passing. The scope set below lets names inside the block resolve through the context that
  // created it.
  RefPtr<CodeBlock> block = c->reader().skipBlock();
  RefPtr<CommandBlockContext> s(new CommandBlockContext(Types_blockContext(), block.get()));
  s->setScope(c);
  return ValueStack_PushObject(s.get());
}

std::uint8_t Push(ExecutionContext*) {
  // The depth is taken before the push, so on an empty stack successive calls push 0, 1, 2.
  RefPtr<Thing> n(new NumberValue(ValueStack_depth()));
  return ValueStack_PushObject(n.get());
}

std::uint8_t Marks(ExecutionContext* c) {
  std::ostringstream s;
  s << "segment " << c->player()->segmentSize() << " depth " << ValueStack_depth() << " marks";
  // Goes from the running context outwards. With 3 values pushed before a call and 20 inside it,
  // the depth is 23 and the marks read "3 0".
  for (ExecutionContext* x = c; x; x = x->caller()) s << " " << x->stackMark();
  Seen().push_back(s.str());
  return c->returnNothing();
}

std::uint8_t PlayerEntry(ExecutionContext* c) {
  // Id first, then value: the two reads must follow the order in which the script writes them.
  const auto id = std::int16_t(c->reader().readWord());
  RefPtr<Thing> n(new NumberValue(c->reader().readInt32()));
  RefPtr<Entry> e(new Entry(n.get(), id));
  c->player()->appendEntry(e.get());
  return c->returnNothing();
}

// Maps each class to its direct parent; Thing, the root, has no entry. NumberValue isn't below
// Num, so what Test_Int pushes fits neither overload of Test_Pick.
const std::map<std::string, std::string> kParents = {
    {"Item", "Thing"},
    {"ThingValue", "Thing"},
    {"NumberValue", "ThingValue"},
    {"Num", "ThingValue"},
    {"Int", "Num"},
    {"Real", "Num"},
    {"ExecutionContext", "Item"},
    {"CommandBlockContext", "ExecutionContext"},
    {"procedure context", "CommandBlockContext"},
    {"function context", "CommandBlockContext"},
    {"Player", "Item"},
    {"ScriptPlayer", "Player"},
    {"ScriptValue", "CommandBlockContext"},
    {"system", "Thing"},
};

// Each inner list is one overload, with the operand on top of the stack first; Test_Convert
// instead names its result, then its operand. Test_Pick lists Real before Int to show that an
// exact fit further along wins over converting.
const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = {
    {"Test_Convert", {{"Real", "Int"}}},
    {"Test_Note", {{"Thing"}}},
    {"Test_Pick", {{"Real"}, {"Int"}}},
    {"Test_Pair", {{"Int", "Real"}}},
    {"Test_Three", {{"Thing", "Thing", "Thing"}}},
    {"Test_Bind", {{"Thing"}}},
    {"Players_Start", {{"Thing"}}},  // wider than the routine takes: it checks
    {"Players_Stop", {{"Player"}}},
    {"Players_Pause", {{"Player"}}},
    {"Players_Resume", {{"Player"}}},
    {"Players_StartAndWait", {{"Player"}}},
    {"ScriptPlayers_New", {{"CommandBlockContext"}}},
    {"ScriptPlayers_RunAndWait", {{"CommandBlockContext"}}},
    {"Things_SetState", {{"Thing"}}},
    {"Things_ForgetState", {{"Thing"}}},
    {"Contexts_Reset", {{"ExecutionContext"}}},
};

}  // namespace

std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}

std::span<const RegGroup> RunGroups() { return kGroups; }
const std::map<std::string, std::string>& RunParents() { return kParents; }
const std::map<std::string, std::vector<std::vector<std::string>>>& RunOverloads() { return kOverloads; }

// Reads C:\GAME\STATS.TXT from disc, then makes the cache purge a
// removable block.
std::uint8_t Statistics(ExecutionContext* c) {
  XfIStream in("C:\\GAME\\STATS.TXT", 257);
  char bytes[16];
  in.read(bytes, sizeof bytes);
  // The block requested below is 512 bytes larger than all free space together, so it can't fit
  // until something is purged. This one is made removable beforehand to be available for that.
  MemCacheHandle spare(4096);
  spare.setRemovable(true);
  { MemCacheHandle big(MemCache::freeAtEnd() + MemCache::freeInMiddle() + 512); }
  return c->returnNothing();
}

// Quits (as the script's quit does) from the frame given in the code on.
std::uint8_t QuitFrom(ExecutionContext* c) {
  // Read even when the frame is still too early, since the reader must get past the operand either
  // way.
  const std::int32_t frame = c->reader().readInt32();
  if (MainLoop_frameCounter() >= frame) return Script_Quit(c);
  return c->returnNothing();
}

// Returns the pointer by reference so that a test can install its own holder and set it back to
// null before that holder goes away.
Kept<ExecutionContext>*& KeptContext() {
  static Kept<ExecutionContext>* kept = nullptr;
  return kept;
}

// Keeps the running context in the test's holder, the first time only.
std::uint8_t KeepContext(ExecutionContext* c) {
  // A restarted script runs this native again; the check for a filled holder stops the later
  // context from replacing the first.
  if (KeptContext() && !KeptContext()->get()) *KeptContext() = c;
  return c->returnNothing();
}

// Pushes the scope of the running context (the context a started block
// was started from).
std::uint8_t Scope(ExecutionContext* c) {
  if (!c->scope()) {
    Engine_setCurrentMessage("No scope");
    return 0;
  }
  return ValueStack_PushObject(c->scope());
}

// The names must match the Test_ rows of kRows. The fixture calls this in SetUp, before a program
// is loaded and its tables are bound.
void AddTestNatives() {
  Natives_add("Test_Convert", &Convert);
  Natives_add("Test_Note", &Note);
  Natives_add("Test_Mark", &Mark);
  Natives_add("Test_WaitFrame", &WaitFrame);
  Natives_add("Test_Int", &Int);
  Natives_add("Test_MakeInt", &MakeInt);
  Natives_add("Test_MakeReal", &MakeReal);
  Natives_add("Test_Pick", &Pick);
  Natives_add("Test_Pair", &Pair);
  Natives_add("Test_Three", &Three);
  Natives_add("Test_Fail", &Fail);
  Natives_add("Test_Bind", &Bind);
  Natives_add("Test_Return", &Return);
  Natives_add("Test_Define", &Define);
  Natives_add("Test_BlockScript", &BlockScript);
  Natives_add("Test_Push", &Push);
  Natives_add("Test_Marks", &Marks);
  Natives_add("Test_PlayerEntry", &PlayerEntry);
  Natives_add("Test_Statistics", &Statistics);
  Natives_add("Test_QuitFrom", &QuitFrom);
  Natives_add("Test_KeepContext", &KeepContext);
  Natives_add("Test_Scope", &Scope);
}

}  // namespace enginetest
