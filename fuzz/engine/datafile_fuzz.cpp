// Data files from outside read into an array: every count, size, offset
// and index of the file must be checked before use, so that a damaged file
// gives a read error (or the fatal wrong-format path, turned into an
// exception here), never a crash, an overrun or undefined behaviour. A file
// that reads must write back and read again as the same array.
//
// Input: the bytes of a data file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/arrays.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/startup.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

std::span<const RegGroup> Groups() { return testkit::ValueProgramGroups(true); }

testkit::EngineProgram& Program() {
  static testkit::EngineProgram p(Groups(), testkit::ValueProgramParents());
  return p;
}

testkit::FuzzRun& Run() {
  static testkit::FuzzRun run("kf-fuzz-datafile", &Program().Writer());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  Run().Drive().WriteCode(Program().Writer(), "");
  Run().Reset();
  Run().Run(
      [data, size] {
        Startup_BindAndCheck(Groups());
        RefPtr<ArrayObject> a(ArrayObject_New());
        std::string error;
        if (DataFile_Decode(a.get(), std::span(data, size), "C:\\GAME\\F.DAT", &error)) {
          std::vector<std::uint8_t> again;
          if (!DataFile_Encode(a.get(), &again)) __builtin_trap();
          RefPtr<ArrayObject> b(ArrayObject_New());
          if (!DataFile_Decode(b.get(), again, "C:\\GAME\\F.DAT", &error) || !b->sameValue(a.get()))
            __builtin_trap();
        }
      },
      0);
  return 0;
}
