// Sprite records, colour tables, image creation, copies, scaled drawing and
// region fill on the engine.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pixel_forms.h"
#include "platform/le_bytes.h"
#include "plugins/sprites/tests/engine_fixture.h"
#include "testkit/data_streams.h"

namespace spritetest {
namespace {

// Drives the engine by messages through reading and writing sprite records, recolouring, image
// creation, rectangle copies, scaled drawing and region fill. Input comes from fake streams and
// bus resources; results are read from the engine's nodes or, where drawing matters, from the host
// screen after a render. The fixture loads a computed palette first, so that expected colours can
// be worked out from an entry's number. Tests that check a dirty flag render beforehand to clear
// the marks left by their own setup.
constexpr std::uint32_t kStbl = FourCC("STBL");

// Takes the block as width x height 32-bit pixels, so the sprite must be in ARGB form; a packed or
// index-byte block can be shorter and would be read past its end. The result is a copy and can be
// compared after later messages change the sprite.
std::vector<std::uint32_t> PixelsOf(const SpriteNode* n) {
  const auto* p = n->block.As<const std::uint32_t>();
  return std::vector<std::uint32_t>(p, p + static_cast<std::size_t>(n->width) * n->height);
}

// Adds a known palette and data streams to the engine fixture. The streams are built on the base
// class's bus, which is constructed before them and destroyed after them.
class RecordTest : public EngineTest {
 protected:
  // The base part runs first because the palette message needs an engine that is already
  // initialised on the bus.
  void SetUp() override {
    EngineTest::SetUp();
    // Palette entry i: red i, green 2i, blue 3i (entries 0 and 255 transparent).
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 256; ++i) {
      rgb.push_back(static_cast<std::uint8_t>(i));
      // Green and blue wrap at 256: entry 200 has red 200, green 400 - 256 = 144 and blue 600 -
      // 512 = 88.
      rgb.push_back(static_cast<std::uint8_t>(2 * i));
      rgb.push_back(static_cast<std::uint8_t>(3 * i));
    }
    // The address is good for this call only, since rgb is destroyed when SetUp returns.
    Send(MSG_SET_PALETTE_ENTRIES, PtrWord(rgb.data()), 0, 256);
  }
  // Reads the engine's converted entry, alpha included, so expectations follow the transparent
  // entries 0 and 255.
  std::uint32_t Pal(int i) const { return engine_.Palette()[i]; }

