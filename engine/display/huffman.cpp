/*
 * Builds length-limited canonical Huffman codes from byte counts, writes byte streams with them
 * and decodes such streams through tables indexed by the next eight bits. On the encoding side
 * HuffStats gathers counts per context, HuffCodes turns them into one HuffCodeTable per context,
 * and packLengths yields the 4-bit length lists. Only lengths are stored: both sides derive the
 * codes from them with CanonicalCodes. A context is chosen by the previous byte, so counting,
 * sizing and encoding must start from the same initial value. Decoding has a simple bytewise loop
 * and faster ones meant to give the same results, with extra run tables made on demand for long
 * plain streams.
 */
#include "engine/display/huffman.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/foundation/diag.h"

namespace {

constexpr const char* kEncoderModule = "huffcode";

// Maps a byte value to its position in the alphabet, the index under which counts, lengths and
// codes are kept. Values outside the alphabet get kHuffNoSymbol, and a value listed twice keeps
// its last position.
void MakeMap(std::int32_t* map, const std::uint8_t* alphabet, int alphabetSize) {
  if (alphabet == nullptr || alphabetSize <= 0) {
    for (int v = 0; v < 256; ++v) map[v] = v;
    return;
  }
  DIAG_ASSERT(alphabetSize <= 256, kEncoderModule);
  for (int v = 0; v < 256; ++v) map[v] = kHuffNoSymbol;
  for (int j = 0; j < alphabetSize; ++j) map[alphabet[j]] = j;
}

// Leaves come first in the vector and merged nodes follow. A parent of -1 marks a node not yet
// merged, and depth is the height of the subtree below it, 0 for a leaf.
struct Node {
  std::uint64_t weight;
  int parent;
  int depth;
};

// One tree build; false when a merged node grows deeper than maxLength.
bool BuildTree(const std::uint32_t* counts, int maxLength, std::vector<Node>& nodes, int* leafOf) {
  nodes.clear();
  for (int s = 0; s < 256; ++s) {
    leafOf[s] = -1;
    if (counts[s] != 0) {
      leafOf[s] = static_cast<int>(nodes.size());
      nodes.push_back({counts[s], -1, 0});
    }
  }
  const std::size_t leaves = nodes.size();
  DIAG_ASSERT(leaves >= 1 && leaves <= 256, kEncoderModule);
  for (std::size_t merge = 1; merge < leaves; ++merge) {
    int first = -1;
    int second = -1;
    // Finds the two lightest unmerged nodes in one pass. The strict comparisons let the lower
    // index win a tie, so leaves go before merged nodes and the result is deterministic.
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
      if (nodes[static_cast<std::size_t>(i)].parent >= 0) continue;
      const std::uint64_t w = nodes[static_cast<std::size_t>(i)].weight;
      if (first < 0 || w < nodes[static_cast<std::size_t>(first)].weight) {
        second = first;
        first = i;
      } else if (second < 0 || w < nodes[static_cast<std::size_t>(second)].weight) {
        second = i;
      }
    }
    Node& a = nodes[static_cast<std::size_t>(first)];
    Node& b = nodes[static_cast<std::size_t>(second)];
    const std::uint64_t sum = a.weight + b.weight;
    DIAG_ASSERT(sum <= 0xFFFFFFFFu, kEncoderModule);
    const int depth = std::max(a.depth, b.depth) + 1;
    // Height only grows towards the root, so the build can stop at the first node that is too
    // tall. The caller then flattens the counts and starts again.
    if (depth > maxLength) return false;
    const int parent = static_cast<int>(nodes.size());
    // Both children are updated before push_back, which could move the vector's storage and leave
    // a and b dangling.
    a.parent = parent;
    b.parent = parent;
    nodes.push_back({sum, -1, depth});
  }
  return true;
}

// Assigns canonical codes, in increasing index, to entries with a positive
// length. Answers false when the lengths over-fill the code space.
bool CanonicalCodes(const std::int32_t* lengths, int maxLength, std::uint32_t* codes) {
  // Needs lengths of at most 16, the last index of these arrays.
  std::uint32_t perLength[17] = {};
  for (int s = 0; s < 256; ++s)
    if (lengths[s] > 0) ++perLength[lengths[s]];
  std::uint32_t next[17] = {};
  std::uint32_t code = 0;
  // Finds the first code of each length. Lengths 1, 2, 3, 3 give first codes 0, 2 and 6, so the
  // symbols receive 0, 10, 110 and 111.
  for (int k = 1; k <= maxLength; ++k) {
    next[k] = code;
    code = (code + perLength[k]) * 2;
  }
  for (int s = 0; s < 256; ++s) {
    codes[s] = 0;
    const int k = lengths[s];
    if (k <= 0) continue;
    codes[s] = next[k]++;
    // Three codes of length 1 would be 0, 1 and 2, and 2 no longer fits in one bit. Lengths that
    // leave code space unused do pass, which is why decode tables track covered prefixes.
    if (codes[s] >= (1u << k)) return false;
  }
  return true;
}

}  // namespace

// ---- statistics -----------------------------------------------------------

