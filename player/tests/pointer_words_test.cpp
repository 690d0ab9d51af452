// Pointer arguments that a script or resource data may have computed: the
// player's handlers answer failure and write nothing through a word that
// names no room for what they would read or write.
#include <cstring>
#include <functional>

#include "player/data_table.h"
#include "player/tests/player_fixture.h"
#include "testkit/bad_words.h"
#include "testkit/player_resources.h"

namespace {

using playertest::PlayerFixture;

class PointerWordsTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    ASSERT_EQ(Start(""), 1);
    ASSERT_TRUE(table_.Init(&bus_));
    bus_.AddResource(1, FourCC("DTAB"), testkit::WriteDataTable(2, 2, {1, 2, 3, 4}));
    bus_.AddResource(5, FourCC("CTBL"),
                     std::string("\x03\x00"
                                 "abcdefghi",
                                 11));
  }
  void TearDown() override {
    table_.DeInit();
    PlayerFixture::TearDown();
  }
  CDataTable table_;
};

TEST_F(PointerWordsTest, RefusedWordsFailAndWriteNothing) {
  struct Case {
    const char* handler;
    std::size_t bytes, align;
    std::function<MsgWord(MsgWord)> send;
    MsgWord failure;  // the answer; -1 for a message that answers nothing
  };
  const Case cases[] = {
      {"system info", 4, 4, [&](MsgWord w) { return Send(MSG_SYSTEM_INFO, 8, w); }, 0},
      {"two-word system info", 8, 4, [&](MsgWord w) { return Send(MSG_SYSTEM_INFO, 1, w); }, 0},
      {"palette entries", 6, 1, [&](MsgWord w) { return Send(MSG_GET_PALETTE_ENTRIES, w, 0, 2); }, -1},
      {"colour table", 9, 1, [&](MsgWord w) { return Send(MSG_GET_COLOR_TABLE, 5, w, 0, 3); }, -1},
      {"colour map", 511, 1, [&](MsgWord w) { return Send(MSG_BUILD_COLOR_MAP, w, 0, 0, 0, 256); }, 0},
      {"table size", 4, 4, [&](MsgWord w) { return Send(MSG_TABLE_SIZE, 1, 0, w); }, 0},
      {"table search", 4, 4, [&](MsgWord w) { return Send(MSG_TABLE_FIND, 1, 0, 0, 0, 0, 4, 0, 0, w, 0); },
       0},
  };
  for (const Case& c : cases) {
    testkit::BadPointerWords bad(c.bytes, c.align);
    for (const auto& b : bad.Cases()) {
      SCOPED_TRACE(std::string(c.handler) + ": " + b.what);
      const MsgWord answer = c.send(b.word);
      if (c.failure >= 0) {
        EXPECT_EQ(answer, c.failure);
      }
      EXPECT_TRUE(bad.Untouched());
    }
  }

  // The palette's input: a refused array changes neither entries nor level.
  Send(MSG_SET_PALETTE_ENTRIES, 0, 1, 254, 40);
  const auto before = view_.Palette().Entries();
  testkit::BadPointerWords bad(6, 1);
  for (const auto& b : bad.Cases()) {
    SCOPED_TRACE(b.what);
    Send(MSG_SET_PALETTE_ENTRIES, b.word, 10, 2, 90);
    EXPECT_EQ(std::memcmp(view_.Palette().Entries().data(), before.data(), sizeof before), 0);
    EXPECT_EQ(view_.Palette().Level(), 40);
  }

  // Texts and modules of the subscriber manager: nothing is loaded or registered.
  plat::LowBlock unended(4);
  std::memcpy(unended.get(), "ABCD", 4);
  EXPECT_EQ(Send(MSG_SUBSCRIBER_LOAD_DLL, PtrWord(unended.get()), PtrWord("owner")), 0);
  EXPECT_EQ(Send(MSG_SUBSCRIBER_REGISTER, 0x1000, PtrWord("owner")), 0);
}

}  // namespace
