// The launcher's settings layer: a table of named values filled once at
// start, settings reads that replace %Name% references by values of the
// table (and decode escapes in the texts shown), and the debug message box
// of every launcher step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {
class DriveMap;
}

// "No value given", wherever a file, a section or a default is expected; also
// the default of every profile read, so that a missing key differs from an
// empty one.
inline constexpr std::string_view kSentinel = "%EXTRNSTR_DEFAULT_STR%";

// Result codes of the reads: 0 to 1023 is the length delivered; bit 15 set
// is a failure.
constexpr std::uint16_t kReadMissing = 0xFFFF;
constexpr std::uint16_t kReadTooLong = 0xFFFE;
constexpr std::uint16_t kReadExpandFailed = 0xFFFD;
constexpr std::uint16_t kReadResultTooLong = 0xFFFC;
// The profile read's buffer: values of 1024 characters or more are refused.
constexpr std::size_t kReadBufferSize = 1024;

inline bool ReadFailed(std::uint16_t code) { return (code & 0x8000) != 0; }

// Escapes: "\\" gives "\", "\n" a line feed, "\t" a tab; a "\" before any
// other character (or at the end) stands as it is, so that paths such as
// C:\Games\Art survive.
std::string DecodeEscapes(std::string_view text);

class LauncherSettings;
// %Name% expansion against the table; false when the result would not fit
// in `size` bytes with its final NUL (nor in the read buffer).
bool ExpandNames(std::string_view text, const LauncherSettings& table, std::size_t size, std::string* out);

class LauncherSettings {
 public:
  // Files are Windows paths, resolved through `drives` (null: the current
  // drive map) when read.
  explicit LauncherSettings(const plat::DriveMap* drives = nullptr) : drives_(drives) {}

  // Clears the table and keeps the file and section (empty: none).
  void Open(std::string_view file, std::string_view section);
  void Close();

  void Add(std::string_view name, std::string_view value);

  // The key of the current section and file, as it stands; a value that
  // does not fit `size` (with its NUL) or the read buffer gives kReadTooLong.
  std::uint16_t ReadRaw(std::string_view key, std::string* out, std::size_t size) const;
  // A section or file other than the sentinel becomes the current one
  // first. Then the raw read and expansion: the value keeps its backslashes
  // as written, as a path such as C:\Games\new needs them.
  std::uint16_t Read(std::string_view key, std::string* out, std::size_t size = kReadBufferSize,
                     std::string_view section = kSentinel, std::string_view file = kSentinel);
  // The same for a text the launcher shows: escapes are decoded before the
  // expansion.
  std::uint16_t ReadText(std::string_view key, std::string* out, std::size_t size = kReadBufferSize,
                         std::string_view section = kSentinel, std::string_view file = kSentinel);
  // The value of the first entry of that name (without regard to case): 0,
  // kReadMissing or kReadTooLong.
  std::uint16_t Lookup(std::string_view name, std::string* out, std::size_t size = kReadBufferSize) const;

  bool Empty() const { return entries_.empty(); }
  std::size_t Count() const { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }
  const std::string& File() const { return file_; }
  const std::string& Section() const { return section_; }

 private:
  std::uint16_t ReadValue(bool text, std::string_view key, std::string* out, std::size_t size,
                          std::string_view section, std::string_view file);

  const plat::DriveMap* drives_;
  std::string file_;
  std::string section_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Debug message boxes, on when `showMsg` of section DEBUG of "QX.INI" begins
// with "1". Cancel ends the launcher at once with exit code 0: DebugMessage
// then throws LauncherExit, which the main routine turns into its exit code.
struct LauncherExit {
  int code;
};
void SetDebugMessages(bool on);
bool DebugMessagesOn();
void DebugMessage(std::string_view text, std::string_view caption = "Debug Message");
