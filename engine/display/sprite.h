// Sprite frobs: the frob of a picture object attached to the mouse. It is
// not painted with the frame; the newest sprite frob of a frame becomes the
// image of the software cursor (cursor_sprite.h), drawn through the colour
// mapping of its source's palette requirement.
#pragma once

#include <cstdint>

#include "engine/display/displayobject.h"
#include "engine/foundation/refobject.h"

class Bitmap;

// The weight a sprite's frap gets for the palette layout: above anything
// the frame's frobs add up.
constexpr std::int32_t kSpriteFrapWeight = 0x40000000;

class SpriteFrob : public Frob {
 public:
  SpriteFrob(DisplayObject* target, Bitmap* source);
  ~SpriteFrob() override;

  // A cursor sprite is never hit.
  bool hitTest(HitRecord& record) override;

  Bitmap* source() const { return source_.get(); }
  void setSource(Bitmap* source);
  SpriteFrob* nextSprite() const { return next_; }

 private:
  friend SpriteFrob* Sprite_MakeFrob(DisplayObject*, Bitmap*);
  // the frob lives outside the pool, so its picture is a kept value
  Kept<Bitmap> source_;
  SpriteFrob* next_ = nullptr;
  SpriteFrob* prev_ = nullptr;
};

// A new sprite frob for the picture object showing `source`, at the head
// of the frame's sprite list.
SpriteFrob* Sprite_MakeFrob(DisplayObject* target, Bitmap* source);
// The newest sprite frob, or null.
SpriteFrob* Sprite_first();
// As the palette calculation begins: every listed sprite's frap takes the
// sprite weight.
void Sprite_PrepareFrame();
// Hands the newest sprite's picture and colour table to the cursor when it
// changed (a palette change counts), then draws the cursor
// (Sprite_DrawCursor). Installed as the display pass's cursor hook.
void Sprite_DrawFrameCursor(Pict* frame, RectList* dirty, int frameDrawn);
// Fills the display pass's sprite hooks.
void Sprite_registerHooks();
