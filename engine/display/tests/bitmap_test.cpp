/*
 * Tests bitmaps opened by file name: when the file is read, how bitmaps of one name share a
 * picture, what a cache purge takes away, which palettes are accepted, and when a two-size bitmap
 * switches to its full picture. The tests write small picture files, built from one golden file,
 * to drive C: and open them through Bitmap_Open. Time is under the tests' control, with g_frame as
 * the frame counter and a fake clock for the milliseconds. The fixture resets the bitmap and file
 * name tables after each test, so a name used in one test means nothing in the next.
 */
#include "engine/display/bitmap.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/assoc.h"
#include "engine/foundation/tests/support.h"
#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "testkit/program_writer.h"

namespace {

using enginetest::DriveC;
using enginetest::EngineTest;

// A golden file that cannot be opened is not reported here; the text is then simply empty.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return testkit::FromHex(text);
}

// The hand-typed 4 x 2 picture: top row 7, bottom row 9, hotspot (2, 1), no
// colours of its own.
std::string TwoColourPicture() { return Golden("lzh2_two_colour_still.hex"); }

// The same picture with two colours of its own (6-bit components packed
// into five bytes at the front of the data block).
std::string WithTwoColours() {
  // Three edits have to agree: the colour count at byte 12, the 16-bit size at byte 28, which
  // grows by the five bytes added, and the bytes themselves, put in at 34 where the data block
  // starts. Six components of 6 bits make 36 bits, which round up to five bytes.
  std::string s = TwoColourPicture();
  s[12] = 2;
  le::Put16(s.data() + 28, le::U16(s.data() + 28) + 5);
  const unsigned char packed[5] = {0x04, 0x20, 0xC4, 0x14, 0x60};  // (1, 2, 3), (4, 5, 6)
  s.insert(34, reinterpret_cast<const char*>(packed), 5);
  return s;
}

// The same picture naming its palette (eight characters) instead.
std::string WithNamedPalette(const char (&name)[9]) {
  // The flag bit in byte 4 announces the name. The size grows by 12, which is eight characters
  // plus the 32-bit value appended after them. The parameter type takes only arrays of nine, so a
  // literal of another length does not compile, and its closing zero is left out of the file.
  std::string s = TwoColourPicture();
  s[4] = static_cast<char>(s[4] | 0x10);
  le::Put16(s.data() + 28, le::U16(s.data() + 28) + 12);
  std::string named(name, 8);
  le::Append32(named, 0x1234);
  s.insert(34, named);
  return s;
}

// A global, because the frame counter hook takes a plain function that cannot reach the fixture's
// members.
std::int32_t g_frame = 0;
std::int32_t TestFrame() { return g_frame; }

class BitmapTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CmsBitmap_setFrameCounter(&TestFrame);
    g_frame = 0;
  }
  void TearDown() override {
    CmsBitmap_resetForTesting();
    FileNameAssoc_resetForTesting();
    EngineTest::TearDown();
  }
  // Writes a file on drive C: and answers its engine name.
  static std::string put(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the caller opens it. Binary mode keeps byte 10 from being expanded to a line end on
    // Windows.
    std::ofstream(DriveC() / name, std::ios::binary) << bytes;
    return "C:\\" + name;
  }
  // Makes the cache purge removable blocks until `p` has lost its pixels.
  static void purge(const Pict& p) {
    enginetest::PurgeCacheUntil([&p] { return !p.hasBlock(); });
  }
  // Gathers width() pixels from each row, top row first, and so leaves out any padding between
  // rows. The 4 x 2 picture gives eight values.
  static std::vector<std::uint8_t> rows(Pict& p) {
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < p.height(); ++y) out.insert(out.end(), p.row(y), p.row(y) + p.width());
    return out;
  }
};

