// Movie lists from outside: reading the lines and checking the spot lines.
// A bad list may only answer a message.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/media/movielist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  MovieList list;
  if (!MovieList_read(in, "C:\\F.MVL", &list).empty()) return 0;
  MovieList_checkSpots(list, static_cast<std::int32_t>(size), "C:\\F.MVL",
                       [](const std::string& name) { return name.size() % 2 == 0; });
  return 0;
}
