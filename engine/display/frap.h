// Palette requirements ("fraps"): what a drawn object needs of the hardware
// palette, either its full colour set or a smaller reduced set, and the
// table that lets every picture with the same palette share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/display/palette.h"
#include "engine/display/rgba.h"
#include "engine/foundation/refobject.h"

class Frap : public RefObject {
 public:
  enum Flags : std::uint8_t {
    kColorsChanged = 1,
    kModeChanged = 2,
    kMoved = 4,
    kRedraw = 8,
    kNew = 16,
  };
  enum Mode : std::int16_t {
    kNotLaidOut = 0,
    kReduced = 1,
    kFull = 2,
    kWholeScreen = 3,
    kStaticColors = 4,
    // Left out of a full palette: its colours are drawn with the nearest
    // colours the frame placed (`nearest`).
    kNearest = 5,
  };

  Frap();

  // Slots 2 to 6.
  virtual std::int32_t reducedColors() const = 0;
  virtual std::int32_t fullColors() const = 0;
  // The palettes, or null for the screen and static-colour fraps.
  virtual VgaPalette* palette() = 0;
  virtual VgaPalette* palette2() = 0;
  // Writes the palette index of each of its full colours.
  virtual void fillRemap(std::uint8_t* buffer, int base) = 0;

  std::int32_t weight = 0;
  Frap* nextInFrame = nullptr;
  std::int32_t base = 0;
  std::int16_t position = -1;
  std::int16_t savedPosition = -1;
  std::int16_t secondPosition = -1;
  std::uint8_t frameStamp;
  std::uint8_t spare = 0;
  // The mask of reduced colours that the warpers use (0: reduced count - 1).
  std::uint8_t reducedMask = 0;
  std::uint8_t flags = 0;
  std::int16_t mode = kNotLaidOut;
  Rgba fadeColor = kRgbaTransparent;
  // Creation order: the fixed order in which a frame places its fraps.
  std::uint32_t serial;
  // In mode kNearest: the palette entry drawn for each of its colours.
  std::unique_ptr<std::uint8_t[]> nearest;
};

// The display's frame counter (the stamps of fraps are one behind it when
// made).
extern std::uint8_t Display_frameCounter;

// A palette of its own: the same colours full and reduced, no remap.
class PaletteFrap : public Frap {
 public:
  explicit PaletteFrap(std::int32_t count);
  explicit PaletteFrap(const VgaPalette& colours);
  std::int32_t reducedColors() const override { return 0; }
  std::int32_t fullColors() const override { return palette_.count(); }
  VgaPalette* palette() override { return &palette_; }
  VgaPalette* palette2() override { return &palette_; }
  // base + i for each colour i.
  void fillRemap(std::uint8_t* buffer, int base) override;

 private:
  VgaPalette palette_;
};

// The whole hardware palette (movies, monitors, the globe); never laid out.
class ScreenPaletteFrap : public Frap {
 public:
  ScreenPaletteFrap();
  std::int32_t reducedColors() const override { return 0; }
  std::int32_t fullColors() const override { return 256; }
  // It has no palette of its own: asking is an internal fault.
  VgaPalette* palette() override;
  VgaPalette* palette2() override;
  // 0-9 and 246-255 stay, 10-127 become 0, 128-245 become 255.
  void fillRemap(std::uint8_t* buffer, int base) override;
  // Writes the indexes 0, 248, 247, 7, 246 with `fixed`, else five 255s;
  // answers 5.
  static std::int32_t fixedEntries(std::uint8_t* buffer, bool fixed);
};

// The 20 static colours (string boxes, fixed-palette pictures); never laid
// out.
class SystemColorFrap : public Frap {
 public:
  SystemColorFrap();
  std::int32_t reducedColors() const override { return 0; }
  std::int32_t fullColors() const override { return 20; }
  VgaPalette* palette() override;
  VgaPalette* palette2() override;
  // Colour i (0-19) to entry i - 10 modulo 256: 246-255, then 0-9.
  void fillRemap(std::uint8_t* buffer, int base) override;
};

// The two fraps that live for the whole run (never in the memory pool, so
// no collection or pool reset touches them).
ScreenPaletteFrap* Frap_Screen();
SystemColorFrap* Frap_SystemColors();

// Marks what the frap tables keep: the colour fraps and the shared fraps
// (a root scanner of the memory pool).
void Frap_ScanRoots();

