#include "plugins/script/event_processor.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/script/string_store.h"
#include "testkit/fake_bus.h"
#include "testkit/script_resources.h"
#include "testkit/trace_capture.h"

namespace {

using testkit::EventEntryDesc;
using testkit::WriteEventTable;

constexpr MsgWord kLibraryA = 0x1000;  // library sections, as the notices name them
constexpr MsgWord kLibraryB = 0x2000;

// Stands in for the script engine: answers MSG_SCRIPT_GET_MEMORY with a block
// of the low arena and records every MSG_SCRIPT_RUN with the arguments its
// record held at that moment, answering 1000 + the script id.
class EventProcessorTest : public ::testing::Test {
 protected:
  struct Run {
    std::int32_t script;
    std::vector<MsgWord> args;
  };

  EventProcessorTest() : memory_(8000) {
    bus_.SetAnswer(MSG_SCRIPT_GET_MEMORY, [this](MessageRecord*, MsgWord* result) { *result = Base(); });
    bus_.SetAnswer(MSG_SCRIPT_RUN, [this](MessageRecord* msg, MsgWord* result) {
      const auto* record = msg->PtrArg<MessageRecord>(1);
      Run r{msg->IntArg(0), {}};
      for (std::int32_t i = 0; i < record->count; ++i) r.args.push_back(record->Args()[i]);
      runs_.push_back(r);
      if (during_run_) during_run_();
      *result = 1000 + r.script;
    });
    EXPECT_TRUE(ep_.Init(&bus_));
  }
  ~EventProcessorTest() override { ep_.DeInit(); }

  MsgWord Base() const { return PtrWord(memory_.get()); }
  void Notice(std::int32_t which, std::uint32_t id, MsgWord section, std::uint32_t type = kEventTableType) {
    MessageBuf<3> m(which, static_cast<MsgWord>(id), static_cast<MsgWord>(type), section);
    bus_.Send(&m);
  }
  void Load(std::uint32_t id, MsgWord section, const std::string& table) {
    bus_.AddResource(id, kEventTableType, table);
    Notice(MSG_RESOURCE_LOADED, id, section);
  }
  void Unload(std::uint32_t id, MsgWord section) { Notice(MSG_RESOURCE_UNLOADED, id, section); }
  // Sends a message with the given arguments; answers the bus's result.
  MsgWord Fire(std::int32_t id, std::vector<MsgWord> args = {}) {
    std::vector<MsgWord> words(2 + args.size());
    auto* m = new (words.data()) MessageRecord{MessageRecord::SizeFor(static_cast<std::int32_t>(args.size())),
                                               id, static_cast<std::int32_t>(args.size())};
    std::copy(args.begin(), args.end(), m->Args());
    return bus_.Send(m);
  }

