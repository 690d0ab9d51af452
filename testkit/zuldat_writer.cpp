/*
 * Serialises names, runs and raw data in that order, each preceded by its count or size, with
 * little-endian numbers.
 */
#include "testkit/zuldat_writer.h"

#include "platform/le_bytes.h"

namespace testkit {

std::string ZuldatBytes(const ZuldatFile& file) {
  std::string s = "ZULDAT";
  le::Append16(s, 0xFEBA);
  le::Append16(s, file.version);
  le::Append16(s, file.minor);
  s.push_back(char(file.reserved));
  le::Append16(s, std::uint32_t(file.names.size()));
  for (const std::string& n : file.names) {
    // The length takes one byte, so a name can have at most 255 characters.
    s.push_back(char(std::uint8_t(n.size())));
    s += n;
  }
  le::Append32(s, std::uint32_t(file.runs.size()));
  // Run fields are written as given, without checking them against the names or data.
  for (const ZuldatRun& r : file.runs) {
    le::Append16(s, r.type);
    le::Append16(s, r.name);
    le::Append32(s, std::uint32_t(r.first_index));
    le::Append32(s, std::uint32_t(r.count));
    le::Append32(s, std::uint32_t(r.element_size));
    le::Append32(s, std::uint32_t(r.data_offset));
  }
  le::Append32(s, std::uint32_t(file.data.size()));
  s += file.data;
  return s;
}

}  // namespace testkit