TEST_F(BitmapTest, OpenChoosesTwoSizesByTheCmsExtension) {
  struct Case {
    const char* name;
    bool twoSizes;
    const char* companion;
  };
  // The extension counts in any letter case and becomes CMP in capitals, with the directory kept.
  // It needs both a dot and a name before it, so \".CMS\" and \"AB_CMS\" open as single pictures.
  const Case cases[] = {
      {"A.CMS", true, "A.CMP"},   {"dir\\pic.cms", true, "dir\\pic.CMP"},
      {"B.cMs", true, "B.CMP"},   {".CMS", false, nullptr},
      {"A.CMP", false, nullptr},  {"ACMS", false, nullptr},
      {"AB_CMS", false, nullptr}, {"", false, nullptr},
  };
  for (const Case& c : cases) {
    RefPtr<Bitmap> b = Bitmap_Open(c.name);
    auto* cms = dynamic_cast<CmsBitmap*>(b.get());
    ASSERT_EQ(cms != nullptr, c.twoSizes) << c.name;
    // This cast succeeds for every case, so a two-size bitmap is also a file bitmap; its filePict
    // is the small picture under the name given.
    auto* file = dynamic_cast<BitmapFile*>(b.get());
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_STREQ(file->filePict()->fileName().c_str(), c.name);
    if (cms) {
      EXPECT_STREQ(cms->fullPict()->fileName().c_str(), c.companion) << c.name;
    }
    EXPECT_FALSE(file->filePict()->hasBlock()) << "opening reads nothing: " << c.name;
    EXPECT_EQ(b->version(), 1);
  }
}

TEST_F(BitmapTest, FilePictureIsLoadedOnUseSharedByNameAndReloadedAfterAPurge) {
  const std::string name = put("TWO.CMP", TwoColourPicture());
  RefPtr<Bitmap> a = Bitmap_Open(name.c_str());
  RefPtr<Bitmap> b = Bitmap_Open(name.c_str());
  auto* fa = static_cast<BitmapFile*>(a.get());
  auto* fb = static_cast<BitmapFile*>(b.get());
  EXPECT_EQ(fa->filePict(), fb->filePict()) << "one picture per file name";

  RefPtr<Pict> p;
  a->picture(p);
  ASSERT_EQ(p.get(), fa->filePict());
  EXPECT_EQ(rows(*p), (std::vector<std::uint8_t>{7, 7, 7, 7, 9, 9, 9, 9}));
  EXPECT_EQ(p->hotspotX, 2);
  EXPECT_EQ(p->hotspotY, 1);
  EXPECT_FALSE(a->isTransparent());
  RefPtr<Frap> f;
  a->frap(f);
  ASSERT_NE(f.get(), nullptr);
  EXPECT_EQ(f.get(), fa->filePict()->fileFrap());
  EXPECT_TRUE(fb->filePict()->hasBlock()) << "the other bitmap sees the loaded picture";

  // The cache may purge the pixels; the next use reads the file again.
  p = nullptr;
  purge(*fa->filePict());
  EXPECT_FALSE(fa->filePict()->hasBlock());
  b->picture(p);
  EXPECT_EQ(rows(*p), (std::vector<std::uint8_t>{7, 7, 7, 7, 9, 9, 9, 9}));
  EXPECT_EQ(fb->currentFrap(), f.get()) << "the file's frap is kept across a reload";

  // The picture leaves the table with its last holder.
  p = nullptr;
  a = nullptr;
  b = nullptr;
  // The table does not keep a picture alive by itself: with both bitmaps and `p` gone the name is
  // free.
  EXPECT_EQ(FileNameAssoc_find(name.c_str()), nullptr);

  // A name the table holds for another kind of object gets a picture of its
  // own, and the other keeps the name.
  RefPtr<Frap> other = new PaletteFrap(1);
  FileNameAssoc_set(name.c_str(), other.get());
  {
    RefPtr<Bitmap> c = Bitmap_Open(name.c_str());
    c->picture(p);
    EXPECT_EQ(rows(*p), (std::vector<std::uint8_t>{7, 7, 7, 7, 9, 9, 9, 9}));
    // Dropped inside the scope so that the picture dies together with `c`. Only then does the
    // check below show that a dying picture leaves a name it does not own alone.
    p = nullptr;
  }
  EXPECT_EQ(FileNameAssoc_find(name.c_str()), other.get());
  // The test made this entry itself and takes it out while `other` is still alive.
  FileNameAssoc_remove(name.c_str());
}

