/*
 * Holds a registry as a tree of named keys with typed values and keeps it in a text file.
 * RegistryTree does the work in memory: Text writes each key as a K line followed by its values as
 * V lines, and Parse builds the tree again through CreateKey. RegistryStore keeps no tree between
 * calls. A read takes a shared lock and loads the file; a change goes through Change, which locks,
 * loads, edits and replaces the file. Names match without regard to ASCII case and keep the
 * spelling they were first given.
 */
#include "platform/registry.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/winpath.h"

namespace plat {

// A key owns its values and child keys directly in vectors. A Node pointer therefore holds only
// until a key is added to or erased from a vector that contains it or one of its parents.
struct RegistryTree::Node {
  std::string name;
  std::vector<std::pair<std::string, RegValue>> values;
  std::vector<Node> children;
};

namespace {

using Node = RegistryTree::Node;

// Must be the first line of a nonempty store; Parse refuses the text otherwise, so changing it
// shuts out the files already written.
constexpr std::string_view kHeader = "crayvonne registry 1";

// Indexed by the number of a RegRoot, so the order must follow that enum. The names are also
// written to the file, where Parse matches them exactly, case included.
const char* const kRootNames[kRegRootCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
                                               "HKEY_CLASSES_ROOT"};

bool ValidRoot(RegRoot root) {
  const int r = static_cast<int>(root);
  return r >= 0 && r < kRegRootCount;
}

// The names of a subkey path; nothing when one is empty or too long, or the
// path is too deep.
std::optional<std::vector<std::string_view>> SplitPath(std::string_view path) {
  std::vector<std::string_view> names;
  // An empty path names the root itself and gives an empty list, which is not the same as the
  // refusal below.
  if (path.empty()) return names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // Refuses a leading, trailing or doubled backslash too, since each of them leaves an empty
    // name. The names are views into path, which must outlive them.
    if (name.empty() || name.size() > kRegMaxKeyName) return std::nullopt;
    names.push_back(name);
    if (names.size() > kRegMaxDepth) return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

Node* FindChild(Node& n, std::string_view name) {
  for (Node& c : n.children)
    if (EqualsNoCase(c.name, name)) return &c;
  return nullptr;
}

const Node* FindChild(const Node& n, std::string_view name) {
  for (const Node& c : n.children)
    if (EqualsNoCase(c.name, name)) return &c;
  return nullptr;
}

const Node* FindKey(const std::vector<Node>& roots, RegRoot root, std::string_view subkey) {
  // A tree that was moved from has no roots left, so the count is checked before indexing.
  if (!ValidRoot(root) || roots.size() != kRegRootCount) return nullptr;
  auto names = SplitPath(subkey);
  if (!names) return nullptr;
  const Node* n = &roots[static_cast<int>(root)];
  for (std::string_view name : *names) {
    n = FindChild(*n, name);
    if (!n) return nullptr;
  }
  return n;
}

Node* FindKey(std::vector<Node>& roots, RegRoot root, std::string_view subkey) {
  // The search is written once, for const trees. The roots are not const here, so taking const off
  // the result is allowed.
  return const_cast<Node*>(FindKey(static_cast<const std::vector<Node>&>(roots), root, subkey));
}

// Keeps each entry on one line: 50% followed by a newline becomes 50%25%0A. Blanks stay as they
// are, because a name is the last field of its line. A backslash stays too; key names cannot hold
// one, since SplitPath divides there.
void Escape(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (c < 0x20 || c == '%' || c == 0x7F) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// Takes both cases, as Escape writes capital digits and WriteNode writes small ones for the data.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: %41 gives A, while %4 at the end of the text refuses the whole
    // string.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

// Writes the key, then its values, then its children. Values must come before the first child,
// because Parse gives a V line to the latest K line. The path comes in already escaped, and its
// one buffer serves the whole walk.
void WriteNode(const Node& n, std::string& path, std::string* out) {
  *out += "K ";
  *out += path;
  *out += '\n';
  static const char kHex[] = "0123456789abcdef";
  for (const auto& [name, v] : n.values) {
    *out += "V " + std::to_string(v.type) + ' ';
    // The dash stands for empty data, so that the field between the two blanks is never empty. The
    // bytes 01 and AF would be written as 01af.
    if (v.data.empty()) *out += '-';
    for (std::uint8_t b : v.data) {
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 15]);
    }
    *out += ' ';
    Escape(name, out);
    *out += '\n';
  }
  for (const Node& c : n.children) {
    const std::size_t keep = path.size();
    path += '\\';
    Escape(c.name, &path);
    WriteNode(c, path, out);
    // Cuts the child's name off again, so the next child starts from this key's path.
    path.resize(keep);
  }
}

}  // namespace

const char* RegRootName(RegRoot root) { return ValidRoot(root) ? kRootNames[static_cast<int>(root)] : ""; }

RegistryTree::RegistryTree() : roots_(kRegRootCount) {
  for (int i = 0; i < kRegRootCount; ++i) roots_[i].name = kRootNames[i];
}
// These members are defined here because Node is complete only in this file, and copying or
// destroying the vector of roots needs the whole type.
RegistryTree::~RegistryTree() = default;
RegistryTree::RegistryTree(const RegistryTree&) = default;
RegistryTree& RegistryTree::operator=(const RegistryTree&) = default;
RegistryTree::RegistryTree(RegistryTree&&) noexcept = default;
RegistryTree& RegistryTree::operator=(RegistryTree&&) noexcept = default;

std::string RegistryTree::Text() const {
  std::string out(kHeader);
  out += '\n';
  for (const Node& r : roots_) {
    std::string path = r.name;
    WriteNode(r, path, &out);
  }
  return out;
}

// Takes the text as a whole or not at all: one malformed line refuses everything, so a later save
// cannot drop entries that were not understood. An empty text gives a tree with just the roots.
std::optional<RegistryTree> RegistryTree::Parse(std::string_view text) {
  if (text.size() > kRegMaxFileBytes) return std::nullopt;
  RegistryTree tree;
  Node* current = nullptr;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != ' ') return std::nullopt;
    const std::string_view rest = line.substr(2);
    if (line[0] == 'K') {
      const std::size_t slash = rest.find('\\');
      const std::string_view root_name = rest.substr(0, slash);
      int r = 0;
      while (r < kRegRootCount && root_name != kRootNames[r]) ++r;
      if (r == kRegRootCount) return std::nullopt;
      auto path = Unescape(slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1));
      if (!path) return std::nullopt;
      // CreateKey also makes parents that have no line of their own before this one, and applies
      // the limits on names and depth.
      if (!tree.CreateKey(static_cast<RegRoot>(r), *path)) return std::nullopt;
      // Looked up after the key was made, because adding it may have moved other nodes and left
      // the earlier pointer stale.
      current = FindKey(tree.roots_, static_cast<RegRoot>(r), *path);
    } else if (line[0] == 'V') {
      if (!current) return std::nullopt;
      const std::size_t s1 = rest.find(' ');
      // Ten digits are enough for 4294967295, the largest type, and cannot overflow the 64-bit sum
      // before the range is tested below.
      if (s1 == std::string_view::npos || s1 == 0 || s1 > 10) return std::nullopt;
      std::uint64_t type = 0;
      for (char c : rest.substr(0, s1)) {
        if (c < '0' || c > '9') return std::nullopt;
        type = type * 10 + static_cast<unsigned>(c - '0');
      }
      if (type > 0xFFFFFFFFu) return std::nullopt;
      const std::size_t s2 = rest.find(' ', s1 + 1);
      if (s2 == std::string_view::npos) return std::nullopt;
      const std::string_view hex = rest.substr(s1 + 1, s2 - s1 - 1);
      RegValue v;
      v.type = static_cast<std::uint32_t>(type);
      if (hex != "-") {
        // Two digits make a byte, so an odd count is refused. The size is tested before anything
        // is reserved.
        if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kRegMaxValueBytes) return std::nullopt;
        v.data.reserve(hex.size() / 2);
        for (std::size_t i = 0; i < hex.size(); i += 2) {
          const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
          if (hi < 0 || lo < 0) return std::nullopt;
          v.data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
      }
      // All that follows the second blank is the name, which may hold blanks or be empty.
      auto name = Unescape(rest.substr(s2 + 1));
      if (!name || name->size() > kRegMaxValueName) return std::nullopt;
      bool replaced = false;
      for (auto& [n, old] : current->values)
        if (EqualsNoCase(n, *name)) old = v, replaced = true;
      // Moved from only when no value of that name was there. For a repeated name the last data
      // wins under the first spelling.
      if (!replaced) current->values.emplace_back(std::move(*name), std::move(v));
    } else {
      return std::nullopt;
    }
  }
  if (first && !text.empty()) return std::nullopt;
  return tree;
}

