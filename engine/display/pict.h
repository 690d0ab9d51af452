// The engine's 8-bit picture: palette indexes in a memory-cache block, rows
// padded and stored bottom-up, so that row 0 lies at the highest address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/memcache.h"
#include "engine/foundation/refobject.h"

class QuadPalette;

struct PictPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Edges included: (left, top) to (right, bottom).
struct PictRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = -1;
  std::int32_t bottom = -1;
};

// A copy of `from` to `to` cut to a source picture of width x height: the
// part of the rectangle inside it and where that part's first pixel lands,
// worked out wide so that nothing wraps. Empty when right < left or
// bottom < top.
struct PictCut {
  std::int64_t left, top, right, bottom;
  std::int64_t x, y;
};
PictCut Pict_cutToSource(PictPoint to, PictRect from, std::int64_t width, std::int64_t height);

class Pict : public RefObject {
 public:
  Pict();
  Pict(std::int32_t width, std::int32_t height);
  explicit Pict(PictPoint size);
  Pict(const Pict& other);
  Pict& operator=(const Pict& other);
  ~Pict() override;

  // Slot 0: frees the pixel block, then the object.
  void destroy(int flags) override;
  // Slot 2: the padded bottom-up layout; answers 0.
  virtual int setSize(std::int32_t width, std::int32_t height);
  // Slot 3: a plain picture cannot blit (internal fault).
  virtual void blit(PictPoint to, PictRect from);
  // Slot 4: copies the rectangle of this picture to `to` in `dest` through
  // the colour table (identity when null); index 255 stays out when this
  // picture is transparent or `forceTransparent` is non-zero. The rectangle
  // is cut to both pictures.
  virtual void drawRemapped(Pict& dest, PictPoint to, PictRect from, const std::uint8_t* table,
                            int forceTransparent);
  // Slot 5: reserved (internal fault).
  virtual void reserved();
  // Slot 6: makes the pixels ready for direct access.
  virtual bool prepare();

  bool hasBlock() const { return pixelBlock_.word() >= 2; }
  std::int32_t width() const { return hasBlock() ? width_ : 0; }
  std::int32_t height() const { return hasBlock() ? height_ : 0; }
  std::int32_t stride() const { return hasBlock() ? stride_ : 0; }
  std::int32_t rows() const { return hasBlock() ? rows_ : 0; }
  std::int32_t rowBytes() const { return hasBlock() ? (stride_ < 0 ? -stride_ : stride_) : 0; }
  PictPoint size() const { return {width(), height()}; }
  std::size_t byteSize() const {
    return static_cast<std::size_t>(rowBytes()) * static_cast<std::size_t>(rows());
  }
  std::int32_t startOffset() const { return startOffset_; }

  // The locked block's start (without the start offset), or null.
  std::uint8_t* lockPixels() { return pixelBlock_.lockAs<std::uint8_t>(); }
  std::uint8_t* pixels();
  std::uint8_t* row(std::int32_t y);

  void resize(PictPoint size) { setSize(size.x, size.y); }
  // Sets the layout; the block is made anew (contents lost) when anything
  // changes. A layout whose bytes cannot exist fails as the cache does when
  // it runs out of room.
  int reshape(std::int32_t width, std::int32_t stride, std::int32_t height, std::int32_t rows);
  // Takes the other picture's block and layout; the other is left empty.
  void takeOver(Pict& other);

  // Whether the cache may purge the pixels whenever nothing holds them (the
  // owner makes them again, from a file).
  void setPixelsRemovable(bool removable);
  // The pixels were changed in place: no file gives them back, so they are
  // never purged from now on, and the count of changes goes up by one.
  void keepChanges();
  std::int32_t changes() const { return changes_; }
  // While held (holds are counted) the pixels are not purged. They may
  // still move: addresses are taken again after every cache allocation.
  void holdPixels();
  void releasePixels();

  std::int32_t hotspotX = 0;
  std::int32_t hotspotY = 0;
  std::int32_t transparent = 0;

 protected:
  void copyFrom(const Pict& other);
  void freeBlock();

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t stride_ = 0;
  std::int32_t rows_ = 0;
  MemCacheHandle pixelBlock_;
  std::int32_t startOffset_ = 0;

 private:
  bool removable_ = false;  // what the pixels are when no hold is left
  std::int16_t holds_ = 0;
  std::int32_t changes_ = 0;
};

// Holds a picture's pixels for its lifetime (see Pict::holdPixels); the
// picture must outlive it.
class PictHold {
 public:
  explicit PictHold(Pict* pict) : pict_(pict) {
    if (pict_) pict_->holdPixels();
  }
  ~PictHold() {
    if (pict_) pict_->releasePixels();
  }
  PictHold(const PictHold&) = delete;
  PictHold& operator=(const PictHold&) = delete;

 private:
  Pict* pict_;
};

// A picture with the palette to save with its pixels.
class PalettedPict : public Pict {
 public:
  PalettedPict() = default;
  PalettedPict(std::int32_t width, std::int32_t height, QuadPalette* palette);
  ~PalettedPict() override;
  PalettedPict(const PalettedPict&) = delete;
  PalettedPict& operator=(const PalettedPict&) = delete;

  void destroy(int flags) override;
  QuadPalette* palette() const { return palette_; }

 private:
  void dropPalette();
  QuadPalette* palette_ = nullptr;
};

// Row bytes and rows that setSize lays out for a size.
struct PictLayout {
  std::int64_t rowBytes;
  std::int64_t rows;
};
PictLayout Pict_layoutFor(std::int32_t width, std::int32_t height);

// Adds a signed delta to every byte, modulo 256 per byte (no carry reaches
// the next byte); answers the end of the buffer.
std::uint8_t* Bytes_AddDelta(std::uint8_t* buffer, std::size_t length, int delta);
