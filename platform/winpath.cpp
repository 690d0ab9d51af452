#include "platform/winpath.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "platform/profile.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ValidComponent(std::string_view c) {
  for (unsigned char ch : c) {
    if (ch < 0x20) return false;
    switch (ch) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Windows drops trailing dots and blanks of a name ("FILE." is "FILE").
std::string_view StripTrailing(std::string_view c) {
  if (c == "." || c == "..") return c;
  while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
  return c;
}

// Appends the components of `text` to `parts`, folding "." and "..".
bool AddParts(std::string_view text, std::vector<std::string>& parts) {
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && !IsSep(text[j])) ++j;
    std::string_view c = text.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") {
      if (j >= text.size()) break;
      continue;
    }
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();  // never above the root
    } else {
      c = StripTrailing(c);
      if (c.empty()) continue;
      if (!ValidComponent(c)) return false;
      parts.emplace_back(c);
    }
    if (j >= text.size()) break;
  }
  return true;
}

bool IsWithin(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // trailing separator of the root
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

// Where a host path really leads: every link along it, the last one too,
// replaced by what it names, whether or not that exists; ".." after a part
// that does not exist is taken as written. Nothing when links nest too deep
// (a loop) or one cannot be read.
std::optional<fs::path> WhereItLeads(const fs::path& path) {
  constexpr int kMaxLinks = 40;
  std::vector<std::string> todo;  // the parts still to walk, the next last
  const auto push = [&todo](const fs::path& p) {
    const std::size_t at = todo.size();
    for (const auto& c : p.relative_path()) todo.push_back(c.string());
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(at), todo.end());
  };
  std::error_code ec;
  const fs::path start = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  push(start);
  fs::path cur = start.root_path();
  int links = 0;
  while (!todo.empty()) {
    const std::string c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      cur = cur.parent_path();  // `cur` holds no link: its parent is the real one
      continue;
    }
    fs::path next = cur / c;
    struct stat st {};
    if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::nullopt;
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      if (target.is_absolute()) cur = target.root_path();
      push(target);
      continue;
    }
    cur = std::move(next);
  }
  return cur;
}

fs::path FromEnv(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / fallback_under_home;
}

}  // namespace

std::string WinPath::ToString() const {
  std::string s;
  s += drive;
  s += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += '\\';
    s += parts[i];
  }
  return s;
}

fs::path XdgDataHome() { return FromEnv("XDG_DATA_HOME", ".local/share"); }
fs::path XdgConfigHome() { return FromEnv("XDG_CONFIG_HOME", ".config"); }

