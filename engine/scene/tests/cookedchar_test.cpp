// Interned cooked characters: which records are the same, and how the
// table grows.
#include "engine/scene/cookedchar.h"

#include <gtest/gtest.h>

namespace {

TEST(CookedChar, EqualRequestsShareOneRecord) {
  StyleBits bold;
  bold.bold = 1;
  StyleBits boldOther = bold;
  boldOther.extra = 7;  // the fourth style byte is not compared
  const CookedChar* a = CookedChar_fromString(bold, kCookedPlain, 0);
  EXPECT_EQ(CookedChar_fromString(boldOther, kCookedPlain, 0), a);
  // Taken from the string, the code does not matter; with its own code it
  // does.
  EXPECT_EQ(CookedChar_intern(bold, 'x', kCookedPlain, 0, 1, 1), a);
  const CookedChar* x = CookedChar_withCode('x', bold, kCookedPlain, 0);
  EXPECT_NE(x, a);
  EXPECT_NE(CookedChar_withCode('y', bold, kCookedPlain, 0), x);
  struct Differs {
    const char* what;
    const CookedChar* record;
  };
  StyleBits italic;
  italic.italic = 1;
  const Differs differs[] = {
      {"style", CookedChar_fromString(italic, kCookedPlain, 0)},
      {"special", CookedChar_fromString(bold, kCookedParagraph, 0)},
      {"key", CookedChar_fromString(bold, kCookedPlain, 1)},
  };
  for (const Differs& d : differs) EXPECT_NE(d.record, a) << d.what;
  // Any invisible request takes the first invisible record.
  const CookedChar* hidden = CookedChar_invisible();
  EXPECT_EQ(CookedChar_intern(italic, 'q', kCookedSoftBreak, 1, 0, 0), hidden);
  EXPECT_EQ(hidden->visible, 0);
}

TEST(CookedChar, TheTableGrowsByHalfOfWhatItHolds) {
  StyleBits s;
  s.header = 6;
  // Fill until the capacity has grown a few times, watching each step:
  // 16 bytes first, then ((capacity - count) / 2) x 4 once full.
  std::size_t lastCapacity = CookedChar_capacityBytes();
  for (std::uint16_t code = 1; code < 200; ++code) {
    const std::size_t before = CookedChar_count();
    CookedChar_withCode(code, s, kCookedPlain, 0);
    ASSERT_EQ(CookedChar_count(), before + 1);
    const std::size_t capacity = CookedChar_capacityBytes();
    ASSERT_GE(capacity / 4, CookedChar_count());
    if (capacity != lastCapacity && lastCapacity != 0) {
      EXPECT_EQ(capacity, (lastCapacity - lastCapacity / 4) / 2 * 4) << "grown from " << lastCapacity;
    }
    lastCapacity = capacity;
  }
}

}  // namespace
