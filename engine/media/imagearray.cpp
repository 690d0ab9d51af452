/*
 * Presents the frames of a movie file as read-only array items that are decoded only when their
 * pixels are asked for. Looking up an item builds its entry, frame value and bitmap once and
 * caches them; the bitmap then borrows the decoder from the shared image file, seeks or steps in
 * it, and saves the decoder's state for later. Open files sit on one program-wide list, and asking
 * a file for its source both opens it and moves it to the front. Since a file can be closed
 * between two uses of a frame, a bitmap compares opening numbers before it decodes on.
 */
#include "engine/media/imagearray.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "engine/display/lzh2.h"
#include "engine/display/palette_value.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/xfcache.h"
#include "engine/media/qtlib.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/typetable.h"

namespace {

const char kNoAppend[] = "Can't append to a Image Array";
const char kReadOnly[] = "Image array elements are read-only.\n";

// Ends the run on a frames file's failed status: the report goes to the log,
// the terminal's line has it with what the status says of the file.
[[noreturn]] void FatalWithStatus(const char* text, const std::string& report, std::int16_t status) {
  const std::string words = LzH2_statusWords(status);
  Errors_FatalSeeLog(text, report + "\n", words.empty() ? report : report + " (" + words + ")");
}

// The open image files, most recently used first.
struct OpenFiles {
  // Head of a list threaded through the files' own prev_ and next_. The pointers are not counted,
  // so a file must leave the list before it goes away; destroy sees to that through close.
  ImageFile* first = nullptr;
  // Changed only where a source is opened or released. linkFirst and unlinkOpen leave it alone, so
  // moving a file to the front keeps it right.
  int count = 0;
  std::int32_t limit = ImageFile::kDefaultCacheSize;
};
OpenFiles& Open() {
  static OpenFiles open;
  return open;
}

// A null, empty or overlong name never enters the table; a name of exactly kMaxKeyLength
// characters still does.
bool Registrable(const HeapString& name) {
  const char* s = name.c_str();
  return s && *s && std::char_traits<char>::length(s) <= static_cast<std::size_t>(Assoc::kMaxKeyLength);
}

// A frame's picture whose pixels the memory cache may purge: those of a
// frame decoded by seeking to it, which the next use decodes again. A linear
// movie's frame past the first is reached only by decoding on from the one
// before, so once `advance` moves a frame of one its pixels stay.
class ImageFramePict : public Pict {
 public:
  explicit ImageFramePict(PictPoint size) : Pict(size) {}
  void setRemovable(bool removable) { setPixelsRemovable(removable); }
};

// Element entries: neighbours through the array's find; nothing may be
// stored, removed or added.
class ImageArrayElementHandler final : public EntryHandler {
 public:
  static ImageArray* arrayOf(Entry* e) { return dynamic_cast<ImageArray*>(e->container()); }
  // Steps by item number, not by place in the cache, which is in order of first lookup: with items
  // 5 and 2 cached in that order, the entry after 5 is 6. Walking makes entries as it goes, and a
  // step to 0 or past the last frame ends in findEntry's null.
  static Entry* neighbour(Entry* e, std::int32_t step) {
    ImageArray* a = arrayOf(e);
    const std::int32_t i = a ? a->indexOf(e) : 0;
    if (i <= 0) return nullptr;
    return a->findEntry(i + step, 0, 0);
  }
  Entry* nextEntry(Entry* e) override { return neighbour(e, 1); }
  Entry* previousEntry(Entry* e) override { return neighbour(e, -1); }
  bool replaceValue(Entry*, Thing*) override {
    Engine_setCurrentMessage(kReadOnly);
    return false;
  }
  bool detach(Entry*) override {
    Engine_setCurrentMessage(kReadOnly);
    return false;
  }
  bool addAfter(Entry*, Entry*) override {
    Engine_setCurrentMessage(kNoAppend);
    return false;
  }
  bool addBefore(Entry*, Entry*) override {
    Engine_setCurrentMessage(kNoAppend);
    return false;
  }
};

// The handler has no state, so one static object serves the entries of all arrays and outlives
// each of them.
ImageArrayElementHandler& ElementHandler() {
  static ImageArrayElementHandler h;
  return h;
}

}  // namespace

