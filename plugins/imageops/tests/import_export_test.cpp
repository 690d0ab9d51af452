/*
 * Runs picture import and export end to end against a fake bus, where a fake image owner answers
 * the image messages and fake data streams hold the file bytes under a handle. A test puts bytes
 * under a source handle, imports them into an image number, then compares the return value, format
 * code, failure stage, pixels and logged messages. Export goes the other way, and its result is
 * often fed back in as the next import. The first fixture calls the functions directly and checks
 * open locks after each test; the second sends messages and then draws the imported picture, so
 * that a wrong draw mode shows up as wrong pixels.
 */
#include "plugins/imageops/import_export.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/image_lock.h"
#include "common/jpeg_glue.h"
#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/imageops/bmp_file.h"
#include "plugins/imageops/tests/imageops_fixture.h"
#include "plugins/imageops/tga_file.h"
#include "testkit/data_streams.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/image_files.h"
#include "testkit/trace_capture.h"

namespace {

using namespace imageops;

constexpr std::int32_t kSource = 501;
constexpr std::int32_t kDest = 502;
constexpr std::int32_t kTarget = 77;

// The bytes run on from row to row, padding included, and wrap at 256, so neighbouring pixels
// differ and a shifted or swapped row is noticed. A width of 3 needs 9 bytes a row and gets 12, as
// BMP rows are padded to multiples of four.
std::string SmallBmp24(int w, int h, std::uint8_t seed = 0) {
  testkit::BmpLayout layout;
  layout.width = w;
  layout.height = h;
  const auto row = testkit::BmpRowLength(24, w);
  for (int i = 0; i < row * h; ++i) layout.rows.push_back(static_cast<char>(seed + i * 7));
  return testkit::BuildBmp(layout);
}

// Expected pixels come from the BMP reader itself, so comparisons with an import test the path
// around the reader, not its decoding. The check is an EXPECT because a gtest ASSERT cannot be
// used in a function that returns a value.
std::vector<std::uint32_t> DecodeBmp(const std::string& file) {
  MemoryStream s(file.data(), file.size());
  BmpReader r;
  EXPECT_EQ(1, r.Load(s, false));
  return r.Pixels();
}

// bus_ must stay the first member: the owner and the streams are built on it and must be destroyed
// before it. code_ and stage_ start at -1, a value no test expects, so an output that was never
// written is noticed.
class ImportExport : public ::testing::Test {
 protected:
  testkit::FakeBus bus_;
  testkit::FakeImageOwner owner_{bus_};
  testkit::FakeDataStreams streams_{bus_};
  std::int32_t code_ = -1;
  std::int32_t stage_ = -1;

