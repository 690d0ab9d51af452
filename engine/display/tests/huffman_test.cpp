/*
 * Tests a Huffman coder from symbol counts to decoded bytes. HuffStats counts symbols for each
 * context, HuffCodes and HuffCodeTable turn the counts into code lengths packed two to a byte, and
 * the decoders rebuild the codes from those lengths alone, so encoder and decoder must agree on
 * the order in which codes are given out. In the context coder the previous value selects the code
 * for the next one. Random inputs come from generators with fixed seeds, which makes a failing
 * round repeatable. The last test compares the fast decoders with the simple ones on the same
 * input.
 */
#include "engine/display/huffman.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills a frequency table by hand. The empty HuffStats supplies a table to start from, and
// distinct has to be raised along with the counts because HuffStats::count, which would see the
// symbols, is never called here.
HuffFreqTable FreqFromCounts(const std::vector<std::uint32_t>& counts) {
  HuffStats stats(1, nullptr, 0);
  HuffFreqTable t = stats.table(0);
  for (std::size_t s = 0; s < counts.size(); ++s) {
    t.counts[s] = counts[s];
    if (counts[s] != 0) ++t.distinct;
  }
  return t;
}

// Cost of an optimal (unlimited) Huffman code: the sum of all merged weights.
std::uint64_t OptimalBits(const std::vector<std::uint32_t>& counts) {
  // With std::greater the queue gives the smallest weight first. Symbols with a count of zero get
  // no code and stay out.
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap;
  for (std::uint32_t c : counts)
    if (c != 0) heap.push(c);
  std::uint64_t cost = 0;
  while (heap.size() > 1) {
    const std::uint64_t a = heap.top();
    heap.pop();
    const std::uint64_t b = heap.top();
    heap.pop();
    // Each merge moves the symbols below it one level deeper, which costs one more bit for every
    // occurrence. Four counts of 1 give 2 + 2 + 4 = 8 bits, the same as four symbols of two bits.
    cost += a + b;
    heap.push(a + b);
  }
  return cost;
}

TEST(HuffCodeTable, EqualCountsGiveTwoBitCodesInSymbolOrder) {
  HuffCodeTable t;
  t.build(FreqFromCounts({1, 1, 1, 1}), 8);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(t.lengths[s], 2) << s;
    EXPECT_EQ(t.codes[s], static_cast<std::uint32_t>(s)) << s;
  }
  // -1 marks a symbol that does not occur, which is different from the 0 of a lone symbol.
  EXPECT_EQ(t.lengths[4], -1);
  // Two lengths share a byte and the list ends with the last symbol used, so four symbols take two
  // bytes.
  ASSERT_EQ(t.packedCount, 2);
  EXPECT_EQ(t.packed[0], 0x22);
  EXPECT_EQ(t.packed[1], 0x22);
}

TEST(HuffCodeTable, OddSymbolCountLeavesLastHighNibbleZero) {
  HuffCodeTable t;
  t.build(FreqFromCounts({4, 3, 2, 2, 1}), 8);
  ASSERT_EQ(t.packedCount, 3);
  EXPECT_EQ(t.packed[2] >> 4, 0);
  EXPECT_EQ(t.packed[2] & 0x0F, t.lengths[4]);
}

TEST(HuffCodeTable, OneRepeatedByteIsWrittenWithoutBitsAndDecodedWithoutInput) {
  // 'q' is 113, so its length sits in the high nibble of byte 56 and the list is 57 bytes long.
  constexpr int kQ = 'q';
  const Bytes sample(50, kQ);
  HuffStats stats(1, nullptr, 0);
  stats.count(sample.data(), sample.size(), 0);
  HuffCodes codes(stats, 8);
  const HuffCodeTable& t = codes.table(0);
  // A lone symbol needs no bits, yet its packed length is 1. Packed as 0 it would leave a list of
  // zeros only, which the decoder refuses, and nothing would say which symbol to repeat.
  EXPECT_EQ(t.lengths[kQ], 0);
  ASSERT_EQ(t.packedCount, kQ / 2 + 1);
  EXPECT_EQ(t.packed[kQ / 2] >> 4, 1);  // kQ is odd: the high nibble
  // The fill value makes it visible that encode clears the first byte although it reports a size
  // of 0.
  Bytes out(4, 0xEE);
  EXPECT_EQ(codes.encode(sample.data(), sample.size(), out.data(), out.size(), 0), 0u);
  EXPECT_EQ(out[0], 0);

  HuffPlainDecoder dec(codes.packLengths(), codes.maxLengthCount(), nullptr, 0);
  ASSERT_EQ(dec.status(), kHuffOk);
  Bytes got(50);
  // Starts at a wrong value so that a decoder which never sets it is caught.
  std::size_t consumed = 99;
  EXPECT_EQ(dec.decode(nullptr, 0, 50, got.data(), consumed), kHuffOk);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(got, sample);
}

