// The engine's sound files as streams: the writer (PCM as it comes, or two
// passes for the compressed type: gather the statistics of every block, then
// write the Huffman-coded blocks and the block table behind them) and the
// reader that always delivers signed 16-bit samples, in the channel mode
// asked for, over a list of time segments of the file.
//
// Everything the reader takes from a file is checked before use: a bad file
// answers kSndBadFile, never an assertion or an overrun.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/huffman.h"
#include "engine/foundation/xfstream.h"
#include "engine/media/adpcm.h"
#include "engine/media/pcm.h"
#include "engine/media/sndblocks.h"
#include "engine/media/sndheader.h"

class SndFileWrite {
 public:
  explicit SndFileWrite(int type);
  ~SndFileWrite();
  SndFileWrite(const SndFileWrite&) = delete;
  SndFileWrite& operator=(const SndFileWrite&) = delete;

  // Header fields to set before the first block (each checks its rule).
  void setRateCode(int code);
  void setBits(int bits);
  void setChannels(int channels);
  void setBlockSize(std::uint32_t bytes);
  void setAdpcmWidth(int width);
  const SndHeader& header() const { return header_; }

  // Creates the file; nonzero when it cannot be created.
  int open(const char* path);
  // Pass 1 of the compressed type: the block of 16-bit mono samples is
  // packed and its codes counted. Every block must be gathered, in order,
  // before the first writeBlock.
  void gatherBlock(const std::int16_t* samples, std::uint32_t bytes);
  // Writes one block (the header first, at the first call): PCM frames as
  // they are, or the same blocks as gathered. kSndOk or kSndWriteFailed.
  int writeBlock(const void* samples, std::uint32_t bytes);
  // Patches the frame count and writes the block table. kSndOk or
  // kSndWriteFailed.
  int close();

 private:
  int writeHeader();

  SndHeader header_;
  std::unique_ptr<XfOStream> out_;
  std::unique_ptr<HuffStats> stats_;
  std::unique_ptr<HuffCodes> codes_;
  std::vector<std::uint8_t> pack_;
  std::vector<std::uint8_t> payload_;
  std::vector<SndBlockRecord> table_;
  std::uint32_t step_ = 0;
  std::uint16_t tableLength_ = 0;
  bool headerWritten_ = false;
  bool gathered_ = false;
  std::uint64_t writtenFrames_ = 0;
  std::uint64_t gatheredFrames_ = 0;
  std::uint32_t gatheredBlocks_ = 0;
};

// One stretch of a sound: start and duration in ms (0 = to the end); a
// play-once segment at the head of the list is dropped after it played.
struct SndSegment {
  std::int32_t startMs = 0;
  std::int32_t durationMs = 0;
  bool playOnce = false;
};

// What every playing sound reads its samples through: the sound-file
// reader below, or the virtual wave driver's input (virtualwave.h).
class SndFile {
 public:
  SndFile() = default;
  virtual ~SndFile() = default;
  SndFile(const SndFile&) = delete;
  SndFile& operator=(const SndFile&) = delete;

  virtual void close() = 0;
  virtual std::uint32_t blockSize() const = 0;
  virtual int bits() const = 0;
  virtual int channels() const = 0;
  virtual int open(const char* path) = 0;
  virtual int openOnStream(std::istream* in) = 0;
  virtual int read(std::uint8_t* buffer, std::uint32_t& bytes) = 0;
  virtual int rewind() = 0;
  virtual int setSegment(std::int32_t startMs, std::int32_t durationMs) = 0;
  virtual void addSegment(std::int32_t startMs, std::int32_t durationMs, bool playOnce) = 0;
  virtual void clearSegments() = 0;
  virtual const std::vector<SndSegment>& segments() const = 0;
  virtual void useHeaderScale() = 0;
  virtual void useUnitScale() = 0;
  virtual void setChannelMode(int mode) = 0;
  virtual int channelMode() const = 0;
  virtual int sampleRate() const = 0;
  virtual bool atEnd() const = 0;
  virtual const SndHeader& header() const = 0;
};

