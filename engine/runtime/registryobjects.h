// Registry keys and values as script objects, over the registry store of
// the platform layer. A key is opened or created from a path whose first
// component names one of the three roots; a value is a named value (or the
// default value) of a key, read and written through one property, with a
// state that says whether it exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/runtime/objects.h"
#include "platform/registry.h"

// The key class's state: whether the key is open.
constexpr std::int16_t kRegistryKeyOpenNameId = -216;

class RegistryKey : public Thing {
 public:
  enum class Mode { kOpen, kCreate };
  // Parses the path and opens (or creates) the key.
  RegistryKey(const std::string& path, Mode mode);
  RegistryKey(const RegistryKey& other) = default;

  bool isOpen() const { return open_; }
  // The root's index, or -1 when no root matched.
  int root() const { return root_; }
  const std::string& subkey() const { return subkey_; }
  // Deletes the key itself; afterwards it no longer counts as open.
  bool deleteKey();

  int stateValueMode(int mode, std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  // Each copy keeps its own state, so closing one leaves the others open.
  Thing* copy() override;

 private:
  int root_ = -1;
  bool open_ = false;
  std::string subkey_;
};

class RegistryValue : public Thing {
 public:
  // A null name is the key's default value.
  RegistryValue(RegistryKey* key, std::optional<std::string> name);
  RegistryValue(const RegistryValue& other) = default;

  RegistryKey* key() const { return key_.get(); }
  // The stored value, or nothing when the key is not open or the value is
  // missing.
  std::optional<plat::RegValue> query() const;
  // Stores the text as a string value (with its terminating zero) when the
  // key is open.
  bool writeText(const std::string& text);
  bool erase();

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Thing* copy() override;

 private:
  RefPtr<RegistryKey> key_;
  std::optional<std::string> name_;
};

std::uint8_t Registry_OpenKey(ExecutionContext* context);
std::uint8_t Registry_CreateKey(ExecutionContext* context);
std::uint8_t Registry_Value(ExecutionContext* context);
std::uint8_t Registry_DefaultValue(ExecutionContext* context);
std::uint8_t Registry_DeleteValue(ExecutionContext* context);
std::uint8_t Registry_DeleteKey(ExecutionContext* context);

// The store the classes use: the per-user store unless a test names a file.
plat::RegistryStore RegistryObjects_store();
void RegistryObjects_setStoreFile(std::optional<std::filesystem::path> file);

const TypeRecord* Types_registryKey();
const TypeRecord* Types_registryValue();