// A picture object made transparent or opaque by a script changes the
// picture's flag in place: the file read again after a purge gives back
// the pixels, not the flag.
TEST_F(BitmapTest, ATransparencySetInPlaceStaysAcrossAReload) {
  const std::string name = put("TWO.CMP", TwoColourPicture());
  RefPtr<Bitmap> a = Bitmap_Open(name.c_str());
  RefPtr<Pict> p;
  a->picture(p);
  ASSERT_EQ(p->transparent, 0);
  p->transparent = 1;
  p = nullptr;
  purge(*static_cast<BitmapFile*>(a.get())->filePict());
  a->picture(p);
  EXPECT_EQ(rows(*p), (std::vector<std::uint8_t>{7, 7, 7, 7, 9, 9, 9, 9}));
  EXPECT_EQ(p->transparent, 1);
  EXPECT_TRUE(a->isTransparent());
  EXPECT_EQ(p->hotspotX, 2);
  EXPECT_EQ(p->hotspotY, 1);
}

TEST_F(BitmapTest, RefreshReadsTheFileAgainWhenNobodyElseHoldsThePicture) {
  const std::string name = put("R.CMP", TwoColourPicture());
  RefPtr<Bitmap> a = Bitmap_Open(name.c_str());
  RefPtr<Pict> p;
  a->picture(p);
  BitmapFilePict* before = static_cast<BitmapFile*>(a.get())->filePict();
  a->refresh();
  EXPECT_EQ(static_cast<BitmapFile*>(a.get())->filePict(), before) << "still held outside";
  p = nullptr;
  a->refresh();
  // The address is not compared with `before`, since a new picture may be placed where the freed
  // one was. The missing pixels are what show that the file will be read again.
  BitmapFilePict* after = static_cast<BitmapFile*>(a.get())->filePict();
  EXPECT_FALSE(after->hasBlock());
  EXPECT_EQ(FileNameAssoc_find(name.c_str()), after);
}

TEST_F(BitmapTest, UndecodableFilesFailQuietlyOrEndTheProgram) {
  std::string badMagic = TwoColourPicture();
  badMagic[3] = '3';
  const std::string bad = put("BAD.CMP", badMagic);
  // Forty bytes reach past the start of the data block at 34, so the header is whole and only the
  // pixel data breaks off.
  const std::string cut = put("CUT.CMP", TwoColourPicture().substr(0, 40));
  const std::string missing = "C:\\MISSING.CMP";
  for (const std::string& name : {bad, cut, missing}) {
    RefPtr<BitmapFilePict> p = BitmapFilePict_Get(name.c_str());
    // Called directly, the loader answers 0 and leaves neither pixels nor a frap. The same bad
    // file reached through picture(), at the end of this test, ends the program instead.
    EXPECT_EQ(loadBitmapFile(*p, true), 0) << name;
    EXPECT_FALSE(p->hasBlock());
    EXPECT_EQ(p->fileFrap(), nullptr);
  }
  // a name no table can key is still a picture that fails to load
  const std::string longName = "C:\\" + std::string(3000, 'L') + ".CMP";
  RefPtr<BitmapFilePict> unkeyed = BitmapFilePict_Get(longName.c_str());
  EXPECT_EQ(loadBitmapFile(*unkeyed, true), 0);
  // `unkeyed` is still held here, so two different addresses prove two separate pictures rather
  // than a reused one.
  const RefPtr<BitmapFilePict> again = BitmapFilePict_Get(longName.c_str());
  EXPECT_NE(again.get(), unkeyed.get());

  RefPtr<Bitmap> b = Bitmap_Open(bad.c_str());
  RefPtr<Pict> p;
  EXPECT_FATAL(b->picture(p), "Error 6 loading bitmap file " + bad);
}

TEST_F(BitmapTest, PaletteSubstitutionNeedsEnoughFullColours) {
  const std::string name = put("PAL.CMP", WithTwoColours());
  RefPtr<Bitmap> b = Bitmap_Open(name.c_str());
  RefPtr<Frap> own;
  b->frap(own);
  ASSERT_NE(own.get(), nullptr);
  ASSERT_EQ(own->fullColors(), 2);
  const std::uint8_t expected[] = {1, 2, 3, 4, 5, 6};
  ASSERT_NE(own->palette(), nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(own->palette()->entries(), own->palette()->entries() + 6),
            std::vector<std::uint8_t>(expected, expected + 6));

  // Three colours cover the file's two, so the palette is accepted and the version goes from 1 to
  // 2.
  RefPtr<Frap> three = new PaletteFrap(3);
  b->setFrapValue(three);
  EXPECT_EQ(b->version(), 2);
  RefPtr<Frap> now;
  b->frap(now);
  EXPECT_EQ(now.get(), three.get());
  EXPECT_EQ(b->levelFor(10), 2) << "the level follows the version";

  // One colour is fewer than two. The limit is the file's own count, not the three of the palette
  // substituted just before, and the refused palette leaves the version at 2.
  RefPtr<Frap> one = new PaletteFrap(1);
  EXPECT_FATAL(b->setFrap(one), "See zul.log for details.");
  EXPECT_NE(enginetest::Log().find("The pallete being substituted for " + name +
                                   " has only 1 full colors,\nbut it must have at least 2.\n"),
            std::string::npos);
  EXPECT_EQ(b->version(), 2);
}

