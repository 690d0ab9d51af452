// Data files: the contents of one array on disk, with the names of its
// types and elements instead of their numbers, so that another program
// with the same names reads it back.
//
// Layout (little-endian, no padding): "ZULDAT", uint16 0xFEBA, uint16
// version 2, uint16 minor 0; the name table (byte 0, uint16 N, N names of a
// length byte and their text); the runs (uint32 R, R records of 20 bytes
// whose type and name fields are indexes into the name table); the data
// (uint32 D, D bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/objects.h"

class ArrayObject;
class ExecutionContext;

// 0 none, 1 reading, 2 writing: what the byte-form routines of values are
// part of.
int DataFile_mode();
// The path of the file read or written last.
const std::string& DataFile_currentPath();

// Writes the array to the path (null: its own path). False with the current
// message set on failure; the file is written beside the old one and put
// in its place only when complete.
bool DataFile_Save(ArrayObject* array, const char* path);
// Reads the array from the path (null: its own, when not read yet). False
// with the current message set on failure; the array is then empty.
bool DataFile_Load(ArrayObject* array, const char* path);

// The file's bytes of an array; false (message set) when it cannot be
// stored.
bool DataFile_Encode(ArrayObject* array, std::vector<std::uint8_t>* out);
// Fills an empty array from a file's bytes; false with `error` set when the
// bytes are not a readable data file. A wrong magic or version is fatal, as
// for a file on disk (`path` names it in the message).
bool DataFile_Decode(ArrayObject* array, std::span<const std::uint8_t> bytes, const std::string& path,
                     std::string* error);

// A data-file value: a path.
class DataFileValue : public ThingValue {
 public:
  explicit DataFileValue(const std::string& path);
  DataFileValue(const DataFileValue& other) = default;
  const std::string& path() const { return path_; }
  bool sameValue(Thing* other) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  std::string path_;
};

const TypeRecord* Types_dataFile();

// The "DAT" file loader: a data-file value of the file's path.
Thing* DataFile_FromPath(const char* path);

std::uint8_t DataFile_Literal(ExecutionContext* context);
std::uint8_t ArrayObject_OfDataFile(ExecutionContext* context);
std::uint8_t ArrayObject_Save(ExecutionContext* context);
std::uint8_t ArrayObject_SaveAs(ExecutionContext* context);
std::uint8_t ArrayObject_Load(ExecutionContext* context);