// Lengths 1..8, 8 for symbols 0..8: codes 0, 10, 110, ..., 11111110, 11111111.
const Bytes kStairList = {0x21, 0x43, 0x65, 0x87, 0x08};

TEST(HuffPlainDecoder, EightAndFiveBitsReadAThirdByteAndReportTwo) {
  HuffPlainDecoder dec(kStairList.data(), static_cast<int>(kStairList.size()), nullptr, 0);
  ASSERT_EQ(dec.status(), kHuffOk);
  for (std::size_t size : {std::size_t{3}, std::size_t{2}}) {
    // Exactly sized on the heap, so that a read past the end is seen.
    const std::vector<std::uint8_t> in = size == 3 ? Bytes{0xFF, 0xF0, 0x00} : Bytes{0xFF, 0xF0};
    std::uint8_t out[2] = {};
    std::size_t consumed = 0;
    // 0xFF is symbol 8 in eight bits and the next five bits, 11110, are symbol 4. The 13 bits used
    // round up to two bytes, and the answer must be the same whether or not a third byte exists.
    EXPECT_EQ(dec.decode(in.data(), in.size(), 2, out, consumed), kHuffOk);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 4);
  }
}

TEST(HuffPlainDecoder, RefusesBadListsAndStreams) {
  struct Case {
    const char* what;
    Bytes list;
    Bytes alphabet;
    Bytes stream;
    std::int32_t count;
  };
  // The first four lists are bad in themselves and the last two are good lists with a bad stream.
  // Lengths 1, 1, 1 claim three halves of the code space; lengths 1, 2 leave the prefix 11 without
  // a symbol, which 0xC0 begins with; and 0xAA holds eight one-bit symbols where nine are asked
  // for.
  const Case cases[] = {
      {"list longer than its alphabet", {0x11, 0x00}, {5, 6}, {0x00}, 1},
      {"length above 8", {0x19}, {}, {0x00}, 1},
      {"lengths over-fill the prefix table", {0x11, 0x01}, {}, {0x00}, 1},
      {"all lengths zero", {0x00}, {}, {0x00}, 1},
      {"stream selects an uncovered prefix", {0x21}, {}, {0xC0, 0x00}, 1},
      {"stream runs past its end", {0x11}, {}, {0xAA}, 9},
  };
  for (const Case& c : cases) {
    HuffPlainDecoder dec(c.list.data(), static_cast<int>(c.list.size()),
                         c.alphabet.empty() ? nullptr : c.alphabet.data(),
                         static_cast<int>(c.alphabet.size()));
    Bytes out(static_cast<std::size_t>(c.count));
    std::size_t consumed = 0;
    // A decoder that refused its list is not asked to decode; its own status is the result. Both
    // ways of failing must give the same answer.
    const std::int16_t status =
        dec.status() != kHuffOk ? dec.status()
                                : dec.decode(c.stream.data(), c.stream.size(), c.count, out.data(), consumed);
    EXPECT_EQ(status, kHuffBadFile) << c.what;
  }
}

