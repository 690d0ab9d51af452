// Scripts driven through the bus as the product drives them: a timer's
// MSG_SCRIPT_RUN, a message bound by an event table, and the plug-in library
// loaded by name.
#include <string>
#include <utility>
#include <vector>

#include "platform/dynlib.h"
#include "platform/lowmem.h"
#include "plugins/script/event_processor.h"
#include "plugins/script/tests/script_fixture.h"
#include "testkit/script_resources.h"

namespace scripttest {
namespace {

constexpr std::int32_t kService = MSG_RENDER;  // stands for any service a script drives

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
      .Op("SEND", kInt, {Imm(kService), Imm(2), Reg(3)})
      .Op("DROP", kInt, {Imm(2)})
      .Op("RETURN", kInt, {Reg(3)});
  Add(5, tick, 4, 4);
  bus_.SetAnswer(kService, [](MessageRecord* m, MsgWord* r) { *r = m->Arg(0) + m->Arg(1); });

  MessageBuf<1> timer(MSG_TIMER, IntWord(3));  // built, not sent, by the frame loop
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(5), PtrWord(&timer));
  bus_.ClearLog();
  EXPECT_EQ(bus_.Send(&run), 18);
  const auto& log = bus_.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].id, kService);
  EXPECT_EQ(log[1].args, (std::vector<MsgWord>{12, 6}));
  EXPECT_EQ(log[2].id, MSG_SCRIPT_FINISHED);
  EXPECT_EQ(engine_->StackPointer(), engine_->MemorySize());
  EXPECT_EQ(bus_.References(5, kScrp), 0);
  EXPECT_EQ(bus_.References(6, kScrp), 0);
}

// The plug-in as the player binds it: its own string store and event
// processor. An "EVNT" table binds a data-stream request to a script, whose
// flagged buffer argument arrives as a script-memory offset.
TEST(ScriptPlugin, AnEventTableRunsAScriptOnAMessage) {
  constexpr std::int32_t kReadData = MSG_READ_DATA;
  testkit::FakeBus bus;
  CScriptEngine engine;
  ASSERT_TRUE(engine.Init(&bus));
  // Script 8 (handle, buffer offset, position, count): writes count and 7 into
  // the buffer and answers the count; script 9 answers -1.
  ScriptWriter fill;
  fill.Op("MOVE", kInt, {Ind(-8), Dir(-16)})
      .Op("MOVE", kInt, {Reg(1), Dir(-8)})
      .Op("ADD", kInt, {Reg(1), Imm(4)})
      .Op("MOVE", kInt, {Ind(1), Imm(7)})
      .Op("RETURN", kInt, {Dir(-16)});
  bus.AddResource(8, FourCC("SCRP"), fill.Build(16, 16));
  bus.AddResource(9, FourCC("SCRP"), ScriptWriter().Op("RETURN", kInt, {Imm(-1)}).Build());
  bus.AddResource(kReadData, FourCC("EVNT"), testkit::WriteEventTable({0, 0x40, 0, 0}, {{8, 5}, {9, 0}}));
  MessageBuf<3> loaded(MSG_RESOURCE_LOADED, IntWord(kReadData),
                       IntWord(static_cast<std::int32_t>(FourCC("EVNT"))), IntWord(1));
  bus.Send(&loaded);

  std::vector<plat::LowBlock> blocks;  // a buffer above script memory
  while (blocks.empty() || blocks.back().As<std::uint8_t>() < engine.Memory())
    blocks.emplace_back(std::size_t{1} << 20);
  auto* buf = blocks.back().As<std::int32_t>();
  MessageBuf<4> read(kReadData, IntWord(5), PtrWord(buf), IntWord(0), IntWord(8));
  bus.ClearLog();
  EXPECT_EQ(bus.Send(&read), 8);
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(buf[1], 7);
  EXPECT_EQ(bus.LogOf(MSG_SCRIPT_FINISHED).size(), 1u);
  MessageBuf<4> other(kReadData, IntWord(6), PtrWord(buf), IntWord(0), IntWord(8));
  EXPECT_EQ(bus.Send(&other), -1);  // the default entry
  engine.DeInit();
}