  testkit::FakeDataStreams streams_{bus_};
};

// --- Sprite records ---------------------------------------------------------

TEST_F(RecordTest, WriteThenReadGivesASecondSpriteAtTheSamePlace) {
  // Most of these have alpha 0 but a colour that isn't 0, so the round trip must keep the bits of
  // transparent pixels too.
  const std::vector<std::uint32_t> px = {1, 2, 3, 0xFF000004u, 5, 6};
  AddPicture(12, 3, 2, px);
  Place(12, 0x20001, 5, 6, 7);
  // A hundred bytes already in the stream make the write offset count: the record must follow them
  // and leave them in place.
  streams_.Put(9, std::string(100, '\0'));
  std::int32_t end = 0;
  EXPECT_EQ(Send(MSG_SPRITE_WRITE, 9, 12, 100, PtrWord(&end)), 1);
  // The header is 4 bytes of magic and 8 fields of 4, 36 in all, so it ends at 136; the pixels add
  // 3 x 2 x 4 = 24.
  EXPECT_EQ(end, 136 + 24);
  const std::string data = streams_.Get(9);
  ASSERT_EQ(data.size(), 160u);
  EXPECT_EQ(data.substr(100, 4), "SPRT");
  // In stored order: id, sub, format, level, x, y, width, height.
  const std::uint32_t fields[] = {12, 0x20001, 0x4021, 7, 5, 6, 3, 2};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(le::U32At(data, 104 + 4 * static_cast<std::size_t>(i)), fields[i]) << i;
  EXPECT_TRUE(streams_.BuffersWereLow());

  // A replacement id of 0 keeps the stored id. Reading adds a node even though a sprite with this
  // id exists, hence the count of two below.
  EXPECT_EQ(Send(MSG_SPRITE_READ, 9, 100, 0), 12);
  int twelves = 0;
  for (const auto& n : engine_.Nodes()) {
    if (n->id != 12) continue;
    ++twelves;
    // Right and bottom are exclusive: 5 + 3 = 8 and 6 + 2 = 8.
    EXPECT_EQ(n->area, (IntRect{5, 6, 8, 8}));
    EXPECT_EQ(n->scale, 100.0);
    EXPECT_EQ(PixelsOf(n.get()), px);
  }
  EXPECT_EQ(twelves, 2);
  EXPECT_EQ(Send(MSG_SPRITE_WRITE, 9, 99, 0, 0), 0);  // no such sprite
}

TEST_F(RecordTest, ReplacementIdOnlyInItsRange) {
  streams_.Put(1, testkit::BuildSprtRecord(40, 0, 0x4021, 3, 0, 0, 1, 1, le::Bytes32(0xFF00FF00u)));
  // 0x10000 and, below, -5 fall outside the accepted range, so the stored id 40 is used; 77 is
  // inside and replaces it.
  EXPECT_EQ(Send(MSG_SPRITE_READ, 1, 0, 0x10000), 40);
  EXPECT_EQ(Send(MSG_SPRITE_READ, 1, 0, 77), 77);
  EXPECT_EQ(Send(MSG_SPRITE_READ, 1, 0, -5), 40);
  ASSERT_NE(engine_.FindById(77), nullptr);
  // Only the id is replaced; the level still comes from the record.
  EXPECT_EQ(engine_.FindById(77)->level, 3);
}

TEST_F(RecordTest, DamagedRecordsMakeNoSprite) {
  std::string rle_bad =
      testkit::BuildSprtRecord(5, 0, 0x4025, 1, 0, 0, 2, 2, le::Bytes32(9) + le::Bytes32(0));
  struct Case {
    const char* what;
    std::string bytes;
    std::int32_t offset;
  } cases[] = {
      {"wrong magic", "SPRX" + std::string(40, '\0'), 0},
      {"stored id 0", testkit::BuildSprtRecord(0, 0, 0x4021, 1, 0, 0, 1, 1, le::Bytes32(1)), 0},
      {"stored id -1", testkit::BuildSprtRecord(-1, 0, 0x4021, 1, 0, 0, 1, 1, le::Bytes32(1)), 0},
      {"pixels short of width x height x 4",
       testkit::BuildSprtRecord(5, 0, 0x4021, 1, 0, 0, 2, 2, le::Bytes32(1)), 0},
      {"zero width", testkit::BuildSprtRecord(5, 0, 0x4021, 1, 0, 0, 0, 2, ""), 0},
      {"header cut short", testkit::BuildSprtRecord(5, 0, 0x4021, 1, 0, 0, 1, 1, "").substr(0, 30), 0},
      {"offset beyond the data", testkit::BuildSprtRecord(5, 0, 0x4021, 1, 0, 0, 1, 1, le::Bytes32(1)), 500},
      {"negative offset", testkit::BuildSprtRecord(5, 0, 0x4021, 1, 0, 0, 1, 1, le::Bytes32(1)), -4},
      {"run-length block out of bounds", rle_bad, 0},
  };
  // The count is compared as well as the answer, since a failed read could answer 0 and still
  // leave a half-made node behind.
  const std::size_t before = engine_.Nodes().size();
  for (const auto& c : cases) {
    // Stream 3 is filled anew for each case, so nothing carries over from the one before.
    streams_.Put(3, c.bytes);
    EXPECT_EQ(Send(MSG_SPRITE_READ, 3, c.offset, 0), 0) << c.what;
    EXPECT_EQ(engine_.Nodes().size(), before) << c.what;
  }
}

// --- Colour tables ----------------------------------------------------------

std::uint8_t Shift(std::int32_t j, std::int32_t i) { return static_cast<std::uint8_t>(i + j); }

// The table resource is a 12-byte header and 2^k tables of 256 bytes, here k = 2 and four tables.
// Recolouring sends each index byte through the last of them, table 3, which adds 3.
TEST_F(RecordTest, RecolourThroughTheLastTable) {
  const std::string table = testkit::BuildColorTable(2, &Shift);
  bus_.AddResource(8, kStbl, table);
  Send(MSG_LOAD_COLOR_TABLE, 3, 8);
  ASSERT_NE(engine_.ColorTable(3), nullptr);
  // The whole resource is kept, header included, so offsets into ColorTable() count the 12 header
  // bytes.
  EXPECT_EQ(std::memcmp(engine_.ColorTable(3), table.data(), table.size()), 0);
  // 12 + 3 x 256 = 780, and entry 10 of table 3 holds 10 + 3 = 13.
  EXPECT_EQ(engine_.ColorTable(3)[780 + 10], 13);  // table 3 starts at byte 780
  EXPECT_EQ(bus_.References(8, kStbl), 0);

  // A form-0 sprite of index bytes.
  streams_.Put(1, testkit::BuildSprtRecord(6, 0, 0x0000, 1, 0, 0, 3, 1, std::string("\x01\x02\xFE", 3)));
  ASSERT_EQ(Send(MSG_SPRITE_READ, 1, 0, 0), 6);
  EXPECT_EQ(Send(MSG_SPRITE_RECOLOR, 6, 3), 1);
  const auto* b = engine_.FindById(6)->block.As<const std::uint8_t>();
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 5);
  EXPECT_EQ(b[2], 1);  // 0xFE + 3 wraps
  // A form-4 block: only the counted bytes.
  streams_.Put(2, testkit::BuildSprtRecord(7, 0, 0x0004, 1, 0, 0, 3, 1, std::string("\x01\x0A\x0A", 3)));
  ASSERT_EQ(Send(MSG_SPRITE_READ, 2, 0, 0), 7);
  EXPECT_EQ(Send(MSG_SPRITE_RECOLOR, 7, 3), 1);
  const auto* c = engine_.FindById(7)->block.As<const std::uint8_t>();
  // The block is a count of 1, one counted byte 10 and a spare 10. The counted byte becomes 13;
  // the spare one, past the run, stays 10.
  EXPECT_EQ(c[1], 13);
  EXPECT_EQ(c[2], 10);
  // ARGB sprites, missing sprites and other slots: 0.
  AddPicture(1, 1, 1, 0xFF000000u);
  Place(1, 0, 0, 0, 1);
  EXPECT_EQ(Send(MSG_SPRITE_RECOLOR, 1, 3), 0);
  EXPECT_EQ(Send(MSG_SPRITE_RECOLOR, 99, 3), 0);
  EXPECT_EQ(Send(MSG_SPRITE_RECOLOR, 6, 16), 0);

