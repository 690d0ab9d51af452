#include <cstring>

#include "engine/foundation/balein.h"
#include "engine/foundation/tests/support.h"
#include "testkit/bale_writer.h"

namespace {

BaleReader MemReader(const std::string& bytes) {
  return [&bytes](std::uint64_t off, void* dst, std::size_t n) -> std::size_t {
    if (off >= bytes.size()) return 0;
    std::size_t k = std::min<std::size_t>(n, bytes.size() - std::size_t(off));
    std::memcpy(dst, bytes.data() + off, k);
    return k;
  };
}

// One file "A" holding "hi", typed byte by byte from the format.
const unsigned char kGolden[] = {
    3,    0,    0,    0,  // N = 3 entries
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0x00, 0x80, 0,    0,    0,    0,    0,    0,  // "."
    2,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,
    0,    0,    0x00, 0x80, 0,    0,    0,    0,    0,    0,  // ".."
    5,    0,    0,    0,    75,   0,    0,    0,    2,    0,
    0,    0,    0x00, 0x00, 0,    0,    0x21, 0x4A, 0x60, 0x5B,  // "A"
    7,    0,    0,    0,                                         // A = 7
    '.',  0,    '.',  '.',  0,    'A',  0,                       // names
    'h',  'i',                                                   // data of A at 75
    0x00, 0x01, 0x1E, 0xBA,                                      // trailer
};

TEST(BaleWriterTest, MatchesTheHandTypedBale) {
  testkit::BaleWriter w;
  w.AddFile("A", "hi", 0x4A21, 0x5B60);
  std::string built = w.Build();
  EXPECT_EQ(built, std::string(reinterpret_cast<const char*>(kGolden), sizeof kGolden));
}

TEST(BaleDirTest, ReadsBlocksAndFindsNamesInAnyCase) {
  testkit::BaleWriter w;
  w.AddFile("Pics\\A.cmp", "12345");
  w.AddLink("Pics\\Ln", "@@\\X");
  std::string b = w.Build();
  BaleDir root;
  ASSERT_EQ(root.read(MemReader(b), b.size(), 0), 0);
  EXPECT_EQ(root.count(), 3u);
  EXPECT_EQ(root.blockSize(), 8u + 3 * 20 + 2 + 3 + 5);
  long pics = root.find("PICS");
  ASSERT_GE(pics, 0);
  EXPECT_EQ(root.find("pics"), pics);
  EXPECT_EQ(root.entries()[std::size_t(pics)].kind, kBaleKindDirectory);
  BaleDir sub;
  ASSERT_EQ(sub.read(MemReader(b), b.size(), root.entries()[std::size_t(pics)].offset), 0);
  std::vector<std::string> names;
  while (sub.next()) names.push_back(sub.name());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.cmp", "Ln"}));
  EXPECT_FALSE(sub.next());
  const BaleEntry& ln = sub.entries()[3];
  EXPECT_EQ(ln.kind, kBaleKindLink);
  EXPECT_EQ(b.substr(ln.offset, ln.size), "@@\\X");
  EXPECT_TRUE(BaleFile_isBale(MemReader(b), b.size()));
}

TEST(BaleDirTest, EmptyBlockIsValid) {
  std::string b(8, '\0');
  BaleDir d;
  EXPECT_EQ(d.read(MemReader(b), b.size(), 0), 0);
  EXPECT_EQ(d.count(), 0u);
  EXPECT_EQ(d.blockSize(), 8u);
  EXPECT_EQ(d.find(".."), -1);
}

TEST(BaleDirTest, CorruptBlocksAreRefused) {
  std::string good(reinterpret_cast<const char*>(kGolden), sizeof kGolden);
  auto with = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string cases[] = {
      with(0, 0x80000000u),   // negative count
      with(0, 1000000),       // entries beyond the file
      with(64, 0x7FFFFFFFu),  // name block beyond the file
      with(64, 0xFFFFFFFFu),  // negative name block
      with(44, 7),            // name offset past the block
      with(64, 6),            // last name does not end inside its block
      good.substr(0, 30),     // cut short
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    BaleDir d;
    EXPECT_EQ(d.read(MemReader(cases[i]), cases[i].size(), 0), -1) << i;
    EXPECT_FALSE(d.isValid()) << i;
    EXPECT_EQ(d.blockSize(), 0u) << i;
  }
  BaleDir d;
  EXPECT_EQ(d.read(MemReader(good), good.size(), good.size() + 10), -1);
}

TEST(BaleDirTest, NamesNeedingMoreBytesThanTheNameBlockAreRefused) {
  // Two entries named by the same bytes: the block's size, which counts
  // every name with its NUL, would exceed the block the file holds.
  std::string shared(reinterpret_cast<const char*>(kGolden), sizeof kGolden);
  shared[44] = 2;  // "A" named ".." too
  BaleDir d;
  EXPECT_EQ(d.read(MemReader(shared), shared.size(), 0), -1);
  EXPECT_EQ(d.blockSize(), 0u);
  // Found by fuzzing: three entries naming the bytes of one long name.
  const std::string found(
      "\x03\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\xeb\x00\x00\xeb\xeb\x00\xeb\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x2e\x00\x01\x00\x00\x00\x00\x00\x00\x00\x49\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\xe8\xe8\x00\x05\x00\x00\x00\x26\x00\x00\x00\x23\xd0\xd0\xd0"
      "\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0\xd0"
      "\xd0\xd0\xd0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xb7\x00\x00\x00\x00\x00\x00",
      119);
  EXPECT_EQ(d.read(MemReader(found), found.size(), 0), -1);
  // Names packed one after the other are read as before.
  std::string good(reinterpret_cast<const char*>(kGolden), sizeof kGolden);
  ASSERT_EQ(d.read(MemReader(good), good.size(), 0), 0);
  EXPECT_LE(d.blockSize(), good.size());
}

TEST(BaleDirTest, TrailerTest) {
  EXPECT_TRUE(BaleFile_isBale(MemReader(std::string("\x00\x01\x1e\xba", 4)), 4));
  EXPECT_FALSE(BaleFile_isBale(MemReader(std::string("\x01\x1e\xba", 3)), 3));
  EXPECT_FALSE(BaleFile_isBale(MemReader(std::string("abcd", 4)), 4));
}

}  // namespace
