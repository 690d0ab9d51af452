/*
 * Exercises CMessageBus in process: who is called and in what order, what a Send answers, how
 * changes made during a Send take effect, and how resource calls reach a provider. The subscriber
 * tests build a World, whose recorders log their calls into one shared journal, so order across
 * subscribers can be compared as a plain list. A table drives the order and reentrance rules, and
 * a randomized test compares the bus with a simple model. The remaining tests cover exceptions,
 * the shared call depth and the bus trace.
 */
#include "player/message_bus.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/call_depth.h"
#include "testkit/recording_subscriber.h"
#include "testkit/trace_capture.h"

namespace {

using testkit::Journal;
using testkit::RecordingSubscriber;

// A bus with recorders that share one journal.
struct World {
  // Members are destroyed in reverse order, so the recorders go first, while the journal and the
  // bus still exist. A recorder writes to the journal when it is deleted, so the journal has to
  // outlive it.
  CMessageBus bus;
  Journal journal;
  std::vector<std::unique_ptr<RecordingSubscriber>> owned;

  // A recorder owned by the world, subscribed to [first, last].
  RecordingSubscriber& Join(const char* name, std::uint32_t first, std::uint32_t last = 0) {
    // The range is given before Init, which enters it on the bus. A handler chained onto the
    // returned reference is therefore set after the subscription, which is early enough as long as
    // nothing is sent in between.
    owned.push_back(std::make_unique<RecordingSubscriber>(name, &journal));
    owned.back()->Subscribes(first, last);
    owned.back()->Init(&bus);
    return *owned.back();
  }
  // The recorder is on no list yet, so a case can capture it in an earlier subscriber's handler
  // and join it later, or hand it to Subscribe directly. The world still owns it, which keeps the
  // captured reference valid through all sends.
  RecordingSubscriber& Unjoined(const char* name) {
    owned.push_back(std::make_unique<RecordingSubscriber>(name, &journal));
    return *owned.back();
  }
  MsgWord Send(std::int32_t id) {
    MessageBuf<0> msg(id);
    return bus.Send(&msg);
  }
  void Note(const std::string& s) { journal.push_back(s); }
};

struct OrderCase {
  const char* name;
  // Runs once on a fresh world before the first send. The handlers capture that world by
  // reference, so it must stay alive until the last send returns.
  std::function<void(World&)> setup;
  std::vector<std::int32_t> sends;  // ids sent in turn
  // One answer for each id in sends, in the same order.
  std::vector<MsgWord> results;     // what each Send answers
  Journal journal;                  // what happened, in order, over all sends
  std::size_t entries_after;        // table size once every Send returned
};

const OrderCase kOrderCases[] = {
    {"an id without subscribers reaches nobody, also with higher ids taken",
     [](World& w) { w.Join("A", 8).Answers(5); },
     {7},
     {0},
     {},
     1},
    {"subscribers run in subscription order and the last write wins",
     [](World& w) {
       // Each call is logged with the result as it stood on entry, before the recorder's own
       // answer. A writes 1, B sees 1 and writes 2, C sees 2 and writes nothing, so the Send
       // answers 2.
       w.Join("A", 7).Answers(1);
       w.Join("B", 7).Answers(2).Does([&w](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         w.Note("B saw " + std::to_string(self.Log().back().result_on_entry));
       });
       w.Join("C", 7).Does([&w](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         w.Note("C saw " + std::to_string(self.Log().back().result_on_entry));
       });
     },
     {7},
     {2},
     {"A:7", "B:7", "B saw 1", "C:7", "C saw 2"},
     3},
    {"a handler that unsubscribes the next subscriber: it is not called and its entry goes",
     [](World& w) {
       auto& b = w.Unjoined("B");
       // A joins first, so B is still ahead in the walk when its entry is removed. The second Send
       // repeats the removal with nothing left to remove, which must do no harm.
       w.Join("A", 7).Does([&w, &b](auto&, MessageRecord*, MsgWord*) { w.bus.Unsubscribe(&b, 7, 0); });
       b.Subscribes(7).Init(&w.bus);
     },
     {7, 7},
     {0, 0},
     {"A:7", "A:7"},
     1},
    {"a handler that unsubscribes and deletes itself",
     [](World& w) {
       // Allocated by hand and kept out of the world's list, because the handler deletes it and a
       // second owner would delete it again. The handler leaves the bus before the delete and
       // touches nothing of the recorder afterwards.
       auto* a = new RecordingSubscriber("A", &w.journal);
       a->Subscribes(7).Does([&w](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         w.bus.UnsubscribeAll(&self);
         delete &self;
       });
       a->Init(&w.bus);
       w.Join("B", 7).Answers(3);
     },
     {7, 7},
     {3, 3},
     {"A:7", "A:deleted", "B:7", "B:7"},
     1},
    {"a subscriber added during a Send is first called by the next Send",
     [](World& w) {
       auto& c = w.Unjoined("C");
       w.Join("A", 7).Does([&w, &c](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         // The current call is already in the log when the handler runs, so size 1 means the first
         // call. Without this check the second Send would subscribe C again and leave three
         // entries instead of two.
         if (self.Log().size() == 1) w.bus.Subscribe(&c, 7, 0);
       });
     },
     {7, 7},
     {0, 0},
     {"A:7", "A:7", "C:7"},
     2},
    {"a subscriber added to the outer id inside a nested Send waits for the next Send",
     [](World& w) {
       // A's handler is still running for id 7 when B, reached through id 8, adds C to id 7. The
       // outer walk must not pick C up, although the nested Send has already returned by then.
       auto& c = w.Unjoined("C");
       w.Join("A", 7).Does([&w](auto&, MessageRecord*, MsgWord*) { w.Send(8); });
       w.Join("B", 8).Does([&w, &c](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         if (self.Log().size() == 1) w.bus.Subscribe(&c, 7, 0);
       });
     },
     {7, 7},
     {0, 0},
     {"A:7", "B:8", "A:7", "B:8", "C:7"},
     3},
    {"a nested Send has its own result and leaves the outer one alone",
     [](World& w) {
       // A has written 4 before its handler sends id 8. The nested result starts at 0, not 4, and
       // its answer 9 reaches A only as a return value, so C still sees 4.
       w.Join("A", 7).Answers(4).Does(
           [&w](auto&, MessageRecord*, MsgWord*) { w.Note("A got " + std::to_string(w.Send(8))); });
       w.Join("B", 8).Answers(9).Does([&w](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         w.Note("B saw " + std::to_string(self.Log().back().result_on_entry));
       });
       w.Join("C", 7).Does([&w](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         w.Note("C saw " + std::to_string(self.Log().back().result_on_entry));
       });
     },
     {7},
     {4},
     {"A:7", "B:8", "B saw 0", "A got 9", "C:7", "C saw 4"},
     3},
    {"removals inside a nested Send wait for the outermost Send",
     [](World& w) {
       // Both removals happen at depth 2. The count read after the nested Send is still 3, and
       // only the end of the outer Send brings it down to C's single entry. The later sends of 7
       // and 8 show that A and B are gone.
       auto& a = w.Join("A", 7).Does([&w](auto&, MessageRecord*, MsgWord*) {
         w.Send(8);
         w.Note("entries " + std::to_string(w.bus.EntryCount()));
       });
       w.Join("B", 8).Does([&w, &a](RecordingSubscriber& self, MessageRecord*, MsgWord*) {
         w.bus.UnsubscribeAll(&a);
         w.bus.UnsubscribeAll(&self);
       });
       w.Join("C", 7);
     },
     {7, 7, 8},
     {0, 0, 0},
     {"A:7", "B:8", "entries 3", "C:7", "C:7"},
     1},
    {"last 0 or below first subscribes the first id alone",
     [](World& w) {
       w.Join("A", 10, 0);
       // The last id 11 lies below 12, so this subscribes 12 alone. Unsubscribe treats such a
       // range differently: there it is empty.
       w.Join("B", 12, 11);
     },
     {9, 10, 11, 12, 13},
     {0, 0, 0, 0, 0},
     {"A:10", "B:12"},
     2},
    {"Unsubscribe with last 0 removes the first id alone",
     [](World& w) {
       auto& a = w.Join("A", 10, 12);
       w.bus.Unsubscribe(&a, 10, 0);
     },
     {10, 11, 12},
     {0, 0, 0},
     {"A:11", "A:12"},
     2},
    {"a subscriber subscribed twice is called twice",
     [](World& w) { w.bus.Subscribe(&w.Join("A", 7), 7, 0); },
     {7},
     {0},
     {"A:7", "A:7"},
     2},
    {"a range that reaches the top id ends, and ids compare unsigned",
     [](World& w) {
       // As signed ids these are -2 and -1, which is how the journal prints them. A loop that
       // counts up while id <= last would never end here, since the id after 0xFFFFFFFF wraps to
       // 0.
       w.Join("A", 0xFFFFFFFEu, 0xFFFFFFFFu);
       w.Join("B", 5);
     },
     {-1, -2, 5},
     {0, 0, 0},
     {"A:-1", "A:-2", "B:5"},
     3},
    {"Unsubscribe of a range reaching the top id",
     [](World& w) {
       auto& a = w.Join("A", 0xFFFFFFFDu, 0xFFFFFFFFu);
       w.bus.Unsubscribe(&a, 0xFFFFFFFEu, 0xFFFFFFFFu);
     },
     {-1, -2, -3},
     {0, 0, 0},
     {"A:-3"},
     1},
    {"Unsubscribe with last below first removes nothing",
     [](World& w) {
       auto& a = w.Join("A", 10, 12);
       // The last id 10 is not 0, so it does not mean the first id alone. The range from 12 down
       // to 10 is empty and all three entries stay.
       w.bus.Unsubscribe(&a, 12, 10);
     },
     {10, 11, 12},
     {0, 0, 0},
     {"A:10", "A:11", "A:12"},
     3},
};

TEST(MessageBus, OrderAndReentranceRules) {
  for (const auto& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    // Only what the sends cause is compared, so anything written during setup is dropped.
    w.journal.clear();
    std::vector<MsgWord> results;
    for (std::int32_t id : c.sends) results.push_back(w.Send(id));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(w.journal, c.journal);
    EXPECT_EQ(w.bus.EntryCount(), c.entries_after);
    // Every Send, nested ones included, must have given its depth back. A leftover level would
    // keep later removals waiting.
    EXPECT_EQ(w.bus.Depth(), 0);
  }
}

TEST(MessageBus, RemovalsOutsideSendEraseAtOnce) {
  World w;
  auto& a = w.Join("A", 7);
  // B takes ids 7, 8 and 9, which with A's single entry makes four. Removing A leaves 3, and
  // removing B leaves none.
  auto& b = w.Join("B", 7, 9);
  EXPECT_EQ(w.Send(20), 0);  // a Send that reached nobody leaves nothing pending
  EXPECT_EQ(w.bus.Send(nullptr), 0);
  EXPECT_EQ(w.bus.Unsubscribe(&a, 7, 0), 1);
  EXPECT_EQ(w.bus.EntryCount(), 3u);
  w.bus.UnsubscribeAll(&b);
  EXPECT_EQ(w.bus.EntryCount(), 0u);
}

// The bus's lists beside a plain model (one list of every entry in the
// order made): random subscriptions and removals, single ids and ranges
// small and wide, and after each step every id's subscribers and the entry
// count agree.
TEST(MessageBus, AgreesWithAPlainListOfEntriesUnderRandomChanges) {
  struct Entry {
    std::uint32_t id;
    CSubscriber* s;
  };
  World w;
  CMessageBus& bus = w.bus;
  CSubscriber* subs[4] = {&w.Unjoined("a"), &w.Unjoined("b"), &w.Unjoined("c"), &w.Unjoined("d")};
  std::vector<Entry> model;
  // A fixed seed gives the same steps on each run, so the step number in a failure message can be
  // reproduced.
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t n) {
    // The unsigned arithmetic wraps at 2^32 by design. The low bits of such a generator repeat
    // after short cycles, so the shift drops eight of them before the remainder is taken; n must
    // not be 0.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    CSubscriber* s = subs[next(4)];
    // The first id is 1 to 60 and one step in four may add up to 29, so the highest id used is 89.
    // The last id is never below the first, which keeps the special range rules out of the model.
    const std::uint32_t first = 1 + next(60), last = first + (next(4) == 0 ? next(30) : 0);
    switch (next(5)) {
      case 0:
      case 1:
        ASSERT_EQ(bus.Subscribe(s, first, last), 1);
        // Duplicates are kept, as on the bus: subscribing the same id twice makes two entries, and
        // one removal takes both.
        for (std::uint32_t id = first; id <= last; ++id) model.push_back({id, s});
        break;
      case 2:
        bus.Unsubscribe(s, first, last);
        std::erase_if(model, [&](const Entry& e) { return e.s == s && e.id >= first && e.id <= last; });
        break;
      case 3:
        bus.Unsubscribe(s, 0, 0xFFFFFFFFu);  // wider than the lists: walks them all
        std::erase_if(model, [&](const Entry& e) { return e.s == s; });
        break;
      default:
        if (next(4) == 0) {
          bus.UnsubscribeAll(s);
          std::erase_if(model, [&](const Entry& e) { return e.s == s; });
        }
    }
    ASSERT_EQ(bus.EntryCount(), model.size()) << "step " << step;
    // Ids 0 and 90 to 92 are never subscribed, so their lists must stay empty.
    for (std::uint32_t id = 0; id <= 92; ++id) {
      std::vector<CSubscriber*> want;
      for (const Entry& e : model)
        if (e.id == id) want.push_back(e.s);
      // The model keeps the order in which entries were made, so this compares call order and
      // duplicates as well as membership.
      ASSERT_EQ(bus.SubscribersOf(id), want) << "step " << step << " id " << id;
    }
  }
}

