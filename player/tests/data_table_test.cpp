// The data-table module on a fake bus with tables made by the writer.
#include "player/data_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "testkit/datalib_writer.h"
#include "testkit/fake_bus.h"
#include "testkit/player_resources.h"

namespace {

constexpr std::uint32_t kDtab = FourCC("DTAB");
constexpr MsgWord kDaed = 0x44454144;

class DataTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(table_.Init(&bus_)); }
  void TearDown() override {
    table_.DeInit();
    EXPECT_EQ(bus_.References(1, kDtab), 0);  // every request gives the table back
  }
  template <class... W>
  MsgWord Send(std::int32_t id, W... words) {
    MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
    return bus_.Send(&m);
  }
  MsgWord Cell(std::int32_t c, std::int32_t r) { return Send(MSG_TABLE_CELL, 1, c, r); }
  // MSG_TABLE_FIND; the hit goes to (*c, *r).
  MsgWord Find(std::int32_t value, std::int32_t tag, std::int32_t* c, std::int32_t* r, std::int32_t flags,
               std::int32_t c0 = 0, std::int32_t r0 = 0, std::int32_t cn = 0, std::int32_t rn = 0) {
    return Send(MSG_TABLE_FIND, 1, c0, r0, cn, rn, value, tag, PtrWord(c), PtrWord(r), flags);
  }

  testkit::FakeBus bus_;
  CDataTable table_;
};

TEST_F(DataTableTest, SizeCellsAndOutOfRange) {
  bus_.AddResource(1, kDtab, testkit::WriteDataTable(3, 2, {1, 2, 3, 4, 5, 6}));
  std::int32_t w = -1, h = -1;
  EXPECT_EQ(Send(MSG_TABLE_SIZE, 1, PtrWord(&w), PtrWord(&h)), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(Send(MSG_TABLE_SIZE, 1, 0, 0), 1);  // null outputs are skipped
  EXPECT_EQ(Cell(2, 1), 6);
  EXPECT_EQ(Cell(0, 0), 1);
  EXPECT_EQ(Cell(3, 0), kDaed);
  EXPECT_EQ(Cell(0, 2), kDaed);
  EXPECT_EQ(Cell(-1, 0), kDaed);               // compared unsigned
  EXPECT_EQ(Send(MSG_TABLE_TAG, 1, 0, 0), 0);  // no tag block
  EXPECT_EQ(Send(MSG_TABLE_NOP), 0);
}

// Resources that are no table, or whose counts run past their bytes, answer
// as "not a table" and are never read beyond their end.
TEST_F(DataTableTest, BadTablesAreNoTables) {
  const std::string good = testkit::WriteDataTable(3, 2, {1, 2, 3, 4, 5, 6});
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string short_cells = good.substr(0, good.size() - 1);
  std::string huge = good;
  testkit::PutU32(huge, 8, 0x40000000u);  // 4 x W x H wraps to 0 in 32 bits
  testkit::PutU32(huge, 12, 0x40000000u);
  std::string wraps = good;
  testkit::PutU32(wraps, 8, 0x80000000u);  // 4 x W x H wraps to 0 in 64 bits
  testkit::PutU32(wraps, 12, 0x80000000u);
  for (const std::string& bytes :
       {wrong_magic, short_cells, huge, wraps, std::string("DTA"), std::string()}) {
    bus_.AddResource(1, kDtab, bytes);
    std::int32_t w = 9, h = 9, c = 0, r = 0;
    EXPECT_EQ(Send(MSG_TABLE_SIZE, 1, PtrWord(&w), PtrWord(&h)), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    MessageBuf<3> cell(MSG_TABLE_CELL, 1, 0, 0);
    EXPECT_EQ(bus_.Send(&cell), 0);  // result untouched
    MessageBuf<3> far_cell(MSG_TABLE_CELL, 1, 1, 1);
    EXPECT_EQ(bus_.Send(&far_cell), 0);
    EXPECT_EQ(Send(MSG_TABLE_TAG, 1, 0, 0), 0);
    EXPECT_EQ(Find(1, 0, &c, &r, 0), 0);
  }
  std::int32_t w = 9, h = 9;
  EXPECT_EQ(Send(MSG_TABLE_SIZE, 2, PtrWord(&w), PtrWord(&h)), 0);  // missing
  EXPECT_EQ(w, 0);
}

TEST_F(DataTableTest, TagsNeedTheWholeBlock) {
  const std::vector<std::uint32_t> tags = {10, 11, 12, 13};
  const std::string with_tags = testkit::WriteDataTable(2, 2, {7, 7, 7, 7}, &tags);
  bus_.AddResource(1, kDtab, with_tags);
  EXPECT_EQ(Send(MSG_TABLE_TAG, 1, 1, 1), 13);
  EXPECT_EQ(Send(MSG_TABLE_TAG, 1, 2, 1), 0);
  std::int32_t c = 0, r = 0;
  EXPECT_EQ(Find(7, 12, &c, &r, 0), 1);
  EXPECT_EQ(std::make_pair(c, r), std::make_pair(0, 1));
  // The marker is there but the tags are cut short: no tag block, and a
  // search with a tag ignores it.
  bus_.AddResource(1, kDtab, with_tags.substr(0, with_tags.size() - 4));
  EXPECT_EQ(Send(MSG_TABLE_TAG, 1, 0, 0), 0);
  EXPECT_EQ(Find(7, 12, &c, &r, 0), 1);
  EXPECT_EQ(std::make_pair(c, r), std::make_pair(0, 0));
}

TEST_F(DataTableTest, FindRowByRowAndColumnByColumn) {
  bus_.AddResource(1, kDtab,
                   testkit::WriteDataTable(3, 3,
                                           {0, 7, 0,  //
                                            7, 0, 7,  //
                                            0, 7, 0}));
  std::int32_t c = -1, r = -1;
  EXPECT_EQ(Find(7, 0, &c, &r, 0), 1);
  EXPECT_EQ(std::make_pair(c, r), std::make_pair(1, 0));
  EXPECT_EQ(Find(7, 0, &c, &r, 2), 1);
  EXPECT_EQ(std::make_pair(c, r), std::make_pair(0, 1));

  // Continuing after each answer walks through every hit, then answers 0.
  struct Case {
    std::int32_t flags;
    std::vector<std::pair<std::int32_t, std::int32_t>> hits;
  };
  for (const Case& k :
       {Case{1, {{1, 0}, {0, 1}, {2, 1}, {1, 2}}}, Case{3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}}}}) {
    std::vector<std::pair<std::int32_t, std::int32_t>> hits;
    c = 0, r = 0;
    // The first search starts at (0, 0) itself.
    if (Find(7, 0, &c, &r, k.flags & 2) == 1) hits.emplace_back(c, r);
    while (Find(7, 0, &c, &r, k.flags) == 1) {
      hits.emplace_back(c, r);
      ASSERT_LT(hits.size(), 10u);
    }
    EXPECT_EQ(hits, k.hits) << k.flags;
  }

  // A rectangle: columns 1-2, rows 1-2.
  EXPECT_EQ(Find(7, 0, &c, &r, 0, 1, 1, 2, 2), 1);
  EXPECT_EQ(std::make_pair(c, r), std::make_pair(2, 1));
  EXPECT_EQ(Find(7, 0, &c, &r, 0, 3, 0), 0);  // starts past the last column
  EXPECT_EQ(Find(7, 0, &c, &r, 0, 0xFFFFFFFF, 0, 2), 0);
}

}  // namespace
