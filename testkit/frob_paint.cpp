/*
 * The objects build their frobs through one shared cursor into the list headed by root, which is
 * painted depth first and then freed.
 */
#include "testkit/frob_paint.h"

namespace testkit {

namespace {

void PaintTree(Frob* f, Pict& canvas, RectList& dirty) {
  for (; f; f = f->sibling) {
    // The whole bounds count as dirty, whatever the frob held before.
    f->dirty = f->bounds;
    if (f->target) f->target->paint(canvas, *f, dirty);
    PaintTree(f->children, canvas, dirty);
  }
}

}  // namespace

void PaintObjects(std::span<DisplayObject* const> objects, const MonitorView& view, Pict& canvas) {
  Frob* root = nullptr;
  FrobCursor cursor = FrobCursor::root(&root);
  MonitorView v = view;
  for (DisplayObject* object : objects) object->buildFrobs(v, cursor);
  RectList dirty;
  PaintTree(root, canvas, dirty);
  while (root) {
    // The link must be read before its frob is deleted.
    Frob* next = root->sibling;
    Frob_Delete(root);
    root = next;
  }
}

void MarkPainted(Frob* first) {
  for (Frob* f = first; f; f = f->sibling) {
    f->state = kFrobUnchanged;
    MarkPainted(f->children);
  }
}

}  // namespace testkit
