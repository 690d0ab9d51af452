// Script execution: the stack, frames, calls between scripts, messages sent
// from scripts, the engine's own messages, and scripts that are malformed.
#include <limits>
#include <memory>
#include <vector>

#include "platform/call_depth.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"
#include "plugins/script/tests/script_fixture.h"
#include "testkit/trace_capture.h"

namespace scripttest {
namespace {

using Engine = ScriptFixture;

// ---- stack ----

TEST_F(Engine, PushAndPopMoveTheGroupsWidth) {
  // Taken before the run so that the end can show the pointer came back, although the pushes and
  // pops below have different widths and do not pair up.
  const std::int32_t top = engine_->StackPointer();
  ScriptWriter w;
  w.Op("MOVE", kInt, {Reg(1), Imm(static_cast<std::int32_t>(0xCAFEBABE))})
      .Op("PUSH", kInt, {Reg(1)})
      .Op("PUSH", kByte, {Imm(0x1FF)})  // one byte over whatever lay there
      .Op("MOVE", kInt, {Dir(100), Imm(-1)})
      .Op("POP", kShort, {Dir(100)})  // low half replaced
      .Op("POP", kNone)               // no operand: only drops
      .Op("PUSH", kFloat, {ImmF(2.5f)})
      .Op("POP", kFloat, {Dir(104)})
      .Op("RETURN", kNone);
  RunCode(w);
  EXPECT_EQ(engine_->StackPointer(), top);
  // The popped short holds the pushed byte 0xFF and, in bits 8 to 15, whatever already lay on the
  // stack. So only the low byte and the untouched upper half are checked.
  EXPECT_EQ(Get32(100) & 0xFF, 0xFF);
  EXPECT_EQ(static_cast<std::uint32_t>(Get32(100)) >> 16, 0xFFFFu);
  EXPECT_EQ(Float(Get32(104)), 2.5f);
}

// The pops come off in reverse order: offset 112 gets the last push (1000) and offset 100 the
// first (0). A pushed 0 stays 0, a null pointer to its receiver, and does not become the start of
// script memory.
TEST_F(Engine, PushAddressGivesExactMachineAddresses) {
  ScriptWriter w;
  w.Op("PUSH_ADDRESS", kInt, {Imm(0)})
      .Op("PUSH_ADDRESS", kInt, {Imm(5)})   // script memory offset 5, not register r5
      .Op("PUSH_ADDRESS", kInt, {Imm(-4)})  // frame slot -4
      .Op("PUSH_ADDRESS", kInt, {Imm(1000)})
      .Op("POP", kInt, {Dir(112)})
      .Op("POP", kInt, {Dir(108)})
      .Op("POP", kInt, {Dir(104)})
      .Op("POP", kInt, {Dir(100)});
  // The outermost frame hangs from the end of memory, so slot -4 lies at the memory size less 4.
  RunCode(w, 8, 0);
  const std::int64_t top = engine_->MemorySize();
  auto addr = [&](std::int64_t off) {
    // Stack slots hold 32 bits. Cutting an address down to them loses nothing only because script
    // memory lies in the low address range, which the last check confirms.
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(Mem() + off));
  };
  EXPECT_EQ(Get32(100), 0);
  EXPECT_EQ(Get32(104), addr(5));
  EXPECT_EQ(Get32(108), addr(top - 4));
  EXPECT_EQ(Get32(112), addr(1000));
  MessageBuf<0> ask(MSG_SCRIPT_GET_MEMORY);
  EXPECT_EQ(bus_.Send(&ask), reinterpret_cast<MsgWord>(Mem()));
  EXPECT_TRUE(plat::IsLowRange(Mem(), static_cast<std::size_t>(engine_->MemorySize())));
}

// Each entry is a fragment that must fault. The loop appends RETURN 5, so an answer of 0 shows
// that the script stopped before its end.
TEST_F(Engine, StackAndMemoryFaultsStopOnlyThatScript) {
  struct Bad {
    const char* what;
    ScriptWriter w;
  };
  std::vector<Bad> bad;
  bad.push_back({"pop past the top", ScriptWriter().Op("POP", kInt, {Reg(1)})});
  bad.push_back({"drop past the top", ScriptWriter().Op("DROP", kInt, {Imm(1)})});
  bad.push_back({"drop below the bottom", ScriptWriter().Op("DROP", kInt, {Imm(-100000)})});
  // With 8000 bytes of memory, a 4-byte write at 7998 starts inside and ends two bytes outside.
  // Checking the start offset alone would let it through.
  bad.push_back({"write past memory", ScriptWriter().Op("MOVE", kInt, {Dir(8000 - 2), Imm(1)})});
  bad.push_back({"far memory", ScriptWriter().Op("MOVE", kInt, {Dir(0x7FFFFFF0), Imm(1)})});
  bad.push_back({"frame slot below memory", ScriptWriter().Op("MOVE", kInt, {Dir(-100000), Imm(1)})});
  bad.push_back(
      {"indirect through garbage",
       ScriptWriter().Op("MOVE", kInt, {Dir(100), Imm(-0x40000000)}).Op("MOVE", kInt, {Ind(100), Imm(1)})});
  bad.push_back({"push address outside", ScriptWriter().Op("PUSH_ADDRESS", kInt, {Imm(0x7FFFFF00)})});
  // Three registers from r95 on would be r95, r96 and r97, one too many.
  bad.push_back({"register run past r96", ScriptWriter().Op("STRING_NEW", kStr, {Reg(95), Imm(3)})});
  bad.push_back({"operands past the end", ScriptWriter().Raw(std::string("\x04\x22\x02\x01\x00", 5))});
  bad.push_back({"opcode without its type byte", ScriptWriter().Op("NOP", kNone).Raw("\x04")});
  // The outermost run starts with nothing pushed, so ten arguments would be read from beyond the
  // end of memory.
  bad.push_back({"send more than the stack", ScriptWriter().Op("SEND", kInt, {Imm(5), Imm(10)})});
  bad.push_back({"stack overflow",
                 ScriptWriter().Label("top").Op("PUSH", kInt, {Imm(1)}).Op("JUMP", kInt, {To("top")})});
  ScriptWriter good;
  good.Op("RETURN", kInt, {Imm(77)});
  Add(2, good);
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    const auto faults = engine_->Faults();
    const std::int32_t top = engine_->StackPointer();
    b.w.Op("RETURN", kInt, {Imm(5)});
    EXPECT_EQ(RunCode(b.w), 0);
    EXPECT_EQ(engine_->Faults(), faults + 1);
    // Frame and pushed values are given back even when a script stops midway; otherwise each bad
    // script would leave less stack for the next.
    EXPECT_EQ(engine_->StackPointer(), top);
    EXPECT_EQ(Run(2), 77);  // the plug-in keeps working
  }
}

