#include "engine/display/render.h"

#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"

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
  root->buildFrobs(view, cursor);
  invalid.addList(frame->pendingInvalid());
  frame->pendingInvalid().clear();
  RectList uncovered(view.screen);
  Frob_prune(frame->frobs(), false, uncovered, invalid);
  Frob_paintList(frame->frobHolder(), canvas, invalid);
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