TEST_F(BitmapTest, NamedPalettesComeFromTheSystemColoursOrAPaletteFile) {
  // No palette file is written for this name; it stands for the system colours and answers the
  // very same frap.
  RefPtr<Bitmap> fixed = Bitmap_Open(put("FIX.CMP", WithNamedPalette("+WINFIX+")).c_str());
  RefPtr<Frap> f;
  fixed->frap(f);
  EXPECT_EQ(f.get(), Frap_SystemColors());

  const std::string name = put("NAMED.CMP", WithNamedPalette("NOSUCHPL"));
  // Opening succeeds although the palette does not exist, because the name is looked up only when
  // the frap is asked for.
  RefPtr<Bitmap> named = Bitmap_Open(name.c_str());
  EXPECT_FATAL(named->frap(f), "Error: see zul.log for details.");
  EXPECT_NE(enginetest::Log().find("The palette named NOSUCHPL.pal is needed by " + name), std::string::npos);
}

// A bitmap that is no file: the base's answers.
class PlainBitmap : public Bitmap {
 public:
  void picture(RefPtr<Pict>& out) override { out = nullptr; }
  bool isTransparent() override { return false; }
  void frap(RefPtr<Frap>& out) override { out = nullptr; }
};

TEST_F(BitmapTest, BaseRefusesPalettesAndTwoSizesIgnoreThem) {
  RefPtr<Bitmap> plain = new PlainBitmap;
  RefPtr<Frap> f = new PaletteFrap(4);
  EXPECT_FATAL(plain->setFrap(f), "This type of bitmap doesn't support palette changing.");
  EXPECT_EQ(plain->advance(3), 0);
  EXPECT_EQ(plain->levelFor(50), 1);

  const std::string name = put("S.CMS", WithTwoColours());
  RefPtr<Bitmap> cms = Bitmap_Open(name.c_str());
  RefPtr<Frap> small;
  cms->frap(small);
  // Four colours would be enough for this file, so the palette is not dropped for its size. The
  // call neither fails nor changes anything: same frap, and the version stays at 1.
  cms->setFrap(f);
  RefPtr<Frap> after;
  cms->frap(after);
  EXPECT_EQ(after.get(), small.get());
  EXPECT_EQ(cms->version(), 1);
}

class CmsBitmapTest : public BitmapTest {
 protected:
  // The base goes first, as it prepares the drive that put() writes to. The companion has two
  // colours and the small picture none, so a frap's colour count tells which of the two it came
  // from.
  void SetUp() override {
    BitmapTest::SetUp();
    small_ = put("PIC.CMS", TwoColourPicture());
    put("PIC.CMP", WithTwoColours());
  }
  // Draws the bitmap `height` tall in frame n at time t: which picture it
  // gives.
  bool full(CmsBitmap& b, std::int32_t n, std::uint32_t t, std::int32_t height) {
    // Frame number and clock must both be set before the bitmap is asked, since its answer depends
    // on the two together.
    g_frame = n;
    clock_.Set(t);
    RefPtr<Pict> p;
    b.pictureFor(p, height);
    return p.get() == b.fullPict();
  }
  // Declared before `scoped_` on purpose: members are built in this order and destroyed in
  // reverse, so the clock exists for as long as it is installed.
  plat::FakeClock clock_{5000};
  plat::ScopedClock scoped_{clock_};
  std::string small_;
};

