#include "engine/display/frame.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/display/pipeline_hooks.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/mempool.h"

namespace {

DisplayPipelineHooks* g_hooks = nullptr;
DisplayPaletteState g_state;
// The hardware-palette copy lives outside the memory pool for the whole run.
std::optional<VgaPalette> g_hardware;
Kept<Frame> g_currentFrame;
Rgba g_fadeColor = kRgbaTransparent;

void ForEachFrap(Frap* fraps, void (*fn)(Frap*, std::int32_t), std::int32_t arg) {
  for (Frap* f = fraps; f; f = f->nextInFrame) fn(f, arg);
}

void MoveBase(Frap* f, std::int32_t by) { f->base += by; }
void ClearSecond(Frap* f, std::int32_t) { f->secondPosition = -1; }
void MovePosition(Frap* f, std::int32_t by) {
  if (f->position >= 0) f->position = static_cast<std::int16_t>(f->position + by);
  // the nearest colours of a frap left out move with the placed ones; its
  // pixels are drawn again, as the screen's remap leaves the entries of
  // placed fraps that changed where they were
  if (f->mode == Frap::kNearest && f->nearest) {
    for (int i = 0; i < 256; ++i)
      f->nearest[i] = static_cast<std::uint8_t>(std::clamp(f->nearest[i] + by, 0, 255));
    f->flags |= Frap::kRedraw;
  }
}
void FlagRedraw(Frap* f, std::int32_t) { f->flags |= Frap::kRedraw; }

// The colours of a frap by its mode: full or reduced.
VgaPalette* ModePalette(Frap* f) { return f->mode == Frap::kFull ? f->palette() : f->palette2(); }

}  // namespace

DisplayPipelineHooks* Display_setPipelineHooks(DisplayPipelineHooks* hooks) {
  DisplayPipelineHooks* old = g_hooks;
  g_hooks = hooks;
  return old;
}

DisplayPipelineHooks* Display_pipelineHooks() { return g_hooks; }

DisplayPaletteState& Display_paletteState() { return g_state; }

VgaPalette* Display_hardwarePalette() { return g_hardware ? &*g_hardware : nullptr; }

bool Display_PaletteReduced() { return g_state.split && !g_state.allFull; }

Frame* Display_currentFrame() { return g_currentFrame.get(); }

void Display_setCurrentFrame(Frame* frame) { g_currentFrame = frame; }

void Display_ScanCurrentFrame() {
  if (g_currentFrame) MemPool::markWord(g_currentFrame.get());
}

void Display_ScanHardwarePalette() {
  if (g_hardware) MemPool::markWord(&*g_hardware);
}

void DisplayPalette_resetForTesting() {
  g_currentFrame = nullptr;
  g_hardware.reset();
  g_state = DisplayPaletteState();
  g_fadeColor = kRgbaTransparent;
}

Frame::Frame(std::int32_t count, std::int32_t first) : palette_(std::clamp(count, 0, 256)) {
  view_ = MonitorView_standard(ShortRect{0, 0, 639, 479});
  palette_.refCount = VgaPalette::kEmbeddedRefCount;
  hwCount_ = std::clamp(count, 0, 256);
  hwFirst_ = std::clamp(first, 0, 256 - hwCount_);
  if (hwCount_ > 0) std::memset(palette_.entries(), 0, static_cast<std::size_t>(hwCount_) * 3);
  if (!g_hardware) {
    g_hardware.emplace(hwCount_);
    g_hardware->refCount = VgaPalette::kEmbeddedRefCount;
    if (hwCount_ > 0) std::memset(g_hardware->entries(), 0, static_cast<std::size_t>(hwCount_) * 3);
  }
  setSplit(g_state.splitRequested);
  if (hwCount_ + hwFirst_ == 256 && g_hardware->count() > 0) {
    std::uint8_t* last = g_hardware->entries() + (g_hardware->count() - 1) * 3;
    last[0] = last[1] = last[2] = 0;
  }
}

