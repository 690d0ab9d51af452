// Settings ("profile") files, read and written with the rules of the Windows
// profile functions: sections and keys matched without regard to case, the
// first match wins, blanks around names and values trimmed, lines starting
// with ';' are comments, CRLF and LF files alike, a UTF-8 byte-order mark at
// the start skipped (and kept on writing), a missing file or key gives the
// default. Writing keeps every other line of the file as it was and
// replaces the file in one step, so a failed write never leaves half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class ProfileFile {
 public:
  ProfileFile() = default;

  // A missing or unreadable file reads as an empty one.
  static ProfileFile Load(const std::filesystem::path& file);
  static ProfileFile Parse(std::string_view text);
  // The text of a file as Load reads it: a NUL ends it.
  static ProfileFile FromText(std::string_view text);

  // The value of a key, trimmed, with one pair of enclosing quotes removed.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Section names in file order (each name once, as first spelled).
  std::vector<std::string> Sections() const;
  // Key names of the first section of that name, in file order.
  std::vector<std::string> Keys(std::string_view section) const;
  bool HasSection(std::string_view section) const;

  // Editing keeps every other line. Set adds the section at the end of the
  // file and the key after the section's last key when they are missing.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void RemoveKey(std::string_view section, std::string_view key);
  void RemoveSection(std::string_view section);

  std::string Text() const;
  // Writes the whole file through a temporary file renamed over the target.
  bool Save(const std::filesystem::path& file) const;

 private:
  enum class Kind { kOther, kSection, kKey };
  struct Line {
    std::string raw;  // the line as read, without its end of line
    Kind kind = Kind::kOther;
    std::string name;   // section or key name, trimmed
    std::string value;  // key value, trimmed, quotes kept
  };
  static Line ParseLine(std::string_view raw);
  // Index of the first section line of that name, or -1.
  long FindSection(std::string_view section) const;
  // Lines [first, end) that belong to the section starting at index s.
  std::size_t SectionEnd(long s) const;
  long FindKey(long section, std::string_view key) const;

  std::vector<Line> lines_;
  bool utf8_mark_ = false;  // the file started with a UTF-8 byte-order mark
  bool crlf_ = true;
  bool final_newline_ = true;
};

// Functions shaped like the Windows profile calls.
//
// ProfileGetString: copies the value (or, with a null key, the section's key
// names; with a null section, the section names, each ended by a NUL and the
// list by a second NUL) into buf, cut as Windows cuts it: a value longer than
// size - 1 keeps size - 1 characters and answers size - 1; a cut list ends
// in two NULs and answers size - 2. A missing key copies the default, whose
// trailing blanks are dropped. Answers the number of characters copied,
// without the final NUL.
std::uint32_t ProfileGetString(const char* section, const char* key, const char* def, char* buf,
                               std::uint32_t size, const std::filesystem::path& file);
// The value read as Windows reads integers: blanks, an optional sign, digits
// (or 0x/0o/0b and digits of that base); text after them is ignored; a value
// with no digits reads 0; a missing or empty value gives the default.
std::int32_t ProfileGetInt(const char* section, const char* key, std::int32_t def,
                           const std::filesystem::path& file);
// Null value removes the key; null key removes the section. False when the
// write was refused (a link, anything but a regular file, read-only or
// unreadable, no lock file or new file possible in its folder) or failed;
// errno then says why, and the file is as it was. Writers of one file wait
// for each other: none is refused for being busy.
bool ProfileWriteString(const char* section, const char* key, const char* value,
                        const std::filesystem::path& file);

// The integer rule of ProfileGetInt, on a string already read.
std::int32_t ParseProfileInt(std::string_view text);

// ASCII case-insensitive equality, as the profile and path lookups use it.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view TrimBlanks(std::string_view s);

// Replaces `file` by `data` through FileReplacement: a link or a read-only
// file is refused (false) and left as it was.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view data);

// What keeps a file from being read as a settings file, as the end of a
// sentence naming it ("is missing", "is empty", "holds UTF-16 text; ...",
// "is not a text file", "has no [section] at all; ..."), or empty when it
// reads as one.
std::string SettingsFileProblem(const std::filesystem::path& file);

}  // namespace plat
