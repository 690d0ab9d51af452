// Scripts driven through the bus as the product drives them: a timer's
// MSG_SCRIPT_RUN, and a bound message whose pointer argument becomes a
// script-memory offset.
#include "platform/lowmem.h"
#include "plugins/script/tests/script_fixture.h"

namespace scripttest {
namespace {

constexpr std::int32_t kTimer = 17;
constexpr std::int32_t kSetSpritePos = 35100;  // any service a script drives

TEST_F(ScriptFixture, TimerRunsAScriptThatSendsAndCalls) {
  // Script 6 doubles its argument.
  ScriptWriter dbl;
  dbl.Op("MOVE", kInt, {Reg(1), Dir(-4)}).Op("ADD", kInt, {Reg(1), Reg(1)}).Op("RETURN", kInt, {Reg(1)});
  Add(6, dbl, 4, 4);
  // Script 5, run by a timer with the timer record's index as its argument:
  // sends {sprite 12, x = 2 * index} and answers what the service answered.
  ScriptWriter tick;
  tick.Op("PUSH", kInt, {Dir(-4)})
      .Op("CALL", kInt, {Imm(6), Imm(1), Reg(2)})
      .Op("DROP", kInt, {Imm(1)})
      .Op("PUSH", kInt, {Imm(12)})
      .Op("PUSH", kInt, {Reg(2)})
      .Op("SEND", kInt, {Imm(kSetSpritePos), Imm(2), Reg(3)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("RETURN", kInt, {Reg(3)});
  Add(5, tick, 4, 4);
  bus.SetAnswer(kSetSpritePos, [](MessageRecord* m, MsgWord* r) { *r = m->Arg(0) + m->Arg(1); });

  MessageBuf<1> timer(kTimer, IntWord(3));  // built, not sent, by the frame loop
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(5), PtrWord(&timer));
  bus.ClearLog();
  EXPECT_EQ(bus.Send(&run), 18);
  const auto& log = bus.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].id, kSetSpritePos);
  EXPECT_EQ(log[1].args, (std::vector<MsgWord>{12, 6}));
  EXPECT_EQ(log[2].id, MSG_SCRIPT_FINISHED);
  EXPECT_EQ(engine->StackPointer(), engine->MemorySize());
  EXPECT_EQ(bus.References(5, kScrp), 0);
  EXPECT_EQ(bus.References(6, kScrp), 0);
}

// What an event binding does with a flagged argument: the pointer becomes
// an offset from script memory, and the script writes through it.
class BindingStandIn : public CSubscriber {
 public:
  BindingStandIn(CDispatcher* bus, std::int32_t id, std::int32_t script) : bus_(bus), script_(script) {
    bus_->Subscribe(this, static_cast<std::uint32_t>(id), 0);
  }
  const char* GetName() override { return "binding"; }
  bool Init(CDispatcher*) override { return true; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    MessageBuf<0> ask(MSG_SCRIPT_GET_MEMORY);
    if (msg->Arg(0) != 0) msg->Args()[0] -= bus_->Send(&ask);
    MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(script_), PtrWord(msg));
    *result = bus_->Send(&run);
    return 1;
  }

 private:
  CDispatcher* bus_;
  std::int32_t script_;
};

TEST_F(ScriptFixture, ABoundMessageLetsTheScriptFillTheSendersBuffer) {
  constexpr std::int32_t kReadData = 37315;
  BindingStandIn binding(&bus, kReadData, 8);
  // Script 8 (arguments: buffer offset, byte count): writes count in the
  // buffer's first word and 7 in its second, answers the count.
  ScriptWriter fill;
  fill.Op("MOVE", kInt, {Ind(-4), Dir(-8)})
      .Op("MOVE", kInt, {Reg(1), Dir(-4)})
      .Op("ADD", kInt, {Reg(1), Imm(4)})
      .Op("MOVE", kInt, {Ind(1), Imm(7)})
      .Op("RETURN", kInt, {Dir(-8)});
  Add(8, fill, 8, 8);
  std::vector<plat::LowBlock> blocks;  // a buffer above script memory
  while (blocks.empty() || blocks.back().as<std::uint8_t>() < Mem()) blocks.emplace_back(std::size_t{1} << 20);
  auto* buf = blocks.back().as<std::int32_t>();
  MessageBuf<2> read(kReadData, PtrWord(buf), IntWord(8));
  EXPECT_EQ(bus.Send(&read), 8);
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(buf[1], 7);
  bus.Unsubscribe(&binding, kReadData, 0);
}

}  // namespace
}  // namespace scripttest