Frame::~Frame() {
  clearFrobs();
  emptyFrapList();
}

void Frame::clearFrobs() {
  Frob* first = frobs_;
  frobs_ = nullptr;
  while (first) {
    Frob* next = first->sibling;
    Frob_Delete(first);
    first = next;
  }
}

void Frame::emptyFrapList() {
  Frap* f = fraps_;
  fraps_ = nullptr;
  while (f) {
    Frap* next = f->nextInFrame;
    f->nextInFrame = nullptr;
    f->weight = 0;
    RefObject::release(f);
    f = next;
  }
}

void Frame::setSplit(bool split) {
  g_state.split = split;
  usable_ = split ? hwCount_ / 2 : hwCount_;
  // The last entry of a range that reaches the end stays black.
  if (hwCount_ + hwFirst_ == 256 && usable_ > 0) --usable_;
  if (split) half_ = 0;
}

void Frame_addFrap(Frame* frame, const PictRect& bounds, Frap* frap) {
  if (!frame || !frap || frap->mode == Frap::kWholeScreen || frap->mode == Frap::kStaticColors) return;
  if (frap->weight == 0) {
    // listed fraps are held until the list is emptied
    frap->addRef();
    frap->nextInFrame = frame->fraps_;
    frame->fraps_ = frap;
    frap->weight = 1;
  }
  const std::int64_t width = std::max<std::int64_t>(0, std::int64_t(bounds.right) - bounds.left + 1);
  frap->weight = static_cast<std::int32_t>(std::min<std::int64_t>(frap->weight + width, INT32_MAX));
}

// ---- fades -------------------------------------------------------------------

bool Display_SetFadeColor(Rgba colour) {
  const bool changed = !(colour == g_fadeColor);
  g_fadeColor = colour;
  return changed;
}

void Display_SetFadeAmount(std::uint8_t alpha) { g_fadeColor.alpha = alpha; }

std::uint8_t Display_FadeAmount() { return g_fadeColor.alpha; }

Rgba Display_FadeColor() { return g_fadeColor; }

void Frap_SetFadeColor(Frap* frap, Rgba colour) {
  if (!frap) return;
  const bool changed = !(colour == frap->fadeColor);
  frap->fadeColor = colour;
  // in true-colour mode the frap is laid out afresh
  if (changed && g_state.trueColor) frap->frameStamp = static_cast<std::uint8_t>(frap->frameStamp + 128);
}

void Frap_WriteColors(std::uint8_t* dest, const VgaPalette& palette, std::int32_t count, const Frap& frap) {
  count = std::min(count, palette.count());
  if (count <= 0) return;
  const std::uint8_t* src = palette.entries();
  const Rgba* fade =
      g_fadeColor.alpha != 0 ? &g_fadeColor : (frap.fadeColor.alpha != 0 ? &frap.fadeColor : nullptr);
  if (!fade) {
    std::memcpy(dest, src, static_cast<std::size_t>(count) * 3);
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    dest[i * 3] = Frap_BlendComponent(src[i * 3], fade->red, fade->alpha);
    dest[i * 3 + 1] = Frap_BlendComponent(src[i * 3 + 1], fade->green, fade->alpha);
    dest[i * 3 + 2] = Frap_BlendComponent(src[i * 3 + 2], fade->blue, fade->alpha);
  }
}

// ---- layout ------------------------------------------------------------------

namespace {

// std::stable_sort, without its buffer for the few fraps a frame has (an
// insertion sort keeps equals in their order too).
template <typename Less>
void StableSortFraps(Frap** first, std::size_t n, Less less) {
  constexpr std::size_t kFew = 32;
  if (n > kFew) {
    std::stable_sort(first, first + n, less);
    return;
  }
  for (std::size_t i = 1; i < n; ++i) {
    Frap* f = first[i];
    std::size_t j = i;
    for (; j > 0 && less(f, first[j - 1]); --j) first[j] = first[j - 1];
    first[j] = f;
  }
}

}  // namespace

