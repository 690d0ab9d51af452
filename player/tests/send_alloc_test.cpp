// A Send allocates nothing: not to find the subscribers of an id, not when
// handlers send again, not when they unsubscribe during the Send.
#include <gtest/gtest.h>

#include "player/message_bus.h"
#include "testkit/failing_allocator.h"

using testkit::FailingAllocator;

namespace {

// Answers, sends one nested message, and on request takes itself off.
class Handler final : public CSubscriber {
 public:
  Handler(CMessageBus* bus, std::int32_t nested) : bus_(bus), nested_(nested) {}
  const char* GetName() override { return "handler"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    ++calls;
    *result += msg->Arg(0);
    if (nested_) {
      MessageBuf<1> inner(nested_, IntWord(5));
      *result += bus_->Send(&inner);
    }
    if (leave) bus_->UnsubscribeAll(this);
    return 1;
  }
  bool Init(CDispatcher*) override { return true; }
  int calls = 0;
  bool leave = false;

 private:
  CMessageBus* bus_;
  std::int32_t nested_;
};

TEST(SendAllocation, SendAllocatesNothing) {
  CMessageBus bus;
  Handler filler(&bus, 0), outer(&bus, 20), inner(&bus, 0), second(&bus, 0);
  bus.Subscribe(&filler, 1000, 1999);
  bus.Subscribe(&outer, 10, 0);
  bus.Subscribe(&second, 10, 0);
  bus.Subscribe(&inner, 20, 0);

  MessageBuf<1> msg(10, IntWord(1));
  FailingAllocator::ResetCount();
  MsgWord r1 = bus.Send(&msg);  // two subscribers, one nested Send
  MessageBuf<1> none(5, IntWord(1));
  MsgWord r2 = bus.Send(&none);  // nobody
  outer.leave = true;
  MsgWord r3 = bus.Send(&msg);  // a removal during the Send, erased at its end
  const std::int64_t news = FailingAllocator::Seen();

  EXPECT_EQ(news, 0);
  EXPECT_EQ(r1, 1 + 5 + 1);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(r3, 1 + 5 + 1);
  EXPECT_EQ(inner.calls, 2);
  EXPECT_EQ(bus.SubscribersOf(10), std::vector<CSubscriber*>{&second});

  // The counter does count: a subscription allocates.
  FailingAllocator::ResetCount();
  bus.Subscribe(&outer, 11, 0);
  EXPECT_GT(FailingAllocator::Seen(), 0);
}

TEST(SendAllocation, SubscribeThatRunsOutOfMemoryTakesBackItsEntries) {
  CMessageBus bus;
  Handler a(&bus, 0), b(&bus, 0);
  bus.Subscribe(&a, 1, 10);
  FailingAllocator::FailAfter(5, FailingAllocator::kAll);
  const std::int32_t answer = bus.Subscribe(&b, 1, 100);
  FailingAllocator::Recover();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(bus.EntryCount(), 10u);
  EXPECT_EQ(bus.SubscribersOf(3), std::vector<CSubscriber*>{&a});
  EXPECT_EQ(bus.Subscribe(&b, 1, 100), 1);
  EXPECT_EQ(bus.EntryCount(), 110u);
}

}  // namespace
