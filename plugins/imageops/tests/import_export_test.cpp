#include "plugins/imageops/import_export.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/image_lock.h"
#include "common/jpeg_glue.h"
#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/imageops/bmp_file.h"
#include "plugins/imageops/tga_file.h"
#include "testkit/data_streams.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/image_files.h"

namespace {

using namespace imageops;

constexpr std::int32_t kSource = 501;
constexpr std::int32_t kDest = 502;
constexpr std::int32_t kTarget = 77;

std::string SmallBmp24(int w, int h, std::uint8_t seed = 0) {
  testkit::BmpLayout layout;
  layout.width = w;
  layout.height = h;
  const auto row = testkit::BmpRowLength(24, w);
  for (int i = 0; i < row * h; ++i) layout.rows.push_back(static_cast<char>(seed + i * 7));
  return testkit::BuildBmp(layout);
}

std::vector<std::uint32_t> DecodeBmp(const std::string& file) {
  MemoryStream s(file.data(), file.size());
  BmpReader r;
  EXPECT_EQ(1, r.Load(s, false));
  return r.Pixels();
}

class ImportExport : public ::testing::Test {
 protected:
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner{bus};
  testkit::FakeDataStreams streams{bus};
  std::int32_t code = -1;
  std::int32_t stage = -1;

  int Import(std::int32_t target, std::int32_t* record = nullptr) {
    return ImportImage(&bus, kSource, target, &code, &stage, record);
  }
  void TearDown() override {
    EXPECT_EQ(0, owner.OpenLocks());
    EXPECT_TRUE(streams.BuffersWereLow());
  }
};

TEST_F(ImportExport, IdentifyOnlyCreatesNothing) {
  streams.Put(kSource, SmallBmp24(3, 2));
  EXPECT_EQ(1, Import(0));
  EXPECT_EQ(1024, code);
  EXPECT_EQ(0, stage);
  EXPECT_TRUE(bus.LogOf(MSG_CREATE_IMAGE).empty());
  EXPECT_TRUE(bus.LogOf(MSG_LOCK_IMAGE).empty());
}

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
    streams.Put(kSource, c.bytes);
    code = stage = -1;
    EXPECT_EQ(0, Import(kTarget)) << c.what;
    EXPECT_EQ(c.stage, stage) << c.what;
    EXPECT_EQ(c.code, code) << c.what;
  }
  EXPECT_TRUE(bus.LogOf(MSG_CREATE_IMAGE).empty());
  // A source that nobody answers reads as no data.
  code = stage = -1;
  EXPECT_EQ(0, ImportImage(&bus, 9999, kTarget, &code, &stage, nullptr));
  EXPECT_EQ(kStageNoData, stage);
}

TEST_F(ImportExport, ShortReadIsStageThree) {
  streams.Put(kSource, SmallBmp24(4, 4));
  streams.CapReads(10);
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageNoData, stage);
  EXPECT_EQ(0, code);
}

TEST_F(ImportExport, ImportsIntoTheTargetAndSetsTheDrawMode) {
  const std::string file = SmallBmp24(5, 3);
  streams.Put(kSource, file);
  EXPECT_EQ(1, Import(kTarget));
  EXPECT_EQ(0, stage);
  EXPECT_EQ(1024, code);
  ASSERT_NE(nullptr, owner.Find(kTarget));
  EXPECT_EQ(DecodeBmp(file), owner.Pixels(kTarget));
  EXPECT_EQ(2, owner.Mode(kTarget));
  const auto create = bus.LogOf(MSG_CREATE_IMAGE);
  ASSERT_EQ(1u, create.size());
  EXPECT_EQ((std::vector<MsgWord>{kTarget, 5, 3, 0, 0, 0, 0}), create[0].args);
  const auto lock = bus.LogOf(MSG_LOCK_IMAGE);
  ASSERT_EQ(1u, lock.size());
  EXPECT_EQ(0x10001, lock[0].args[2]);
  const auto unlock = bus.LogOf(MSG_UNLOCK_IMAGE);
  ASSERT_EQ(1u, unlock.size());
  EXPECT_EQ((std::vector<MsgWord>{kTarget, 0, 0}), unlock[0].args);

  // A 32-bit TGA blends.
  const std::uint32_t px[2] = {0x80112233u, 0x00445566u};
  auto tga = WriteTga(px, 2, 1, 8, 32, nullptr);
  streams.Put(kSource, std::string(tga.as<char>(), tga.size()));
  EXPECT_EQ(1, Import(kTarget));
  EXPECT_EQ(2032, code);
  EXPECT_EQ((std::vector<std::uint32_t>(px, px + 2)), owner.Pixels(kTarget));
  EXPECT_EQ(0, owner.Mode(kTarget));
}