TEST(MessageBus, HandlerSeesTheRecordAndMayWriteThroughPointers) {
  World w;
  std::int32_t out = 0;
  w.Join("A", 7).Does([](auto&, MessageRecord* m, MsgWord* r) {
    *m->PtrArg<std::int32_t>(1) = m->IntArg(0) * 2;
    *r = m->count;
  });
  MessageBuf<2> msg(7, IntWord(-21), PtrWord(&out));
  EXPECT_EQ(w.bus.Send(&msg), 2);
  EXPECT_EQ(out, -42);
}

class FakeProvider : public CResourceProvider {
 public:
  const void* GetResource(std::uint32_t id, std::uint32_t type) override {
    calls.push_back("get " + std::to_string(id) + " " + std::to_string(type));
    return &data;
  }
  CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t) override {
    calls.push_back("open " + std::to_string(id));
    // The bus also answers null when it has no provider, so only the recorded call shows that the
    // request got here.
    return nullptr;
  }
  void ReleaseResource(std::uint32_t id, std::uint32_t) override {
    calls.push_back("release " + std::to_string(id));
  }
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t) override {
    calls.push_back("size " + std::to_string(id));
    return 77;
  }
  // Its address stands for the resource, so a test can tell that the provider's own pointer came
  // back unchanged.
  int data = 0;
  std::vector<std::string> calls;
};