HuffStats::HuffStats(int contexts, const std::uint8_t* alphabet, int alphabetSize) {
  DIAG_ASSERT(contexts > 0 && contexts <= 256, kEncoderModule);
  tables_.resize(static_cast<std::size_t>(contexts));
  for (HuffFreqTable& t : tables_) {
    MakeMap(t.map, alphabet, alphabetSize);
    std::memset(t.counts, 0, sizeof t.counts);
    t.distinct = 0;
  }
}

// Each byte is counted in the table picked by the byte before it, the first in the one picked by
// `initial`. Encoding from another starting context could meet a symbol that was never counted
// there.
void HuffStats::count(const std::uint8_t* sample, std::size_t length, std::uint8_t initial) {
  const int n = contexts();
  int context = initial % n;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = sample[i];
    HuffFreqTable& t = tables_[static_cast<std::size_t>(context)];
    const std::int32_t s = t.map[b];
    DIAG_ASSERT(s != kHuffNoSymbol, kEncoderModule);
    if (t.counts[s]++ == 0) ++t.distinct;
    context = b % n;
  }
}

// ---- code tables ----------------------------------------------------------

void HuffCodeTable::build(const HuffFreqTable& freq, int maxLength) {
  // Lengths are packed four bits each, so 15 is the largest that can be listed.
  DIAG_ASSERT(maxLength >= 1 && maxLength <= 15, kEncoderModule);
  std::memcpy(map, freq.map, sizeof map);
  std::memset(codes, 0, sizeof codes);
  std::memset(lengths, 0, sizeof lengths);
  std::memset(packed, 0, sizeof packed);
  packedCount = 0;
  // An unseen context ends here with an empty list, since BuildTree needs at least one leaf.
  if (freq.distinct == 0) return;

  std::uint32_t counts[256];
  // Works on a copy, because the counts are flattened below until the tree fits.
  std::memcpy(counts, freq.counts, sizeof counts);
  std::vector<Node> nodes;
  // Room for the largest tree: 256 leaves and 255 merges make 511 nodes.
  nodes.reserve(512);
  int leafOf[256];
  // Halving the counts evens out the weights and so lowers the tree: 100, 9, 1 becomes 50, 4, 1.
  // The floor of 1 keeps a symbol that occurs from losing its code. Once all counts are 1 a
  // further pass cannot help, and the assertion stops the loop.
  while (!BuildTree(counts, maxLength, nodes, leafOf)) {
    bool changed = false;
    for (std::uint32_t& c : counts) {
      if (c == 0) continue;
      if (c >= 2) changed = true;
      c = std::max<std::uint32_t>(c / 2, 1);
    }
    DIAG_ASSERT(changed, kEncoderModule);
  }

  for (int s = 0; s < 256; ++s) {
    if (counts[s] == 0) {
      // -1 means no code at all, as distinct from the 0 a lone symbol ends up with; writeSymbol
      // asserts on the former and writes nothing for the latter.
      lengths[s] = -1;
      continue;
    }
    int depth = 0;
    for (int at = nodes[static_cast<std::size_t>(leafOf[s])].parent; at >= 0;
         at = nodes[static_cast<std::size_t>(at)].parent)
      ++depth;
    // A lone leaf is its own root with depth 0, but must be listed with one bit to be visible in
    // the packed list.
    lengths[s] = std::max(depth, 1);
  }
  const bool fits = CanonicalCodes(lengths, 15, codes);
  DIAG_ASSERT(fits, kEncoderModule);

  int m = -1;
  for (int s = 0; s < 256; ++s)
    if (lengths[s] > 0) m = s;
  // Nibbles 0 to m need (m + 2) / 2 bytes: one for m = 1, two for m = 2. Entries after the last
  // coded symbol are left off.
  const int bytes = (m + 2) / 2;
  DIAG_ASSERT(bytes <= kMaxListBytes, kEncoderModule);
  for (int i = 0; i <= m; ++i) {
    const int len = lengths[i] > 0 ? lengths[i] : 0;
    // Even positions take the low nibble and odd ones the high: lengths 3 and 5 at positions 0 and
    // 1 pack to 0x53. HuffDecodeTable::build reads them in the same order.
    packed[i / 2] |= static_cast<std::uint8_t>((i % 2) != 0 ? len << 4 : len);
  }
  packedCount = static_cast<std::uint8_t>(bytes);

  // A lone symbol is listed with one bit but written with none: the decoder
  // sees a total length of 1 and reads nothing.
  if (freq.distinct == 1 && m >= 0) lengths[m] = 0;
}

// Appends one code, highest bit first, at a position the caller keeps in pos, mask and any. The
// caller must have cleared out[0] and set mask to 0x80 before the first symbol, since bits are
// only ever ORed in.
void HuffCodeTable::writeSymbol(std::uint8_t byte, std::uint8_t* out, std::size_t outCapacity,
                                std::size_t& pos, int& mask, bool& any) const {
  const std::int32_t s = map[byte];
  DIAG_ASSERT(s != kHuffNoSymbol, kEncoderModule);
  const std::int32_t len = lengths[s];
  DIAG_ASSERT(len >= 0, kEncoderModule);
  for (int bit = len - 1; bit >= 0; --bit) {
    // A mask of 0 means the current byte is full. The next one is opened only when a bit needs it,
    // so pos always names a byte in use and no spare byte is counted at the end.
    if (mask == 0) {
      ++pos;
      DIAG_ASSERT(pos < outCapacity, kEncoderModule);
      out[pos] = 0;
      mask = 0x80;
    }
    if (((codes[s] >> bit) & 1u) != 0) out[pos] = static_cast<std::uint8_t>(out[pos] | mask);
    mask >>= 1;
    any = true;
  }
}

