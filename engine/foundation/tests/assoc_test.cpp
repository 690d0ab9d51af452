#include "engine/foundation/assoc.h"

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::ClearLog;
using enginetest::EngineTest;
using enginetest::Log;
using enginetest::Settings;

void Set(Assoc& t, const std::string& key, std::int32_t v) {
  AssocCursor c = t.find(key.c_str());
  c.setValue(v);
}
std::int32_t Get(Assoc& t, const std::string& key) {
  AssocCursor c = t.find(key.c_str());
  return c.value();
}

// Keys whose home slot in a table of length h is `slot`.
std::vector<std::string> KeysAt(int h, int slot, int count) {
  std::vector<std::string> keys;
  for (int i = 0; static_cast<int>(keys.size()) < count; ++i) {
    const std::string k = "k" + std::to_string(i);
    if (Assoc_homeSlot(k.data(), k.size(), h) == slot) keys.push_back(k);
  }
  return keys;
}

class AssocTest : public EngineTest {};

TEST_F(AssocTest, HashLengthsAreOddPrimesThatFitSixteenBits) {
  const std::pair<int, int> cases[] = {{83, 83},     {9001, 9001}, {1511, 1511},   {3001, 3001},
                                       {5003, 5003}, {100, 101},   {65536, 65521}, {9, 11}};
  for (auto [n, p] : cases) EXPECT_EQ(Assoc_primeAtLeast(n), p) << n;
  Assoc t(9001, "nameToTypeTable");
  EXPECT_EQ(t.hashLength(), 9001);
  EXPECT_EQ(t.indexLength(), 4500);
  EXPECT_EQ(t.stringTableSize(), 6472);
}

TEST_F(AssocTest, EntriesLiveWhileHeldOrValued) {
  Assoc t(83, "test");
  {
    AssocCursor c = t.find("Name");
    EXPECT_EQ(c.value(), 0);
    EXPECT_STREQ(c.key(), "Name");
    EXPECT_TRUE(t.contains("Name"));
  }
  // found and released without a value: the table is as it was
  EXPECT_FALSE(t.contains("Name"));
  EXPECT_EQ(t.entries(), 0);

  Set(t, "Key", 1);
  Set(t, "key", 2);  // letter case matters
  EXPECT_EQ(Get(t, "Key"), 1);
  EXPECT_EQ(Get(t, "key"), 2);
  AssocCursor a = t.find("Key");
  AssocCursor b = a;  // a copy pins the entry too
  EXPECT_TRUE(b.valueEquals(1));
  EXPECT_TRUE(b.valueDiffers(0));
  b.setValue(0);
  a = AssocCursor();
  EXPECT_TRUE(t.contains("Key"));  // b still holds it
  b = AssocCursor();
  EXPECT_FALSE(t.contains("Key"));

  // a use count that reached 255 never comes down: the entry stays
  {
    std::vector<AssocCursor> held;
    for (int i = 0; i < 300; ++i) held.push_back(t.find("sticky"));
  }
  EXPECT_TRUE(t.contains("sticky"));
}

TEST_F(AssocTest, TombstonesKeepChainsAndAreReusedOrCleared) {
  Assoc t(7, "small");
  const int home = 3;
  const auto keys = KeysAt(7, home, 3);
  Set(t, keys[0], 10);  // slot 3
  Set(t, keys[1], 11);  // slot 4
  Set(t, keys[0], 0);   // removed: slot 4 is used, so slot 3 becomes a tombstone
  EXPECT_EQ(t.tombstones(), 1);
  EXPECT_EQ(Get(t, keys[1]), 11);  // still found past the tombstone
  Set(t, keys[2], 12);             // takes the tombstone
  EXPECT_EQ(t.tombstones(), 0);
  EXPECT_EQ(Get(t, keys[2]), 12);

  Set(t, keys[2], 0);  // slot 3 a tombstone again
  EXPECT_EQ(t.tombstones(), 1);
  Set(t, keys[1], 0);  // the last of the chain: it and the tombstone before it clear
  EXPECT_EQ(t.tombstones(), 0);
  EXPECT_EQ(t.entries(), 0);
}

TEST_F(AssocTest, FullTablesAndLongKeysAreInternalFaults) {
  Assoc t(7, "small");
  for (int i = 0; i < 7; ++i) Set(t, "key" + std::to_string(i), i + 1);
  EXPECT_ASSERTION(t.find("one more"), "assoc");
  EXPECT_EQ(Get(t, "key6"), 7);
  Assoc u(83, "long");
  EXPECT_ASSERTION(u.find(std::string(2034, 'x').c_str()), "assocbuf");
}

TEST_F(AssocTest, LongKeysGrowTheStringTableAndIndicesGrowToo) {
  Assoc t(5, "tiny");  // a 40-byte string table
  const std::string a(2033, 'a'), b(2000, 'b'), c(1500, 'c');
  Set(t, a, 1);
  Set(t, b, 2);
  Set(t, "x", 3);
  Set(t, c, 4);
  EXPECT_EQ(Get(t, a), 1);
  EXPECT_EQ(Get(t, b), 2);
  EXPECT_EQ(Get(t, "x"), 3);
  EXPECT_EQ(Get(t, c), 4);
  MemCache::check();

  Assoc many(1009, "many");  // 504 indices to begin with
  for (int i = 0; i < 800; ++i) Set(many, "n" + std::to_string(i), i + 1);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(Get(many, "n" + std::to_string(i)), i + 1);
  EXPECT_GE(many.indexLength(), 801);
}

