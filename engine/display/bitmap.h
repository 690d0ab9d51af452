// Bitmaps: picture sources with a palette requirement. A bitmap answers a
// picture and a frap on demand, so that its pixels may be purged by the
// memory cache and made again. The bitmaps of compressed picture files
// ("CMP", and "CMS" with its full-size "CMP" companion) load their file on
// first use.
#pragma once

#include <cstdint>

#include "engine/display/canvas.h"
#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/foundation/heapstring.h"
#include "engine/foundation/refobject.h"

class TypeRecord;
class VgaPalette;

// The canvas's own frap holder is not used by bitmaps: they answer their
// frap through frap(out).
class Bitmap : public Canvas {
 public:
  Bitmap();
  explicit Bitmap(PictPoint size);
  ~Bitmap() override = default;

  // The type the bitmap answers to scripts ("Bitmap base" here).
  const TypeRecord* typeRecord() override;
  // A counted reference to the picture to draw.
  virtual void picture(RefPtr<Pict>& out) = 0;
  virtual bool isTransparent() = 0;
  // A counted reference to the palette requirement.
  virtual void frap(RefPtr<Frap>& out) = 0;
  // Substitutes a palette; a bitmap that cannot take one ends the program.
  virtual void setFrap(const RefPtr<Frap>& frap);
  // Moves an animated bitmap on by n steps; answers 1 when what it shows
  // changed (0 here).
  virtual int advance(std::int32_t n);
  // The frap and the picture for drawing `height` pixels tall.
  virtual void frapFor(RefPtr<Frap>& out, std::int32_t height);
  virtual void pictureFor(RefPtr<Pict>& out, std::int32_t height);
  // Takes its own reference on the holder's frap and substitutes it.
  virtual void setFrapValue(const RefPtr<Frap>& holder);
  // What the bitmap shows at that height, as a number that changes when
  // that changes (the version here).
  virtual std::int32_t levelFor(std::int32_t height);
  // Lets go of what was loaded, so that the next use reads the file again.
  virtual void refresh();

  // Starts at 1; raised by one whenever what the bitmap shows changes.
  std::int32_t version() const { return version_; }
  void raiseVersion() { ++version_; }

 private:
  std::int32_t version_ = 1;
};

// A bitmap that owns its picture and frap: the window's surface picture for
// the screen canvas, a plain picture otherwise. Its picture is never purged.
class BitCan : public Bitmap {
 public:
  // A canvas of `size` over its own picture: the window's surface picture
  // when `onScreen`, else a plain one. `frap` may be null.
  BitCan(PictPoint size, Frap* frap, bool onScreen);
  ~BitCan() override = default;

  void destroy(int flags) override;
  const TypeRecord* typeRecord() override;
  void setSize(PictPoint size) override;
  void picture(RefPtr<Pict>& out) override;
  bool isTransparent() override { return false; }
  void frap(RefPtr<Frap>& out) override;

  // The picture and the frap without a reference of their own.
  Pict* picture() const { return picture_.get(); }
  Frap* frap() const { return frap_.get(); }
  bool onScreen() const { return onScreen_; }
  std::int32_t extra() const { return extra_; }
  void setExtra(std::int32_t v) { extra_ = v; }
  // A palette frap holding a copy of the colours becomes the canvas's frap.
  void setPalette(const VgaPalette& colours);

 private:
  RefPtr<Pict> picture_;
  bool onScreen_ = false;
  std::int32_t extra_ = 0;
};

// The picture of a compressed picture file, shared by every bitmap of that
// file: registered under its file name while it lives. Its pixels are
// removable; the bitmaps reload them when the cache purged them.
class BitmapFilePict : public Pict {
 public:
  // A shared picture is registered under its file name.
  BitmapFilePict(const char* fileName, bool shared);
  ~BitmapFilePict() override;
  BitmapFilePict(const BitmapFilePict&) = delete;
  BitmapFilePict& operator=(const BitmapFilePict&) = delete;

  const HeapString& fileName() const { return fileName_; }
  // The file's own palette requirement: null until the file was read.
  Frap* fileFrap() const { return fileFrap_.get(); }
  void setFileFrap(Frap* frap) { fileFrap_ = frap; }
  // Takes the pixels of a decoded picture and marks them removable; the
  // transparency is the file's the first time only.
  void takePixels(Pict& decoded);

 private:
  HeapString fileName_;
  RefPtr<Frap> fileFrap_;
  bool shared_ = false;
  bool read_ = false;  // the file was read once
};

