// Data file names come from scripts: whatever a script string holds, an
// accepted name stays below the save directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mainprog/saved_work.h"
#include "platform/le_bytes.h"
#include "platform/winpath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the string's 16-bit characters, little-endian.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(le::U16(data + i));
  const auto name = DataFileName(text);
  if (!name) return 0;
  if (name->empty() || name->front() == '\\' || name->find(':') != std::string::npos) __builtin_trap();
  static const plat::DriveMap kDrives;
  const auto parsed = kDrives.Parse("C:\\Saves\\" + *name);
  if (!parsed || parsed->parts.size() < 2 || parsed->parts[0] != "Saves") __builtin_trap();
  return 0;
}