  // Resource id 0 empties the slot, and recolouring through it then answers 0.
  Send(MSG_LOAD_COLOR_TABLE, 3, 0);
  EXPECT_EQ(engine_.ColorTable(3), nullptr);
  EXPECT_EQ(Send(MSG_SPRITE_RECOLOR, 6, 3), 0);
}

// Each string breaks one check on the table's layout: its magic, its length, or its number of
// tables.
TEST_F(RecordTest, BadTablesLeaveTheSlotEmpty) {
  std::string wrong_k = testkit::BuildColorTable(1, &Shift);
  // Byte 8 is the low byte of k, so k = 3 calls for 8 x 256 = 2048 bytes of tables where 512 are
  // present.
  wrong_k[8] = 3;  // claims 8 tables, holds 2
  std::string long_len = testkit::BuildColorTable(0, &Shift);
  // Byte 5 is the second byte of the little-endian length, which becomes at least 0x1000 = 4096;
  // the resource is 12 + 256 = 268 bytes.
  long_len[5] = 0x10;  // length beyond the resource
  std::string negative_k = testkit::BuildColorTable(0, &Shift);
  // Sets k to -1, which must be turned down before it is used to work out a size.
  negative_k.replace(8, 4, le::Bytes32(0xFFFFFFFFu));
  const std::string cases[] = {wrong_k, long_len, negative_k, "TBL1",
                               "XBL1" + testkit::BuildColorTable(0, &Shift).substr(4)};
  std::uint32_t id = 20;
  for (const auto& c : cases) {
    bus_.AddResource(id, kStbl, c);
    Send(MSG_LOAD_COLOR_TABLE, 2, id);
    EXPECT_EQ(engine_.ColorTable(2), nullptr) << id;
    ++id;
  }
  Send(MSG_LOAD_COLOR_TABLE, 2, 999);  // missing resource
  EXPECT_EQ(engine_.ColorTable(2), nullptr);
}