namespace {

// The fewest entries a frap can be shown with.
std::int64_t LeastColors(const Frap* f) {
  const std::int32_t r = f->reducedColors();
  return r != 0 ? r : f->fullColors();
}

// Gives a frap left out of the layout the nearest of the placed entries
// [from, to) of `fresh` for each of its colours; answers whether its table
// changed.
bool ChooseNearest(Frap* f, const std::uint8_t* fresh, std::int32_t from, std::int32_t to) {
  std::uint8_t table[256];
  VgaPalette* full = f->palette();
  const std::int32_t count = full ? std::min(full->count(), 256) : 0;
  std::uint8_t colours[256 * 3];
  if (count > 0) Frap_WriteColors(colours, *full, count, *f);
  for (std::int32_t i = 0; i < 256; ++i) {
    if (count <= 0 || to <= from) {
      table[i] = static_cast<std::uint8_t>(std::clamp(from, 0, 255));
      continue;
    }
    if (i >= count) {
      table[i] = table[i % count];
      continue;
    }
    const std::uint8_t* c = colours + i * 3;
    std::int32_t best = from;
    std::int32_t bestDistance = INT32_MAX;
    for (std::int32_t e = from; e < to && bestDistance != 0; ++e) {
      const std::uint8_t* p = fresh + e * 3;
      const std::int32_t dr = p[0] - c[0];
      const std::int32_t dg = p[1] - c[1];
      const std::int32_t db = p[2] - c[2];
      const std::int32_t d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = e;
      }
    }
    table[i] = static_cast<std::uint8_t>(best);
  }
  const bool changed =
      f->mode != Frap::kNearest || !f->nearest || std::memcmp(f->nearest.get(), table, 256) != 0;
  if (!f->nearest) f->nearest.reset(new std::uint8_t[256]);
  std::memcpy(f->nearest.get(), table, 256);
  return changed;
}

}  // namespace

std::int32_t Frame::layoutPalette(Frap* fraps, const std::uint8_t* current, std::uint8_t* fresh,
                                  bool secondHalf) {
  std::vector<Frap*> all;
  std::vector<Frap*> wereNearest;
  std::int64_t need = 0;
  for (Frap* f = fraps; f; f = f->nextInFrame) {
    all.push_back(f);
    need += LeastColors(f);
    if (f->mode == Frap::kNearest) wereNearest.push_back(f);
  }
  std::int32_t result = 0;
  if (need <= usable_) {
    result = layoutFitting(fraps, current, fresh, secondHalf);
  } else {
    // More colours than the palette holds: logged the first time only (a
    // scene that goes in and out of it must not fill the log); the heaviest
    // fraps that fit are laid out and the others drawn with the nearest of
    // their colours.
    if (!overflowLogged_) {
      ZulLog log;
      ZulLog_write("Frame::layoutPalette() error...\n");
      ZulLog_write("ho" + std::to_string(hwFirst_) + " hs" + std::to_string(hwCount_) + " fs" +
                   std::to_string(usable_) + " nr" + std::to_string(need) + "\n");
      ZulLog_write("  Pal exceeds available space by " + std::to_string(need - usable_) + "\n");
      ZulLog_write("  Make sure you use PIXFORGE with the -c64 -r8 options\n");
    }
    overflowLogged_ = true;
    std::vector<Frap*> byWeight = all;
    std::stable_sort(byWeight.begin(), byWeight.end(),
                     [](const Frap* a, const Frap* b) { return a->weight > b->weight; });
    std::vector<Frap*> left;
    std::int64_t room = usable_;
    for (Frap* f : byWeight) {
      if (LeastColors(f) <= room)
        room -= LeastColors(f);
      else
        left.push_back(f);
    }
    // the placed fraps in list order, for the layout
    Frap* head = nullptr;
    Frap** tail = &head;
    for (Frap* f : all) {
      if (std::find(left.begin(), left.end(), f) != left.end()) continue;
      *tail = f;
      tail = &f->nextInFrame;
    }
    *tail = nullptr;
    if (head) {
      result = layoutFitting(head, current, fresh, secondHalf);
    } else {
      // Not one frap fits (one alone needs more than a half): nothing
      // changed, where answering "no fraps" would change halves and redraw
      // every frame; not all got their colours, so a split palette becomes
      // whole, where it may fit.
      secondCount_ = 0;
      g_state.allFull = false;
      result = 257;
    }
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i]->nextInFrame = i + 1 < all.size() ? all[i + 1] : nullptr;
    const std::int32_t from = hwFirst_ + (secondHalf ? halfSize() : 0);
    const auto stamp = static_cast<std::uint8_t>(Display_frameCounter);
    for (Frap* f : left) {
      const bool changed = ChooseNearest(f, fresh, from, from + secondCount_);
      f->flags = changed ? Frap::kRedraw : 0;
      f->mode = Frap::kNearest;
      f->position = -1;
      f->savedPosition = -1;
      f->secondPosition = -1;
      f->frameStamp = stamp;
    }
  }
  // a frap laid out again after it was left out: its pixels hold other
  // fraps' entries
  for (Frap* f : wereNearest) {
    if (f->mode == Frap::kNearest) continue;
    f->nearest.reset();
    f->flags |= Frap::kRedraw;
  }
  return result;
}

