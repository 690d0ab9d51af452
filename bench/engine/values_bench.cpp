// Arithmetic of the values group: 1 000 000 additions in place of a number
// to a number variable, and of a distance in metres to a distance variable,
// run by the interpreter, beside the same loop in Lua 5.4 in the same run
// (when liblua5.4 is present); and the table sine and unit vector of 16-bit
// angles beside the library's sine and cosine.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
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

constexpr int kPerBlock = 1000;
constexpr int kBlocks = 1000;  // 1 000 000 additions a pass

// The blocks a pass plays: 10 in the test run's smoke pass.
int Blocks() { return testkit::BenchRun::Smoke() ? 10 : kBlocks; }

const RegRow kRootClasses[] = {testkit::TypeRow("Thing"), testkit::TypeRow("ThingValue")};

// The value classes first, each after its parent.
std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables
        .Group("script runtime", {kRootClasses, testkit::QuantityClassRows(), testkit::PlayerClassRows(),
                                  testkit::SystemClassRows(), testkit::RootScannerRows()})
        .Group("values", {Registration_Values()});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

// No "Item" here: contexts and players come straight under "Thing".
const std::map<std::string, std::string> kWithoutItem = {{"ExecutionContext", "Thing"}, {"Player", "Thing"}};

testkit::EngineProgram& Program() {
  static testkit::EngineProgram p(Groups(), testkit::Parents({testkit::ContextClassParents(),
                                                              testkit::ValueClassParents(), kWithoutItem}));
  return p;
}

struct Loaded {
  Kept<CodeBlock> numbers;
  Kept<CodeBlock> metres;
};

Loaded& Load() {
  static Loaded loaded = [] {
    static testkit::BenchRun run("kf-bench-values");
    testkit::EngineProgram& p = Program();
    testkit::Script numbers(p), metres(p);
    // x += b, and d += m
    for (int i = 0; i < kPerBlock; ++i) numbers.Name("x").Name("b").Cmd("Quantity_AddTo");
    for (int i = 0; i < kPerBlock; ++i) metres.Name("d").Name("m").Cmd("Quantity_AddTo");
    run.Bind(Groups(), p.Writer(), numbers.Bytes() + metres.Bytes());
    RefPtr<Thing> x(NumberValue_NewInteger(0)), b(NumberValue_NewInteger(1));
    RefPtr<Thing> d(UnitQuantity_NewReal(QuantityKind::kDistance, 0.0));
    RefPtr<Thing> m(UnitQuantity_NewReal(QuantityKind::kDistance, 1000.0));
    System_AddHook(p.Name("x"), x.get(), &Builtins_EmptyRoutine);
    System_AddHook(p.Name("b"), b.get(), &Builtins_EmptyRoutine);
    System_AddHook(p.Name("d"), d.get(), &Builtins_EmptyRoutine);
    System_AddHook(p.Name("m"), m.get(), &Builtins_EmptyRoutine);
    Loaded l;
    const auto split = std::uint32_t(numbers.size());
    l.numbers = testkit::BenchRun::MainBlock(0, split);
    l.metres = testkit::BenchRun::MainBlock(split);
    return l;
  }();
  return loaded;
}

void BM_NumberAdditions(benchmark::State& state) {
  Loaded& l = Load();
  for (auto _ : state)
    for (int k = 0; k < Blocks(); ++k) testkit::BenchRun::Play(l.numbers.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kPerBlock * Blocks());
}
BENCHMARK(BM_NumberAdditions)->Unit(benchmark::kMillisecond);

void BM_MetreAdditions(benchmark::State& state) {
  Loaded& l = Load();
  for (auto _ : state)
    for (int k = 0; k < Blocks(); ++k) testkit::BenchRun::Play(l.metres.get());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kPerBlock * Blocks());
}
BENCHMARK(BM_MetreAdditions)->Unit(benchmark::kMillisecond);

#ifdef KF_HAVE_LUA
// Anchor: the same 1 000 000 additions to a global in Lua.
void BM_LuaAdditions(benchmark::State& state) {
  lua_State* l = luaL_newstate();
  luaL_openlibs(l);
  if (luaL_loadstring(l, "x, b = 0, 1 local n = ... for i = 1, n do x = x + b end") != LUA_OK) {
    state.SkipWithError(lua_tostring(l, -1));
    lua_close(l);
    return;
  }
  const int fn = luaL_ref(l, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(l, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(l, kPerBlock * kBlocks);
    lua_call(l, 1, 0);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kPerBlock * kBlocks);
  lua_close(l);
}
BENCHMARK(BM_LuaAdditions)->Unit(benchmark::kMillisecond);
#endif

// The table sine of every angle, beside the library's sine of the same
// angles in radians.
void BM_TableSine(benchmark::State& state) {
  std::int64_t sum = 0;
  double fsum = 0;
  benchanchor::RunBesideAnchor(
      state, "std_sin",
      [&] {
        for (std::uint32_t a = 0; a < 0x10000; a += 7) sum += Angle_Sine(Angle(a));
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        for (std::uint32_t a = 0; a < 0x10000; a += 7) fsum += std::sin(a * (3.141592653589793 / 32768.0));
        benchmark::DoNotOptimize(fsum);
      });
}
BENCHMARK(BM_TableSine);

void BM_TableUnitVector(benchmark::State& state) {
  std::int64_t sum = 0;
  double fsum = 0;
  benchanchor::RunBesideAnchor(
      state, "std_cos_sin",
      [&] {
        for (std::uint32_t a = 0; a < 0x10000; a += 7) {
          std::int32_t x = 0;
          std::int32_t y = 0;
          Angle_UnitVector(Angle(a), &x, &y);
          sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        for (std::uint32_t a = 0; a < 0x10000; a += 7) {
          const double r = a * (3.141592653589793 / 32768.0);
          fsum += std::cos(r) + std::sin(r);
        }
        benchmark::DoNotOptimize(fsum);
      });
}
BENCHMARK(BM_TableUnitVector);

}  // namespace
BENCHMARK_MAIN();
