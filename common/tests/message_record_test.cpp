#include <cstring>

#include <gtest/gtest.h>

#include "common/bus.h"
#include "common/msgids.h"

namespace {

TEST(MessageRecord, HeaderFromSize) {
  struct Case {
    std::int32_t size;
    std::int32_t count;
  };
  const Case cases[] = {{16, 0}, {16 + 7 * 8, 7}, {24, 1}, {31, 1}, {12, 0}, {0, 0}, {-8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    MessageBuf<8> rec(1);
    rec.SetHeader(c.size, MSG_LOCK_IMAGE);
    EXPECT_EQ(rec.size, c.size);
    EXPECT_EQ(rec.id, MSG_LOCK_IMAGE);
    EXPECT_EQ(rec.count, c.count);
  }
  EXPECT_EQ(MessageRecord::CountFor(MessageRecord::SizeFor(4)), 4);
}

TEST(MessageRecord, WordsKeepIntsFloatsAndPointers) {
  int x = 0;
  MessageBuf<3> m(9, IntWord(-5), FloatWord(1.5f), PtrWord(&x));
  EXPECT_EQ(m.size, 16 + 3 * 8);
  EXPECT_EQ(m.IntArg(0), -5);
  EXPECT_EQ(m.Arg(0), -5);  // sign-extended
  EXPECT_EQ(m.FloatArg(1), 1.5f);
  EXPECT_EQ(m.PtrArg<int>(2), &x);
  EXPECT_EQ(m.Arg(3), 0);  // past the arguments
  EXPECT_EQ(m.Arg(-1), 0);
}

}  // namespace

// Answers are written only where a handler may write: into a live arena block
// for words that fit in 32 bits (scripts, resource data), or through a native
// pointer.
TEST(MessageRecordOutArg, RefusesAddressesNoOneHandedOut) {
  plat::LowBlock block(8);
  std::int32_t cell = 0;
  ASSERT_TRUE(plat::PtrToCell(block.get(), &cell));
  std::int32_t native = 0;
  MessageBuf<6> m(1, IntWord(cell), IntWord(cell + 4), IntWord(cell + 6), IntWord(0x10005), PtrWord(&native),
                  IntWord(cell + 1));
  EXPECT_EQ(m.OutArg<std::int32_t>(0), block.As<std::int32_t>());
  EXPECT_NE(m.OutArg<std::int32_t>(1), nullptr);
  EXPECT_EQ(m.OutArg<std::int32_t>(2), nullptr);  // runs past the block
  EXPECT_EQ(m.OutArg<std::int32_t>(3), nullptr);  // a number from data
  EXPECT_EQ(m.OutArg<std::int32_t>(4), &native);
  EXPECT_EQ(m.OutArg<std::int32_t>(5), nullptr);  // misaligned
  EXPECT_EQ(m.OutArg<std::int32_t>(6), nullptr);  // no such argument
}

// Texts read through a script's word must end inside its block; the room
// left in a block is found whatever its size.
TEST(MessageRecordTextArg, TextsMustEndInsideTheirBlock) {
  plat::LowBlock block(5000);
  auto* chars = block.As<char>();
  std::memset(chars, 'x', 5000);
  chars[4000] = '\0';
  std::int32_t cell = 0;
  ASSERT_TRUE(plat::PtrToCell(block.get(), &cell));
  EXPECT_EQ(LowRoomFrom(block.get()), 5000u);
  EXPECT_EQ(LowRoomFrom(chars + 4999), 1u);
  EXPECT_EQ(LowRoomFrom(chars + 5000), 0u);
  EXPECT_EQ(LowRoomFrom(nullptr), 0u);

  const char native[] = "native";
  MessageBuf<6> m(1, IntWord(cell), IntWord(cell + 4001), IntWord(0x1000), PtrWord(native), 0,
                  IntWord(cell + 3999));
  bool ok = true;
  EXPECT_EQ(m.TextArg(0, &ok), chars);
  EXPECT_EQ(m.TextArg(5, &ok), chars + 3999);  // "x" and its end
  EXPECT_EQ(m.TextArg(3, &ok), native);
  EXPECT_EQ(m.TextArg(4, &ok), nullptr);  // no text is no fault
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.TextArg(1, &ok), nullptr);  // runs to the block's end unended
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(m.TextArg(2, &ok), nullptr);
  EXPECT_FALSE(ok);

  // Wide texts: whole units, aligned.
  auto* wide = block.As<char16_t>();
  wide[10] = u'\0';
  ok = true;
  EXPECT_EQ(m.TextArg<char16_t>(0, &ok), wide);
  MessageBuf<1> odd(1, IntWord(cell + 1));
  EXPECT_EQ(odd.TextArg<char16_t>(0, &ok), nullptr);
  EXPECT_FALSE(ok);

  // Optional answers: 0 is "none", a refused word clears the flag.
  ok = true;
  EXPECT_EQ(m.OutArg<std::int32_t>(4, &ok), nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.OutArray<std::int32_t>(0, 1250, &ok), block.As<std::int32_t>());
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.OutArray<std::int32_t>(0, 1251, &ok), nullptr);
  EXPECT_FALSE(ok);
}
