// Script control flow beside Lua 5.4 doing the same in the same run (when
// liblua5.4 is present): a counted loop of 1 000 000 rounds whose body adds
// two integers, and a recursive function call (fib 25).
#include <algorithm>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/runtime/conditions.h"
#include "engine/runtime/fastpaths.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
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

constexpr std::int32_t kRounds = 1000000;
constexpr std::int32_t kFib = 25;

// The test run's smoke pass plays 1000 rounds and fib 10 (177 calls), in a
// small pool: under the stress switch every step collects the whole pool.
std::int32_t Rounds() { return testkit::BenchRun::Smoke() ? 1000 : kRounds; }
std::int32_t Fib() { return testkit::BenchRun::Smoke() ? 10 : kFib; }
// The calls of fib n.
std::int64_t FibCalls() { return testkit::BenchRun::Smoke() ? 177 : 242785; }

constexpr RegRow N(const char* name) { return testkit::NativeRow(name); }

const RegRow kNatives[] = {N("Bench_Convert"),      N("Bench_Int"),         N("Bench_Add"),
                           N("Bench_Sum"),          N("Bench_Sub"),         N("Bench_Less"),
                           N("Loops_RepeatFromTo"), N("Conditions_IfElse"), N("Blocks_ReturnValue"),
                           N("Procedures_Define")};
std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {testkit::FlowProgramClassRows(), kNatives});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

std::int32_t IntAt(int k) { return static_cast<Quantity*>(ValueStack_At(k)->value())->integer(); }

std::uint8_t Convert(ExecutionContext* c) { return c->returnNothing(); }
std::uint8_t Int(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewInteger(c->reader().readInt32()));
  return ValueStack_PushObject(n.get());
}
// The sum of the two operands as 'it' (the loop's body).
std::uint8_t Add(ExecutionContext* c) {
  RefPtr<Thing> n(NumberValue_NewInteger(IntAt(1) + IntAt(0)));
  return c->returnObjectPop2(n.get());
}
// The sum, difference or comparison left on the stack (fib's expressions).
std::uint8_t Sum(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(IntAt(1) + IntAt(0)));
  return ValueStack_DropAndReplaceTop(n.get());
}
std::uint8_t Sub(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(IntAt(1) - IntAt(0)));
  return ValueStack_DropAndReplaceTop(n.get());
}
std::uint8_t Less(ExecutionContext*) {
  RefPtr<Thing> b(new ConditionValue(IntAt(1) < IntAt(0)));
  return ValueStack_DropAndReplaceTop(b.get());
}

const std::vector<std::string> kTwo = {"NumberValue", "NumberValue"};

testkit::EngineProgram& Program() {
  static testkit::EngineProgram p(
      Groups(), testkit::Parents({testkit::ContextClassParents(), testkit::FlowClassParents()}),
      {{"Bench_Convert", {{"Thing", "Thing"}}},
       {"Bench_Add", {kTwo}},
       {"Bench_Sum", {kTwo}},
       {"Bench_Sub", {kTwo}},
       {"Bench_Less", {kTwo}},
       {"Loops_RepeatFromTo", {kTwo}},
       {"Conditions_IfElse", {{"ConditionValue"}}},
       {"Blocks_ReturnValue", {{"Thing"}}}});
  return p;
}

struct Loaded {
  Kept<CodeBlock> loop;
  Kept<CodeBlock> fib;
};