  // A target of 0 asks only for the format; a record pointer, when given, receives developer
  // values stored in the file.
  int Import(std::int32_t target, std::int32_t* record = nullptr) {
    return ImportImage(&bus_, kSource, target, &code_, &stage_, record);
  }
  // Runs after each test of this fixture, failed imports included, so an error path that forgets
  // to give back a lock fails here even if the test itself looks only at the stage.
  void TearDown() override {
    EXPECT_EQ(0, owner_.OpenLocks());
    EXPECT_TRUE(streams_.BuffersWereLow());
  }
};

// The format code is reported without any image message: 1024 here for a 24-bit BMP, while later
// tests see 2024 and 2032 for 24-bit and 32-bit TGA and 3024 for JPEG.
TEST_F(ImportExport, IdentifyOnlyCreatesNothing) {
  streams_.Put(kSource, SmallBmp24(3, 2));
  EXPECT_EQ(1, Import(0));
  EXPECT_EQ(1024, code_);
  EXPECT_EQ(0, stage_);
  EXPECT_TRUE(bus_.LogOf(MSG_CREATE_IMAGE).empty());
  EXPECT_TRUE(bus_.LogOf(MSG_LOCK_IMAGE).empty());
}

// The code tells how far the import came: it is 0 while the format is unknown and already set once
// the header was recognised. The cut BMP keeps 60 bytes, normally 54 of header and 6 of its 48
// pixel bytes; the cut TGA has its 18 header bytes and 3 of 48. The explicit lengths 29 and 18 are
// needed because the literals contain zero bytes.
TEST_F(ImportExport, DataProblemsGiveTheirStages) {
  struct Case {
    const char* what;
    std::string bytes;
    int stage, code;
  } cases[] = {
      {"no data", "", kStageNoData, 0},
      {"unknown bytes", "hello, world, these are no pixels", kStageUnknownFormat, 0},
      {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 29),
       kStageUnknownFormat, 0},
      {"cut BMP", SmallBmp24(4, 4).substr(0, 60), kStageDecodeFailed, 1024},
      {"cut TGA", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x04\0\x04\0\x18\0", 18) + "abc", kStageDecoder,
       2024},
  };
  for (const auto& c : cases) {
    streams_.Put(kSource, c.bytes);
    // Reset for each case, otherwise values left by the case before could satisfy the checks.
    code_ = stage_ = -1;
    EXPECT_EQ(0, Import(kTarget)) << c.what;
    EXPECT_EQ(c.stage, stage_) << c.what;
    EXPECT_EQ(c.code, code_) << c.what;
  }
  EXPECT_TRUE(bus_.LogOf(MSG_CREATE_IMAGE).empty());
  // A source that nobody answers reads as no data.
  code_ = stage_ = -1;
  EXPECT_EQ(0, ImportImage(&bus_, 9999, kTarget, &code_, &stage_, nullptr));
  EXPECT_EQ(kStageNoData, stage_);
}

TEST_F(ImportExport, ShortReadIsStageThree) {
  streams_.Put(kSource, SmallBmp24(4, 4));
  // The source has its full size but a read delivers too little, which must end like missing data,
  // with code 0, and not reach format detection with a partly filled buffer.
  streams_.CapReads(10);
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageNoData, stage_);
  EXPECT_EQ(0, code_);
}

TEST_F(ImportExport, ImportsIntoTheTargetAndSetsTheDrawMode) {
  const std::string file = SmallBmp24(5, 3);
  streams_.Put(kSource, file);
  EXPECT_EQ(1, Import(kTarget));
  EXPECT_EQ(0, stage_);
  EXPECT_EQ(1024, code_);
  ASSERT_NE(nullptr, owner_.Find(kTarget));
  EXPECT_EQ(DecodeBmp(file), owner_.Pixels(kTarget));
  // A picture without alpha gets mode 2, the opaque one; the 32-bit TGA below gets mode 0 because
  // its alpha has to be blended.
  EXPECT_EQ(2, owner_.Mode(kTarget));
  const auto create = bus_.LogOf(MSG_CREATE_IMAGE);
  ASSERT_EQ(1u, create.size());
  EXPECT_EQ((std::vector<MsgWord>{kTarget, 5, 3, 0, 0, 0, 0}), create[0].args);
  const auto lock = bus_.LogOf(MSG_LOCK_IMAGE);
  ASSERT_EQ(1u, lock.size());
  // The lock for writing carries 0x10001 as its third argument, while an export locks with 1.
  EXPECT_EQ(0x10001, lock[0].args[2]);
  const auto unlock = bus_.LogOf(MSG_UNLOCK_IMAGE);
  ASSERT_EQ(1u, unlock.size());
  EXPECT_EQ((std::vector<MsgWord>{kTarget, 0, 0}), unlock[0].args);

  // A 32-bit TGA blends.
  const std::uint32_t px[2] = {0x80112233u, 0x00445566u};
  // The second pixel has alpha 0 but a colour of 0x445566. Comparing whole words shows that colour
  // under transparent pixels survives the import.
  auto tga = WriteTga(px, 2, 1, 8, 32, nullptr);
  streams_.Put(kSource, std::string(tga.As<char>(), tga.size()));
  EXPECT_EQ(1, Import(kTarget));
  EXPECT_EQ(2032, code_);
  EXPECT_EQ((std::vector<std::uint32_t>(px, px + 2)), owner_.Pixels(kTarget));
  EXPECT_EQ(0, owner_.Mode(kTarget));
}