std::int32_t Frame::layoutFitting(Frap* fraps, const std::uint8_t* current, std::uint8_t* fresh,
                                  bool secondHalf) {
  // 1. what the fraps need at least (they fit), and the room left for full
  // colours
  std::int64_t need = 0;
  std::size_t n = 0;
  for (Frap* f = fraps; f; f = f->nextInFrame, ++n) need += LeastColors(f);
  std::int64_t room = usable_ - need;
  // 3.
  if (n == 0) {
    secondCount_ = 0;
    return 0;
  }
  // 4. the fraps by weight, and in placing order
  ScratchBuffer scratch(n * 2 * sizeof(Frap*));
  Frap** byWeight = scratch.as<Frap*>();
  Frap** placing = byWeight + n;
  {
    std::size_t i = 0;
    for (Frap* f = fraps; f; f = f->nextInFrame, ++i) byWeight[i] = placing[i] = f;
  }
  StableSortFraps(byWeight, n, [](const Frap* a, const Frap* b) { return a->weight > b->weight; });

  // 5. full colours for the heaviest fraps while they fit
  const auto stamp = static_cast<std::uint8_t>(Display_frameCounter);
  const auto previous = static_cast<std::uint8_t>(Display_frameCounter - 1);
  g_state.allFull = true;
  for (std::size_t i = 0; i < n; ++i) {
    Frap* f = byWeight[i];
    const std::int32_t reduced = f->reducedColors();
    const std::int32_t full = f->fullColors();
    std::int16_t mode = Frap::kFull;
    if (reduced != 0 && full > reduced) {
      if (full - reduced <= room) {
        room -= full - reduced;
      } else {
        mode = Frap::kReduced;
        g_state.allFull = false;
      }
    } else if (reduced != 0 && full < reduced) {
      mode = Frap::kReduced;
      g_state.allFull = false;
    }
    f->flags = 0;
    if (f->frameStamp != previous) {
      f->mode = mode;
      f->flags = Frap::kNew | Frap::kColorsChanged;
    } else if (f->mode != mode) {
      f->mode = mode;
      f->flags = Frap::kModeChanged;
    }
    f->frameStamp = stamp;
  }

  // 6. a fixed order, the reduced frap with the most reduced colours last
  StableSortFraps(placing, n, [](const Frap* a, const Frap* b) { return a->serial < b->serial; });
  {
    std::size_t last = n;
    std::size_t listIndex = n;
    std::int32_t most = -1;
    for (std::size_t i = 0; i < n; ++i) {
      Frap* f = placing[i];
      if (f->mode != Frap::kReduced) continue;
      // the first of equals in list order
      std::size_t inList = 0;
      for (Frap* g = fraps; g && g != f; g = g->nextInFrame) ++inList;
      if (f->reducedColors() > most || (f->reducedColors() == most && inList < listIndex)) {
        most = f->reducedColors();
        last = i;
        listIndex = inList;
      }
    }
    if (last < n) std::rotate(placing + last, placing + last + 1, placing + n);
  }

  // 7. placing
  const std::int32_t half = halfSize();
  const std::int32_t start = hwFirst_ + (secondHalf ? half : 0);
  std::int32_t pos = start;
  bool changed = false;
  std::int32_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Frap* f = placing[i];
    VgaPalette* colours = ModePalette(f);
    const std::int32_t count = colours ? colours->count() : 0;
    if (count <= 0 || pos + count > 256) {
      f->savedPosition = -1;
      f->position = static_cast<std::int16_t>(pos);
      continue;
    }
    std::uint8_t* at = fresh + pos * 3;
    Frap_WriteColors(at, *colours, count, *f);
    if (pos != f->position) f->flags |= Frap::kMoved;
    const bool differs = std::memcmp(at, current + pos * 3, static_cast<std::size_t>(count) * 3) != 0;
    if (differs && g_state.trueColor) f->flags |= Frap::kColorsChanged;
    if (f->flags != 0 && differs) {
      if (pos - start >= g_state.previousCount) {
        g_state.paletteState = 2;
      } else {
        changed = true;
        if (f->flags == Frap::kMoved) kept += count;
      }
    } else if (!differs) {
      f->flags &= Frap::kNew;
    }
    if (f->flags == 0) {
      f->savedPosition = f->position;
      kept += count;
    } else {
      f->savedPosition = -1;
    }
    f->position = static_cast<std::int16_t>(pos);
    pos += count;
  }
  const std::int32_t placedEnd = pos;
  g_state.previousCount = pos - start;
  secondCount_ = pos - start;
  std::int32_t result = changed ? kept : 257;

  // 8. full colours of reduced fraps in the other half, from the top down
  if (!secondHalf) {
    Frap* lastPlaced = placing[n - 1];
    std::int64_t spare = room + half;
    for (std::size_t i = 0; i < n; ++i) {
      Frap* f = byWeight[i];
      std::int64_t want = f->fullColors() - (f == lastPlaced ? f->reducedColors() : 0);
      if (f->mode == Frap::kReduced && want <= spare) {
        spare -= want;
        if (f->secondPosition < 0) f->secondPosition = 0;
      } else {
        f->secondPosition = -1;
      }
    }
    std::uint8_t* table = g_state.remap[g_state.currentRemap];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    bool differs = false;
    std::int32_t top = std::min(hwFirst_ + 2 * half, 256);
    for (std::size_t i = 0; i < n; ++i) {
      Frap* f = byWeight[i];
      if (f->secondPosition < 0) continue;
      VgaPalette* full = f->palette();
      const std::int32_t count = full ? full->count() : 0;
      std::int32_t at = f == lastPlaced ? f->position : top - count;
      // never over another frap's colours nor past the table
      if (count <= 0 || at + count > top || (f != lastPlaced && at < placedEnd) || at < 0) {
        f->secondPosition = -1;
        continue;
      }
      if (f != lastPlaced) top = at;
      f->secondPosition = static_cast<std::int16_t>(at);
      std::uint8_t* dest = fresh + at * 3;
      Frap_WriteColors(dest, *full, count, *f);
      f->fillRemap(table + at, f->position);
      if (std::memcmp(dest, current + at * 3, static_cast<std::size_t>(count) * 3) != 0) {
        differs = true;
        if (g_state.trueColor) f->flags |= Frap::kColorsChanged;
      }
    }
    // the gap repeats the colour below it
    for (std::int32_t e = std::max(placedEnd, 1); e < top; ++e)
      std::memcpy(fresh + e * 3, fresh + (e - 1) * 3, 3);
    // 9.
    if (!g_state.split && differs && result > 256) result = 256;
  }
  return result;
}

