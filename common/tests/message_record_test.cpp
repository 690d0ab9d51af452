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