// The owner decides what is really created, so the import must compare the target's size with the
// picture's before writing: 5x3 pixels copied into a 6x3 image would land in the wrong rows. The
// code is still 1024, as the file itself was recognised.
TEST_F(ImportExport, TargetOfAnotherSizeOrNotCreatedIsStageSeven) {
  streams_.Put(kSource, SmallBmp24(5, 3));
  owner_.ForceCreateSize(6, 3);
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageTarget, stage_);
  EXPECT_EQ(1024, code_);
  EXPECT_EQ(bus_.LogOf(MSG_LOCK_IMAGE).size(), bus_.LogOf(MSG_UNLOCK_IMAGE).size());

  owner_.ForceCreateSize(0, 0);
  owner_.FailCreate(true);
  // Another image number, so that the picture left by the first half cannot stand in for the one
  // whose creation fails.
  EXPECT_EQ(0, Import(kTarget + 1));
  EXPECT_EQ(kStageTarget, stage_);
}

TEST_F(ImportExport, FailedImportLeavesThePictureAsItWas) {
  owner_.AddFilledImage(kTarget, 4, 4, 0xFF123456u);
  const std::string file = SmallBmp24(4, 4);
  // Rows of 4 pixels take exactly 12 bytes, so the missing last byte is pixel data and not
  // padding. The file must be decoded completely before the creation message goes out, because
  // creating the target would already destroy the old picture.
  streams_.Put(kSource, file.substr(0, file.size() - 1));
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageDecodeFailed, stage_);
  EXPECT_EQ(std::vector<std::uint32_t>(16, 0xFF123456u), owner_.Pixels(kTarget));
  EXPECT_TRUE(bus_.LogOf(MSG_CREATE_IMAGE).empty());
}

TEST_F(ImportExport, JpegBeyondTheSizeCapsIsRefusedAsADecoderFailure) {
  const std::uint32_t px[4] = {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu};
  std::vector<std::uint8_t> block(65536);
  // size goes in as the capacity of the block and comes back as the length of the file.
  int size = static_cast<int>(block.size());
  ASSERT_EQ(1, CompressJpeg(px, 2, 2, block.data(), &size, 0, 0, 0, 90));
  std::string file(reinterpret_cast<char*>(block.data()), static_cast<std::size_t>(size));
  const auto sof = file.find("\xFF\xC0");
  ASSERT_NE(std::string::npos, sof);
  // After the two marker bytes come two of length and one of precision, so height is at +5 and +6
  // and width at +7 and +8. 0xFF02 is 65282, which the header check still accepts: identifying
  // succeeds, and only the import with a target is refused.
  file[sof + 5] = file[sof + 7] = '\xFF';  // 65282 x 65282
  file[sof + 6] = file[sof + 8] = '\x02';
  streams_.Put(kSource, file);
  EXPECT_EQ(1, Import(0));
  EXPECT_EQ(3024, code_);
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageDecoder, stage_);
  EXPECT_EQ(3024, code_);
}