const TypeRecord* Types_imageArray() { return EngineType<"ImageArray">(); }
const TypeRecord* Types_imageFrame() { return EngineType<"ImageFrame">(); }
const TypeRecord* Types_imageFrameBitmap() { return EngineType<"ImageFrameBitmap">(); }

// ---- image files ---------------------------------------------------------------------------

ImageFile::ImageFile(const char* name) : name_(name ? name : "") {
  // Here the flag says only that the name was suitable and a set was made; findOrCreate looks the
  // name up again and clears the flag when a different object answers.
  registered_ = Registrable(name_);
  if (registered_) FileNameAssoc_set(name_.c_str(), this);
}

ImageFile* ImageFile::findOrCreate(const char* name) {
  const char* n = name ? name : "";
  // The same bounds as in Registrable: a name that could not have been registered skips the
  // lookup, so each request for it makes a separate file.
  if (std::char_traits<char>::length(n) <= static_cast<std::size_t>(Assoc::kMaxKeyLength) && *n) {
    // the table also names bitmap-file pictures and font data
    if (auto* file = dynamic_cast<ImageFile*>(static_cast<RefObject*>(FileNameAssoc_find(n)))) return file;
  }
  // Nothing is read yet. A file that is missing or damaged shows only when its size, frame count,
  // palette or a frame is first needed.
  auto* file = new ImageFile(n);
  // another kind of object holds the name: this file is not shared
  if (file->registered_ && FileNameAssoc_find(n) != file) file->registered_ = false;
  return file;
}

void ImageFile::destroy(int flags) {
  // Comes first because the open list holds a plain pointer to this file.
  close(false);
  // The name is removed only while it still leads here; otherwise the entry of another object
  // would be lost.
  if (registered_ && FileNameAssoc_find(name_.c_str()) == this) FileNameAssoc_remove(name_.c_str());
  registered_ = false;
  RefObject::destroy(flags);
}

// The file must not be on the list already: linking the head again would make it its own
// successor, and walks to the end of the list would not finish.
void ImageFile::linkFirst() {
  OpenFiles& o = Open();
  prev_ = nullptr;
  next_ = o.first;
  if (o.first) o.first->prev_ = this;
  o.first = this;
}

// Does no harm to a file that is not on the list, since its links are null and it is not the head.
// The links are cleared last because the neighbours and the head are set from them.
void ImageFile::unlinkOpen() {
  OpenFiles& o = Open();
  if (prev_) prev_->next_ = next_;
  if (next_) next_->prev_ = prev_;
  if (o.first == this) o.first = next_;
  prev_ = next_ = nullptr;
}

// The pointer returned is borrowed: it lasts until this file is closed, which a later source()
// call on another file can bring about. Callers therefore ask again for each operation and do not
// keep it.
FrameSource* ImageFile::source() {
  OpenFiles& o = Open();
  if (source_) {
    if (o.first != this) {
      unlinkOpen();
      linkFirst();
    }
    return source_.get();
  }
  // Room is made before opening, so the count does not pass the limit: with 10 open and a limit of
  // 10, one file is closed and the count is 10 again afterwards.
  while (o.count >= o.limit && o.first) {
    ImageFile* oldest = o.first;
    while (oldest->next_) oldest = oldest->next_;
    // The frap is kept, so a palette set by a script survives being closed for lack of room.
    oldest->close(true);
  }
  RefPtr<FrameSource> opened(new FrameSource(name_.c_str()));
  if (opened->status() != 0)
    FatalWithStatus("Error: see zul.log for details",
                    "Error " + std::to_string(opened->status()) + " loading movie file " + name_.c_str(),
                    opened->status());
  source_ = opened;
  // Tells the bitmaps that a state they saved belongs to an earlier source object.
  ++opening_;
  // Taken at the first opening only; -1 means not known yet. The values outlive the source, so
  // size and count can be answered while the file is closed. A negative count is stored as 0, as
  // it would otherwise look unknown.
  if (frameCount_ < 0) {
    frameCount_ = std::max<std::int32_t>(0, source_->frameCount());
    size_ = source_->frameSize();
    delta_ = source_->isDeltaMovie();
    transparent_ = source_->isTransparent();
  }
  linkFirst();
  ++o.count;
  return source_.get();
}

