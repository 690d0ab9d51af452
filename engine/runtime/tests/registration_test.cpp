/*
 * Checks two things about registration: the order and names of the built-in groups, and how a list
 * of rows is totalled by kind.
 */
#include "engine/runtime/registration.h"

#include <gtest/gtest.h>

TEST(Registration, NineteenGroupsWithTheEmptyOneSeventeenth) {
  auto groups = Registration_Groups();
  ASSERT_EQ(groups.size(), 19u);
  EXPECT_STREQ(groups[0].name, "script runtime");
  EXPECT_STREQ(groups[16].name, "empty");
  EXPECT_TRUE(groups[16].rows.empty());
  EXPECT_STREQ(groups[18].name, "world");
}

TEST(Registration, CountsSplitSlotsFromRoutines) {
  const RegRow rows[] = {
      {RegKind::kType, "A"},     {RegKind::kNative, "F", 2},   {RegKind::kReserved, "", 21},
      {RegKind::kNameId, "err"}, {RegKind::kRootScanner, "s"}, {RegKind::kFileLoader, "ZUL"},
      {RegKind::kStep, "x"},
  };
  RegCounts c = Registration_Count(rows);
  EXPECT_EQ(c.types, 1);
  EXPECT_EQ(c.natives, 1);
  EXPECT_EQ(c.reserved, 21);
  // The native row's 2 plus the reserved row's 21 make 23, although natives counts that same row
  // once.
  EXPECT_EQ(c.chains, 23);
  EXPECT_EQ(c.ids, 1);
  EXPECT_EQ(c.scanners, 1);
  EXPECT_EQ(c.loaders, 1);
}
