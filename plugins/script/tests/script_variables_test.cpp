/*
 * Tests what load and unload notices for a variables resource do to the string slots in script
 * memory. The fixture joins a fake bus, a real string store and an 8000-byte block that serves as
 * the script memory. A test registers a table on the bus, sends the load notice, looks at the
 * slots and the store's counts, then sends the unload notice, which gives back what the load took.
 */
#include "plugins/script/script_variables.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/script/string_store.h"
#include "testkit/fake_bus.h"
#include "testkit/script_resources.h"

namespace {

using testkit::WriteScriptVariables;

constexpr MsgWord kSection = 0x1000;

class ScriptVariablesTest : public ::testing::Test {
 protected:
  ScriptVariablesTest() : store_(&bus_), block_(8000), memory_{block_.As<std::uint8_t>(), block_.size()} {}

  bool Notice(std::int32_t which, std::uint32_t id, std::uint32_t type = kVariablesType) {
    MessageBuf<3> m(which, static_cast<MsgWord>(id), static_cast<MsgWord>(type), kSection);
    return HandleVariablesNotice(&bus_, store_, memory_, &m);
  }
  // Goes through memcpy because a slot may start at any byte offset, such as 101.
  std::int32_t Slot(std::size_t offset) const {
    std::int32_t v;
    std::memcpy(&v, memory_.base + offset, 4);
    return v;
  }
  void SetSlot(std::size_t offset, std::int32_t v) { std::memcpy(memory_.base + offset, &v, 4); }
  std::vector<std::uint8_t> Snapshot() const { return {memory_.base, memory_.base + memory_.size}; }

  testkit::FakeBus bus_;
  StringStore store_;
  // Must stay declared before memory_, whose base and size are read from it in the constructor.
  plat::LowBlock block_;
  ScriptMemorySpan memory_;
};

TEST_F(ScriptVariablesTest, LoadingGivesEachEmptySlotANewString) {
  // Three 4-byte slots from offset 4000, so 4000, 4004 and 4008.
  bus_.AddResource(7, kVariablesType, WriteScriptVariables(8, 3, 4000));
  EXPECT_TRUE(Notice(MSG_RESOURCE_LOADED, 7));
  std::vector<std::int32_t> seen;
  for (std::size_t off : {4000u, 4004u, 4008u}) {
    const std::int32_t s = Slot(off);
    EXPECT_NE(store_.Get(s), nullptr) << off;
    EXPECT_EQ(store_.Length(s), 0);
    EXPECT_EQ(store_.Refs(s), 1);
    seen.push_back(s);
  }
  // The store began empty, so the slots take its lowest indices in memory order. The neighbours on
  // either side must stay 0.
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(Slot(3996), 0);
  EXPECT_EQ(Slot(4012), 0);
  EXPECT_EQ(bus_.References(7, kVariablesType), 0);

  EXPECT_TRUE(Notice(MSG_RESOURCE_UNLOADED, 7));
  for (std::size_t off : {4000u, 4004u, 4008u}) EXPECT_EQ(Slot(off), 0) << off;
  EXPECT_EQ(store_.Count(), 0);
  EXPECT_EQ(bus_.References(7, kVariablesType), 0);
}

TEST_F(ScriptVariablesTest, ASlotThatHoldsAStringGainsAReference) {
  const std::int32_t kept = store_.Create(u"name");
  SetSlot(101, kept);  // any byte offset
  // Two slots, 101 and 105: the first already holds a string, the second is empty.
  bus_.AddResource(7, kVariablesType, WriteScriptVariables(8, 2, 101));
  Notice(MSG_RESOURCE_LOADED, 7);
  EXPECT_EQ(Slot(101), kept);
  EXPECT_EQ(store_.Refs(kept), 2);
  const std::int32_t fresh = Slot(105);
  EXPECT_NE(fresh, 0);
  Notice(MSG_RESOURCE_UNLOADED, 7);
  EXPECT_EQ(Slot(101), kept);  // still referenced elsewhere
  EXPECT_EQ(store_.Refs(kept), 1);
  EXPECT_EQ(Slot(105), 0);
  EXPECT_EQ(store_.Get(fresh), nullptr);
}

TEST_F(ScriptVariablesTest, TablesThatCannotBeActedOnChangeNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The whole range has to fit: 7990 + 3 * 4 = 8002 passes the end at 8000, and 0x7FFFFFFF * 4
  // does not fit in 32 bits.
  const Case cases[] = {
      {"other kind", WriteScriptVariables(2, 3, 4000)},
      {"past the end", WriteScriptVariables(8, 3, 7990)},
      {"huge count", WriteScriptVariables(8, 0x7FFFFFFF, 0)},
      {"negative count", WriteScriptVariables(8, -1, 4000)},
      {"negative offset", WriteScriptVariables(8, 1, -4)},
      {"short", WriteScriptVariables(8, 3, 4000).substr(0, 15)},
  };
  const auto before = Snapshot();
  std::uint32_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.AddResource(id, kVariablesType, c.bytes);
    // The notice still counts as handled because its message and type match, even though nothing
    // is changed.
    EXPECT_TRUE(Notice(MSG_RESOURCE_LOADED, id));
    EXPECT_TRUE(Notice(MSG_RESOURCE_UNLOADED, id));
    EXPECT_EQ(bus_.References(id, kVariablesType), 0);
    EXPECT_EQ(store_.Count(), 0);
    EXPECT_TRUE(Snapshot() == before);
    ++id;
  }
  // Missing resource; a notice about another type; another message.
  EXPECT_TRUE(Notice(MSG_RESOURCE_LOADED, 99));
  // The bytes are the same table that loads in the first test, so the type alone must keep it from
  // being acted on.
  bus_.AddResource(30, FourCC("EVNT"), WriteScriptVariables(8, 3, 4000));
  EXPECT_FALSE(Notice(MSG_RESOURCE_LOADED, 30, FourCC("EVNT")));
  EXPECT_FALSE(Notice(MSG_STRING_CREATE, 30));
  EXPECT_EQ(store_.Count(), 0);
  EXPECT_TRUE(Snapshot() == before);
}

}  // namespace
