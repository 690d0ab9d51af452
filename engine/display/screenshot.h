// Screen shots: a copy of part of the screen picture with the colours it
// uses, as a bit canvas of its own.
#pragma once

#include "engine/display/canvas.h"
#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

// A bit canvas of the rectangle's size (rows from the top, edges included;
// null means the whole screen) holding what the screen shows there. Parts
// outside the screen are index 10. When the copy uses only indexes 10 to
// 245, its pixels are lowered to start at 0 and its palette holds just the
// colours from the lowest to the highest index used; otherwise the indexes
// stay and the palette is the whole hardware palette. Null without a
// display, or for a rectangle too large to hold.
RefPtr<BitCan> ScreenShot_Take(const PictRect* rect);
