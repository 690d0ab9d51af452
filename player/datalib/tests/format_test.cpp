// The file layout: the hand-typed smallest library against the writer and the
// reader, and directories that are odd or broken.
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_map>

#include <gtest/gtest.h>

#include "datalib_fixture.h"
#include "player/datalib/library_format.h"

namespace datalib_test {
namespace {

using datalib::Directory;
using datalib::ParseDirectory;

std::string Golden() {
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/datalib_smallest.hex");
  std::stringstream ss;
  ss << in.rdbuf();
  return testkit::BytesFromHex(ss.str());
}

testkit::DataLibSection SmallestSection() {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, std::string("\xDE\xAD\xBE\xEF", 4));
  return s;
}

TEST(DataLibFormat, WriterMatchesTheHandTypedSmallestLibrary) {
  const std::string golden = Golden();
  ASSERT_EQ(golden.size(), 84u);
  EXPECT_EQ(testkit::WriteDataLibrary(SmallestSection()), golden);
}

class DataLibGolden : public DataLibFixture {};

TEST_F(DataLibGolden, ReaderAnswersTheBytesAtOffset80) {
  PutLibrary(1, Golden());
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  const void* p = doc_.GetResource(1, kBmap);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p, 4), std::string("\xDE\xAD\xBE\xEF", 4));
  EXPECT_EQ(doc_.GetResourceSize(1, kBmap), 4u);
  // The address lies in the section's buffer: 64 bytes after its start.
  datalib::CSectionBase* s0 = doc_.Library(1)->Sections().front().get();
  EXPECT_EQ(s0->FindEntry(1, kBmap)->address, p);
  doc_.ReleaseResource(1, kBmap);
}

TEST(DataLibFormat, HeaderAcceptance) {
  struct Case {
    std::uint32_t marker;
    bool accepted;
  } cases[] = {{0, false}, {512, false}, {513, true}, {0xFFFFFFFFu, true}};
  for (const auto& c : cases) {
    std::string h(16, '\0');
    testkit::PutU32(h, 12, c.marker);
    EXPECT_EQ(datalib::ParseFileHeader(reinterpret_cast<const std::uint8_t*>(h.data())).Accepted(),
              c.accepted)
        << c.marker;
  }
  std::string h(16, '\0');
  testkit::PutU32(h, 4, 0xFFFFFFFFu);
  testkit::PutU32(h, 8, 0xFFFFFFFFu);
  EXPECT_EQ(datalib::ParseFileHeader(reinterpret_cast<const std::uint8_t*>(h.data())).SectionLength(),
            0x1FFFFFFFEull);  // no 32-bit wrap
}

TEST(DataLibFormat, NestedRingSizes) {
  struct Case {
    std::uint32_t type_count, word12, ring;
  } cases[] = {
      {1, 129, 129 * 3072 + 65536},
      {1, 16383, 16383 * 3072 + 65536},
      {31, 200, 200 * 3072 + 65536},
      {32, 200, 262144 + 65536},
      {1, 128, 262144 + 65536},
      {1, 16384, 262144 + 65536},
      {1, 0xABCD0000u | 200, 200 * 3072 + 65536},  // only the low 16 bits count
  };
  for (const auto& c : cases) {
    datalib::SectionHeader h;
    h.type_count = c.type_count;
    h.fourth = c.word12;
    EXPECT_EQ(datalib::NestedRingSize(h), c.ring) << c.type_count << " " << c.word12;
  }
}

// Directory bytes: records then lists, built by hand.
struct DirBuilder {
  std::string bytes;
  void Record(std::uint32_t type, std::uint32_t list_offset) {
    const std::size_t at = bytes.size();
    testkit::PutU32(bytes, at, type);
    testkit::PutU32(bytes, at + 4, list_offset);
  }
  void Entry(std::uint32_t offset, std::uint32_t length, std::uint16_t id, std::uint16_t flags = 0) {
    const std::size_t at = bytes.size();
    testkit::PutU32(bytes, at, offset);
    testkit::PutU32(bytes, at + 4, length);
    testkit::PutU32(bytes, at + 8, 0);
    testkit::PutU16(bytes, at + 12, id);
    testkit::PutU16(bytes, at + 14, flags);
    testkit::PutU32(bytes, at + 16, 0);
  }
  void End() { Entry(0, 0, 0); }
  Directory Parse(std::uint32_t type_count) const {
    return ParseDirectory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), type_count);
  }
};

std::size_t Count(const Directory& d, std::size_t list) {
  std::size_t n = 0;
  d.ForEach(d.lists.at(list), [&](std::uint32_t) { ++n; });
  return n;
}

