// Send on a table of about 1000 subscriptions, beside the anchor of calling
// one handler directly through its virtual table (a floor). Target
// (docs/PERFORMANCE.md's table): under 20 ns per Send.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "player/message_bus.h"

namespace {

// Adds the message's first argument to the caller's result, so each handler does a little work
// that the compiler cannot drop.
class Adder final : public CSubscriber {
 public:
  explicit Adder(CDispatcher* bus = nullptr, std::int32_t nested = 0) : bus_(bus), nested_(nested) {}
  const char* GetName() override { return "adder"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    *result += msg->Arg(0);
    // Zero means no nested send, and bus_ is used only in this branch, so it may stay null for
    // plain adders. For kNested sent with 1, this handler adds 1 and then sends kOne with 2 from
    // inside the outer Send.
    if (nested_) {
      MessageBuf<1> inner(nested_, IntWord(2));
      *result += bus_->Send(&inner);
    }
    return 1;
  }
  bool Init(CDispatcher*) override { return true; }

 private:
  CDispatcher* bus_;
  std::int32_t nested_;
};

constexpr std::int32_t kOne = 35500;     // one subscriber
constexpr std::int32_t kTwo = 40210;     // two subscribers
constexpr std::int32_t kNested = 44010;  // one subscriber that sends kOne

// About 1000 subscriptions spread over the product's id families.
struct Table {
  CMessageBus bus;
  // The bus is handed raw pointers, so each filler lives on the heap and keeps its address when
  // the vector grows.
  std::vector<std::unique_ptr<Adder>> filler;
  Adder one, two_a, two_b;
  // Keeps the address of this table's own bus, so a Table must stay where it was built.
  Adder nesting{&bus, kOne};
  Table() {
    // First and last id of each family; counted inclusively they span 996 ids, and the four single
    // subscriptions below bring that to 1000.
    const std::uint32_t families[][2] = {{1, 99},        {35002, 35189}, {35321, 35322}, {37001, 37005},
                                         {37200, 37203}, {37313, 37322}, {37500, 37509}, {40001, 40111},
                                         {40201, 40220}, {40400, 40421}, {50101, 50119}, {50201, 50216},
                                         {60000, 60489}};
    for (const auto& f : families) {
      filler.push_back(std::make_unique<Adder>());
      bus.Subscribe(filler.back().get(), f[0], f[1]);
    }
    bus.Subscribe(&one, kOne, 0);
    bus.Subscribe(&two_a, kTwo, 0);
    bus.Subscribe(&two_b, kTwo, 0);
    bus.Subscribe(&nesting, kNested, 0);
  }
};

void BM_DirectVirtualCall(benchmark::State& state) {
  Adder a;
  CSubscriber* s = &a;
  // Hides the object's real type from the compiler, which could otherwise turn the virtual call
  // into a direct or inlined one.
  benchmark::DoNotOptimize(s);
  MessageBuf<1> msg(kOne, IntWord(1));
  for (auto _ : state) {
    MsgWord result = 0;
    s->HandleMessage(&msg, &result);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel("floor: one virtual call, no table");
}
BENCHMARK(BM_DirectVirtualCall);

void SendTo(benchmark::State& state, std::int32_t id) {
  Table t;
  state.counters["entries"] = static_cast<double>(t.bus.EntryCount());
  CDispatcher* bus = &t.bus;
  benchmark::DoNotOptimize(bus);
  MessageBuf<1> msg(id, IntWord(1));
  // The table and message are built before the loop, so only Send is timed.
  for (auto _ : state) benchmark::DoNotOptimize(bus->Send(&msg));
}

void BM_SendOneSubscriber(benchmark::State& state) { SendTo(state, kOne); }
void BM_SendTwoSubscribers(benchmark::State& state) { SendTo(state, kTwo); }
void BM_SendNested(benchmark::State& state) { SendTo(state, kNested); }
// 36000 falls between the families ending at 35322 and starting at 37001, and matches no single
// id.
void BM_SendNobody(benchmark::State& state) { SendTo(state, 36000); }
BENCHMARK(BM_SendOneSubscriber);
BENCHMARK(BM_SendTwoSubscribers);
BENCHMARK(BM_SendNested);
BENCHMARK(BM_SendNobody);

}  // namespace

BENCHMARK_MAIN();
