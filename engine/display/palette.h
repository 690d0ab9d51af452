// Palette containers and the text palette file ".pal".
//
// A VgaPalette holds 6-bit red, green, blue triples; a QuadPalette holds
// 8-bit colours in colour-table order (blue, green, red, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/refobject.h"

class Frap;
class QuadPalette;

class VgaPalette : public RefObject {
 public:
  // A record embedded in another object carries this count, so that
  // releases never destroy it.
  static constexpr std::int32_t kEmbeddedRefCount = static_cast<std::int32_t>(0xC0000000u);

  VgaPalette() = default;
  explicit VgaPalette(std::int32_t count);
  VgaPalette(std::int32_t count, const std::uint8_t* triples);
  explicit VgaPalette(const QuadPalette& quad);
  VgaPalette(const VgaPalette&) = delete;
  VgaPalette& operator=(const VgaPalette&) = delete;
  ~VgaPalette() override;

  // Fills an empty palette from a quad palette.
  void convertFrom(const QuadPalette& quad);
  // Reads a palette file into an empty palette; answers the reader's code.
  int readFile(const char* path, bool reduced);

  bool equals(const VgaPalette& other) const;
  std::uint32_t checksum(std::uint32_t accumulator) const;

  std::int32_t count() const { return count_; }
  std::uint8_t* entries() { return entries_.get(); }
  const std::uint8_t* entries() const { return entries_.get(); }

 private:
  std::int32_t count_ = 0;
  std::unique_ptr<std::uint8_t[]> entries_;
};

class QuadPalette : public RefObject {
 public:
  QuadPalette() = default;
  explicit QuadPalette(std::int32_t count);
  explicit QuadPalette(const VgaPalette& vga);
  QuadPalette(const QuadPalette&) = delete;
  QuadPalette& operator=(const QuadPalette&) = delete;
  ~QuadPalette() override;

  // Takes n entries (only their fourth byte set); false when out of memory.
  bool allocate(std::int32_t count);
  // Gives the entry block to the caller; the palette is left empty.
  std::unique_ptr<std::uint8_t[]> detachEntries();
  // Writes the colours into the display's hardware-palette copy from entry
  // `first` of the copy on (what does not fit is left out).
  void applyToScreen(std::int32_t first) const;

  std::int32_t count() const { return count_; }
  std::uint8_t* entries() { return entries_.get(); }
  const std::uint8_t* entries() const { return entries_.get(); }

 private:
  std::int32_t count_ = 0;
  std::unique_ptr<std::uint8_t[]> entries_;
};

// The colour (0x00RRGGBB) the window shows for a palette entry; without a
// window, the hardware-palette copy's (black outside it).
std::uint32_t Palette_shownColour(int entry);
// A frap's full palette as the screen shows it, as 8-bit quads: a palette
// of its own as it stands; for the screen's palette and the static colours
// (which have none of their own) the colours the window shows for the
// indexes their pixels hold (without a window, the hardware-palette copy
// by palette entry, black outside it). Null when there is no palette.
RefPtr<QuadPalette> Palette_shownFull(Frap* frap);

// Result codes of the palette file reader and writer.
enum PaletteFileResult : int {
  kPaletteDone = 0,
  kPaletteNotOpened = 1,
  kPaletteWriteFailed = 3,
  kPaletteNoMemory = 4,
  kPaletteBadFile = 6,
  kPaletteNoReduced = 9,
};

// Reads a ".pal" file into an empty palette: the first palette, or with
// `reduced` the one after the "REDUCEDPAL" line.
int Palette_readFile(QuadPalette& palette, const char* path, bool reduced);
// The same over text already in memory (the reader's own parsing).
int Palette_readText(QuadPalette& palette, const char* text, std::size_t length, bool reduced);
// Writes the palette in the "PAL" form.
int Palette_writeFile(const QuadPalette& palette, const char* path);

// For each full colour the index of the nearest reduced colour (the first on
// a tie) into `out`; answers the full count.
std::int32_t Palette_remapNearest(std::uint8_t* out, const VgaPalette& full, const VgaPalette& reduced);

// The name a palette file gives its shared frap: the file name upper-cased
// (a-z only) without its directory and without anything from its first '.'
// on. False for a path of 256 characters or more.
bool Palette_nameFromPath(const char* path, std::string& name);
