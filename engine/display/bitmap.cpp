#include "engine/display/bitmap.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/display/lzh2_decoder.h"
#include "engine/display/palette_value.h"
#include "engine/display/wingpict.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/system.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/startup.h"

// ---- the base -------------------------------------------------------------------

Bitmap::Bitmap() : Bitmap(PictPoint{0, 0}) {}

Bitmap::Bitmap(PictPoint size) : Canvas(Rect{0, 0, std::max(size.x, 0) - 1, std::max(size.y, 0) - 1}) {}

const TypeRecord* Bitmap::typeRecord() { return EngineType<"Bitmap base">(); }

void Bitmap::setFrap(const RefPtr<Frap>&) {
  Errors_Fatal("This type of bitmap doesn't support palette changing.");
}

int Bitmap::advance(std::int32_t) { return 0; }

void Bitmap::frapFor(RefPtr<Frap>& out, std::int32_t) { frap(out); }

void Bitmap::pictureFor(RefPtr<Pict>& out, std::int32_t) { picture(out); }

void Bitmap::setFrapValue(const RefPtr<Frap>& holder) {
  // our own reference: the substitution may drop the holder's
  const RefPtr<Frap> copy(holder);
  setFrap(copy);
}

std::int32_t Bitmap::levelFor(std::int32_t) { return version_; }

void Bitmap::refresh() {}

// ---- the bit canvas ----------------------------------------------------------------

namespace {
PictPoint Grown(PictPoint size) {
  return PictPoint{std::max<std::int32_t>(size.x, 0), std::max<std::int32_t>(size.y, 0)};
}
}  // namespace

BitCan::BitCan(PictPoint size, Frap* frap, bool onScreen) : Bitmap(Grown(size)), onScreen_(onScreen) {
  frap_ = frap;
  const PictPoint s = Grown(size);
  if (onScreen) {
    picture_ = new WinGPict(s.x, s.y);
  } else {
    picture_ = new Pict(s.x, s.y);
  }
}

void BitCan::destroy(int flags) {
  frap_ = nullptr;
  picture_ = nullptr;
  Bitmap::destroy(flags);
}

const TypeRecord* BitCan::typeRecord() { return EngineType<"BitCan">(); }

void BitCan::setSize(PictPoint size) {
  Canvas::setSize(size);
  if (picture_) picture_->setSize(Grown(size).x, Grown(size).y);
}

void BitCan::picture(RefPtr<Pict>& out) { out = picture_; }

void BitCan::frap(RefPtr<Frap>& out) { out = frap_; }

void BitCan::setPalette(const VgaPalette& colours) {
  frap_ = new PaletteFrap(colours);
  raiseVersion();
}

// ---- the picture of a file --------------------------------------------------------

namespace {

// The table takes keys of limited length; a longer name (no file can have
// one) gives a picture of its own.
bool Registrable(const HeapString& name) { return name.length() <= Assoc::kMaxKeyLength; }

}  // namespace

BitmapFilePict::BitmapFilePict(const char* fileName, bool shared)
    : fileName_(fileName ? fileName : ""), shared_(shared && Registrable(fileName_)) {
  if (shared_) FileNameAssoc_set(fileName_.c_str(), this);
}

BitmapFilePict::~BitmapFilePict() {
  // only when the table still names this picture
  if (shared_ && FileNameAssoc_find(fileName_.c_str()) == this) FileNameAssoc_remove(fileName_.c_str());
}

void BitmapFilePict::takePixels(Pict& decoded) {
  // Read again after a purge: the file gives back the pixels, while the
  // transparency may have been set since by a picture showing them.
  const std::int32_t own = transparent;
  takeOver(decoded);
  if (read_) transparent = own;
  read_ = true;
  setPixelsRemovable(true);
}

BitmapFilePict* BitmapFilePict_Get(const char* fileName) {
  const char* name = fileName ? fileName : "";
  if (std::strlen(name) > static_cast<std::size_t>(Assoc::kMaxKeyLength))
    return new BitmapFilePict(name, false);
  void* found = FileNameAssoc_find(name);
  if (!found) return new BitmapFilePict(name, true);
  // The table also names image files and font data by their files: every
  // object in it is a pool object that starts with its RefObject part.
  if (auto* pict = dynamic_cast<BitmapFilePict*>(static_cast<RefObject*>(found))) return pict;
  // another kind of object holds the name: a picture of our own
  return new BitmapFilePict(name, false);
}