bool RegistryTree::KeyExists(RegRoot root, std::string_view subkey) const {
  return FindKey(roots_, root, subkey) != nullptr;
}

bool RegistryTree::CreateKey(RegRoot root, std::string_view subkey) {
  if (!ValidRoot(root)) return false;
  // The whole path is checked before the first key is added, so a refused path leaves the tree
  // unchanged. A key that already exists counts as success.
  auto names = SplitPath(subkey);
  if (!names) return false;
  Node* n = &roots_[static_cast<int>(root)];
  for (std::string_view name : *names) {
    Node* c = FindChild(*n, name);
    if (!c) {
      n->children.push_back(Node{std::string(name), {}, {}});
      // The pointer is taken after push_back, which may have moved the other children.
      c = &n->children.back();
    }
    n = c;
  }
  return true;
}

bool RegistryTree::DeleteKey(RegRoot root, std::string_view subkey) {
  auto names = SplitPath(subkey);
  // An empty list of names means the root itself, which cannot be deleted.
  if (!ValidRoot(root) || !names || names->empty()) return false;
  const std::string_view last = names->back();
  // Cuts the last name and, if there is a parent name, the backslash before it: A\B\C gives A\B,
  // and A alone gives the empty path of the root.
  Node* parent = FindKey(roots_, root, subkey.substr(0, subkey.size() - last.size() - (names->size() > 1)));
  if (!parent) return false;
  for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
    if (!EqualsNoCase(it->name, last)) continue;
    // A key with child keys is refused; the values of a key without any go with it.
    if (!it->children.empty()) return false;
    parent->children.erase(it);
    return true;
  }
  return false;
}

