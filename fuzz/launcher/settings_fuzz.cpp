// The launcher's settings come from files on the product's disc and the
// user's machine: values with escapes and %Name% references, display modes,
// versions and argument lines. Input: table entries "name=value" one a line,
// then a line "--", then the text to read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/display_mode.h"
#include "launcher/launcher.h"
#include "launcher/launcher_settings.h"
#include "platform/shell_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t split = in.find("\n--\n");
  const std::string_view entries = split == std::string_view::npos ? std::string_view() : in.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? in : in.substr(split + 4);

  LauncherSettings table;
  std::size_t pos = 0;
  while (pos < entries.size()) {
    std::size_t end = entries.find('\n', pos);
    if (end == std::string_view::npos) end = entries.size();
    const std::string_view line = entries.substr(pos, end - pos);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) table.Add(line.substr(0, eq), DecodeEscapes(line.substr(eq + 1)));
    pos = end + 1;
  }
  const std::string decoded = DecodeEscapes(text);
  std::string out;
  for (std::size_t limit : {std::size_t{16}, kReadBufferSize})
    if (ExpandNames(decoded, table, limit, &out) && (out.size() >= limit || out.size() >= kReadBufferSize))
      __builtin_trap();
  (void)ParseVideoMode(text);
  (void)CompareVersions(text, decoded);
  (void)VersionHundredths(text);
  (void)plat::SplitCommandLine(text);
  return 0;
}
