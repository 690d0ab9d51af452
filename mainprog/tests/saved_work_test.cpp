// Saved work: the host answers the data-stream messages with files of the
// save directory for handles that are script strings holding a file name.
// Pictures go through the image operations' real import and export, sprite
// records through the writes their sender makes; a failed save keeps the old
// file, and names that would leave the save directory are refused.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/msgids.h"
#include "mainprog/host_subscriber.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"
#include "plugins/imageops/import_export.h"
#include "plugins/script/string_store.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

class SavedWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Saves() / "Sub");
    drives_.Map('C', tmp_.Path() / "C");
    host_.SetEnvironment(&drives_, "C:\\GAME\\dabblix.exe", "");
    ASSERT_TRUE(host_.Init(&bus_));
    MessageBuf<1> dir(MSG_SET_SAVE_DIR, PtrWord("C:\\Saves"));
    bus_.Send(&dir);
    // The script plug-in's string store, as the host reads it.
    bus_.SetAnswer(MSG_STRING_LENGTH,
                   [this](MessageRecord* m, MsgWord* r) { *r = store_.Length(m->IntArg(0)); });
    bus_.SetAnswer(MSG_STRING_CHARS,
                   [this](MessageRecord* m, MsgWord* r) { *r = PtrWord(store_.Chars(m->IntArg(0))); });
  }
  void TearDown() override { host_.DeInit(); }

  fs::path Saves() const { return tmp_.Path() / "C" / "Saves"; }
  std::int32_t Name(const std::u16string& text) { return store_.Create(text.c_str()); }
  MsgWord Size(std::int32_t handle) {
    MessageBuf<1> m(MSG_GET_DATA_SIZE, handle);
    return bus_.Send(&m);
  }
  MsgWord Write(std::int32_t handle, MsgWord buffer, std::int32_t offset, std::int32_t count) {
    MessageBuf<4> m(MSG_WRITE_DATA, handle, buffer, offset, count);
    return bus_.Send(&m);
  }
  MsgWord Write(std::int32_t handle, const std::string& bytes, std::int32_t offset) {
    return Write(handle, PtrWord(bytes.data()), offset, static_cast<std::int32_t>(bytes.size()));
  }
  MsgWord Read(std::int32_t handle, MsgWord buffer, std::int32_t offset, std::int32_t count) {
    MessageBuf<4> m(MSG_READ_DATA, handle, buffer, offset, count);
    return bus_.Send(&m);
  }
  std::string ReadAll(std::int32_t handle) {
    std::string bytes(static_cast<std::size_t>(Size(handle)), '\0');
    if (!bytes.empty()) {
      EXPECT_EQ(Read(handle, PtrWord(bytes.data()), 0, static_cast<std::int32_t>(bytes.size())),
                static_cast<MsgWord>(bytes.size()));
    }
    return bytes;
  }
  static std::string OnDisk(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file and folder below the scratch folder.
  std::set<std::string> Tree() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.Path()))
      names.insert(fs::relative(e.path(), tmp_.Path()).string());
    return names;
  }

  testkit::TempDir tmp_;
  plat::DriveMap drives_;
  testkit::FakeBus bus_;
  StringStore store_;
  CHostSubscriber host_;
};

TEST_F(SavedWorkTest, OnlyScriptStringsAreTakenAsDataHandles) {
  for (std::uint32_t id : {37313u, 37321u, 37322u}) EXPECT_TRUE(bus_.IsSubscribed(&host_, id)) << id;
  const std::int32_t empty = Name(u"");
  const std::int32_t refused = Name(u"..\\x");
  const MsgWord not_ours[] = {0, -3, 2000, 1500 /* a free slot */, empty, MsgWord{1} << 40};
  for (std::int32_t id : {MSG_GET_DATA_SIZE, MSG_READ_DATA, MSG_WRITE_DATA}) {
    char buf[4] = {};
    for (MsgWord handle : not_ours) {
      MessageBuf<4> m(id, handle, PtrWord(buf), 0, 4);
      MsgWord result = 77;  // what another subscriber answered
      EXPECT_EQ(host_.HandleMessage(&m, &result), 0) << id << " " << handle;
      EXPECT_EQ(result, 77) << id << " " << handle;
    }
    MessageBuf<4> m(id, refused, PtrWord(buf), 0, 4);
    MsgWord result = 77;
    EXPECT_EQ(host_.HandleMessage(&m, &result), 1) << id;
    EXPECT_EQ(result, 0) << id;
  }
}