Frap* Bitmap_fileFrap(const FilePalette& palette, const char* fileName) {
  if (palette.named()) {
    if (std::strncmp(palette.name(), "+WINFIX+", 8) == 0) return Frap_SystemColors();
    return SharedFrap_LoadFor(palette.name(), palette.checksum(), palette.colours(), palette.reducedColours(),
                              fileName);
  }
  const VgaPalette full(palette.colours(), palette.colourTable());
  const VgaPalette reduced(palette.reducedColours(), palette.reducedTable());
  return SharedFrap_Find(full, reduced, palette.entries(), palette.setMask(), nullptr);
}

void Bitmap_checkSubstitute(const Frap* own, const Frap* offered, const char* fileName) {
  const std::int32_t ownCount = own ? own->fullColors() : 0;
  const std::int32_t offeredCount = offered ? offered->fullColors() : 0;
  if (ownCount == 0 || offeredCount >= ownCount) return;
  Errors_FatalSeeLog("See zul.log for details.",
                     std::string("The pallete being substituted for ") + (fileName ? fileName : "") +
                         " has only " + std::to_string(offeredCount) +
                         " full colors,\nbut it must have at least " + std::to_string(ownCount) + ".\n");
}

int loadBitmapFile(BitmapFilePict& pict, bool quiet) {
  if (pict.hasBlock()) return 1;
  RefPtr<FilePict> file(new FilePict);
  const std::int16_t status = LzH2_loadPicture(*file, pict.fileName().c_str());
  if (status != kLzH2Ok) {
    if (quiet) return 0;
    const std::string text = "Error " + std::to_string(status) + " loading bitmap file";
    const char* words = LzH2_statusWords(status, true);
    Errors_FatalWithDetail(text.c_str(), pict.fileName().c_str(),
                           *words ? std::string("the picture file is ") + words : std::string());
  }
  if (!pict.fileFrap()) pict.setFileFrap(Bitmap_fileFrap(file->palette, pict.fileName().c_str()));
  pict.takePixels(*file);
  return 1;
}

// ---- the bitmap of a file ---------------------------------------------------------

BitmapFile::BitmapFile(const char* fileName) : pict_(BitmapFilePict_Get(fileName)) {}

void BitmapFile::destroy(int flags) {
  pict_ = nullptr;
  currentFrap_ = nullptr;
  Bitmap::destroy(flags);
}

const TypeRecord* BitmapFile::typeRecord() { return EngineType<"Bitmap file">(); }

void BitmapFile::picture(RefPtr<Pict>& out) {
  if (!pict_->hasBlock()) loadBitmapFile(*pict_, false);
  if (!currentFrap_) currentFrap_ = pict_->fileFrap();
  out = pict_.get();
}

bool BitmapFile::isTransparent() {
  RefPtr<Frap> known;
  frap(known);
  return pict_->transparent != 0;
}

void BitmapFile::frap(RefPtr<Frap>& out) {
  if (!currentFrap_) {
    RefPtr<Pict> loaded;
    picture(loaded);
  }
  out = currentFrap_;
}

void BitmapFile::setFrap(const RefPtr<Frap>& frap) {
  if (!pict_->fileFrap()) loadBitmapFile(*pict_, false);
  Bitmap_checkSubstitute(pict_->fileFrap(), frap.get(), pict_->fileName().c_str());
  currentFrap_ = frap;
  raiseVersion();
}

std::int32_t BitmapFile::levelFor(std::int32_t) {
  // the picture is shared by every bitmap of the file: a change made in
  // place through any of them shows in all
  return version() + (pict_ ? pict_->changes() : 0);
}

void BitmapFile::refresh() {
  // Dropping ours first lets a picture nobody else holds go, so that the
  // file is read anew.
  const std::string name = pict_->fileName().c_str();
  pict_ = nullptr;
  pict_ = BitmapFilePict_Get(name.c_str());
}

// ---- two sizes ------------------------------------------------------------------

namespace {

std::int32_t MainLoopFrame() { return MainLoop_frameCounter(); }

struct CmsClock {
  Bitmap_FrameCounter counter = &MainLoopFrame;
  std::int32_t lastSeen = -1;
  std::uint32_t frameTime = 0;
};

CmsClock& Clock() {
  static CmsClock clock;
  return clock;
}

// The same path with its last three characters replaced by "CMP".
std::string FullName(const char* fileName) {
  std::string name = fileName ? fileName : "";
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "CMP");
  return name;
}

}  // namespace