std::size_t HuffCodeTable::encode(const std::uint8_t* sample, std::size_t length, std::uint8_t* out,
                                  std::size_t outCapacity) const {
  DIAG_ASSERT(outCapacity >= 1, kEncoderModule);
  out[0] = 0;
  std::size_t pos = 0;
  int mask = 0x80;
  bool any = false;
  for (std::size_t i = 0; i < length; ++i) writeSymbol(sample[i], out, outCapacity, pos, mask, any);
  // pos is 0 both for no bits and for one to eight, so `any` tells them apart: a lone-symbol
  // stream returns 0 and a 12-bit one returns 2.
  return any ? pos + 1 : 0;
}

std::uint16_t HuffCodeTable::encodedSize(const std::uint8_t* sample, std::size_t length) const {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::int32_t s = map[sample[i]];
    DIAG_ASSERT(s != kHuffNoSymbol && lengths[s] >= 0, kEncoderModule);
    bits += static_cast<std::uint64_t>(lengths[s]);
  }
  // Rounds up to whole bytes as encode does: 12 bits give 19 / 8 = 2.
  return static_cast<std::uint16_t>((bits + 7) / 8);
}

void HuffCodeTable::dump() const {
  for (int s = 0; s < 256; ++s) {
    // A lone symbol is skipped too, its length having been reset to 0.
    if (lengths[s] <= 0) continue;
    std::printf("symbol %d bits %d code ", s, lengths[s]);
    for (int bit = lengths[s] - 1; bit >= 0; --bit)
      std::fputs(((codes[s] >> bit) & 1u) != 0 ? "1" : "0", stdout);
    std::fputs("\n", stdout);
  }
}

HuffCodes::HuffCodes(const HuffStats& stats, int maxLength) {
  DIAG_ASSERT(stats.contexts() > 0, kEncoderModule);
  tables_.resize(static_cast<std::size_t>(stats.contexts()));
  for (int i = 0; i < stats.contexts(); ++i)
    tables_[static_cast<std::size_t>(i)].build(stats.table(i), maxLength);
  // Sized for the longest list in each context, so packLengths can fill it without growing it.
  buffer_.assign(tables_.size() * HuffCodeTable::kMaxListBytes, 0);
}

// The tables share one bit position, so codes of different contexts follow each other without
// padding. The next context comes from the raw input byte, not its mapped index, just as in
// HuffStats::count.
std::size_t HuffCodes::encode(const std::uint8_t* sample, std::size_t length, std::uint8_t* out,
                              std::size_t outCapacity, std::uint8_t initial) const {
  DIAG_ASSERT(outCapacity >= 1, kEncoderModule);
  const int n = contexts();
  out[0] = 0;
  std::size_t pos = 0;
  int mask = 0x80;
  bool any = false;
  int context = initial % n;
  for (std::size_t i = 0; i < length; ++i) {
    tables_[static_cast<std::size_t>(context)].writeSymbol(sample[i], out, outCapacity, pos, mask, any);
    context = sample[i] % n;
  }
  return any ? pos + 1 : 0;
}

// Walks the contexts exactly as encode does, so it needs the same `initial` to arrive at the same
// size.
std::uint16_t HuffCodes::encodedSize(const std::uint8_t* sample, std::size_t length,
                                     std::uint8_t initial) const {
  const int n = contexts();
  std::uint64_t bits = 0;
  int context = initial % n;
  for (std::size_t i = 0; i < length; ++i) {
    const HuffCodeTable& t = tables_[static_cast<std::size_t>(context)];
    const std::int32_t s = t.map[sample[i]];
    DIAG_ASSERT(s != kHuffNoSymbol && t.lengths[s] >= 0, kEncoderModule);
    bits += static_cast<std::uint64_t>(t.lengths[s]);
    context = sample[i] % n;
  }
  return static_cast<std::uint16_t>((bits + 7) / 8);
}

std::uint8_t HuffCodes::maxLengthCount() const {
  std::uint8_t most = 0;
  for (const HuffCodeTable& t : tables_) most = std::max(most, t.packedCount);
  return most;
}

// Lays the lists out in rows as wide as the longest one, the shorter ones padded with zeros, which
// read as no code. With lists of 3 and 5 bytes the second starts at byte 5. A reader needs
// maxLengthCount as its bytes per context. The pointer refers to buffer_, which the next call
// rewrites.
const std::uint8_t* HuffCodes::packLengths() {
  const std::size_t per = maxLengthCount();
  std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
  for (std::size_t i = 0; i < tables_.size(); ++i)
    std::memcpy(buffer_.data() + i * per, tables_[i].packed, tables_[i].packedCount);
  return buffer_.data();
}

