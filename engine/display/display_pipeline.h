// The display's pass over each frame and its set-up: the screen canvas over
// the window's surface, rendering the current frame, copying what changed
// to the window, repaints for the window, and display creation and close.
#pragma once

#include <cstdint>

#include "engine/display/canvas.h"
#include "engine/display/geometry.h"

class DisplayObject;
class Frame;
class RectList;

// The screen canvas (null without a display) and the screen rectangle.
BitCan* Display_screenCanvas();
const ShortRect& Display_screenRect();
// Sets the screen rectangle the pass renders and copies within.
void Display_setScreenRect(const ShortRect& rect);

// Renders the current frame from `root` and copies what changed to the
// window. Nothing without a frame or when the screen is 64 pixels wide or
// less.
void Display_Update(DisplayObject* root);
// Copies every rectangle of `dirty`, cut to the screen, from the screen
// picture to the window. With a palette pending the window's palette is
// black while the pixels are copied and right afterwards. `repaint` is 0
// for a rendered frame, 1 for a window repaint (the cursor is drawn afresh
// only for a rendered frame).
void Display_Flush(RectList& dirty, int repaint);
// Runs after the changed rectangles reached the window (what paints the
// window's surface itself, such as QuickTime movies); null: none.
using Display_AfterFlushHook = void (*)(const RectList& dirty);
void Display_setAfterFlush(Display_AfterFlushHook hook);
// What the window shows over the display and the frames must not hide (a
// menu bar over its top rows, the printing dialog): drawn again after each
// flush, after the after-flush hook, in the order added; adding one again
// changes nothing.
void Display_addWindowOverlay(Display_AfterFlushHook hook);
// Sets the hardware-palette copy into the window from the frame's first
// entry and shows it.
void Display_SetHardwarePalette(const Frame& frame);
// The window's repaint of a rectangle (edges included).
void Display_RepaintRect(const Rect& rect);

// A display of the window's size: a new frame over `count` entries from
// `first` and a new screen canvas (none when count is 0 or less).
void Display_Create(std::int32_t count, std::int32_t first);
// Switches the display to a mode; false (and the display kept) when the
// mode is unavailable or has no colours. Bit 11 of the mode skips the
// checks and the new frame.
bool Display_SetMode(int mode);
// Takes the display down; nothing when no mode is in use.
void Display_Close();
int Display_modeInUse();

// Forgets the display (frame, canvas, mode, hooks). For tests.
void DisplayPipeline_resetForTesting();