// Insertions and removals in any number never fill a table whose live keys fit it.
TEST_F(AssocTest, ChurnNeverFillsTheTable) {
  Assoc t(83, "churn");
  std::map<std::string, std::int32_t> model;
  std::mt19937 rng(5);
  for (int step = 0; step < 200000; ++step) {
    std::string key = "name" + std::to_string(rng() % 100000);
    if (rng() % 500 == 0) key += std::string(rng() % 1500, 'z');
    const unsigned op = rng() % 10;
    if (op < 4 && model.size() < 60) {
      const std::int32_t v = static_cast<std::int32_t>(rng() | 1);
      Set(t, key, v);
      model[key] = v;
    } else if (op < 7 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      Set(t, it->first, 0);
      model.erase(it);
    } else {
      // a lookup of a missing key inserts it for the while of the cursor
      EXPECT_EQ(t.contains(key.c_str()), model.count(key) != 0);
      EXPECT_EQ(Get(t, key), model.count(key) ? model[key] : 0);
    }
    ASSERT_EQ(t.entries(), static_cast<int>(model.size()));
  }
  for (auto& [k, v] : model) EXPECT_EQ(Get(t, k), v);
  EXPECT_GT(t.rebuilds(), 0);
  EXPECT_LE(t.tombstones(), t.hashLength() / 4);
  MemCache::check();
  MemPool::check();
}

// Many numbered names in a table enlarged to its largest, removed again in
// interleaved order: every key answers its own value throughout, and the
// emptied table's string space is free again, whatever merged with what.
class LargeAssocTest : public EngineTest {
 protected:
  LargeAssocTest() : EngineTest(1 << 20, 8 << 20) {}
};

TEST_F(LargeAssocTest, NumberedNamesKeepEveryKey) {
  Assoc t(65521, "large");
  constexpr int kKeys = 60000;
  auto key = [](int i) { return "item" + std::to_string(i); };
  for (int i = 0; i < kKeys; ++i) Set(t, key(i), i + 1);
  EXPECT_EQ(t.entries(), kKeys);
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(Get(t, key(i)), i + 1) << key(i);
  for (int i = 0; i < kKeys; i += 2) Set(t, key(i), 0);
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(t.contains(key(i).c_str()), i % 2 == 1) << key(i);
  for (int i = kKeys - 1; i > 0; i -= 2) Set(t, key(i), 0);
  EXPECT_EQ(t.entries(), 0);
  MemCache::check();
  ClearLog();
  Assoc_report();
  const std::string log = Log();
  const auto number = [&log](const char* label) {
    const std::size_t at = log.find(label);
    return at == std::string::npos ? -1 : std::stol(log.substr(at + std::strlen(label)));
  };
  EXPECT_EQ(number("Free string space: "), number("Stringtable size:  ")) << log;
  EXPECT_GT(number("Stringtable size:  "), 0);
}

TEST_F(AssocTest, ReportDescribesEveryTable) {
  Assoc t(83, "MsgMap");
  Set(t, "a", 1);
  Set(t, "bb", 2);
  ClearLog();
  Assoc_report();
  EXPECT_EQ(Log(),
            "Assoc#1(MsgMap):\n"
            "    Index size:        41 (164 bytes)\n"
            "    Free indexes:      38 (0)\n"
            "    Index overflows:   0\n"
            "    Hash size:         83 (166 bytes)\n"
            "    Free hash entries: 81 (0)\n"
            "    Stringtable size:  664\n"
            "    Free string space: 640\n"
            "    Stringtable grows: 0\n");
}

TEST_F(AssocTest, NamedTablesTakeTheirSizeFromTheSettings) {
  Settings()["opFiles"] = "211";
  Assoc* a = Assoc_createNamed("opFiles", kOpFilesSize);
  EXPECT_EQ(a->hashLength(), 211);
  EXPECT_STREQ(a->name(), "opFiles");
  Settings()["ANameTable"] = "-4";
  Assoc* b = Assoc_createNamed("ANameTable", kANameTableSize);
  EXPECT_EQ(b->hashLength(), 5003);
  EXPECT_TRUE(MemPool::contains(a));
  delete b;
  delete a;
}

TEST_F(AssocTest, FileNamesMapToObjects) {
  EXPECT_ASSERTION(FileNameAssoc_remove("A.BMP"), "fnassoc");
  EXPECT_EQ(FileNameAssoc_find("A.BMP"), nullptr);
  void* object = MemPool::alloc(64);
  FileNameAssoc_set("A.BMP", object);
  EXPECT_EQ(FileNameAssoc_find("A.BMP"), object);
  EXPECT_EQ(FileNameAssoc_find("B.BMP"), nullptr);
  FileNameAssoc_remove("A.BMP");
  EXPECT_EQ(FileNameAssoc_find("A.BMP"), nullptr);
  int notLow = 0;
  EXPECT_ASSERTION(FileNameAssoc_set("C.BMP", &notLow), "fnassoc");
  FileNameAssoc_resetForTesting();
}

// Asking for a name that is not there never fills the table: a full table
// still answers null.
TEST_F(AssocTest, LookingUpUnknownNamesInAFullFileNameTable) {
  Settings()["FileNameAssoc"] = "3";
  void* objects[3] = {MemPool::alloc(16), MemPool::alloc(16), MemPool::alloc(16)};
  const char* names[3] = {"A.BMP", "B.BMP", "C.BMP"};
  for (int i = 0; i < 3; ++i) FileNameAssoc_set(names[i], objects[i]);
  EXPECT_EQ(FileNameAssoc_find("UNKNOWN.BMP"), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FileNameAssoc_find(names[i]), objects[i]) << names[i];
  FileNameAssoc_resetForTesting();
}

}  // namespace