TEST_F(Engine, ScriptMayReachABufferOfTheArenaByOffset) {
  // A buffer a message handed over, turned into a script-memory offset as
  // the event processor does.
  // Negative offsets name frame slots, so take a block above script memory.
  std::vector<plat::LowBlock> blocks;
  std::int64_t off = 0;
  // Offsets up to 96 would name registers, so the block must start above them. The blocks all stay
  // held: one given back could be handed out again at the same place. After 64 tries the loop
  // gives up and the assertion reports it.
  while (off <= 96 && blocks.size() < 64) {
    blocks.emplace_back(std::size_t{1} << 20);
    off = reinterpret_cast<std::intptr_t>(blocks.back().get()) - reinterpret_cast<std::intptr_t>(Mem());
  }
  ASSERT_GT(off, 96);
  const plat::LowBlock& buf = blocks.back();
  ScriptWriter w;
  w.Op("MOVE", kInt, {Dir(static_cast<std::int32_t>(off)), Imm(1234)}).Op("RETURN", kInt, {Imm(1)});
  EXPECT_EQ(RunCode(w), 1);
  EXPECT_EQ(*buf.As<std::int32_t>(), 1234);
  ScriptWriter past;  // 4 bytes at its last 2 are not the buffer's
  past.Op("MOVE", kInt, {Dir(static_cast<std::int32_t>(off + (1 << 20) - 2)), Imm(1)})
      .Op("RETURN", kInt, {Imm(1)});
  EXPECT_EQ(RunCode(past), 0);
}

