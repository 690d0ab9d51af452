// Buffered file streams over engine paths: a whole file on a mapped drive,
// a member of a bale (a range of the bale file), or a copy held by the
// hard-disk cache. Text mode reads a carriage return as a line feed and
// drops line feeds and character 26, so a CR LF line end reads as one line
// feed and a file of bare line feeds reads as one line; writing never
// translates.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "engine/foundation/xfpath.h"
#include "platform/regular_file.h"

namespace xfmode {
constexpr int kIn = 0x1;
constexpr int kOut = 0x2;
constexpr int kAtEnd = 0x4;
constexpr int kAppend = 0x8;
constexpr int kTruncate = 0x10;
constexpr int kBinary = 0x100;
constexpr int kNoBuffer = 0x8000;
}  // namespace xfmode

constexpr std::size_t kXfBufferSize = 4096;
constexpr std::size_t kXfPutback = 4;

// Text mode's reading of a chunk of n bytes (at most 65535), in place: a
// carriage return becomes a line feed, line feeds and character 26 are
// dropped and their offsets in the chunk appended to `dropped`. Answers the
// number of bytes kept. Xf_translateText works on sixteen bytes at a time
// where the processor allows; the plain form is the reference it must
// match byte for byte.
std::size_t Xf_translateText(char* bytes, std::size_t n, std::vector<std::uint16_t>* dropped);
std::size_t Xf_translateTextPlain(char* bytes, std::size_t n, std::vector<std::uint16_t>* dropped);

// A stream opened for output alone with truncation writes a new file beside
// the old one: the old file is replaced when the stream closes after every
// write succeeded, and stays as it was otherwise.
class XfIoBuf : public std::streambuf {
 public:
  enum Source : std::uint8_t {
    kClosed = 0,
    kDiskFile = 1,
    kRangeText = 2,
    kRangeBinary = 3,
    kCopyText = 4,
    kCopyBinary = 5
  };

  XfIoBuf() = default;
  ~XfIoBuf() override;
  XfIoBuf(const XfIoBuf&) = delete;
  XfIoBuf& operator=(const XfIoBuf&) = delete;

  XfIoBuf* open(const char* path, int mode);
  XfIoBuf* open(const XfPath& path, int mode);
  XfIoBuf* close();
  // Closes without keeping what was written: a file being replaced stays as
  // it was.
  void discard();
  bool isOpen() const { return fd_ >= 0; }
  Source source() const { return source_; }
  bool usesSharedBuffer() const { return shared_; }
  bool hasTransferBuffer() const { return buffer_ != nullptr; }
  // The line reading of XfIStream::getline: takes characters up to and with
  // the delimiter into `s` (at most n - 1 of them, then a NUL); answers the
  // state bits to set.
  std::ios_base::iostate takeLine(char* s, std::streamsize n, char delim);

 protected:
  int_type underflow() override;
  int_type overflow(int_type ch) override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  bool text() const { return (mode_ & xfmode::kBinary) == 0; }
  bool isOutput() const { return (mode_ & xfmode::kOut) != 0; }
  XfIoBuf* openPath(const char* path, const XfPath* parsed, int mode);
  void takeBuffer();
  void giveBackBuffer();
  bool flushOutput();
  std::int64_t currentRaw() const;
  void emptyGetArea();

  int fd_ = -1;
  bool ownsFd_ = false;
  int mode_ = 0;
  Source source_ = kClosed;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::int64_t pos_ = 0;
  bool unbuffered_ = false;
  char* buffer_ = nullptr;  // kXfBufferSize bytes
  bool shared_ = false;
  std::array<char, kXfPutback + 1> tiny_{};
  // Text mode: the file offset of the last refill's first byte, where in it
  // bytes were dropped, and the offsets of the characters kept for putting
  // back.
  std::int64_t refillRaw_ = 0;
  std::vector<std::uint16_t> dropped_;
  std::array<std::int64_t, kXfPutback> keptRaw_{};
  void* copy_ = nullptr;                                // the locked copy in the hard-disk cache being read
  std::unique_ptr<plat::FileReplacement> replacement_;  // the new file of a truncating output
  bool spoilt_ = false;                                 // an output write failed
};

class XfIStream : public std::istream {
 public:
  XfIStream() : std::istream(&buf_) {}
  XfIStream(const char* path, int mode) : std::istream(&buf_) { open(path, mode); }
  XfIStream(const XfPath& path, int mode) : std::istream(&buf_) { open(path, mode); }
  void open(const char* path, int mode);
  void open(const XfPath& path, int mode);
  void close() { buf_.close(); }
  XfIoBuf* rdbuf() { return &buf_; }
  // Reads up to the delimiter, which is taken and not kept. The end of the
  // file before the delimiter sets end of file and fail (what was read
  // stays); when n characters came without the delimiter, the first n - 1
  // stay, the n-th is taken and dropped, and the state becomes fail. The
  // text always ends with a NUL.
  XfIStream& getline(char* s, std::streamsize n, char delim = '\n');

 private:
  template <class Path>
  void openWith(const Path& path, int mode);
  XfIoBuf buf_;
};

class XfOStream : public std::ostream {
 public:
  XfOStream() : std::ostream(&buf_) {}
  XfOStream(const char* path, int mode) : std::ostream(&buf_) { open(path, mode); }
  ~XfOStream() override { close(); }
  XfOStream(const XfOStream&) = delete;
  XfOStream& operator=(const XfOStream&) = delete;
  void open(const char* path, int mode);
  // A stream whose writes failed keeps nothing of them (the old file stays);
  // a close that cannot finish the file sets the bad state.
  void close();
  void discard() { buf_.discard(); }
  XfIoBuf* rdbuf() { return &buf_; }

 private:
  XfIoBuf buf_;
};

// A sequential reader of a file or a bale member without a buffer of its
// own: forward seeks of less than 40000 bytes read and discard.
class BaleInBuf : public std::streambuf {
 public:
  explicit BaleInBuf(const char* path);
  ~BaleInBuf() override;
  bool isOpen() const { return fd_ >= 0; }
  std::int64_t handleMoves() const { return handleMoves_; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  std::streamsize readRaw(char* s, std::int64_t n);
  int fd_ = -1;
  std::int64_t start_ = 0;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;  // tracked position inside the member
  std::int64_t handleMoves_ = 0;
  char one_ = 0;
};

class BaleInStream : public std::istream {
 public:
  explicit BaleInStream(const char* path) : std::istream(nullptr), buf_(path) {
    init(&buf_);
    if (!buf_.isOpen()) setstate(std::ios_base::badbit);
  }
  BaleInBuf* rdbuf() { return &buf_; }

 private:
  BaleInBuf buf_;
};

// Whether the module's shared transfer buffer is held by a stream. For tests.
bool XfIoBuf_sharedBufferInUse();
// Counts every read from a file on disc (null: no counting).
void Xf_setDiscReadHook(std::int32_t* counter);
