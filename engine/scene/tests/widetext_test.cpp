/*
 * Checks that 16-bit text is measured up to its first zero and narrowed within the given buffer
 * size, null counting as empty.
 */
#include "engine/scene/widetext.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(WideText, LengthStopsAtTerminatorAndNullIsEmpty) {
  const std::uint16_t text[] = {'a', 0x1234, 'c', 0, 'x', 0};
  EXPECT_EQ(wideLength(text), 3u);
  EXPECT_EQ(wideLength(nullptr), 0u);
}

TEST(WideText, NarrowingDropsHighBytesAndAlwaysTerminates) {
  const std::uint16_t text[] = {'a', 0x4142, 'c', 'd', 0};
  char out[8];
  std::memset(out, '#', sizeof out);
  wideToNarrow(out, text, sizeof out);
  EXPECT_STREQ(out, "aBcd");
  std::memset(out, '#', sizeof out);
  wideToNarrow(out, text, 3);  // room for two characters and the terminator
  EXPECT_STREQ(out, "aB");
  // Size 3 covers a, B and the zero, so the fill at index 3 must survive.
  EXPECT_EQ(out[3], '#');
  wideToNarrow(out, nullptr, 4);
  EXPECT_STREQ(out, "");
}