class SndFileRead final : public SndFile {
 public:
  SndFileRead() = default;
  ~SndFileRead() override;

  // Opens by name (kSndCannotOpen when the file cannot be opened), or reads
  // from the caller's stream at its current position. Both read and check
  // the header, prepare the decoder and position at the current segment;
  // on a stream, segment times count from where the file starts in it.
  int open(const char* path) override;
  int openOnStream(std::istream* in) override;
  void close() override;
  bool isOpen() const { return open_; }

  // Readers opened by name that hold an open file now, most recently used
  // first; at most kMaxOpenStreams, the least recently used gives its file
  // up (keeping its position) and takes it back when next used.
  static constexpr std::size_t kMaxOpenStreams = 6;
  static std::size_t openStreamCount();
  bool holdsStream() const { return own_ != nullptr; }

  // Fills `buffer` with up to `bytes` bytes of 16-bit samples, across
  // segment boundaries; `bytes` gets the bytes delivered. kSndOk,
  // kSndEndOfData with nothing left, or the failure.
  int read(std::uint8_t* buffer, std::uint32_t& bytes) override;
  // Back to the list's first segment (a reader opened by name only).
  int rewind() override;
  // Plays this stretch next (seeking at once when open).
  int setSegment(std::int32_t startMs, std::int32_t durationMs) override;
  // Appends a segment; (0, 0) makes the list's first node current.
  void addSegment(std::int32_t startMs, std::int32_t durationMs, bool playOnce) override;
  void clearSegments() override;
  const std::vector<SndSegment>& segments() const override { return list_; }

  // Before opening only.
  void useHeaderScale() override;
  void useUnitScale() override;
  void setChannelMode(int mode) override;
  int channelMode() const override { return mode_; }

  int sampleRate() const override { return header_.sampleRate(); }
  bool atEnd() const override { return framesLeft_ == 0; }
  // Bytes a read needs at least for the compressed type: the block size,
  // halved or doubled by the channel mode.
  std::uint32_t blockSize() const override;
  int bits() const override { return 16; }
  int channels() const override;
  const SndHeader& header() const override { return header_; }

  // Compressed blocks through the plain reference forms (tests compare the
  // two readers).
  void usePlainBlocks(bool plain) { plainBlocks_ = plain; }

 private:
  int start();
  int lock();
  bool openFile();
  void dropFromStreams();
  int seekToCurrent();
  int position(std::int64_t ms);
  int nextSegment();
  int readPcm(std::uint8_t* out, std::uint32_t room, std::uint32_t& delivered);
  void logReadFailure(std::size_t bytes, std::int64_t offset) const;
  int readBlock(std::uint8_t* out, std::uint32_t room, std::uint32_t& delivered);
  int loadTable();
  bool seekTo(std::uint64_t offset);
  std::uint64_t framesOf(std::uint64_t bytes) const;

  struct Positioned {
    std::uint32_t payload = 0;
    std::uint32_t frames = 0;
    std::uint32_t skip = 0;
    bool valid = false;
  };

  SndHeader header_;
  std::unique_ptr<XfIStream> own_;
  std::istream* in_ = nullptr;
  bool byName_ = false;
  bool open_ = false;
  std::string name_;
  std::uint64_t savedPos_ = 0;
  std::uint64_t base_ = 0;      // stream offset of the header
  std::uint64_t fileSize_ = 0;  // bytes from the header on
  std::uint16_t tableLength_ = 0;
  // a pool object held from the C++ heap (the reader lives across steps)
  Kept<HuffDecoder> decoder_;
  std::vector<SndBlockRecord> table_;
  bool tableLoaded_ = false;
  bool unitScale_ = true;
  int mode_ = kSndChannelsAsFile;
  SndSegment current_;
  int currentNode_ = -1;  // index in list_, -1 when set on its own
  std::vector<SndSegment> list_;
  std::uint32_t step_ = 0;
  std::uint64_t framesLeft_ = 0;
  Positioned positioned_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::int16_t> samples_;
  AdpcmCoding coding_;
  std::unique_ptr<AdpcmDecoder> adpcm_;
  bool plainBlocks_ = false;
};