TEST(DataLibFormat, ChunksFirstEntryAndDuplicateTypes) {
  DirBuilder d;
  d.Record(kBmap, 24);
  d.Record(kWave, 0);            // no entries of this type
  d.Record(kBmap, 24 + 6 * 20);  // a second record of a type is not used for lookups
  // list at 24: 7, 3, 7, 9, 7, end
  d.Entry(100, 10, 7);
  d.Entry(200, 5, 3);
  d.Entry(300, 11, 7);
  d.Entry(400, 1, 9);
  d.Entry(500, 12, 7);
  d.End();
  d.Entry(999, 1, 3);  // list of the duplicate record
  d.End();
  const Directory dir = d.Parse(3);
  ASSERT_EQ(dir.lists.size(), 3u);
  EXPECT_EQ(dir.lists[1].first, -1);
  const auto first = dir.Find(7, kBmap);
  ASSERT_GE(first, 0);
  std::vector<std::uint32_t> offsets;
  for (std::int64_t i = first; i >= 0; i = dir.entries[static_cast<std::size_t>(i)].next)
    offsets.push_back(dir.entries[static_cast<std::size_t>(i)].offset);
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{100, 300, 500}));
  EXPECT_EQ(dir.entries[static_cast<std::size_t>(dir.Find(3, kBmap))].offset, 200u);  // first record wins
  EXPECT_LT(dir.Find(3, kWave), 0);
  EXPECT_LT(dir.Find(0, kBmap), 0);
  EXPECT_LT(dir.Find(0x10007, kBmap), 0);  // above 65535, not id 7
}

TEST(DataLibFormat, ManyRecordsOnOneLongListReadItOnce) {
  DirBuilder d;
  constexpr std::uint32_t kRecords = 20000, kEntries = 20000;
  const std::uint32_t list = kRecords * 8;
  for (std::uint32_t r = 0; r < kRecords; ++r) d.Record(r, list + (r % 100) * 20);
  for (std::uint32_t i = 0; i < kEntries; ++i) d.Entry(i, 1, static_cast<std::uint16_t>(i % 60000 + 1));
  d.End();
  const Directory dir = d.Parse(kRecords);
  EXPECT_EQ(dir.entries.size(), kEntries);
  EXPECT_EQ(dir.Find(kEntries, 5), static_cast<std::int64_t>(kEntries - 1));  // type 5 starts 5 entries in
}

TEST(DataLibFormat, BrokenDirectoriesStayInsideTheirBytes) {
  {  // a list without its terminator ends with the directory
    DirBuilder d;
    d.Record(kBmap, 8);
    d.Entry(1, 1, 1);
    d.Entry(2, 1, 2);
    d.bytes.resize(d.bytes.size() - 3);  // the second entry is cut short
    const Directory dir = d.Parse(1);
    EXPECT_EQ(Count(dir, 0), 1u);
  }
  {  // more type records claimed than the directory holds; list offsets outside it
    DirBuilder d;
    d.Record(kBmap, 0xFFFFFFF0u);
    d.Record(kWave, 16);
    d.Entry(5, 5, 5);
    d.End();
    const Directory dir = d.Parse(0xFFFFFFFFu);
    ASSERT_EQ(dir.lists.size(), 7u);  // as many records as 56 bytes hold
    EXPECT_EQ(Count(dir, 0), 0u);
    EXPECT_GE(dir.Find(5, kWave), 0);
  }
  {  // two records sharing one list share its entries
    DirBuilder d;
    d.Record(kBmap, 16);
    d.Record(kButn, 16);
    d.Entry(5, 5, 5);
    d.End();
    const Directory dir = d.Parse(2);
    EXPECT_EQ(dir.entries.size(), 1u);
    EXPECT_EQ(dir.Find(5, kBmap), dir.Find(5, kButn));
  }
  {  // a list starting inside another shares its tail, chunks included
    DirBuilder d;
    d.Record(kBmap, 16);
    d.Record(kButn, 36);
    d.Entry(1, 1, 7);
    d.Entry(2, 1, 8);
    d.Entry(3, 1, 7);
    d.End();
    const Directory dir = d.Parse(2);
    EXPECT_EQ(dir.entries.size(), 3u);
    EXPECT_EQ(Count(dir, 0), 3u);
    EXPECT_EQ(Count(dir, 1), 2u);
    EXPECT_EQ(dir.entries[static_cast<std::size_t>(dir.Find(7, kButn))].offset, 3u);  // the later 7 only
    EXPECT_EQ(dir.entries[static_cast<std::size_t>(dir.Find(7, kBmap))].next, dir.Find(7, kButn));
  }
}

