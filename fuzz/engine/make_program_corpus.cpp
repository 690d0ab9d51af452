// Writes the seed corpus of the program fuzz target with the program writer.
// usage: engine_make_program_corpus DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/engine/program_tables.h"
#include "testkit/program_writer.h"

namespace {

void Put(const std::string& dir, const std::string& name, const testkit::ProgramWriter& w) {
  const std::string startup = w.startupFile();
  std::string bytes;
  bytes.push_back(char(startup.size() & 0xFF));
  bytes.push_back(char(startup.size() >> 8));
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes << startup << w.nameFile();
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
  const std::int16_t root = rich.addType(rich.addName("thing"));
  const std::int16_t mid = rich.addType(rich.addName("item"), root);
  rich.addType(rich.addName("list"), mid);
  CodeAssembler inner, code;
  inner.command(1).name(-237);
  code.block(inner).string("abc").command(1).type(mid).int32(7).dbl(0.5).string("").block(inner);
  while (code.size() % 8 != 0) code.word(0);
  code.raw(std::string(8, '\0'));
  rich.mainCode = code.bytes();
  rich.addProcedure({root, mid}, {-240, -241}, std::uint32_t(code.size() - 8), true);
  Put(dir, "rich", rich);

  ProgramWriter extra = ProgramWriter::ForRegistration(programfuzz::kGroups);
  extra.addNativeChain({{0}, {0, 0}}, 3);
  Put(dir, "one_chain_more", extra);

  ProgramWriter version = ProgramWriter::ForRegistration(programfuzz::kGroups);
  version.version = 5;
  Put(dir, "version5", version);
  return 0;
}
