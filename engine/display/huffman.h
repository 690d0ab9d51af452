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
  std::unique_ptr<HuffDecodeTable> table_;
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

  std::int16_t status() const { return status_; }
  int contexts() const { return static_cast<int>(tables_.size()); }

 private:
  std::vector<HuffDecodeTable> tables_;
  std::vector<std::uint8_t> next_;  // contexts x 256: following context by value
  std::int16_t status_ = kHuffOk;
};
