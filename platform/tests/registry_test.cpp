/*
 * Checks the in-memory registry tree and the store that keeps one in a file. The tree tests cover
 * lookup without regard to case, deletion, refused paths and the text form that Parse reads back
 * from Text. The store tests open several RegistryStore objects on one path, so what one object
 * sees of another's change has passed through the file.
 */
#include "platform/registry.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/tempdir.h"

namespace plat {
namespace {

constexpr RegRoot kHklm = RegRoot::kLocalMachine;
constexpr RegRoot kHkcu = RegRoot::kCurrentUser;

// The data is the bytes of the text with no closing zero, so Sz("1") holds one byte.
RegValue Sz(std::string_view s) { return {REG_SZ, std::vector<std::uint8_t>(s.begin(), s.end())}; }

TEST(RegistryTree, KeysAndValuesIgnoreCaseAndKeepSpelling) {
  RegistryTree t;
  ASSERT_TRUE(t.CreateKey(kHklm, "Software\\Maker\\Art"));
  EXPECT_TRUE(t.KeyExists(kHklm, "SOFTWARE\\maker\\ART"));
  EXPECT_FALSE(t.KeyExists(kHkcu, "Software\\Maker"));
  EXPECT_TRUE(t.KeyExists(kHklm, ""));  // the root itself
  ASSERT_TRUE(t.CreateKey(kHklm, "SOFTWARE\\MAKER\\Paint"));
  // The second CreateKey has to find Maker under its other spelling and add Paint beside Art.
  EXPECT_EQ(t.SubKeys(kHklm, "software\\maker"), (std::vector<std::string>{"Art", "Paint"}));

  ASSERT_TRUE(t.SetValue(kHklm, "Software\\Maker\\Art", "Path", Sz("C:\\Art")));
  ASSERT_TRUE(t.SetValue(kHklm, "Software\\Maker\\Art", "PATH", Sz("D:\\Art")));  // replaces
  ASSERT_TRUE(t.SetValue(kHklm, "Software\\Maker\\Art", "", {REG_DWORD, {1, 0, 0, 0}}));
  EXPECT_EQ(t.QueryValue(kHklm, "software\\maker\\art", "path"), Sz("D:\\Art"));
  EXPECT_EQ(t.QueryValue(kHklm, "Software\\Maker\\Art", "")->type, REG_DWORD);
  EXPECT_FALSE(t.SetValue(kHklm, "Software\\Missing", "x", Sz("y")));  // the key must exist
  EXPECT_TRUE(t.DeleteValue(kHklm, "Software\\Maker\\Art", "Path"));
  EXPECT_FALSE(t.QueryValue(kHklm, "Software\\Maker\\Art", "Path"));
}

TEST(RegistryTree, DeleteTakesOnlyKeysWithoutSubkeys) {
  RegistryTree t;
  ASSERT_TRUE(t.CreateKey(kHklm, "A\\B\\C"));
  EXPECT_FALSE(t.DeleteKey(kHklm, "A\\B"));  // has a subkey
  EXPECT_TRUE(t.DeleteKey(kHklm, "a\\b\\c"));
  EXPECT_TRUE(t.DeleteKey(kHklm, "A\\B"));
  EXPECT_FALSE(t.DeleteKey(kHklm, "A\\B"));  // gone
  EXPECT_FALSE(t.DeleteKey(kHklm, ""));      // a root stays
  EXPECT_TRUE(t.KeyExists(kHklm, "A"));
}

TEST(RegistryTree, BadPathsAreRefused) {
  RegistryTree t;
  for (std::string_view p : {"\\A", "A\\", "A\\\\B"}) EXPECT_FALSE(t.CreateKey(kHklm, p)) << p;
  EXPECT_FALSE(t.CreateKey(kHklm, std::string(kRegMaxKeyName + 1, 'k')));
  std::string deep;
  // The loop runs once more than kRegMaxDepth and only the first name goes without a separator, so
  // the path is exactly one level too deep.
  for (std::size_t i = 0; i <= kRegMaxDepth; ++i) deep += i ? "\\k" : "k";
  EXPECT_FALSE(t.CreateKey(kHklm, deep));
  EXPECT_FALSE(t.CreateKey(static_cast<RegRoot>(7), "A"));
}

TEST(RegistryTree, TextRoundTripsAndDamageIsRefused) {
  RegistryTree t;
  ASSERT_TRUE(t.CreateKey(kHkcu, "Software\\With space\\100%"));
  // The space, percent sign and line breaks would upset a line-based text form if written bare,
  // yet they must come back unchanged.
  ASSERT_TRUE(t.SetValue(kHkcu, "Software\\With space\\100%", "line\nbreak %", Sz("a\r\nb")));
  ASSERT_TRUE(t.SetValue(kHkcu, "Software\\With space", "", {REG_BINARY, {}}));
  ASSERT_TRUE(t.CreateKey(RegRoot::kClassesRoot, ".bmp"));
  const auto back = RegistryTree::Parse(t.Text());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Text(), t.Text());
  EXPECT_EQ(back->QueryValue(kHkcu, "Software\\With space\\100%", "line\nbreak %"), Sz("a\r\nb"));
  EXPECT_EQ(back->QueryValue(kHkcu, "Software\\With space", ""), (RegValue{REG_BINARY, {}}));

