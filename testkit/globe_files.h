// Globe files for tests, benchmarks and the demo: region files ("rg00":
// a level, a size and records of lattice chains) and label files, written
// byte for byte as the engine reads them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

struct RegionChain {
  std::array<std::int16_t, 3> start{};  // 1.14 unit vector
  std::uint8_t colourClass = 1;
  // Step digits 0..5; none makes a short (single point) record.
  std::vector<std::uint8_t> steps;
  // Tangent at the start, one lattice step long (1.0 = 16384 up to level
  // 16, 2^22 above).
  std::array<std::int16_t, 3> stepVector{};
};

// One record: 8 bytes for a point, else 15 and three steps a byte.
std::vector<std::uint8_t> RegionRecordBytes(const RegionChain& chain);
// The step bytes of the digits as they are packed (first digit lowest).
std::vector<std::uint8_t> RegionStepBytes(const std::vector<std::uint8_t>& digits);
// A whole file: "rg00", the level, the size (records + 4) and the records.
std::vector<std::uint8_t> RegionFileBytes(std::int16_t level, const std::vector<std::uint8_t>& records);
std::vector<std::uint8_t> RegionFileBytes(std::int16_t level, const std::vector<RegionChain>& chains);
// Its name in the globe directory.
std::string RegionFileName(int level);

struct LabelRecord {
  std::string name;  // UTF-8, written with its terminator
  std::int16_t lonMinutes = 0;
  std::int16_t latMinutes = 0;
  std::uint8_t a = 0;  // upper level limit | font limit 2 << 4
  std::uint8_t b = 0;  // font limit 1 | lower level limit << 4
  std::uint8_t c = 0;  // colour | 0x10 for a dot
};
std::vector<std::uint8_t> LabelFileBytes(const std::vector<LabelRecord>& labels);

// Writes bytes to a file, replacing it.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testkit