// The map's first half translates values and its second half picks the old entry for each new one.
// Both apply to every table in the slot, and sprites that use the slot must be drawn again.
TEST_F(RecordTest, RemapTranslatesThenPermutesAndMarksUsers) {
  const std::string table = testkit::BuildColorTable(1, &Shift);
  Send(MSG_SET_COLOR_TABLE, 4, PtrWord(table.data()));
  ASSERT_NE(engine_.ColorTable(4), nullptr);
  // A sprite in palette mode 2 on slot 4.
  streams_.Put(1, testkit::BuildSprtRecord(8, 0, 0x2421, 1, 0, 0, 1, 1, le::Bytes32(0)));
  ASSERT_EQ(Send(MSG_SPRITE_READ, 1, 0, 0), 8);
  // Clears the mark left by reading the sprite, so a dirty flag after the remap can come only from
  // the remap.
  Send(MSG_RENDER);
  ASSERT_FALSE(engine_.FindById(8)->dirty);
  std::uint8_t map[512];
  for (int i = 0; i < 256; ++i) {
    map[i] = static_cast<std::uint8_t>(255 - i);               // values
    // The mask makes the last entry wrap: new entry 255 takes old entry 0.
    map[256 + i] = static_cast<std::uint8_t>((i + 1) & 0xFF);  // new entry j = old entry j + 1
  }
  Send(MSG_REMAP_COLOR_TABLE, 4, PtrWord(map));
  const std::uint8_t* t = engine_.ColorTable(4);
  // Table 1, entry 10: old entry 11 = 12, translated to 243.
  EXPECT_EQ(t[12 + 256 + 10], 243);
  EXPECT_EQ(t[12 + 0], 254);  // table 0 entry 0: old entry 1 = 1 -> 254
  EXPECT_TRUE(engine_.FindById(8)->dirty);
  // Neither this call nor the one with a null map is followed by a check; the test asks only that
  // both return.
  Send(MSG_REMAP_COLOR_TABLE, 5, PtrWord(map));  // empty slot: nothing
  Send(MSG_REMAP_COLOR_TABLE, 4, 0);
}

// --- Image creation and copies -----------------------------------------------

TEST_F(RecordTest, CreateFilledUsesThePaletteOrItsBlueAsAlpha) {
  const MsgWord h = Send(MSG_SPRITE_CREATE_FILLED, 30, 0, 3, 2, 0x105);
  ASSERT_NE(h, 0);
  const SpriteNode* n = engine_.FindById(30);
  EXPECT_EQ(n->handle, h);
  EXPECT_EQ(n->format, 0x4021u);
  // Only the low byte of 0x105 selects the palette entry, so this is entry 5.
  EXPECT_EQ(PixelsOf(n), std::vector<std::uint32_t>(6, Pal(5)));
  ASSERT_NE(Send(MSG_SPRITE_CREATE_FILLED, 31, 0x2000, 1, 1, 5), 0);
  // With 0x2000 the entry's blue becomes the alpha and the colour is 0: entry 5 has blue 3 x 5 =
  // 15.
  EXPECT_EQ(PixelsOf(engine_.FindById(31))[0], 15u << 24);
  EXPECT_EQ(Send(MSG_SPRITE_CREATE_FILLED, 0, 0, 1, 1, 5), 0);
  EXPECT_EQ(Send(MSG_SPRITE_CREATE_FILLED, 32, 0, 0, 1, 5), 0);
}

TEST_F(RecordTest, CreateImageNewAndExisting) {
  const MsgWord h = Send(MSG_CREATE_IMAGE, 5, 100, 50, 0x12, 0x34, 0x56, 0xFF);
  ASSERT_NE(h, 0);
  SpriteNode* n = engine_.FindById(5);
  // A new image starts at x = -2000, left of the screen, so it isn't seen until it is moved: -2000
  // + 100 = -1900.
  EXPECT_EQ(n->area, (IntRect{-2000, 0, -1900, 50}));
  EXPECT_EQ(PixelsOf(n)[0], 0xFF123456u);
  // Clears the new image's mark, so the dirty flag checked below comes from the repaint.
  Send(MSG_RENDER);
  // Alpha alone: colours kept.
  EXPECT_EQ(Send(MSG_CREATE_IMAGE, 5, 100, 50, -1, -1, -1, 0), h);
  // A channel given as -1 is left alone, so only the alpha of the 100 x 50 pixels changes.
  EXPECT_EQ(PixelsOf(n), std::vector<std::uint32_t>(5000, 0x00123456u));
  EXPECT_TRUE(n->dirty);
  // Colours alone keep alpha; a new size keeps the overlap.
  EXPECT_EQ(Send(MSG_CREATE_IMAGE, 5, 2, 1, 0xAA, 0xBB, 0xCC, -1), h);
  // The alpha 0 painted before survives the resize. The same handle comes back and n still points
  // to the node, so holders of either need no update.
  EXPECT_EQ(PixelsOf(n), std::vector<std::uint32_t>(2, 0x00AABBCCu));
  EXPECT_EQ(Send(MSG_CREATE_IMAGE, 0, 2, 1, 0, 0, 0, 0), 0);
}

