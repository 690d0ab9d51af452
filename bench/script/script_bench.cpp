// Instructions per second of the script interpreter on an arithmetic loop,
// and OP_SEND round trips per second, each beside Lua 5.4 running the same
// loop in the same process (when liblua5.4 is present) and a native loop.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "common/msgids.h"
#include "plugins/script/script_engine.h"
#include "plugins/script/string_store.h"
#include "testkit/script_writer.h"

#ifdef KF_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

using namespace testkit;

constexpr std::int32_t kLoops = 100000;
constexpr std::int32_t kService = 7000;

// A bus with one script and one answered id, light enough not to weigh on
// the figures.
class BenchBus final : public CDispatcher {
 public:
  explicit BenchBus(std::string script) : script_(std::move(script)) {}
  const void* GetResource(std::uint32_t, std::uint32_t) override { return script_.data(); }
  CResourceStream* OpenResourceStream(std::uint32_t, std::uint32_t) override { return nullptr; }
  void ReleaseResource(std::uint32_t, std::uint32_t) override {}
  MsgWord Send(MessageRecord* msg) override {
    if (msg->id == kService) return msg->Arg(0) + msg->Arg(1);
    if (msg->id == MSG_SCRIPT_RUN && engine) {
      MsgWord r = 0;
      engine->HandleMessage(msg, &r);
      return r;
    }
    return 0;
  }
  std::int32_t Subscribe(CSubscriber*, std::uint32_t, std::uint32_t) override { return 1; }
  std::int32_t Unsubscribe(CSubscriber*, std::uint32_t, std::uint32_t) override { return 1; }
  void UnsubscribeAll(CSubscriber*) override {}
  std::uint32_t GetResourceSize(std::uint32_t, std::uint32_t) override {
    return static_cast<std::uint32_t>(script_.size());
  }
  CScriptEngine* engine = nullptr;

 private:
  std::string script_;
};

std::int32_t RunOnce(BenchBus& bus) {
  MessageBuf<0> none(17);
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(1), PtrWord(&none));
  return static_cast<std::int32_t>(bus.Send(&run));
}

// Runs the script once per iteration, counting kLoops items a run and, when
// `instructions_per_loop` is given, the instructions executed per second.
void RunLoops(benchmark::State& state, std::string script, int instructions_per_loop) {
  BenchBus bus(std::move(script));
  CScriptEngine engine;
  bus.engine = &engine;
  engine.Init(&bus);
  for (auto _ : state) benchmark::DoNotOptimize(RunOnce(bus));
  state.SetItemsProcessed(state.iterations() * kLoops);
  if (instructions_per_loop > 0)
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kLoops * instructions_per_loop,
                           benchmark::Counter::kIsRate);
  engine.DeInit();
}

