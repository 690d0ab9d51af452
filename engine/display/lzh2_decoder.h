// The LzH2 decoder object: reads an "LzH2" file or movie stream through an
// engine stream and decodes pictures and movie frames into a target
// picture; the file picture that keeps a decoded still with its palette and
// header values; and the loading of a picture or a palette group from a
// file.
//
// The stream is file data: every length read from it is checked, a fault
// is a status (6 bad file, 18 past the end), never a read or write outside
// the buffers or the target picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "engine/display/huffman.h"
#include "engine/display/lzh2.h"
#include "engine/display/pict.h"
#include "engine/foundation/refobject.h"

class QuadPalette;
class RectList;
class XfIStream;

// How far the decoder reads when it opens.
enum LzH2Mode : int {
  kLzH2ModeHeader = 0,   // the header check only
  kLzH2ModePalette = 1,  // the data block up to the hotspot and timing
  kLzH2ModeTables = 2,   // also the plane decoders and the frame index
  kLzH2ModePicture = 3,  // whole pictures and movie frames
  kLzH2ModeMovie = 4,    // movie frames
};

class LzH2Decoder : public RefObject {
 public:
  // Opens the file with a stream of its own and reads it as far as `mode`
  // asks. `base` is the first palette index of the picture's colours; with
  // `makeTarget` the decoder makes a target picture of the file's size.
  LzH2Decoder(const char* fileName, int mode, int base, bool makeTarget);
  // The same over a stream the caller keeps (a part of an interleaved
  // movie): the decoder reads from its current position and never closes it.
  LzH2Decoder(std::istream* stream, int mode, int base, bool makeTarget);
  ~LzH2Decoder() override;
  LzH2Decoder(const LzH2Decoder&) = delete;
  LzH2Decoder& operator=(const LzH2Decoder&) = delete;

  // Sets the picture decoded into (null: drops the target), the offset of
  // the decoded picture inside it and the palette base. 20 when the target
  // is too small; a new base moves the colours of the plane-4 decoder and
  // of the colour state row. Allowed at the end of a movie (18).
  std::int16_t attachTarget(Pict* target, PictPoint offset, int base);
  // Decodes a still picture (or a navigable movie's frame at the current
  // band) into the target from its top row: mode 3 only (else 8).
  std::int16_t decodePicture();
  // Decodes one frame of a linear movie at the current band. `changed`
  // tells whether a band was decoded; `rects`, when given, gets the changed
  // rectangles in the picture's bottom-up row numbers.
  std::int16_t decodeFrame(bool& changed, RectList* rects);
  // The next frame: 18 after the last band of the movie.
  std::int16_t nextFrame(bool& changed, RectList* rects);
  // Frame 0 of a movie (modes 3 and 4, else 8).
  std::int16_t decodeFirst();
  // Back to the first band record once a frame was decoded.
  std::int16_t rewind();
  // Navigable movies: makes frame n current and goes to its bands (9 when
  // there is no such frame, 11 when the stream fails).
  std::int16_t seekIndexed(std::int32_t n);
  // Neighbour k (0-5) of the current frame of a navigable movie.
  std::int32_t neighbour(int k) const;

  // Frame sources skip frames: band records are followed but no plane is
  // decoded and no pixel written.
  void setSkipping(bool skip) { skipping_ = skip; }
  bool skipping() const { return skipping_; }

  std::int16_t status() const { return status_; }
  void setStatus(std::int16_t status) { status_ = status; }
  int mode() const { return mode_; }
  const LzH2Header& header() const { return header_; }
  const LzH2DataBlock& data() const { return data_; }
  FilePalette& palette() { return data_.palette; }
  const FilePalette& palette() const { return data_.palette; }
  std::int32_t width() const { return header_.width; }
  std::int32_t height() const { return header_.height; }
  std::int32_t frameCount() const { return data_.frameCount; }
  std::int32_t timeBase() const { return data_.timeBase; }
  PictPoint hotspot() const { return {data_.hotspotX, data_.hotspotY}; }
  int base() const { return base_; }
  Pict* target() const { return target_.get(); }

