// Canonical, length-limited Huffman codes: statistics and code tables for
// the encoder (sound files are written with them), and the plain and
// context decoders that read the coded planes of compressed pictures and
// sound data.
//
// A coded stream is always preceded by a packed list of 4-bit code lengths
// (symbol 2k in the low nibble of byte k, 2k+1 in the high nibble); the
// decoder rebuilds the same canonical code from it. Decoders are built from
// file data, so every fault in a list or a stream is a status (6, bad file),
// never an assertion; the encoder only sees our own data and asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/refobject.h"

constexpr std::int16_t kHuffOk = 0;
constexpr std::int16_t kHuffNoMemory = 4;
constexpr std::int16_t kHuffBadFile = 6;

// A symbol map: for each byte value its symbol index, or 256 when the byte is
// outside the alphabet.
constexpr std::int32_t kHuffNoSymbol = 256;

// One context's statistics.
struct HuffFreqTable {
  std::int32_t map[256];
  std::uint32_t counts[256];
  std::int32_t distinct = 0;
};

class HuffStats {
 public:
  // `contexts` tables; the alphabet (entry j gets symbol index j) or, when
  // null or empty, the identity map.
  HuffStats(int contexts, const std::uint8_t* alphabet, int alphabetSize);

  // Counts a sample; the first byte's context is initial % N, every later
  // byte's the byte before it % N.
  void count(const std::uint8_t* sample, std::size_t length, std::uint8_t initial);

  int contexts() const { return static_cast<int>(tables_.size()); }
  const HuffFreqTable& table(int context) const { return tables_[static_cast<std::size_t>(context)]; }

 private:
  std::vector<HuffFreqTable> tables_;
};

// One context's code.
class HuffCodeTable {
 public:
  static constexpr int kMaxListBytes = 128;

  // Builds the canonical code of one context with lengths of at most
  // `maxLength` (1..15) bits, halving the counts until the tree fits.
  void build(const HuffFreqTable& freq, int maxLength);

  // Total code bits of the sample rounded up to bytes, modulo 65536.
  std::uint16_t encodedSize(const std::uint8_t* sample, std::size_t length) const;
  // Writes the codes MSB first; answers the number of output bytes begun.
  std::size_t encode(const std::uint8_t* sample, std::size_t length, std::uint8_t* out,
                     std::size_t outCapacity) const;
  // Prints every coded symbol with its length and bits to standard output.
  void dump() const;

  std::int32_t map[256];
  std::uint32_t codes[256];
  std::int32_t lengths[256];  // -1 absent, 0 no bits, else 1..15
  std::uint8_t packed[kMaxListBytes];
  std::uint8_t packedCount = 0;

 private:
  void writeSymbol(std::uint8_t byte, std::uint8_t* out, std::size_t outCapacity, std::size_t& pos, int& mask,
                   bool& any) const;
  friend class HuffCodes;
};

class HuffCodes {
 public:
  HuffCodes(const HuffStats& stats, int maxLength);

  std::size_t encode(const std::uint8_t* sample, std::size_t length, std::uint8_t* out,
                     std::size_t outCapacity, std::uint8_t initial) const;
  std::uint16_t encodedSize(const std::uint8_t* sample, std::size_t length, std::uint8_t initial) const;
  std::uint8_t maxLengthCount() const;
  // N blocks of maxLengthCount() bytes: each context's list, zero padded.
  const std::uint8_t* packLengths();

  int contexts() const { return static_cast<int>(tables_.size()); }
  const HuffCodeTable& table(int context) const { return tables_[static_cast<std::size_t>(context)]; }

 private:
  std::vector<HuffCodeTable> tables_;
  std::vector<std::uint8_t> buffer_;
};

// The eight bytes at p as one word, the first in the top byte.
inline std::uint64_t HuffLoadWindowBytes(const std::uint8_t* p) {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  bytes = __builtin_bswap64(bytes);
#endif
  return bytes;
}

