/*
 * Turns a data handle into a relative UTF-8 file name in two steps: the handle is checked as a
 * string index and its text fetched over the bus, then that text is checked and converted in a
 * single pass. Either step answers nothing on refusal, and the name grows in a local string, so a
 * half-built one never reaches the caller.
 */
#include "common/data_file_name.h"

#include <cstdint>

#include "common/msgids.h"

namespace {

constexpr std::int32_t kFirstString = 1;
constexpr std::int32_t kLastString = 1999;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool RefusedChar(char16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
      return true;
    default:
      return false;
  }
}

// One name between separators: not "." or "..", and not cut to nothing by
// Windows, which drops trailing dots and blanks.
bool PlainComponent(std::u16string_view c) {
  while (!c.empty() && (c.back() == u'.' || c.back() == u' ')) c.remove_suffix(1);
  return !c.empty();
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> DataFileName(std::u16string_view text) {
  // The limit counts UTF-16 units, not bytes: the UTF-8 result can be up to three times as long.
  if (text.empty() || text.size() > kMaxDataFileName) return std::nullopt;
  if (IsSeparator(text.front()) || IsSeparator(text.back())) return std::nullopt;
  std::string out;
  std::size_t start = 0;
  // Runs one step past the last character so that the end closes the final name as a separator
  // does: "a/b" checks "a" at 1 and "b" at 3.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (!PlainComponent(text.substr(start, i - start))) return std::nullopt;
      if (i < text.size()) out += '\\';
      start = i + 1;
      continue;
    }
    const char16_t c = text[i];
    if (RefusedChar(c)) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, written as four bytes.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<std::u16string_view> DataHandleText(CDispatcher* bus, MsgWord handle) {
  // The width is tested before narrowing; otherwise 0x100000001 would be cut to 1 and pass as a
  // string's index.
  if (!bus || !ArgFitsCell(handle)) return std::nullopt;
  const auto index = static_cast<std::int32_t>(handle);
  if (index < kFirstString || index > kLastString) return std::nullopt;
  MessageBuf<1> length(MSG_STRING_LENGTH, index);
  const MsgWord n = bus->Send(&length);
  MessageBuf<1> chars(MSG_STRING_CHARS, index);
  const auto* text = reinterpret_cast<const char16_t*>(bus->Send(&chars));
  if (!text || n <= 0) return std::nullopt;
  return std::u16string_view(text, static_cast<std::size_t>(n));
}

std::optional<std::string> DataHandleFileName(CDispatcher* bus, MsgWord handle) {
  const auto text = DataHandleText(bus, handle);
  return text ? DataFileName(*text) : std::nullopt;
}
