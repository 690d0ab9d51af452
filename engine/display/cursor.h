// The mouse cursor the program chooses: a picture with a colour map, shown
// either as a window cursor (a small black-and-white picture) or drawn
// straight onto the display window over saved pixels, so that it moves
// without flicker.
//
// The software cursor works in the display window's 8-bit shadow: it saves
// the pixels under its rectangle into plain pixel buffers, composes the
// picture over them and presents the changed rectangle. Rectangles are in
// display coordinates with both edges included.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

// What `SoftwareCursor::moveTo` answers while a cursor operation runs.
constexpr int kCursorBusy = 19;
// The size of a window cursor, each way.
constexpr int kCursorSystemSize = 32;
// The position of a cursor that was never placed.
constexpr std::int32_t kCursorNoPosition = std::numeric_limits<std::int32_t>::max();

// Whether a picture made into a window cursor is in use (only one at a time).
bool Cursor_windowCursorInUse();

// The picture of a cursor, its colour map and what was made of them: the
// mapped pixels and the transparency mask for software drawing, or a window
// cursor.
class CursorImage {
 public:
  CursorImage() = default;
  ~CursorImage();
  CursorImage(const CursorImage&) = delete;
  CursorImage& operator=(const CursorImage&) = delete;

  // Releases the old picture and map and takes the new ones (the map holds
  // `mapLength` entries; pixels past it keep their value). Answers true when
  // the picture became a window cursor, which is selected as the program
  // cursor when `show` is set. No picture drops everything and answers
  // false.
  bool setImage(Pict* picture, const std::uint8_t* map, int mapLength, bool show);
  // Makes the picture a window cursor when it can be one: no other picture
  // is one, the map has the 20 static colours, the picture fits the window
  // cursor's size and every pixel but 255 maps to black (0) or white (255).
  bool tryWindowsCursor(Pict* picture, const std::uint8_t* map, int mapLength);

  bool hasPicture() const { return static_cast<bool>(picture_); }
  Pict* picture() const { return picture_.get(); }
  bool isWindowCursor() const { return windowCursor_ != 0; }
  std::intptr_t windowCursor() const { return windowCursor_; }
  // Drops the window cursor (clearing the program cursor first when it was
  // selected).
  void dropWindowCursor();
  // Makes the window cursor the window's program cursor (an internal fault
  // without one), or clears the program cursor when it is this one.
  void selectAsProgramCursor();
  void deselect();
  bool selected() const { return selected_; }

  // The software form, top-down rows of width() bytes.
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t hotspotX() const { return hotspotX_; }
  std::int32_t hotspotY() const { return hotspotY_; }
  bool hasMask() const { return !mask_.empty(); }
  // Composes the part (x, y, w, h) of the picture (picture coordinates)
  // over `dest`, whose first byte is where the part's top-left pixel goes
  // and whose rows are `destStride` bytes apart (negative for bottom-up).
  // Masked pixels leave `dest` as it is. The part is cut to the picture.
  void composeOnto(std::uint8_t* dest, std::int64_t destStride, std::int32_t x, std::int32_t y,
                   std::int32_t w, std::int32_t h) const;

  // The pictures the cursor holds, for the collector.
  void markRoots() const;

 private:
  Kept<Pict> picture_;
  std::vector<std::uint8_t> map_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t hotspotX_ = 0;
  std::int32_t hotspotY_ = 0;
  std::vector<std::uint8_t> colour_;  // mapped pixels
  std::vector<std::uint8_t> mask_;    // 1 where the picture is transparent; empty without transparency
  std::intptr_t windowCursor_ = 0;
  bool selected_ = false;  // the window cursor is the program cursor
};

// Pixels saved from under the cursor: a plain buffer of a fixed size and
// the rectangle of the display it holds (left and top -1 when none).
// Reads and writes are cut to the buffer's size.
class CursorSaveBuffer {
 public:
  CursorSaveBuffer(std::int32_t width, std::int32_t height);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  PictRect saved{-1, -1, -2, -2};
  // Top-down rows of width() bytes.
  std::uint8_t* pixels() { return pixels_.data(); }
  const std::uint8_t* pixels() const { return pixels_.data(); }
  // The pixel at (x, y) of the buffer, or null outside it.
  std::uint8_t* at(std::int32_t x, std::int32_t y);

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> pixels_;
};
using CursorSaveHolder = std::shared_ptr<CursorSaveBuffer>;

class SoftwareCursor {
 public:
  // The engine's one cursor.
  static SoftwareCursor& instance();
  SoftwareCursor();
  SoftwareCursor(const SoftwareCursor&) = delete;
  SoftwareCursor& operator=(const SoftwareCursor&) = delete;

  // Gives the cursor a picture and colour map; `show` shows it at once when
  // it is a window cursor. Save buffers follow the picture's size.
  void setImage(Pict* picture, const std::uint8_t* map, int mapLength, bool show);
  // The position becomes the point (unless it is kCursorNoPosition); the
  // cursor is drawn there, into `target` when one is given (a picture of
  // the display's size), else onto the window.
  void showAt(PictPoint point, Pict* target = nullptr);
  // kCursorBusy while a cursor operation runs, else showAt(point) and 0.
  int moveTo(PictPoint point);
  // Takes the cursor off the window (restoring what it covered).
  void hide();
  void suppress();
  void unsuppress();
  void showAtStored();
  // Drops the shown state without restoring (the window was redrawn), then
  // suppresses.
  void forget();
  // Gives the buffer in use to the caller and forgets the cursor.
  void takeSaveBuffer(CursorSaveHolder* holder);
  // When a software cursor is shown over `rect`, enlarges it by the
  // cursor's rectangle, draws the cursor into `target` and stays busy
  // until restoreInto; else false.
  bool redrawIn(PictRect* rect, Pict& target);
  // Puts the saved pixels back into `target` after a redrawIn.
  void restoreInto(Pict& target);
  // Ends a redrawIn without a picture to restore (the display went).
  void endRedraw();
  // The window's pixels were remapped through `table` (256 entries): so
  // are the ones saved under the cursor.
  void remapSaved(const std::uint8_t* table);
  // The rectangle of the buffer in use while a software cursor is shown,
  // else (1, 1, 0, 0).
  PictRect bounds() const;

  bool shown() const { return shown_; }
  bool hidden() const { return hidden_; }
  bool busy() const { return busy_ != 0; }
  PictPoint position() const { return position_; }
  const CursorImage& image() const { return image_; }
  // The display rectangle the cursor is cut to.
  PictRect clip() const { return clip_; }
  // The buffer in use and the other one.
  const CursorSaveBuffer* buffer(int which) const { return buffers_[which & 1].get(); }
  int bufferInUse() const { return inUse_; }

  // The pictures the cursor holds, for the collector.
  void markRoots() const;
  // Back to the state at start-up (tests).
  void resetForTesting();

 private:
  bool softwareImage() const;
  void draw(PictPoint point, Pict* target);
  void restoreFrom(const CursorSaveBuffer& buffer);
  void composeInto(Pict& target, const PictRect& r);

  bool shown_ = false;
  bool hidden_ = false;
  int busy_ = 0;
  PictRect clip_{0, 0, 639, 479};
  CursorSaveHolder buffers_[2];
  int inUse_ = 0;
  PictPoint position_{kCursorNoPosition, kCursorNoPosition};
  CursorImage image_;
  bool redrawn_ = false;               // between redrawIn and restoreInto
  std::vector<std::uint8_t> compose_;  // the saved pixels with the cursor over them
};
