/*
 * Implements the kinds of palette requirement and the tables through which pictures share them. A
 * frap reports its colour counts and palettes, and fillRemap turns its colour numbers into
 * hardware entries once a base is known. Colour fraps sit in one linked list and shared fraps in
 * hash buckets chosen by a checksum of their palettes. Both tables hold plain, uncounted pointers:
 * the Get and Find functions enter a frap, its destructor unlinks it, and Frap_ScanRoots marks the
 * listed ones for the memory pool. The remaining helpers number static colours, blend fades and
 * check colour counts.
 */
#include "engine/display/frap.h"

#include <cstdio>
#include <cstring>

#include "engine/foundation/diag.h"

std::uint8_t Display_frameCounter = 0;

std::string Rgba::describe() const {
  if (alpha == 0) return "Transparent";
  // Built by appending: GCC 12 takes a text put in front of a temporary
  // string for an overlapping copy (-Wrestrict).
  std::string text = "Color ";
  for (const int c : {int{red}, int{green}, int{blue}}) text.append(std::to_string(c)).append(",");
  // Drops the comma left after the last component. Red 255 with alpha 128 reads "Color
  // 255,0,0@50%", since 12800 / 255 is cut to 50.
  text.pop_back();
  if (alpha != 255) text.append("@").append(std::to_string(alpha * 100 / 255)).append("%");
  return text.substr(0, 100);
}

namespace {
std::uint32_t g_nextSerial = 0;
}  // namespace

// The stamp differs from the current counter even when it wraps: a counter of 0 gives 255. Serials
// start at 1.
Frap::Frap() : frameStamp(static_cast<std::uint8_t>(Display_frameCounter - 1)), serial(++g_nextSerial) {}

namespace {

ColorFrap* g_colourFraps = nullptr;
SharedFrap* g_buckets[kSharedFrapBuckets] = {};

// Reduces an 8-bit component to the palette's 6 bits: 255 becomes 63 and 128 becomes 32.
std::uint8_t Six(std::uint8_t c) { return static_cast<std::uint8_t>(c >> 2); }

// For a palette that is a member of a frap: it must go with the frap, not be deleted when a
// counted holder lets it go.
void Embed(VgaPalette& p) { p.refCount = VgaPalette::kEmbeddedRefCount; }

}  // namespace

// A negative count makes an empty palette; otherwise the colours, three bytes each, start as
// black.
PaletteFrap::PaletteFrap(std::int32_t count) : palette_(count < 0 ? 0 : count) {
  Embed(palette_);
  if (palette_.count() > 0)
    std::memset(palette_.entries(), 0, static_cast<std::size_t>(palette_.count()) * 3);
}

PaletteFrap::PaletteFrap(const VgaPalette& colours) : palette_(colours.count(), colours.entries()) {
  Embed(palette_);
}

void PaletteFrap::fillRemap(std::uint8_t* buffer, int base) {
  for (std::int32_t i = 0; i < palette_.count(); ++i) buffer[i] = static_cast<std::uint8_t>(base + i);
}

ScreenPaletteFrap::ScreenPaletteFrap() { mode = kWholeScreen; }

VgaPalette* ScreenPaletteFrap::palette() { Diag_assertFailed("frapscrn", __LINE__); }
VgaPalette* ScreenPaletteFrap::palette2() { Diag_assertFailed("frapscrn", __LINE__); }

// The base is ignored because these indexes are absolute. The 20 static entries map to themselves,
// and the rest are split at 128 into entry 0, black, and entry 255, white.
void ScreenPaletteFrap::fillRemap(std::uint8_t* buffer, int) {
  for (int i = 0; i < 256; ++i) {
    if (i < 10 || i >= 246)
      buffer[i] = static_cast<std::uint8_t>(i);
    else
      buffer[i] = i < 128 ? 0 : 255;
  }
}

std::int32_t ScreenPaletteFrap::fixedEntries(std::uint8_t* buffer, bool fixed) {
  // By the table in Frap_StaticColorNumber these run from black through three greys to near white.
  static constexpr std::uint8_t kFixed[5] = {0, 248, 247, 7, 246};
  for (int i = 0; i < 5; ++i) buffer[i] = fixed ? kFixed[i] : 255;
  return 5;
}

