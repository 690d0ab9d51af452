// An unbuffered input stream buffer over a sequential source that keeps the
// last bytes it handed out, so that a reader may look a little ahead and
// seek back without moving the source. Seeks only note the wanted position:
// the source moves at the next read, forwards by reading and discarding,
// backwards through `jump` when the history does not reach.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

class ReplayInBuf : public std::streambuf {
 public:
  // Bytes kept for seeking back.
  static constexpr std::size_t kHistory = 256;

  // Where the source stands: the bytes taken from it so far, or the target
  // of its last jump plus what followed.
  std::int64_t sourcePosition() const { return source_; }

 protected:
  // The next bytes of the source (at most n, 0 at its end or on failure).
  virtual std::streamsize fetch(char* s, std::streamsize n) = 0;
  // Moves the source to an earlier position; false when it cannot.
  virtual bool jump(std::int64_t target) {
    (void)target;
    return false;
  }
  // The position a seek to the end lands on.
  virtual std::int64_t endPosition() = 0;

  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  std::int64_t current() const { return eback() != nullptr ? areaEnd_ - (egptr() - gptr()) : want_; }
  // Forgets the get area, keeping the position it had reached.
  void dropArea();
  // Brings the source to the wanted position; false when it cannot.
  bool settle();
  // Serves the wanted position from the history; false when it lies outside.
  bool replay();
  std::streamsize take(char* s, std::streamsize n);
  void keep(const char* s, std::streamsize n);

  std::int64_t source_ = 0;
  std::int64_t want_ = 0;
  std::int64_t areaEnd_ = 0;  // the position of the get area's end
  std::string history_;       // the bytes before source_
  std::string replay_;
  char one_ = 0;
};