// One colour.
class ColorFrap : public Frap {
 public:
  explicit ColorFrap(Rgba colour);
  ~ColorFrap() override;
  std::int32_t reducedColors() const override { return 1; }
  std::int32_t fullColors() const override { return 1; }
  VgaPalette* palette() override { return &palette_; }
  VgaPalette* palette2() override { return &palette_; }
  void fillRemap(std::uint8_t* buffer, int base) override;
  Rgba colour() const { return colour_; }

 private:
  Rgba colour_;
  VgaPalette palette_;
  ColorFrap* nextColour_ = nullptr;
  friend ColorFrap* ColorFrap_Get(Rgba colour);
  friend void Frap_ScanRoots();
};

// The one frap of a colour; the caller takes a reference.
ColorFrap* ColorFrap_Get(Rgba colour);
// Forgets the colour and shared fraps (their memory went with the pool).
// For tests.
void ColorFrap_resetForTesting();

// A frap shared by every picture with the same palettes (and name).
class SharedFrap : public Frap {
 public:
  SharedFrap(const VgaPalette& full, const VgaPalette& reduced, const std::uint8_t* remap, const char* name);
  ~SharedFrap() override;
  std::int32_t reducedColors() const override { return reduced_.count(); }
  std::int32_t fullColors() const override { return full_.count(); }
  VgaPalette* palette() override { return &full_; }
  VgaPalette* palette2() override { return &reduced_; }
  void fillRemap(std::uint8_t* buffer, int base) override;
  const std::string& name() const { return name_; }

 private:
  friend SharedFrap* SharedFrap_Find(const VgaPalette&, const VgaPalette&, const std::uint8_t*, bool,
                                     const char*);
  friend SharedFrap* SharedFrap_Load(const char*, std::uint32_t, std::int32_t, std::int32_t);
  friend void Frap_ScanRoots();
  SharedFrap* next_ = nullptr;
  std::uint32_t bucket_ = 0;
  std::uint32_t checksum_ = 0;
  VgaPalette full_;
  VgaPalette reduced_;
  std::unique_ptr<std::uint8_t[]> remap_;
  std::string name_;
};

constexpr std::uint32_t kSharedFrapBuckets = 97;
constexpr std::size_t kSharedFrapNameLength = 8;

// The shared frap of these palettes: found by contents (and by name when
// one is given), or made and entered in the table. Not counted.
SharedFrap* SharedFrap_Find(const VgaPalette& full, const VgaPalette& reduced, const std::uint8_t* remap,
                            bool setMask, const char* name);
// The entry with exactly this name, counts and checksum, or null. The name
// is read as at most 8 characters.
SharedFrap* SharedFrap_Load(const char* name, std::uint32_t checksum, std::int32_t fullCount,
                            std::int32_t reducedCount);
// Null for two transparent colours; the other's colour frap for one; else
// the shared frap of the two colours.
Frap* SharedFrap_ForColorPair(Rgba first, Rgba second);

// The editable frap of a script palette.
class OwnPaletteFrap : public Frap {
 public:
  OwnPaletteFrap(std::int32_t fullCount, std::int32_t reducedCount);
  explicit OwnPaletteFrap(Frap& other);
  std::int32_t reducedColors() const override { return reduced_.count(); }
  std::int32_t fullColors() const override { return full_.count(); }
  VgaPalette* palette() override { return &full_; }
  VgaPalette* palette2() override { return &reduced_; }
  void fillRemap(std::uint8_t* buffer, int base) override;

  std::int32_t remapDirty = 0;

 private:
  VgaPalette full_;
  VgaPalette reduced_;
  std::unique_ptr<std::uint8_t[]> remap_;
};

// The number of a colour among the 20 static colours: 0-9 for palette
// entries 246-255, 10-19 for entries 0-9; 255 for the transparent colour;
// -1 for any other.
std::int32_t Frap_StaticColorNumber(Rgba colour);
// A 6-bit component blended toward an 8-bit fade component by alpha.
std::uint8_t Frap_BlendComponent(std::uint8_t six, std::uint8_t fade, std::uint8_t alpha);

// Whether full and reduced colour counts make a palette: full at most 256
// and not below reduced, reduced 0 or a power of two.
bool Palette_countsValid(std::int64_t full, std::int64_t reduced);
