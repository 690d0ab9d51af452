// What the frame's palette half needs of the rest of the frame pipeline:
// the screen picture, copying the whole screen to the window at once,
// adding to a dirty list and handing a colour table to the cursor. The
// pipeline installs its own; until then nothing is drawn or copied.
#pragma once

#include <cstdint>

#include "engine/display/geometry.h"
#include "engine/display/pict.h"

class RectList;

class DisplayPipelineHooks {
 public:
  virtual ~DisplayPipelineHooks() = default;
  // The 8-bit picture behind the screen canvas, or null.
  virtual Pict* screenPicture() = 0;
  // Copies the whole screen picture to the window now.
  virtual void flushWholeScreen() = 0;
  // Adds a rectangle (edges included) to a list of rectangles to repaint.
  virtual void addToDirtyList(RectList* list, const PictRect& rect) = 0;
  // The colour table the screen was just remapped through (256 entries),
  // for the pixels the cursor saved.
  virtual void remapCursor(const std::uint8_t* table) = 0;
};

// Installs the pipeline's hooks (null: none). Answers the previous ones.
DisplayPipelineHooks* Display_setPipelineHooks(DisplayPipelineHooks* hooks);
DisplayPipelineHooks* Display_pipelineHooks();

// The cursor sprite's part in a display pass, filled by the cursor layer;
// null hooks are skipped.
struct DisplayCursorHooks {
  // Sprite_DrawCursor: draws the software cursor into the screen picture
  // after painting, adding what it touches to `dirty` (null: none).
  // `frameDrawn` is 1 for a rendered frame, 0 for a window repaint. A null
  // picture takes the cursor down.
  void (*drawCursor)(Pict* picture, RectList* dirty, int frameDrawn) = nullptr;
  // Sprite_RestoreUnderCursor: after the copy to the window, puts back the
  // pixels saved under the cursor (null picture: forget them).
  void (*restoreUnderCursor)(Pict* picture) = nullptr;
  // Every sprite is told that a new palette calculation begins.
  void (*paletteCalculationBegins)() = nullptr;
  // The sprites receive the screen rectangle of a new display.
  void (*setScreenRect)(const ShortRect& screen) = nullptr;
  // The colour table the screen was just remapped through (256 entries),
  // for the pixels the cursor saved.
  void (*remapSaved)(const std::uint8_t* table) = nullptr;
};
DisplayCursorHooks& Display_cursorHooks();

// What the display needs of the input layer: Mouse_RemoveHook, run when the
// display is switched or closed while a frame exists.
struct DisplayInputHooks {
  void (*removeMouseHook)() = nullptr;
  // Mouse_InstallHook, run when a new display with a frame is set up.
  void (*installMouseHook)() = nullptr;
};
DisplayInputHooks& Display_inputHooks();
