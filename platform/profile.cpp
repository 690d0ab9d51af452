/*
 * Keeps a settings file as a list of lines, each with its raw text and, for headers and keys, the
 * parsed name and value. Lookups walk that list from the top; edits replace, insert or erase whole
 * lines, and Text joins the raw texts again, so comments and unknown lines survive an edit. The
 * Windows-shaped functions hold no state between calls: whenever one needs the file, it reads it
 * afresh. ProfileWriteString holds one lock from the read to the commit, so its change is made to
 * the text it replaces. Indexes from FindSection and FindKey hold only until lines are inserted or
 * erased.
 */
#include "platform/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace plat {

namespace {

// Settings files are small: no more of one is read.
constexpr std::size_t kLargestSettingsFile = std::size_t{64} << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Unquote(std::string_view v) {
  // The size test keeps a lone quote from counting as both ends of a pair. Quotes of two different
  // kinds stay as they are.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Copies `src` into buf[0..size) and terminates it; answers what was copied.
std::uint32_t CopyCut(std::string_view src, char* buf, std::uint32_t size) {
  if (!buf || size == 0) return 0;
  std::size_t n = src.size();
  // One place is kept for the NUL: with size 4, "abcdef" is copied as "abc" and the answer is 3.
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(buf, src.data(), n);
  buf[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

// Copies a NUL-separated list ending in a double NUL, cut as Windows cuts it.
std::uint32_t CopyList(const std::vector<std::string>& items, char* buf, std::uint32_t size) {
  if (!buf || size == 0) return 0;
  // One place holds the final NUL and nothing more. The cut below works with size - 2, which would
  // wrap around for a size of 1.
  if (size == 1) {
    buf[0] = '\0';
    return 0;
  }
  std::size_t pos = 0;
  // With size 6 and the items ab and cd, ab and its NUL take places 0 to 2. Then cd would need 3 +
  // 2 + 2 = 7 places, so room is 1: c goes to place 3, places 4 and 5 become NUL and the answer is
  // 4.
  for (const auto& item : items) {
    // room for the item, its NUL and the list's final NUL
    if (pos + item.size() + 2 > size) {
      // as much of this item as fits, then the two NULs in the last places
      const std::size_t room = pos < size - 2 ? size - 2 - pos : 0;
      std::memcpy(buf + pos, item.data(), room);
      buf[size - 2] = '\0';
      buf[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buf + pos, item.data(), item.size());
    pos += item.size();
    buf[pos++] = '\0';
  }
  // By now pos counts the NUL of each item but not this last one. An empty list comes out as a
  // single NUL and the answer 0.
  buf[pos] = '\0';
  return static_cast<std::uint32_t>(pos == 0 ? 0 : pos);
}

// The UTF-8 byte-order mark some editors write at the start of a text file.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool StartsWithUtf8Mark(std::string_view text) { return text.substr(0, kUtf8Mark.size()) == kUtf8Mark; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Sorts a line by its first non-blank character. Blank lines, ';' comments and a '[' without its
// ']' stay of kind kOther, which lookups pass over and Text still writes out.
ProfileFile::Line ProfileFile::ParseLine(std::string_view raw) {
  Line line;
  line.raw = std::string(raw);
  std::string_view t = TrimBlanks(raw);
  if (t.empty() || t.front() == ';') return line;
  if (t.front() == '[') {
    // The last bracket closes the name, so [a]b] names the section a]b, and what follows that
    // bracket is no part of the name.
    const auto close = t.rfind(']');
    if (close == std::string_view::npos) return line;  // not a header: ignored
    line.kind = Kind::kSection;
    line.name = std::string(TrimBlanks(t.substr(1, close - 1)));
    return line;
  }
  line.kind = Kind::kKey;
  // The first '=' divides the line: path=a=b gives the key path and the value a=b.
  const auto eq = t.find('=');
  // A line without '=' is still a key; Get then answers an empty string for it, not a missing key.
  if (eq == std::string_view::npos) {
    line.name = std::string(t);
  } else {
    line.name = std::string(TrimBlanks(t.substr(0, eq)));
    line.value = std::string(TrimBlanks(t.substr(eq + 1)));
  }
  return line;
}

ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile f;
  // The mark is no part of the first line; it is written back on saving.
  f.utf8_mark_ = StartsWithUtf8Mark(text);
  if (f.utf8_mark_) text.remove_prefix(kUtf8Mark.size());
  // A single CRLF decides the line ends of the whole text when Text writes it. An empty text
  // counts as CRLF, as a new ProfileFile does.
  f.crlf_ = text.find("\r\n") != std::string_view::npos || text.empty();
  f.final_newline_ = text.empty() || text.back() == '\n';
  std::size_t start = 0;
  // A final newline adds no empty line: after the last one start equals the size and the loop
  // ends. The flag final_newline_ remembers it for Text.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view raw =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    f.lines_.push_back(ParseLine(raw));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return f;
}

ProfileFile ProfileFile::Load(const std::filesystem::path& file) {
  // Settings files are small; a pipe or device in their place is no file.
  auto read = ReadRegularFile(file, kLargestSettingsFile);
  if (!read) return ProfileFile();
  return FromText(*read);
}

ProfileFile ProfileFile::FromText(std::string_view text) {
  // A NUL ends the text, as it ends a string read by the Windows functions.
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return Parse(text);
}

long ProfileFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::kSection && EqualsNoCase(lines_[i].name, section))
      return static_cast<long>(i);
  return -1;
}

std::size_t ProfileFile::SectionEnd(long s) const {
  std::size_t i = static_cast<std::size_t>(s) + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  return i;
}

long ProfileFile::FindKey(long section, std::string_view key) const {
  // Passes on the -1 of FindSection, so callers can nest the two calls and test one result.
  if (section < 0) return -1;
  const std::size_t end = SectionEnd(section);
  for (std::size_t i = static_cast<std::size_t>(section) + 1; i < end; ++i)
    if (lines_[i].kind == Kind::kKey && EqualsNoCase(lines_[i].name, key)) return static_cast<long>(i);
  return -1;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
  const long k = FindKey(FindSection(section), TrimBlanks(key));
  if (k < 0) return std::nullopt;
  // The quotes come off here and not in ParseLine, so the stored value still tells whether it was
  // quoted.
  return std::string(Unquote(lines_[static_cast<std::size_t>(k)].value));
}

bool ProfileFile::HasSection(std::string_view section) const { return FindSection(TrimBlanks(section)) >= 0; }

std::vector<std::string> ProfileFile::Sections() const {
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.kind != Kind::kSection) continue;
    bool seen = false;
    // Each name is compared with those already taken, so a section repeated in another case is
    // listed once.
    for (const auto& o : out) seen = seen || EqualsNoCase(o, l.name);
    if (!seen) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
  std::vector<std::string> out;
  const long s = FindSection(TrimBlanks(section));
  if (s < 0) return out;
  const std::size_t end = SectionEnd(s);
  // Unlike section names, a key that occurs twice is listed twice.
  for (std::size_t i = static_cast<std::size_t>(s) + 1; i < end; ++i)
    if (lines_[i].kind == Kind::kKey) out.push_back(lines_[i].name);
  return out;
}

void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  // The new line is built as text and parsed like one from a file, so raw, name and value agree.
  // Blanks around the value are therefore trimmed from what Get answers, unless quotes enclose
  // them.
  Line line = ParseLine(std::string(key) + "=" + std::string(value));
  long s = FindSection(section);
  if (s < 0) {
    // One blank line parts the new section from what stands before it, unless the text already
    // ends in one.
    if (!lines_.empty() && !TrimBlanks(lines_.back().raw).empty()) lines_.push_back(ParseLine(""));
    lines_.push_back(ParseLine(std::string("[").append(section).append("]")));
    lines_.push_back(std::move(line));
    return;
  }
  const long k = FindKey(s, key);
  if (k >= 0) {
    // The whole line is replaced, with the old spelling of the key and any blanks around its '='.
    lines_[static_cast<std::size_t>(k)] = std::move(line);
    return;
  }
  // after the section's last non-blank line
  std::size_t at = SectionEnd(s);
  while (at > static_cast<std::size_t>(s) + 1 && TrimBlanks(lines_[at - 1].raw).empty()) --at;
  // For the lines [a], x=1, a blank and [b], the section ends at 3 and the blank moves the place
  // back to 2. The new key follows x=1, and the blank line still stands before [b].
  lines_.insert(lines_.begin() + static_cast<long>(at), std::move(line));
}