TEST(HuffPlainDecoder, RebaseShiftsEachValueOnItsOwn) {
  // Values 249, 250, 251 (lengths 1, 2, 2) read through a shifted alphabet.
  const Bytes alphabet = {249, 250, 251};
  // Lengths 1, 2, 2 with a zero nibble to fill the last byte, which the three-value alphabet has
  // to tolerate.
  const Bytes list = {0x21, 0x02};
  HuffPlainDecoder dec(list.data(), 2, alphabet.data(), 3);
  ASSERT_EQ(dec.status(), kHuffOk);
  const Bytes in = {0x5C};  // 0 10 11 1(0)
  auto run = [&](int n) {
    Bytes out(static_cast<std::size_t>(n));
    std::size_t consumed = 0;
    EXPECT_EQ(dec.decode(in.data(), in.size(), n, out.data(), consumed), kHuffOk);
    return out;
  };
  EXPECT_EQ(run(4), (Bytes{249, 250, 251, 250}));
  // Values wrap within a byte: 249 + 10 = 259 becomes 3, and 250 and 251 become 4 and 5. The order
  // among them breaks if the shift is applied to a range instead of to each value. The second call
  // takes the 10 off again.
  dec.rebase(10, 0);
  EXPECT_EQ(run(4), (Bytes{3, 4, 5, 4}));
  dec.rebase(0, 10);
  EXPECT_EQ(run(4), (Bytes{249, 250, 251, 250}));

  const Bytes transparent = {250, 255};
  const Bytes list2 = {0x11};
  HuffPlainDecoder keep(list2.data(), 1, transparent.data(), 2);
  // With the last argument true the value 255 stays as it is, while 250 still moves to 4.
  keep.rebase(10, 0, true);
  Bytes out(2);
  std::size_t consumed = 0;
  const Bytes bits = {0x40};  // 0 1
  ASSERT_EQ(keep.decode(bits.data(), bits.size(), 2, out.data(), consumed), kHuffOk);
  EXPECT_EQ(out, (Bytes{4, 255}));
}

TEST(HuffCodes, LengthsMatchOptimalCostOrStayWithinTheLimit) {
  std::mt19937 rng(45);
  for (int round = 0; round < 40; ++round) {
    const int symbols = 2 + static_cast<int>(rng() % 60);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(symbols));
    // About a third of the symbols get a count of zero, so the tables have gaps.
    for (std::uint32_t& c : counts) c = rng() % 3 == 0 ? 0 : 1 + rng() % 1000;
    // The first two symbols always occur, so every round has at least two codes and a real tree.
    counts[0] = std::max<std::uint32_t>(counts[0], 1);
    counts[1] = std::max<std::uint32_t>(counts[1], 1);
    HuffCodeTable t;
    t.build(FreqFromCounts(counts), 15);
    std::uint64_t bits = 0;
    for (int s = 0; s < symbols; ++s)
      if (counts[static_cast<std::size_t>(s)] != 0)
        bits += static_cast<std::uint64_t>(t.lengths[s]) * counts[static_cast<std::size_t>(s)];
    // The total cost is compared, not the single lengths, because equal weights can be merged in
    // different orders and give different lengths at the same cost.
    EXPECT_EQ(bits, OptimalBits(counts)) << "round " << round;
  }
  // Doubling counts want a tree as deep as the alphabet; a limit of 8 forces
  // the halving, which must end with every length within it.
  std::vector<std::uint32_t> doubling = {1, 1};
  while (doubling.size() < 20) doubling.push_back(doubling.back() * 2);
  HuffCodeTable t;
  // Twenty symbols fit in a level tree five deep, so a limit of 8 can be met.
  t.build(FreqFromCounts(doubling), 8);
  for (std::size_t s = 0; s < doubling.size(); ++s) {
    // The lower bound catches a symbol that lost its code while the counts were cut down.
    EXPECT_GE(t.lengths[s], 1) << s;
    EXPECT_LE(t.lengths[s], 8) << s;
  }
}