// ---- runs, frames and calls ----

TEST_F(Engine, RecordArgumentsArriveInFrameSlots) {
  ScriptWriter w;
  w.Op("MOVE", kInt, {Dir(100), Dir(-4)})
      .Op("MOVE", kInt, {Dir(104), Dir(-8)})
      .Op("MOVE", kInt, {Dir(108), Dir(-12)})  // a local: zeroed
      .Op("MOVE", kInt, {Dir(-12), Imm(3)})
      .Op("RETURN", kInt, {Imm(9)});
  // Of the 12 frame bytes 8 are arguments: the record's first argument lands at -4, the second at
  // -8, and -12 is the one local.
  Add(4, w, 12, 8);
  const std::int32_t top = engine_->StackPointer();
  Set32(top - 12, 55);  // stale bytes where the local will be
  EXPECT_EQ(Run(4, {5, 7}), 9);
  EXPECT_EQ(Get32(100), 5);
  EXPECT_EQ(Get32(104), 7);
  // Without clearing, this would be the 55 planted above. The script copies the local before it
  // stores 3 there.
  EXPECT_EQ(Get32(108), 0);
  EXPECT_EQ(engine_->StackPointer(), top);
}

TEST_F(Engine, CallsPassArgumentsAndResults) {
  // Script 10: returns arg1 * 10 + arg2 (A = 8: arg1 at -4, arg2 at -8).
  ScriptWriter callee;
  callee.Op("MOVE", kInt, {Reg(1), Dir(-4)})
      .Op("MUL", kInt, {Reg(1), Imm(10)})
      .Op("ADD", kInt, {Reg(1), Dir(-8)})
      .Op("RETURN", kInt, {Reg(1)});
  Add(10, callee, 8, 8);
  ScriptWriter caller;
  // CALL leaves its arguments on the stack, so the 3 and the 4 serve three calls in a row until
  // DROP removes them. The callee computes in its own r1, so the -1 set here must survive to the
  // end.
  caller.Op("MOVE", kInt, {Reg(1), Imm(-1)})
      .Op("PUSH", kInt, {Imm(3)})
      .Op("PUSH", kInt, {Imm(4)})
      .Op("CALL", kInt, {Imm(10), Imm(2), Dir(100)})  // argc given
      .Op("CALL", kInt, {Imm(10), Dir(104)})          // 2 operands: A bytes from the top
      .Op("CALL", kInt, {Imm(10)})                    // 1 operand: no result stored
      .Op("DROP", kInt, {Imm(2)})
      .Op("PUSH", kInt, {Imm(6)})
      .Op("CALL", kInt, {Imm(10), Imm(1), Dir(108)})  // argc 1: -8 is what lay below (the 4)
      .Op("DROP", kInt, {Imm(1)})
      .Op("RETURN", kInt, {Reg(1)});  // the caller's registers are its own
  EXPECT_EQ(RunCode(caller), -1);
  // The value pushed first is arg1: 3 * 10 + 4.
  EXPECT_EQ(Get32(100), 34);
  EXPECT_EQ(Get32(104), 34);
  // The 6 took the slot of the dropped 3, and the 4 still lies in the slot below: 6 * 10 + 4.
  // Argument slots are not cleared as locals are, even when fewer arguments are passed than the
  // script declares.
  EXPECT_EQ(Get32(108), 64);
  MessageBuf<0> frame(MSG_SCRIPT_GET_FRAME);
  EXPECT_EQ(bus_.Send(&frame), engine_->MemorySize());
}