// ---- the per-frame step --------------------------------------------------------

void Display_RemapPicture(Pict& picture, const std::uint8_t* table) {
  std::uint8_t* pixels = picture.lockPixels();
  if (!pixels) return;
  const std::size_t bytes = picture.byteSize();
  std::size_t i = 0;
  // eight pixels a word: one load and one store for eight lookups
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, pixels + i, 8);
    std::uint64_t out = 0;
    for (int k = 0; k < 8; ++k) out |= std::uint64_t{table[(w >> (8 * k)) & 0xFF]} << (8 * k);
    std::memcpy(pixels + i, &out, 8);
  }
  for (; i < bytes; ++i) pixels[i] = table[pixels[i]];
}

void Display_RemapScreen(Frame* frame, Frap* fraps, RectList* dirty) {
  if (!frame) return;
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  for (Frap* f = fraps; f; f = f->nextInFrame) {
    if (f->mode == Frap::kNotLaidOut || f->position < 0) continue;
    const std::int32_t to = f->position + frame->shift_;
    if (f->savedPosition >= 0) {
      VgaPalette* colours = ModePalette(f);
      const std::int32_t count = colours ? colours->count() : 0;
      for (std::int32_t j = 0; j < count; ++j) {
        const std::int32_t from = f->savedPosition + j;
        if (from < 0 || from > 255 || to + j < 0 || to + j > 255) break;
        table[from] = static_cast<std::uint8_t>(to + j);
      }
    } else if (f->secondPosition >= 0 && f->mode == Frap::kReduced) {
      // full colours shown in the other half go to their reduced colours
      const std::int32_t count = f->fullColors();
      if (count <= 0 || f->secondPosition + count > 256) continue;
      std::uint8_t reduced[256];
      f->fillRemap(reduced, to);
      std::memcpy(table + f->secondPosition, reduced, static_cast<std::size_t>(count));
    }
  }
  DisplayPipelineHooks* hooks = g_hooks;
  Pict* screen = hooks ? hooks->screenPicture() : nullptr;
  if (screen) {
    Display_RemapPicture(*screen, table);
    hooks->remapCursor(table);
    if (dirty) hooks->addToDirtyList(dirty, PictRect{0, 0, screen->width() - 1, screen->height() - 1});
  }
}

