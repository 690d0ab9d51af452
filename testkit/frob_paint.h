// Paints display objects headless: their frobs built for a view, every
// frob painted whole (parents before children), then deleted.
#pragma once

#include <span>

#include "engine/display/displayobject.h"
#include "engine/display/pict.h"

namespace testkit {

void PaintObjects(std::span<DisplayObject* const> objects, const MonitorView& view, Pict& canvas);

// Marks every frob of a tree as painted before (a new frob is never hit).
void MarkPainted(Frob* first);

}  // namespace testkit