// May be called on a closed file: the list and the count are then left alone, and only the frap
// can go.
void ImageFile::close(bool keepFrap) {
  if (source_) {
    unlinkOpen();
    --Open().count;
    source_ = nullptr;
  }
  if (!keepFrap) frap_ = nullptr;
}

// Opens the file only if it was never opened. Later calls neither reopen it nor change its place
// in the order of use.
void ImageFile::known() {
  if (frameCount_ < 0) source();
}

// A null frap means not made yet, so it is built from the file's palette, opening the file if
// necessary. For a file without a palette it stays null and the next call looks again.
Frap* ImageFile::frap() {
  if (!frap_) {
    FrameSource* s = source();
    if (const FilePalette* palette = s->palette()) frap_ = Bitmap_fileFrap(*palette, name_.c_str());
  }
  return frap_.get();
}

PictPoint ImageFile::size() {
  known();
  return size_;
}

std::int32_t ImageFile::frameCount() {
  known();
  return frameCount_;
}

bool ImageFile::isDeltaMovie() {
  known();
  return delta_;
}

bool ImageFile::isTransparent() {
  known();
  return transparent_;
}

bool ImageFile::setCacheSize(std::int32_t n) {
  if (n <= 0) {
    Engine_setCurrentMessage("CacheSize must be greater than 0");
    return false;
  }
  OpenFiles& o = Open();
  // Strictly greater, unlike the test in source(), because nothing is about to be opened: going
  // from 5 open files to a limit of 3 closes two. A refused value returns earlier and leaves the
  // old limit in place.
  while (o.count > n && o.first) {
    ImageFile* oldest = o.first;
    while (oldest->next_) oldest = oldest->next_;
    oldest->close(true);
  }
  o.limit = n;
  return true;
}

std::int32_t ImageFile::cacheSize() { return Open().limit; }
int ImageFile::openCount() { return Open().count; }

void ImageFile::closeAll() {
  OpenFiles& o = Open();
  while (o.first) o.first->close(true);
}

void ImageFile::resetForTesting() {
  closeAll();
  Open().limit = kDefaultCacheSize;
}

// ---- image arrays --------------------------------------------------------------------------

ImageArray::ImageArray(const char* fileName)
    : ThingValue(Types_imageArray()), file_(ImageFile::findOrCreate(fileName)) {}

// The copy shares the file and the palette value but starts with an empty entry cache, because an
// entry is attached to one container. Its frames are therefore bitmaps of their own, and advancing
// one does not move the original's.
ImageArray::ImageArray(const ImageArray& other)
    : ThingValue(other),
      file_(other.file_),
      palette_(other.palette_),
      paletteChanges_(other.paletteChanges_) {}

ImageArray::~ImageArray() { releaseEntries(); }

void ImageArray::destroy(int flags) {
  // The destructor does this as well; whichever comes second finds no cache and returns at once.
  releaseEntries();
  palette_ = nullptr;
  file_ = nullptr;
  ThingValue::destroy(flags);
}

void ImageArray::releaseEntries() {
  Slot* held = entries_;
  const std::int32_t count = entryCount_;
  const std::int32_t capacity = entryCapacity_;
  // The members are emptied before any entry is released, so code reached through a release sees
  // an array without cached entries and not a half-freed one.
  entries_ = nullptr;
  entryCount_ = entryCapacity_ = 0;
  if (!held) return;
  for (std::int32_t i = 0; i < count; ++i) {
    Entry* e = held[i].entry;
    // an entry the collector swept first is not touched again
    if (e->refCount > 0 && e->container() == this) e->attach(nullptr, EntryHandler_unattached());
    // Gives back the reference taken in findEntry.
    RefObject::release(e);
  }
  // The size must be that of the allocation, which is the capacity and not the number of slots in
  // use.
  MemPool::free(held, static_cast<std::size_t>(capacity) * sizeof(Slot));
}