SystemColorFrap::SystemColorFrap() { mode = kStaticColors; }

VgaPalette* SystemColorFrap::palette() { Diag_assertFailed("frapsys", __LINE__); }
VgaPalette* SystemColorFrap::palette2() { Diag_assertFailed("frapsys", __LINE__); }

// Uses the numbering of Frap_StaticColorNumber, so a number from there indexes this buffer
// directly. The cast wraps: colour 0 gives -10, stored as 246.
void SystemColorFrap::fillRemap(std::uint8_t* buffer, int) {
  for (int i = 0; i < 20; ++i) buffer[i] = static_cast<std::uint8_t>(i - 10);
}

namespace {

// Static storage with a count that no release brings to zero.
template <class T>
T* Everlasting() {
  // The initialiser of a local static runs once, so the count is set before any caller gets the
  // pointer.
  static T* made = [] {
    static T object;
    object.refCount = VgaPalette::kEmbeddedRefCount;
    return &object;
  }();
  return made;
}

}  // namespace

ScreenPaletteFrap* Frap_Screen() { return Everlasting<ScreenPaletteFrap>(); }
SystemColorFrap* Frap_SystemColors() { return Everlasting<SystemColorFrap>(); }

ColorFrap::ColorFrap(Rgba colour) : colour_(colour), palette_(1) {
  Embed(palette_);
  palette_.entries()[0] = Six(colour.red);
  palette_.entries()[1] = Six(colour.green);
  palette_.entries()[2] = Six(colour.blue);
}

// Unlinks through the address of the link, so the head needs no special case. A colour frap
// missing from the list is a fault, so one must be made through ColorFrap_Get, which does the
// linking.
ColorFrap::~ColorFrap() {
  for (ColorFrap** p = &g_colourFraps; *p; p = &(*p)->nextColour_) {
    if (*p == this) {
      *p = nextColour_;
      return;
    }
  }
  Diag_assertFailed("frapcolr", __LINE__);
}

void ColorFrap::fillRemap(std::uint8_t* buffer, int base) { buffer[0] = static_cast<std::uint8_t>(base); }

// When nothing matches, the search ends with `tail` at the null link that closes the list, and the
// new frap is stored there.
ColorFrap* ColorFrap_Get(Rgba colour) {
  ColorFrap** tail = &g_colourFraps;
  for (; *tail; tail = &(*tail)->nextColour_) {
    if ((*tail)->colour_ == colour) return *tail;
  }
  *tail = new ColorFrap(colour);
  return *tail;
}

// Only the heads are cleared. The fraps' memory is already gone, so their links must not be
// followed nor their destructors run.
void ColorFrap_resetForTesting() {
  g_colourFraps = nullptr;
  // the shared fraps went with the pool too
  for (SharedFrap*& head : g_buckets) head = nullptr;
}

// Marks every listed frap, so a collection does not free one that the table links still lead to.
void Frap_ScanRoots() {
  for (ColorFrap* f = g_colourFraps; f; f = f->nextColour_) MemPool::markWord(f);
  for (SharedFrap* head : g_buckets) {
    for (SharedFrap* f = head; f; f = f->next_) MemPool::markWord(f);
  }
}

// The name need not be terminated within its eight characters. The remap is read only when both
// palettes have colours, so it may be null otherwise; remap_ then stays null.
SharedFrap::SharedFrap(const VgaPalette& full, const VgaPalette& reduced, const std::uint8_t* remap,
                       const char* name)
    : full_(full.count(), full.entries()),
      reduced_(reduced.count(), reduced.entries()),
      name_(name ? std::string(name, strnlen(name, kSharedFrapNameLength)) : std::string()) {
  Embed(full_);
  Embed(reduced_);
  if (reduced.count() > 0 && full.count() > 0) {
    remap_.reset(new std::uint8_t[static_cast<std::size_t>(full.count())]);
    std::memcpy(remap_.get(), remap, static_cast<std::size_t>(full.count()));
  }
}