TEST_F(Engine, CallResultsInRegistersAndMissingScriptsGiveZero) {
  ScriptWriter callee;
  callee.Op("RETURN", kInt, {Dir(-4)});
  Add(10, callee, 4, 4);
  ScriptWriter caller;
  caller.Op("MOVE", kInt, {Reg(3), Imm(123)})
      .Op("PUSH", kInt, {Imm(6)})
      .Op("CALL", kInt, {Imm(10), Imm(1), Reg(2)})
      .Op("PUSH", kInt, {Imm(555)})  // a stale value where the result goes
      .Op("DROP", kInt, {Imm(1)})
      .Op("CALL", kInt, {Imm(999), Imm(0), Reg(3)})
      .Op("MUL", kInt, {Reg(2), Imm(1000)})
      .Op("ADD", kInt, {Reg(2), Reg(3)})
      .Op("RETURN", kInt, {Reg(2)});
  // r2 gets 6 from script 10 and r3 gets 0 from the script that does not exist: 6 * 1000 + 0. Had
  // r3 kept its old value the answer would be 6123, and with the stale stack value 6555.
  EXPECT_EQ(RunCode(caller), 6000);
}

TEST_F(Engine, StackPointerDuringARunIsTheCallees) {
  std::vector<MsgWord> seen;
  // The question is asked from inside the script's SEND, while its frame is still on the stack.
  bus_.SetAnswer(5000, [&](MessageRecord*, MsgWord*) {
    MessageBuf<0> ask(MSG_SCRIPT_GET_STACK);
    seen.push_back(bus_.Send(&ask));
  });
  ScriptWriter w;
  w.Op("SEND", kInt, {Imm(5000), Imm(0)});
  Add(3, w, 20, 8);
  const std::int32_t top = engine_->StackPointer();
  Run(3, {1, 2});
  ASSERT_EQ(seen.size(), 1u);
  // The 20 frame bytes already include the 8 of arguments, so the pointer is 20 below the top and
  // not 28.
  EXPECT_EQ(seen[0], top - 20);
}

// Each way of stopping is said once on stderr, naming the script.
TEST_F(Engine, RunawayRecursionStopsAtTheDepthLimit) {
  testkit::TraceCapture trace(0);
  ScriptWriter w;  // calls itself with no frame at all, so the stack never grows
  w.Op("CALL", kInt, {Imm(1), Reg(1)}).Op("ADD", kInt, {Reg(1), Imm(1)}).Op("RETURN", kInt, {Reg(1)});
  // The call beyond the limit gives 0 and its caller carries on, so each level that ran adds 1 on
  // the way back and the answer is the number of levels. The same answer again shows that the
  // depth was counted down.
  EXPECT_EQ(RunCode(w), CScriptEngine::kMaxDepth);
  EXPECT_EQ(RunCode(w), CScriptEngine::kMaxDepth);
  ScriptWriter deep;  // recursion that eats the stack
  // Each level takes 400 bytes, the pushed argument being part of the callee's frame, so 8000
  // bytes hold no more than 20 levels.
  deep.Op("PUSH", kInt, {Imm(1)}).Op("CALL", kInt, {Imm(1), Imm(1), Reg(1)}).Op("RETURN", kInt, {Reg(1)});
  Add(1, deep, 400, 4);
  EXPECT_EQ(Run(1), 0);
  EXPECT_EQ(engine_->StackPointer(), engine_->MemorySize());
  // Three runs leave two lines: the second run into the depth limit adds none.
  EXPECT_EQ(
      trace.Of(0),
      (std::vector<std::string>{
          "script: it is called deeper than scripts may nest (in SCRP resource 1)",
          // the push that finds no room left on the stack
          "script: it stopped on bad byte code or a bad access at code offset 0 (in SCRP resource 1)"}));
}

// Runs started by messages while loads and runs are already nested as deep
// as they may go (a library's events cycling through scripts and loads):
// the run is refused like a missing script, and nothing is left held.
TEST_F(Engine, RunsBeyondTheSharedDepthLimitAreRefused) {
  ScriptWriter w;
  w.Op("RETURN", kInt, {Imm(6)});
  Add(4, w, 0, 0);
  std::vector<std::unique_ptr<plat::CallDepthScope>> held;
  // Takes all levels but one, so that the next run gets the last.
  while (plat::CallDepth() < plat::kMaxCallDepth - 1)
    held.push_back(std::make_unique<plat::CallDepthScope>());
  EXPECT_EQ(Run(4), 6);  // the last level left
  held.push_back(std::make_unique<plat::CallDepthScope>());
  const auto faults = engine_->Faults();
  const std::int32_t top = engine_->StackPointer();
  EXPECT_EQ(Run(4), 0);
  EXPECT_EQ(engine_->Faults(), faults + 1);
  EXPECT_EQ(engine_->StackPointer(), top);
  held.clear();
  // Zero only if neither the accepted runs nor the refused one kept a level.
  EXPECT_EQ(plat::CallDepth(), 0);
  EXPECT_EQ(Run(4), 6);
}

