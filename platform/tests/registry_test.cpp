#include "platform/registry.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/tempdir.h"

namespace plat {
namespace {

constexpr RegRoot HKLM = RegRoot::LocalMachine;
constexpr RegRoot HKCU = RegRoot::CurrentUser;

RegValue Sz(std::string_view s) { return {REG_SZ, std::vector<std::uint8_t>(s.begin(), s.end())}; }

TEST(RegistryTree, KeysAndValuesIgnoreCaseAndKeepSpelling) {
  RegistryTree t;
  ASSERT_TRUE(t.CreateKey(HKLM, "Software\\Maker\\Art"));
  EXPECT_TRUE(t.KeyExists(HKLM, "SOFTWARE\\maker\\ART"));
  EXPECT_FALSE(t.KeyExists(HKCU, "Software\\Maker"));
  EXPECT_TRUE(t.KeyExists(HKLM, ""));  // the root itself
  ASSERT_TRUE(t.CreateKey(HKLM, "SOFTWARE\\MAKER\\Paint"));
  EXPECT_EQ(t.SubKeys(HKLM, "software\\maker"), (std::vector<std::string>{"Art", "Paint"}));

  ASSERT_TRUE(t.SetValue(HKLM, "Software\\Maker\\Art", "Path", Sz("C:\\Art")));
  ASSERT_TRUE(t.SetValue(HKLM, "Software\\Maker\\Art", "PATH", Sz("D:\\Art")));  // replaces
  ASSERT_TRUE(t.SetValue(HKLM, "Software\\Maker\\Art", "", {REG_DWORD, {1, 0, 0, 0}}));
  EXPECT_EQ(t.QueryValue(HKLM, "software\\maker\\art", "path"), Sz("D:\\Art"));
  EXPECT_EQ(t.QueryValue(HKLM, "Software\\Maker\\Art", "")->type, REG_DWORD);
  EXPECT_FALSE(t.SetValue(HKLM, "Software\\Missing", "x", Sz("y")));  // the key must exist
  EXPECT_TRUE(t.DeleteValue(HKLM, "Software\\Maker\\Art", "Path"));
  EXPECT_FALSE(t.QueryValue(HKLM, "Software\\Maker\\Art", "Path"));
}

TEST(RegistryTree, DeleteTakesOnlyKeysWithoutSubkeys) {
  RegistryTree t;
  ASSERT_TRUE(t.CreateKey(HKLM, "A\\B\\C"));
  EXPECT_FALSE(t.DeleteKey(HKLM, "A\\B"));  // has a subkey
  EXPECT_TRUE(t.DeleteKey(HKLM, "a\\b\\c"));
  EXPECT_TRUE(t.DeleteKey(HKLM, "A\\B"));
  EXPECT_FALSE(t.DeleteKey(HKLM, "A\\B"));  // gone
  EXPECT_FALSE(t.DeleteKey(HKLM, ""));      // a root stays
  EXPECT_TRUE(t.KeyExists(HKLM, "A"));
}

TEST(RegistryTree, BadPathsAreRefused) {
  RegistryTree t;
  for (std::string_view p : {"\\A", "A\\", "A\\\\B"}) EXPECT_FALSE(t.CreateKey(HKLM, p)) << p;
  EXPECT_FALSE(t.CreateKey(HKLM, std::string(kRegMaxKeyName + 1, 'k')));
  std::string deep;
  for (std::size_t i = 0; i <= kRegMaxDepth; ++i) deep += i ? "\\k" : "k";
  EXPECT_FALSE(t.CreateKey(HKLM, deep));
  EXPECT_FALSE(t.CreateKey(static_cast<RegRoot>(7), "A"));
}

TEST(RegistryTree, TextRoundTripsAndDamageIsRefused) {
  RegistryTree t;
  ASSERT_TRUE(t.CreateKey(HKCU, "Software\\With space\\100%"));
  ASSERT_TRUE(t.SetValue(HKCU, "Software\\With space\\100%", "line\nbreak %", Sz("a\r\nb")));
  ASSERT_TRUE(t.SetValue(HKCU, "Software\\With space", "", {REG_BINARY, {}}));
  ASSERT_TRUE(t.CreateKey(RegRoot::ClassesRoot, ".bmp"));
  const auto back = RegistryTree::Parse(t.Text());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Text(), t.Text());
  EXPECT_EQ(back->QueryValue(HKCU, "Software\\With space\\100%", "line\nbreak %"), Sz("a\r\nb"));
  EXPECT_EQ(back->QueryValue(HKCU, "Software\\With space", ""), (RegValue{REG_BINARY, {}}));

  const std::string good = t.Text();
  for (const std::string& bad :
       {std::string("not a registry\n"), good + "V 1 414 x\n", good + "V 1 zz x\n",
        good + "K HKEY_NOWHERE\\A\n", good + "Q what\n", good + "K HKEY_CURRENT_USER\\%4\n",
        std::string("crayvonne registry 1\nV 1 41 x\n")})
    EXPECT_FALSE(RegistryTree::Parse(bad)) << bad;
}

TEST(RegistryStore, ChangesPersistAndDamagedFilesAreKept) {
  testkit::TempDir dir;
  const auto file = dir.path() / "sub" / "registry.txt";
  RegistryStore store(file);
  EXPECT_FALSE(store.KeyExists(HKLM, "A"));  // no file yet: an empty tree
  ASSERT_TRUE(store.CreateKey(HKLM, "A\\B"));
  ASSERT_TRUE(store.SetValue(HKLM, "A\\B", "v", Sz("1")));
  RegistryStore again(file);
  EXPECT_EQ(again.QueryValue(HKLM, "a\\b", "V"), Sz("1"));
  EXPECT_EQ(again.SubKeys(HKLM, "A"), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(again.DeleteKey(HKLM, "A\\B"));
  EXPECT_FALSE(store.KeyExists(HKLM, "A\\B"));
  // No temporary file is left beside the store.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    files += e.path().filename().string().rfind(".registry", 0) == 0;
  EXPECT_EQ(files, 0);

  // A damaged file reads as nothing and is never written over.
  std::ofstream(file, std::ios::binary) << "garbage\n";
  EXPECT_FALSE(store.KeyExists(HKLM, ""));
  EXPECT_FALSE(store.CreateKey(HKLM, "A"));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "garbage");
}

TEST(RegistryStore, ConcurrentWritersLoseNothing) {
  testkit::TempDir dir;
  const auto file = dir.path() / "registry.txt";
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      RegistryStore s(file);
      for (int k = 0; k < kKeys; ++k) s.CreateKey(HKCU, "T" + std::to_string(t) + "\\K" + std::to_string(k));
    });
  for (auto& th : threads) th.join();
  RegistryStore s(file);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(s.SubKeys(HKCU, "T" + std::to_string(t))->size(), size_t{kKeys});
}

}  // namespace
}  // namespace plat