SharedFrap::~SharedFrap() {
  // Only the chain of bucket_ is searched, so that field must be the one SharedFrap_Find set when
  // it linked the frap.
  for (SharedFrap** p = &g_buckets[bucket_]; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      return;
    }
  }
  Diag_assertFailed("frapshar", 218);
}

// Without reduced colours the buffer is left untouched. Otherwise each full colour gets the entry
// of its reduced colour: base 32 and remap value 5 give 37.
void SharedFrap::fillRemap(std::uint8_t* buffer, int base) {
  if (reduced_.count() == 0 || !remap_) return;
  for (std::int32_t i = 0; i < full_.count(); ++i) buffer[i] = static_cast<std::uint8_t>(base + remap_[i]);
}

SharedFrap* SharedFrap_Find(const VgaPalette& full, const VgaPalette& reduced, const std::uint8_t* remap,
                            bool setMask, const char* name) {
  // The checksum of the full palette seeds that of the reduced one, so equal pairs land in the
  // same bucket. Different pairs may share it too, which is why the contents are compared below.
  const std::uint32_t sum = reduced.checksum(full.checksum(0));
  const std::uint32_t bucket = sum % kSharedFrapBuckets;
  // Entries keep the first eight characters of a name, so a name is
  // compared in that form (a longer name must find its own entry again).
  const std::string stored = name ? std::string(name, strnlen(name, kSharedFrapNameLength)) : std::string();
  SharedFrap** tail = &g_buckets[bucket];
  for (; *tail; tail = &(*tail)->next_) {
    SharedFrap* f = *tail;
    if (!f->full_.equals(full) || !f->reduced_.equals(reduced)) continue;
    // A search without a name takes the first entry with these colours, whatever it is called. A
    // search with a name may claim an unnamed entry, but passes over one with another name, so the
    // same colours can be listed under several names.
    if (!name) return f;
    if (f->name_.empty()) {
      f->name_ = stored;
      return f;
    }
    if (f->name_ == stored) return f;
  }
  auto* made = new SharedFrap(full, reduced, remap, name);
  made->bucket_ = bucket;
  made->checksum_ = sum;
  // 16 reduced colours give the mask 15. This works as a bit mask because valid reduced counts are
  // powers of two, and the largest, 256, gives 255 and still fits the byte.
  if (setMask && reduced.count() > 0) made->reducedMask = static_cast<std::uint8_t>(reduced.count() - 1);
  *tail = made;
  return made;
}

SharedFrap* SharedFrap_Load(const char* name, std::uint32_t checksum, std::int32_t fullCount,
                            std::int32_t reducedCount) {
  // A name from a file need not end inside its eight characters.
  const std::string wanted(name, strnlen(name, kSharedFrapNameLength));
  // The given checksum picks the bucket directly, so it must have been computed as in
  // SharedFrap_Find, full palette first.
  for (SharedFrap* f = g_buckets[checksum % kSharedFrapBuckets]; f; f = f->next_) {
    if (f->name_ == wanted && f->fullColors() == fullCount && f->reducedColors() == reducedCount &&
        f->checksum_ == checksum)
      return f;
  }
  return nullptr;
}

// Only an alpha of 0 matters here; any other value is dropped, so two colours share a frap
// whatever their opacity. The pair serves as both full and reduced palette, hence the identity
// remap.
Frap* SharedFrap_ForColorPair(Rgba first, Rgba second) {
  if (first.alpha == 0 && second.alpha == 0) return nullptr;
  if (first.alpha == 0) return ColorFrap_Get(second);
  if (second.alpha == 0) return ColorFrap_Get(first);
  const std::uint8_t rgb[6] = {Six(first.red),  Six(first.green),  Six(first.blue),
                               Six(second.red), Six(second.green), Six(second.blue)};
  VgaPalette pair(2, rgb);
  const std::uint8_t identity[2] = {0, 1};
  return SharedFrap_Find(pair, pair, identity, false, nullptr);
}

