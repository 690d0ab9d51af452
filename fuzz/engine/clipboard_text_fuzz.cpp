// Clipboard text from other programs: any bytes become a string (ill-formed
// UTF-8 as U+FFFD, never a zero character), and that string goes back to
// the desktop as well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/display/clipboard.h"
#include "engine/foundation/widetext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = Clipboard_textFromDesktop(bytes);
  if (text.size() > size) std::abort();
  for (char16_t c : text)
    if (c == 0) std::abort();
  const std::string back = Clipboard_textForDesktop(text);
  std::size_t badAt = 0;
  CountUtf8Chars(back.data(), back.size(), &badAt);
  if (badAt != kNoBadUtf8) std::abort();
  return 0;
}
