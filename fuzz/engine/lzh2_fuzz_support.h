// What the compressed-picture fuzz targets share: the statuses a decode may
// end in, and the size beyond which a picture only costs time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/display/lzh2.h"

namespace lzh2fuzz {

// Aborts on a status no decode may answer.
inline void Check(std::int16_t st) {
  switch (st) {
    case kLzH2Ok:
    case kLzH2ReadError:
    case kLzH2NoMemory:
    case kLzH2BadFile:
    case kLzH2Unsupported:
    case kLzH2NotAllowed:
    case kLzH2NoSuchFrame:
    case kLzH2NoStream:
    case kLzH2End:
    case kLzH2TargetTooSmall:
      return;
    default:
      std::abort();
  }
}

// Large pictures only cost time: every decode is bounded by the picture.
inline bool TooLarge(const std::uint8_t* file, std::size_t size) {
  LzH2Header peek;
  return LzH2_readHeader(file, size, peek) == kLzH2Ok &&
         static_cast<std::uint64_t>(peek.width) * peek.height > (std::uint64_t{1} << 18);
}

}  // namespace lzh2fuzz
