/*
 * Display_SetMode switches the window and has Display_Create build a frame and a screen canvas
 * that later frames paint into. Display_Update renders the current frame into that canvas and
 * collects the changed rectangles; Display_Flush copies them to the window, with the cursor drawn
 * in before the copy and taken out after it. A window repaint enters at the flush, since the
 * canvas already holds the pixels. Cursor and mouse are reached through hook tables whose entries
 * may be null, so each is tested before its call.
 */
#include "engine/display/display_pipeline.h"

#include <algorithm>
#include <vector>

#include "engine/display/frame.h"
#include "engine/display/palette.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/rectlist.h"
#include "engine/display/render.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/runtime/profile_scope.h"

namespace {

constexpr ShortRect kDefaultScreen{0, 0, 639, 479};
constexpr int kNoChecksBit = 0x800;

struct DisplayGlobals {
  Kept<BitCan> canvas;  // the screen's canvas, across every frame
  ShortRect screen = kDefaultScreen;
  // Not the mode now showing but the one Display_Close goes back to; 0 means no mode has been set.
  // Later mode changes leave it alone.
  int mode = 0;
};

DisplayGlobals& Globals() {
  static DisplayGlobals g;
  return g;
}

Pict* ScreenPicture() {
  BitCan* canvas = Globals().canvas.get();
  return canvas ? canvas->picture() : nullptr;
}

// Copies one rectangle (edges included) of the screen picture to the window
// at its own place, cut to the screen rectangle.
void CopyToWindow(Pict& screen, const ShortRect& r) {
  const ShortRect& s = Globals().screen;
  const std::int32_t left = std::max<std::int32_t>(r.left, s.left);
  const std::int32_t top = std::max<std::int32_t>(r.top, s.top);
  const std::int32_t right = std::min<std::int32_t>(r.right, s.right);
  const std::int32_t bottom = std::min<std::int32_t>(r.bottom, s.bottom);
  // Edges are inclusive, so equal edges still mean one pixel and only a crossing is empty. On a
  // screen 0 to 639, a rectangle from 600 to 700 is copied as 600 to 639.
  if (right < left || bottom < top) return;
  screen.blit(PictPoint{left, top}, PictRect{left, top, right, bottom});
}

// Sets `count` entries of 6-bit triples from the frame's first entry and
// shows them.
void SetHardwarePalette(const std::uint8_t* triples, std::int32_t first, std::int32_t count) {
  ProfileScope setting("Setting hardware palette");
  if (count > 0 && triples) VgaWin_SetPaletteEntries(triples, first, count);
  VgaWin_AnimatePalette();
}

}  // namespace

void Display_SetHardwarePalette(const Frame& frame) {
  const VgaPalette* copy = Display_hardwarePalette();
  if (!copy || copy->count() <= 0) {
    VgaWin_AnimatePalette();
    return;
  }
  // The window has 256 entries, so a frame starting at entry 10 can take at most 246 of the copy's
  // colours.
  const std::int32_t count = std::min(copy->count(), 256 - frame.firstEntry());
  SetHardwarePalette(copy->entries(), frame.firstEntry(), count);
}

namespace {

class ScreenHooks : public DisplayPipelineHooks {
 public:
  Pict* screenPicture() override { return ScreenPicture(); }
  void flushWholeScreen() override {
    Pict* screen = ScreenPicture();
    if (!screen || !screen->hasBlock()) return;
    // The rectangle includes its edges, hence the 1 taken off: a picture 640 wide ends at 639.
    CopyToWindow(*screen, ShortRect::fromRect(Rect{0, 0, screen->width() - 1, screen->height() - 1}));
  }
  void addToDirtyList(RectList* list, const PictRect& rect) override {
    if (list) list->add(ShortRect::fromRect(Rect{rect.left, rect.top, rect.right, rect.bottom}));
  }
  void remapCursor(const std::uint8_t* table) override {
    if (auto remap = Display_cursorHooks().remapSaved) remap(table);
  }
};

ScreenHooks& Hooks() {
  static ScreenHooks hooks;
  return hooks;
}

DisplayCursorHooks g_cursorHooks;
DisplayInputHooks g_inputHooks;

// The frame goes, and the cursor with it; the mouse stops reporting into it.
void TakeDisplayDown() {
  if (g_inputHooks.removeMouseHook) g_inputHooks.removeMouseHook();
  Display_setCurrentFrame(nullptr);
  // The same pair of calls as in Display_Flush, with null pictures: the first takes the cursor
  // down, the second ends the drawing without putting pixels back.
  if (g_cursorHooks.drawCursor) g_cursorHooks.drawCursor(nullptr, nullptr, 0);
  if (g_cursorHooks.restoreUnderCursor) g_cursorHooks.restoreUnderCursor(nullptr);
}

}  // namespace