TEST(HuffCodes, RoundTripsThroughTheDecoders) {
  std::mt19937 rng(7);
  // Plain codes over a sparse, increasing alphabet.
  const Bytes alphabet = {3, 7, 20, 100, 101, 200, 255};
  for (int round = 0; round < 10; ++round) {
    Bytes sample(1 + rng() % 3000);
    // The remainder runs from 0 to 8 and is cut to the last index, 6, so 255 comes up three times
    // as often as each other value and the code lengths differ.
    for (std::uint8_t& b : sample) b = alphabet[std::min<std::size_t>(rng() % 9, alphabet.size() - 1)];
    HuffStats stats(1, alphabet.data(), static_cast<int>(alphabet.size()));
    stats.count(sample.data(), sample.size(), 0);
    HuffCodes codes(stats, 8);
    // With a limit of 8 bits no symbol takes more than one byte, so the coded form cannot outgrow
    // the sample; the two bytes are extra room.
    Bytes coded(sample.size() + 2);
    const std::size_t n = codes.encode(sample.data(), sample.size(), coded.data(), coded.size(), 0);
    EXPECT_EQ(n, codes.encodedSize(sample.data(), sample.size(), 0));
    // Cut to the exact size so that the decoder gets no spare bytes to lean on.
    coded.resize(n);
    HuffPlainDecoder dec(codes.packLengths(), codes.maxLengthCount(), alphabet.data(),
                         static_cast<int>(alphabet.size()));
    ASSERT_EQ(dec.status(), kHuffOk);
    Bytes got(sample.size());
    std::size_t consumed = 0;
    ASSERT_EQ(
        dec.decode(coded.data(), coded.size(), static_cast<std::int32_t>(got.size()), got.data(), consumed),
        kHuffOk);
    EXPECT_EQ(consumed, n);
    EXPECT_EQ(got, sample);
  }
  // Context codes: the context is the previous value, 64 contexts, no
  // alphabet; samples drift slowly so that contexts differ.
  for (int contexts : {1, 5, 64}) {
    Bytes sample(4000);
    int v = 0;
    for (std::uint8_t& b : sample) {
      // A step of -2 to 2 around the ring of values. Adding contexts before the remainder keeps
      // the sum from going below zero; with a single context the sum can be -1, but its remainder
      // by 1 is still 0.
      v = (v + static_cast<int>(rng() % 5) + contexts - 2) % contexts;
      b = static_cast<std::uint8_t>(v);
    }
    // The first byte has no previous value, so this one stands in for it. Counting, encoding and
    // decoding must all be given the same one, or the first symbol is read with another context's
    // code.
    const std::uint8_t initial = static_cast<std::uint8_t>(contexts - 1);
    HuffStats stats(contexts, nullptr, 0);
    stats.count(sample.data(), sample.size(), initial);
    HuffCodes codes(stats, 8);
    Bytes coded(sample.size() + 2);
    coded.resize(codes.encode(sample.data(), sample.size(), coded.data(), coded.size(), initial));
    // All contexts have lists of the same size, laid one after another, so a single length is
    // enough to find each of them.
    const std::uint8_t per = codes.maxLengthCount();
    HuffDecoder dec(codes.packLengths(), per, contexts, nullptr, 0);
    ASSERT_EQ(dec.status(), kHuffOk) << contexts;
    Bytes got(sample.size());
    std::size_t consumed = 0;
    ASSERT_EQ(dec.decode(coded.data(), coded.size(), static_cast<std::int32_t>(got.size()), got.data(),
                         initial, consumed),
              kHuffOk)
        << contexts;
    EXPECT_EQ(got, sample) << contexts;
    EXPECT_EQ(consumed, coded.size());
  }
}

TEST(HuffDecoder, RefusesBadContextsAndShortStreams) {
  // Two contexts, each with the one-bit codes 0 and 1, so the eight bits of 0x55 give exactly
  // eight symbols whatever the context.
  const Bytes lists = {0x11, 0x11};
  HuffDecoder dec(lists.data(), 1, 2, nullptr, 0);
  ASSERT_EQ(dec.status(), kHuffOk);
  Bytes out(20);
  std::size_t consumed = 0;
  const Bytes in = {0x55};
  EXPECT_EQ(dec.decode(in.data(), in.size(), 8, out.data(), 0, consumed), kHuffOk);
  EXPECT_EQ(dec.decode(in.data(), in.size(), 20, out.data(), 0, consumed), kHuffBadFile);
  // The starting context has to be one of the existing ones, here 0 or 1.
  EXPECT_EQ(dec.decode(in.data(), in.size(), 1, out.data(), 2, consumed), kHuffBadFile);
  const Bytes empty = {0x00, 0x00};
  EXPECT_EQ(HuffDecoder(empty.data(), 1, 2, nullptr, 0).status(), kHuffBadFile);
  // Two bytes for each context hold four lengths, while two contexts leave room for just two
  // values.
  EXPECT_EQ(HuffDecoder(lists.data(), 2, 2, nullptr, 0).status(), kHuffBadFile);
  const Bytes deep = {0x19};
  EXPECT_EQ(HuffDecoder(deep.data(), 1, 1, nullptr, 0).status(), kHuffBadFile);
}

// Nibble-packed code lengths, first symbol in the low nibble.
Bytes PackLengths(const std::vector<int>& lengths) {
  // The size is rounded up, so an odd number of lengths leaves the last high nibble at zero: 1, 2,
  // 2 becomes 0x21, 0x02.
  Bytes list((lengths.size() + 1) / 2, 0);
  for (std::size_t i = 0; i < lengths.size(); ++i)
    list[i / 2] |= static_cast<std::uint8_t>(lengths[i] << (i % 2 ? 4 : 0));
  return list;
}

