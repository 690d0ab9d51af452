#include "engine/display/render.h"

#include "engine/display/display_pipeline.h"
#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/rectlist.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/profile_scope.h"

namespace {

// The frame whose tree is being built: the frobs list their fraps with it.
Frame* g_building = nullptr;

void AddFrapAt(Frap* frap, const ShortRect& bounds) {
  Frame_addFrap(g_building, PictRect{bounds.left, bounds.top, bounds.right, bounds.bottom}, frap);
}

bool FrapMoved(Frap* frap) { return (frap->flags & Frap::kRedraw) != 0; }

}  // namespace

void Display_RenderFrame(Frame* frame, DisplayObject* root, Pict& canvas, RectList& invalid) {
  if (!frame) return;
  ++Display_frameCounter;
  if (!root) {
    frame->clearFrobs();
    frame->pendingInvalid().clear();
    return;
  }
  MonitorView& view = frame->view();
  FrobCursor cursor = FrobCursor::root(frame->frobHolder());
  FrobFrame& hooks = Frob_frame();
  const FrobFrame saved = hooks;
  hooks.addFrapAt = &AddFrapAt;
  hooks.frapMoved = &FrapMoved;
  {
    ProfileScope building("Building frob tree");
    g_building = frame;
    root->buildFrobs(view, cursor);
    g_building = nullptr;
  }
  // the palette step: the listed fraps get their entries; where colours
  // moved the screen's pixels are remapped in place, and those rectangles
  // only go to the window after the painting (nothing is repainted for them)
  RectList paletteDirty;
  {
    ProfileScope calculating("Calculating display palette");
    if (auto begins = Display_cursorHooks().paletteCalculationBegins) begins();
    Display_CalculatePalette(frame, &paletteDirty);
  }
  {
    // the whole screen starts uncovered; what was invalidated must be
    // repainted
    ProfileScope pruning("Pruning display list");
    RectList uncovered(view.screen);
    RectList invalidated;
    invalidated.takeFrom(frame->pendingInvalid());
    Frob_prune(frame->frobs(), false, uncovered, invalidated);
  }
  hooks = saved;
  {
    ProfileScope handling("Handling events");
    MainLoop_HandleEvents();
  }
  // the program may have closed the display while its events ran
  if (Display_currentFrame() != frame) return;
  hooks.addFrapAt = &AddFrapAt;
  hooks.frapMoved = &FrapMoved;
  ProfileScope painting("Painting");
  // the new colours go in before the painting when the layout asks so
  const DisplayPaletteState& state = Display_paletteState();
  if (state.beforePaint && !state.pending) Display_SetHardwarePalette(*frame);
  Frob_paintList(frame->frobHolder(), canvas, invalid);
  hooks = saved;
  invalid.addList(paletteDirty);
}

bool Display_HitTest(Frame* frame, HitRecord& record) {
  if (!frame) return false;
  const MonitorView& view = frame->view();
  if (!record.plane) record.plane = &view.plane;
  if (!record.screen) record.screen = &view.screen;
  return Frob_hitChildren(frame->frobs(), record);
}

void Display_InvalidateRect(const ShortRect& rect) {
  if (Frame* frame = Display_currentFrame()) frame->pendingInvalid().add(rect);
}