// The decoder's warnings name the imported file only where the data handle
// names one as the main program reads it (a script string's index whose text
// is a file name); any other handle is the script's own number, named as
// such even when a string of that index holds some text.
TEST_F(ImportExport, JpegWarningsNameTheImportedFile) {
  const std::uint32_t px[64] = {0xFF102030u, 0xFFF0E0D0u};
  std::vector<std::uint8_t> block(65536);
  int size = static_cast<int>(block.size());
  ASSERT_EQ(1, CompressJpeg(px, 8, 8, block.data(), &size, 0, 0, 0, 90));
  // Without its end-of-image marker the picture still decodes, with a warning.
  const std::string cut(reinterpret_cast<char*>(block.data()), static_cast<std::size_t>(size - 2));

  struct Case {
    std::int32_t handle;
    std::optional<std::u16string> text;  // the string store's text for that index
    const char* expected;
  };
  // For 501 the slash becomes a backslash and the text is written as UTF-8; the literal is split
  // there so that the f is not read as part of the hex escape. The texts for 7 and 3 are not file
  // names, and 2000 and -4 are not taken as string indexes although their text would pass as one.
  const Case cases[] = {
      {kSource, u"Bilder/K\u00e4fer.jpg",
       "libjpeg: Premature end of JPEG file (in imported file Bilder\\K\xc3\xa4"
       "fer.jpg)"},
      {kSource, std::nullopt, "libjpeg: Premature end of JPEG file (in imported data 501)"},
      {7, u"Hello: how are you?", "libjpeg: Premature end of JPEG file (in imported data 7)"},
      {3, u"..", "libjpeg: Premature end of JPEG file (in imported data 3)"},
      {2000, u"shot.jpg", "libjpeg: Premature end of JPEG file (in imported data 2000)"},
      {-4, u"shot.jpg", "libjpeg: Premature end of JPEG file (in imported data -4)"},
  };
  for (const Case& c : cases) {
    streams_.Put(c.handle, cut);
    // A string store that answers every index, as a careless one might.
    bus_.SetAnswer(MSG_STRING_LENGTH, [&](MessageRecord*, MsgWord* result) {
      *result = c.text ? static_cast<MsgWord>(c.text->size()) : 0;
    });
    bus_.SetAnswer(MSG_STRING_CHARS,
                   [&](MessageRecord*, MsgWord* result) { *result = c.text ? PtrWord(c.text->data()) : 0; });
    // Created anew for each case, before the import, so it holds the lines of this case only.
    testkit::TraceCapture trace(0);
    EXPECT_EQ(1, ImportImage(&bus_, c.handle, kTarget, &code_, &stage_, nullptr)) << c.expected;
    EXPECT_EQ(kStageNone, stage_);
    // Without this check the loop below would pass when no warning was written.
    ASSERT_FALSE(trace.Of(0).empty()) << c.expected;
    for (const std::string& line : trace.Of(0)) EXPECT_EQ(line, c.expected);
  }
}

TEST_F(ImportExport, DeveloperDataTravelsThroughTga) {
  owner_.AddFilledImage(5, 3, 2, 0xFF00FF00u);
  // The record goes through low memory because messages carry its address in a message word.
  // record[0] holds the number of values, which start at record[1].
  plat::LowBlock record_block(64);
  auto* record = record_block.As<std::int32_t>();
  record[0] = 3;
  record[1] = 11;
  record[2] = 22;
  record[3] = 33;
  ASSERT_EQ(1, ExportImage(&bus_, kDest, 5, kExportTga24, 0, record));
  const std::string file = streams_.Get(kDest);
  // An 18-byte header, 18 unpadded pixel bytes, 12 bytes for three values, then 38: a tag
  // directory of 2 + 10 bytes and the 26-byte TGA footer.
  ASSERT_EQ(18u + 3 * 2 * 3 + 12 + 38, file.size());
  EXPECT_EQ(0, std::memcmp(file.data() + file.size() - 18, "TRUEVISION-XFILE.\0", 18));

  streams_.Put(kSource, file);
  std::memset(record, 0, 64);
  record[0] = 2;  // room for two values
  ASSERT_EQ(1, Import(kTarget, record));
  EXPECT_EQ(2024, code_);
  // The count returned is the number in the file, 3, even though the room for two limited what was
  // stored and record[3] stayed 0. A caller must therefore keep its own capacity and not read as
  // many values as record[0] says.
  EXPECT_EQ(3, record[0]);
  EXPECT_EQ(11, record[1]);
  EXPECT_EQ(22, record[2]);
  EXPECT_EQ(0, record[3]);
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF00FF00u), owner_.Pixels(kTarget));

  // Without a record the file has no footer; importing it sets n to 0.
  ASSERT_EQ(1, ExportImage(&bus_, kDest, 5, kExportTga32, 0, nullptr));
  EXPECT_EQ(18u + 3 * 2 * 4, streams_.Get(kDest).size());
  streams_.Put(kSource, streams_.Get(kDest));
  record[0] = 2;
  ASSERT_EQ(1, Import(kTarget, record));
  EXPECT_EQ(0, record[0]);

  // A first tag of another id leaves the record alone.
  testkit::TgaLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.pixels = "abc";
  // Unlike a file without a footer, which sets the count to 0, a foreign tag leaves even the count
  // as the caller passed it.
  layout.tags = {{0x1234, "wxyz"}};
  streams_.Put(kSource, testkit::BuildTga(layout));
  record[0] = 2;
  record[1] = 99;
  ASSERT_EQ(1, Import(kTarget, record));
  EXPECT_EQ(2, record[0]);
  EXPECT_EQ(99, record[1]);
}