// The word-at-a-time decoders give what the bit-at-a-time ones give (values
// written, answer and bytes used) on random streams of every length up to
// 24 bytes and a few long ones, short of and past their symbols, for
// complete and incomplete codes, a lone symbol and contexts.
TEST(HuffDecoders, MatchThePlainLoop) {
  // complete and with gaps, one length for all (1, 2, 4, 8 bits), a lone symbol
  const std::vector<std::vector<int>> plainCodes = {
      {1, 2, 3, 4, 5, 6, 7, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2}, {0, 0, 1},
      std::vector<int>(16, 4),     std::vector<int>(256, 8), {1, 1},    {0, 2, 2, 0, 2, 2},
      {1, 0, 3, 3, 3, 4, 4}};
  // Each inner list is the code of one context. A set has as many contexts as values, because
  // every decoded value must be usable as the next context. In the last set the context 3 has only
  // the value 3, so once there the decoder stays there without needing input.
  const std::vector<std::vector<std::vector<int>>> contextCodes = {
      {{1, 2, 2}, {2, 2, 1}, {1, 1, 0}},
      std::vector<std::vector<int>>(16, std::vector<int>(16, 4)),
      {{0, 3, 3, 2}, {1, 2, 3, 3}, {2, 2, 2, 2}, {0, 0, 0, 1}}};
  const std::int32_t counts[] = {0, 1, 5, 17, 40, 100, 200, 256, 271, 700, 3000};
  std::mt19937 rng(5);
  std::vector<Bytes> streams;
  for (std::size_t n : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,
                        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 90, 300, 1500}) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    streams.push_back(b);
  }
  // Takes both decoders as callables, so plain and context codes go through the same comparison.
  auto check = [&](auto&& fast, auto&& plain, const char* what, std::size_t which) {
    for (const Bytes& in : streams)
      for (std::int32_t count : counts) {
        // what the output held before: distinct bytes, so that any not put back shows
        Bytes a(static_cast<std::size_t>(count) + 1);
        // As 37 is odd, the pattern passes through all 256 byte values before it repeats. The
        // element at index count lies beyond the output, so a write past the end by one decoder
        // shows in the comparison as well.
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 11);
        Bytes b = a;
        // The two start values differ, so a decoder that leaves the count unset cannot match by
        // chance.
        std::size_t usedA = 99, usedB = 77;
        const std::int16_t ra = fast(in, count, a.data(), usedA);
        const std::int16_t rb = plain(in, count, b.data(), usedB);
        // Failing calls are compared as strictly as successful ones: the same answer, the same
        // bytes used and the same output left behind.
        ASSERT_EQ(ra, rb) << what << which << " bytes " << in.size() << " count " << count;
        ASSERT_EQ(usedA, usedB) << what << which << " bytes " << in.size() << " count " << count;
        ASSERT_EQ(a, b) << what << which << " bytes " << in.size() << " count " << count;
      }
  };
  for (std::size_t c = 0; c < plainCodes.size(); ++c) {
    const Bytes list = PackLengths(plainCodes[c]);
    HuffPlainDecoder dec(list.data(), static_cast<int>(list.size()), nullptr, 0);
    ASSERT_EQ(dec.status(), kHuffOk) << c;
    check([&](const Bytes& in, std::int32_t n, std::uint8_t* out,
              std::size_t& used) { return dec.decode(in.data(), in.size(), n, out, used); },
          [&](const Bytes& in, std::int32_t n, std::uint8_t* out, std::size_t& used) {
            return dec.decodePlain(in.data(), in.size(), n, out, used);
          },
          "plain code ", c);
    // and again once the values have moved to another base
    dec.rebase(40, 0, c % 2 == 0);
    // Both calls use the same decoder, so a rebase that reached the data of only one of them would
    // show here.
    check([&](const Bytes& in, std::int32_t n, std::uint8_t* out,
              std::size_t& used) { return dec.decode(in.data(), in.size(), n, out, used); },
          [&](const Bytes& in, std::int32_t n, std::uint8_t* out, std::size_t& used) {
            return dec.decodePlain(in.data(), in.size(), n, out, used);
          },
          "rebased plain code ", c);
  }
  // Random codes over random alphabets: complete ones (a leaf split in two
  // until the tree is done) and ones with a leaf taken out, streams cut
  // anywhere, decoders fresh and long used, values moved to a random base.
  for (int round = 0; round < 60; ++round) {
    std::vector<int> leaves = {1, 1};
    const std::size_t want = 2 + rng() % 40;
    while (leaves.size() < want) {
      const std::size_t k = rng() % leaves.size();
      if (leaves[k] >= 8) break;
      // Replacing a leaf of length n by two of length n + 1 keeps the code complete: 1, 1 can
      // become 1, 2, 2 and then 1, 2, 3, 3, whose shares 1/2 + 1/4 + 1/8 + 1/8 still add up to 1.
      // A leaf of length 8 cannot be split, which ends the loop early.
      ++leaves[k];
      leaves.insert(leaves.begin() + static_cast<std::ptrdiff_t>(k), leaves[k]);
    }
    // Every third round loses a leaf, so some bit patterns lead to no symbol. At least two leaves
    // remain.
    if (round % 3 == 2 && leaves.size() > 2)
      leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(rng() % leaves.size()));
    Bytes alphabet(256);
    for (int v = 0; v < 256; ++v) alphabet[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    std::shuffle(alphabet.begin(), alphabet.end(), rng);
    // Up to seven values more than there are leaves; they keep length 0 and must never be decoded.
    alphabet.resize(leaves.size() + rng() % 8);
    std::vector<int> lengths(alphabet.size(), 0);
    std::copy(leaves.begin(), leaves.end(), lengths.begin());
    std::shuffle(lengths.begin(), lengths.end(), rng);
    const Bytes list = PackLengths(lengths);
    HuffPlainDecoder dec(list.data(), static_cast<int>(list.size()), alphabet.data(),
                         static_cast<int>(alphabet.size()));
    ASSERT_EQ(dec.status(), kHuffOk) << round;
    Bytes in(rng() % 1200);
    for (auto& v : in) v = static_cast<std::uint8_t>(rng());
    // half the decoders have run long enough to take a wider look
    if (round % 2 == 1) {
      Bytes warm(std::size_t{1} << 16);
      std::size_t used = 0;
      // The answer is not looked at, since this call cannot succeed: the stream has at most 1199
      // bytes, or 9592 bits, and every symbol takes at least one bit of the 65536 asked for.
      dec.decode(in.data(), in.size(), static_cast<std::int32_t>(warm.size()), warm.data(), used);
    }
    for (int cut = 0; cut < 6; ++cut) {
      const auto count = static_cast<std::int32_t>(rng() % 4000);
      // The added 1 lets the whole stream be chosen and avoids a remainder by zero when the stream
      // is empty.
      const Bytes part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(rng() % (in.size() + 1)));
      Bytes a(static_cast<std::size_t>(count) + 1);
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 11);
      Bytes b = a;
      std::size_t usedA = 99, usedB = 77;
      const std::int16_t ra = dec.decode(part.data(), part.size(), count, a.data(), usedA);
      const std::int16_t rb = dec.decodePlain(part.data(), part.size(), count, b.data(), usedB);
      ASSERT_EQ(ra, rb) << "round " << round << " bytes " << part.size() << " count " << count;
      ASSERT_EQ(usedA, usedB) << "round " << round << " bytes " << part.size() << " count " << count;
      ASSERT_EQ(a, b) << "round " << round << " bytes " << part.size() << " count " << count;
      // Three cuts are compared before the values move and three after, on the same decoder.
      if (cut == 2) dec.rebase(static_cast<int>(rng() % 256), 0, round % 2 == 0);
    }
  }
  for (std::size_t c = 0; c < contextCodes.size(); ++c) {
    const auto& codes = contextCodes[c];
    // Taken from the first context, so all contexts of a set must list the same number of lengths.
    const int per = static_cast<int>((codes[0].size() + 1) / 2);
    Bytes lists;
    for (const auto& lengths : codes) {
      const Bytes l = PackLengths(lengths);
      lists.insert(lists.end(), l.begin(), l.end());
    }
    HuffDecoder dec(lists.data(), per, static_cast<int>(codes.size()), nullptr, 0);
    ASSERT_EQ(dec.status(), kHuffOk) << c;
    for (int start = 0; start < dec.contexts(); start += 3)
      check([&](const Bytes& in, std::int32_t n, std::uint8_t* out,
                std::size_t& used) { return dec.decode(in.data(), in.size(), n, out, start, used); },
            [&](const Bytes& in, std::int32_t n, std::uint8_t* out, std::size_t& used) {
              return dec.decodePlain(in.data(), in.size(), n, out, start, used);
            },
            "context code ", c);
  }
}

}  // namespace
