/*
 * Checks how DriveMap turns Windows path text into host paths and back. The Parse cases work on
 * text alone, with a current folder set and no call to Map. The Resolve cases use a fixture that
 * builds a small real tree in a temporary folder, maps it as drive C and places a sibling folder
 * beside the root, so that letter case and symbolic links meet a real file system. Refusals by
 * Resolve are checked by their PathError as well as by the empty result. The last test builds the
 * default map from the environment.
 */
#include "platform/winpath.h"

#include <gtest/gtest.h>

#include "testkit/tempdir.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

TEST(WinPathParse, FoldsAgainstTheCurrentFolder) {
  DriveMap m;
  // The relative cases below are folded against this folder, so the test stops here if it cannot
  // be set.
  ASSERT_TRUE(m.SetCurrent("C:\\Game\\Data"));
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"C:\\A\\b.txt", "C:\\A\\b.txt"},
      {"c:/a/b", "C:\\a\\b"},
      {"\\x", "C:\\x"},
      {"/x//y/./z", "C:\\x\\y\\z"},
      {"pics\\one.bmp", "C:\\Game\\Data\\pics\\one.bmp"},
      {"..\\up", "C:\\Game\\up"},
      {"..\\..\\..\\..\\top", "C:\\top"},  // never above the root
      {"C:..", "C:\\Game"},                // drive-relative
      {"D:file", "D:\\file"},              // another drive starts at its root
      {"C:\\", "C:\\"},
      {"FILE.", "C:\\Game\\Data\\FILE"},  // trailing dots dropped
      {"a\\b \\c", "C:\\Game\\Data\\a\\b\\c"},
      {"", std::nullopt},
      {"1:\\x", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:\\a\\b:c", std::nullopt},
      {"C:\\a?", std::nullopt},
      {"C:\\a*\\b", std::nullopt},
      {"C:\\a|b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = m.Parse(c.in);
    if (!c.want) {
      EXPECT_FALSE(p.has_value());
    } else {
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->ToString(), *c.want);
    }
  }
  // The length of 6 keeps the zero byte and the b after it in the view. Made from the literal
  // alone, the view would end at C:\a and the embedded zero would go untested.
  EXPECT_FALSE(m.Parse(std::string_view("C:\\a\0b", 6)).has_value());
}

class WinPathResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path() / "drive_c";
    fs::create_directories(root_ / "Game" / "Pics");
    dir_.WriteFile("drive_c/Game/Book.INI", "[Common]\n");
    dir_.WriteFile("outside/secret.txt", "no");
    // The letter is given in lower case here while most cases below write C:, so the mapping has
    // to ignore case too.
    m_.Map('c', root_);
    // Spelled unlike the folder on disk (Game), so that even a bare name such as book.ini depends
    // on the match without case.
    m_.SetCurrent("C:\\GAME");
  }
  testkit::TempDir dir_;
  fs::path root_;
  DriveMap m_;
};