// The engine sizes the target itself and leaves the pixels to a scaled-draw message, which this
// test answers and records in place of real drawing.
TEST_F(RecordTest, CopyRectSendsTheScaledDrawAndSizesTheTarget) {
  AddPicture(2, 4, 3, 0xFF00FF00u);
  Place(2, 0, 0, 0, 1);
  std::vector<std::vector<MsgWord>> draws;
  bus_.SetAnswer(MSG_DRAW_IMAGE_SCALED, [&](MessageRecord* m, MsgWord* r) {
    std::vector<MsgWord> a;
    for (int i = 0; i < 13; ++i) a.push_back(m->Arg(i));
    draws.push_back(a);
    *r = 1;
  });
  // Width and height 0 stand for the whole source, here 4 x 3.
  const MsgWord h = Send(MSG_SPRITE_COPY_RECT, 9, 2, 0, 0, 0, 0);
  ASSERT_NE(h, 0);
  const SpriteNode* t = engine_.FindById(9);
  EXPECT_EQ(t->width, 4);
  EXPECT_EQ(t->height, 3);
  EXPECT_TRUE(t->dirty);
  ASSERT_EQ(draws.size(), 1u);
  // Target and source ids come first, then the target rectangle and the source rectangle as x, y,
  // width, height. Equal sizes mean no scaling.
  const std::vector<MsgWord> want = {9, 2, 0, 0, 4, 3, 0, 0, 4, 3, 0x101111, 2, 0};
  EXPECT_EQ(draws[0], want);
  // The source is locked just to learn its size; a lock kept here would hold up later changes of
  // its form.
  EXPECT_EQ(engine_.FindById(2)->lock_count, 0);  // the size lock was given back

  // A part of the source into the existing target.
  EXPECT_EQ(Send(MSG_SPRITE_COPY_RECT, 9, 2, 1, 1, 2, 2), h);
  EXPECT_EQ(t->width, 2);
  // The part taken from (1, 1) in the source lands at (0, 0), because the target was first resized
  // to 2 x 2.
  EXPECT_EQ(draws.back(), (std::vector<MsgWord>{9, 2, 0, 0, 2, 2, 1, 1, 2, 2, 0x101111, 2, 0}));

  // A source that cannot be locked: a transparent target of the size asked.
  ASSERT_NE(Send(MSG_SPRITE_COPY_RECT, 10, 777, 0, 0, 5, 2), 0);
  EXPECT_EQ(PixelsOf(engine_.FindById(10)), std::vector<std::uint32_t>(10, 0u));
  // The count is unchanged: with no source to read, no draw message goes out.
  EXPECT_EQ(draws.size(), 2u);
  // Same sprite: cropped in place.
  EXPECT_NE(Send(MSG_SPRITE_COPY_RECT, 2, 2, 1, 0, 2, 3), 0);
  EXPECT_EQ(engine_.FindById(2)->width, 2);
  EXPECT_EQ(Send(MSG_SPRITE_COPY_RECT, 0, 2, 0, 0, 0, 0), 0);
}