// s = 0; for i = kLoops, 1, -1: s += i  (4 instructions a turn)
void BM_ScriptArithmeticLoop(benchmark::State& state) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(1), Imm(0)})
      .Op("MOVE", kInt, {Reg(2), Imm(kLoops)})
      .Label("top")
      .Op("ADD", kInt, {Reg(1), Reg(2)})
      .Op("DEC", kInt, {Reg(2)})
      .Op("MOVE", kInt, {Reg(0), Reg(2)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("RETURN", kInt, {Reg(1)});
  RunLoops(state, w.Build(), 4);
}
BENCHMARK(BM_ScriptArithmeticLoop);

// The same loop on two frame slots (locals), as compiled scripts keep them.
void BM_ScriptFrameSlotLoop(benchmark::State& state) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Dir(-4), Imm(0)})
      .Op("MOVE", kInt, {Dir(-8), Imm(kLoops)})
      .Label("top")
      .Op("ADD", kInt, {Dir(-4), Dir(-8)})
      .Op("DEC", kInt, {Dir(-8)})
      .Op("MOVE", kInt, {Reg(0), Dir(-8)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("RETURN", kInt, {Dir(-4)});
  RunLoops(state, w.Build(8, 0), 4);
}
BENCHMARK(BM_ScriptFrameSlotLoop);

// for i = kLoops, 1, -1: r = send(kService, i, 2)
void BM_ScriptSendLoop(benchmark::State& state) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(2), Imm(kLoops)})
      .Label("top")
      .Op("PUSH", kInt, {Reg(2)})
      .Op("PUSH", kInt, {Imm(2)})
      .Op("SEND", kInt, {Imm(kService), Imm(2), Reg(1)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("DEC", kInt, {Reg(2)})
      .Op("MOVE", kInt, {Reg(0), Reg(2)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("RETURN", kInt, {Reg(1)});
  RunLoops(state, w.Build(), 0);
}
BENCHMARK(BM_ScriptSendLoop);

// A loop of 4,000 turns that sends a message and asks a string's length each
// turn, in code padded to state.range(0) KiB with instructions it never
// reaches; state.range(1) 1 runs it through the loop that decodes each
// instruction as it reaches it, the anchor. What may have written over the
// code is checked as the instructions run: the time stays flat in the size.
void BM_ScriptCallOutsByCodeSize(benchmark::State& state) {
  constexpr std::int32_t kTurns = 4000;
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(2), Imm(kTurns)})
      .Label("top")
      .Op("PUSH", kInt, {Reg(2)})
      .Op("PUSH", kInt, {Imm(2)})
      .Op("SEND", kInt, {Imm(kService), Imm(2), Reg(1)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("STRING_LENGTH", kNone, {Reg(3), Reg(4)})
      .Op("DEC", kInt, {Reg(2)})
      .Op("MOVE", kInt, {Reg(0), Reg(2)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("RETURN", kInt, {Reg(1)});
  while (w.Here() < state.range(0) * 1024) w.Op("ADD", kInt, {Reg(5), Imm(1)});
  BenchBus bus(w.Build());
  CScriptEngine engine;
  bus.engine = &engine;
  engine.Init(&bus);
  engine.UseDecodingLoopOnly(state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(RunOnce(bus));
  state.SetItemsProcessed(state.iterations() * kTurns);
  engine.DeInit();
}
BENCHMARK(BM_ScriptCallOutsByCodeSize)
    ->ArgNames({"KiB", "decoding"})
    ->Args({4, 0})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({4, 1})
    ->Args({512, 1})
    ->Unit(benchmark::kMicrosecond);

// Anchor: the same sum as native code.
void BM_NativeArithmeticLoop(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t s = 0;  // wraps as the script's int32 sum does
    for (std::uint32_t i = kLoops; i != 0; --i) {
      s += i;
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLoops);
}
BENCHMARK(BM_NativeArithmeticLoop);

#ifdef KF_HAVE_LUA
int LuaSend(lua_State* l) {
  lua_pushinteger(l, luaL_checkinteger(l, 2) + luaL_checkinteger(l, 3));
  return 1;
}

void RunLua(benchmark::State& state, const char* chunk) {
  lua_State* l = luaL_newstate();
  luaL_openlibs(l);
  lua_register(l, "send", LuaSend);
  if (luaL_loadstring(l, chunk) != LUA_OK) {
    state.SkipWithError(lua_tostring(l, -1));
    lua_close(l);
    return;
  }
  const int fn = luaL_ref(l, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(l, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(l, kLoops);
    lua_call(l, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(l, -1));
    lua_pop(l, 1);
  }
  state.SetItemsProcessed(state.iterations() * kLoops);
  lua_close(l);
}

void BM_LuaArithmeticLoop(benchmark::State& state) {
  RunLua(state, "local n = ... local s = 0 for i = n, 1, -1 do s = s + i end return s");
}
BENCHMARK(BM_LuaArithmeticLoop);

void BM_LuaSendLoop(benchmark::State& state) {
  RunLua(state, "local n = ... local r = 0 for i = n, 1, -1 do r = send(7000, i, 2) end return r");
}
BENCHMARK(BM_LuaSendLoop);
#endif

}  // namespace

// Large string resizes: a string grows by 1 Mi characters a step to
// range(0) Mi characters and is let go, beside memcpy of the bytes those
// steps must keep (the characters already in the string, moved to each new
// block). The new characters come from the arena zeroed; pages it has
// never handed out, or has given back, are zero already and must not be
// written again.
namespace {

constexpr std::int32_t kMiChars = 1 << 20;

void BM_StringGrowBesideMemcpy(benchmark::State& state) {
  const auto steps = static_cast<std::int32_t>(state.range(0));
  StringStore store;
  std::string from(std::size_t(steps) * kMiChars * sizeof(char16_t), 'a');
  std::string to(from.size(), 'b');
  benchanchor::RunBesideAnchor(
      state, "memcpy",
      [&] {
        std::int32_t h = store.Create(u"");
        for (std::int32_t k = 1; k <= steps; ++k) store.Resize(&h, k * kMiChars);
        benchmark::DoNotOptimize(store.Chars(h));
        store.Release(&h);
      },
      [&] {
        for (std::int32_t k = 1; k < steps; ++k)
          std::memcpy(to.data(), from.data(), std::size_t(k) * kMiChars * sizeof(char16_t));
        benchmark::DoNotOptimize(to.data());
      });
}
BENCHMARK(BM_StringGrowBesideMemcpy)->Arg(4)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