// ---- decode tables --------------------------------------------------------

std::int16_t HuffDecodeTable::build(const std::uint8_t* list, int listBytes, const std::uint8_t* alphabet,
                                    int alphabetSize) {
  // Cleared first, so a list rejected below leaves no prefix covered.
  std::memset(value, 0, sizeof value);
  std::memset(length, 0, sizeof length);
  std::memset(covered, 0, sizeof covered);
  total = 0;
  std::uint8_t identity[256];
  if (alphabet == nullptr || alphabetSize <= 0) {
    for (int v = 0; v < 256; ++v) identity[v] = static_cast<std::uint8_t>(v);
    alphabet = identity;
    alphabetSize = 256;
  }
  if (listBytes < 0 || alphabetSize > 256 || listBytes > (alphabetSize + 1) / 2) return kHuffBadFile;

  std::int32_t byValue[256] = {};
  // With an odd alphabet the last high nibble has no symbol and is ignored: five symbols in three
  // bytes use five of the six nibbles.
  const int nibbles = std::min(alphabetSize, 2 * listBytes);
  for (int i = 0; i < nibbles; ++i) {
    const std::uint8_t b = list[i / 2];
    // Lengths are filed by byte value, so CanonicalCodes hands out codes in value order. This
    // matches the encoder's order by position when the alphabet ascends.
    byValue[alphabet[i]] = (i % 2) != 0 ? b >> 4 : b & 0x0F;
  }
  for (int v = 0; v < 256; ++v) {
    // The table is indexed by eight bits, so a longer code has no place in it. Lists meant for
    // these decoders need a maxLength of 8 or less.
    if (byValue[v] > 8) return kHuffBadFile;
    total += byValue[v];
  }
  if (total == 0) return kHuffOk;
  // A length sum of 1 can only be one symbol with a one-bit code. It covers all prefixes with
  // length 0, so decoding it takes no bits.
  if (total == 1) {
    for (int v = 0; v < 256; ++v) {
      if (byValue[v] == 0) continue;
      std::memset(value, v, sizeof value);
      std::memset(covered, 1, sizeof covered);
    }
    return kHuffOk;
  }
  std::uint32_t codes[256];
  if (!CanonicalCodes(byValue, 8, codes)) return kHuffBadFile;
  for (int v = 0; v < 256; ++v) {
    const int k = byValue[v];
    if (k == 0) continue;
    // A code owns each prefix that begins with it: 110 starts at 6 << 5 = 192 and spans 32
    // entries, 192 to 223. The check in CanonicalCodes keeps the range within 256.
    const std::uint32_t first = codes[v] << (8 - k);
    const std::uint32_t span = 1u << (8 - k);
    for (std::uint32_t p = first; p < first + span; ++p) {
      value[p] = static_cast<std::uint8_t>(v);
      length[p] = static_cast<std::uint8_t>(k);
      covered[p] = true;
    }
  }
  return kHuffOk;
}

// The first match is enough, since all prefixes of a value share one length. 0 means either no
// code or a lone symbol.
int HuffDecodeTable::lengthOf(std::uint8_t v) const {
  for (int p = 0; p < 256; ++p)
    if (covered[p] && value[p] == v) return length[p];
  return 0;
}

namespace {

// The shared decoding loop; `step` answers the table for the next symbol and
// is told each decoded value.
template <typename TableFor, typename Decoded>
std::int16_t DecodeStream(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                          std::uint8_t* out, std::size_t& consumed, TableFor tableFor, Decoded decoded) {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  auto byteAt = [&](std::size_t i) -> std::uint32_t { return i < inputSize ? input[i] : 0u; };
  // The window holds 16 bits: the upper eight index the table, and `spare` counts the valid bits
  // below them.
  std::uint32_t window = (byteAt(0) << 8) | byteAt(1);
  std::size_t loaded = 2;
  int spare = 8;
  for (std::int32_t i = 0; i < count; ++i) {
    // The table must be fetched anew for each symbol, because `decoded` may have changed the
    // context.
    const HuffDecodeTable& t = tableFor();
    const std::uint32_t p = (window >> 8) & 0xFFu;
    if (!t.covered[p]) return kHuffBadFile;
    const std::uint8_t v = t.value[p];
    const int k = t.length[p];
    out[i] = v;
    if (k <= spare) {
      window <<= k;
      spare -= k;
    } else {
      // The code uses up the spare bits, so a byte is loaded midway. With spare 2 and k 5, the
      // window shifts by 2, takes a byte, shifts by 3 and is left with 2 - 5 + 8 = 5 spare bits.
      window = ((window << spare) & 0xFF00u) | byteAt(loaded++);
      window <<= (k - spare);
      spare = spare - k + 8;
    }
    window &= 0xFFFFu;
    decoded(v);
  }
  // Bytes of which no bit was taken are not counted. spare is 8 only when nothing was taken,
  // giving 2 - 2 = 0; after three bits it is 5, giving 2 - 1 = 1.
  consumed = loaded - (spare == 8 ? 2 : 1);
  // Reading zeros past the end lets the last code be looked up with fewer than eight real bits
  // left. It is an error only if such padding bytes were actually consumed.
  if (consumed > inputSize) return kHuffBadFile;
  return kHuffOk;
}

// The next bits of a stream, first at the top: topped up eight bytes at a
// time while eight whole bytes remain, a byte at a time (zeros past the end,
// as above) after that.
struct StreamBits {
  const std::uint8_t* input;
  std::size_t inputSize;
  std::uint64_t window = 0;
  int held = 0;          // how many of the window's bits are the stream's
  std::size_t next = 0;  // the next byte to load

