// Writes the seed corpus of the program fuzz target with the program writer.
// usage: engine_make_program_corpus DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/engine/program_tables.h"
#include "testkit/program_writer.h"

namespace {

// Writes one seed in the layout the fuzz target splits: a two-byte length, low byte first, then
// the startup file, then the name file. A startup file of 300 bytes (0x012C) begins with 2C 01.
// The length has only two bytes, so the startup file must stay below 65536 bytes.
void Put(const std::string& dir, const std::string& name, const testkit::ProgramWriter& w) {
  const std::string startup = w.StartupFile();
  std::string bytes;
  bytes.push_back(char(startup.size() & 0xFF));
  bytes.push_back(char(startup.size() >> 8));
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes << startup << w.NameFile();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  using testkit::CodeAssembler;
  using testkit::ProgramWriter;

  ProgramWriter exact = ProgramWriter::ForRegistration(programfuzz::kGroups);
  Put(dir, "exact", exact);

  // deeper types, a procedure and main code with every operand form
  ProgramWriter rich = ProgramWriter::ForRegistration(programfuzz::kGroups);
  const std::int16_t root = rich.AddType(rich.AddName("thing"));
  const std::int16_t mid = rich.AddType(rich.AddName("item"), root);
  rich.AddType(rich.AddName("list"), mid);
  CodeAssembler inner, code;
  inner.Command(1).Name(-237);
  code.Block(inner).String("abc").Command(1).Type(mid).Int32(7).Dbl(0.5).String("").Block(inner);
  while (code.size() % 8 != 0) code.Word(0);
  // These eight zero bytes follow code padded to a multiple of 8, and the procedure added below
  // starts at them: 44 bytes of code are padded to 48, grow to 56 here, and the procedure gets
  // offset 48.
  code.Raw(std::string(8, '\0'));
  rich.main_code = code.Bytes();
  rich.AddProcedure({root, mid}, {-240, -241}, std::uint32_t(code.size() - 8), true);
  Put(dir, "rich", rich);

  ProgramWriter extra = ProgramWriter::ForRegistration(programfuzz::kGroups);
  // Added after ForRegistration, so the program holds one chain beyond those made from kGroups.
  extra.AddNativeChain({{0}, {0, 0}}, 3);
  Put(dir, "one_chain_more", extra);

  ProgramWriter version = ProgramWriter::ForRegistration(programfuzz::kGroups);
  version.version = 5;
  Put(dir, "version5", version);
  return 0;
}