TEST(MessageBus, ResourceOperationsGoToTheProvider) {
  CMessageBus bus;
  // The calls go through the base class, so the bus's overrides are what is tested.
  CDispatcher& d = bus;
  const std::uint32_t anim = FourCC("ANIM");
  EXPECT_EQ(d.GetResource(1, anim), nullptr);
  EXPECT_EQ(d.OpenResourceStream(1, anim), nullptr);
  d.ReleaseResource(1, anim);
  EXPECT_EQ(d.GetResourceSize(1, anim), 0u);
  EXPECT_EQ(d.Reserved(3, 4), 0);

  FakeProvider p;
  bus.SetResourceProvider(&p);
  EXPECT_EQ(d.GetResource(5, anim), &p.data);
  EXPECT_EQ(d.OpenResourceStream(6, anim), nullptr);
  d.ReleaseResource(5, anim);
  EXPECT_EQ(d.GetResourceSize(7, anim), 77u);
  EXPECT_EQ(p.calls,
            (std::vector<std::string>{"get 5 " + std::to_string(anim), "open 6", "release 5", "size 7"}));
}

// No exception leaves the bus: the player's own modules are called directly.
TEST(MessageBus, AHandlerThatThrowsAnswersZeroAndTheOthersStillGetTheMessage) {
  World w;
  testkit::TraceCapture capture(plat::kTraceErrors);
  w.Join("first", 7).Answers(4);
  w.Join("thrower", 7).Does([](RecordingSubscriber&, MessageRecord*, MsgWord* result) {
    *result = 9;
    throw std::bad_alloc();
  });
  auto& last = w.Join("last", 7);
  // The thrower's 9 and the earlier 4 are both discarded: the result is set back to 0 before the
  // last subscriber runs, and it writes nothing.
  EXPECT_EQ(w.Send(7), 0);
  EXPECT_EQ(last.Log().size(), 1u);
  EXPECT_EQ(last.Log()[0].result_on_entry, 0);
  EXPECT_EQ(w.bus.Depth(), 0);
  EXPECT_TRUE(capture.Stopped(7, "thrower"));
  // An exception from a nested Send stops there, too.
  w.Join("outer", 8).Does([&w](RecordingSubscriber&, MessageRecord*, MsgWord* result) {
    *result = w.Send(7) + 1;
  });
  // The nested Send answers 0 and the outer handler adds 1. Had the exception passed through, the
  // outer handler would have been cut off and the answer would be 0.
  EXPECT_EQ(w.Send(8), 1);
}