// A script bound to MSG_CONVERT_TEXT by a table that flags the text and the
// buffer: it answers the character count when no buffer is given, else it
// copies the text's bytes into the buffer as characters. The string literal
// of a second script goes through it, whatever sizes the settings give the
// script memory and whatever blocks were made before the engine, while
// many strings live: the literal gets its text, no other string changes.
TEST(ScriptPlugin, ABoundScriptReachesTheBuffersItIsGiven) {
  struct Sizes {
    std::int32_t mem, stack;
  };
  // The default sizes, the largest memory of 8 KiB and the next ones, a
  // large memory, and a small one under a large stack.
  const Sizes kSizes[] = {{6000, 2000}, {6192, 2000},    {6193, 2000},
                          {7000, 2000}, {1 << 20, 2000}, {100, 50000}};
  const std::string kText = "text from a literal";
  ScriptWriter convert;
  convert.Op("MOVE", kInt, {Reg(0), Dir(-12)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("copy")})
      .Op("RETURN", kInt, {Dir(-8)})
      .Label("copy")
      .Op("MOVE", kInt, {Reg(1), Dir(-4)})
      .Op("MOVE", kInt, {Reg(2), Dir(-12)})
      .Op("MOVE", kInt, {Reg(3), Dir(-8)})
      .Label("top")
      .Op("MOVE", kInt, {Reg(4), Imm(0)})
      .Op("MOVE", kByte, {Reg(4), Ind(1)})
      .Op("MOVE", kShort, {Ind(2), Reg(4)})
      .Op("ADD", kInt, {Reg(1), Imm(1)})
      .Op("ADD", kInt, {Reg(2), Imm(2)})
      .Op("DEC", kInt, {Reg(3)})
      .Op("MOVE", kInt, {Reg(0), Reg(3)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("RETURN", kInt, {Dir(-8)});
  // (handle, buffer, position, count): writes count and 7 into the buffer
  // and answers the count.
  ScriptWriter fill;
  fill.Op("MOVE", kInt, {Ind(-8), Dir(-16)})
      .Op("MOVE", kInt, {Reg(1), Dir(-8)})
      .Op("ADD", kInt, {Reg(1), Imm(4)})
      .Op("MOVE", kInt, {Ind(1), Imm(7)})
      .Op("RETURN", kInt, {Dir(-16)});
  ScriptWriter literal;
  literal.Op("STRING_NEW", kStr, {Reg(5)}).Literal(Reg(5), kText).Op("RETURN", kInt, {Reg(5)});

  for (const Sizes& sizes : kSizes) {
    SCOPED_TRACE(testing::Message() << "ScriptMem " << sizes.mem << ", ScriptStack " << sizes.stack);
    // Blocks of the sizes strings take, and one as large as the default
    // memory, made before the engine.
    std::vector<plat::LowBlock> before;
    for (std::size_t size : {16, 40, 100, 8000, 20000}) before.emplace_back(size);
    testkit::FakeBus bus;
    bus.SetAnswer(MSG_INI_GET_INT, [&sizes](MessageRecord* m, MsgWord* r) {
      const std::string key = m->PtrArg<const char>(1);
      *r = key == "ScriptMem" ? sizes.mem : key == "ScriptStack" ? sizes.stack : m->Arg(2);
    });
    // Another engine beside this one, and this one's memory made again by
    // a second start while the first block still lives.
    CScriptEngine other;
    ASSERT_TRUE(other.Init(&bus));
    other.DeInit();
    CScriptEngine engine;
    ASSERT_TRUE(engine.Init(&bus));
    engine.DeInit();
    ASSERT_TRUE(engine.Init(&bus));
    ASSERT_EQ(engine.MemorySize(), std::int64_t{sizes.mem} + sizes.stack);
    engine.SetStepLimit(1000000);
    bus.AddResource(20, kScrp, convert.Build(12, 12));
    bus.AddResource(21, kScrp, literal.Build());
    bus.AddResource(22, kScrp, fill.Build(16, 16));
    bus.AddResource(MSG_CONVERT_TEXT, FourCC("EVNT"),
                    testkit::WriteEventTable({kArgAddressFlag, 0, kArgAddressFlag}, {{20, 0}}));
    MessageBuf<3> loaded(MSG_RESOURCE_LOADED, IntWord(MSG_CONVERT_TEXT),
                         IntWord(static_cast<std::int32_t>(FourCC("EVNT"))), IntWord(1));
    bus.Send(&loaded);
    bus.AddResource(MSG_READ_DATA, FourCC("EVNT"),
                    testkit::WriteEventTable({0, kArgAddressFlag, 0, 0}, {{22, 0}}));
    MessageBuf<3> loaded_data(MSG_RESOURCE_LOADED, IntWord(MSG_READ_DATA),
                              IntWord(static_cast<std::int32_t>(FourCC("EVNT"))), IntWord(1));
    bus.Send(&loaded_data);

    // A data-stream read into a small block made before the engine.
    auto* buf = before[1].As<std::int32_t>();
    MessageBuf<4> read(MSG_READ_DATA, IntWord(5), PtrWord(buf), IntWord(0), IntWord(8));
    EXPECT_EQ(bus.Send(&read), 8);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 7);

    StoreView view{engine.Strings()->Store()};
    std::vector<std::pair<std::int32_t, std::u16string>> live;
    for (int i = 0; i < 1500; ++i) {
      std::u16string text(static_cast<std::size_t>(i % 40 + 1), static_cast<char16_t>(u'A' + i % 26));
      live.emplace_back(view.Make(text), text);
    }
    MessageBuf<0> timer(MSG_TIMER);
    MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(21), PtrWord(&timer));
    const auto made = static_cast<std::int32_t>(bus.Send(&run));
    EXPECT_EQ(view.Text(made), std::u16string(kText.begin(), kText.end()));
    std::size_t changed = 0;
    for (const auto& [index, text] : live) changed += view.Text(index) != text;
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(engine.Faults(), 0);
    engine.DeInit();
  }
}

TEST(ScriptPlugin, LibraryExportsTheEngine) {
  std::string error;
  auto lib = plat::DynLib::Open("script.dll", &error);
  ASSERT_TRUE(lib) << error;
  auto init = lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  auto deinit = lib->FindFunction<void (*)()>("DeInitSubscriber");
  auto name = lib->FindFunction<const char* (*)()>("GetName");
  ASSERT_TRUE(init && deinit && name);
  EXPECT_STREQ(name(), "ScriptEngine");
  testkit::FakeBus bus;
  ScriptWriter w;
  w.Op("RETURN", kInt, {Imm(12)});
  bus.AddResource(3, FourCC("SCRP"), w.Build());
  ASSERT_TRUE(init(&bus));
  MessageBuf<0> none(17);
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(3), PtrWord(&none));
  EXPECT_EQ(bus.Send(&run), 12);
  deinit();
  EXPECT_EQ(bus.Send(&run), 0);  // unsubscribed
}

}  // namespace
}  // namespace scripttest