  void topUp() {
    if (next + 8 <= inputSize) {
      // Adds as many whole bytes as fit. With 5 bits held, next advances (63 - 5) >> 3 = 7 bytes
      // and held becomes 5 | 56 = 61. Bits beyond `held` are already true stream bits, so the next
      // load ORs the same values over them.
      window |= HuffLoadWindowBytes(input + next) >> held;
      next += static_cast<std::size_t>((63 - held) >> 3);
      held |= 56;
    } else {
      while (held <= 56) {
        const std::uint64_t b = next < inputSize ? input[next] : 0u;
        window |= b << (56 - held);
        // next also advances past the end of the input, so that the consumed count in decodeRuns
        // can reveal an overrun.
        ++next;
        held += 8;
      }
    }
  }
  void take(int k) {
    window <<= k;
    held -= k;
  }
};

// The same loop over a 64-bit window of the stream. `used` counts the bits
// taken, so the bytes of which a bit was used are its eighths rounded up, as
// the loop above reports them. Answers and writes exactly what the loop
// above does.
template <typename TableFor, typename Decoded>
std::int16_t DecodeStreamFast(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                              std::uint8_t* out, std::size_t& consumed, TableFor tableFor, Decoded decoded) {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  StreamBits bits{input, inputSize};
  std::uint64_t used = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    // A lookup needs eight bits, the longest code the table can hold.
    if (bits.held < 8) bits.topUp();
    const HuffDecodeTable& t = tableFor();
    const auto p = static_cast<std::uint32_t>(bits.window >> 56);
    if (!t.covered[p]) return kHuffBadFile;
    const std::uint8_t v = t.value[p];
    const int k = t.length[p];
    out[i] = v;
    bits.take(k);
    used += static_cast<std::uint64_t>(k);
    decoded(v);
  }
  consumed = static_cast<std::size_t>((used + 7) / 8);
  if (consumed > inputSize) return kHuffBadFile;
  return kHuffOk;
}

