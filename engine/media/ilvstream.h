// Interleaved movie files: the frames and sounds of a movie cut into chunks
// laid out in the order playback reads them, read sequentially in whole
// sectors through one ring buffer at the pace the movie needs. Each stream
// of the file is read back through a sub-stream that takes its bytes only
// from the chunks of that stream.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/refobject.h"
#include "engine/foundation/xfstream.h"

namespace ilv {
constexpr std::uint32_t kDefaultRing = 131072;
constexpr std::uint32_t kMinimumRing = 69632;     // one largest chunk, its header and a sector
constexpr std::uint32_t kMaximumRing = 1u << 26;  // 64 MB
constexpr std::uint32_t kSlack = 2048;
constexpr std::uint32_t kSector = 2048;
constexpr std::uint32_t kNominalRate = 153600;
constexpr std::uint32_t kLowFree = 40960;
constexpr std::uint32_t kFirstPacing = 0x4000;
constexpr std::uint32_t kMaxStreams = 256;
constexpr std::uint32_t kChunkMax = 65536;
constexpr std::uint32_t kDescriptionMagic = 5551215;
}  // namespace ilv

// The ring size for a setting value in KB ("" or 0: the default): rounded
// down to 4 KB, raised to the smallest workable ring, capped. `note` gets a
// line for the log when the value was changed.
std::uint32_t IlvStream_ringSizeFor(const char* settingKb, std::string* note);
// Allocates the program's ring from the setting IlvStreamBufferSize (or
// IlvBS); a second set-up is an internal fault.
void IlvStream_setUpRing();
std::uint32_t IlvStream_ringSize();
// Frees the ring, for tests.
void IlvStream_resetForTesting();

// The description block of a movie's interleaved file.
struct IlvDescription {
  std::uint32_t magic = ilv::kDescriptionMagic;
  std::int64_t frameDurationUs = 0;
  std::uint32_t valueA = 0;
  std::uint32_t intervalMs = 0;
  std::uint32_t dataRate = 0;
  std::vector<std::int32_t> spotFrames;
  std::vector<std::string> spotNames;
  std::string frameName;
};
// Reads a block; false for a short block, an unknown magic, or counts and
// names that do not fit in it (n must be streamCount - 1).
bool IlvDescription_parse(const std::uint8_t* bytes, std::size_t length, std::uint32_t streamCount,
                          IlvDescription* out);
std::string IlvDescription_write(const IlvDescription& d);

class IlvSubStream;

class IlvStream : public RefObject {
 public:
  // Opens the file and reads its header and description: `loaded` becomes 1
  // when both were read and are sound. With `mirrorOnCd` every read is also
  // made from the first file on a CD-ROM drive at least as large.
  IlvStream(const char* path, int* loaded, bool mirrorOnCd);
  ~IlvStream() override;
  IlvStream(const IlvStream&) = delete;
  IlvStream& operator=(const IlvStream&) = delete;

  static IlvStream* current();

  int streamCount() const { return static_cast<int>(subs_.size()); }
  std::istream* subStream(int i);
  int kind(int i) const;
  const std::uint8_t* description() const { return description_.data(); }
  std::size_t descriptionLength() const { return description_.size(); }
  void freeDescription();
  void keep(int i);
  bool hasMirror() const { return mirror_ != nullptr; }
  bool olderLayout() const { return format_ == 0; }
  std::uint32_t layoutBufferSize() const { return layoutBuffer_; }
  std::uint32_t dataRate() const { return dataRate_; }

  void setDefaultPacing(std::uint32_t bytesPerFrame);
  std::uint32_t pacing() const { return pacing_; }
  // The paced read; the bytes read.
  std::uint32_t readAhead(bool forced);
  void restart();

  // The stream that ran dry since the last call (-1 none), then forgotten.
  int takeRanDry();
  bool droppedData() const { return dropped_; }
  bool stopped() const { return stop_; }
  std::uint32_t freeSpace() const;

  // The sub-streams' side.
  std::streamsize take(int stream, char* s, std::streamsize n);

 private:
  struct Chunk {
    std::uint64_t seq;
    std::int64_t begin;  // the header's position in the file
    std::int64_t data;
    std::uint32_t length;
    std::uint32_t used = 0;
    int stream;
    bool consumed = false;
  };
  struct Sub;

  std::uint32_t readBytes(std::uint32_t amount);
  std::uint8_t byteAt(std::int64_t at) const;
  void parse();
  bool forcedRead(std::uint32_t n);
  // Brings more of the file in for a sub-stream that has nothing to read,
  // dropping waiting data once when the ring is full; false when nothing
  // more can come.
  bool fetchMore(Sub& sub, std::streamsize n);
  void dropWaiting();
  void trimConsumed();
  Chunk* chunkOf(std::uint64_t seq);
  bool openMirror(const char* path, std::int64_t size);

  XfIStream file_;
  std::unique_ptr<std::ifstream> mirror_;
  std::uint8_t* ring_ = nullptr;
  std::int64_t ringSize_ = 0;
  std::int64_t fileSize_ = 0;
  std::int64_t written_ = 0;  // file bytes in the ring so far (the ring holds the last ones)
  std::int64_t parsed_ = 0;   // the next chunk header
  std::uint32_t format_ = 1;
  std::uint32_t layoutBuffer_ = ilv::kDefaultRing;
  std::uint32_t dataRate_ = ilv::kNominalRate;
  std::vector<std::unique_ptr<Sub>> subs_;
  std::deque<Chunk> chunks_;
  std::uint64_t nextSeq_ = 0;
  std::vector<std::uint8_t> description_;
  std::uint32_t pacing_ = ilv::kFirstPacing;
  std::uint32_t defaultPacing_ = 0;
  std::int64_t credit_ = 0;
  bool stop_ = false;
  bool dropped_ = false;
  bool pacedByHeader_ = false;
  int ranDry_ = -1;
};