// ---- sending ----

TEST_F(Engine, SendBuildsTheRecordFromTheStackDeepestFirst) {
  std::vector<MsgWord> args;
  std::int32_t size = 0;
  // Called for both sends, so size ends as that of the second message, the one without arguments;
  // the log keeps the arguments of both.
  bus_.SetAnswer(6000, [&](MessageRecord* m, MsgWord* r) {
    size = m->size;
    args.assign(m->Args(), m->Args() + m->count);
    *r = -77;
  });
  ScriptWriter w;
  w.Op("PUSH", kInt, {Imm(1)})
      .Op("PUSH", kInt, {Imm(-2)})
      .Op("PUSH_ADDRESS", kInt, {Imm(200)})
      .Op("SEND", kInt, {Imm(6000), Imm(3), Reg(1)})
      .Op("SEND", kInt, {Imm(6000), Imm(0)})  // 2 operands: no result stored
      .Op("DROP", kInt, {Imm(3)})
      .Op("RETURN", kInt, {Reg(1)});
  EXPECT_EQ(RunCode(w), -77);
  const auto sent = bus_.LogOf(6000);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].args.size(), 3u);
  EXPECT_EQ(sent[0].args[0], 1);
  EXPECT_EQ(sent[0].args[1], -2);  // sign-extended to the whole word
  // The stack slot has 32 bits, yet the answerer gets a whole pointer, because script memory lies
  // at low addresses.
  EXPECT_EQ(sent[0].args[2], reinterpret_cast<MsgWord>(Mem() + 200));
  EXPECT_TRUE(sent[1].args.empty());
  EXPECT_EQ(size, MessageRecord::SizeFor(0));
}

TEST_F(Engine, AnAnswererWritesThroughAPushedAddress) {
  bus_.SetAnswer(6001, [](MessageRecord* m, MsgWord* r) {
    auto* out = m->PtrArg<std::int32_t>(0);  // a whole pointer, usable as it is
    *out = 4321;
    *r = 1;
  });
  ScriptWriter w;
  w.Op("PUSH_ADDRESS", kInt, {FrameAddr(-4)})
      .Op("SEND", kInt, {Imm(6001), Imm(1), Reg(2)})
      .Op("DROP", kInt, {Imm(1)})
      .Op("RETURN", kInt, {Dir(-4)});
  // The 4-byte frame keeps slot -4 apart from the pushes. With no frame the pushed address would
  // itself lie in that slot and be overwritten by the answerer.
  EXPECT_EQ(RunCode(w, 4, 0), 4321);
}

// ---- the engine's messages ----

