// The script plug-in, loaded as the player loads it, when memory runs out:
// a run whose allocation fails (decoding a program, a long message, a nested
// call) answers 0 and leaves the engine as it was, and the next run works.
// A program of its own: it replaces the allocation functions.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "testkit/failing_allocator.h"
#include "testkit/loaded_plugin.h"
#include "testkit/low_resources.h"
#include "testkit/script_writer.h"
#include "testkit/trace_capture.h"

namespace {

using namespace testkit;

constexpr std::uint32_t kScrp = FourCC("SCRP");
constexpr std::int32_t kSum = 36001;  // any message a script sends
constexpr std::int32_t kArgs = 20;    // more than a message built on the stack holds

// Answers the sum of the arguments and counts the end notices, allocating
// nothing.
class Service final : public CSubscriber {
 public:
  const char* GetName() override { return "service"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    if (msg->id == MSG_SCRIPT_FINISHED) {
      ++finished;
      return 1;
    }
    MsgWord sum = 0;
    for (std::int32_t i = 0; i < msg->count; ++i) sum += msg->Arg(i);
    *result = sum;
    return 1;
  }
  bool Init(CDispatcher* bus) override {
    bus->Subscribe(this, kSum, 0);
    bus->Subscribe(this, MSG_SCRIPT_FINISHED, 0);
    return true;
  }
  int finished = 0;
};

MsgWord Ask(CMessageBus& bus, std::int32_t id, std::int32_t script = 0) {
  MessageBuf<0> none(17);
  MessageBuf<2> m(id, IntWord(script), PtrWord(&none));
  return bus.Send(&m);
}

TEST(ScriptAllocation, AFailedRunAnswersZeroLeavesTheEngineAsItWasAndTheNextRunWorks) {
  CMessageBus bus;
  LowResources resources;
  bus.SetResourceProvider(&resources);
  Service service;
  service.Init(&bus);

  // Script 6 doubles its argument. Each of the scripts 1000 and up sends
  // kSum with 1..20, calls script 6 with the sum and answers what it
  // answers: 420. Every attempt below runs a script not decoded before.
  ScriptWriter dbl;
  dbl.Op("MOVE", kInt, {Reg(1), Dir(-4)}).Op("ADD", kInt, {Reg(1), Reg(1)}).Op("RETURN", kInt, {Reg(1)});
  resources.Add(6, kScrp, dbl.Build(4, 4));
  ScriptWriter main;
  for (std::int32_t i = 1; i <= kArgs; ++i) main.Op("PUSH", kInt, {Imm(i)});
  main.Op("SEND", kInt, {Imm(kSum), Imm(kArgs), Reg(3)})
      .Op("DROP", kInt, {Imm(kArgs)})
      .Op("PUSH", kInt, {Reg(3)})
      .Op("CALL", kInt, {Imm(6), Imm(1), Reg(2)})
      .Op("DROP", kInt, {Imm(1)})
      .Op("RETURN", kInt, {Reg(2)});
  constexpr int kScripts = 400;
  for (int k = 0; k < kScripts; ++k) resources.Add(1000 + static_cast<std::uint32_t>(k), kScrp, main.Build());

  std::string error;
  auto plugin = LoadedPlugin::Open("script.dll", &error);
  ASSERT_TRUE(plugin) << error;
  ASSERT_TRUE(plugin->init(&bus));
  const MsgWord idle_stack = Ask(bus, MSG_SCRIPT_GET_STACK);

  TraceCapture capture(plat::kTraceErrors);
  MsgWord answer = 0;
  int finished_before = 0, stopped = 0;
  const int attempts = SweepAllocationFailures(
      [&](int k) {
        finished_before = service.finished;
        answer = Ask(bus, MSG_SCRIPT_RUN, 1000 + k);
      },
      [&](int k, bool failed) {
        SCOPED_TRACE(k);
        if (capture.Stopped(MSG_SCRIPT_RUN, "ScriptEngine")) {
          ++stopped;
          EXPECT_EQ(answer, 0);
        }
        if (!failed) {
          EXPECT_EQ(answer, 420);
        }
        // As it was: the stack, the references to script bytes; the run
        // has ended all the same.
        EXPECT_EQ(Ask(bus, MSG_SCRIPT_GET_STACK), idle_stack);
        EXPECT_EQ(resources.References(), 0);
        EXPECT_EQ(service.finished, finished_before + 1);
        // And it runs again.
        EXPECT_EQ(Ask(bus, MSG_SCRIPT_RUN, 1000 + k), 420);
        capture.Clear();
      });
  EXPECT_GT(attempts, 0);
  EXPECT_LT(attempts, kScripts);
  EXPECT_GT(stopped, 0);

  plugin->deinit();
}

}  // namespace