// The file is shared, so this closes it and drops its frap for every array on it. Cached entries
// stay, and the next decoding opens the file again.
void ImageArray::close() {
  palette_ = nullptr;
  if (file_) file_->close(false);
}

Entry* ImageArray::firstEntry() { return findEntry(1, 0, 0); }

void ImageArray::appendEntry(Entry*) { Engine_setCurrentMessage(kNoAppend); }
void ImageArray::prependEntry(Entry*) { Engine_setCurrentMessage(kNoAppend); }
void ImageArray::appendEntriesOf(Thing*) { Engine_setCurrentMessage(kNoAppend); }
void ImageArray::removeAllEntries() { Engine_setCurrentMessage(kReadOnly); }

// Frames have no names, so asking for a named entry counts none; a type number of 0 accepts them
// all. Counting opens the file if it was never opened.
int ImageArray::countEntries(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId != 0) return 0;
  if (typeNumber != 0 && !TypeRecord_IsATypeNumber(Types_imageFrame(), typeNumber)) return 0;
  return file_ ? file_->frameCount() : 0;
}

Entry* ImageArray::findEntry(int n, std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId != 0) return nullptr;
  if (typeNumber != 0 && !TypeRecord_IsATypeNumber(Types_imageFrame(), typeNumber)) return nullptr;
  if (!file_ || n < 1 || n > file_->frameCount()) return nullptr;
  // The cache is searched by item number, so asking for an item again gives the same entry, with
  // whatever its bitmap has decoded or advanced to.
  for (std::int32_t i = 0; i < entryCount_; ++i)
    if (entries_[i].index == n) return entries_[i].entry;
  if (entryCount_ == entryCapacity_) {
    // Capacity goes 0, 8, 16, 32 and so on. If the allocation fails, the old cache is still whole,
    // since no member has been changed yet.
    const std::int32_t capacity = entryCapacity_ == 0 ? 8 : entryCapacity_ * 2;
    auto* grown = static_cast<Slot*>(
        MemPool::allocTagged(static_cast<std::size_t>(capacity) * sizeof(Slot), MemPool::kUntagged, 1));
    if (!grown) return nullptr;
    // The slots move as plain data; the references they stand for pass to the new block without
    // being counted again.
    std::copy(entries_, entries_ + entryCount_, grown);
    if (entries_) MemPool::free(entries_, static_cast<std::size_t>(entryCapacity_) * sizeof(Slot));
    entries_ = grown;
    entryCapacity_ = capacity;
  }
  // The bitmap holds a counted reference to the array, so a frame kept elsewhere keeps the array
  // and its file. The slot's number does not follow the bitmap: after an advance, item 1 is still
  // found as 1 though it shows a later frame.
  RefPtr<ImageFrameBitmap> bitmap(new ImageFrameBitmap(this, n));
  RefPtr<Thing> frame(new ImageFrame(bitmap.get()));
  auto* e = new Entry(frame.get());
  e->addRef();
  e->attach(this, &ElementHandler());
  entries_[entryCount_++] = Slot{n, e};
  return e;
}

Entry* ImageArray::findNamedEntry(std::int16_t) { return nullptr; }

// Answers the item number and not the slot; 0 is free to mean "not found" because items start at
// 1.
std::int32_t ImageArray::indexOf(const Entry* entry) const {
  for (std::int32_t i = 0; i < entryCount_; ++i)
    if (entries_[i].entry == entry) return entries_[i].index;
  return 0;
}

void ImageArray::setPalette(Frap* frap) {
  if (!file_) return;
  // The check compares the new frap with the one in force, so it has to run before the file takes
  // the new one.
  Bitmap_checkSubstitute(file_->frap(), frap, file_->name().c_str());
  file_->setFrap(frap);
  // Dropped so that the next read of the property builds a value from the new frap.
  palette_ = nullptr;
  // Enters levelFor of this array's frames, whose level thus changes though their own version does
  // not.
  ++paletteChanges_;
}

namespace {

void SetCacheSize(RefObject*, std::int16_t, RefObject* value) {
  auto* q = dynamic_cast<Quantity*>(static_cast<Thing*>(value));
  if (!q) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  const std::int64_t n = q->integer();
  // Clamped before narrowing: 4294967301 would otherwise become 5 and be accepted. Large negative
  // values stay negative and are refused.
  ImageFile::setCacheSize(static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX)));
}