// Copying through memcpy allows unaligned addresses. The byte order is the machine's own, and
// decode uses the paths that depend on it only on little-endian machines.
std::uint64_t Load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void Store8(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

// ---- plain decoder --------------------------------------------------------

HuffPlainDecoder::HuffPlainDecoder(const std::uint8_t* list, int listBytes, const std::uint8_t* alphabet,
                                   int alphabetSize) {
  // Without a list there is no table, and both decode methods then fail for a count above zero.
  if (listBytes == 0) return;
  table_.reset(new (std::nothrow) HuffDecodeTable);
  if (!table_) {
    status_ = kHuffNoMemory;
    return;
  }
  status_ = table_->build(list, listBytes, alphabet, alphabetSize);
  // A list in which all lengths are zero builds without error but can decode nothing, so it is
  // rejected here.
  if (status_ == kHuffOk && table_->total == 0) status_ = kHuffBadFile;
}

// Precomputes what several codes in a row decode to. The tables are filled in a local object and
// installed at the end, so a failed allocation leaves runs_ as it was and decode carries on with
// what it has. Requires table_.
void HuffPlainDecoder::makeRuns() const {
  const HuffDecodeTable& t = *table_;
  std::unique_ptr<Runs> runs(new (std::nothrow) Runs);
  if (!runs) return;
  bool complete = true;
  int length = -1;  // the one code length seen so far; 0 once two differ
  for (int p = 0; p < 256; ++p) {
    if (!t.covered[p]) {
      complete = false;
      continue;
    }
    // Once two lengths differ this becomes 0 and stays 0, since covered prefixes here have nonzero
    // lengths; decode handles a lone symbol before coming this far.
    if (length < 0) length = t.length[p];
    if (length != t.length[p]) length = 0;
  }
  runs->complete = complete;
  // Each 8-bit prefix stands for 1/256 of the code space: the mean length
  // the code expects (a gap counted as eight bits).
  int lengths = 0;
  // For lengths 1, 2, 3, 3 the sum is 128 + 128 + 192 = 448, under the limit of 768, so the code
  // counts as short and may get the wider table later.
  for (int p = 0; p < 256; ++p) lengths += t.covered[p] ? t.length[p] : 8;
  runs->shortCodes = lengths <= 3 * 256;
  const int lookAhead = runs->shortCodes && decodedByRuns_ >= kWiderFrom ? kMostRunBits : 10;
  runs->lookAhead = lookAhead;
  // Only lengths that divide 8 keep codes from straddling bytes. Eight codes of length 3 also fill
  // the code space, but they go through the run table.
  if (complete && (length == 1 || length == 2 || length == 4 || length == 8)) {
    runs->uniform = length;
    // With two-bit codes the byte 0x1B holds 00, 01, 10 and 11; their four values fill the low
    // four bytes of the word, the first one lowest.
    for (int b = 0; b < 256; ++b) {
      std::uint64_t v = 0;
      // the k-th code of the byte is the top of the byte shifted past the codes before it
      for (int k = 0; k < 8 / length; ++k) v |= std::uint64_t{t.value[(b << (k * length)) & 0xFF]} << (8 * k);
      runs->byteValues[b] = v;
    }
  }
  const std::uint32_t mask = (1u << lookAhead) - 1;
  for (std::uint32_t p = 0; p <= mask; ++p) {
    std::uint64_t values = 0;
    int count = 0;
    int used = 0;
    // A code is taken only while it lies wholly in the known bits: the
    // table gives every 8-bit extension of a code's bits that code.
    while (count < 8) {
      // Bits shifted in past the known ones are zeros, so a code longer than `known` is not yet
      // certain and ends the run. For codes 0, 10, 110, 111 and ten bits 0101100110, the run is 0,
      // 10, 110, 0, 110: five values using all ten bits.
      const int known = lookAhead - used;
      const std::uint32_t prefix = ((p << used) & mask) >> (lookAhead - 8);
      if (!t.covered[prefix] || t.length[prefix] > known) break;
      values |= std::uint64_t{t.value[prefix]} << (8 * count);
      ++count;
      used += t.length[prefix];
    }
    runs->values[p] = values;
    // Bits used go in the low byte and the number of values in the high one. The entry is 0 only
    // when the first prefix is a gap, because lookAhead is at least 8 and a covered code always
    // fits; decodeRuns relies on that.
    runs->taken[p] = static_cast<std::uint16_t>(used | count << 8);
  }
  runs_ = std::move(runs);
}

// Picks the quickest loop the table and count allow. Though const, it may replace runs_ and adds
// to decodedByRuns_, so calls on one decoder share that state.
std::int16_t HuffPlainDecoder::decode(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                                      std::uint8_t* out, std::size_t& consumed) const {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  if (!table_ || status_ != kHuffOk) return status_ != kHuffOk ? status_ : kHuffBadFile;
  const HuffDecodeTable& t = *table_;
  // A lone symbol has a code of no bits: the stream is that value repeated.
  if (t.total == 1) {
    // consumed stays 0, as no bits were written for such a stream.
    std::memset(out, t.value[0], static_cast<std::size_t>(count));
    return kHuffOk;
  }
  // Run tables are built only when a stream is long enough, and rebuilt with more look-ahead once
  // a short code has decoded kWiderFrom values. Little-endian order is required because the first
  // value sits in a word's lowest byte and must land first in memory.
  if (count >= kRunsFrom && std::endian::native == std::endian::little &&
      (!runs_ || (runs_->shortCodes && runs_->lookAhead < kMostRunBits && decodedByRuns_ >= kWiderFrom)))
    makeRuns();
  if (count < kRunsFrom || std::endian::native != std::endian::little || !runs_)
    return DecodeStreamFast(
        input, inputSize, count, out, consumed, [&]() -> const HuffDecodeTable& { return t; },
        [](std::uint8_t) {});
  decodedByRuns_ += static_cast<std::uint64_t>(count);
  if (runs_->uniform != 0) return decodeUniform(input, inputSize, count, out, consumed);
  return runs_->complete ? decodeRuns<true>(input, inputSize, count, out, consumed)
                         : decodeRuns<false>(input, inputSize, count, out, consumed);
}

// Codes of one length: each byte holds the same number of whole codes, so
// no code's end waits for the one before it.
std::int16_t HuffPlainDecoder::decodeUniform(const std::uint8_t* input, std::size_t inputSize,
                                             std::int32_t count, std::uint8_t* out,
                                             std::size_t& consumed) const {
  const std::uint64_t* const byteValues = runs_->byteValues;
  const std::int32_t perByte = 8 / runs_->uniform;
  std::size_t j = 0;
  std::int32_t i = 0;
  // Eight bytes written a byte read; the next byte's values cover the rest.
  while (count - i >= 8 && j < inputSize) {
    // The store is always eight bytes wide even if only perByte of them count, hence the loop's
    // demand for eight free places.
    Store8(out + i, byteValues[input[j]]);
    i += perByte;
    ++j;
  }
  // The rest starts on a byte: the same loop as a short stream.
  std::size_t rest = 0;
  // If the input ran out first, this loop still sees the missing values and reports the overrun.
  // With no values left it returns at once and `rest` stays 0.
  const std::int16_t st = DecodeStreamFast(
      input + j, inputSize - j, count - i, out + i, rest, [&]() -> const HuffDecodeTable& { return *table_; },
      [](std::uint8_t) {});
  consumed = j + rest;
  return st;
}

// The loop of DecodeStreamFast taking a run of codes a step. Each step
// writes eight bytes, of which those past the run's codes are written again
// by the next step. A code that covers every prefix cannot stop early: four
// steps follow a refill (a step takes at most 12 bits, a refill leaves
// at least 56 held), and no step waits for a branch on the bits held. A
// code with gaps checks every step, and `spare` keeps what the bytes past
// the run's values held before, so that an early stop leaves them as they
// were.
template <bool kComplete>
std::int16_t HuffPlainDecoder::decodeRuns(const std::uint8_t* input, std::size_t inputSize,
                                          std::int32_t count, std::uint8_t* out,
                                          std::size_t& consumed) const {
  const HuffDecodeTable& t = *table_;
  const std::uint64_t* const values = runs_->values;
  const std::uint16_t* const taken = runs_->taken;
  const int lookAhead = runs_->lookAhead;
  const int ahead = 64 - lookAhead;
  StreamBits bits{input, inputSize};
  std::int32_t i = 0;
  if constexpr (kComplete) {
    constexpr int kSteps = 4;
    static_assert(56 - (kSteps - 1) * kMostRunBits >= kMostRunBits);
    // Four steps write at most 32 values, so that many places must remain. The test on `next`
    // ensures topUp takes its eight-byte path and reads inside the input.
    while (count - i >= 8 * kSteps && bits.next + 8 <= inputSize) {
      bits.topUp();
      for (int s = 0; s < kSteps; ++s) {
        const std::size_t a = static_cast<std::size_t>(bits.window >> ahead);
        const std::uint32_t w = taken[a];
        Store8(out + i, values[a]);
        bits.take(static_cast<int>(w & 63u));
        i += static_cast<std::int32_t>(w >> 8);
      }
    }
  }
  std::uint64_t spare = kComplete ? 0 : Load8(out);
  // A complete code needs room for one eight-byte store. A code with gaps also reads the eight
  // bytes after it, hence 16.
  while (count - i >= (kComplete ? 8 : 16)) {
    if (bits.held < lookAhead) bits.topUp();
    const std::size_t a = static_cast<std::size_t>(bits.window >> ahead);
    const std::uint32_t w = taken[a];
    if constexpr (kComplete) {
      Store8(out + i, values[a]);
    } else {
      // Puts back the bytes that earlier stores overwrote beyond the values decoded so far.
      if (w == 0) {
        Store8(out + i, spare);
        return kHuffBadFile;
      }
      // Loads the original bytes just past this store, which no step has touched yet. The name
      // hides the outer `ahead`, the shift count, which has already been used for this step.
      const std::uint64_t ahead = Load8(out + i + 8);
      Store8(out + i, values[a]);
      const int shift = 8 * static_cast<int>(w >> 8);
      // Slides the saved bytes on by the run's length: for three values, spare drops its three
      // lowest bytes and takes three from `ahead` at the top. The shift is split in two because a
      // run of eight would shift a 64-bit value by 64, which is undefined.
      spare = ((spare >> (shift - 1)) >> 1) | (ahead << (64 - shift));
    }
    i += static_cast<std::int32_t>(w >> 8);
    bits.take(static_cast<int>(w & 63u));
  }
  // Restored before the single-code loop, so a gap found there also leaves the bytes beyond the
  // decoded values unchanged.
  if constexpr (!kComplete) Store8(out + i, spare);
  for (; i < count; ++i) {
    // The last few values go one code at a time, since an eight-byte store could run past the end
    // of `out`.
    if (bits.held < 8) bits.topUp();
    const auto p = static_cast<std::uint32_t>(bits.window >> 56);
    if (!t.covered[p]) return kHuffBadFile;
    out[i] = t.value[p];
    bits.take(t.length[p]);
  }
  // Every bit loaded and not taken is still held.
  consumed = (bits.next * 8 - static_cast<std::size_t>(bits.held) + 7) / 8;
  if (consumed > inputSize) return kHuffBadFile;
  return kHuffOk;
}

// Decodes with the bytewise loop only, never building or using run tables. A lone symbol needs no
// special case, as its zero length leaves the window still and consumed at 0.
std::int16_t HuffPlainDecoder::decodePlain(const std::uint8_t* input, std::size_t inputSize,
                                           std::int32_t count, std::uint8_t* out,
                                           std::size_t& consumed) const {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  if (!table_ || status_ != kHuffOk) return status_ != kHuffOk ? status_ : kHuffBadFile;
  const HuffDecodeTable& t = *table_;
  return DecodeStream(
      input, inputSize, count, out, consumed, [&]() -> const HuffDecodeTable& { return t; },
      [](std::uint8_t) {});
}

// Shifts decoded values by the change of base, modulo 256: a delta of 10 turns 250 into 4. Codes
// and lengths are untouched, so the same streams still decode.
void HuffPlainDecoder::rebase(int newBase, int oldBase, bool keepTransparent) {
  if (newBase == oldBase || !table_) return;
  const int delta = newBase - oldBase;
  const auto move = [&](std::uint8_t& v) {
    // With keepTransparent the value 255 stays where it is.
    if (keepTransparent && v == 255) return;
    v = static_cast<std::uint8_t>((v + delta) & 0xFF);
  };
  for (std::uint8_t& v : table_->value) move(v);
  if (!runs_) return;
  // The runs hold the same values: moved where they stand, not made again.
  const auto moveWord = [&](std::uint64_t& word, int count) {
    // Only the first `count` bytes of a word are values; the rest are filler and stay as they are.
    std::uint8_t bytes[8];
    std::memcpy(bytes, &word, 8);
    for (int k = 0; k < count; ++k) move(bytes[k]);
    std::memcpy(&word, bytes, 8);
  };
  // Entries above the current look-ahead were never filled, so the loop stops at 2 to the power
  // lookAhead.
  for (std::size_t p = 0; p < (std::size_t{1} << runs_->lookAhead); ++p)
    moveWord(runs_->values[p], runs_->taken[p] >> 8);
  if (runs_->uniform != 0)
    for (std::uint64_t& word : runs_->byteValues) moveWord(word, 8 / runs_->uniform);
}

// ---- context decoder ------------------------------------------------------

HuffDecoder::HuffDecoder(const std::uint8_t* lists, int bytesPerContext, int contexts,
                         const std::uint8_t* alphabet, int alphabetSize) {
  std::uint8_t identity[256];
  if (alphabet == nullptr || alphabetSize <= 0) {
    // Checked before the fill, because the default alphabet has one entry per context and identity
    // holds 256.
    if (contexts < 1 || contexts > 256) {
      status_ = kHuffBadFile;
      return;
    }
    for (int v = 0; v < contexts; ++v) identity[v] = static_cast<std::uint8_t>(v);
    alphabet = identity;
    alphabetSize = contexts;
  }
  if (contexts < 1 || contexts > 256 || alphabetSize > 256 || bytesPerContext <= 0) {
    status_ = kHuffBadFile;
    return;
  }
  tables_.resize(static_cast<std::size_t>(contexts));
  // One row of 256 per context, giving the context that follows each decoded byte: its position in
  // the alphabet. For the default alphabet this equals the encoder's byte % n.
  next_.assign(static_cast<std::size_t>(contexts) * 256, 0);
  int total = 0;
  for (int i = 0; i < contexts; ++i) {
    HuffDecodeTable& t = tables_[static_cast<std::size_t>(i)];
    // Lists lie bytesPerContext apart, the layout packLengths produces when given maxLengthCount
    // as the width.
    const std::int16_t st = t.build(lists + static_cast<std::size_t>(i) * bytesPerContext, bytesPerContext,
                                    alphabet, alphabetSize);
    if (st != kHuffOk) {
      status_ = st;
      return;
    }
    total += t.total;
  }
  // Single contexts may be empty and fail only when a stream reaches them, but with all of them
  // empty nothing could be decoded.
  if (total == 0) {
    status_ = kHuffBadFile;
    return;
  }
  // A context beyond the tables (an alphabet longer than the context count)
  // is clamped to the last one rather than followed out of range.
  for (int j = 0; j < alphabetSize; ++j)
    for (int i = 0; i < contexts; ++i)
      next_[static_cast<std::size_t>(i) * 256 + alphabet[j]] =
          static_cast<std::uint8_t>(std::min(j, contexts - 1));
  words_.assign(static_cast<std::size_t>(contexts) * 256, kUncovered);
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const HuffDecodeTable& t = tables_[i / 256];
    const std::size_t p = i % 256;
    if (!t.covered[p]) continue;
    const std::uint32_t following = next_[(i / 256) * 256 + t.value[p]];
    // Packs a whole step into one word: length in the low byte, value above it, and the next
    // context's row offset in the upper half. Context 2, value 65 and length 3 give 512 << 16 | 65
    // << 8 | 3. The largest offset, 255 * 256 = 65280, fits in 16 bits.
    words_[i] = (following * 256) << 16 | std::uint32_t{t.value[p]} << 8 | t.length[p];
  }
}

