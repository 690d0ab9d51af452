// The player's 256-entry palette: the stored entries with a brightness level,
// the ARGB colour table that texts use for palette-index colours, the palette
// messages of scripts and the nearest-colour maps between colour tables.
#pragma once

#include <array>
#include <cstdint>

#include "common/bus.h"

// The embedded module through which the palette's messages are sent: it
// keeps the bus and subscribes nothing.
class CPaletteModule final : public CSubscriber {
 public:
  const char* GetName() override { return "PaletteModule"; }
  int HandleMessage(MessageRecord*, MsgWord*) override { return 0; }
  bool Init(CDispatcher* bus) override {
    bus_ = bus;
    return bus != nullptr;
  }
  CDispatcher* Bus() const { return bus_; }

 private:
  CDispatcher* bus_ = nullptr;
};

struct PaletteEntry {
  std::uint8_t red, green, blue, flags;
};
struct Rgb {
  std::uint8_t red, green, blue;
};
static_assert(sizeof(PaletteEntry) == 4 && sizeof(Rgb) == 3);

// Weighted distance of two colours, in the product's integer arithmetic.
std::int32_t ColourDistance(Rgb a, Rgb b);

class CPlayerPalette {
 public:
  CPlayerPalette();

  // Binds the module to the bus and sets the starting entries: 0-254 black,
  // 255 white. False when the palette cannot be made.
  bool Create(CDispatcher* bus);

  // The palette messages. `display_flag` is the main module's palette-display
  // flag: before the start, a change of entries also invalidates the screen.
  // The arrays arrive as message words and are used only where the whole
  // extent the request touches may be read or written (see WordArray); a
  // refused array changes nothing and answers nothing. A null triple word
  // sets the level alone.
  void SetEntries(MsgWord triples, std::int32_t first, std::int32_t count, std::int32_t level,
                  bool display_flag);
  void GetEntries(MsgWord out, std::int32_t first, std::int32_t count) const;
  void GetColourTable(std::uint32_t table_id, MsgWord out, std::int32_t first, std::int32_t count) const;
  // 1, or 0 when a named table is missing.
  MsgWord FromTable(std::uint32_t table_id, std::int32_t level);
  // 1, or 0 when out (511 bytes) is null or refused, or a named table is missing.
  MsgWord BuildColourMap(MsgWord out, std::uint32_t source_id, std::uint32_t target_id, std::int32_t first,
                         std::int32_t count) const;

  const std::array<PaletteEntry, 256>& Entries() const { return entries_; }
  std::int32_t Level() const { return level_; }
  // Entry k as 0xAARRGGBB; entries 0 and 255 are transparent.
  const std::array<std::uint32_t, 256>& ColourTable() const { return colours_; }
  CPaletteModule& Module() { return module_; }

 private:
  void RebuildColourTable();
  // The colours of a "CTBL" resource, at most 256; false when it is missing.
  bool LoadTable(std::uint32_t id, std::array<Rgb, 256>& out, std::int32_t* count) const;

  CPaletteModule module_;
  std::array<PaletteEntry, 256> entries_{};
  std::int32_t level_ = 100;
  std::array<std::uint32_t, 256> colours_{};
};