void SetArrayPalette(RefObject* owner, std::int16_t, RefObject* value) {
  auto* palette = dynamic_cast<PaletteValue*>(value);
  if (!palette) {
    Thing::checkType(dynamic_cast<Thing*>(value), Types_palette());
    return;
  }
  if (auto* a = dynamic_cast<ImageArray*>(owner)) a->setPalette(palette->frap());
}

// Must list the same ids as the switch in getBuiltinProperty; an id added only there would go to
// ThingValue::getMember instead.
bool IsArrayProperty(std::int16_t id) {
  return id == kBitmapFileNameId || id == kBitmapWidthId || id == kBitmapHeightId || id == kBitmapSizeId ||
         id == kBitmapPaletteId || id == imagearrayid::kCacheSize;
}

}  // namespace

Entry* ImageArray::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (IsArrayProperty(nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* ImageArray::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  // Stays in place for the properties that cannot be set; only the cache size and the palette put
  // their own setter here.
  BuiltinRoutine routine = &Builtins_ConstantRoutine;
  if (!file_) return ThingValue::getBuiltinProperty(nameId);
  switch (nameId) {
    case kBitmapFileNameId:
      v = ScriptText_new(file_->name().c_str());
      break;
    case kBitmapWidthId:
      v = NumberValue_NewInteger(file_->size().x);
      break;
    case kBitmapHeightId:
      v = NumberValue_NewInteger(file_->size().y);
      break;
    case kBitmapSizeId: {
      const PictPoint s = file_->size();
      // Coordinates take the pixel value shifted up by 8 bits: a width of 320 is passed as 81920.
      v = Coordinate2D_New(s.x << 8, s.y << 8);
      break;
    }
    case imagearrayid::kCacheSize:
      // This is the program-wide limit, so setting it through one array applies to all image
      // files.
      v = NumberValue_NewInteger(ImageFile::cacheSize());
      routine = &SetCacheSize;
      break;
    case kBitmapPaletteId:
      // Built on first request and kept, so repeated reads give the same palette value until
      // setPalette or close drops it. A file without a palette leaves v null and falls through to
      // the base class.
      if (!palette_) {
        if (Frap* f = file_->frap()) palette_ = new PaletteValue(f);
      }
      v = palette_.get();
      routine = &SetArrayPalette;
      break;
    default:
      break;
  }
  if (!v) return ThingValue::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void ImageArray::describe(std::ostream& out, int indent) {
  out << className() << " {\n";
  const PictPoint s = file_ ? file_->size() : PictPoint{};
  Describe_Indent(out, indent + 4);
  out << "FILE: " << (file_ ? file_->name().c_str() : "") << "\n";
  Describe_Indent(out, indent + 4);
  out << "SIZE: " << s.x << ", " << s.y << "\n";
  Describe_Indent(out, indent + 4);
  out << "FRAMECOUNT: " << (file_ ? file_->frameCount() : 0) << "\n";
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* ImageArray::copy() {
  auto* a = new ImageArray(*this);
  return a;
}

// Compares the file objects and not their names: two arrays on unregistered files differ even when
// the names are equal.
bool ImageArray::sameValue(Thing* other) {
  auto* o = dynamic_cast<ImageArray*>(other);
  return o && o->file_.get() == file_.get();
}

// ---- frames --------------------------------------------------------------------------------

ImageFrameBitmap::ImageFrameBitmap(ImageArray* array, std::int32_t n)
    : Bitmap(array && array->file() ? array->file()->size() : PictPoint{}), n_(n), array_(array) {}

void ImageFrameBitmap::destroy(int flags) {
  pict_ = nullptr;
  frap_ = nullptr;
  // The array's cached entry leads to this bitmap, which refers back to the array; letting go here
  // opens that circle. The methods that need the file then find none.
  array_ = nullptr;
  state_ = FrameSourceState();
  Bitmap::destroy(flags);
}

const TypeRecord* ImageFrameBitmap::typeRecord() { return Types_imageFrameBitmap(); }

namespace {
// Only a linear movie at an item other than 1 gets the explanation; a failure at item 1, or in any
// other movie, is reported with its status. Callers need no path for going on, since this does not
// return.
[[noreturn]] void AccessFailed(ImageFile& file, std::int32_t n, std::int16_t status) {
  const std::string name = file.name().c_str();
  if (file.isDeltaMovie() && n != 1)
    Errors_FatalSeeLog("See zul.log for details.", name + " is a linear (delta) movie and\n" +
                                                       " can only be accessed via item #1 or\n" +
                                                       " with the advance command.\n");
  FatalWithStatus("See zul.log for details.", "Error " + std::to_string(status) + " accessing " + name + ".",
                  status);
}
}  // namespace

// Without a file pict_ is left as it was, possibly null. A failed seek ends the program, so pict_
// receives only complete frames.
void ImageFrameBitmap::decode() {
  ImageFile* file = array_ ? array_->file() : nullptr;
  if (!file) return;
  FrameSource* source = file->source();
  const PictPoint size = file->size();
  RefPtr<ImageFramePict> p(new ImageFramePict(size));
  p->transparent = source->isTransparent() ? 1 : 0;
  // The hotspot is the middle, rounded down: 320 by 240 gives 160, 120.
  p->hotspotX = size.x / 2;
  p->hotspotY = size.y / 2;
  // Items count from 1 and the decoder's frames from 0, so item 1 seeks frame 0.
  const std::int16_t status = source->seekFrame(n_ - 1, p.get(), {0, 0}, 0);
  if (status != 0) AccessFailed(*file, n_, status);
  // The decoder is shared by all frames of the file; the saved state lets this one go on after
  // another has moved it.
  source->saveState(state_);
  stateOpening_ = file->opening();
  // Allowed only once the pixels are complete, so they cannot be purged while the decoder is
  // writing them.
  p->setRemovable(true);
  pict_ = p.get();
}

void ImageFrameBitmap::picture(RefPtr<Pict>& out) {
  // A picture can remain while its pixels have been purged, so both are tested. Decoding again
  // uses the current n_, which advance may have changed.
  if (!pict_ || !pict_->hasBlock()) decode();
  out = pict_;
}

bool ImageFrameBitmap::isTransparent() {
  if (pict_) return pict_->transparent != 0;
  ImageFile* file = array_ ? array_->file() : nullptr;
  return file && file->isTransparent();
}

void ImageFrameBitmap::frap(RefPtr<Frap>& out) {
  // A frap set on this frame takes precedence over the file's, also over one the array sets later.
  if (frap_) {
    out = frap_;
    return;
  }
  ImageFile* file = array_ ? array_->file() : nullptr;
  out = file ? file->frap() : nullptr;
}

void ImageFrameBitmap::setFrap(const RefPtr<Frap>& frap) {
  ImageFile* file = array_ ? array_->file() : nullptr;
  RefPtr<Frap> own;
  // Fetches the frap in force, own or the file's, for the check to compare with the new one.
  this->frap(own);
  Bitmap_checkSubstitute(own.get(), frap.get(), file ? file->name().c_str() : "");
  frap_ = frap;
  raiseVersion();
}

int ImageFrameBitmap::advance(std::int32_t k) {
  ImageFile* file = array_ ? array_->file() : nullptr;
  if (k <= 0 || !file) return 0;
  // The following frames are decoded onto these pixels, so they must be there first.
  if (!pict_ || !pict_->hasBlock()) decode();
  // The cast holds because decode is the only place that gives pict_ a picture, and it makes an
  // ImageFramePict.
  if (file->isDeltaMovie()) static_cast<ImageFramePict*>(pict_.get())->setRemovable(false);
  // the frame decodes on into these pixels: they stay meanwhile
  const PictHold hold(pict_.get());
  // Has to come before the comparison below: if the file was closed meanwhile, this call reopens
  // it and raises opening(), which is what shows that the state must be restored.
  FrameSource* source = file->source();
  // another frame (or another opening of the file) moved the decoder
  if (stateOpening_ != file->opening() || source->currentFrame() != n_ - 1) source->restoreState(state_);
  // With 10 frames, n_ at 8 and k of 5, the decoder goes from frame 7 to 9 and stops: 2 is
  // returned and n_ becomes 10.
  const std::int32_t last = file->frameCount() - 1;
  int moved = 0;
  while (moved < k && source->currentFrame() < last) {
    const std::int16_t status = source->nextFrame(pict_.get(), {0, 0}, 0, nullptr);
    if (status != 0) AccessFailed(*file, n_ + moved + 1, status);
    ++moved;
  }
  n_ = source->currentFrame() + 1;
  source->saveState(state_);
  stateOpening_ = file->opening();
  return moved;
}

// The height plays no part. Adding the two counters lets a change of either the frame's own frap
// or the array's palette show in the result.
std::int32_t ImageFrameBitmap::levelFor(std::int32_t) {
  return version() + (array_ ? array_->paletteChanges() : 0);
}

ImageFrame::ImageFrame(ImageFrameBitmap* bitmap) : BitmapValue(Types_imageFrame(), bitmap) {}

Thing* ImageFrame::copy() { return new ImageFrame(*this); }

// ---- registration --------------------------------------------------------------------------

namespace {

RefObject* ReadImageArray(DataBlock* block) {
  if (!block) return nullptr;
  // An empty path still gives an array, on an unregistered file, whereas the frame reader below
  // answers null for one.
  return new ImageArray(DataBlock_ReadPath(block).c_str());
}

RefObject* ReadImageFrame(DataBlock* block) {
  if (!block || block->size() == 0) return nullptr;
  const std::string path = DataBlock_ReadPath(block);
  // A frame read from data is a bitmap value made from the file itself and not an item of an
  // array.
  return path.empty() ? nullptr : BitmapValue_FromFile(path.c_str());
}

Thing* LoadImageArray(const char* path) { return new ImageArray(path ? path : ""); }

std::uint8_t NewFromPath(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  // The local reference keeps the new array alive while it is pushed.
  RefPtr<Thing> array(new ImageArray(path.c_str() ? path.c_str() : ""));
  return ValueStack_PushObject(array.get());
}

// While the QuickTime switch is on, the file is a movie for QuickTime.
std::uint8_t NewFromPathOrQuickTime(ExecutionContext* context) {
  // Decided before the path is read, so that only one of the two branches takes it from the
  // reader.
  if (!QuickTime_switchOn()) return NewFromPath(context);
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> name(new QtMovieName(path.c_str()));
  return ValueStack_PushObject(name.get());
}

Thing* LoadMovieFile(const char* path) {
  return QuickTime_switchOn() ? QtLib_movieFileLoader(path) : LoadImageArray(path);
}

template <bool Preload>
std::uint8_t Close(ExecutionContext* context) {
  auto* array = ValueStack_Operand<ImageArray>(0, Types_imageArray());
  if (!array) return 0;
  array->close();
  // The array keeps its file object through close, so the name is still there to preload by.
  if (Preload && array->file()) Preload_path(array->file()->name().c_str(), false);
  return context->returnNothingPop1();
}

void CloseAtExit(void*) { ImageFile::closeAll(); }

}  // namespace

void ImageArrays_registerNatives() {
  DataReaders_addPathClass("ImageArray");
  DataReaders_add("ImageArray", &ReadImageArray);
  DataReaders_addPathClass("ImageFrame");
  DataReaders_add("ImageFrame", &ReadImageFrame);
  Natives_add("ImageArray_newFromPath", &NewFromPath);
  Natives_add("ImageArray_newFromPathOrQuickTime", &NewFromPathOrQuickTime);
  // The QuickTime switch is tested at each load and not here, so it can change after registration;
  // IMA files do not depend on it.
  FileLoaders_add("MOV", &LoadMovieFile);
  FileLoaders_add("IMA", &LoadImageArray);
  Natives_add("ImageArray_close", &Close<false>);
  Natives_add("ImageArray_closeAndPreload", &Close<true>);
  // Keeps a repeated registration from adding the exit handler twice.
  static bool exitHandler = false;
  if (!exitHandler) {
    exitHandler = true;
    Diag_addExitHandler(&CloseAtExit, nullptr, 50);
  }
}
