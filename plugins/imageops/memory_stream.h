// The import's in-memory copy of a file. Its buffer lies in the low-address
// arena because it is handed to the answerers of the data-stream messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imageops {

class MemoryStream {
 public:
  // Seek origins besides an absolute position.
  static constexpr int kFromCurrent = -15;
  static constexpr int kFromEnd = -14;

  MemoryStream() = default;
  // A read-only view of caller-owned bytes (readers, tests, fuzzing).
  MemoryStream(const void* data, std::size_t size);
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // Makes the stream n bytes long, keeping the first min(size, n) bytes.
  // False when memory runs out (the stream is then unchanged).
  bool SetSize(std::size_t n);
  // Copies min(n, size - position) bytes and advances; answers the count.
  std::size_t Read(void* dst, std::size_t n);
  // Moves to offset from the origin (kFromCurrent, kFromEnd, or any other
  // value: from that value); the result is clamped to 0 .. size.
  void Seek(std::int64_t offset, int origin);
  std::size_t Position() const { return position_; }
  std::size_t Size() const { return size_; }
  std::size_t Remaining() const { return size_ - position_; }
  std::uint8_t* Data() { return owned_ ? data_ : nullptr; }
  const std::uint8_t* Bytes() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  bool owned_ = true;
};

}  // namespace imageops