Loaded& Load() {
  static Loaded loaded = [] {
    static testkit::BenchRun run("kf-bench-flow", testkit::BenchRun::Smoke() ? 4 << 20 : 64 << 20, 16 << 20);
    testkit::EngineProgram& p = Program();
    auto num = [&p](std::int32_t v) { return std::move(testkit::Script(p).Cmd("Bench_Int").Int32(v)); };
    // fib n: if n < 2 then n else fib (n - 1) + fib (n - 2); its calls of
    // itself are filled in once its command index is known
    constexpr std::uint16_t kSelf = 0x7FFF;
    testkit::Script small(p), large(p), body(p);
    small.Name("n").Cmd("Blocks_ReturnValue");
    large.Name("n").Append(num(1)).Cmd("Bench_Sub").Word(kSelf);
    large.Name("n").Append(num(2)).Cmd("Bench_Sub").Word(kSelf);
    large.Cmd("Bench_Sum").Cmd("Blocks_ReturnValue");
    body.Name("n").Append(num(2)).Cmd("Bench_Less").Cmd("Conditions_IfElse").Block(small).Block(large);
    const std::size_t at = p.Writer().main_code.size();
    const std::uint16_t fib = p.AddProcedure({"NumberValue"}, {"n"}, body, true);
    std::string& code = p.Writer().main_code;
    for (std::size_t i = std::max<std::size_t>(at, 8); i + 1 < code.size(); i += 2) {
      if (std::uint8_t(code[i]) == (kSelf & 0xFF) && std::uint8_t(code[i + 1]) == (kSelf >> 8)) {
        code[i] = char(fib & 0xFF);
        code[i + 1] = char(fib >> 8);
      }
    }
    testkit::Script loop(p), calls(p);
    loop.Append(num(1)).Append(num(Rounds())).Cmd("Loops_RepeatFromTo").Id(p.Name("i"));
    loop.Block(testkit::Script(p).Name("i").Name("i").Cmd("Bench_Add"));
    calls.Cmd("Procedures_Define").Word(fib).Append(num(Fib())).Word(fib);
    run.Bind(Groups(), p.Writer(), loop.Bytes() + calls.Bytes(),
             {{"Bench_Convert", &Convert},
              {"Bench_Int", &Int},
              {"Bench_Add", &Add},
              {"Bench_Sum", &Sum},
              {"Bench_Sub", &Sub},
              {"Bench_Less", &Less}});
    Loaded l;
    const auto split = std::uint32_t(loop.size());
    l.loop = testkit::BenchRun::MainBlock(0, split);
    l.fib = testkit::BenchRun::MainBlock(split);
    return l;
  }();
  return loaded;
}

void BM_CountedLoopOfAdditions(benchmark::State& state) {
  Loaded& l = Load();
  for (auto _ : state) testkit::BenchRun::Play(l.loop.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * Rounds());
}
BENCHMARK(BM_CountedLoopOfAdditions)->Unit(benchmark::kMillisecond);

// The function is called 242785 times for fib 25 (FibCalls).
void BM_RecursiveFib(benchmark::State& state) {
  Loaded& l = Load();
  for (auto _ : state) testkit::BenchRun::Play(l.fib.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * FibCalls());
}
BENCHMARK(BM_RecursiveFib)->Unit(benchmark::kMillisecond);

// The same two with the interpreter's fast paths off: the plain ways, in
// the same run.
void BM_CountedLoopOfAdditionsPlain(benchmark::State& state) {
  Loaded& l = Load();
  EngineFast_setEnabled(false);
  for (auto _ : state) testkit::BenchRun::Play(l.loop.get());
  EngineFast_setEnabled(true);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * Rounds());
}
BENCHMARK(BM_CountedLoopOfAdditionsPlain)->Unit(benchmark::kMillisecond);

void BM_RecursiveFibPlain(benchmark::State& state) {
  Loaded& l = Load();
  EngineFast_setEnabled(false);
  for (auto _ : state) testkit::BenchRun::Play(l.fib.get());
  EngineFast_setEnabled(true);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * FibCalls());
}
BENCHMARK(BM_RecursiveFibPlain)->Unit(benchmark::kMillisecond);

#ifdef KF_HAVE_LUA
void RunLua(benchmark::State& state, const char* chunk, std::int64_t items) {
  lua_State* l = luaL_newstate();
  luaL_openlibs(l);
  if (luaL_loadstring(l, chunk) != LUA_OK) {
    state.SkipWithError(lua_tostring(l, -1));
    lua_close(l);
    return;
  }
  const int fn = luaL_ref(l, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(l, LUA_REGISTRYINDEX, fn);
    lua_call(l, 0, 0);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * items);
  lua_close(l);
}

// Anchor: the same loop in Lua.
void BM_LuaCountedLoopOfAdditions(benchmark::State& state) {
  RunLua(state, "local x for i = 1, 1000000 do x = i + i end", kRounds);
}
BENCHMARK(BM_LuaCountedLoopOfAdditions)->Unit(benchmark::kMillisecond);

// Anchor: the same function in Lua.
void BM_LuaRecursiveFib(benchmark::State& state) {
  RunLua(state,
         "local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end "
         "fib(25)",
         242785);
}
BENCHMARK(BM_LuaRecursiveFib)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