TEST_F(ImportExport, ExportFormatsAndRefusals) {
  // The extra pitch makes rows in memory longer than three pixels, so the export has to step by
  // the pitch to get the second row right.
  owner_.AddFilledImage(5, 3, 2, 0xFF102030u, /*extra_pitch=*/8);
  EXPECT_EQ(0, ExportImage(&bus_, kDest, 5, 0, 0, nullptr));
  EXPECT_EQ(0, ExportImage(&bus_, 0, 5, kExportBmp24, 0, nullptr));
  EXPECT_EQ(0, ExportImage(&bus_, kDest, 5, 9, 0, nullptr));
  // A format of 0 or 9 and a destination of 0 are turned down before the image is touched. The
  // unknown image 404 fails only later, at the lock, and still writes nothing.
  EXPECT_TRUE(bus_.LogOf(MSG_LOCK_IMAGE).empty());
  EXPECT_EQ(0, ExportImage(&bus_, kDest, 404, kExportBmp24, 0, nullptr));  // no such image
  EXPECT_FALSE(streams_.Has(kDest));

  ASSERT_EQ(1, ExportImage(&bus_, kDest, 5, kExportBmp24, 0, nullptr));
  const std::string bmp = streams_.Get(kDest);
  // Three pixels take 9 bytes, padded to 12, so the file has 54 + 24 = 78 bytes; the cap of 20
  // below is well under that.
  EXPECT_EQ(54u + 12 * 2, bmp.size());
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF102030u), DecodeBmp(bmp));
  EXPECT_EQ(1, bus_.LogOf(MSG_LOCK_IMAGE).back().args[2]);

  // A write that moves fewer bytes than the file fails the export.
  streams_.CapWrites(20);
  EXPECT_EQ(0, ExportImage(&bus_, kDest + 1, 5, kExportBmp24, 0, nullptr));
}

TEST_F(ImportExport, JpegQualityIsClampedToOneTo99) {
  owner_.AddFilledImage(5, 16, 16, 0xFF8040C0u);
  const auto* img = owner_.Find(5);
  // Builds the reference file with the compressor directly. Byte equality holds only if the export
  // uses the same DCT method, forms and quality.
  auto expected = [&](int quality) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(EstimateJpegSize(16, 16, quality)));
    int size = static_cast<int>(block.size());
    EXPECT_EQ(1, CompressJpeg(img->pixels.As<std::uint32_t>(), 16, 16, block.data(), &size, 0, 0,
                              JPEG_DCT_FLOAT, quality));
    return std::string(reinterpret_cast<char*>(block.data()), static_cast<std::size_t>(size));
  };
  struct Case {
    int asked, used;
  } cases[] = {{0, 75}, {-5, 75}, {150, 99}, {40, 40}};
  for (const auto& c : cases) {
    ASSERT_EQ(1, ExportImage(&bus_, kDest, 5, kExportJpeg, c.asked, nullptr)) << c.asked;
    EXPECT_EQ(expected(c.used), streams_.Get(kDest)) << c.asked;
  }
  streams_.Put(kSource, streams_.Get(kDest));
  EXPECT_EQ(1, Import(kTarget));
  EXPECT_EQ(3024, code_);
  EXPECT_EQ(2, owner_.Mode(kTarget));
}