TEST_F(RecordTest, DrawScaledFromRunLengthSourceAndAtDoubleSize) {
  const std::vector<std::uint32_t> px = {0xFF0000FFu, 0x00000000u, 0xFF00FF00u, 0xFFFF0000u};
  bus_.AddResource(3, kBmap, testkit::BuildRleBmap(2, 2, px));
  Place(3, 0, 0, 0, 1);
  // Makes sure the draw below really starts from a packed source.
  ASSERT_EQ(engine_.FindById(3)->Form(), kFormRle);
  ASSERT_NE(Send(MSG_CREATE_IMAGE, 4, 4, 4, 0x10, 0x10, 0x10, 0xFF), 0);
  Send(MSG_SPRITE_DRAW_SCALED, 4, 3, 1, 1, FloatWord(100.0f));
  const auto got = PixelsOf(engine_.FindById(4));
  // The target is 4 wide, so source pixel (0, 0) drawn at (1, 1) is element 1 x 4 + 1 = 5.
  EXPECT_EQ(got[5], px[0]);
  EXPECT_EQ(got[6], 0xFF101010u);  // transparent source pixel
  EXPECT_EQ(got[9], px[2]);
  EXPECT_EQ(got[10], px[3]);
  EXPECT_EQ(got[0], 0xFF101010u);

  // A picture that is no sprite, at 200 %, clipped at the target's edge.
  AddPicture(50, 2, 2, px);
  Send(MSG_SPRITE_DRAW_SCALED, 4, 50, 2, 2, FloatWord(200.0f));
  const auto big = PixelsOf(engine_.FindById(4));
  // Doubled, the picture would cover (2, 2) to (6, 6). The target ends at 4, so just the 2 x 2
  // block made from the first source pixel is left.
  EXPECT_EQ(big[2 * 4 + 2], px[0]);
  EXPECT_EQ(big[3 * 4 + 3], px[0]);
  EXPECT_EQ(bus_.References(50, kBmap), 0);
  // A run-length sprite drawn into itself: unpacked first, then drawn.
  Send(MSG_SPRITE_DRAW_SCALED, 3, 3, 1, 0, FloatWord(100.0f));
  // Shifted right by one, column 0 lands on column 1 and the old column 1 is clipped. Reading the
  // pixels this way relies on the sprite now being ARGB.
  EXPECT_EQ(PixelsOf(engine_.FindById(3)), (std::vector<std::uint32_t>{px[0], px[0], px[2], px[2]}));
  // Zero scale and a missing source draw nothing.
  Send(MSG_SPRITE_DRAW_SCALED, 4, 50, 0, 0, FloatWord(0.0f));
  Send(MSG_SPRITE_DRAW_SCALED, 4, 12345, 0, 0, FloatWord(100.0f));
  // The earlier snapshot must match exactly, so neither call touched a pixel.
  EXPECT_EQ(PixelsOf(engine_.FindById(4)), big);
}