namespace {

// FindNoCase, also telling whether the entry found may be a symbolic link
// (true when its kind could not be told).
std::optional<std::string> FindEntryNoCase(const fs::path& dir, std::string_view name, bool* link) {
  std::error_code ec;
  const fs::file_status exact = fs::symlink_status(dir / fs::path(std::string(name)), ec);
  if (!ec && fs::exists(exact)) {
    // exact spelling present (a case-sensitive file system); a link whose
    // target is missing is an entry all the same, as the listing finds it
    *link = fs::is_symlink(exact);
    return std::string(name);
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string n = it->path().filename().string();
    if (EqualsNoCase(n, name)) {
      std::error_code kind_ec;
      const fs::file_status kind = it->symlink_status(kind_ec);
      *link = kind_ec || fs::is_symlink(kind);
      return n;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindNoCase(const fs::path& dir, std::string_view name) {
  bool link = false;
  return FindEntryNoCase(dir, name, &link);
}

DriveMap::DriveMap() = default;

void DriveMap::Map(char drive, const fs::path& host_root) {
  if (!IsLetter(drive)) return;
  roots_[static_cast<std::size_t>(Upper(drive) - 'A')] = host_root;
}

void DriveMap::Unmap(char drive) {
  if (!IsLetter(drive)) return;
  roots_[static_cast<std::size_t>(Upper(drive) - 'A')].reset();
}

std::optional<fs::path> DriveMap::Root(char drive) const {
  if (!IsLetter(drive)) return std::nullopt;
  return roots_[static_cast<std::size_t>(Upper(drive) - 'A')];
}

void DriveMap::MarkDisc(char drive, bool disc) {
  char d = Upper(drive);
  if (d >= 'A' && d <= 'Z') discs_[static_cast<std::size_t>(d - 'A')] = disc;
}

bool DriveMap::IsDisc(char drive) const {
  char d = Upper(drive);
  return d >= 'A' && d <= 'Z' && discs_[static_cast<std::size_t>(d - 'A')];
}

void DriveMap::SetVolumeLabel(char drive, std::string_view label) {
  char d = Upper(drive);
  if (d >= 'A' && d <= 'Z') labels_[static_cast<std::size_t>(d - 'A')] = std::string(label);
}

std::string DriveMap::VolumeLabel(char drive) const {
  char d = Upper(drive);
  return d >= 'A' && d <= 'Z' ? labels_[static_cast<std::size_t>(d - 'A')] : std::string();
}

bool DriveMap::SetCurrent(std::string_view windows_dir) {
  DriveMap probe = *this;
  probe.cur_parts_.clear();
  auto p = probe.Parse(windows_dir);
  if (!p) return false;
  cur_drive_ = p->drive;
  cur_parts_ = p->parts;
  return true;
}

std::string DriveMap::Current() const {
  WinPath p{cur_drive_, cur_parts_};
  return p.ToString();
}

DriveMap DriveMap::Defaults(std::string_view app) {
  DriveMap m;
  const fs::path c = XdgDataHome() / std::string(app) / "drive_c";
  std::error_code ec;
  fs::create_directories(c / "WINDOWS", ec);
  m.Map('C', c);
  m.SetCurrent("C:\\");
  return m;
}

std::optional<WinPath> DriveMap::Parse(std::string_view path, PathError* err) const {
  PathError dummy;
  PathError& e = err ? *err : dummy;
  e = PathError::kNone;
  if (path.empty()) {
    e = PathError::kEmpty;
    return std::nullopt;
  }
  if (path.find('\0') != std::string_view::npos) {
    e = PathError::kBadName;
    return std::nullopt;
  }
  WinPath out;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (!IsLetter(rest[0])) {
      e = PathError::kBadName;
      return std::nullopt;
    }
    out.drive = Upper(rest[0]);
    rest.remove_prefix(2);
    if (rest.empty() || !IsSep(rest[0])) {
      // "D:file": relative to that drive's current folder
      if (out.drive == cur_drive_) out.parts = cur_parts_;
    }
  } else if (rest.size() >= 2 && IsSep(rest[0]) && IsSep(rest[1])) {
    e = PathError::kBadName;  // network paths have no place here
    return std::nullopt;
  } else {
    out.drive = cur_drive_;
    if (!IsSep(rest[0])) out.parts = cur_parts_;
  }
  if (!AddParts(rest, out.parts)) {
    e = PathError::kBadName;
    return std::nullopt;
  }
  return out;
}

std::optional<fs::path> DriveMap::Resolve(std::string_view path, PathError* err) const {
  PathError dummy;
  PathError& e = err ? *err : dummy;
  auto wp = Parse(path, &e);
  if (!wp) return std::nullopt;
  auto root = Root(wp->drive);
  if (!root) {
    e = PathError::kNoDrive;
    return std::nullopt;
  }
  fs::path cur = *root;
  bool exists = true;
  int found_parts = 0;
  bool links = false;
  for (const auto& part : wp->parts) {
    links = links || part == "." || part == "..";  // never made by Parse; the full check if so
    if (exists) {
      bool link = false;
      if (auto found = FindEntryNoCase(cur, part, &link)) {
        cur /= *found;
        ++found_parts;
        links = links || link;
        continue;
      }
      exists = false;
    }
    cur /= part;
  }
  // A link inside the tree may not lead out of it. Parse leaves no "." or
  // "..", so a path whose parts that exist are no links cannot: it stays
  // below the root wherever the root leads. (A part found shows that the
  // root could be reached, so the root itself needs no look either.)
  if (found_parts > 0 && !links) return cur;
  // A link is judged by where it points, also when nothing is there yet: a
  // file made through it would be made there.
  const auto canon_root = WhereItLeads(*root);
  if (!canon_root) {
    e = PathError::kNoDrive;
    return std::nullopt;
  }
  const auto canon = WhereItLeads(cur);
  if (!canon || !IsWithin(*canon, *canon_root)) {
    e = PathError::kOutsideRoot;
    return std::nullopt;
  }
  return cur;
}

std::optional<std::string> DriveMap::ToWindows(const fs::path& host) const {
  std::error_code ec;
  const fs::path h = fs::weakly_canonical(host, ec);
  if (ec) return std::nullopt;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (!roots_[i]) continue;
    const fs::path r = fs::weakly_canonical(*roots_[i], ec);
    if (ec || !IsWithin(h, r)) continue;
    WinPath w;
    w.drive = static_cast<char>('A' + i);
    const fs::path rel = h.lexically_relative(r);
    for (const auto& c : rel) {
      const std::string s = c.string();
      if (!s.empty() && s != ".") w.parts.push_back(s);
    }
    return w.ToString();
  }
  return std::nullopt;
}

namespace {
DriveMap g_empty_map;
DriveMap* g_current_map = nullptr;
}  // namespace

DriveMap& CurrentDriveMap() { return g_current_map ? *g_current_map : g_empty_map; }

void SetCurrentDriveMap(DriveMap* map) { g_current_map = map; }

}  // namespace plat