// A load that, through the library's events and scripts, loads again: the
// shared depth count stops the cycle, the innermost load finding nothing,
// and every scope is given back.
TEST(MessageBus, LoadsThatLoadAgainEndAtTheDepthLimit) {
  struct Cycling final : CResourceProvider {
    CDispatcher* bus = nullptr;
    int deepest = 0;
    int refused = 0;
    const void* GetResource(std::uint32_t id, std::uint32_t type) override {
      deepest = std::max(deepest, plat::CallDepth());
      // Nothing here ends the recursion; only the bus's depth limit does, by answering null
      // without calling the provider again.
      const void* inner = bus->GetResource(id + 1, type);
      if (!inner) ++refused;
      return this;
    }
    CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) override {
      bus->GetResource(id, type);
      return nullptr;
    }
    void ReleaseResource(std::uint32_t, std::uint32_t) override {}
    std::uint32_t GetResourceSize(std::uint32_t, std::uint32_t) override { return 0; }
  } provider;
  CMessageBus bus;
  provider.bus = &bus;
  bus.SetResourceProvider(&provider);
  EXPECT_EQ(bus.GetResource(1, 2), &provider);
  EXPECT_EQ(provider.deepest, plat::kMaxCallDepth);
  // Only the innermost call gets null. Each call above it receives the provider's address, so the
  // load as a whole still succeeds.
  EXPECT_EQ(provider.refused, 1);
  EXPECT_EQ(plat::CallDepth(), 0);
  // A stream opened while loading counts the same way.
  provider.deepest = 0;
  EXPECT_EQ(bus.OpenResourceStream(1, 2), nullptr);
  // Opening the stream takes one level itself and the loads inside it take the rest, so the same
  // limit is reached.
  EXPECT_EQ(provider.deepest, plat::kMaxCallDepth);
  EXPECT_EQ(plat::CallDepth(), 0);
}

