// Character map files from outside, then local text through the map: a
// file is accepted or refused whole, and neither conversion writes past its
// capacity or half a two-byte character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/charmap.h"
#include "engine/foundation/widetext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CharMap_unload();
  if (!LoadCharMapBytes(data, size)) {
    if (CharMap_isLoaded()) std::abort();  // a refused file changes nothing
    return 0;
  }
  // The file's own bytes as local text.
  std::vector<char> local(data, data + size);
  local.push_back(0);
  std::vector<std::uint16_t> wide(size + 1);
  LocalToUnicode(wide.data(), local.data(), wide.size());
  const std::size_t chars = WideLength(wide.data());
  if (chars > LocalCharCount(local.data(), size)) std::abort();
  const std::size_t bytes = LocalByteLength(wide.data(), chars + 1);
  std::vector<char> back(bytes + 1, '#');
  UnicodeToLocal(back.data(), wide.data(), back.size());
  if (std::strlen(back.data()) != bytes) std::abort();
  // A buffer one byte short: the last character is left out, not cut.
  if (bytes > 0) {
    std::vector<char> short_buf(bytes, '#');
    UnicodeToLocal(short_buf.data(), wide.data(), short_buf.size());
    if (std::strlen(short_buf.data()) >= bytes) std::abort();
  }
  CharMap_unload();
  return 0;
}