OwnPaletteFrap::OwnPaletteFrap(std::int32_t fullCount, std::int32_t reducedCount)
    : full_(fullCount), reduced_(reducedCount) {
  Embed(full_);
  Embed(reduced_);
  // The trailing parentheses zero the table, so every colour maps to reduced colour 0 until the
  // table is filled.
  if (reducedCount > 0 && fullCount > 0)
    remap_.reset(new std::uint8_t[static_cast<std::size_t>(fullCount)]());
}

// Base 0 makes the other frap write its bare remap, which is what remap_ stores. The screen and
// static-colour fraps cannot be copied this way, because their palette() is a fault.
OwnPaletteFrap::OwnPaletteFrap(Frap& other) : OwnPaletteFrap(other.fullColors(), other.reducedColors()) {
  if (VgaPalette* p = other.palette(); p && p->count() == full_.count() && p->count() > 0)
    std::memcpy(full_.entries(), p->entries(), static_cast<std::size_t>(p->count()) * 3);
  if (reduced_.count() > 0) {
    if (VgaPalette* p = other.palette2(); p && p->count() == reduced_.count())
      std::memcpy(reduced_.entries(), p->entries(), static_cast<std::size_t>(p->count()) * 3);
    if (remap_) other.fillRemap(remap_.get(), 0);
  }
}

void OwnPaletteFrap::fillRemap(std::uint8_t* buffer, int base) {
  if (reduced_.count() == 0 || !remap_) return;
  // The nearest-colour search is put off until the table is needed, so several edits cost one
  // search. Code that changes colours through palette() or palette2() must set remapDirty, or the
  // old mapping stays in use.
  if (remapDirty) {
    Palette_remapNearest(remap_.get(), full_, reduced_);
    remapDirty = 0;
  }
  for (std::int32_t i = 0; i < full_.count(); ++i) buffer[i] = static_cast<std::uint8_t>(base + remap_[i]);
}

// Only exact matches count: pure red is entry 249 and gives 3, while a red of 254 gives -1. The
// 255 for transparent lies outside the numbers 0 to 19.
std::int32_t Frap_StaticColorNumber(Rgba colour) {
  if (colour.alpha == 0) return 255;
  struct Static {
    std::uint8_t r, g, b;
    int entry;
  };
  static constexpr Static kColours[20] = {
      {0, 0, 0, 0},         {128, 0, 0, 1},     {0, 128, 0, 2},       {128, 128, 0, 3},
      {0, 0, 128, 4},       {128, 0, 128, 5},   {0, 128, 128, 6},     {192, 192, 192, 7},
      {192, 220, 192, 8},   {164, 200, 240, 9}, {255, 251, 240, 246}, {160, 160, 164, 247},
      {128, 128, 128, 248}, {255, 0, 0, 249},   {0, 255, 0, 250},     {255, 255, 0, 251},
      {0, 0, 255, 252},     {255, 0, 255, 253}, {0, 255, 255, 254},   {255, 255, 255, 255},
  };
  for (const Static& s : kColours) {
    if (s.r == colour.red && s.g == colour.green && s.b == colour.blue)
      return s.entry >= 246 ? s.entry - 246 : s.entry + 10;
  }
  return -1;
}

std::uint8_t Frap_BlendComponent(std::uint8_t six, std::uint8_t fade, std::uint8_t alpha) {
  const int e = six;
  // 4 * e brings the 6-bit value to the fade's 8-bit scale, and the shift by 10 divides by 256 for
  // alpha and by 4 to return to 6 bits. For six 10 and fade 200, alpha 255 gives 10 + 40 = 50, a
  // quarter of 200, and alpha 127 gives 10 + 20 = 30.
  const int step = ((alpha + 1) * (fade - 4 * e)) >> 10;
  return static_cast<std::uint8_t>((e + step) & 63);
}

bool Palette_countsValid(std::int64_t full, std::int64_t reduced) {
  if (full > 256 || full < reduced || reduced < 0) return false;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8, so 12
  // is refused.
  return reduced == 0 || (reduced & (reduced - 1)) == 0;
}
