// Interleaved movie files from outside through the reader: the header and
// description, paced reads, and every sub-stream read to its end (bounded)
// with small and large reads and a look back. A bad file may only fail to
// load or stop the reader; nothing is read outside the ring.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/hostfs.h"
#include "engine/media/ilvstream.h"
#include "testkit/engine_run.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = testkit::MapScratchDrive("kf_lzh3_fuzz_", true);
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::ofstream(Folder() / "F.MVI", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  int loaded = 0;
  RefPtr<IlvStream> s = new IlvStream("C:\\F.MVI", &loaded, false);
  if (!loaded) return 0;
  IlvDescription d;
  IlvDescription_parse(s->description(), s->descriptionLength(), static_cast<std::uint32_t>(s->streamCount()),
                       &d);
  if (s->streamCount() > 1) s->keep(0);
  s->setDefaultPacing(size % 9000);
  std::vector<char> buffer(70000);
  for (int round = 0; round < 4; ++round) s->readAhead(round == 0);
  s->restart();
  for (int i = 0; i < s->streamCount(); ++i) {
    std::istream* in = s->subStream(i);
    for (int k = 0; k < 64 && *in; ++k) {
      const std::streamsize n = (k % 3 == 0) ? 70000 : (k % 3 == 1 ? 1 : 333);
      in->read(buffer.data(), n);
      if (k == 5) {
        in->clear();
        in->seekg(-static_cast<std::streamoff>(in->gcount() / 2), std::ios::cur);
      }
      s->readAhead(false);
    }
  }
  s->takeRanDry();
  return 0;
}
