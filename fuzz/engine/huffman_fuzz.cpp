// Code-length lists with coded streams from outside. Layout of the input:
// contexts (0: the plain decoder), bytes per list, alphabet size, the
// alphabet, the lists, a 16-bit symbol count, then the stream. Every list
// and stream must end in a known status without reading past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/display/huffman.h"
#include "platform/le_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int contexts = data[0];
  const int list_bytes = data[1];
  const int alphabet_size = data[2];
  std::size_t at = 3;
  const std::size_t lists = static_cast<std::size_t>(list_bytes) * (contexts == 0 ? 1 : contexts);
  if (size < at + static_cast<std::size_t>(alphabet_size) + lists + 2) return 0;
  const std::vector<std::uint8_t> alphabet(data + at, data + at + alphabet_size);
  at += static_cast<std::size_t>(alphabet_size);
  const std::vector<std::uint8_t> list(data + at, data + at + lists);
  at += lists;
  const std::int32_t count = le::U16(data + at);
  at += 2;
  // An exactly sized copy, so that a read past the stream is caught.
  const std::vector<std::uint8_t> stream(data + at, data + size);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
  std::size_t consumed = 0;
  const std::uint8_t* a = alphabet.empty() ? nullptr : alphabet.data();
  std::int16_t status;
  if (contexts == 0) {
    HuffPlainDecoder dec(list.data(), list_bytes, a, alphabet_size);
    status = dec.status();
    if (status == kHuffOk) {
      // The table-driven decoder answers, writes and uses what the
      // bit-at-a-time loop does, bytes left alone included.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 1);
      std::vector<std::uint8_t> plain = out;
      std::size_t plainConsumed = 0;
      status = dec.decode(stream.data(), stream.size(), count, out.data(), consumed);
      const std::int16_t plainStatus =
          dec.decodePlain(stream.data(), stream.size(), count, plain.data(), plainConsumed);
      if (status != plainStatus || consumed != plainConsumed || out != plain) std::abort();
      // and again once the decoder has run that long (its look may widen)
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 1);
      std::size_t again = 0;
      if (dec.decode(stream.data(), stream.size(), count, out.data(), again) != plainStatus ||
          again != plainConsumed || out != plain)
        std::abort();
    }
  } else {
    HuffDecoder dec(list.data(), list_bytes, contexts, a, alphabet_size);
    status = dec.status();
    if (status == kHuffOk) status = dec.decode(stream.data(), stream.size(), count, out.data(), 0, consumed);
  }
  if (status != kHuffOk && status != kHuffBadFile) std::abort();
  if (status == kHuffOk && consumed > stream.size()) std::abort();
  return 0;
}