struct PictureCase {
  int format;
  const char* name;
  int code;
  const char* magic;
};

TEST_F(SavedWorkTest, PicturesExportedByTheImageOperationsAreFilesThatImportBack) {
  testkit::FakeImageOwner images(bus_);
  std::vector<std::uint32_t> source(21);
  for (int i = 0; i < 21; ++i) source[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x0A0B0C);
  images.AddImage(5, 7, 3, source, 0);
  const PictureCase cases[] = {{imageops::kExportBmp24, "Pic.bmp", 1024, "BM"},
                               {imageops::kExportTga24, "Pic.tga", 2024, ""},
                               {imageops::kExportTga32, "Alpha.tga", 2032, ""},
                               {imageops::kExportJpeg, "Pic.jpg", 3024, "\xFF\xD8"}};
  std::int32_t target = 10;
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t handle = Name(std::u16string(c.name, c.name + std::strlen(c.name)));
    MessageBuf<5> exp(MSG_EXPORT_IMAGE, handle, 5, c.format, 90, 0);
    ASSERT_EQ(imageops::HandleExportImage(&bus_, &exp), 1);
    // Not in place before the pass ends, but the pass already reads it.
    EXPECT_FALSE(fs::exists(Saves() / c.name));
    std::int32_t code = 0, stage = -1;
    MessageBuf<4> identify(MSG_IMPORT_IMAGE, handle, 0, PtrWord(&code), PtrWord(&stage));
    EXPECT_EQ(imageops::HandleImportImage(&bus_, &identify), 1);
    EXPECT_EQ(code, c.code);
    host_.EndPass();

    const std::string file = OnDisk(Saves() / c.name);
    EXPECT_EQ(file.substr(0, std::strlen(c.magic)), c.magic);
    EXPECT_EQ(Size(handle), static_cast<MsgWord>(file.size()));
    ++target;
    MessageBuf<4> imp(MSG_IMPORT_IMAGE, handle, target, PtrWord(&code), PtrWord(&stage));
    ASSERT_EQ(imageops::HandleImportImage(&bus_, &imp), 1) << stage;
    const auto back = images.Pixels(target);
    ASSERT_EQ(back.size(), 21u);
    if (c.format != imageops::kExportJpeg) {
      for (int i = 0; i < 21; ++i) EXPECT_EQ(back[i] & 0xFFFFFF, source[i] & 0xFFFFFF) << i;
    }
  }
  // Only the pictures: no temporary file stays behind.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(Saves())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Alpha.tga", "Pic.bmp", "Pic.jpg", "Pic.tga", "Sub"}));

  // Another program reads what was saved, and its own picture imports; the
  // name is found without regard to case.
  if (std::system(("identify " + (Saves() / "Pic.bmp").string() + " > /dev/null 2>&1").c_str()) != 0 ||
      std::system(("convert -size 4x2 xc:#102030 BMP3:" + (Saves() / "Made.BMP").string()).c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not at hand";
  std::int32_t code = 0, stage = -1;
  MessageBuf<4> imp(MSG_IMPORT_IMAGE, Name(u"made.bmp"), 20, PtrWord(&code), PtrWord(&stage));
  ASSERT_EQ(imageops::HandleImportImage(&bus_, &imp), 1) << stage;
  EXPECT_EQ(code, 1024);
  const auto made = images.Pixels(20);
  ASSERT_EQ(made.size(), 8u);
  for (std::uint32_t p : made) EXPECT_EQ(p & 0xFFFFFF, 0x102030u);
}

// The sprite engine's record: nine 4-byte fields, then the pixels.
std::vector<std::string> SpriteFields(std::int32_t id, std::int32_t width, std::int32_t height) {
  std::vector<std::string> f = {"SPRT"};
  for (std::uint32_t v : {static_cast<std::uint32_t>(id), 0u, 0x1u, 3u, 10u, 20u,
                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    f.push_back(le::Bytes32(v));
  return f;
}

class SpriteRecordTest : public SavedWorkTest {
 protected:
  // Writes one record at `offset` as its sender does; answers the end.
  std::int32_t WriteSprite(std::int32_t handle, std::int32_t offset, std::int32_t id,
                           const std::string& pixels) {
    const auto fields = SpriteFields(id, static_cast<std::int32_t>(pixels.size() / 4), 1);
    for (std::size_t i = 0; i < fields.size(); ++i)
      EXPECT_EQ(Write(handle, fields[i], offset + static_cast<std::int32_t>(4 * i)), 4) << i;
    EXPECT_EQ(Write(handle, pixels, offset + 36), static_cast<MsgWord>(pixels.size()));
    return offset + 36 + static_cast<std::int32_t>(pixels.size());
  }
  // Reads the record at `offset` as its reader does: the fields, then the
  // pixels up to the end of the data.
  std::pair<std::vector<std::string>, std::string> ReadSprite(std::int32_t handle, std::int32_t offset) {
    const MsgWord size = Size(handle);
    std::vector<std::string> fields;
    for (int i = 0; i < 9; ++i) {
      std::string f(4, '\0');
      EXPECT_EQ(Read(handle, PtrWord(f.data()), offset + 4 * i, 4), 4);
      fields.push_back(f);
    }
    std::string pixels(static_cast<std::size_t>(std::max<MsgWord>(0, size - offset - 36)), '\0');
    EXPECT_EQ(Read(handle, PtrWord(pixels.data()), offset + 36, static_cast<std::int32_t>(pixels.size())),
              static_cast<MsgWord>(pixels.size()));
    return {fields, pixels};
  }
};

TEST_F(SpriteRecordTest, ARecordWrittenInNineFieldsAndItsPixelsReadsBack) {
  const std::int32_t h = Name(u"Sprites.dat");
  const std::string big(64, 'A'), small(8, 'b'), other(12, 'c');
  EXPECT_EQ(WriteSprite(h, 0, 12, big), 100);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Sprites.dat").size(), 100u);
  EXPECT_EQ(ReadSprite(h, 0), std::make_pair(SpriteFields(12, 16, 1), big));

  // Saving a smaller sprite over it makes the data end with it, so that the
  // record's pixels still run to the end.
  EXPECT_EQ(WriteSprite(h, 0, 13, small), 44);
  EXPECT_EQ(Size(h), 44);  // the pass sees its own writes
  EXPECT_EQ(OnDisk(Saves() / "Sprites.dat").size(), 100u);
  host_.EndPass();
  EXPECT_EQ(ReadSprite(h, 0), std::make_pair(SpriteFields(13, 2, 1), small));

  // A record after it, in a later pass, keeps the first one.
  EXPECT_EQ(WriteSprite(h, 44, 14, other), 92);
  host_.EndPass();
  EXPECT_EQ(Size(h), 92);
  EXPECT_EQ(ReadSprite(h, 0).first, SpriteFields(13, 2, 1));
  EXPECT_EQ(ReadSprite(h, 44), std::make_pair(SpriteFields(14, 3, 1), other));

  // The same name in another case is the same file.
  char magic[4] = {};
  MessageBuf<4> checked(MSG_READ_DATA, Name(u"SPRITES.DAT"), PtrWord(magic), 44, 4);
  EXPECT_EQ(bus_.Send(&checked), 4);
  EXPECT_EQ(std::string(magic, 4), "SPRT");
}

TEST_F(SpriteRecordTest, ASaveThatFailsHalfWayLeavesTheOldFile) {
  const std::int32_t h = Name(u"Sprites.dat");
  WriteSprite(h, 0, 12, std::string(64, 'A'));
  host_.EndPass();
  const std::string before = OnDisk(Saves() / "Sprites.dat");
  const auto tree = Tree();

  // The nine fields go out, then the pixels come from an address no script
  // can name: the save fails, and so does everything after it in the pass.
  const auto fields = SpriteFields(13, 2, 1);
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(Write(h, fields[i], static_cast<std::int32_t>(4 * i)), 4);
  EXPECT_EQ(Write(h, 0x1000, 36, 8), 0);
  EXPECT_EQ(Write(h, "more", 44), 0);
  EXPECT_EQ(ReadAll(h), before);  // the old data again
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Sprites.dat"), before);
  EXPECT_EQ(Tree(), tree);

  // The disk refuses part of the data (a file size limit): a short write.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  low.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const MsgWord wrote = Write(h, std::string(10000, 'Z'), 0);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(wrote, 0);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Sprites.dat"), before);
  EXPECT_EQ(Tree(), tree);

  // The next pass saves again.
  EXPECT_EQ(Write(h, "new", 0), 3);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Sprites.dat"), "new");
}

TEST_F(SavedWorkTest, BuffersFromScriptsMustLieInTheirBlock) {
  const std::int32_t h = Name(u"Data.bin");
  ASSERT_EQ(Write(h, std::string(50, 'x'), 0), 50);
  plat::LowBlock block(8);
  ASSERT_TRUE(block);
  std::int32_t cell = 0;
  ASSERT_TRUE(plat::PtrToCell(block.get(), &cell));
  // 4 bytes are left at offset 46: they fit although 100 were asked for.
  EXPECT_EQ(Read(h, cell, 46, 100), 4);
  EXPECT_EQ(Read(h, cell, 0, 100), 0);  // 50 would be moved into 8 bytes
  EXPECT_EQ(Read(h, cell + 4, 0, 4), 4);
  EXPECT_EQ(Write(h, cell, 0, 8), 8);
  EXPECT_EQ(Write(h, cell, 0, 9), 0);
  // Bad counts and offsets move nothing.
  EXPECT_EQ(Read(h, cell, -1, 4), 0);
  EXPECT_EQ(Read(h, cell, 0, -4), 0);
  EXPECT_EQ(Write(h, PtrWord("abcd"), 0, 0), 0);
}

TEST_F(SavedWorkTest, NamesThatLeaveTheSaveDirectoryAreRefused) {
  tmp_.WriteFile("C/secret.txt", "secret");
  tmp_.WriteFile("C/Saves/Sub/inside.txt", "inside");
  const auto tree = Tree();
  const std::u16string refused[] = {u"..\\secret.txt",
                                    u"../secret.txt",
                                    u"C:\\secret.txt",
                                    u"C:secret.txt",
                                    u"\\secret.txt",
                                    u"/secret.txt",
                                    u"Sub\\..\\..\\secret.txt",
                                    u"..",
                                    u".",
                                    u"...",
                                    u"Sub\\.",
                                    u"a:b",
                                    u"Sub\\",
                                    u"Sub\\\\inside.txt",
                                    u"pic?.bmp",
                                    u"pic\x01.bmp",
                                    u"\xD800x",
                                    u" ",
                                    std::u16string(300, u'a'),
                                    u"Missing\\x.bmp"};
  for (const std::u16string& name : refused) {
    const std::int32_t h = Name(name);
    ASSERT_NE(h, 0);
    std::string buf(16, '\0');
    EXPECT_EQ(Size(h), 0) << h;
    EXPECT_EQ(Read(h, PtrWord(buf.data()), 0, 6), 0) << h;
    EXPECT_EQ(Write(h, "hostile", 0), 0) << h;
  }
  host_.EndPass();
  EXPECT_EQ(Tree(), tree);

  // What stays inside is fine: a folder that exists, names of other scripts.
  const std::int32_t inside = Name(u"sub/INSIDE.txt");
  EXPECT_EQ(ReadAll(inside), "inside");
  const std::int32_t accented = Name(u"Zo\u00eb \u6a39.dat");
  EXPECT_EQ(Write(accented, "z", 0), 1);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Zo\xC3\xAB \xE6\xA8\xB9.dat"), "z");
}

TEST_F(SavedWorkTest, ADrivesRootServesAsTheSaveDirectory) {
  fs::create_directories(tmp_.Path() / "D");
  drives_.Map('D', (tmp_.Path() / "D").string() + "/");
  MessageBuf<1> dir(MSG_SET_SAVE_DIR, PtrWord("D:\\"));
  bus_.Send(&dir);
  EXPECT_EQ(Write(Name(u"Root.dat"), "r", 0), 1);
  EXPECT_EQ(Write(Name(u"..\\Up.dat"), "u", 0), 0);
  host_.EndPass();
  EXPECT_EQ(OnDisk(tmp_.Path() / "D" / "Root.dat"), "r");
  EXPECT_FALSE(fs::exists(tmp_.Path() / "Up.dat"));
}

TEST_F(SavedWorkTest, WithoutASaveDirectoryNothingIsSaved) {
  MessageBuf<0> clear(MSG_CLEAR_SAVE_DIR);
  bus_.Send(&clear);
  const std::int32_t h = Name(u"Pic.bmp");
  EXPECT_EQ(Write(h, "data", 0), 0);
  EXPECT_EQ(Size(h), 0);
}

// What is in a save file's place decides: a pipe or a device is never
// opened (a pipe without a writer would block the program for good), and a
// file marked read-only keeps its data; each save fails with 0.
TEST_F(SavedWorkTest, OnlyWritableRegularFilesAreReadOrSavedOver) {
  ASSERT_EQ(mkfifo((Saves() / "Pipe.dat").c_str(), 0600), 0);
  ASSERT_TRUE(fs::exists("/dev/zero"));
  fs::create_symlink("/dev/zero", Saves() / "Device.dat");
  std::ofstream(Saves() / "Kept.bmp") << "old picture";
  fs::permissions(Saves() / "Kept.bmp",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const char16_t* name : {u"Pipe.dat", u"Device.dat"}) {
    const std::int32_t h = Name(name);
    char buffer[4] = {};
    EXPECT_EQ(Size(h), 0);
    EXPECT_EQ(Read(h, PtrWord(buffer), 0, 4), 0);
    EXPECT_EQ(Write(h, "new", 0), 0);
  }
  const std::int32_t kept = Name(u"Kept.bmp");
  EXPECT_EQ(ReadAll(kept), "old picture");
  EXPECT_EQ(Write(kept, "new picture", 0), 0);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Kept.bmp"), "old picture");
  EXPECT_TRUE(fs::is_fifo(Saves() / "Pipe.dat"));
  // Nothing was left beside them.
  for (const auto& e : fs::directory_iterator(Saves()))
    EXPECT_FALSE(CSavedWork::IsTemporaryName(e.path().filename().string())) << e.path();
}

// A run killed during a save leaves ".~NAME.XXXXXX" beside the target; the
// next start removes such files in the save directory and the folders in it,
// and nothing else: deeper folders are not walked (a save directory at the
// top of a drive would walk the drive).
TEST_F(SavedWorkTest, TemporaryFilesLeftByAnEndedRunAreRemoved) {
  const char* left[] = {".~SHOT.BMP.a1B2c3", "Sub/.~Work.dat.ZZZZZZ"};
  const char* kept[] = {"SHOT.BMP",
                        ".~SHOT.BMP",
                        ".~SHOT.BMP.abc",
                        ".~X.abc-12",
                        "Sub/.~.abcdef",
                        "notes.~a.b",
                        "Sub/Deep/.~Deep.dat.abcdef"};
  fs::create_directories(Saves() / "Sub" / "Deep");
  for (const char* n : left) std::ofstream(Saves() / n) << "x";
  for (const char* n : kept) std::ofstream(Saves() / n) << "x";
  fs::create_directories(Saves() / ".~Dir.abcdef");
  EXPECT_EQ(CSavedWork::RemoveLeftovers(Saves()), 2);
  for (const char* n : left) EXPECT_FALSE(fs::exists(Saves() / n)) << n;
  for (const char* n : kept) EXPECT_TRUE(fs::exists(Saves() / n)) << n;
  EXPECT_TRUE(fs::is_directory(Saves() / ".~Dir.abcdef"));
  // The temporary file a save makes has such a name.
  const std::int32_t h = Name(u"Sub\\New.dat");
  EXPECT_EQ(Write(h, "abc", 0), 3);
  bool temp_seen = false;
  for (const auto& e : fs::directory_iterator(Saves() / "Sub"))
    temp_seen |= CSavedWork::IsTemporaryName(e.path().filename().string());
  EXPECT_TRUE(temp_seen);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / "Sub" / "New.dat"), "abc");
  EXPECT_EQ(CSavedWork::RemoveLeftovers(Saves() / "missing folder"), 0);
}

// A save file whose name is as long as a folder allows is saved over like
// any other, and so is a new one.
TEST_F(SavedWorkTest, FilesWithTheLongestNamesAreSavedToo) {
  const std::string name = std::string(251, 'w') + ".dat";  // 255 bytes
  std::ofstream(Saves() / name) << "old";
  const std::int32_t h = Name(std::u16string(name.begin(), name.end()));
  EXPECT_EQ(Write(h, "new", 0), 3);
  const std::string fresh = std::string(251, 'n') + ".dat";
  const std::int32_t n = Name(std::u16string(fresh.begin(), fresh.end()));
  EXPECT_EQ(Write(n, "made", 0), 4);
  host_.EndPass();
  EXPECT_EQ(OnDisk(Saves() / name), "new");
  EXPECT_EQ(OnDisk(Saves() / fresh), "made");
  for (const auto& e : fs::directory_iterator(Saves()))
    EXPECT_FALSE(CSavedWork::IsTemporaryName(e.path().filename().string())) << e.path();
}

}  // namespace