// Answers nothing for a missing key and an empty list for a key without children.
std::optional<std::vector<std::string>> RegistryTree::SubKeys(RegRoot root, std::string_view subkey) const {
  const Node* n = FindKey(roots_, root, subkey);
  if (!n) return std::nullopt;
  std::vector<std::string> names;
  for (const Node& c : n->children) names.push_back(c.name);
  return names;
}

std::optional<RegValue> RegistryTree::QueryValue(RegRoot root, std::string_view subkey,
                                                 std::string_view name) const {
  const Node* n = FindKey(roots_, root, subkey);
  if (!n) return std::nullopt;
  for (const auto& [vn, v] : n->values)
    if (EqualsNoCase(vn, name)) return v;
  return std::nullopt;
}

bool RegistryTree::SetValue(RegRoot root, std::string_view subkey, std::string_view name,
                            const RegValue& value) {
  // The limits that Parse applies: a value beyond them would make Parse refuse the whole file once
  // it was saved.
  if (name.size() > kRegMaxValueName || value.data.size() > kRegMaxValueBytes) return false;
  Node* n = FindKey(roots_, root, subkey);
  // A missing key is not created here; CreateKey has to come first.
  if (!n) return false;
  for (auto& [vn, v] : n->values)
    if (EqualsNoCase(vn, name)) {
      v = value;
      return true;
    }
  n->values.emplace_back(std::string(name), value);
  return true;
}

