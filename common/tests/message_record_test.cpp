#include <gtest/gtest.h>

#include "common/bus.h"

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
    rec.SetHeader(c.size, 35145);
    EXPECT_EQ(rec.size, c.size);
    EXPECT_EQ(rec.id, 35145);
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
  EXPECT_EQ(m.OutArg<std::int32_t>(0), block.as<std::int32_t>());
  EXPECT_NE(m.OutArg<std::int32_t>(1), nullptr);
  EXPECT_EQ(m.OutArg<std::int32_t>(2), nullptr);  // runs past the block
  EXPECT_EQ(m.OutArg<std::int32_t>(3), nullptr);  // a number from data
  EXPECT_EQ(m.OutArg<std::int32_t>(4), &native);
  EXPECT_EQ(m.OutArg<std::int32_t>(5), nullptr);  // misaligned
  EXPECT_EQ(m.OutArg<std::int32_t>(6), nullptr);  // no such argument
}