TEST_F(WinPathResolve, ComponentsFoundWithoutRegardToCase) {
  struct Case {
    const char* in;
    const char* want;  // below the root
  } cases[] = {
      {"C:\\GAME\\BOOK.ini", "Game/Book.INI"},
      {"book.ini", "Game/Book.INI"},
      {"c:\\game\\pics\\new.bmp", "Game/Pics/new.bmp"},  // a file to be made keeps its spelling
      {"\\game\\NoSuch\\Deeper\\x", "Game/NoSuch/Deeper/x"},
      {"..\\..\\..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    PathError err;
    auto p = m_.Resolve(c.in, &err);
    ASSERT_TRUE(p.has_value());
    // Resolve has to write the error on success as well, because err is given no starting value
    // here.
    EXPECT_EQ(err, PathError::kNone);
    // Appending an empty path would add a trailing separator, which lexically_normal keeps, and
    // the comparison with the bare root would fail.
    const auto want = *c.want ? root_ / c.want : root_;
    EXPECT_EQ(p->lexically_normal(), want.lexically_normal());
  }
}

TEST_F(WinPathResolve, RefusesWhatLeavesTheRoot) {
  fs::create_directory_symlink(dir_.Path() / "outside", root_ / "Game" / "escape");
  fs::create_symlink(dir_.Path() / "outside" / "secret.txt", root_ / "link.txt");
  fs::create_directory_symlink(root_ / "Game" / "Pics", root_ / "inside");
  PathError err;
  EXPECT_FALSE(m_.Resolve("C:\\game\\escape\\secret.txt", &err));
  EXPECT_EQ(err, PathError::kOutsideRoot);
  // Naming the link itself is refused just like a path through it, and the other spelling must not
  // hide that it is a link.
  EXPECT_FALSE(m_.Resolve("C:\\Game\\ESCAPE", &err));
  EXPECT_EQ(err, PathError::kOutsideRoot);
  EXPECT_FALSE(m_.Resolve("C:\\link.txt", &err));
  EXPECT_EQ(err, PathError::kOutsideRoot);
  // a link that stays inside is fine
  EXPECT_TRUE(m_.Resolve("C:\\inside\\x.bmp", &err));
  // Only C is mapped by the fixture, so a well-formed path on D fails for its drive and not for
  // its name.
  EXPECT_FALSE(m_.Resolve("D:\\x", &err));
  EXPECT_EQ(err, PathError::kNoDrive);
  EXPECT_FALSE(m_.Resolve("C:\\bad<name", &err));
  EXPECT_EQ(err, PathError::kBadName);
}

TEST_F(WinPathResolve, JudgesALinkByWhereItPointsThoughNothingIsThere) {
  // Links whose targets do not exist: a file made through one would be made
  // where it points.
  fs::create_symlink(dir_.Path() / "outside" / "missing.txt", root_ / "EVIL.TXT");
  // A relative target counts from the folder that holds the link: from drive_c/Game, two steps up
  // reach the temporary folder, and outside lies next to drive_c.
  fs::create_symlink("../../outside/new.txt", root_ / "Game" / "rel.txt");
  fs::create_directory_symlink(dir_.Path() / "nowhere", root_ / "Gone");
  fs::create_symlink(root_ / "Game" / "later.txt", root_ / "ok.txt");
  // These two links point at each other and never reach a target; such a path is expected to be
  // refused as outside the root.
  fs::create_symlink("loop2", root_ / "loop1");
  fs::create_symlink("loop1", root_ / "loop2");
  // The target starts inside the root and then climbs out: Game/.. is the root again, and the next
  // .. leaves it.
  fs::create_symlink("Game/../../outside", root_ / "up");
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"C:\\EVIL.TXT", false}, {"C:\\Game\\rel.txt", false}, {"C:\\GONE\\x.txt", false},
      {"C:\\ok.txt", true},    {"C:\\loop1", false},         {"C:\\up\\x", false},
  };
  for (const auto& c : cases) {
    PathError err = PathError::kNone;
    const auto p = m_.Resolve(c.path, &err);
    EXPECT_EQ(p.has_value(), c.inside) << c.path;
    EXPECT_EQ(err, c.inside ? PathError::kNone : PathError::kOutsideRoot) << c.path;
  }
}

TEST_F(WinPathResolve, BackToWindows) {
  EXPECT_EQ(m_.ToWindows(root_ / "Game" / "Book.INI"), "C:\\Game\\Book.INI");
  // The root itself keeps its backslash, since C: alone would be a drive-relative path.
  EXPECT_EQ(m_.ToWindows(root_), "C:\\");
  EXPECT_FALSE(m_.ToWindows(dir_.Path() / "outside"));
}

TEST(WinPathDefaults, PerUserFolders) {
  testkit::TempDir home;
  // Set before Defaults runs, so that the C root is made under the temporary folder and not in the
  // user's own data folder.
  testkit::ScopedEnv xdg("XDG_DATA_HOME", home.Path().c_str());
  DriveMap m = DriveMap::Defaults("testapp");
  auto root = m.Root('C');
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, home.Path() / "testapp" / "drive_c");
  EXPECT_TRUE(fs::is_directory(*root / "WINDOWS"));
  EXPECT_EQ(m.WindowsDirectory(), "C:\\WINDOWS");
  // The folder is matched to WINDOWS on disk, while qx.ini, which does not exist yet, keeps the
  // spelling it was given.
  EXPECT_EQ(m.Resolve("c:\\windows\\qx.ini"), *root / "WINDOWS" / "qx.ini");
  EXPECT_EQ(m.Current(), "C:\\");
}

}  // namespace
}  // namespace plat
