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
#include "engine/runtime/trace.h"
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
  const bool found = LineTable_Find(table, target, &name, &offset);
  if (found && name.size() > 499) __builtin_trap();
  // the table read once answers as the scan does
  std::string indexedName;
  std::int32_t indexedOffset = target;
  if (LineTableIndex(table).find(target, &indexedName, &indexedOffset) != found) __builtin_trap();
  if (found && (indexedName != name || indexedOffset != offset)) __builtin_trap();
  const char* shownName = name.empty() ? nullptr : name.c_str();
  Trace_setLastFile("");
  Trace_setLastLine(-1);
  std::ostringstream out;
  Errors_ShowSource(out, source, offset, indent, shownName, mode);
  // the caret line ends the display
  const std::string shown = out.str();
  if (shown.size() < 2 || shown.compare(shown.size() - 2, 2, "^\n") != 0) __builtin_trap();
  // the source read once shows the same
  Trace_setLastFile("");
  Trace_setLastLine(-1);
  std::ostringstream kept;
  SourceLines(std::string(source)).show(kept, offset, indent, shownName, mode);
  if (kept.str() != shown) __builtin_trap();
  return 0;
}