void CmsBitmap_setFrameCounter(Bitmap_FrameCounter counter) {
  Clock().counter = counter ? counter : &MainLoopFrame;
}

void CmsBitmap_resetForTesting() { Clock() = CmsClock(); }

CmsBitmap::CmsBitmap(const char* fileName)
    : BitmapFile(fileName), fullPict_(BitmapFilePict_Get(FullName(fileName).c_str())) {
  if (System_UsableMemory() < kLowMemory) smallHeight_ = kNeverFull;
}

void CmsBitmap::destroy(int flags) {
  fullPict_ = nullptr;
  BitmapFile::destroy(flags);
}

const TypeRecord* CmsBitmap::typeRecord() { return EngineType<"Two-size bitmap file">(); }

bool CmsBitmap::wantsFull(std::int32_t height) {
  if (smallHeight_ == 0) {
    RefPtr<Pict> small;
    BitmapFile::picture(small);
    smallHeight_ = pict_->height();
  }
  if (smallHeight_ >= height) return false;
  CmsClock& clock = Clock();
  const std::int32_t frame = clock.counter();
  if (frame != clock.lastSeen) {
    clock.lastSeen = frame;
    clock.frameTime = Timer_now();
  }
  if (lastFrame_ == frame) return answer_;
  bool purged = false;
  if (fullLoaded_ && !fullPict_->hasBlock()) {
    fullLoaded_ = false;
    purged = true;
  }
  // wrapping difference: the frame counter may run past its largest value
  const bool follows = static_cast<std::int32_t>(static_cast<std::uint32_t>(frame) -
                                                 static_cast<std::uint32_t>(lastFrame_)) == 1;
  if (!follows || purged) deadline_ = clock.frameTime + kWaitMs;
  // the clock wraps too: compare by difference
  const bool waited = static_cast<std::int32_t>(clock.frameTime - deadline_) >= 0;
  answer_ = fullLoaded_ || (follows && waited);
  lastFrame_ = frame;
  return answer_;
}

bool CmsBitmap::fullAvailable() {
  // a picture that has pixels counts as loaded
  if (loadBitmapFile(*fullPict_, true)) {
    fullLoaded_ = true;
    return true;
  }
  smallHeight_ = kNeverFull;
  return false;
}

void CmsBitmap::picture(RefPtr<Pict>& out) {
  if (wantsFull(wantedHeight_) && fullAvailable()) {
    out = fullPict_.get();
    return;
  }
  BitmapFile::picture(out);
}

void CmsBitmap::frap(RefPtr<Frap>& out) {
  if (wantsFull(wantedHeight_) && fullAvailable()) {
    out = fullPict_->fileFrap();
    return;
  }
  BitmapFile::frap(out);
}

void CmsBitmap::setFrap(const RefPtr<Frap>&) {}

void CmsBitmap::frapFor(RefPtr<Frap>& out, std::int32_t height) {
  wantedHeight_ = height;
  frap(out);
}

void CmsBitmap::pictureFor(RefPtr<Pict>& out, std::int32_t height) {
  wantedHeight_ = height;
  picture(out);
}

std::int32_t CmsBitmap::levelFor(std::int32_t height) {
  if (height != 0) wantedHeight_ = height;
  // 0 asks about the height the bitmap was last asked to be drawn at, so
  // that a picture drawn tall sees the switch to the full picture; changes
  // made in place to either picture count too
  const std::int32_t changes =
      version() - 1 + (pict_ ? pict_->changes() : 0) + (fullPict_ ? fullPict_->changes() : 0);
  return (wantsFull(wantedHeight_) ? 2 : 1) + 2 * changes;
}

// ---- opening --------------------------------------------------------------------

Bitmap* Bitmap_Open(const char* fileName) {
  const char* name = fileName ? fileName : "";
  const std::size_t n = std::strlen(name);
  const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  if (n >= 5 && name[n - 4] == '.' && upper(name[n - 3]) == 'C' && upper(name[n - 2]) == 'M' &&
      upper(name[n - 1]) == 'S')
    return new CmsBitmap(name);
  return new BitmapFile(name);
}