void ProfileFile::RemoveKey(std::string_view section, std::string_view key) {
  const long k = FindKey(FindSection(TrimBlanks(section)), TrimBlanks(key));
  if (k >= 0) lines_.erase(lines_.begin() + k);
}

void ProfileFile::RemoveSection(std::string_view section) {
  const long s = FindSection(TrimBlanks(section));
  if (s < 0) return;
  // The comments and blank lines up to the next header go too. A later section of the same name
  // stays, and lookups find that one from then on.
  lines_.erase(lines_.begin() + s, lines_.begin() + static_cast<long>(SectionEnd(s)));
}

std::string ProfileFile::Text() const {
  std::string out(utf8_mark_ ? kUtf8Mark : std::string_view());
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].raw;
    if (i + 1 < lines_.size() || final_newline_) out += eol;
  }
  return out;
}

bool ProfileFile::Save(const std::filesystem::path& file) const { return WriteFileAtomically(file, Text()); }

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view data) {
  FileReplacement out;
  // Commit is reached only when Begin and the whole Write succeeded, so a partly written text
  // never takes the file's place.
  return out.Begin(file) && out.Write(data.data(), data.size()) && out.Commit();
}

std::int32_t ParseProfileInt(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && static_cast<unsigned char>(t[i]) <= ' ') ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // A prefix needs a character after the zero, so a plain 0 is read as decimal. So is 010, which
  // gives 10.
  if (i + 1 < t.size() && t[i] == '0') {
    const char p = Lower(t[i + 1]);
    if (p == 'x')
      base = 16;
    else if (p == 'o')
      base = 8;
    else if (p == 'b')
      base = 2;
    // After a bare prefix such as 0x no digits are left, and the result is 0.
    if (base != 10) i += 2;
  }
  std::uint32_t v = 0;  // wraps as the Windows routine does
  for (; i < t.size(); ++i) {
    const char c = Lower(t[i]);
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else
      break;
    // In base 10 the a of 12ab counts as 10 and ends the number at 12, while 0x12ab reads on to
    // 4779.
    if (d >= base) break;
    v = v * base + d;
  }
  // Negating the unsigned value wraps instead of overflowing: for -1, v becomes 4294967295, which
  // converts to -1.
  if (neg) v = 0u - v;
  return static_cast<std::int32_t>(v);
}

