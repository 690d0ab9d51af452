// One pass of the display over a frame's tree: the frobs are brought up to
// date from the root object, the walk works out what must be repainted,
// and the changed frobs paint into the canvas bottom to top. Hit tests look
// at the tree the last pass painted.
#pragma once

#include "engine/display/displayobject.h"
#include "engine/display/frame.h"

class Pict;
class RectList;

// Builds, prunes and paints the frame's tree from `root` (null: the tree is
// emptied). What must be repainted anyway is the frame's pending list after
// the build (an object that moves or changes while its frob is made adds
// its old and new places there); `invalid` holds the same for the caller
// (it is taken over). Advances the display's frame counter.
void Display_RenderFrame(Frame* frame, DisplayObject* root, Pict& canvas, RectList& invalid);

// Adds a rectangle (edges included) to what the current frame's next pass
// repaints whatever its frobs say. Nothing without a current frame.
void Display_InvalidateRect(const ShortRect& rect);

// The top-most frob of the frame's tree under the record's pixel that takes
// the event; the record's plane and screen default to the frame's view.
bool Display_HitTest(Frame* frame, HitRecord& record);
