/*
 * Turns values of a Windows settings file into finished strings. A read fetches the raw value,
 * decodes its escapes if it is a text, then replaces names between "%" signs from the table that
 * Add fills and Lookup searches. The file and section are kept between reads, and a name must be
 * added before the reads that use it. Reads answer the result's length or a failure code.
 */
#include "launcher/launcher_settings.h"

#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/winpath.h"

// A known pair is consumed whole, so "\\n" gives a backslash and an n, not a line end. An unknown
// pair such as "\q" and a lone backslash at the end stay as written.
std::string DecodeEscapes(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\') {
      out += '\\';
      ++i;
    } else if (next == 'n') {
      out += '\n';
      ++i;
    } else if (next == 't') {
      out += '\t';
      ++i;
    } else {
      out += c;  // the next character is copied on the next turn
    }
  }
  return out;
}

// Cuts the text at each "%" and looks up every non-empty piece. With HDRoot as C:\QX,
// "%HDRoot%\a.exe" gives the pieces HDRoot and \a.exe, so C:\QX\a.exe; in "50%off" neither piece
// is a name and the "%" is put back.
bool ExpandNames(std::string_view text, const LauncherSettings& table, std::size_t size, std::string* out) {
  out->clear();
  std::string result;
  bool previous_was_name = !(text.size() > 0 && text.front() == '%');
  bool first = true;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('%', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    std::string value;
    if (table.Lookup(piece, &value, kReadBufferSize) == 0) {
      result += value;
      // The "%" after a name closed it, so the next piece must not get it back.
      previous_was_name = true;
    } else {
      // The first piece follows a "%" only when the text began with one.
      if (first ? text.front() == '%' : !previous_was_name) result += '%';
      result += piece;
      previous_was_name = false;
    }
    first = false;
    if (result.size() >= kReadBufferSize || result.size() >= size) return false;
  }
  *out = std::move(result);
  return true;
}

void LauncherSettings::Open(std::string_view file, std::string_view section) {
  entries_.clear();
  file_ = std::string(file);
  section_ = std::string(section);
}

void LauncherSettings::Close() {
  entries_.clear();
  entries_.shrink_to_fit();
  file_.clear();
  section_.clear();
}

// Earlier entries are not replaced: Lookup stops at the first match, so a second value for the
// same name is never found.
void LauncherSettings::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

std::uint16_t LauncherSettings::ReadRaw(std::string_view key, std::string* out, std::size_t size) const {
  out->clear();
  if (file_.empty() || section_.empty() || key.empty()) return kReadMissing;
  const plat::DriveMap& drives = drives_ ? *drives_ : plat::CurrentDriveMap();
  const auto host = drives.Resolve(file_);
  if (!host) return kReadMissing;
  const auto value = plat::ProfileFile::Load(*host).Get(section_, key);
  if (!value || *value == kSentinel) return kReadMissing;
  if (value->size() >= kReadBufferSize || value->size() >= size) return kReadTooLong;
  *out = *value;
  return static_cast<std::uint16_t>(out->size());
}

std::uint16_t LauncherSettings::Read(std::string_view key, std::string* out, std::size_t size,
                                     std::string_view section, std::string_view file) {
  return ReadValue(false, key, out, size, section, file);
}

std::uint16_t LauncherSettings::ReadText(std::string_view key, std::string* out, std::size_t size,
                                         std::string_view section, std::string_view file) {
  return ReadValue(true, key, out, size, section, file);
}

std::uint16_t LauncherSettings::ReadValue(bool text_value, std::string_view key, std::string* out,
                                          std::size_t size, std::string_view section, std::string_view file) {
  // A section or file given here stays in force for later reads, even when this one fails.
  if (section != kSentinel) section_ = std::string(section);
  if (file != kSentinel) file_ = std::string(file);
  out->clear();
  std::string text;
  // Read with the full buffer size, since decoding and expansion still change the length; the
  // caller's limit applies to the result.
  const std::uint16_t raw = ReadRaw(key, &text, kReadBufferSize);
  if (ReadFailed(raw)) return raw;
  // Paths are used as written: "\n" in C:\Games\new is no line end.
  if (text_value) text = DecodeEscapes(text);
  // Expansion follows decoding so that backslashes in inserted paths are not taken for escapes.
  // With an empty table each "%" stays as written.
  if (text.find('%') != std::string::npos && !entries_.empty()) {
    std::string expanded;
    if (!ExpandNames(text, *this, size, &expanded)) return kReadExpandFailed;
    text = std::move(expanded);
  }
  if (text.size() >= size || text.size() >= kReadBufferSize) return kReadResultTooLong;
  *out = std::move(text);
  return static_cast<std::uint16_t>(out->size());
}

// Success is 0 here, not the length as in the reads.
std::uint16_t LauncherSettings::Lookup(std::string_view name, std::string* out, std::size_t size) const {
  out->clear();
  for (const auto& [n, v] : entries_) {
    if (!plat::EqualsNoCase(n, name)) continue;
    if (v.size() >= size) return kReadTooLong;
    *out = v;
    return 0;
  }
  return kReadMissing;
}

namespace {
bool g_debug_messages = false;
}

void SetDebugMessages(bool on) { g_debug_messages = on; }
bool DebugMessagesOn() { return g_debug_messages; }

// Cancel throws through the calling step up to LauncherMain, which returns the code 0.
void DebugMessage(std::string_view text, std::string_view caption) {
  if (!g_debug_messages) return;
  if (caption.empty()) caption = "Debug Message";
  if (plat::ShowMessageBox(text, caption, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) == plat::IDCANCEL)
    throw LauncherExit{0};
}
