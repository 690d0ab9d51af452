// Compiled programs from outside: the input holds a startup file and a name
// file. They are bound against small registration tables, checked, and
// every table lookup and the main code are walked. A bad program must end
// through the fatal path with its error, never crash or read outside its
// files; the fatal path is turned into an exception here so that the
// fuzzer goes on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/runtime/codereader.h"
#include "engine/runtime/names.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/typetable.h"
#include "fuzz/engine/program_tables.h"
#include "platform/le_bytes.h"
#include "testkit/engine_run.h"

namespace {

testkit::FuzzRun& Run() {
  // every input writes and reads its two files: kept in memory
  static testkit::FuzzRun run("kf-fuzz", nullptr, true);
  return run;
}

void Exercise() {
  Startup_BindAndCheck(programfuzz::kGroups);
  // every record, its ancestry and every conversion between two records
  const std::size_t length = TypeTable_length();
  for (std::size_t off = 0; off < length && off < 400; off += 2) {
    const TypeRecord* a = TypeRecord_ByNumber(-std::int32_t(off / 2));
    if (!a) continue;
    TypeRecord_ParentNumber(a);
    for (std::size_t o2 = 0; o2 < length && o2 < 200; o2 += 2) {
      const TypeRecord* b = TypeRecord_ByNumber(-std::int32_t(o2 / 2));
      if (!b) continue;
      TypeRecord::isA(a, b);
      TypeRecord_CommonAncestor(a, b);
      CommandTable_FindConversion(a, b);
    }
  }
  for (std::uint32_t i = 0; i < CommandTable_wordCount() && i < 4096; ++i)
    if (const CommandEntry* e = CommandTable_EntryAt(i))
      for (const CommandEntry* o = e; o; o = CommandTable_NextOverload(o)) {
        if (CommandTable_SlotAt(o->index()) == nullptr) __builtin_trap();
      }
  // the main code, word by word, and as the operand forms
  CodeFile* main = ProgramFiles_mainCode();
  if (!main) __builtin_trap();
  RefPtr<CodeBlock> whole(new CodeBlock(main, 0, main->size()));
  CodeReader words(whole.get());
  while (!words.atEnd()) {
    const std::uint16_t w = words.readWord();
    if (w & 0x8000)
      TypeRecord_ByNumber(std::int16_t(w));
    else
      CommandTable_EntryAt(w);
  }
  CodeReader ops(whole.get());
  for (int k = 0; k < 64 && !ops.atEnd(); ++k) {
    switch (k % 4) {
      case 0:
        ops.skipBlock();
        break;
      case 1:
        ops.readString();
        break;
      case 2:
        ops.readCommandSlot();
        break;
      default:
        ops.readTypeRecord();
        break;
    }
  }
  TypeTable_FindByName("condition");
  for (std::int16_t id = 0; id > -300; --id) Names_NameOfId(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::size_t startup_length = std::min<std::size_t>(size - 2, le::U16(data));
  Run().Drive().Write("START.inf", std::string(bytes + 2, startup_length));
  Run().Drive().Write("START.dna", std::string(bytes + 2 + startup_length, size - 2 - startup_length));
  // everything that keeps pool objects or settings from one input to the next
  Run().Reset();
  Run().Run(&Exercise, 0);
  return 0;
}