// One decode table: for every 8-bit prefix of the stream the value it decodes
// to and its code length; prefixes no code covers are marked and a stream
// that selects one is a bad file.
struct HuffDecodeTable {
  std::uint8_t value[256];
  std::uint8_t length[256];
  bool covered[256];
  int total = 0;  // sum of the code lengths of the list

  // Builds from a packed list of `listBytes` bytes read against the alphabet
  // (null or empty: the 256 byte values). Answers 0 or 6.
  std::int16_t build(const std::uint8_t* list, int listBytes, const std::uint8_t* alphabet, int alphabetSize);
  // Code length of a decoded value (0 when the value has no code).
  int lengthOf(std::uint8_t v) const;
};

class HuffPlainDecoder : public RefObject {
 public:
  HuffPlainDecoder(const std::uint8_t* list, int listBytes, const std::uint8_t* alphabet, int alphabetSize);

  // Decodes `count` symbols from `input` (`inputSize` bytes; never read past)
  // into `out`; `consumed` gets the number of input bytes of which a bit was
  // used. Answers 0, or 6 for a stream that selects an uncovered prefix or
  // needs bits past its end.
  std::int16_t decode(const std::uint8_t* input, std::size_t inputSize, std::int32_t count, std::uint8_t* out,
                      std::size_t& consumed) const;
  // The same a bit at a time: the reference decode() is checked against.
  std::int16_t decodePlain(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                           std::uint8_t* out, std::size_t& consumed) const;

  // Moves the decoded values from one palette base to another (modulo 256,
  // each on its own). With `keepTransparent`, 255 stays 255.
  void rebase(int newBase, int oldBase, bool keepTransparent = false);

  // 0; 4 without table storage; 6 when the list was refused.
  std::int16_t status() const { return status_; }
  const HuffDecodeTable* table() const { return table_.get(); }

 private:
  // What a look-ahead of up to 12 bits decodes at once, for each look-ahead:
  // up to eight whole codes (values in the low bytes first) and, beside
  // them, the bits they take (bits 0-5, so that the word is its own shift
  // count) and how many they are (bits 8-11); no codes when the first is not
  // covered. Codes mostly short take 12 bits a look once a long stream went
  // through them; others 10, whose table is quick to make and stays small
  // enough to be near at hand. A code of one length for
  // every symbol (1, 2, 4 or 8 bits, every prefix covered) is read a byte at
  // a time instead: the values each byte holds.
  static constexpr int kMostRunBits = 12;
  struct Runs {
    std::uint64_t values[std::size_t{1} << kMostRunBits];
    std::uint16_t taken[std::size_t{1} << kMostRunBits];
    std::uint64_t byteValues[256];
    bool complete = false;    // every 8-bit prefix is covered
    int uniform = 0;          // the one code length, or 0
    int lookAhead = 10;       // bits a look
    bool shortCodes = false;  // worth the wider look once the stream has run long
  };
  // Streams this long are decoded through the runs (made on first use).
  static constexpr std::int32_t kRunsFrom = 256;
  // Short codes take the wider look once this many symbols were decoded
  // through the runs: its larger table is then soon paid for.
  static constexpr std::uint64_t kWiderFrom = std::uint64_t{1} << 15;
  void makeRuns() const;
  template <bool kComplete>
  std::int16_t decodeRuns(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                          std::uint8_t* out, std::size_t& consumed) const;
  std::int16_t decodeUniform(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                             std::uint8_t* out, std::size_t& consumed) const;

  std::unique_ptr<HuffDecodeTable> table_;
  mutable std::unique_ptr<Runs> runs_;
  mutable std::uint64_t decodedByRuns_ = 0;
  std::int16_t status_ = kHuffOk;
};

// N context tables; after decoding value v the next context is the alphabet
// position of v.
class HuffDecoder : public RefObject {
 public:
  HuffDecoder(const std::uint8_t* lists, int bytesPerContext, int contexts, const std::uint8_t* alphabet,
              int alphabetSize);