bool RegistryTree::DeleteValue(RegRoot root, std::string_view subkey, std::string_view name) {
  Node* n = FindKey(roots_, root, subkey);
  if (!n) return false;
  for (auto it = n->values.begin(); it != n->values.end(); ++it)
    if (EqualsNoCase(it->first, name)) {
      n->values.erase(it);
      return true;
    }
  return false;
}

// ---- the file ------------------------------------------------------------------------

namespace {

// A lock beside the store, held for one read or one read-change-write.
class FileLock {
 public:
  FileLock(const std::filesystem::path& store, bool exclusive) {
    std::filesystem::path lock = store;
    // The store is replaced by a new file on each write, so a lock on the store itself would stay
    // with the old one. The lock file remains in place between uses.
    lock += ".lock";
    fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Waits until the lock is free. A signal can interrupt the wait, which then starts again; any
    // other error leaves the lock not held.
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

RegistryStore RegistryStore::PerUser() { return RegistryStore(XdgDataHome() / "crayvonne" / "registry.txt"); }

// Takes no lock itself; the callers below take it first. A second lock here would wait for the one
// Change holds, even in the same process.
std::optional<RegistryTree> RegistryStore::Load() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    // Failing to look is not the same as a missing file. Taken for an empty registry, it would let
    // Change write over all the stored keys.
    if (ec) return std::nullopt;
    return RegistryTree();
  }
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec || size > kRegMaxFileBytes) return std::nullopt;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // An empty file arrives here as an empty text and loads as an empty tree.
  return RegistryTree::Parse(text.str());
}

template <class F>
bool RegistryStore::Change(F&& change) {
  std::error_code ec;
  // The folder has to come first because the lock file is made in it. If it cannot be made,
  // opening the lock fails and the change is refused.
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  FileLock lock(file_, true);
  if (!lock.Held()) return false;
  auto tree = Load();
  // When the edit answers false, as for a value that is not there, the file is not rewritten. The
  // edit must work on the tree alone: calling the store again would wait for the lock held here.
  if (!tree || !change(*tree)) return false;
  return WriteFileAtomically(file_, tree->Text());
}

bool RegistryStore::KeyExists(RegRoot root, std::string_view subkey) const {
  // The reads do not ask whether the lock is held. Before the first write the folder may not
  // exist, so the lock cannot be made, and Load then answers an empty tree.
  FileLock lock(file_, false);
  auto tree = Load();
  return tree && tree->KeyExists(root, subkey);
}

bool RegistryStore::CreateKey(RegRoot root, std::string_view subkey) {
  return Change([&](RegistryTree& t) { return t.CreateKey(root, subkey); });
}

bool RegistryStore::DeleteKey(RegRoot root, std::string_view subkey) {
  return Change([&](RegistryTree& t) { return t.DeleteKey(root, subkey); });
}

std::optional<std::vector<std::string>> RegistryStore::SubKeys(RegRoot root, std::string_view subkey) const {
  FileLock lock(file_, false);
  auto tree = Load();
  if (!tree) return std::nullopt;
  return tree->SubKeys(root, subkey);
}

std::optional<RegValue> RegistryStore::QueryValue(RegRoot root, std::string_view subkey,
                                                  std::string_view name) const {
  FileLock lock(file_, false);
  auto tree = Load();
  // An unreadable store and a missing value give the same answer here.
  if (!tree) return std::nullopt;
  return tree->QueryValue(root, subkey, name);
}

bool RegistryStore::SetValue(RegRoot root, std::string_view subkey, std::string_view name,
                             const RegValue& value) {
  return Change([&](RegistryTree& t) { return t.SetValue(root, subkey, name, value); });
}

bool RegistryStore::DeleteValue(RegRoot root, std::string_view subkey, std::string_view name) {
  return Change([&](RegistryTree& t) { return t.DeleteValue(root, subkey, name); });
}

}  // namespace plat