void Display_CalculatePalette(Frame* frame, RectList* paletteDirty) {
  if (!frame) return;
  DisplayPaletteState& s = g_state;
  VgaPalette* hw = Display_hardwarePalette();
  // 1.
  s.currentRemap ^= 1;
  const bool secondHalf = s.split && frame->half_ == 1;
  const std::int32_t half = frame->halfSize();
  const std::int32_t first = frame->hwFirst_;
  frame->shift_ = 0;

  // the current and new entries by absolute palette entry
  std::uint8_t current[256 * 3] = {};
  if (hw && hw->count() > 0) {
    const std::int32_t count = std::min(hw->count(), 256 - first);
    std::memcpy(current + first * 3, hw->entries(), static_cast<std::size_t>(count) * 3);
  }
  std::uint8_t fresh[256 * 3];
  std::memcpy(fresh, current, sizeof fresh);

  // 2.
  std::int32_t c = frame->layoutPalette(frame->fraps_, current, fresh, secondHalf);
  // A whole palette may split only when this layout lies inside the first
  // half: the halves are copied one at a time, and colours moved by a half
  // must stay inside the range.
  const std::int32_t splitUsable = half - (first + frame->hwCount_ == 256 ? 1 : 0);
  const bool fitsHalf = frame->secondCount_ <= splitUsable;
  // 3. most colours changed while both halves are one palette
  if (!s.trueColor && c < 32 && !s.split) {
    s.pending = true;
    s.paletteState = 1;
    if (s.allFull && fitsHalf) frame->setSplit(true);
    ForEachFrap(frame->fraps_, FlagRedraw, 0);
    c = 257;
  } else {
    s.pending = false;
  }
  // 4.
  s.beforePaint = true;
  if (s.trueColor || c > 256) {
    // 5. nothing changed
    if (s.split && !s.allFull) {
      if (secondHalf) {
        frame->half_ = 0;
        frame->shift_ = -half;
        ForEachFrap(frame->fraps_, MoveBase, -half);
        ForEachFrap(frame->fraps_, ClearSecond, 0);
        Display_RemapScreen(frame, frame->fraps_, paletteDirty);
      }
      if (!secondHalf || s.trueColor) {
        frame->setSplit(false);
        for (Frap* f = frame->fraps_; f; f = f->nextInFrame) {
          if (f->savedPosition >= 0) {
            f->savedPosition = -1;
            f->flags |= Frap::kNew;
          }
        }
      }
    } else if (c > 256) {
      s.beforePaint = s.paletteState != 0;
      if (s.split) ForEachFrap(frame->fraps_, ClearSecond, 0);
    }
  } else if (!s.split && !fitsHalf) {
    // 6, for a whole palette laid out past its first half: it cannot split
    // yet, so the screen is redrawn in the new colours, black meanwhile
    s.pending = true;
    ForEachFrap(frame->fraps_, FlagRedraw, 0);
  } else {
    // 6. some colours changed: lay the next frame out in the other half
    if (!s.split) {
      frame->setSplit(true);
      if (DisplayPipelineHooks* hooks = g_hooks; hooks) {
        if (Pict* screen = hooks->screenPicture()) {
          Display_RemapPicture(*screen, s.remap[s.currentRemap ^ 1]);
          hooks->flushWholeScreen();
        }
      }
    }
    ForEachFrap(frame->fraps_, ClearSecond, 0);
    if (secondHalf) {
      frame->half_ = 0;
      frame->shift_ = -half;
    } else {
      frame->half_ = 1;
      frame->shift_ = half;
    }
    ForEachFrap(frame->fraps_, MoveBase, frame->shift_);
    if (c < 32)
      ForEachFrap(frame->fraps_, FlagRedraw, 0);
    else
      Display_RemapScreen(frame, frame->fraps_, paletteDirty);
  }
  // The colours are shown from the half now in use (the copy below puts
  // them there, and the screen's pixels were remapped there): the positions
  // follow, so that this frame's drawing uses the entries that hold them,
  // and the next layout's saved positions name the entries the pixels hold.
  if (frame->shift_ != 0) ForEachFrap(frame->fraps_, MovePosition, frame->shift_);
  // 7. the new colours into the hardware copy
  s.paletteState = 0;
  if (s.beforePaint && hw && hw->count() > 0) {
    const std::int32_t hwCount = hw->count();
    auto copy = [&](std::int32_t from, std::int32_t to, std::int32_t count) {
      count = std::min({count, hwCount - to, 256 - from});
      if (count > 0 && to >= 0 && from >= 0)
        std::memcpy(hw->entries() + to * 3, fresh + from * 3, static_cast<std::size_t>(count) * 3);
    };
    if (s.split)
      copy(first + (secondHalf ? half : 0), frame->half_ == 1 ? half : 0, half);
    else
      copy(first, 0, hwCount);
    // the last entry of a range that reaches the end stays black
    if (first + frame->hwCount_ == 256 && frame->hwCount_ == hwCount)
      std::memset(hw->entries() + (hwCount - 1) * 3, 0, 3);
  }
  // 8.
  frame->emptyFrapList();
}
