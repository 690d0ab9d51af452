// The palette messages and the colour maps.
#include <array>

#include "platform/le_bytes.h"
#include "player/tests/player_fixture.h"

namespace {

using playertest::PlayerFixture;

class PaletteTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    ASSERT_EQ(Start(""), 1);
  }
  // A "CTBL" resource; `declared` may claim more entries than follow.
  void AddTable(std::uint32_t id, const std::vector<Rgb>& colours, int declared = -1) {
    std::string bytes;
    const auto n =
        static_cast<std::uint16_t>(declared < 0 ? colours.size() : static_cast<std::size_t>(declared));
    le::Append16(bytes, n);
    for (const Rgb& c : colours)
      bytes.append({static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)});
    bus_.AddResource(id, FourCC("CTBL"), bytes);
  }
  const testkit::FakeHost::PaletteCall& LastSent() const { return host_.Palettes().back(); }
};

TEST(ColourDistance, WeighsTheChannels) {
  EXPECT_EQ(ColourDistance({0, 0, 0}, {0, 10, 0}), 400);
  EXPECT_EQ(ColourDistance({10, 0, 0}, {0, 0, 0}), 201);
  EXPECT_EQ(ColourDistance({0, 0, 0}, {0, 0, 10}), 299);
  EXPECT_EQ(ColourDistance({255, 255, 255}, {255, 255, 255}), 0);
}

TEST_F(PaletteTest, StartsBlackWithWhiteLast) {
  const auto& e = view_.Palette().Entries();
  EXPECT_EQ(e[0].flags, 1);
  EXPECT_EQ(e[254].red, 0);
  EXPECT_EQ(e[255].red, 255);
  EXPECT_EQ(e[255].flags, 0);
  EXPECT_EQ(view_.Palette().Level(), 100);
}

TEST_F(PaletteTest, SetEntriesStoresAndSendsThemScaled) {
  const Rgb triples[] = {{200, 100, 0}, {255, 255, 255}};
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(triples), 10, 2, 50);
  EXPECT_EQ(view_.Palette().Entries()[10].red, 200);
  EXPECT_EQ(LastSent().first, 10);
  ASSERT_EQ(LastSent().entries.size(), 2u);
  EXPECT_EQ(LastSent().entries[0], (std::array<std::uint8_t, 4>{100, 50, 0, 1}));
  EXPECT_EQ(LastSent().entries[1], (std::array<std::uint8_t, 4>{127, 127, 127, 1}));
  // After the start the screen is not invalidated.
  EXPECT_TRUE(bus_.LogOf(MSG_INVALIDATE_SCREEN).empty());
  // The colour table follows the stored entries; 0 and 255 are transparent.
  EXPECT_EQ(view_.Palette().ColourTable()[10], 0xFFC86400u);
  EXPECT_EQ(view_.Palette().ColourTable()[255], 0x00FFFFFFu);
}

TEST_F(PaletteTest, LevelsAreKeptAndCapped) {
  const Rgb grey[] = {{100, 100, 100}};
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(grey), 5, 1, 30);
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(grey), 5, 1, -1);
  EXPECT_EQ(LastSent().entries[0][0], 30);
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(grey), 5, 1, 250);
  EXPECT_EQ(LastSent().entries[0][0], 100);
  EXPECT_EQ(view_.Palette().Level(), 100);
}

TEST_F(PaletteTest, TheEndsStayBlackAndWhite) {
  std::vector<Rgb> triples(256, Rgb{9, 9, 9});
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(triples.data()), 0, 256, 100);
  const auto& e = view_.Palette().Entries();
  EXPECT_EQ(e[0].red, 0);
  EXPECT_EQ(e[255].red, 255);
  EXPECT_EQ(e[255].flags, 1);
  EXPECT_EQ(e[128].red, 9);
}

TEST_F(PaletteTest, RequestsAreClippedToThePalette) {
  std::vector<Rgb> triples(300, Rgb{7, 7, 7});
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(triples.data()), 250, 300, 100);
  EXPECT_EQ(LastSent().count, 6);
  const std::size_t sent = host_.Palettes().size();
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(triples.data()), 256, 1, 100);
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(triples.data()), -1, 5, 100);
  EXPECT_EQ(host_.Palettes().size(), sent);

  std::vector<Rgb> out(300, Rgb{1, 1, 1});
  Send(MSG_GET_PALETTE_ENTRIES, PtrWord(out.data()), 254, 300);
  EXPECT_EQ(out[1].red, 255);  // entry 255
  EXPECT_EQ(out[2].red, 1);    // nothing past the palette
  Send(MSG_GET_PALETTE_ENTRIES, PtrWord(out.data()), 256, 1);
  Send(MSG_GET_PALETTE_ENTRIES, PtrWord(out.data()), 0, 0);
  EXPECT_EQ(out[0].red, 7);  // unchanged from the copy above
}

