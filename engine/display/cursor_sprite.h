// The cursor sprite: the picture the program attaches to the mouse. It is
// not drawn into the frame like the other pictures but becomes the image of
// the software cursor, which follows the mouse between frames; a frame that
// repaints under the cursor draws it last, over the saved background, and
// puts that background back once the frame is on the window.
#pragma once

#include <cstdint>

#include "engine/display/geometry.h"
#include "engine/display/pict.h"

class RectList;

// The cursor modes: no cursor sprite; the sprite shown as the software
// cursor; the sprite shown while the pointer is held.
constexpr int kSpriteNoCursor = 0;
constexpr int kSpriteFollowsMouse = 1;
constexpr int kSpritePointerHeld = 2;

// The frame's newest cursor sprite: its picture (null: none), the colour
// table of its mapping (256 entries, null: identity) and the mapping's
// colour count. Setting it again counts as a new image.
void Sprite_SetFrameSprite(Pict* picture, const std::uint8_t* table, int count);

// After the frame was painted (`frameDrawn` 1, 0 for a window repaint):
// chooses the cursor mode, gives the software cursor the sprite's image
// and, when the cursor touches the rectangles about to be copied, draws it
// into the frame picture and adds its rectangle to `dirty`. A null picture
// takes the cursor down (the display is going).
void Sprite_DrawCursor(Pict* frame, RectList* dirty, int frameDrawn);
// After the frame was copied to the window: puts back the frame's pixels
// under the cursor (null: only ends the drawing), counts the frame and
// re-selects the window cursor.
void Sprite_RestoreUnderCursor(Pict* frame);
void Sprite_SetCursorRect(const ShortRect& rect);
const ShortRect& Sprite_CursorRect();
// Moves the software cursor to a point of the 640 x 480 space, scaled to
// the display's size; a call made while one runs does nothing.
void Sprite_MoveCursor(PictPoint point);
// The next Sprite_DrawCursor gives the cursor its image again.
void Sprite_InvalidateImage();
// While a sprite is shown, the software cursor goes down for the wait
// cursor and comes back after it.
void Sprite_HideForWait();
void Sprite_ShowAfterWait();
// The screen was remapped through `table`: so are the pixels saved under
// the cursor.
void Sprite_RemapSaved(const std::uint8_t* table);

int Sprite_CursorMode();
bool Sprite_CursorDrawnIntoFrame();

// The "software cursor" root scanner. The pictures the cursor and its sprite
// hold are kept values; a program without the scanner loses nothing.
void Sprite_ScanRoots();
// Fills the display pass's cursor hooks, the mouse layer's cursor hook and
// the window's wait-cursor hook, and adds the root scanner.
void Cursor_registerHooks();
// Forgets the sprite state and the software cursor (tests).
void Sprite_resetForTesting();
