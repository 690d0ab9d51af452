// Path settings and the command line come from settings files and the user:
// the main program's path rules and the copy into a caller's buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mainprog/host_subscriber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fields separated by newlines: value, data root, data settings file,
  // command line, program path; the first byte is the buffer size.
  if (size < 1) return 0;
  const std::size_t buffer_size = data[0];
  std::vector<std::string> f(5);
  std::size_t i = 0;
  for (std::size_t k = 1; k < size; ++k) {
    if (data[k] == '\n' && i + 1 < f.size()) {
      ++i;
      continue;
    }
    f[i] += static_cast<char>(data[k]);
  }
  const std::string resolved = ResolvePathText(f[0], f[1], f[2], "C:\\WINDOWS");
  const std::string from_command_line = DataIniPathFromCommandLine(f[3], f[4]);
  std::vector<char> buffer(buffer_size + 1, '#');
  const std::int32_t n =
      CopyToBuffer(resolved + from_command_line, buffer.data(), static_cast<std::int64_t>(buffer_size));
  if (buffer_size > 0 &&
      (static_cast<std::size_t>(n) >= buffer_size || buffer[static_cast<std::size_t>(n)] != '\0'))
    __builtin_trap();
  if (buffer[buffer_size] != '#') __builtin_trap();
  return 0;
}
