// The registry: a tree of keys under three roots, each key holding named
// values of a type and some bytes. Key and value names are matched without
// regard to case and kept as first spelled. The tree lives in one text file
// per user; every change reads the file, changes it and writes it back
// through a temporary file renamed over it, under a lock, so that programs
// sharing the file never lose each other's changes or see half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegRoot : int { kLocalMachine = 0, kCurrentUser = 1, kClassesRoot = 2 };
constexpr int kRegRootCount = 3;
// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT".
const char* RegRootName(RegRoot root);

// Value types.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;

struct RegValue {
  std::uint32_t type = REG_SZ;
  std::vector<std::uint8_t> data;
  bool operator==(const RegValue&) const = default;
};

// Limits that keep a damaged or hostile file from costing unbounded work.
constexpr std::size_t kRegMaxKeyName = 255;
constexpr std::size_t kRegMaxValueName = 16383;
constexpr std::size_t kRegMaxDepth = 512;
constexpr std::size_t kRegMaxValueBytes = 1 << 20;
constexpr std::size_t kRegMaxFileBytes = 64 << 20;

// The tree in memory. A subkey path is names separated by "\" ("" is the
// root itself); a path with an empty or over-long name, or too deep, is
// refused.
class RegistryTree {
 public:
  RegistryTree();
  ~RegistryTree();
  RegistryTree(const RegistryTree&);
  RegistryTree& operator=(const RegistryTree&);
  RegistryTree(RegistryTree&&) noexcept;
  RegistryTree& operator=(RegistryTree&&) noexcept;

  // Nothing when the text is not a registry file written by Text().
  static std::optional<RegistryTree> Parse(std::string_view text);
  std::string Text() const;

  bool KeyExists(RegRoot root, std::string_view subkey) const;
  // Creates the key and any missing key above it; true when it exists afterwards.
  bool CreateKey(RegRoot root, std::string_view subkey);
  // Deletes a key that has no subkeys, with its values. A root cannot be deleted.
  bool DeleteKey(RegRoot root, std::string_view subkey);
  // Names of the key's subkeys as spelled, in creation order; nothing for a missing key.
  std::optional<std::vector<std::string>> SubKeys(RegRoot root, std::string_view subkey) const;
  // The empty name is the key's default value.
  std::optional<RegValue> QueryValue(RegRoot root, std::string_view subkey, std::string_view name) const;
  // The key must exist; the value is made or replaced.
  bool SetValue(RegRoot root, std::string_view subkey, std::string_view name, const RegValue& value);
  bool DeleteValue(RegRoot root, std::string_view subkey, std::string_view name);

  struct Node;

 private:
  std::vector<Node> roots_;
};

// The tree kept in a file.
class RegistryStore {
 public:
  explicit RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The per-user store: "registry.txt" in the per-user data folder of the
  // system ($XDG_DATA_HOME/crayvonne).
  static RegistryStore PerUser();
  const std::filesystem::path& File() const { return file_; }

  // Reads answer nothing (or false) when the file cannot be read or is
  // damaged; a missing file is an empty tree. A damaged file is never
  // written over: changes to it fail.
  bool KeyExists(RegRoot root, std::string_view subkey) const;
  bool CreateKey(RegRoot root, std::string_view subkey);
  bool DeleteKey(RegRoot root, std::string_view subkey);
  std::optional<std::vector<std::string>> SubKeys(RegRoot root, std::string_view subkey) const;
  std::optional<RegValue> QueryValue(RegRoot root, std::string_view subkey, std::string_view name) const;
  bool SetValue(RegRoot root, std::string_view subkey, std::string_view name, const RegValue& value);
  bool DeleteValue(RegRoot root, std::string_view subkey, std::string_view name);

 private:
  std::optional<RegistryTree> Load() const;
  // Loads under the lock, applies `change` and writes the tree back when it
  // answered true.
  template <class F>
  bool Change(F&& change);

  std::filesystem::path file_;
};

}  // namespace plat
