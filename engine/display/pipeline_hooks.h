// What the frame's palette half needs of the rest of the frame pipeline:
// the screen picture, copying the whole screen to the window at once,
// adding to a dirty list and handing a colour table to the cursor. The
// pipeline installs its own; until then nothing is drawn or copied.
#pragma once

#include <cstdint>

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
