// The bitmap a movie decodes its frames into.
#include "engine/display/lzh2_decoder.h"
#include "engine/media/movie.h"
#include "engine/media/waveout.h"

// The own picture exists from construction and starts cleared, so it can be drawn before the movie
// has decoded a frame. A source without a palette leaves the frap null and the colour base 0.
MovieBitmap::MovieBitmap(Movie* movie, const FrameSource& source, const char* fileName)
    : Bitmap(source.frameSize()), movie_(movie), size_(source.frameSize()), fileName_(fileName) {
  own_ = new Pict(size_);
  // rows no frame has painted yet are 0
  LzH2_clearPixels(*own_);
  own_->transparent = source.isTransparent() ? 1 : 0;
  if (const FilePalette* palette = source.palette()) frap_ = Bitmap_fileFrap(*palette, fileName);
  base_ = frap_ ? frap_->base : 0;
  if (source.reportsChangedRects()) rects_ = std::make_unique<RectList>();
}

void MovieBitmap::destroy(int flags) {
  if (Movie* movie = movie_) {
    // The back pointer goes first, because bitmapDestroyed drops the movie's reference to this
    // bitmap.
    movie_ = nullptr;
    movie->bitmapDestroyed(this);
  }
  own_ = nullptr;
  frap_ = nullptr;
  rects_.reset();
  Bitmap::destroy(flags);
}

const TypeRecord* MovieBitmap::typeRecord() { return Types_movieBitmap(); }

void MovieBitmap::picture(RefPtr<Pict>& out) {
  if (override_) {
    override_->picture(out);
    return;
  }
  out = own_;
}

bool MovieBitmap::isTransparent() { return own_ && own_->transparent != 0; }

void MovieBitmap::frap(RefPtr<Frap>& out) { out = frap_; }

void MovieBitmap::setFrap(const RefPtr<Frap>& frap) {
  // The check compares the old frap with the new one, so it must run before the assignment.
  Bitmap_checkSubstitute(frap_.get(), frap.get(), fileName_.c_str());
  frap_ = frap;
  raiseVersion();
}

int MovieBitmap::drawPlaying(Pict& /*screen*/, RectList& /*dirty*/) {
  if (!movie_) return 0;
  // Read before clearDeferred() wipes it, since the decode below depends on it. The rectangle list
  // is made only in the constructor, so once dropped here it stays null.
  const bool wasDeferred = movie_->deferred();
  if (wasDeferred || rects_) {
    movie_->clearDeferred();
    rects_.reset();
  }
  if (movie_->playing() && wasDeferred) {
    WaveOut_Resume();
    movie_->noteDrawn();
    movie_->advance(true, {0, 0}, 0, false);
  }
  return 0;
}
