// Name files from outside: the input is the whole name file. Every id is
// asked for its text and every text for its id. A bad file must end through
// the fatal path with its error, never crash or read outside the file; the
// fatal path is turned into an exception here so that the fuzzer goes on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/runtime/names.h"
#include "testkit/engine_run.h"
#include "testkit/program_writer.h"

namespace {

testkit::FuzzRun& Run() {
  // the name file is read after a startup file of the same program
  static const testkit::ProgramWriter kProgram;
  static testkit::FuzzRun run("kf-fuzz-names", &kProgram);
  return run;
}

void Exercise() {
  // the first look-up reads the file
  std::string texts;
  for (std::int32_t id = 0; id >= -40000; --id) {
    const char* text = nullptr;
    try {
      text = Names_NameOfId(std::int16_t(id));
    } catch (const testkit::RunEnded&) {
      // past the last name (or a file that never read)
      if (!Names_loaded()) throw;
      break;
    }
    if (Names_IdOfName(text) > 0) __builtin_trap();
    texts += text;
  }
  Names_IdOfName(texts.c_str());
  Names_IdOfName("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run().Drive().Write("START.dna", std::string(reinterpret_cast<const char*>(data), size));
  Run().Reset();
  Run().Run(&Exercise, 0);
  return 0;
}