  // Each case spoils one thing: the header, an odd count of hex digits (414), digits that are not
  // hex, an unknown root, an unknown record letter, a cut-off % escape, and a value with no key
  // before it.
  const std::string good = t.Text();
  for (const std::string& bad :
       {std::string("not a registry\n"), good + "V 1 414 x\n", good + "V 1 zz x\n",
        good + "K HKEY_NOWHERE\\A\n", good + "Q what\n", good + "K HKEY_CURRENT_USER\\%4\n",
        std::string("crayvonne registry 1\nV 1 41 x\n")})
    EXPECT_FALSE(RegistryTree::Parse(bad)) << bad;
}

TEST(RegistryStore, ChangesPersistAndDamagedFilesAreKept) {
  testkit::TempDir dir;
  const auto file = dir.Path() / "sub" / "registry.txt";
  RegistryStore store(file);
  EXPECT_FALSE(store.KeyExists(kHklm, "A"));  // no file yet: an empty tree
  ASSERT_TRUE(store.CreateKey(kHklm, "A\\B"));
  ASSERT_TRUE(store.SetValue(kHklm, "A\\B", "v", Sz("1")));
  RegistryStore again(file);
  EXPECT_EQ(again.QueryValue(kHklm, "a\\b", "V"), Sz("1"));
  EXPECT_EQ(again.SubKeys(kHklm, "A"), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(again.DeleteKey(kHklm, "A\\B"));
  // This store was in use before the deletion, so it has to look at the file again and not answer
  // from what it read earlier.
  EXPECT_FALSE(store.KeyExists(kHklm, "A\\B"));
  // No temporary file is left beside the store.
  int files = 0;
  // Searching backwards from position 0 can match only at the start, so this counts names that
  // begin with .registry.
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    files += e.path().filename().string().rfind(".registry", 0) == 0;
  EXPECT_EQ(files, 0);

  // A damaged file reads as nothing and is never written over.
  std::ofstream(file, std::ios::binary) << "garbage\n";
  // Even the root is missing here, unlike in an empty tree, where the empty path exists.
  EXPECT_FALSE(store.KeyExists(kHklm, ""));
  EXPECT_FALSE(store.CreateKey(kHklm, "A"));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "garbage");
}

TEST(RegistryStore, ConcurrentWritersLoseNothing) {
  testkit::TempDir dir;
  const auto file = dir.Path() / "registry.txt";
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has a store of its own, so the writers share only the file. If two read the
      // same state and both wrote it back, a key would vanish and a count below would fall short
      // of 25.
      RegistryStore s(file);
      for (int k = 0; k < kKeys; ++k) s.CreateKey(kHkcu, "T" + std::to_string(t) + "\\K" + std::to_string(k));
    });
  for (auto& th : threads) th.join();
  RegistryStore s(file);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(s.SubKeys(kHkcu, "T" + std::to_string(t))->size(), size_t{kKeys});
}

}  // namespace
}  // namespace plat
