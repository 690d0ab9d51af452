// Lists of dirty rectangles and their merging into lists of rectangles that
// do not overlap.
#pragma once

#include <deque>
#include <vector>

#include "common/int_rect.h"

using RectList = std::vector<IntRect>;
using RectQueue = std::deque<IntRect>;

// Takes the rectangles of `source` one at a time from the front and adds each
// to `target` so that the target never holds two overlapping rectangles:
// a rectangle inside another is dropped, rectangles of the same columns that
// touch are joined, a narrower rectangle overlapping a wider one loses the
// shared rows, any other overlap is split into the rows above, the shared
// rows (as one rectangle across both) and the rows below, which go back to
// the front of the source. Empty rectangles are dropped. `source` ends empty.
// The target covers exactly the union of what both held.
void MergeDirtyRects(RectQueue& source, RectList& target);

// The same by meeting every target rectangle in turn for each one placed:
// the reference the quicker walk above is tested against (and what it does
// for a few rectangles).
void MergeDirtyRectsPlain(RectQueue& source, RectList& target);

// The same, taking the source from a list (which ends empty), in the order
// of the rectangles' tops.
void MergeDirtyRects(RectList& source, RectList& target);
