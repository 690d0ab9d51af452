// Drawing targets: the canvas with its bounds and colours. The bit canvas
// that owns its picture (the screen canvas holds the window's surface
// picture) is a bitmap (bitmap.h).
#pragma once

#include <cstdint>

#include "engine/display/frap.h"
#include "engine/display/geometry.h"
#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

class TypeRecord;

class Canvas : public RefObject {
 public:
  Canvas() = default;
  explicit Canvas(const Rect& bounds) : bounds_(bounds) {}
  ~Canvas() override = default;

  void destroy(int flags) override;
  // The type the canvas answers to scripts.
  virtual const TypeRecord* typeRecord();
  // Gives the canvas a new size from its top-left corner; a size below 0
  // counts as 0.
  virtual void setSize(PictPoint size);

  const Rect& bounds() const { return bounds_; }
  Frap* frap() const { return frap_.get(); }
  void setFrap(Frap* frap) { frap_ = frap; }

 protected:
  Rect bounds_;
  RefPtr<Frap> frap_;
};

// The bit canvas is a bitmap: it lives with the bitmaps, and users of the
// canvases keep finding it here.
#include "engine/display/bitmap.h"  // IWYU pragma: export
