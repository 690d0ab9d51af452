// Writes data library files: a file header, section 0 with its directory and
// data, stand-alone resources and nested archives after it. Tests, benchmarks
// and demo data build their libraries with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct DataLibSection;

struct DataLibEntry {
  std::uint16_t id = 0;
  // Storage kind in bits 0-1 (0 or 1 in the section, 2 stand-alone, 3 nested
  // archive) and any further flag bits, written as given.
  std::uint16_t flags = 0;
  std::string bytes;                       // kinds 0 to 2
  std::shared_ptr<DataLibSection> nested;  // kind 3
  // Written in place of the computed offset or length (for broken files).
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> length;
};

struct DataLibType {
  std::uint32_t type = 0;
  std::vector<DataLibEntry> entries;
  bool no_list = false;  // a type record whose list offset is 0
};

struct DataLibSection {
  std::vector<DataLibType> types;
  std::uint32_t word8 = 0;
  std::uint32_t word12 = 0;  // a nested archive's ring hint in the low 16 bits

  // Appends an entry to the last record of that type (a new record when
  // there is none).
  DataLibSection& Add(std::uint32_t type, std::uint16_t id, std::string bytes, std::uint16_t flags = 0);
  // Appends a nested archive entry (kind 3, with `flags` added).
  DataLibSection& AddNested(std::uint32_t type, std::uint16_t id, std::shared_ptr<DataLibSection> nested,
                            std::uint16_t flags = 0);
  DataLibType& Type(std::uint32_t type);
};

// The whole file; `marker` is the header word at offset 12 (above 512 for a
// file the reader accepts).
std::string WriteDataLibrary(const DataLibSection& section0, std::uint32_t marker = 513);

// Little-endian helpers for tests that break files on purpose.
void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value);
void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value);
std::uint32_t GetU32(const std::string& bytes, std::size_t offset);

// Bytes from a hex dump: pairs of hex digits; blanks, line breaks and text
// from '#' to the end of a line are skipped.
std::string BytesFromHex(const std::string& text);

}  // namespace testkit
