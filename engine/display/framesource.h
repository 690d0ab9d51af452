// Frame sources: the player-side view of an LzH2 movie. A source owns one
// decoder (opened for whole pictures and frames), keeps a sticky status,
// and decodes the next frame or a given frame into whatever picture the
// caller hands it for that one call; it can skip frames and save and
// restore its decoding position.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "engine/display/lzh2_decoder.h"
#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

class FilePalette;
class RectList;

// A decoding position: the frame, the next band record's length, the
// stream position and the colour state row (2 bytes per block column).
struct FrameSourceState {
  FrameSourceState() = default;

  bool empty() const { return position < 0; }

  std::int32_t frame = -1;
  std::int32_t bandLength = -1;
  std::int64_t position = -1;
  std::vector<std::uint8_t> colourState;
};

class FrameSource : public RefObject {
 public:
  // Opens the movie file; a still picture gives status 7.
  explicit FrameSource(const char* fileName);
  // The same over a stream the caller keeps open (a part of an interleaved
  // movie file), read from its current position.
  explicit FrameSource(std::istream* stream);
  ~FrameSource() override = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  void destroy(int flags) override;

  // Decodes the frame after the current one (frame 0 after the last: the
  // source loops) into `target` with the picture at `offset` in it and its
  // colours from palette index `base`; `rects`, when given, receives the
  // changed rectangles of a linear movie.
  std::int16_t nextFrame(Pict* target, PictPoint offset, int base, RectList* rects);
  // Decodes frame n: any frame of a navigable movie (9 when there is none),
  // only frame 0 of a linear one (8 otherwise). Neither answer is kept.
  std::int16_t seekFrame(std::int32_t n, Pict* target, PictPoint offset, int base);
  // Decodes neighbour k (0-5) of the current frame of a navigable movie (8
  // for other movies or another k, not kept).
  std::int16_t neighbourFrame(int k, Pict* target, PictPoint offset, int base);
  // Moves on by one frame without decoding planes or writing pixels.
  std::int16_t skipFrame();
  // 1 when the next band record is a band header alone (an empty frame),
  // after consuming it; else 0. The result of the read stays in the
  // decoder's status.
  int skipPendingFrame();

  // Each query answers its failed value while the status is not 0.
  std::int32_t currentFrame() const;  // the status itself when failed
  std::int32_t frameCount() const;
  PictPoint frameSize() const;
  const FilePalette* palette() const;
  bool isTransparent() const;
  bool isDeltaMovie() const;
  bool reportsChangedRects() const;
  bool isNavigable() const;
  std::int32_t timeBase() const;
  PictPoint axes() const;
  std::int32_t axis3() const;
  std::int32_t frameGroup() const;

  void saveState(FrameSourceState& state) const;
  void restoreState(const FrameSourceState& state);

  std::int16_t status() const { return status_; }
  LzH2Decoder* decoder() const { return decoder_.get(); }

 private:
  void checkKind();
  bool usable() const { return status_ == kLzH2Ok && decoder_; }
  std::int16_t decodeFirst(Pict* target, PictPoint offset, int base);

  RefPtr<LzH2Decoder> decoder_;
  std::int16_t status_ = kLzH2NoMemory;
};
