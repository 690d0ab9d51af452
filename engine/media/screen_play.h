// Playing a movie straight onto the screen: the engine's own loop decodes
// every frame into the screen picture and copies what changed to the
// window until the movie ends; a reduced capture of the last frame may be
// kept as a bitmap.
#pragma once

#include <cstdint>

#include "engine/display/bitmap.h"
#include "engine/display/geometry.h"

class Movie;

// The capture a screen play leaves: its own picture and the movie's frap.
class CapturedBitmap : public Bitmap {
 public:
  CapturedBitmap(Pict* picture, Frap* frap);
  ~CapturedBitmap() override = default;

  void destroy(int flags) override;
  const TypeRecord* typeRecord() override;
  void picture(RefPtr<Pict>& out) override;
  bool isTransparent() override { return false; }
  void frap(RefPtr<Frap>& out) override;

 private:
  RefPtr<Pict> pict_;
  RefPtr<Frap> frap_;
};

const TypeRecord* Types_capturedBitmap();

// Plays the movie on the screen centred on `centre` (pixels, y counted from
// the bottom of the screen). Mode 1 starts with frame 1; mode 2 shows frame
// 0 first. With a scale of 1 or more the movie's area is captured, reduced
// by it, into `capture` (left null when nothing is captured). False with
// the script's message set when the play is refused; the movie is reset
// afterwards in every case once it was loaded.
bool Movie_PlayOnScreen(Movie* movie, Point centre, int mode, std::int32_t scale, RefPtr<Bitmap>* capture);

// The three screen-play natives and the captured-bitmap type.
void ScreenPlay_registerNatives();