TEST_F(Engine, FinishedGoesOutOnceWhenTheOutermostRunEnds) {
  ScriptWriter inner;
  inner.Op("RETURN", kInt, {Imm(2)});
  Add(20, inner);
  ScriptWriter outer;  // runs script 20 through the bus, as a bound message would
  // The second argument is a null record, so script 20 runs without arguments.
  outer.Op("PUSH", kInt, {Imm(20)})
      .Op("PUSH", kInt, {Imm(0)})
      .Op("SEND", kInt, {Imm(MSG_SCRIPT_RUN), Imm(2), Reg(1)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("RETURN", kInt, {Reg(1)});
  Add(21, outer);
  bus_.ClearLog();
  EXPECT_EQ(Run(21), 2);
  std::vector<std::int32_t> ids;
  for (const auto& s : bus_.Log()) ids.push_back(s.id);
  // The inner run ends while script 21 is still running and sends no notice of its own; the one at
  // the end belongs to script 21.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{MSG_SCRIPT_RUN, MSG_SCRIPT_RUN, MSG_SCRIPT_FINISHED}));
  EXPECT_EQ(engine_->RunDepth(), 0);
}

TEST_F(Engine, ARunSentByAScriptTakesTheRecordItBuilt) {
  ScriptWriter inner;  // answers its two arguments' difference
  inner.Op("MOVE", kInt, {Reg(1), Dir(-4)}).Op("SUB", kInt, {Reg(1), Dir(-8)}).Op("RETURN", kInt, {Reg(1)});
  Add(20, inner, 8, 8);
  ScriptWriter outer;  // a 32-bit record {size 20, id 17, count 2, 50, 8} at offset 300
  // The size counts three 4-byte header words and two 4-byte arguments: 12 + 8 = 20. SEND does not
  // pop, so the script number and the address are pushed once and serve both sends.
  outer.Op("MOVE", kInt, {Dir(300), Imm(20)})
      .Op("MOVE", kInt, {Dir(304), Imm(17)})
      .Op("MOVE", kInt, {Dir(308), Imm(2)})
      .Op("MOVE", kInt, {Dir(312), Imm(50)})
      .Op("MOVE", kInt, {Dir(316), Imm(8)})
      .Op("PUSH", kInt, {Imm(20)})
      .Op("PUSH_ADDRESS", kInt, {Imm(300)})
      .Op("SEND", kInt, {Imm(MSG_SCRIPT_RUN), Imm(2), Dir(400)})
      .Op("MOVE", kInt, {Dir(308), Imm(0x7FFFFFF)})  // a count that runs out of the arena
      .Op("SEND", kInt, {Imm(MSG_SCRIPT_RUN), Imm(2), Reg(1)})
      .Op("RETURN", kInt, {Imm(-1)});
  Add(21, outer);
  bus_.ClearLog();
  EXPECT_EQ(Run(21), 0);  // the second send stops the script
  EXPECT_EQ(Get32(400), 42);
  // One is the test's own run of script 21, the other the first send. The send with the huge count
  // is refused before it reaches the bus.
  EXPECT_EQ(bus_.LogOf(MSG_SCRIPT_RUN).size(), 2u);
}

TEST_F(Engine, InitSizesMemoryFromTheSettings) {
  testkit::FakeBus other;
  std::map<std::string, std::int32_t> settings{{"ScriptStack", 1000}, {"ScriptMem", 3000}};
  // The map is captured by reference, so refilling it further down changes what the second start
  // reads. A key that is not listed gets the default passed in the message.
  other.SetAnswer(MSG_INI_GET_INT, [&](MessageRecord* m, MsgWord* r) {
    *r = settings.count(m->PtrArg<const char>(1)) ? settings[m->PtrArg<const char>(1)] : m->Arg(2);
  });
  CScriptEngine e;
  EXPECT_EQ(e.MemorySize(), 8000);
  ASSERT_TRUE(e.Init(&other));
  // 3000 of memory plus 1000 of stack. The pointer starts at the end because the stack grows
  // downwards.
  EXPECT_EQ(e.MemorySize(), 4000);
  EXPECT_EQ(e.StackPointer(), 4000);
  EXPECT_TRUE(other.IsSubscribed(&e, MSG_SCRIPT_RUN));
  EXPECT_TRUE(other.IsSubscribed(&e, MSG_SCRIPT_GET_STACK));
  EXPECT_TRUE(other.IsSubscribed(&e, MSG_STRING_SET_TEXT));
  EXPECT_TRUE(other.IsSubscribed(&e, MSG_RESOURCE_UNLOADED));
  e.DeInit();
  EXPECT_FALSE(other.IsSubscribed(&e, MSG_SCRIPT_RUN));
  EXPECT_FALSE(other.IsSubscribed(&e, MSG_RESOURCE_LOADED));

  settings = {{"ScriptStack", -5}, {"ScriptMem", std::numeric_limits<std::int32_t>::max()}};
  ASSERT_TRUE(e.Init(&other));  // sizes that cannot work fall back to the defaults
  EXPECT_EQ(e.MemorySize(), 8000);
  e.DeInit();
  EXPECT_FALSE(e.Init(nullptr));
  EXPECT_STREQ(e.GetName(), "ScriptEngine");
}

TEST_F(Engine, UnknownIdsAreNotHandled) {
  MessageBuf<0> m(12345);
  MsgWord r = 0;
  EXPECT_EQ(engine_->HandleMessage(&m, &r), 0);
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(777), MsgWord{0});  // null record, missing script
  // The return value says that the message was handled, even though the script does not exist; the
  // script's answer is the separate result.
  EXPECT_EQ(engine_->HandleMessage(&run, &r), 1);
  EXPECT_EQ(r, 0);
}

// ---- malformed resources ----

TEST_F(Engine, MalformedScriptResourcesRunNothing) {
  // The code first writes 1 to offset 100, so a 0 left there shows that not even its first
  // instruction ran.
  const std::string code =
      ScriptWriter().Op("MOVE", kInt, {Dir(100), Imm(1)}).Op("RETURN", kInt, {Imm(5)}).Code();
  auto word = [](std::int32_t v) { return le::Bytes32(static_cast<std::uint32_t>(v)); };
  // The length word does not count itself: a right one is 12, for the three header words after it,
  // plus the code size. Frame size and argument size are the third and fourth words.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"short header", word(12)},
      {"length past the data",
       word(12 + static_cast<std::int32_t>(code.size()) + 1) + word(0) + word(0) + word(0) + code},
      {"length below the header", word(4) + word(0) + word(0) + word(0) + code},
      {"negative frame",
       word(12 + static_cast<std::int32_t>(code.size())) + word(0) + word(-8) + word(0) + code},
      {"negative arguments",
       word(12 + static_cast<std::int32_t>(code.size())) + word(0) + word(0) + word(-4) + code},
      {"frame larger than memory", ScriptWriter::Wrap(code, 1 << 30, 0)},
      {"arguments above memory", ScriptWriter::Wrap(code, 0, -0x7FFFFFF0)},
  };
  for (const auto& [what, bytes] : bad) {
    SCOPED_TRACE(what);
    Set32(100, 0);
    bus_.AddResource(30, kScrp, bytes);
    EXPECT_EQ(Run(30), 0);
    EXPECT_EQ(Get32(100), 0);
    // The bytes must be released on refusal too, not only after a run.
    EXPECT_EQ(bus_.References(30, kScrp), 0);
  }
  // Well-formed bytes under the same id run, so the refusals left nothing behind that blocks it.
  bus_.AddResource(30, kScrp, ScriptWriter::Wrap(code));
  EXPECT_EQ(Run(30), 5);
  EXPECT_EQ(bus_.References(30, kScrp), 0);
}