TEST_F(ImportExport, ExportOfATemporaryCopyFreesIt) {
  // Locking this image yields a copy of its pixels, which the export has to free with one message;
  // an unlock would be wrong, as nothing was locked in place.
  owner_.AddResourceImage(900, 2, 2, {1, 2, 3, 4}, 2);
  ASSERT_EQ(1, ExportImage(&bus_, kDest, 900, kExportTga32, 0, nullptr));
  EXPECT_EQ(1u, bus_.LogOf(MSG_FREE_PIXELS).size());
  EXPECT_TRUE(bus_.LogOf(MSG_UNLOCK_IMAGE).empty());
}

TEST_F(ImportExport, ALockIsGivenBackOnce) {
  owner_.AddFilledImage(5, 2, 2, 0);
  // One object is reused after a failed lock, which must leave it empty. The second Release
  // returns 0 and sends nothing, so calling it early is compatible with the destructor, which
  // releases whatever is still held.
  LockedImage lock(&bus_);
  EXPECT_FALSE(lock.Lock(404, 0, 1));
  ASSERT_TRUE(lock.Lock(5, 0, 1));
  EXPECT_EQ(1, owner_.OpenLocks());
  EXPECT_EQ(1, lock.Release());
  EXPECT_EQ(0, lock.Release());
  EXPECT_EQ(1u, bus_.LogOf(MSG_UNLOCK_IMAGE).size());
  {
    LockedImage scoped(&bus_);
    ASSERT_TRUE(scoped.Lock(5, 0, 1));
  }
  EXPECT_EQ(0, owner_.OpenLocks());
}

TEST_F(ImportExport, MessageEntryPoints) {
  owner_.AddFilledImage(5, 2, 2, 0xFF010203u);
  plat::LowBlock record_block(16);
  auto* record = record_block.As<std::int32_t>();
  record[0] = 1;
  record[1] = 0x5A5A;
  MessageBuf<5> exp(MSG_EXPORT_IMAGE, kDest, 5, kExportTga24, 0, PtrWord(record));
  EXPECT_EQ(1, HandleExportImage(&bus_, &exp));

  streams_.Put(kSource, streams_.Get(kDest));
  // Cleared so that 0x5A5A can only have come from the file.
  record[0] = 1;
  record[1] = 0;
  MessageBuf<5> imp(MSG_IMPORT_IMAGE_EX, kSource, kTarget, PtrWord(&code_), PtrWord(&stage_),
                    PtrWord(record));
  EXPECT_EQ(1, HandleImportImage(&bus_, &imp));
  EXPECT_EQ(2024, code_);
  EXPECT_EQ(0x5A5A, record[1]);
  EXPECT_EQ(1, record[0]);

  // The plain import has no fifth argument.
  record[1] = 0;
  // The same handler serves both messages. This buffer holds four words, so the record must stay
  // untouched.
  MessageBuf<4> plain(MSG_IMPORT_IMAGE, kSource, kTarget, PtrWord(&code_), PtrWord(&stage_));
  EXPECT_EQ(1, HandleImportImage(&bus_, &plain));
  EXPECT_EQ(0, record[1]);
}

// A picture loaded through the message and drawn onto an opaque one: its
// transparent pixels let that picture show.
class ImportShown : public imageops_test::ImageOpsTest {
 protected:
  testkit::FakeDataStreams streams_{bus_};
};