std::uint32_t ProfileGetString(const char* section, const char* key, const char* def, char* buf,
                               std::uint32_t size, const std::filesystem::path& file) {
  const ProfileFile f = ProfileFile::Load(file);
  // A null section is tested first, so the key is not looked at in that case.
  if (!section) return CopyList(f.Sections(), buf, size);
  if (!key) return CopyList(f.Keys(section), buf, size);
  if (auto v = f.Get(section, key)) return CopyCut(*v, buf, size);
  std::string_view d = def ? std::string_view(def) : std::string_view();
  while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
  return CopyCut(d, buf, size);
}

std::int32_t ProfileGetInt(const char* section, const char* key, std::int32_t def,
                           const std::filesystem::path& file) {
  if (!section || !key) return def;
  const ProfileFile f = ProfileFile::Load(file);
  auto v = f.Get(section, key);
  // A value of two quotes with nothing between them is empty here as well and gives the default.
  if (!v || v->empty()) return def;
  return ParseProfileInt(*v);
}

bool ProfileWriteString(const char* section, const char* key, const char* value,
                        const std::filesystem::path& file) {
  if (!section) {
    errno = EINVAL;
    return false;
  }
  // Read, changed and written while no other writer of the file can come
  // between; a link or a read-only file is refused before anything is read.
  // Writers wait for each other as long as it takes: none is turned away.
  const FileWriteLock lock(file);
  if (!lock.Held()) return false;
  // Declared after the lock and so destroyed before it: the lock is still held while the
  // replacement is cleaned up.
  FileReplacement out;
  if (!out.Begin(file)) return false;
  // A file that is there but cannot be read is not written over with the
  // one key: all its others would be lost.
  const std::optional<std::string> old = lock.Read(kLargestSettingsFile);
  if (!old) {
    // The reason is kept before Abandon, whose own calls may change errno. EIO stands in when none
    // was set, so a false answer here comes with a nonzero errno.
    const int why = errno != 0 ? errno : EIO;
    out.Abandon();
    errno = why;
    return false;
  }
  ProfileFile f = ProfileFile::FromText(*old);
  // A null key removes the section whatever the value is, so it must be tested before the value.
  if (!key)
    f.RemoveSection(section);
  else if (!value)
    f.RemoveKey(section, key);
  else
    f.Set(section, key, value);
  const std::string text = f.Text();
  if (out.Write(text.data(), text.size()) && out.Commit()) return true;
  const int why = errno != 0 ? errno : EIO;
  out.Abandon();
  errno = why;
  return false;
}

std::string SettingsFileProblem(const std::filesystem::path& file) {
  // The first 64 KiB say enough about what kind of file it is.
  const auto read = ReadRegularFile(file, 64 * 1024);
  if (!read) {
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(st)) return "is missing";
    if (std::filesystem::is_directory(st)) return "is a folder";
    return "cannot be read: it is not a regular file, or not readable";
  }
  std::string_view text = *read;
  if (StartsWithUtf8Mark(text)) text.remove_prefix(kUtf8Mark.size());
  // Tested after the mark is taken off, so a file holding just the mark counts as empty.
  if (text.empty()) return "is empty";
  const bool bom16 = text.size() >= 2 &&
                     ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
  // Two Latin letters in UTF-16 are four bytes with two zeros, and 2 * 3 >= 4 holds. A few stray
  // zeros in a long text stay below a third and are reported as no text file instead.
  std::size_t zeros = 0;
  for (char c : text) zeros += c == '\0';
  // UTF-16 text of Latin letters is every other byte zero.
  if (bom16 || (zeros > 0 && zeros * 3 >= text.size()))
    return "holds UTF-16 text; save it as plain (ANSI or UTF-8) text";
  if (zeros > 0) return "is not a text file";
  bool section = false;
  std::istringstream lines{std::string(text)};
  for (std::string line; !section && std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    // Asks for a ']' after the '[', as ParseLine does, so a broken header does not count as a
    // section.
    section = first != std::string::npos && line[first] == '[' && line.find(']', first) != std::string::npos;
  }
  if (!section) return "has no [section] at all; it is not a settings file";
  return {};
}

}  // namespace plat
