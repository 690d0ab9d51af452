// Writes "ZULDAT" data files from their parts, field by field, for tests
// and benchmarks that read them (and for damaged variants of them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct ZuldatRun {
  std::uint16_t type;  // index of the type's name
  std::uint16_t name;  // index of the elements' name
  std::int32_t first_index;
  std::int32_t count;
  std::int32_t element_size;
  std::int32_t data_offset;
};

struct ZuldatFile {
  std::vector<std::string> names;
  std::vector<ZuldatRun> runs;
  std::string data;
  std::uint16_t version = 2;
  std::uint16_t minor = 0;
  std::uint8_t reserved = 0;
};

std::string ZuldatBytes(const ZuldatFile& file);

}  // namespace testkit
