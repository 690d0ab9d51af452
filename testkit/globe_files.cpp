/*
 * Globe files are put together in memory as byte vectors, low byte first, and written out in one
 * go. Region files are built from the inside out: digits are packed into step bytes, these go into
 * a record, and the joined records follow the file header. Label files are plain records in a row
 * with no header.
 */
#include "testkit/globe_files.h"

#include <fstream>

namespace testkit {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::int32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> RegionStepBytes(const std::vector<std::uint8_t>& digits) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 3) {
    // Three base 6 digits share a byte: 1, 2, 3 give 1 + 12 + 108 = 121, and the largest, 5, 5, 5,
    // gives 215. Places missing from the last group count as 0, so only the record's step count
    // tells them from real zeros.
    int b = digits[i];
    if (i + 1 < digits.size()) b += 6 * digits[i + 1];
    if (i + 2 < digits.size()) b += 36 * digits[i + 2];
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

std::vector<std::uint8_t> RegionRecordBytes(const RegionChain& chain) {
  std::vector<std::uint8_t> out;
  for (std::int16_t v : chain.start) Put16(out, v);
  out.push_back(chain.colourClass);
  // The count has one byte, so a chain must not have more than 255 steps.
  out.push_back(static_cast<std::uint8_t>(chain.steps.size()));
  // A point ends here after 6 + 1 + 1 bytes, without a step vector.
  if (chain.steps.empty()) return out;
  for (std::int16_t v : chain.stepVector) Put16(out, v);
  out.push_back(0);
  const std::vector<std::uint8_t> steps = RegionStepBytes(chain.steps);
  out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

std::vector<std::uint8_t> RegionFileBytes(std::int16_t level, const std::vector<std::uint8_t>& records) {
  std::vector<std::uint8_t> out = {'r', 'g', '0', '0'};
  Put16(out, level);
  // The size covers the records and 4 bytes more, not the whole file: 15 bytes of records give 19
  // in a file of 25.
  Put32(out, static_cast<std::uint32_t>(records.size() + 4));
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

std::vector<std::uint8_t> RegionFileBytes(std::int16_t level, const std::vector<RegionChain>& chains) {
  std::vector<std::uint8_t> records;
  for (const RegionChain& c : chains) {
    const std::vector<std::uint8_t> r = RegionRecordBytes(c);
    records.insert(records.end(), r.begin(), r.end());
  }
  return RegionFileBytes(level, records);
}

std::string RegionFileName(int level) { return "world" + std::to_string(level) + ".ig6"; }

std::vector<std::uint8_t> LabelFileBytes(const std::vector<LabelRecord>& labels) {
  std::vector<std::uint8_t> out;
  for (const LabelRecord& l : labels) {
    out.insert(out.end(), l.name.begin(), l.name.end());
    // The zero ends the name, whose length is stored nowhere; 7 fixed bytes follow.
    out.push_back(0);
    Put16(out, l.lonMinutes);
    Put16(out, l.latMinutes);
    out.push_back(l.a);
    out.push_back(l.b);
    out.push_back(l.c);
  }
  return out;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testkit