TEST(MessageBus, AProviderThatThrowsFindsNothing) {
  struct Throwing final : CResourceProvider {
    const void* GetResource(std::uint32_t, std::uint32_t) override { throw std::bad_alloc(); }
    CResourceStream* OpenResourceStream(std::uint32_t, std::uint32_t) override { throw std::bad_alloc(); }
    void ReleaseResource(std::uint32_t, std::uint32_t) override { throw std::runtime_error("released"); }
    // An int is not derived from std::exception, so catching that type alone would let this one
    // out.
    std::uint32_t GetResourceSize(std::uint32_t, std::uint32_t) override { throw 1; }
  } provider;
  CMessageBus bus;
  bus.SetResourceProvider(&provider);
  CDispatcher& d = bus;
  EXPECT_EQ(d.GetResource(1, 2), nullptr);
  EXPECT_EQ(d.OpenResourceStream(1, 2), nullptr);
  // There is no answer to compare; the check is that the exception does not reach the test.
  d.ReleaseResource(1, 2);
  EXPECT_EQ(d.GetResourceSize(1, 2), 0u);
}

TEST(MessageBus, TheBusTraceWritesEverySendWithItsAnswer) {
  World w;
  w.Join("inner", 20).Answers(5);
  w.Join("outer", 10).Does([&w](RecordingSubscriber&, MessageRecord*, MsgWord* result) {
    *result = w.Send(20) + 1;
  });
  testkit::TraceCapture capture(plat::kTraceBus);
  MessageBuf<2> msg(10, 1, 2);
  EXPECT_EQ(w.bus.Send(&msg), 6);
  // A line is written once its Send has an answer, so the nested Send comes first. The sizes are
  // 16 bytes without arguments and 32 with two, or 8 bytes an argument.
  EXPECT_EQ(capture.Of(plat::kTraceBus), (std::vector<std::string>{"send id=20 size=16 answer=5 depth=2",
                                                                   "send id=10 size=32 answer=6 depth=1"}));
}

}  // namespace
