/*
 * Plays an LzH2 movie by driving one decoder and lending it the caller's picture for the length of
 * a single call. Opening settles status_, and a decoding failure kept there makes later calls
 * return it without touching the decoder. Linear movies advance band by band and can restart only
 * at frame 0, while navigable ones go through seekFrame and the frame index. Skipping uses the
 * same path as decoding, with the decoder's skipping flag set and no target. A saved state holds
 * what the decoder needs to continue from a position.
 */
#include "engine/display/framesource.h"

#include <algorithm>
#include <cstring>

#include "engine/display/rectlist.h"

namespace {

// A band record of the header alone: a frame that changes nothing.
constexpr std::int32_t kEmptyBandLength = 16;
constexpr int kNeighbours = 6;

}  // namespace

FrameSource::FrameSource(const char* fileName)
    : decoder_(new LzH2Decoder(fileName, kLzH2ModePicture, 0, false)) {
  checkKind();
}

FrameSource::FrameSource(std::istream* stream)
    : decoder_(new LzH2Decoder(stream, kLzH2ModePicture, 0, false)) {
  checkKind();
}

// The kind is judged only when the decoder opened well, so an error from opening is kept instead
// of being replaced by kLzH2Unsupported. After this, a usable source is either linear or
// navigable, which later either-or tests rely on.
void FrameSource::checkKind() {
  if (!decoder_) {
    status_ = kLzH2NoMemory;
    return;
  }
  status_ = decoder_->status();
  const LzH2Header& h = decoder_->header();
  if (status_ == kLzH2Ok && !h.movie() && !h.navigable()) status_ = kLzH2Unsupported;
}

// With decoder_ gone usable() is false, so queries made after this give their failed values
// instead of reaching a null decoder.
void FrameSource::destroy(int flags) {
  decoder_ = nullptr;
  RefObject::destroy(flags);
}

// Each step runs only if the one before it succeeded, and the first error is returned. The target
// stays attached on return, so the caller must detach it.
std::int16_t FrameSource::decodeFirst(Pict* target, PictPoint offset, int base) {
  std::int16_t st = decoder_->attachTarget(target, offset, base);
  if (st == kLzH2Ok) st = decoder_->rewind();
  if (st == kLzH2Ok) st = decoder_->decodeFirst();
  return st;
}

std::int16_t FrameSource::nextFrame(Pict* target, PictPoint offset, int base, RectList* rects) {
  if (!usable()) return status_;
  std::int32_t n = decoder_->currentFrame() + 1;
  // The count is one past the last frame: in a movie of 10 frames, frame 9 gives n = 10, which
  // becomes 0.
  if (n == frameCount()) n = 0;
  // seekFrame stores the status and detaches the target itself, so nothing is left to do here.
  if (decoder_->header().navigable()) return seekFrame(n, target, offset, base);
  if (n > 0) {
    std::int16_t st = decoder_->attachTarget(target, offset, base);
    if (st == kLzH2Ok) {
      bool changed = false;
      st = decoder_->nextFrame(changed, rects);
    }
    status_ = st;
  } else {
    status_ = decodeFirst(target, offset, base);
  }
  // The picture belongs to the caller and may be gone after this call, so the decoder must not
  // keep it. This runs after a failed decode too, and status_ is already set, so detaching cannot
  // hide the error.
  decoder_->attachTarget(nullptr, PictPoint{0, 0}, decoder_->base());
  return status_;
}

std::int16_t FrameSource::seekFrame(std::int32_t n, Pict* target, PictPoint offset, int base) {
  if (!usable()) return status_;
  if (decoder_->header().navigable()) {
    const std::int16_t found = decoder_->seekIndexed(n);
    if (found == kLzH2NoSuchFrame) {
      // no such frame: the caller hears of it, the source stays usable
      if (decoder_->status() == kLzH2NoSuchFrame) decoder_->setStatus(kLzH2Ok);
      return found;
    }
    if (found != kLzH2Ok) return status_ = found;
    // a skipped frame of a navigable movie is reached through its index
    // alone: nothing of it needs reading
    if (decoder_->skipping() && !target) return status_;
    std::int16_t st = decoder_->attachTarget(target, offset, base);
    if (st == kLzH2Ok) st = decoder_->decodePicture();
    status_ = st;
  } else {
    if (n != 0) return kLzH2NotAllowed;
    status_ = decodeFirst(target, offset, base);
  }
  decoder_->attachTarget(nullptr, PictPoint{0, 0}, decoder_->base());
  return status_;
}

std::int16_t FrameSource::neighbourFrame(int k, Pict* target, PictPoint offset, int base) {
  if (!usable()) return status_;
  // k is checked before it reaches the decoder's neighbour lookup, and the refusal is returned
  // without being stored in status_.
  if (!decoder_->header().navigable() || k < 0 || k >= kNeighbours) return kLzH2NotAllowed;
  return seekFrame(decoder_->neighbour(k), target, offset, base);
}

