// Movie files from outside read as image arrays: items decoded in any
// order, advanced, the open-file limit changed and the palette asked for,
// over two arrays of the same file and one of a second file. A bad file or
// a frame out of reach may only end the run through the fatal path; nothing
// may crash, leak or touch memory the engine does not own.
//
// Input: a byte count n, n operation bytes, then the movie file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/display/bitmap_value.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/system.h"
#include "engine/media/imagearray.h"
#include "engine/media/movies.h"
#include "engine/runtime/startup.h"
#include "fuzz/engine/lzh2_fuzz_support.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

constexpr std::size_t kMaxOps = 24;

testkit::EngineProgram& Program() {
  static testkit::EngineProgram program{testkit::MovieProgramGroups(), testkit::MovieProgramParents()};
  return program;
}

testkit::FuzzRun& Run() {
  static testkit::FuzzRun run("kf-fuzz-imagearray", &Program().Writer());
  return run;
}

ImageFrameBitmap* Item(ImageArray* a, int n) {
  Entry* e = a->findEntry(n, 0, 0);
  auto* v = e ? dynamic_cast<BitmapValue*>(e->value()) : nullptr;
  return v ? dynamic_cast<ImageFrameBitmap*>(v->bitmap()) : nullptr;
}

void Operate(const std::uint8_t* ops, std::size_t count) {
  RefPtr<ImageArray> arrays[3] = {new ImageArray("C:\\GAME\\F.LZH"), new ImageArray("C:\\GAME\\F.LZH"),
                                  new ImageArray("C:\\GAME\\G.LZH")};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t op = ops[i];
    ImageArray* a = arrays[op % 3].get();
    const int arg = static_cast<int>((op >> 4) & 7) - 1;  // -1 to 6
    switch ((op >> 2) & 3) {
      case 0:
        if (ImageFrameBitmap* b = Item(a, arg + 1)) {
          RefPtr<Pict> p;
          b->picture(p);
        }
        break;
      case 1:
        if (ImageFrameBitmap* b = Item(a, 1)) b->advance(op & 0x80 ? -arg : arg);
        break;
      case 2:
        ImageFile::setCacheSize(arg);
        break;
      default:
        a->getBuiltinProperty(kBitmapPaletteId);
        a->countEntries(0, 0);
        if (op & 0x80) a->close();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    Run().Drive().WriteCode(Program().Writer(), std::string(2, '\0'));
    return true;
  }();
  (void)kReady;
  if (size < 1) return 0;
  const std::size_t count = data[0] % (kMaxOps + 1);
  if (size < 1 + count) return 0;
  const std::uint8_t* file = data + 1 + count;
  const std::size_t fileSize = size - 1 - count;
  if (lzh2fuzz::TooLarge(file, fileSize)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(file), fileSize);
  Run().Drive().Write("F.LZH", bytes);
  // the second file: the first with its last byte dropped
  Run().Drive().Write("G.LZH", bytes.substr(0, bytes.empty() ? 0 : bytes.size() - 1));
  Run().Reset();
  Movies_registerNatives();
  Run().Run([&] {
    Startup_BindAndCheck(testkit::MovieProgramGroups());
    System_setUsableMemory(std::int64_t{64} << 20);
    // arrays and their items hold each other: the collector frees them
    // (and the decoding positions they keep), also after a fatal end
    try {
      Operate(data + 1, count);
    } catch (...) {
      ImageFile::closeAll();
      MemPool::collect();
      throw;
    }
    ImageFile::closeAll();
    MemPool::collect();
  });
  ImageFile::resetForTesting();
  return 0;
}
