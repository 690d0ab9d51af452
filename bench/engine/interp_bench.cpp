// The interpreter's calls beside Lua 5.4 doing the same in the same run
// (when liblua5.4 is present): a native call with two name operands (two
// name pushes, the exact overload match, the routine and its ending) beside
// a Lua call of a C function with two arguments, and a procedure call beside
// a Lua function call. And the object model's cost: a thing with three
// entries made and released beside malloc and free of the same bytes, and
// a built-in property read again.
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/sysobject.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

#ifdef KF_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

constexpr int kCalls = 1000;

using testkit::NativeRow;
using testkit::TypeRow;

const RegRow kValueClasses[] = {TypeRow("Thing"), TypeRow("ThingValue"), TypeRow("NumberValue")};
const RegRow kNatives[] = {
    NativeRow("Bench_Convert"),
    NativeRow("Bench_Two"),
    NativeRow("Bench_Return"),
    NativeRow("Bench_Define"),
};

std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {kValueClasses, testkit::PlayerClassRows(), testkit::SystemClassRows(),
                                    testkit::RootScannerRows(), kNatives});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

std::uint8_t Convert(ExecutionContext* c) { return c->returnNothing(); }
std::uint8_t Two(ExecutionContext* c) { return c->returnNothingPop2(); }
std::uint8_t Return(ExecutionContext* c) {
  c->reset();
  return 1;
}
std::uint8_t Define(ExecutionContext* c) {
  CommandTable_SlotAt(c->reader().readWord())->definer = c;
  return c->returnNothing();
}

// No "Item" here: contexts and players come straight under "Thing".
const std::map<std::string, std::string> kWithoutItem = {{"ExecutionContext", "Thing"}, {"Player", "Thing"}};

testkit::EngineProgram& Program() {
  static testkit::EngineProgram p(
      Groups(), testkit::Parents({testkit::ContextClassParents(), kWithoutItem}),
      {{"Bench_Convert", {{"Thing", "Thing"}}}, {"Bench_Two", {{"Thing", "Thing"}}}});
  return p;
}

std::uint16_t g_procedure = 0;

// The program on a scratch drive, bound once; the two scripts' code blocks.
struct Loaded {
  Kept<CodeBlock> natives;
  Kept<CodeBlock> procedures;
};

Loaded& Load() {
  static Loaded loaded = [] {
    // the smoke pass in a small pool: under the stress switch every step
    // collects the whole pool
    static testkit::BenchRun run("kf-bench-interp", testkit::BenchRun::Smoke() ? 4 << 20 : 16 << 20);
    testkit::EngineProgram& p = Program();
    testkit::Script body(p);
    body.Cmd("Bench_Return");
    g_procedure = p.AddProcedure({}, {}, body.Bytes());
    testkit::Script natives(p), procedures(p);
    for (int i = 0; i < kCalls; ++i) natives.Name("a").Name("b").Cmd("Bench_Two");
    procedures.Cmd("Bench_Define").Word(g_procedure);
    for (int i = 0; i < kCalls; ++i) procedures.Word(g_procedure);
    run.Bind(Groups(), p.Writer(), natives.Bytes() + procedures.Bytes(),
             {{"Bench_Convert", &Convert},
              {"Bench_Two", &Two},
              {"Bench_Return", &Return},
              {"Bench_Define", &Define}});
    RefPtr<Thing> a(new NumberValue(1)), b(new NumberValue(2));
    System_AddHook(p.Name("a"), a.get(), &Builtins_ConstantRoutine);
    System_AddHook(p.Name("b"), b.get(), &Builtins_ConstantRoutine);
    Loaded l;
    const auto split = std::uint32_t(natives.size());
    l.natives = testkit::BenchRun::MainBlock(0, split);
    l.procedures = testkit::BenchRun::MainBlock(split);
    return l;
  }();
  return loaded;
}

void BM_NativeCallWithTwoNames(benchmark::State& state) {
  Loaded& l = Load();
  for (auto _ : state) testkit::BenchRun::Play(l.natives.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kCalls);
}
BENCHMARK(BM_NativeCallWithTwoNames);

void BM_ProcedureCall(benchmark::State& state) {
  Loaded& l = Load();
  for (auto _ : state) testkit::BenchRun::Play(l.procedures.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kCalls);
}
BENCHMARK(BM_ProcedureCall);

#ifdef KF_HAVE_LUA
int LuaTwo(lua_State*) { return 0; }

void RunLua(benchmark::State& state, const char* chunk) {
  lua_State* l = luaL_newstate();
  luaL_openlibs(l);
  lua_register(l, "two", LuaTwo);
  if (luaL_loadstring(l, chunk) != LUA_OK) {
    state.SkipWithError(lua_tostring(l, -1));
    lua_close(l);
    return;
  }
  const int fn = luaL_ref(l, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(l, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(l, kCalls);
    lua_call(l, 1, 0);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kCalls);
  lua_close(l);
}

// Anchor: a C function called from Lua with two global operands.
void BM_LuaCFunctionCall(benchmark::State& state) {
  RunLua(state, "a, b = 1, 2 local n = ... for i = 1, n do two(a, b) end");
}
BENCHMARK(BM_LuaCFunctionCall);

// Anchor: a Lua function call.
void BM_LuaFunctionCall(benchmark::State& state) {
  RunLua(state, "local function f() end local n = ... for i = 1, n do f() end");
}
BENCHMARK(BM_LuaFunctionCall);
#endif

void BM_ThingWithThreeEntries(benchmark::State& state) {
  Load();
  for (auto _ : state) {
    RefPtr<Thing> t(new Thing(nullptr));
    for (std::int16_t id = -300; id > -303; --id) {
      RefPtr<Entry> e(new Entry(nullptr, id));
      t->appendEntry(e.get());
    }
    benchmark::DoNotOptimize(t.get());
  }
}
BENCHMARK(BM_ThingWithThreeEntries);

// A property that shows the object's state: every read asks the object
// again (a new number in the same entry), beside a property made once (the
// identity) that later reads find as it is.
class Counter : public Thing {
 public:
  Counter() : Thing(nullptr) {}
  Entry* getBuiltinProperty(std::int16_t nameId) override {
    if (nameId != kCountId) return Thing::getBuiltinProperty(nameId);
    RefPtr<Thing> n(new NumberValue(++count));
    return Values_FreshProperty(this, nameId, n.get(), &Builtins_ConstantRoutine);
  }
  static constexpr std::int16_t kCountId = -300;
  std::int32_t count = 0;
};

void BM_PropertyReadAgain(benchmark::State& state) {
  Load();
  RefPtr<Counter> t(new Counter());
  const auto id = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(t->getMember(id, 0));
}
BENCHMARK(BM_PropertyReadAgain)->Arg(Counter::kCountId)->Arg(kIdentityNameId);

// Anchor: malloc and free of the same bytes in the same number of blocks.
void BM_MallocSameBytes(benchmark::State& state) {
  for (auto _ : state) {
    void* blocks[4] = {std::malloc(sizeof(Thing)), std::malloc(sizeof(Entry)), std::malloc(sizeof(Entry)),
                       std::malloc(sizeof(Entry))};
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) std::free(b);
  }
}
BENCHMARK(BM_MallocSameBytes);

}  // namespace
BENCHMARK_MAIN();