TEST_F(CmsBitmapTest, FullPictureAfterASecondOfConsecutiveTallFrames) {
  RefPtr<CmsBitmap> b = static_cast<CmsBitmap*>(Bitmap_Open(small_.c_str()));
  // frames 10, 11, ... 300 ms apart: frame 10 starts at 5000, so the first
  // frame at 6000 or later (frame 14 at 6200) shows the full picture
  std::vector<bool> got;
  for (int n = 10; n <= 15; ++n)
    got.push_back(full(*b, n, 5000 + 300 * static_cast<std::uint32_t>(n - 10), 100));
  EXPECT_EQ(got, (std::vector<bool>{false, false, false, false, true, true}));
  EXPECT_TRUE(b->fullLoaded());
  RefPtr<Frap> f;
  b->frapFor(f, 100);
  EXPECT_EQ(f.get(), b->fullPict()->fileFrap());
  EXPECT_EQ(f->fullColors(), 2);
  EXPECT_EQ(b->levelFor(100), 2);
  EXPECT_EQ(b->levelFor(2), 1) << "not taller than the small picture";

  // The cache purges the full picture: the wait starts again.
  f = nullptr;
  purge(*b->fullPict());
  // The wait is counted from this frame at 6800: 7500 is 700 ms later and still too early, 7800 is
  // exactly 1000 ms later and is enough.
  EXPECT_FALSE(full(*b, 16, 6800, 100));
  EXPECT_FALSE(b->fullLoaded());
  EXPECT_FALSE(full(*b, 17, 7500, 100));
  EXPECT_TRUE(full(*b, 18, 7800, 100));
  EXPECT_TRUE(b->fullPict()->hasBlock());
}

TEST_F(CmsBitmapTest, AGapRestartsTheWaitAndSmallHeightsNeverLoad) {
  RefPtr<CmsBitmap> b = static_cast<CmsBitmap*>(Bitmap_Open(small_.c_str()));
  EXPECT_FALSE(full(*b, 10, 5000, 100));
  EXPECT_FALSE(full(*b, 11, 5600, 100));
  EXPECT_FALSE(full(*b, 13, 6100, 100)) << "frame 12 was skipped: the wait starts again";
  EXPECT_FALSE(full(*b, 14, 6900, 100));
  // The wait began anew with frame 13 at 6100, so frame 14 is at 800 ms and this one at exactly
  // 1000. Counted from frame 10 at 5000, frame 13 would already have shown the full picture.
  EXPECT_TRUE(full(*b, 15, 7100, 100));
  // One answer per frame, whatever the clock does meanwhile.
  EXPECT_TRUE(full(*b, 15, 9000, 100));

  RefPtr<CmsBitmap> low = static_cast<CmsBitmap*>(Bitmap_Open(small_.c_str()));
  // Ten consecutive frames 500 ms apart span 4500 ms, far beyond the wait, but a height of 2 is
  // not taller than the small picture.
  for (int n = 20; n < 30; ++n) EXPECT_FALSE(full(*low, n, 10000 + 500 * static_cast<std::uint32_t>(n), 2));
  EXPECT_EQ(low->smallHeight(), 2);
}

TEST_F(CmsBitmapTest, MissingCompanionOrLowMemoryKeepsTheSmallPicture) {
  const std::string lone = put("LONE.CMS", TwoColourPicture());
  RefPtr<CmsBitmap> b = static_cast<CmsBitmap*>(Bitmap_Open(lone.c_str()));
  EXPECT_FALSE(full(*b, 1, 0, 100));
  // The wait is over at 2000 ms, so the companion is tried and fails. From then on the small
  // height reads kNeverFull, and frame 3 gets the small picture as well.
  EXPECT_FALSE(full(*b, 2, 2000, 100)) << "the companion cannot be loaded";
  EXPECT_EQ(b->smallHeight(), CmsBitmap::kNeverFull);
  EXPECT_FALSE(full(*b, 3, 4000, 100));

  // One below the limit. The companion exists and the frames are 1500 ms apart, so memory is all
  // that keeps the full picture from being loaded.
  System_setUsableMemory(CmsBitmap::kLowMemory - 1);
  RefPtr<CmsBitmap> low = static_cast<CmsBitmap*>(Bitmap_Open(small_.c_str()));
  EXPECT_EQ(low->smallHeight(), CmsBitmap::kNeverFull);
  for (int n = 1; n < 5; ++n) EXPECT_FALSE(full(*low, n, 1500 * static_cast<std::uint32_t>(n), 100));
  EXPECT_FALSE(low->fullPict()->hasBlock());
}

}  // namespace