TEST_F(ImportShown, ColourMappedTgaWithAlphaInItsMapKeepsItsTransparentPixels) {
  testkit::TgaLayout layout;
  layout.image_type = 1;  // colour-mapped
  layout.map_length = 2;
  layout.map_entry_bits = 32;
  layout.map = std::string("\x10\x20\x30\x00\x00\x00\xFF\xFF", 8);  // B, G, R, A: clear, opaque red
  layout.width = 2;
  layout.height = 1;
  layout.depth = 8;
  layout.pixels = std::string("\x00\x01", 2);
  streams_.Put(kSource, testkit::BuildTga(layout));
  // The target starts as an opaque picture in mode 2. The import has to lower that mode, or the
  // draw below would copy the transparent pixel instead of skipping it. The two zero words in the
  // message show that code and stage need not be asked for.
  owner_.AddImage(kTarget, 2, 1, imageops_test::Words(2, 0xFF000000u), 2);
  owner_.AddImage(5, 2, 1, imageops_test::Words(2, 0xFFFFFFFFu), 2);
  EXPECT_EQ(1, Send(MSG_IMPORT_IMAGE, imageops_test::Args({kSource, kTarget, 0, 0})));
  // The map entry 10 20 30 00 is stored as B, G, R, A and becomes 0x00302010. Drawn on white, it
  // leaves white; the second pixel covers it with red.
  EXPECT_EQ((imageops_test::Words{0x00302010u, 0xFFFF0000u}), owner_.Pixels(kTarget));
  EXPECT_EQ(1, Send(MSG_DRAW_IMAGE_UNSCALED, imageops_test::Args({5, kTarget, 0, 0, 2, 1, 0, 0, 0x1111, 1})));
  EXPECT_EQ((imageops_test::Words{0xFFFFFFFFu, 0xFFFF0000u}), owner_.Pixels(5));

  // Without alpha in the map the picture is opaque: drawn as a plain copy.
  layout.map = std::string("\x10\x20\x30\xFF\x00\x00\xFF\xFF", 8);
  streams_.Put(kSource, testkit::BuildTga(layout));
  EXPECT_EQ(1, Send(MSG_IMPORT_IMAGE, imageops_test::Args({kSource, kTarget, 0, 0})));
  EXPECT_EQ(2, owner_.Mode(kTarget));
}

// An import whose target came out at another size leaves the picture the
// creation made, transparent black: drawn, it lets the background show.
TEST_F(ImportShown, TargetOfAnotherSizeIsLeftTransparent) {
  testkit::BmpLayout layout;
  layout.width = 5;
  layout.height = 3;
  // All file bytes are 0x7F, so any picture data that reached the target would show up as grey or
  // in a changed pixel count.
  layout.rows = std::string(static_cast<std::size_t>(testkit::BmpRowLength(24, 5) * 3), '\x7F');
  streams_.Put(kSource, testkit::BuildBmp(layout));
  owner_.AddImage(kTarget, 2, 2, imageops_test::Words(4, 0xFF0000FFu), 2);
  owner_.AddImage(5, 6, 3, imageops_test::Words(18, 0xFFFFFFFFu), 2);
  owner_.ForceCreateSize(6, 3);
  EXPECT_EQ(0, Send(MSG_IMPORT_IMAGE, imageops_test::Args({kSource, kTarget, 0, 0})));
  // 18 pixels are 6x3, so the old 2x2 picture has been replaced although the import failed.
  ASSERT_EQ(18u, owner_.Pixels(kTarget).size());
  EXPECT_EQ(1, Send(MSG_DRAW_IMAGE_UNSCALED, imageops_test::Args({5, kTarget, 0, 0, 6, 3, 0, 0, 0x1111, 1})));
  EXPECT_EQ(imageops_test::Words(18, 0xFFFFFFFFu), owner_.Pixels(5));
}

}  // namespace