// The registered picture of that file, or a new one (not read yet). A name
// that the table holds for another kind of object, or that is too long to
// be a key, gives a picture that is not shared.
BitmapFilePict* BitmapFilePict_Get(const char* fileName);

// Reads the file of a picture that has no pixels: 1 when loaded or already
// loaded; 0 when the file could not be decoded and `quiet` is set. Without
// `quiet` a file that cannot be decoded ends the program ("Error <status>
// loading bitmap file" with the file name). The picture's file frap is set
// from the file's palette the first time.
// NOLINTNEXTLINE(readability-identifier-naming): the loader's name elsewhere
int loadBitmapFile(BitmapFilePict& pict, bool quiet);

// The frap of a file's palette: a named palette (the fixed system colours
// for "+WINFIX+"), or the shared frap of the file's own colours.
class FilePalette;
Frap* Bitmap_fileFrap(const FilePalette& palette, const char* fileName);
// A palette offered in place of a file's own must have at least as many
// full colours; fewer end the program with a zul.log report naming the file.
void Bitmap_checkSubstitute(const Frap* own, const Frap* offered, const char* fileName);

// The bitmap of a compressed picture file.
class BitmapFile : public Bitmap {
 public:
  explicit BitmapFile(const char* fileName);
  ~BitmapFile() override = default;

  void destroy(int flags) override;
  const TypeRecord* typeRecord() override;
  void picture(RefPtr<Pict>& out) override;
  bool isTransparent() override;
  void frap(RefPtr<Frap>& out) override;
  // Takes a palette with at least as many full colours as the file's own
  // (fewer end the program with a zul.log report).
  void setFrap(const RefPtr<Frap>& frap) override;
  // The version and the changes made in place to the file's picture.
  std::int32_t levelFor(std::int32_t height) override;
  void refresh() override;

  BitmapFilePict* filePict() const { return pict_.get(); }
  // The substituted or the file's frap; null until known.
  Frap* currentFrap() const { return currentFrap_.get(); }

 protected:
  RefPtr<BitmapFilePict> pict_;
  RefPtr<Frap> currentFrap_;
};

// A reduced picture ("CMS") shown until it has been drawn taller than
// itself for consecutive frames during one second; then the full-size
// picture of the same name with "CMP" is loaded (quietly) and shown.
class CmsBitmap : public BitmapFile {
 public:
  // The usable memory below which the full picture is never used.
  static constexpr std::int64_t kLowMemory = 2355200;
  static constexpr std::int32_t kNeverFull = 0x7FFFFFFF;
  static constexpr std::uint32_t kWaitMs = 1000;

  explicit CmsBitmap(const char* fileName);
  ~CmsBitmap() override = default;

  void destroy(int flags) override;
  const TypeRecord* typeRecord() override;
  // Whether the full picture should be shown at height h (the wait above).
  bool wantsFull(std::int32_t height);
  void picture(RefPtr<Pict>& out) override;
  void frap(RefPtr<Frap>& out) override;
  // A two-size bitmap keeps its own palettes: a substitute is ignored.
  void setFrap(const RefPtr<Frap>& frap) override;
  void frapFor(RefPtr<Frap>& out, std::int32_t height) override;
  void pictureFor(RefPtr<Pict>& out, std::int32_t height) override;
  // 2 when the full picture is wanted at h, else 1.
  std::int32_t levelFor(std::int32_t height) override;

  BitmapFilePict* fullPict() const { return fullPict_.get(); }
  bool fullLoaded() const { return fullLoaded_; }
  std::int32_t smallHeight() const { return smallHeight_; }

 private:
  // The full picture has pixels, or loads quietly; a failure stops asking.
  bool fullAvailable();

  RefPtr<BitmapFilePict> fullPict_;
  std::int32_t smallHeight_ = 0;
  std::int32_t lastFrame_ = -1000;
  std::int32_t wantedHeight_ = 0;
  std::uint32_t deadline_ = 0;
  bool answer_ = false;
  bool fullLoaded_ = false;
};

// A CmsBitmap for a name of at least 5 characters ending in ".CMS" (any
// case), else a BitmapFile; the file is not read.
Bitmap* Bitmap_Open(const char* fileName);

// Where two-size bitmaps read the frame number (the main loop's counter
// unless replaced; null puts it back). For tests.
using Bitmap_FrameCounter = std::int32_t (*)();
void CmsBitmap_setFrameCounter(Bitmap_FrameCounter counter);
// Forgets the frame last seen and its time. For tests.
void CmsBitmap_resetForTesting();