  // The decoding position, saved and restored by frame sources.
  std::int32_t currentFrame() const { return current_; }
  void setCurrentFrame(std::int32_t n) { current_ = n; }
  std::int32_t nextBandLength() const { return nextLength_; }
  void setNextBandLength(std::int32_t n) { nextLength_ = n; }
  std::istream* stream() const { return stream_; }
  // The stream position of the next band record, and a move back to one
  // (11 when the stream cannot go there).
  std::int64_t position() const;
  std::int16_t seekPosition(std::int64_t position);
  // The second 16-bit half of a navigable movie's frame-count word.
  std::int32_t frameGroup() const { return static_cast<std::int32_t>((data_.frameCount >> 16) & 0xFFFF); }
  // 2 bytes per block column, kept from band to band and frame to frame.
  std::uint8_t* colourState() { return state_.data(); }
  std::size_t colourStateSize() const { return state_.size(); }

 private:
  void open(bool makeTarget);
  std::int16_t fail(std::int16_t status);
  // Reads n bytes at the stream's position: 0, 2 on a stream error, else
  // `shortStatus`.
  std::int16_t readBytes(std::uint8_t* out, std::size_t n, std::int16_t shortStatus);
  std::int16_t seekTo(std::int64_t position);
  // Reads the announced band record and, unless skipping, decodes its planes.
  std::int16_t readBand(LzH2Band& band);
  // Runs the block decoder for a band at (x, y) of the decoded picture.
  std::int16_t drawBand(const LzH2Band& band, int x, int y);
  void computeOffsets();

  std::istream* stream_ = nullptr;
  std::unique_ptr<XfIStream> owned_;
  std::int16_t status_ = kLzH2NoStream;
  int mode_ = 0;
  bool skipping_ = false;
  LzH2Header header_;
  LzH2DataBlock data_;
  std::vector<std::uint8_t> block_;  // the data block as read
  RefPtr<HuffPlainDecoder> decoders_[5];
  std::vector<LzH2FrameRecord> index_;
  std::int32_t offsets_[kLzH2MovieOffsets] = {};
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> record_;         // the band record being decoded
  std::vector<std::uint8_t> planeBytes_[5];  // the band work buffer
  LzH2Planes planes_;
  std::int64_t start_ = 0;      // stream position of the header
  std::int64_t firstBand_ = 0;  // stream position of the first band record
  std::int32_t nextLength_ = 0;
  std::int32_t current_ = -1;
  int base_ = 0;
  // Rows of the target past its pixel block, and the window a band that
  // reaches them is decoded in.
  static constexpr int kSpillRows = 3;
  std::vector<std::uint8_t> spill_;
  std::vector<std::uint8_t> window_;
  // The picture whose rows spill_ holds (kept while it is detached).
  RefPtr<Pict> spillOwner_;
  RefPtr<Pict> target_;
  std::int32_t rowStep_ = 0;
  PictPoint at_{};
};

// A still picture loaded from an LzH2 file with what the file said of it.
class FilePict : public Pict {
 public:
  FilePict() = default;
  ~FilePict() override;
  FilePict(const FilePict&) = delete;
  FilePict& operator=(const FilePict&) = delete;

  // Flags word: bit 0 the colour count was not given, 1 reduced colours,
  // 2 a second colour table, 3 a hotspot was given, 4 linear movie,
  // 5 navigable movie.
  enum : std::uint16_t {
    kNoCountGiven = 1u << 0,
    kHasReduced = 1u << 1,
    kHasSecondTable = 1u << 2,
    kHotspotGiven = 1u << 3,
    kLinearMovie = 1u << 4,
    kNavigableMovie = 1u << 5,
  };

  void destroy(int flags) override;

  std::int16_t status = kLzH2NoStream;
  std::uint16_t flags = 0;
  std::int16_t value1 = 0;
  std::int16_t value2 = 0;
  std::uint8_t value3 = 0;
  FilePalette palette;
};

// Decodes the still picture of a file into `pict` (pixels, hotspot,
// transparency, palette, values); answers the status, also kept in `pict`.
std::int16_t LzH2_loadPicture(FilePict& pict, const char* fileName);

// Sets every byte of the picture's pixel block to 0: a picture decoded
// into starts from no earlier picture's pixels.
void LzH2_clearPixels(Pict& pict);

// The colours (which 0) or the reduced colours (which 1) of a file as a
// palette with no references yet; null with `status` 9 when the file has no
// such group, or with the decoder's status.
QuadPalette* LzH2_loadPalette(const char* fileName, int which, std::int16_t& status);

// The pictures group's set-up step: prepares the block decoder, once (a
// second run is an internal fault).
void LzH2_setUp();
// Adds the set-up step to the start-up's steps and lets it run once more
// (the display layer's registration calls it).
void LzH2_registerSetUp();
// Lets the set-up step run again (tests).
void LzH2_resetSetUpForTesting();