std::int16_t HuffDecoder::decode(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                                 std::uint8_t* out, int initialContext, std::size_t& consumed) const {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  if (status_ != kHuffOk) return status_;
  // The starting context indexes the tables directly and is not reduced modulo the count as in the
  // encoder, so it must already be in range.
  if (initialContext < 0 || initialContext >= contexts()) return kHuffBadFile;
  std::int32_t i = 0;
  return decodeEach(input, inputSize, count, initialContext, consumed, [&](std::uint8_t v) { out[i++] = v; });
}

std::int16_t HuffDecoder::decodePlain(const std::uint8_t* input, std::size_t inputSize, std::int32_t count,
                                      std::uint8_t* out, int initialContext, std::size_t& consumed) const {
  consumed = 0;
  if (count <= 0) return kHuffOk;
  if (status_ != kHuffOk) return status_;
  if (initialContext < 0 || initialContext >= contexts()) return kHuffBadFile;
  // The loop reads this through the first lambda before each lookup and updates it through the
  // second afterwards, so each value selects the table for the one after it.
  std::size_t context = static_cast<std::size_t>(initialContext);
  return DecodeStream(
      input, inputSize, count, out, consumed, [&]() -> const HuffDecodeTable& { return tables_[context]; },
      [&](std::uint8_t v) { context = next_[context * 256 + v]; });
}