DisplayCursorHooks& Display_cursorHooks() { return g_cursorHooks; }
DisplayInputHooks& Display_inputHooks() { return g_inputHooks; }

BitCan* Display_screenCanvas() { return Globals().canvas.get(); }
const ShortRect& Display_screenRect() { return Globals().screen; }
int Display_modeInUse() { return Globals().mode; }
void Display_setScreenRect(const ShortRect& rect) { Globals().screen = rect; }

void Display_Update(DisplayObject* root) {
  Frame* frame = Display_currentFrame();
  if (!frame) return;
  const ShortRect& s = Globals().screen;
  // Widened before the 1 is added, so the sum cannot overflow 16 bits. A display of width 0 has
  // right edge -1 and gives 0 here.
  const std::int32_t width = std::max<std::int32_t>(std::int32_t{s.right} - s.left + 1, 0);
  if (width <= 64) return;
  Pict* screen = ScreenPicture();
  if (!screen) return;
  RectList dirty;
  // Rendering may replace or clear the current frame; this reference keeps the one being rendered
  // alive until the pass ends. The current frame is then asked for again, and without one nothing
  // is flushed.
  RefPtr<Frame> hold(frame);
  Display_RenderFrame(frame, root, *screen, dirty);
  if (Display_currentFrame()) Display_Flush(dirty, 0);
}

namespace {
Display_AfterFlushHook g_afterFlush = nullptr;
std::vector<Display_AfterFlushHook>& Overlays() {
  static std::vector<Display_AfterFlushHook> overlays;
  return overlays;
}
}  // namespace

void Display_setAfterFlush(Display_AfterFlushHook hook) { g_afterFlush = hook; }

void Display_addWindowOverlay(Display_AfterFlushHook hook) {
  std::vector<Display_AfterFlushHook>& overlays = Overlays();
  if (hook && std::find(overlays.begin(), overlays.end(), hook) == overlays.end()) overlays.push_back(hook);
}

void Display_Flush(RectList& dirty, int repaint) {
  Pict* screen = ScreenPicture();
  Frame* frame = Display_currentFrame();
  DisplayPaletteState& state = Display_paletteState();
  // Without a frame there is no first entry to set colours from, so a pending palette then stays
  // pending for a later flush.
  const bool pending = state.pending && frame;
  if (pending) {
    // black while the pixels change
    const std::int32_t count = std::min(frame->hardwareCount(), 256 - frame->firstEntry());
    if (count > 0) {
      std::vector<std::uint8_t> black(static_cast<std::size_t>(count) * 3, 0);
      SetHardwarePalette(black.data(), frame->firstEntry(), count);
    }
  }
  {
    ProfileScope updating("Updating display");
    Callproc_runAll();
    const int frameDrawn = repaint ? 0 : 1;
    // This must come before the copy loop because it can add the cursor's rectangle to `dirty`.
    // Restoring waits until the copy, the after-flush hook and the overlays are done, so the
    // canvas keeps no cursor.
    if (g_cursorHooks.drawCursor) g_cursorHooks.drawCursor(screen, &dirty, frameDrawn);
    if (screen && screen->hasBlock()) {
      for (const ShortRect& r : dirty) CopyToWindow(*screen, r);
    }
    if (g_afterFlush) g_afterFlush(dirty);
    for (Display_AfterFlushHook overlay : Overlays()) overlay(dirty);
    if (g_cursorHooks.restoreUnderCursor) g_cursorHooks.restoreUnderCursor(screen);
  }
  // The real colours come back only now, when the new pixels are in place under the black palette.
  if (pending) {
    Display_SetHardwarePalette(*frame);
    state.pending = false;
  }
}