  std::int16_t decode(const std::uint8_t* input, std::size_t inputSize, std::int32_t count, std::uint8_t* out,
                      int initialContext, std::size_t& consumed) const;
  // The same a bit at a time: the reference decode() is checked against.
  std::int16_t decodePlain(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                           std::uint8_t* out, int initialContext, std::size_t& consumed) const;
  // What decode() does, handing each value to `take` in order instead of
  // storing it, so that a caller can use the values as they come.
  template <typename Take>
  std::int16_t decodeEach(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                          int initialContext, std::size_t& consumed, Take&& take) const;

  std::int16_t status() const { return status_; }
  int contexts() const { return static_cast<int>(tables_.size()); }

 private:
  // One word per context and 8-bit prefix: the code length in bits 0-3
  // (bits 4-5 clear, so the word itself can be a shift count), kUncovered,
  // the value in bits 8-15 and the following context's first word index
  // in bits 16-31.
  static constexpr std::uint32_t kUncovered = 0x80;

  std::vector<HuffDecodeTable> tables_;
  std::vector<std::uint8_t> next_;  // contexts x 256: following context by value
  std::vector<std::uint32_t> words_;
  std::int16_t status_ = kHuffOk;
};

// The stream goes through a 64-bit window, topped up eight bytes at a time
// while eight whole bytes remain and a byte at a time (zeros past the end)
// after that; the bytes of which a bit was used are the bits taken in
// eighths, rounded up, as the bit-at-a-time loop reports them.
template <typename Take>
std::int16_t HuffDecoder::decodeEach(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                                     int initialContext, std::size_t& consumed, Take&& take) const {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  if (status_ != kHuffOk) return status_;
  if (initialContext < 0 || initialContext >= contexts()) return kHuffBadFile;
  const std::uint32_t* const words = words_.data();
  const std::uint32_t* table = words + static_cast<std::size_t>(initialContext) * 256;
  std::uint64_t window = 0;  // the next bits, first at the top
  int held = 0;              // how many of them were loaded (stream or zeros past its end)
  std::size_t next = 0;      // the next byte to load
  // Whole words are loaded while `next` is at most this.
  const auto lastWord = static_cast<std::ptrdiff_t>(inputSize) - 8;
  auto one = [&]() __attribute__((always_inline))->bool {
    const std::uint32_t w = table[window >> 56];
    if (w & kUncovered) return false;
    // The word is its own shift count (bits 4 and 5 are clear), which the
    // machine's shift takes modulo 64 without a mask on the window's path.
    window <<= (w & 63u);
    held -= static_cast<int>(w & 15u);
    table = words + (w >> 16);
    // The next table is taken as it stands, so that its address is not
    // folded into the next load's index behind the window's shift.
    asm("" : "+r"(table));
    take(static_cast<std::uint8_t>(w >> 8));
    return true;
  };
  // While whole words remain: two values a turn (no code is longer than 8
  // bits), topped up below 16 bits held; then one a turn.
  for (; count >= 2; count -= 2) {
    if (held < 16) {
      if (static_cast<std::ptrdiff_t>(next) > lastWord) break;
      window |= HuffLoadWindowBytes(input + next) >> held;
      const int whole = (63 - held) >> 3;
      next += static_cast<std::size_t>(whole);
      held += 8 * whole;
    }
    if (!one()) return kHuffBadFile;
    if (!one()) return kHuffBadFile;
  }
  for (; count > 0; --count) {
    if (held < 8) {
      if (static_cast<std::ptrdiff_t>(next) > lastWord) break;
      window |= HuffLoadWindowBytes(input + next) >> held;
      next += static_cast<std::size_t>((63 - held) >> 3);
      held |= 56;
    }
    if (!one()) return kHuffBadFile;
  }
  // The rest a byte at a time, zeros past the end.
  for (; count > 0; --count) {
    if (held < 8) {
      while (held <= 56) {
        const std::uint64_t b = next < inputSize ? input[next] : 0u;
        window |= b << (56 - held);
        ++next;
        held += 8;
      }
    }
    if (!one()) return kHuffBadFile;
  }
  consumed = (next * 8 - static_cast<std::size_t>(held) + 7) / 8;
  if (consumed > inputSize) return kHuffBadFile;
  return kHuffOk;
}
