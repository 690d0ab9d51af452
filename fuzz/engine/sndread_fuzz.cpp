// Sound files from outside through the reader as a player uses it: every
// channel mode, a list of segments, seeks into the middle and reads with
// buffers of several sizes. A bad file may only answer a code.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/sndfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> buffer(70000);
  for (int mode : {kSndChannelsAsFile, kSndChannelsMono, kSndChannelsStereo}) {
    std::istringstream in(bytes);
    SndFileRead reader;
    reader.setChannelMode(mode);
    reader.addSegment(0, 3, true);
    reader.addSegment(5, 0, false);
    if (reader.openOnStream(&in) != kSndOk) continue;
    for (std::uint32_t room : {70000u, 4096u, 64u}) {
      for (int i = 0; i < 64; ++i) {
        std::uint32_t n = room;
        if (reader.read(buffer.data(), n) != kSndOk || n == 0) break;
      }
      reader.setSegment(static_cast<std::int32_t>(room % 97), 0);
    }
  }
  return 0;
}