TEST_F(RecordTest, PackedAndIndexedPicturesBecomeSpritesAndLocks) {
  // An indexed picture goes through the palette as it stands when placed.
  bus_.AddResource(60, kBmap, testkit::BuildBmap(0x4000, 2, 1, std::string("\x03\x04", 2)));
  SpriteNode* n = Place(60, 0, 0, 0, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(PixelsOf(n), (std::vector<std::uint32_t>{Pal(3), Pal(4)}));
  // A packed 1555 picture that is no sprite, locked as a temporary copy.
  std::string words = std::string("\x1F\x80\x00\x7C", 4);
  // The two little-endian words are 0x801F and 0x7C00. They go in packed, so the lock has to
  // unpack the data before it converts the pixels.
  bus_.AddResource(61, kBmap, testkit::BuildBmap(0x80 | 17, 2, 1, testkit::PackBmapData(words)));
  LockInfo info;
  ASSERT_NE(Send(MSG_LOCK_IMAGE, 61, 0, 1, PtrWord(&info)), 0);
  const auto* px = static_cast<const std::uint32_t*>(plat::CellToPtr(info.pixels));
  // Five-bit channels are shifted up by 3, so 31 becomes 0xF8, not 0xFF; the top bit gives alpha
  // 0xFF when set and 0 when clear.
  EXPECT_EQ(px[0], 0xFF0000F8u);
  EXPECT_EQ(px[1], 0x00F80000u);
  Send(MSG_FREE_PIXELS, PtrWord(plat::CellToPtr(info.pixels)));
}

// A sprite of opaque pixels stored as a plain copy, grown or made clear by a
// message (a larger size, an alpha painted, a region filled): the pixels that become transparent must show
// what lies behind the sprite on the screen, not black.
TEST_F(RecordTest, PixelsAGrowthOrAClearFillAddsShowWhatLiesBehind) {
  constexpr std::uint32_t kRed = 0xFFFF0000u, kBehind = 0xFF102030u;
  // The same colour as kBehind. Nothing else lies near (8, 8), so this is what a transparent pixel
  // must let through.
  Send(MSG_SET_FILL_COLOR, 0x10, 0x20, 0x30, 0xFF);
  // A green row over a blue one, as a picture that is no sprite (3) and as a sprite (4).
  const std::vector<std::uint32_t> rows = {0xFF00FF00u, 0xFF00FF00u, 0xFF0000FFu, 0xFF0000FFu};
  AddPicture(3, 2, 2, rows);
  AddPicture(4, 2, 2, rows);
  // Placed away from the sprite under test so that it can be a source without showing behind it.
  ASSERT_NE(Place(4, 0, 40, 40, 0), nullptr);
  struct Shown {
    std::int32_t x, y;  // from the sprite's top-left corner, at (8, 8) on the screen
    std::uint32_t colour;
  };
  // Each case starts from a fresh opaque red 2 x 2 sprite, runs change between two renders, then
  // checks screen pixels and the draw mode.
  struct Case {
    const char* name;
    bool packed;
    std::function<void()> change;
    std::vector<Shown> shown;
    int mode;  // the draw mode the sprite answers afterwards
  } cases[] = {
      {"bounds grown to the right and down",
       false,
       [&] { Send(MSG_SPRITE_SET_BOUNDS, 1, 0, 0, 4, 3); },
       {{1, 1, kRed}, {3, 0, kBehind}, {0, 2, kBehind}},
       kDrawModeOpaque},
      {"bounds grown to the left and up",
       false,
       [&] { Send(MSG_SPRITE_SET_BOUNDS, 1, -1, -1, 3, 3); },
       {{0, 0, kBehind}, {1, 1, kRed}, {2, 2, kRed}},
       kDrawModeOpaque},
      {"a packed sprite's bounds grown",
       true,
       [&] { Send(MSG_SPRITE_SET_BOUNDS, 1, 0, 0, 3, 2); },
       {{1, 1, kRed}, {2, 1, kBehind}},
       kDrawModeOpaque},
      {"bounds cropped",
       false,
       [&] { Send(MSG_SPRITE_SET_BOUNDS, 1, 1, 0, 1, 2); },
       {{0, 1, kRed}},
       kDrawModeCopy},
      {"an image made larger, no channel painted",
       false,
       [&] { Send(MSG_CREATE_IMAGE, 1, 3, 3, -1, -1, -1, -1); },
       {{1, 1, kRed}, {2, 2, kBehind}},
       kDrawModeOpaque},
      {"an image painted clear",
       false,
       [&] { Send(MSG_CREATE_IMAGE, 1, 2, 2, -1, -1, -1, 0); },
       {{0, 0, kBehind}, {1, 1, kBehind}},
       kDrawModeOpaque},
      {"an image painted opaque",
       false,
       [&] { Send(MSG_CREATE_IMAGE, 1, 2, 2, 0, 0, 0xFF, 0xFF); },
       {{1, 1, 0xFF0000FFu}},
       kDrawModeCopy},
      {"a rectangle past its source",
       false,
       [&] { Send(MSG_SPRITE_COPY_RECT, 1, 3, 0, 0, 3, 3); },
       {{1, 1, kRed}, {2, 2, kBehind}},
       kDrawModeOpaque},
      {"a rectangle past the sprite itself",
       false,
       [&] { Send(MSG_SPRITE_COPY_RECT, 1, 1, 0, 0, 3, 2); },
       {{1, 1, kRed}, {2, 0, kBehind}},
       kDrawModeOpaque},
      // Palette entry 0 is transparent.
      {"a region filled clear in place",
       false,
       [&] { Send(MSG_SPRITE_FILL_REGION, 1, 0, 0, 7, 0, 0, 0, 0); },
       {{0, 0, kBehind}, {1, 1, kBehind}},
       kDrawModeOpaque},
      {"a region of another picture filled into it over a clear background",
       false,
       [&] { Send(MSG_SPRITE_FILL_REGION, 4, 1, 7, 0, 1, 0, 0, 0); },
       {{1, 0, Pal(7)}, {0, 1, kBehind}},
       kDrawModeOpaque},
      {"a region filled opaque",
       false,
       [&] { Send(MSG_SPRITE_FILL_REGION, 4, 1, 7, 9, 0, 1, 0, 0); },
       {{1, 0, Pal(9)}, {0, 1, Pal(7)}},
       kDrawModeCopy},
  };
  for (const auto& c : cases) {
    // Takes away the sprite the previous case altered; in the first case there is none yet.
    Send(MSG_SPRITE_REMOVE, 1, 0);
    const std::vector<std::uint32_t> red(4, kRed);
    bus_.AddResource(
        1, kBmap,
        c.packed ? testkit::BuildRleBmap(2, 2, red, 0x8000) : testkit::BuildArgbBmap(2, 2, red, 0x8000));
    ASSERT_NE(Place(1, 0, 8, 8, 1), nullptr) << c.name;
    // Every case must start in copy mode, or the mode checked at the end would not show what the
    // change did.
    ASSERT_EQ(Send(MSG_GET_DRAW_MODE, 1, 0), kDrawModeCopy) << c.name;
    Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
    // Puts the red sprite on the screen before the change, so pixels that aren't composed again
    // would show up as stale.
    Send(MSG_RENDER);
    c.change();
    Send(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);  // a region fill asks for no redraw
    Send(MSG_RENDER);
    // Offsets count from (8, 8) even after growth to the left and up: the sprite's corner stays
    // there and the old picture moves to (1, 1) within it.
    for (const Shown& s : c.shown)
      EXPECT_EQ(host_.Pixel(8 + s.x, 8 + s.y), s.colour) << c.name << " at " << s.x << "," << s.y;
    // Copy mode would write transparent pixels over what lies behind, so a sprite that gains some
    // must switch to opaque mode; one whose pixels are all opaque keeps copy.
    EXPECT_EQ(Send(MSG_GET_DRAW_MODE, 1, 0), c.mode) << c.name;
  }
}

// --- Region fill -------------------------------------------------------------

TEST_F(RecordTest, FillRegionFillsTheRingNotItsInside) {
  // 6 x 6: a ring of colour R around a 2 x 2 hole of the same colour cut off by a wall of W.
  const std::uint32_t r = 0xFF0000FFu, w = 0xFFFFFFFFu;
  std::vector<std::uint32_t> px(36, w);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      if (x == 0 || y == 0 || x == 5 || y == 5 || ((x == 2 || x == 3) && (y == 2 || y == 3)))
        px[static_cast<std::size_t>(y * 6 + x)] = r;
  AddPicture(1, 6, 6, px);
  Place(1, 0, 0, 0, 1);
  // Source 1, target 2, entry 7 for the region, entry 9 for the rest, seed (0, 0). The target
  // doesn't exist yet and is created by the fill.
  EXPECT_EQ(Send(MSG_SPRITE_FILL_REGION, 1, 2, 7, 9, 0, 0, 0, 0), 1);
  const SpriteNode* t = engine_.FindById(2);
  ASSERT_NE(t, nullptr);
  const auto got = PixelsOf(t);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool ring = x == 0 || y == 0 || x == 5 || y == 5;
      EXPECT_EQ(got[static_cast<std::size_t>(y * 6 + x)], ring ? Pal(7) : Pal(9)) << x << "," << y;
    }
  // In place, from the hole.
  EXPECT_EQ(Send(MSG_SPRITE_FILL_REGION, 1, 0, 8, 0, 2, 3, 0, 0), 1);
  const auto in_place = PixelsOf(engine_.FindById(1));
  // The seed was (2, 3), so (2, 2) shows the fill spreading through the hole, and the ring's r
  // below shows that it stopped at the wall.
  EXPECT_EQ(in_place[2 * 6 + 2], Pal(8));
  EXPECT_EQ(in_place[0], r);
  // Seeds outside the image and missing sprites: 0.
  EXPECT_EQ(Send(MSG_SPRITE_FILL_REGION, 1, 2, 7, 9, 6, 0, 0, 0), 0);
  EXPECT_EQ(Send(MSG_SPRITE_FILL_REGION, 1, 2, 7, 9, -1, 0, 0, 0), 0);
  EXPECT_EQ(Send(MSG_SPRITE_FILL_REGION, 44, 2, 7, 9, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace spritetest
