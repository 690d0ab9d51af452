// Line tables and source files as an error report reads them: any bytes as
// the table, any bytes as the source, any target. The lookup either finds a
// pair or says no; the display shows at most one line and a caret and never
// reads outside the source.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/runtime/scripterrors.h"
#include "platform/le_bytes.h"

// Input: the target (int32), the table's length (uint16), the display mode
// and indentation (one byte each), the table, then the source.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::int32_t target = le::S32(data);
  const std::size_t table_size = le::U16(data + 4);
  const int mode = data[6] % 3;
  const int indent = data[7] % 16;
  const std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::string_view table = rest.substr(0, std::min(table_size, rest.size()));
  const std::string_view source = rest.substr(table.size());
  std::string name;
  std::int32_t offset = target;
  if (LineTable_Find(table, target, &name, &offset)) {
    if (name.size() > 499) __builtin_trap();
  }
  std::ostringstream out;
  Errors_ShowSource(out, source, offset, indent, name.empty() ? nullptr : name.c_str(), mode);
  // the caret line ends the display
  const std::string shown = out.str();
  if (shown.size() < 2 || shown.compare(shown.size() - 2, 2, "^\n") != 0) __builtin_trap();
  return 0;
}
