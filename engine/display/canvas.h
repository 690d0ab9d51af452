// Drawing targets: the canvas with its bounds and colours, and the bit
// canvas that owns its picture (the screen canvas holds the window's
// surface picture).
#pragma once

#include <cstdint>

#include "engine/display/frap.h"
#include "engine/display/geometry.h"
#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

class VgaPalette;

class Canvas : public RefObject {
 public:
  Canvas() = default;
  explicit Canvas(const Rect& bounds) : bounds_(bounds) {}
  ~Canvas() override = default;

  void destroy(int flags) override;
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

class BitCan : public Canvas {
 public:
  // A canvas of `size` over its own picture: the window's surface picture
  // when `onScreen`, else a plain one. `frap` may be null.
  BitCan(PictPoint size, Frap* frap, bool onScreen);
  ~BitCan() override = default;

  void destroy(int flags) override;
  void setSize(PictPoint size) override;

  Pict* picture() const { return picture_.get(); }
  bool onScreen() const { return onScreen_; }
  std::int32_t extra() const { return extra_; }
  // A palette frap holding a copy of the colours becomes the canvas's frap.
  void setPalette(const VgaPalette& colours);

 private:
  RefPtr<Pict> picture_;
  bool onScreen_ = false;
  std::int32_t extra_ = 0;
};
