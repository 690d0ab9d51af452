/*
 * Keeps the sprite frobs in one process-wide linked list, newest first, and turns the head of that
 * list into the cursor's image. Sprite_MakeFrob links a frob in and its destructor takes it out
 * again. The first hook raises the weight of the listed fraps before the palette is calculated;
 * the second, run when the cursor is drawn, hands over the picture and colour table if they differ
 * from what was last given.
 */
#include "engine/display/sprite.h"

#include <array>
#include <cstring>

#include "engine/display/bitmap.h"
#include "engine/display/cursor_sprite.h"
#include "engine/display/frap.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/warp.h"

namespace {

struct SpriteList {
  SpriteFrob* first = nullptr;
  // what the cursor was last given
  SpriteFrob* fed = nullptr;
  // Used for comparison and as a sign that the cursor has an image; it holds no reference and is
  // not followed.
  Pict* fedPicture = nullptr;
  std::array<std::uint8_t, 256> fedTable{};
};

SpriteList& List() {
  // Allocated once and not deleted, so a frob destroyed during program exit still finds the list.
  static SpriteList* s = new SpriteList;
  return *s;
}

}  // namespace

SpriteFrob::SpriteFrob(DisplayObject* target, Bitmap* source) : Frob(target), source_(source) {
  if (!source) return;
  RefPtr<Frap> held;
  source->frap(held);
  frap = held;
}

SpriteFrob::~SpriteFrob() {
  SpriteList& l = List();
  // A frob with no predecessor that is not the head was never linked, and the head stays as it is.
  if (prev_)
    prev_->next_ = next_;
  else if (l.first == this)
    l.first = next_;
  if (next_) next_->prev_ = prev_;
  // A later frob may get this address, and must not pass for the one already fed. fedPicture
  // stays, so that an empty list still clears the cursor.
  if (l.fed == this) l.fed = nullptr;
}

bool SpriteFrob::hitTest(HitRecord& /*record*/) { return false; }

void SpriteFrob::setSource(Bitmap* source) { source_ = source; }

SpriteFrob* Sprite_MakeFrob(DisplayObject* target, Bitmap* source) {
  auto* f = new SpriteFrob(target, source);
  SpriteList& l = List();
  f->next_ = l.first;
  if (l.first) l.first->prev_ = f;
  l.first = f;
  return f;
}

SpriteFrob* Sprite_first() { return List().first; }

void Sprite_PrepareFrame() {
  for (SpriteFrob* f = List().first; f; f = f->nextSprite())
    if (f->frap) f->frap->weight = kSpriteFrapWeight;
}

void Sprite_DrawFrameCursor(Pict* frame, RectList* dirty, int frameDrawn) {
  SpriteList& l = List();
  if (frame && frameDrawn && (l.first || l.fedPicture)) {
    SpriteFrob* newest = l.first;
    if (!newest) {
      if (l.fedPicture) Sprite_SetFrameSprite(nullptr, nullptr, 256);
      l.fed = nullptr;
      l.fedPicture = nullptr;
    } else {
      WarpSpan span;
      span.source = newest->source();
      RefPtr<Pict> picture;
      // the paint walk has let go of the frob's frap by now: the source's
      // is the one the frame laid out
      RefPtr<Frap> frap;
      if (span.source) {
        span.source->picture(picture);
        span.source->frap(frap);
      }
      Warp_setupColours(span, frap.get());
      std::array<std::uint8_t, 256> table{};
      const int count = Warp_colourTable(span, table.data());
      // The table is compared too, because a palette change alters the colours while frob and
      // picture stay the same.
      if (newest != l.fed || picture.get() != l.fedPicture || table != l.fedTable) {
        Sprite_SetFrameSprite(picture.get(), table.data(), count);
        l.fed = newest;
        l.fedPicture = picture.get();
        l.fedTable = table;
      }
    }
  }
  Sprite_DrawCursor(frame, dirty, frameDrawn);
}

void Sprite_registerHooks() {
  DisplayCursorHooks& d = Display_cursorHooks();
  d.drawCursor = &Sprite_DrawFrameCursor;
  d.paletteCalculationBegins = &Sprite_PrepareFrame;
}
