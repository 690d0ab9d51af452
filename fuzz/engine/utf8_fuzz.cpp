// UTF-8 from outside: counting and decoding agree on every input, every
// character decoded re-encodes, and the encoding reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/widetext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t bad_at = 0;
  const std::int64_t count = CountUtf8Chars(text, size, &bad_at);
  if (count < 0 || static_cast<std::size_t>(count) > size) std::abort();
  if (bad_at != kNoBadUtf8 && bad_at >= size) std::abort();
  std::vector<std::uint16_t> wide(static_cast<std::size_t>(count) + 1, 0xAAAA);
  Utf8ToWide(wide.data(), text, size, wide.size());
  if (WideLength(wide.data()) != static_cast<std::size_t>(count)) std::abort();
  // Decoding then encoding is stable: the re-encoded text decodes to the
  // same characters and holds no ill-formed subpart.
  const std::size_t bytes = Utf8ByteLength(wide.data(), wide.size());
  std::vector<char> utf8(bytes + 1);
  WideToUtf8(utf8.data(), wide.data(), utf8.size());
  std::size_t again = 0;
  if (CountUtf8Chars(utf8.data(), bytes, &again) != count) std::abort();
  // Lone surrogates are written as U+FFFD, so only they may differ.
  std::vector<std::uint16_t> back(wide.size());
  Utf8ToWide(back.data(), utf8.data(), bytes, back.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool surrogate = wide[i] >= 0xD800 && wide[i] <= 0xDFFF;
    if (back[i] != wide[i] && !(surrogate && back[i] == kReplacementChar)) std::abort();
  }
  if (again != kNoBadUtf8) std::abort();
  return 0;
}