// Going through nextFrame gives a skipped frame the same wrap to frame 0 and the same kept status
// as a decoded one. The flag is cleared whatever the result, so the next real decode writes pixels
// again.
std::int16_t FrameSource::skipFrame() {
  if (!usable()) return status_;
  decoder_->setSkipping(true);
  const std::int16_t st = nextFrame(nullptr, PictPoint{0, 0}, 0, nullptr);
  decoder_->setSkipping(false);
  return st;
}

int FrameSource::skipPendingFrame() {
  // only a linear movie's frames follow each other in its bands
  if (!usable() || !decoder_->header().movie() || decoder_->status() != kLzH2Ok ||
      decoder_->nextBandLength() != kEmptyBandLength)
    return 0;
  // A band header alone may still paint rows from planes that need no
  // bits (one symbol each): only a record of no rows is an empty frame.
  std::istream* in = decoder_->stream();
  if (!in) return 0;
  const std::istream::pos_type at = in->tellg();
  char rows[2] = {};
  in->read(rows, 2);
  const bool read = in->gcount() == 2;
  // A short read sets the stream's fail bit, and seekg does nothing while that is set, so the bits
  // are cleared before going back.
  in->clear();
  in->seekg(at);
  if (!read || !*in || rows[0] != 0 || rows[1] != 0) return 0;
  bool changed = false;
  decoder_->attachTarget(nullptr, PictPoint{0, 0}, decoder_->base());
  decoder_->nextFrame(changed, nullptr);
  return 1;
}

std::int32_t FrameSource::currentFrame() const { return usable() ? decoder_->currentFrame() : status_; }

// For a navigable movie a count word of 0x0003000C means 12 frames.
std::int32_t FrameSource::frameCount() const {
  if (!usable()) return 0;
  // a navigable movie's count word holds the frame group in its high half
  return decoder_->header().navigable() ? (decoder_->frameCount() & 0xFFFF) : decoder_->frameCount();
}

PictPoint FrameSource::frameSize() const {
  if (!usable()) return PictPoint{};
  return PictPoint{decoder_->width(), decoder_->height()};
}

const FilePalette* FrameSource::palette() const { return usable() ? &decoder_->palette() : nullptr; }

bool FrameSource::isTransparent() const {
  return usable() && (decoder_->header().flags & kLzH2Transparent) != 0;
}

bool FrameSource::isDeltaMovie() const { return usable() && decoder_->header().movie(); }

bool FrameSource::reportsChangedRects() const { return usable() && decoder_->header().positioned(); }

bool FrameSource::isNavigable() const { return usable() && decoder_->header().navigable(); }

std::int32_t FrameSource::timeBase() const {
  if (!usable()) return 0;
  if (decoder_->header().movie()) return decoder_->data().timeBase;
  const std::int32_t axis3 = decoder_->data().axis[2];
  // A navigable movie's third axis value serves as its time base only above 50: 60 gives 60, but
  // 50 gives 100.
  return axis3 > 50 ? axis3 : 100;
}

PictPoint FrameSource::axes() const {
  if (!isNavigable()) return PictPoint{};
  return PictPoint{decoder_->data().axis[0], decoder_->data().axis[1]};
}

std::int32_t FrameSource::axis3() const { return isNavigable() ? decoder_->data().axis[2] : 0; }

std::int32_t FrameSource::frameGroup() const {
  if (!isNavigable()) return 0;
  return decoder_->frameGroup();
}

// When there is no position to save, the state is reset to its defaults. Its position of -1 makes
// empty() true, and restoreState then ignores it.
void FrameSource::saveState(FrameSourceState& state) const {
  if (!usable() || decoder_->status() != kLzH2Ok || !decoder_->stream()) {
    state = FrameSourceState();
    return;
  }
  state.frame = decoder_->currentFrame();
  state.bandLength = decoder_->nextBandLength();
  state.position = decoder_->position();
  state.colourState.assign(decoder_->colourState(), decoder_->colourState() + decoder_->colourStateSize());
}

void FrameSource::restoreState(const FrameSourceState& state) {
  if (!usable() || decoder_->status() != kLzH2Ok || state.empty() || !decoder_->stream()) return;
  // a record of another movie's size would not fit the state row
  if (state.colourState.size() != decoder_->colourStateSize()) return;
  // The seek comes first, so the frame number and band length are not changed for a position the
  // stream failed to reach.
  if (const std::int16_t st = decoder_->seekPosition(state.position); st != kLzH2Ok) {
    decoder_->setStatus(st);
    return;
  }
  decoder_->setCurrentFrame(state.frame);
  decoder_->setNextBandLength(state.bandLength);
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!state.colourState.empty())
    std::memcpy(decoder_->colourState(), state.colourState.data(), state.colourState.size());
}