// ---- script variables ----

TEST_F(Engine, StringVariablesGetTheirStringsWhenLoaded) {
  testkit::FakeBus other;
  CScriptEngine e;  // with the plug-in's own store
  ASSERT_TRUE(e.Init(&other));
  auto word = [](std::int32_t v) { return le::Bytes32(static_cast<std::uint32_t>(v)); };
  // The last two words ask for three variables from offset 4000 on, 4 bytes each: 4000, 4004 and
  // 4008.
  other.AddResource(7, FourCC("VARI"), word(0) + word(8) + word(3) + word(4000));
  MessageBuf<3> loaded(MSG_RESOURCE_LOADED, IntWord(7), IntWord(static_cast<std::int32_t>(FourCC("VARI"))),
                       MsgWord{0});
  other.Send(&loaded);
  auto slot = [&](int off) {
    std::int32_t v;
    std::memcpy(&v, e.Memory() + off, 4);
    return v;
  };
  EXPECT_NE(slot(4000), 0);
  EXPECT_NE(slot(4004), 0);
  EXPECT_NE(slot(4008), 0);
  MessageBuf<3> unloaded(MSG_RESOURCE_UNLOADED, IntWord(7),
                         IntWord(static_cast<std::int32_t>(FourCC("VARI"))), MsgWord{0});
  other.Send(&unloaded);
  // Unloading sets the slots back to 0, so no stale string index stays in script memory.
  EXPECT_EQ(slot(4000), 0);
  EXPECT_EQ(slot(4008), 0);
  EXPECT_EQ(other.References(7, FourCC("VARI")), 0);
  e.DeInit();
}

}  // namespace
}  // namespace scripttest
