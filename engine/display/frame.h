// The frame: the root of what the display draws each pass, and its palette
// half: the fraps that asked for colours this frame, laid out into one half
// of the usable hardware palette while the other half still shows the last
// frame, and the screen's pixels moved along when colours move.
#pragma once

#include <cstdint>

#include "engine/display/displayobject.h"
#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/display/pict.h"
#include "engine/display/rgba.h"
#include "engine/foundation/refobject.h"

class RectList;

class Frame : public RefObject {
 public:
  // A frame over `count` hardware entries from entry `first`. The one
  // hardware-palette copy is made with the first frame and kept for the run.
  Frame(std::int32_t count, std::int32_t first);
  ~Frame() override;

  // Lays the listed fraps out into the new entries (256 triples by absolute
  // entry), comparing with the current entries (the same indexing). Answers
  // 257 when no frap's colours changed, else the number of colours kept.
  // Fraps that need more entries than the usable range holds do not all
  // get places: the heaviest that fit are laid out, and every other frap
  // is drawn with the nearest of the placed colours (mode kNearest).
  std::int32_t layoutPalette(Frap* fraps, const std::uint8_t* current, std::uint8_t* fresh, bool secondHalf);

  Frap* fraps() const { return fraps_; }
  VgaPalette& palette() { return palette_; }
  std::int32_t usableCount() const { return usable_; }
  std::int32_t secondCount() const { return secondCount_; }
  std::int32_t halfInUse() const { return half_; }
  std::int32_t hardwareCount() const { return hwCount_; }
  std::int32_t firstEntry() const { return hwFirst_; }
  // The size of one half of the hardware range.
  std::int32_t halfSize() const { return hwCount_ / 2; }

  // Forgets the listed fraps (each weight 0 again) and lets them go.
  void emptyFrapList();

  // Splits the usable range into halves (half 0) or makes it whole.
  void setSplit(bool split);

  // The frame's display tree: the frobs built from the root object, kept
  // from one pass to the next, and the view they are built against. The
  // frobs live on the C++ heap; what they hold stays reachable through the
  // "current frame" scanner while the frame lives.
  Frob* frobs() const { return frobs_; }
  Frob** frobHolder() { return &frobs_; }
  MonitorView& view() { return view_; }
  // Deletes the tree (the next pass builds it anew).
  void clearFrobs();
  // What the next pass must repaint whatever the frobs say: places objects
  // left or changed while the tree was built, exposed parts of the window.
  RectList& pendingInvalid() { return pending_; }

 private:
  // The layout of fraps that fit.
  std::int32_t layoutFitting(Frap* fraps, const std::uint8_t* current, std::uint8_t* fresh, bool secondHalf);

  friend void Frame_addFrap(Frame* frame, const PictRect& bounds, Frap* frap);
  friend void Display_CalculatePalette(Frame* frame, RectList* paletteDirty);
  friend void Display_RemapScreen(Frame* frame, Frap* fraps, RectList* dirty);

  Frap* fraps_ = nullptr;
  VgaPalette palette_;
  std::int32_t usable_ = 0;
  std::int32_t secondCount_ = 0;
  std::int32_t half_ = 0;
  std::int32_t hwCount_ = 0;
  std::int32_t hwFirst_ = 0;
  // How far the colours moved at the last change of halves.
  std::int32_t shift_ = 0;
  // More colours were once asked for than the palette holds (logged then).
  bool overflowLogged_ = false;
  Frob* frobs_ = nullptr;
  MonitorView view_;
  RectList pending_;
};

// Lists the frap of a drawn frob for this frame (fraps of the whole screen
// and of the static colours are not laid out): first listed with weight 1,
// then heavier by the width of every frob that uses it.
void Frame_addFrap(Frame* frame, const PictRect& bounds, Frap* frap);

// The per-frame palette step: lays the listed fraps out, changes halves when
// colours changed, moves the screen's pixels along and fills the hardware
// copy; the frame's list is empty afterwards.
void Display_CalculatePalette(Frame* frame, RectList* paletteDirty);

// Moves the screen's pixels of every frap whose colours changed place to
// their new entries, in one pass over the screen picture; the screen
// rectangle goes to the dirty list when one is given.
void Display_RemapScreen(Frame* frame, Frap* fraps, RectList* dirty);

// Every byte of the picture's block through the table, in place.
void Display_RemapPicture(Pict& picture, const std::uint8_t* table);

// Writes a frap's colours at `dest`: blended toward the global fade colour
// when it shows, else toward the frap's own, else copied.
void Frap_WriteColors(std::uint8_t* dest, const VgaPalette& palette, std::int32_t count, const Frap& frap);

// Fade colours.
bool Display_SetFadeColor(Rgba colour);
void Display_SetFadeAmount(std::uint8_t alpha);
std::uint8_t Display_FadeAmount();
Rgba Display_FadeColor();
void Frap_SetFadeColor(Frap* frap, Rgba colour);

// The display's palette state.
struct DisplayPaletteState {
  bool splitRequested = true;
  bool split = false;
  bool pending = false;
  bool beforePaint = false;
  bool allFull = true;
  bool trueColor = false;
  std::int32_t paletteState = 0;
  std::int32_t previousCount = 257;
  // The two remap tables swap roles every frame.
  std::uint8_t remap[2][256] = {};
  int currentRemap = 0;
};
DisplayPaletteState& Display_paletteState();
// The hardware-palette copy (null before the first frame).
VgaPalette* Display_hardwarePalette();
// Split and some frap received only its reduced colours.
bool Display_PaletteReduced();
// The current frame (counted holder), null when there is no display.
Frame* Display_currentFrame();
void Display_setCurrentFrame(Frame* frame);

// Root scanners of the display group's rows: the current frame and the
// hardware-palette copy. Neither is needed for what they mark: the frame is
// a kept value (and its frobs keep their fraps and targets), and the copy is
// no pool object; a program without the group loses nothing.
void Display_ScanCurrentFrame();
void Display_ScanHardwarePalette();

// Forgets the frame, the hardware copy and the palette state. For tests.
void DisplayPalette_resetForTesting();