  testkit::FakeBus bus_;
  CEventProcessor ep_;
  plat::LowBlock memory_;
  std::vector<Run> runs_;
  std::function<void()> during_run_;
};

TEST_F(EventProcessorTest, SubscribesTheNoticesAndEachBoundId) {
  EXPECT_STREQ(ep_.GetName(), "EventProcessor");
  EXPECT_TRUE(bus_.IsSubscribed(&ep_, MSG_RESOURCE_LOADED));
  EXPECT_TRUE(bus_.IsSubscribed(&ep_, MSG_RESOURCE_UNLOADED));
  Load(500, kLibraryA, WriteEventTable({}, {{7, 0}}));
  EXPECT_TRUE(bus_.IsSubscribed(&ep_, 500));
  EXPECT_EQ(ep_.BindingCount(500), 1u);
  EXPECT_EQ(bus_.References(500, kEventTableType), 0);
  EXPECT_EQ(Fire(500), 1007);

  // No entries, another type, a missing resource: nothing is bound.
  Load(501, kLibraryA, WriteEventTable({1}, {}));
  bus_.AddResource(502, FourCC("VARI"), WriteEventTable({}, {{7, 0}}));
  Notice(MSG_RESOURCE_LOADED, 502, kLibraryA, FourCC("VARI"));
  Notice(MSG_RESOURCE_LOADED, 503, kLibraryA);
  for (std::uint32_t id : {501u, 502u, 503u}) {
    EXPECT_FALSE(bus_.IsSubscribed(&ep_, id)) << id;
    EXPECT_EQ(ep_.BindingCount(id), 0u) << id;
  }
  EXPECT_EQ(bus_.References(501, kEventTableType), 0);
}

TEST_F(EventProcessorTest, DeInitLeavesNothingSubscribed) {
  Load(500, kLibraryA, WriteEventTable({}, {{7, 0}}));
  Load(600, kLibraryB, WriteEventTable({}, {{8, 0}}));
  ep_.DeInit();
  for (std::uint32_t id : {21u, 22u, 500u, 600u}) EXPECT_FALSE(bus_.IsSubscribed(&ep_, id)) << id;
  EXPECT_EQ(ep_.BindingCount(500), 0u);
  EXPECT_EQ(Fire(500), 0);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(EventProcessorTest, ChoosesTheScriptByTheFirstArgument) {
  struct Case {
    std::vector<std::int32_t> flags;
    std::vector<EventEntryDesc> entries;
    std::int32_t key;
    std::int32_t script;  // 0: unanswered
  };
  const Case cases[] = {
      {{0}, {{9, 3}, {8, 0}}, 3, 9},
      {{0}, {{9, 3}, {8, 0}}, 5, 8},
      {{0}, {{0, 3}, {8, 0}}, 3, 0},  // the equal entry runs nothing, no default before it
      {{0}, {{8, 0}, {0, 3}}, 3, 8},  // ... but a default met before it does
      {{0}, {{9, 3}}, 4, 0},          // no match, no default
      {{0}, {{5, 0}, {6, 0}}, 9, 6},  // the last default counts
      {{0}, {{5, 0}, {6, 4}}, 0, 5},  // key 0 meets the default as an equal entry
      {{0}, {{0, 0}, {6, 4}}, 0, 0},
      {{}, {{7, 3}, {8, 0}}, 8, 7},  // no flags: the first entry, whatever the key
      {{}, {{0, 3}, {8, 0}}, 8, 0},
  };
  std::uint32_t id = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    Load(id, kLibraryA, WriteEventTable(c.flags, c.entries));
    runs_.clear();
    const MsgWord result = Fire(static_cast<std::int32_t>(id), {c.key, 77});
    if (c.script == 0) {
      EXPECT_TRUE(runs_.empty());
      EXPECT_EQ(result, 0);
    } else {
      ASSERT_EQ(runs_.size(), 1u);
      EXPECT_EQ(runs_[0].script, c.script);
      EXPECT_EQ(runs_[0].args, (std::vector<MsgWord>{c.key, 77}));
      EXPECT_EQ(result, 1000 + c.script);
    }
    ++id;
  }
}

// A subscriber that answers before the processor.
struct EarlyAnswer : CSubscriber {
  const char* GetName() override { return ""; }
  int HandleMessage(MessageRecord*, MsgWord* result) override {
    *result = 55;
    return 1;
  }
  bool Init(CDispatcher*) override { return true; }
};

TEST_F(EventProcessorTest, AnUnansweredMessageKeepsTheEarlierResult) {
  EarlyAnswer early;
  bus_.Subscribe(&early, 700, 700);
  Load(700, kLibraryA, WriteEventTable({0}, {{9, 3}}));
  EXPECT_EQ(Fire(700, {4}), 55);
  EXPECT_EQ(Fire(700, {3}), 1009);
  bus_.UnsubscribeAll(&early);
}

TEST_F(EventProcessorTest, TheNewestTableHandlesTheIdUntilItGoes) {
  Load(800, kLibraryA, WriteEventTable({}, {{1, 0}}));
  Load(800, kLibraryB, WriteEventTable({}, {{2, 0}}));
  EXPECT_EQ(ep_.BindingCount(800), 2u);
  EXPECT_EQ(Fire(800), 1002);
  Unload(800, 0x9999);  // a section that bound nothing
  EXPECT_EQ(Fire(800), 1002);
  Unload(800, kLibraryB);
  EXPECT_EQ(Fire(800), 1001);
  EXPECT_TRUE(bus_.IsSubscribed(&ep_, 800));
  Unload(800, kLibraryA);
  EXPECT_FALSE(bus_.IsSubscribed(&ep_, 800));
  EXPECT_EQ(ep_.BindingCount(800), 0u);
  runs_.clear();
  EXPECT_EQ(Fire(800), 0);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(EventProcessorTest, FlaggedAddressesBecomeScriptMemoryOffsets) {
  Load(900, kLibraryA, WriteEventTable({0, kArgAddressFlag, kArgAddressFlag, kArgAddressFlag, 0}, {{4, 0}}));
  std::vector<MsgWord> words(7);
  auto* m = new (words.data()) MessageRecord{MessageRecord::SizeFor(5), 900, 5};
  const MsgWord args[] = {3, Base() + 40, 0, Base(), Base() + 8};
  std::copy(std::begin(args), std::end(args), m->Args());
  EXPECT_EQ(bus_.Send(m), 1004);
  ASSERT_EQ(runs_.size(), 1u);
  const std::vector<MsgWord> seen = {3, 40, 0, 0, Base() + 8};  // the last one is not flagged
  EXPECT_EQ(runs_[0].args, seen);
  // The sender's record keeps the offsets.
  EXPECT_EQ(std::vector<MsgWord>(m->Args(), m->Args() + 5), seen);
  EXPECT_EQ(bus_.LogOf(MSG_SCRIPT_GET_MEMORY).size(), 2u);
}

TEST_F(EventProcessorTest, AnAddressOutsideTheLowArenaIsRefused) {
  Load(901, kLibraryA, WriteEventTable({0, kArgAddressFlag, kArgAddressFlag}, {{4, 0}}));
  std::int32_t native = 0;
  std::vector<MsgWord> words(5);
  auto* m = new (words.data()) MessageRecord{MessageRecord::SizeFor(3), 901, 3};
  const MsgWord args[] = {3, PtrWord(&native), Base() + 12};
  std::copy(std::begin(args), std::end(args), m->Args());
  EXPECT_EQ(bus_.Send(m), 0);
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(std::vector<MsgWord>(m->Args(), m->Args() + 3),
            std::vector<MsgWord>(std::begin(args), std::end(args)));
}

TEST_F(EventProcessorTest, FlagsBeyondTheRecordsArgumentsAreNotTouched) {
  Load(902, kLibraryA,
       WriteEventTable({0, kArgAddressFlag, kArgAddressFlag, kArgAddressFlag}, {{9, 3}, {8, 0}}));
  // A record of one argument inside a larger buffer: what follows it must
  // stay as it is, though it holds addresses the flags would convert.
  std::vector<MsgWord> words(2 + 4, Base() + 16);
  auto* m = new (words.data()) MessageRecord{MessageRecord::SizeFor(1), 902, 1};
  m->Args()[0] = 3;
  EXPECT_EQ(bus_.Send(m), 1009);
  for (std::size_t i = 3; i < words.size(); ++i) EXPECT_EQ(words[i], Base() + 16);
  // No argument at all: the key reads as 0 and meets the default.
  EXPECT_EQ(Fire(902), 1008);
  EXPECT_EQ(bus_.LogOf(MSG_SCRIPT_GET_MEMORY).size(), 0u);
}

TEST_F(EventProcessorTest, TablesWhoseCountsRunPastTheDataBindNothing) {
  const std::string good = WriteEventTable({0x40, 0}, {{5, 1}, {6, 0}});
  auto with_word = [&](std::size_t at, std::int32_t v) {
    std::string t = good;
    std::string w;
    testkit::PutInt32(w, v);
    t.replace(at, 4, w);
    return t;
  };
  const std::string cases[] = {
      good.substr(0, good.size() - 1),  // last entry cut short
      good.substr(0, 19),               // no flag count
      good.substr(0, 22),               // flags cut short
      with_word(16, 3),                 // k one too many: n would be read from an entry
      with_word(16, 0x40000000),        // k far past the end
      with_word(16, -1),
      with_word(28, 3),  // n one too many
      with_word(28, 0x7FFFFFFF),
      with_word(28, -2),
      "",
  };
  std::uint32_t id = 3000;
  for (const std::string& t : cases) {
    SCOPED_TRACE(id);
    Load(id, kLibraryA, t);
    EXPECT_EQ(ep_.BindingCount(id), 0u);
    EXPECT_FALSE(bus_.IsSubscribed(&ep_, id));
    EXPECT_EQ(bus_.References(id, kEventTableType), 0);
    ++id;
  }
  Load(id, kLibraryA, good);
  EXPECT_EQ(ep_.BindingCount(id), 1u);
}

TEST_F(EventProcessorTest, AScriptMayLoadAndUnloadTablesWhileItRuns) {
  Load(1100, kLibraryA, WriteEventTable({0}, {{5, 0}}));
  // The script closes its own library and opens another that binds the id.
  during_run_ = [this] {
    during_run_ = nullptr;
    Unload(1100, kLibraryA);
    Load(1100, kLibraryB, WriteEventTable({}, {{6, 0}}));
  };
  EXPECT_EQ(Fire(1100, {1}), 1005);
  EXPECT_EQ(ep_.BindingCount(1100), 1u);
  EXPECT_EQ(Fire(1100, {1}), 1006);
  // A bound script whose message is itself bound: nested dispatch.
  Load(1101, kLibraryA, WriteEventTable({}, {{7, 0}}));
  during_run_ = [this] {
    during_run_ = nullptr;
    EXPECT_EQ(Fire(1101), 1007);
  };
  EXPECT_EQ(Fire(1100), 1006);
}

TEST_F(EventProcessorTest, TablesBoundToTheNoticesDoNotDoubleThem) {
  Load(MSG_RESOURCE_LOADED, kLibraryA, WriteEventTable({}, {{5, 0}}));
  Load(1200, kLibraryA, WriteEventTable({}, {{6, 0}}));
  EXPECT_EQ(ep_.BindingCount(1200), 1u);
  Unload(MSG_RESOURCE_LOADED, kLibraryA);
  EXPECT_TRUE(bus_.IsSubscribed(&ep_, MSG_RESOURCE_LOADED));
  Load(1201, kLibraryA, WriteEventTable({}, {{6, 0}}));
  EXPECT_EQ(ep_.BindingCount(1201), 1u);
}

// The report of a missing script asks which library holds the table; a
// script bound to that question closes the library while the report is
// made. The message still reaches its script with the argument flags its
// table had, and the table is gone afterwards.
TEST_F(EventProcessorTest, ALibraryClosedWhileAMissingScriptIsSaidLeavesTheRunWhole) {
  bus_.SetAnswer(MSG_RESOURCE_LIBRARY, [](MessageRecord*, MsgWord* result) { *result = 3; });
  testkit::TraceCapture trace(0);
  Load(MSG_RESOURCE_LIBRARY, kLibraryB, WriteEventTable({}, {{77, 0}}));
  Load(MSG_KEY_DOWN, kLibraryA, WriteEventTable({0, kArgAddressFlag, 0, kArgAddressFlag}, {{78, 0}}));
  during_run_ = [this] {
    during_run_ = nullptr;
    Unload(MSG_KEY_DOWN, kLibraryA);
  };
  EXPECT_EQ(Fire(MSG_KEY_DOWN, {65, Base() + 12, Base() + 16, Base() + 20}), 1078);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[0].script, 77);
  EXPECT_EQ(runs_[1].script, 78);
  EXPECT_EQ(runs_[1].args, (std::vector<MsgWord>{65, 12, Base() + 16, 20}));
  EXPECT_EQ(ep_.BindingCount(MSG_KEY_DOWN), 0u);
  EXPECT_EQ(Fire(MSG_KEY_DOWN, {65}), 0);
  EXPECT_EQ(runs_.size(), 2u);
}

// No compiled component converts text: a script bound to MSG_CONVERT_TEXT
// answers it, reaching the string's buffer through an address argument.
// A table naming a script that no open library holds is said once. A table
// bound to the question that names a resource's library is itself asked
// while a line is said, and its own missing script is said once too, rather
// than asked about again and again.
TEST_F(EventProcessorTest, AMissingScriptIsSaidOnceWhateverTheTablesBind) {
  bus_.SetAnswer(MSG_RESOURCE_LIBRARY, [](MessageRecord*, MsgWord* result) { *result = 3; });
  testkit::TraceCapture trace(0);
  Load(MSG_RESOURCE_LIBRARY, kLibraryA, WriteEventTable({}, {{77, 0}}));
  Load(MSG_KEY_DOWN, kLibraryA, WriteEventTable({}, {{78, 0}}));
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(Fire(MSG_KEY_DOWN, {65, 0}), 1078);
  EXPECT_EQ(
      trace.Of(0),
      (std::vector<std::string>{
          "script: it names script 77, which no open library holds (in EVNT resource 35323)",
          "script: it names script 78, which no open library holds (in EVNT resource 5 of library 3)"}));
}

TEST_F(EventProcessorTest, AScriptAnswersTheTextConversionOfTheStringStore) {
  StringStore store(&bus_);
  Load(MSG_CONVERT_TEXT, kLibraryA, WriteEventTable({0, 0, kArgAddressFlag}, {{42, 0}}));
  const std::u16string text = u"from a script";
  during_run_ = [&] {
    const Run& r = runs_.back();
    ASSERT_EQ(r.args.size(), 3u);
    if (r.args[2] == 0) return;  // the first call: only the count is asked
    auto* buffer = reinterpret_cast<char16_t*>(Base() + r.args[2]);
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  };
  bus_.SetAnswer(MSG_SCRIPT_RUN, [this, &text](MessageRecord* msg, MsgWord* result) {
    const auto* record = msg->PtrArg<MessageRecord>(1);
    runs_.push_back({msg->IntArg(0), std::vector<MsgWord>(record->Args(), record->Args() + record->count)});
    during_run_();
    *result = static_cast<MsgWord>(text.size());
  });
  std::int32_t s = store.Create(u"old");
  EXPECT_EQ(store.FillFromText(&s, 0x5000, 13), 13);
  EXPECT_EQ(std::u16string(store.Chars(s), static_cast<std::size_t>(store.Length(s))), text);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[0].script, 42);
  EXPECT_EQ(runs_[0].args, (std::vector<MsgWord>{0x5000, 13, 0}));
  EXPECT_EQ(runs_[1].args[2], PtrWord(store.Chars(s)) - Base());
}

}  // namespace
