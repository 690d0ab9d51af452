// BMP files from outside: a read must end in a known result and hand over
// only rows inside the size it announced.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "engine/display/bmp.h"

namespace {

class CheckingCodec : public BmpCodec {
 public:
  int putIndexRow(std::int32_t row, const std::uint8_t* indexes) override {
    if (row < 0 || row >= height || width <= 0) std::abort();
    volatile std::uint8_t sink = indexes[0] ^ indexes[width - 1];
    (void)sink;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kPath = "/tmp/kf_bmp_fuzz_" + std::to_string(getpid()) + ".bmp";
  std::FILE* f = std::fopen(kPath.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  CheckingCodec codec;
  switch (Bmp_read(codec, kPath.c_str())) {
    case kBmpDone:
    case kBmpReadFailed:
    case kBmpBadFile:
    case kBmpUnsupported:
    case kBmpSeekOrClose:
      break;
    default:
      std::abort();
  }
  return 0;
}
