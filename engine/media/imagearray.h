// Image arrays: an LzH2 movie file read as a set of numbered pictures. Every
// array stands on one image file, shared by file name, that holds the
// file's frame source while it is open; only a few image files are open at
// once and the least recently used one is closed first. Item n of an array
// is frame n as a bitmap value, decoded when it is first drawn.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/display/bitmap.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/framesource.h"
#include "engine/foundation/heapstring.h"
#include "engine/runtime/objects.h"

class PaletteValue;

// Built-in property ids of image arrays (besides the bitmap ones).
namespace imagearrayid {
constexpr std::int16_t kCacheSize = -22;
}  // namespace imagearrayid

class ImageFile : public RefObject {
 public:
  // The limit on open image files before a script changes it.
  static constexpr int kDefaultCacheSize = 10;

  // The registered image file of that name, or a new closed one.
  static ImageFile* findOrCreate(const char* name);

  void destroy(int flags) override;

  // The open frame source, opened first when closed (after closing the least
  // recently used file when the limit is reached); the file becomes the
  // most recently used. A file that cannot be opened ends the program.
  FrameSource* source();
  // Releases the source (when open) and, unless `keepFrap`, the frap.
  void close(bool keepFrap);
  bool isOpen() const { return source_.get() != nullptr; }
  // Raised every time the file is opened: a saved decoding position made
  // under an earlier opening must be restored before decoding on.
  std::uint32_t opening() const { return opening_; }

  // The palette requirement of the file (made on first need), or the one
  // set in its place.
  Frap* frap();
  void setFrap(Frap* frap) { frap_ = frap; }
  PictPoint size();
  std::int32_t frameCount();
  bool isDeltaMovie();
  bool isTransparent();
  const HeapString& name() const { return name_; }

  // False (current message set) for n <= 0; else closes files while more
  // than n are open and n becomes the limit.
  static bool setCacheSize(std::int32_t n);
  static std::int32_t cacheSize();
  static int openCount();
  // Closes every open image file (at shutdown).
  static void closeAll();
  // Every open file closed and the limit back to its default (tests).
  static void resetForTesting();

 private:
  explicit ImageFile(const char* name);
  ~ImageFile() override = default;
  void known();
  void unlinkOpen();
  void linkFirst();

  HeapString name_;
  RefPtr<FrameSource> source_;
  RefPtr<Frap> frap_;
  PictPoint size_{};
  std::int32_t frameCount_ = -1;
  bool delta_ = false;
  bool transparent_ = false;
  bool registered_ = false;
  std::uint32_t opening_ = 0;
  ImageFile* prev_ = nullptr;
  ImageFile* next_ = nullptr;
};

class ImageArray : public ThingValue {
 public:
  explicit ImageArray(const char* fileName);
  ImageArray(const ImageArray& other);
  ~ImageArray() override;

  void destroy(int flags) override;

  ImageFile* file() const { return file_.get(); }
  std::int32_t paletteChanges() const { return paletteChanges_; }
  // Natives 3 and 4: the palette value dropped and the file closed.
  void close();

  Entry* firstEntry() override;
  // The frames are read-only and made on demand: keeping the array opens
  // nothing.
  bool carriesWatchDown() override { return false; }
  void appendEntry(Entry* entry) override;
  void prependEntry(Entry* entry) override;
  void appendEntriesOf(Thing* other) override;
  Entry* findEntry(int n, std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* findNamedEntry(std::int16_t nameId) override;
  int countEntries(std::int16_t nameId, std::int16_t typeNumber) override;
  void removeAllEntries() override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

  // The item the entry stands for (0 when it is not one of this array's).
  std::int32_t indexOf(const Entry* entry) const;
  // The palette property's setter: the palette check with the file's name,
  // then the file keeps the new frap.
  void setPalette(Frap* frap);

 private:
  void releaseEntries();

  RefPtr<ImageFile> file_;
  RefPtr<PaletteValue> palette_;
  std::int32_t paletteChanges_ = 0;
  // The cached element entries (counted), in pool memory like the array.
  struct Slot {
    std::int32_t index;
    Entry* entry;
  };
  Slot* entries_ = nullptr;
  std::int32_t entryCount_ = 0;
  std::int32_t entryCapacity_ = 0;
};

// Frame n of an image array, decoded on demand; `advance` reads the frames
// after it in order (the only way on through a linear movie).
class ImageFrameBitmap : public Bitmap {
 public:
  ImageFrameBitmap(ImageArray* array, std::int32_t n);
  ~ImageFrameBitmap() override = default;

  void destroy(int flags) override;
  const TypeRecord* typeRecord() override;
  void picture(RefPtr<Pict>& out) override;
  bool isTransparent() override;
  void frap(RefPtr<Frap>& out) override;
  void setFrap(const RefPtr<Frap>& frap) override;
  // Moves on by up to k frames, never past the movie's last frame; answers
  // the number of frames moved (0 for k <= 0).
  int advance(std::int32_t k) override;
  std::int32_t levelFor(std::int32_t height) override;

  std::int32_t frameNumber() const { return n_; }
  const FrameSourceState& savedState() const { return state_; }

 private:
  // Decodes frame n into a fresh picture.
  void decode();

  std::int32_t n_;
  RefPtr<ImageArray> array_;
  RefPtr<Pict> pict_;
  RefPtr<Frap> frap_;
  FrameSourceState state_;
  std::uint32_t stateOpening_ = 0;
};

// The bitmap value of an array item.
class ImageFrame : public BitmapValue {
 public:
  explicit ImageFrame(ImageFrameBitmap* bitmap);
  ImageFrame(const ImageFrame& other) = default;
  Thing* copy() override;
};

const TypeRecord* Types_imageArray();
const TypeRecord* Types_imageFrame();
const TypeRecord* Types_imageFrameBitmap();

// The image-array group's natives, loaders and readers.
void ImageArrays_registerNatives();