// Random directories whose lists start anywhere, meet one another, repeat
// types and ids, and stop at id 0 or the directory's end: the table's
// answer is the lists' answer for every (type, id), present or not.
TEST(DataLibFormat, LookupTableAnswersAsTheListsDo) {
  std::mt19937 rng(77);
  const std::uint32_t types[] = {kBmap, kWave, FourCC("ANIM"), FourCC("TEXT")};
  for (int round = 0; round < 200; ++round) {
    DirBuilder d;
    const std::uint32_t records = 1 + rng() % 6;
    const std::uint32_t entries = rng() % 40;
    const std::uint32_t base = records * 8;
    for (std::uint32_t r = 0; r < records; ++r)
      d.Record(types[rng() % 4], rng() % 5 == 0 ? 0 : base + 20 * (rng() % (entries + 1)));
    for (std::uint32_t e = 0; e < entries; ++e)
      d.Entry(100 * e, 10, static_cast<std::uint16_t>(rng() % 7 == 0 ? 0 : 1 + rng() % 9));
    const Directory dir = d.Parse(records);
    for (std::uint32_t type : types)
      for (std::uint32_t id = 0; id <= 11; ++id)
        ASSERT_EQ(dir.Find(id, type), dir.FindInLists(id, type))
            << "round " << round << " type " << type << " id " << id;
    EXPECT_EQ(dir.Find(0x10001, kBmap), -1);
  }
}

// Many types over one list of high ids pass the tables' budget: the types
// beyond it are answered from the lists, alike.
TEST(DataLibFormat, TypesBeyondTheTableBudgetAnswerFromTheLists) {
  DirBuilder d;
  constexpr std::uint32_t kTypes = 40;
  for (std::uint32_t t = 0; t < kTypes; ++t) d.Record(0x41414100u + t, kTypes * 8);
  d.Entry(100, 10, 0xFFFF);
  d.Entry(200, 10, 3);
  d.End();
  const Directory dir = d.Parse(kTypes);
  for (std::uint32_t t = 0; t < kTypes; ++t)
    for (std::uint32_t id : {1u, 3u, 0xFFFEu, 0xFFFFu}) {
      EXPECT_EQ(dir.Find(id, 0x41414100u + t), dir.FindInLists(id, 0x41414100u + t)) << t << " " << id;
    }
  EXPECT_EQ(dir.Find(0xFFFF, 0x41414100u), 0);
  EXPECT_EQ(dir.Find(3, 0x41414100u + kTypes - 1), 1);
  EXPECT_LT(dir.answer_tables.size(), kTypes);  // some types were left to the lists
}

// The index under the lookups against a standard map through inserts,
// replacements and erasures that move entries across the table's end.
TEST(DataLibFormat, FlatIndexKeepsWhatAMapKeeps) {
  std::mt19937_64 rng(3);
  datalib::CFlatIndex index;
  std::unordered_map<std::uint64_t, std::int32_t> model;
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t key = rng() % 300 * 0x100000001ull;  // few keys, so that they collide and return
    const auto op = rng() % 4;
    if (op < 2) {
      const auto v = static_cast<std::int32_t>(rng() % 1000);
      ASSERT_TRUE(index.Assign(key, v));
      model[key] = v;
    } else if (op == 2) {
      ASSERT_EQ(index.Erase(key), model.erase(key) == 1);
    } else {
      std::int32_t* v = index.Insert(key);
      ASSERT_NE(v, nullptr);
      if (!model.count(key)) {
        ASSERT_EQ(*v, -1);
        model[key] = -1;
      }
      *v += 1;
      model[key] += 1;
    }
    ASSERT_EQ(index.size(), model.size());
    if (step % 97 == 0) {
      for (const auto& [k, v] : model) {
        ASSERT_EQ(index.Find(k), v) << step;
      }
    }
  }
  // Changing and dropping entries in one walk.
  index.UpdateAndEraseIf([](std::uint64_t, std::int32_t& v) {
    v *= 2;
    return v % 3 == 0;
  });
  for (auto it = model.begin(); it != model.end();) {
    it->second *= 2;
    it = it->second % 3 == 0 ? model.erase(it) : std::next(it);
  }
  ASSERT_EQ(index.size(), model.size());
  for (const auto& [k, v] : model) EXPECT_EQ(index.Find(k), v);
  EXPECT_EQ(index.Find(datalib::CFlatIndex::kEmptyKey), -1);
  EXPECT_FALSE(index.Assign(datalib::CFlatIndex::kEmptyKey, 1));
}

}  // namespace
}  // namespace datalib_test