TEST_F(ImportExport, TargetOfAnotherSizeOrNotCreatedIsStageSeven) {
  streams.Put(kSource, SmallBmp24(5, 3));
  owner.ForceCreateSize(6, 3);
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageTarget, stage);
  EXPECT_EQ(1024, code);
  EXPECT_EQ(bus.LogOf(MSG_LOCK_IMAGE).size(), bus.LogOf(MSG_UNLOCK_IMAGE).size());

  owner.ForceCreateSize(0, 0);
  owner.FailCreate(true);
  EXPECT_EQ(0, Import(kTarget + 1));
  EXPECT_EQ(kStageTarget, stage);
}

TEST_F(ImportExport, FailedImportLeavesThePictureAsItWas) {
  owner.AddFilledImage(kTarget, 4, 4, 0xFF123456u);
  const std::string file = SmallBmp24(4, 4);
  streams.Put(kSource, file.substr(0, file.size() - 1));
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageDecodeFailed, stage);
  EXPECT_EQ(std::vector<std::uint32_t>(16, 0xFF123456u), owner.Pixels(kTarget));
  EXPECT_TRUE(bus.LogOf(MSG_CREATE_IMAGE).empty());
}

TEST_F(ImportExport, JpegBeyondTheSizeCapsIsRefusedAsADecoderFailure) {
  const std::uint32_t px[4] = {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu};
  std::vector<std::uint8_t> block(65536);
  int size = static_cast<int>(block.size());
  ASSERT_EQ(1, CompressJpeg(px, 2, 2, block.data(), &size, 0, 0, 0, 90));
  std::string file(reinterpret_cast<char*>(block.data()), static_cast<std::size_t>(size));
  const auto sof = file.find("\xFF\xC0");
  ASSERT_NE(std::string::npos, sof);
  file[sof + 5] = file[sof + 7] = '\xFF';  // 65282 x 65282
  file[sof + 6] = file[sof + 8] = '\x02';
  streams.Put(kSource, file);
  EXPECT_EQ(1, Import(0));
  EXPECT_EQ(3024, code);
  EXPECT_EQ(0, Import(kTarget));
  EXPECT_EQ(kStageDecoder, stage);
  EXPECT_EQ(3024, code);
}

TEST_F(ImportExport, DeveloperDataTravelsThroughTga) {
  owner.AddFilledImage(5, 3, 2, 0xFF00FF00u);
  plat::LowBlock record_block(64);
  auto* record = record_block.as<std::int32_t>();
  record[0] = 3;
  record[1] = 11;
  record[2] = 22;
  record[3] = 33;
  ASSERT_EQ(1, ExportImage(&bus, kDest, 5, kExportTga24, 0, record));
  const std::string file = streams.Get(kDest);
  ASSERT_EQ(18u + 3 * 2 * 3 + 12 + 38, file.size());
  EXPECT_EQ(0, std::memcmp(file.data() + file.size() - 18, "TRUEVISION-XFILE.\0", 18));

  streams.Put(kSource, file);
  std::memset(record, 0, 64);
  record[0] = 2;  // room for two values
  ASSERT_EQ(1, Import(kTarget, record));
  EXPECT_EQ(2024, code);
  EXPECT_EQ(3, record[0]);
  EXPECT_EQ(11, record[1]);
  EXPECT_EQ(22, record[2]);
  EXPECT_EQ(0, record[3]);
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF00FF00u), owner.Pixels(kTarget));

  // Without a record the file has no footer; importing it sets n to 0.
  ASSERT_EQ(1, ExportImage(&bus, kDest, 5, kExportTga32, 0, nullptr));
  EXPECT_EQ(18u + 3 * 2 * 4, streams.Get(kDest).size());
  streams.Put(kSource, streams.Get(kDest));
  record[0] = 2;
  ASSERT_EQ(1, Import(kTarget, record));
  EXPECT_EQ(0, record[0]);

  // A first tag of another id leaves the record alone.
  testkit::TgaLayout layout;
  layout.width = 1;
  layout.height = 1;
  layout.pixels = "abc";
  layout.tags = {{0x1234, "wxyz"}};
  streams.Put(kSource, testkit::BuildTga(layout));
  record[0] = 2;
  record[1] = 99;
  ASSERT_EQ(1, Import(kTarget, record));
  EXPECT_EQ(2, record[0]);
  EXPECT_EQ(99, record[1]);
}