TEST_F(PaletteTest, ColourTablesAreCopiedWithinTheirEntries) {
  AddTable(3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  AddTable(4, {{10, 20, 30}}, 500);  // claims more than it holds
  struct Case {
    std::uint32_t id;
    std::int32_t first, count;
    std::vector<std::uint8_t> reds;  // of the first four out entries
  };
  const Case cases[] = {
      {3, 1, 5, {4, 7, 0, 0}}, {3, -4, 2, {1, 4, 0, 0}}, {3, 9, 2, {7, 0, 0, 0}},
      {3, 0, 0, {0, 0, 0, 0}}, {4, 0, 9, {10, 0, 0, 0}}, {99, 0, 2, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Rgb> out(8, Rgb{0, 0, 0});
    Send(MSG_GET_COLOR_TABLE, c.id, PtrWord(out.data()), c.first, c.count);
    EXPECT_EQ((std::vector<std::uint8_t>{out[0].red, out[1].red, out[2].red, out[3].red}), c.reds)
        << c.id << " " << c.first << " " << c.count;
  }
  EXPECT_EQ(bus_.References(3, FourCC("CTBL")), 0);
}

TEST_F(PaletteTest, PaletteFromTable) {
  AddTable(3, {{10, 20, 30}, {40, 50, 60}});
  EXPECT_EQ(Send(MSG_PALETTE_FROM_TABLE, 3, 100), 1);
  EXPECT_EQ(view_.Palette().Entries()[1].red, 40);
  EXPECT_EQ(LastSent().first, 0);
  EXPECT_EQ(LastSent().count, 2);
  EXPECT_EQ(bus_.References(3, FourCC("CTBL")), 0);
  EXPECT_EQ(Send(MSG_PALETTE_FROM_TABLE, 8, 100), 0);

  // Id 0 re-sends entries 1-254; level 0xFFFF is 100.
  Send(MSG_SET_PALETTE_ENTRIES, 0, 1, 254, 20);
  EXPECT_EQ(Send(MSG_PALETTE_FROM_TABLE, 0, -1), 1);
  EXPECT_EQ(LastSent().first, 1);
  EXPECT_EQ(LastSent().count, 254);
  EXPECT_EQ(LastSent().entries[0][0], 40);
  EXPECT_EQ(view_.Palette().Level(), 100);
}

TEST_F(PaletteTest, ColourMapsOfThePaletteOntoItself) {
  std::vector<Rgb> distinct(256);
  for (int k = 0; k < 256; ++k)
    distinct[k] = Rgb{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k), 77};
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(distinct.data()), 0, 256, 100);
  std::array<std::uint8_t, 512> out{};
  out[256] = out[511] = 0xAB;
  ASSERT_EQ(Send(MSG_BUILD_COLOR_MAP, PtrWord(out.data()), 0, 0, 0, 256), 1);
  for (int k = 1; k < 255; ++k) {
    ASSERT_EQ(out[k], k);
    ASSERT_EQ(out[256 + k], k);
  }
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[255], 255);
  EXPECT_EQ(out[256], 0xAB);  // never written
  EXPECT_EQ(out[511], 0xAB);
}

TEST_F(PaletteTest, ColourMapsBetweenTables) {
  AddTable(5, {{0, 0, 0}, {250, 0, 0}, {0, 250, 0}});
  std::array<std::uint8_t, 512> out{};
  // Source: the table's range 1-2; target: the stored palette, black but
  // for entry 255, so every colour maps onto entry 1.
  ASSERT_EQ(Send(MSG_BUILD_COLOR_MAP, PtrWord(out.data()), 5, 0, 1, 2), 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[256 + 1], 0);  // black is nearer to red than to green
  EXPECT_EQ(bus_.References(5, FourCC("CTBL")), 0);

  // A range past the palette's end is cut; a missing table or out fails.
  EXPECT_EQ(Send(MSG_BUILD_COLOR_MAP, PtrWord(out.data()), 0, 0, 200, 1000), 1);
  EXPECT_EQ(Send(MSG_BUILD_COLOR_MAP, PtrWord(out.data()), 6, 0, 0, 2), 0);
  EXPECT_EQ(Send(MSG_BUILD_COLOR_MAP, 0, 0, 0, 0, 2), 0);
}

// A table of 16 colours has no entries 16-255: they are neither searched nor
// mapped (an entry a table lacks maps to 0), whichever way the map goes.
TEST_F(PaletteTest, ColourMapsKeepToTheEntriesOfShortTables) {
  std::vector<Rgb> greys;
  for (int j = 0; j < 16; ++j) {
    const auto v = static_cast<std::uint8_t>(40 + 10 * j);
    greys.push_back(Rgb{v, v, v});
  }
  AddTable(7, greys);
  const std::vector<Rgb> entries = {{0, 0, 0}, {200, 200, 200}, {45, 45, 45}};
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(entries.data()), 1, 3, 100);  // the rest stay black
  std::array<std::uint8_t, 512> out{};

  // The palette's entries 1-3 onto the table: black goes to its darkest
  // entry from 1 on, not to an entry 16 it lacks.
  ASSERT_EQ(Send(MSG_BUILD_COLOR_MAP, PtrWord(out.data()), 0, 7, 1, 3), 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 15);
  EXPECT_EQ(out[3], 1);
  EXPECT_EQ(out[256 + 1], 2);   // grey 50 is nearest to palette entry 3
  EXPECT_EQ(out[256 + 15], 1);  // grey 190 to entry 2
  EXPECT_EQ(out[256 + 16], 0);  // the table has no entry 16

  // The table onto the palette.
  out.fill(0xAB);
  ASSERT_EQ(Send(MSG_BUILD_COLOR_MAP, PtrWord(out.data()), 7, 0, 0, 256), 1);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[15], 2);
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[254], 0);
  EXPECT_EQ(out[256 + 1], 0);  // black: grey 40, entry 0 of the table
  EXPECT_EQ(out[256 + 2], 15);
  EXPECT_EQ(out[256 + 3], 0);
  EXPECT_EQ(out[256 + 4], 0);
  EXPECT_EQ(bus_.References(7, FourCC("CTBL")), 0);
}

TEST_F(PaletteTest, BeforeTheStartNothingIsSent) {
  Rebind();
  bus_.ClearLog();
  const Rgb red[] = {{255, 0, 0}};
  Send(MSG_SET_PALETTE_ENTRIES, PtrWord(red), 3, 1, 100);
  EXPECT_TRUE(bus_.LogOf(MSG_HOST_SET_PALETTE).empty());  // no palette module yet
}

}  // namespace
