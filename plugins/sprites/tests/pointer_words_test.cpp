// Pointer arguments that a script or resource data may have computed: the
// sprite engine answers failure and changes nothing when a pointer argument
// names no room for what it would read or write.
#include <cstring>
#include <functional>
#include <string>

#include "common/image_lock.h"
#include "plugins/sprites/tests/engine_fixture.h"
#include "testkit/bad_words.h"

namespace spritetest {
namespace {

std::uint8_t Same(std::int32_t, std::int32_t i) { return static_cast<std::uint8_t>(i); }

TEST_F(EngineTest, RefusedPointerWordsFailAndChangeNothing) {
  AddPicture(12, 3, 2, 0xFF112233u);
  SpriteNode* node = Place(12, 0, 5, 6, 7);
  ASSERT_NE(node, nullptr);
  const std::string table = testkit::BuildColorTable(0, &Same);
  Send(MSG_SET_COLOR_TABLE, 4, PtrWord(table.data()));
  ASSERT_NE(engine_.ColorTable(4), nullptr);
  const std::string table_before(reinterpret_cast<const char*>(engine_.ColorTable(4)), table.size());
  std::uint32_t palette_before[256];
  std::memcpy(palette_before, engine_.Palette(), sizeof palette_before);

  std::int32_t out = -7;
  const MsgWord o = PtrWord(&out);
  struct Case {
    const char* handler;
    std::size_t bytes, align;
    std::function<MsgWord(MsgWord)> send;
    MsgWord failure;  // the answer; -1 for a message that answers nothing
  };
  const Case cases[] = {
      {"image size", 4, 4, [&](MsgWord w) { return Send(MSG_GET_IMAGE_SIZE, 12, o, w); }, 0},
      {"sprite list", 44, 4, [&](MsgWord w) { return Send(MSG_SPRITE_ENUM, 0, w, 11, 0); }, 0},
      {"lock", sizeof(LockInfo), 4, [&](MsgWord w) { return Send(MSG_LOCK_IMAGE, 12, 0, 1, w); }, 0},
      {"record end", 4, 4, [&](MsgWord w) { return Send(MSG_SPRITE_WRITE, 9, 12, 0, w); }, 0},
      {"palette triples", 6, 1, [&](MsgWord w) { return Send(MSG_SET_PALETTE_ENTRIES, w, 10, 2); }, -1},
      {"colour maps", 512, 1, [&](MsgWord w) { return Send(MSG_REMAP_COLOR_TABLE, 4, w); }, -1},
      {"colour table header", 12, 1, [&](MsgWord w) { return Send(MSG_SET_COLOR_TABLE, 4, w); }, -1},
  };
  for (const Case& c : cases) {
    testkit::BadPointerWords bad(c.bytes, c.align);
    for (const auto& b : bad.Cases()) {
      SCOPED_TRACE(std::string(c.handler) + ": " + b.what);
      bus_.ClearLog();
      const MsgWord answer = c.send(b.word);
      if (c.failure >= 0) {
        EXPECT_EQ(answer, c.failure);
      }
      EXPECT_EQ(out, -7);
      EXPECT_TRUE(bad.Untouched());
      EXPECT_EQ(node->lock_count, 0);
      EXPECT_TRUE(bus_.LogOf(MSG_WRITE_DATA).empty());
      EXPECT_EQ(std::memcmp(engine_.Palette(), palette_before, sizeof palette_before), 0);
      ASSERT_NE(engine_.ColorTable(4), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(engine_.ColorTable(4)), table.size()),
                table_before);
    }
  }

  // A whole table header in a block that ends before the length it gives.
  plat::LowBlock cut(table.size() - 1);
  std::memcpy(cut.get(), table.data(), cut.size());
  Send(MSG_SET_COLOR_TABLE, 4, PtrWord(cut.get()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(engine_.ColorTable(4)), table.size()), table_before);
  // The same bytes in a block that holds them all are taken.
  plat::LowBlock whole(table.size());
  std::memcpy(whole.get(), table.data(), table.size());
  whole.As<std::uint8_t>()[12] = 99;
  Send(MSG_SET_COLOR_TABLE, 4, PtrWord(whole.get()));
  EXPECT_EQ(engine_.ColorTable(4)[12], 99);
}

}  // namespace
}  // namespace spritetest