void Display_RepaintRect(const Rect& rect) {
  RectList list;
  list.add(ShortRect::fromRect(rect));
  if (Display_currentFrame()) Display_Flush(list, 1);
}

void Display_Create(std::int32_t count, std::int32_t first) {
  DisplayGlobals& g = Globals();
  const plat::ScreenPoint size = VgaWin_DisplaySize();
  // ShortRect holds 16-bit edges, so sizes are limited to 32767 and the last edge to 32766. A size
  // of 0 gives the edge -1, an empty screen.
  const std::int32_t w = std::clamp<std::int32_t>(size.x, 0, 0x7FFF);
  const std::int32_t h = std::clamp<std::int32_t>(size.y, 0, 0x7FFF);
  g.screen = ShortRect{0, 0, static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(h - 1)};
  Display_setCurrentFrame(nullptr);
  if (count <= 0) return;
  if (g_cursorHooks.setScreenRect) g_cursorHooks.setScreenRect(g.screen);
  RefPtr<Frame> frame(new Frame(count, first));
  frame->view() = MonitorView_standard(g.screen);
  Display_setCurrentFrame(frame.get());
  g.canvas = new BitCan(PictPoint{w, h}, nullptr, true);
  Display_setPipelineHooks(&Hooks());
  Display_paletteState().splitRequested = true;
  // the window's repaints and its destruction come here unless someone
  // else already takes them
  VgaWinHooks& window = VgaWin_hooks();
  if (!window.repaint)
    window.repaint = [](const ShortRect& area) { Display_RepaintRect(Rect::fromShortRect(area)); };
  if (!window.closeDisplay) window.closeDisplay = &Display_Close;
  // the mouse reports into the new frame
  if (g_inputHooks.installMouseHook) g_inputHooks.installMouseHook();
}

bool Display_SetMode(int mode) {
  DisplayGlobals& g = Globals();
  // the window exists from the first set on; the mode found then is the one
  // to go back to, recorded once a mode has been set
  const int before = g.mode == 0 ? VgaWin_CurrentModeQuery() : g.mode;
  // a mode the window cannot take is refused whatever the code's bits ask
  // (setting it would take the display down for good)
  int available = 0;
  VgaWin_ModeAvailable(mode, &available);
  if (!available) return false;
  std::int32_t usable = 0;
  std::int32_t first = 0;
  if (!(mode & kNoChecksBit)) {
    int u = 0;
    int f = 0;
    VgaWin_PaletteRange(mode, &u, &f);
    // Every refusal comes before the first change, so a false answer leaves the old display, its
    // frame and the recorded mode untouched.
    if (u <= 0) return false;
    usable = u;
    first = f;
  }
  if (g.mode == 0) {
    g.mode = before;
    Diag_setShutdownHook(&Display_Close);
  }
  if (Display_currentFrame()) TakeDisplayDown();
  VgaWin_SetMode(mode);
  // With the bit set the old frame is already gone and no new one is made here.
  if (!(mode & kNoChecksBit)) Display_Create(usable, first);
  return true;
}

void Display_Close() {
  DisplayGlobals& g = Globals();
  // A repeated call ends here, which matters because this routine is also the shutdown hook and
  // may run after an ordinary close.
  if (g.mode == 0) return;
  if (Display_currentFrame()) TakeDisplayDown();
  VgaWin_SetMode(g.mode);
  g.mode = 0;
}

void DisplayPipeline_resetForTesting() {
  DisplayGlobals& g = Globals();
  Display_setCurrentFrame(nullptr);
  g.canvas = nullptr;
  g.screen = kDefaultScreen;
  // A recorded mode means Display_SetMode installed the shutdown hook; otherwise the hook is left
  // alone.
  if (g.mode != 0) Diag_setShutdownHook(nullptr);
  g.mode = 0;
  if (Display_pipelineHooks() == &Hooks()) Display_setPipelineHooks(nullptr);
  g_cursorHooks = DisplayCursorHooks{};
  g_inputHooks = DisplayInputHooks{};
}