TEST_F(ImportExport, ExportFormatsAndRefusals) {
  owner.AddFilledImage(5, 3, 2, 0xFF102030u, /*extra_pitch=*/8);
  EXPECT_EQ(0, ExportImage(&bus, kDest, 5, 0, 0, nullptr));
  EXPECT_EQ(0, ExportImage(&bus, 0, 5, kExportBmp24, 0, nullptr));
  EXPECT_EQ(0, ExportImage(&bus, kDest, 5, 9, 0, nullptr));
  EXPECT_TRUE(bus.LogOf(MSG_LOCK_IMAGE).empty());
  EXPECT_EQ(0, ExportImage(&bus, kDest, 404, kExportBmp24, 0, nullptr));  // no such image
  EXPECT_FALSE(streams.Has(kDest));

  ASSERT_EQ(1, ExportImage(&bus, kDest, 5, kExportBmp24, 0, nullptr));
  const std::string bmp = streams.Get(kDest);
  EXPECT_EQ(54u + 12 * 2, bmp.size());
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0xFF102030u), DecodeBmp(bmp));
  EXPECT_EQ(1, bus.LogOf(MSG_LOCK_IMAGE).back().args[2]);

  // A write that moves fewer bytes than the file fails the export.
  streams.CapWrites(20);
  EXPECT_EQ(0, ExportImage(&bus, kDest + 1, 5, kExportBmp24, 0, nullptr));
}

TEST_F(ImportExport, JpegQualityIsClampedToOneTo99) {
  owner.AddFilledImage(5, 16, 16, 0xFF8040C0u);
  const auto* img = owner.Find(5);
  auto expected = [&](int quality) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(EstimateJpegSize(16, 16, quality)));
    int size = static_cast<int>(block.size());
    EXPECT_EQ(1, CompressJpeg(img->pixels.as<std::uint32_t>(), 16, 16, block.data(), &size, 0, 0,
                              JPEG_DCT_FLOAT, quality));
    return std::string(reinterpret_cast<char*>(block.data()), static_cast<std::size_t>(size));
  };
  struct Case {
    int asked, used;
  } cases[] = {{0, 75}, {-5, 75}, {150, 99}, {40, 40}};
  for (const auto& c : cases) {
    ASSERT_EQ(1, ExportImage(&bus, kDest, 5, kExportJpeg, c.asked, nullptr)) << c.asked;
    EXPECT_EQ(expected(c.used), streams.Get(kDest)) << c.asked;
  }
  streams.Put(kSource, streams.Get(kDest));
  EXPECT_EQ(1, Import(kTarget));
  EXPECT_EQ(3024, code);
  EXPECT_EQ(2, owner.Mode(kTarget));
}

TEST_F(ImportExport, ExportOfATemporaryCopyFreesIt) {
  owner.AddResourceImage(900, 2, 2, {1, 2, 3, 4}, 2);
  ASSERT_EQ(1, ExportImage(&bus, kDest, 900, kExportTga32, 0, nullptr));
  EXPECT_EQ(1u, bus.LogOf(MSG_FREE_PIXELS).size());
  EXPECT_TRUE(bus.LogOf(MSG_UNLOCK_IMAGE).empty());
}

TEST_F(ImportExport, ALockIsGivenBackOnce) {
  owner.AddFilledImage(5, 2, 2, 0);
  LockedImage lock(&bus);
  EXPECT_FALSE(lock.Lock(404, 0, 1));
  ASSERT_TRUE(lock.Lock(5, 0, 1));
  EXPECT_EQ(1, owner.OpenLocks());
  EXPECT_EQ(1, lock.Release());
  EXPECT_EQ(0, lock.Release());
  EXPECT_EQ(1u, bus.LogOf(MSG_UNLOCK_IMAGE).size());
  {
    LockedImage scoped(&bus);
    ASSERT_TRUE(scoped.Lock(5, 0, 1));
  }
  EXPECT_EQ(0, owner.OpenLocks());
}

TEST_F(ImportExport, MessageEntryPoints) {
  owner.AddFilledImage(5, 2, 2, 0xFF010203u);
  plat::LowBlock record_block(16);
  auto* record = record_block.as<std::int32_t>();
  record[0] = 1;
  record[1] = 0x5A5A;
  MessageBuf<5> exp(MSG_EXPORT_IMAGE, kDest, 5, kExportTga24, 0, PtrWord(record));
  EXPECT_EQ(1, HandleExportImage(&bus, &exp));

  streams.Put(kSource, streams.Get(kDest));
  record[0] = 1;
  record[1] = 0;
  MessageBuf<5> imp(MSG_IMPORT_IMAGE_EX, kSource, kTarget, PtrWord(&code), PtrWord(&stage), PtrWord(record));
  EXPECT_EQ(1, HandleImportImage(&bus, &imp));
  EXPECT_EQ(2024, code);
  EXPECT_EQ(0x5A5A, record[1]);
  EXPECT_EQ(1, record[0]);

  // The plain import has no fifth argument.
  record[1] = 0;
  MessageBuf<4> plain(MSG_IMPORT_IMAGE, kSource, kTarget, PtrWord(&code), PtrWord(&stage));
  EXPECT_EQ(1, HandleImportImage(&bus, &plain));
  EXPECT_EQ(0, record[1]);
}

}  // namespace
