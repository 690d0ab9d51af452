/*
 * Gives scripts access to registry keys and values through objects that hold a location, not the
 * data. The commands take operands from the value stack and leave a RegistryKey or RegistryValue
 * there; a value keeps a counted reference to its key and asks it for root, subkey and open state
 * at each use. Every read, write or delete then goes to the store from RegistryObjects_store, so
 * nothing read is cached. Only a key's open flag is remembered, set at construction and cleared by
 * a successful deleteKey.
 */
#include "engine/runtime/registryobjects.h"

#include <ostream>
#include <utility>

#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"

namespace {

constexpr const char* kGroup = "window";

// Empty means the per-user store. Being a local static, it is constructed on first use, whatever
// the start-up order.
std::optional<std::filesystem::path>& StoreFile() {
  static std::optional<std::filesystem::path> file;
  return file;
}

// The users of both ids treat 0 as "no such id" and fall back to Thing, so a name id of 0 never
// matches.
std::int16_t ValueId() { return EngineIds_of(kGroup, "registryValue"); }
std::int16_t ExistsId() { return EngineIds_of(kGroup, "registryValueExists"); }

plat::RegRoot Root(int k) { return plat::RegRoot(k); }

// The write routine getMember hands out with the property. A value that is not text sets the
// message and leaves the store untouched.
void WriteValue(RefObject* owner, std::int16_t, RefObject* value) {
  auto* self = dynamic_cast<RegistryValue*>(owner);
  if (!self) {
    Thing::checkType(dynamic_cast<Thing*>(owner), Types_registryValue());
    return;
  }
  std::string text;
  if (!ScriptText_bytes(dynamic_cast<Thing*>(value), &text)) {
    Engine_setCurrentMessage("must be a String");
    return;
  }
  self->writeText(text);
}

// The text operand on top as a new key.
std::uint8_t NewKey(RegistryKey::Mode mode) {
  // The key replaces the path even when it did not open; a script learns that from the key's open
  // state.
  std::string path;
  if (!ScriptText_operand(0, &path)) return 0;
  RefPtr<Thing> key(new RegistryKey(path, mode));
  return ValueStack_ReplaceTop(key.get());
}

}  // namespace

// ---- keys --------------------------------------------------------------------

RegistryKey::RegistryKey(const std::string& path, Mode mode) : Thing(Types_registryKey()) {
  // Without a backslash, substr takes the whole path as the root name. If R is a root, "R\a\b"
  // splits into root R and subkey "a\b".
  const std::size_t slash = path.find('\\');
  const std::string first = path.substr(0, slash);
  // a root is matched whole: "HKEY_C" names no root, and neither does ""
  for (int k = 0; k < plat::kRegRootCount; ++k)
    if (!first.empty() && first == plat::RegRootName(Root(k))) root_ = k;
  // An unknown root leaves root_ at -1 and the key closed, which the value methods test before
  // they convert the index with Root.
  if (root_ < 0) return;
  // A bare root counts as open in both modes without asking the store, and its subkey stays empty.
  if (slash == std::string::npos) {
    open_ = true;
    return;
  }
  subkey_ = path.substr(slash + 1);
  plat::RegistryStore store = RegistryObjects_store();
  open_ =
      mode == Mode::kCreate ? store.CreateKey(Root(root_), subkey_) : store.KeyExists(Root(root_), subkey_);
}

// A refused deletion leaves the key open; after a successful one, a second call returns false
// without reaching the store.
bool RegistryKey::deleteKey() {
  if (!open_ || root_ < 0) return false;
  if (!RegistryObjects_store().DeleteKey(Root(root_), subkey_)) return false;
  open_ = false;
  return true;
}

// Only mode 3 reads the open state, as 1 or 0; any other mode answers -1 for it.
int RegistryKey::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kRegistryKeyOpenNameId) return mode == 3 ? (open_ ? 1 : 0) : -1;
  return Thing::stateValueMode(mode, nameId);
}

void RegistryKey::describe(std::ostream& out, int indent) {
  out << className() << " of " << (root_ < 0 ? "[unknown root key]" : plat::RegRootName(Root(root_))) << "\\"
      << subkey_ << "\n{\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* RegistryKey::copy() { return new RegistryKey(*this); }

// ---- values ------------------------------------------------------------------

RegistryValue::RegistryValue(RegistryKey* key, std::optional<std::string> name)
    : Thing(Types_registryValue()), key_(key), name_(std::move(name)) {}

// A missing name goes to the store as "", so a value made with an empty name reaches the same
// entry as the default value.
std::optional<plat::RegValue> RegistryValue::query() const {
  if (!key_ || !key_->isOpen() || key_->root() < 0) return std::nullopt;
  return RegistryObjects_store().QueryValue(Root(key_->root()), key_->subkey(), name_ ? *name_ : "");
}

bool RegistryValue::writeText(const std::string& text) {
  if (!key_ || !key_->isOpen() || key_->root() < 0) return false;
  plat::RegValue v;
  // The type is REG_SZ whatever was stored before; "ab" becomes the three bytes 61 62 00.
  v.type = plat::REG_SZ;
  v.data.assign(text.begin(), text.end());
  v.data.push_back(0);
  return RegistryObjects_store().SetValue(Root(key_->root()), key_->subkey(), name_ ? *name_ : "", v);
}

bool RegistryValue::erase() {
  if (!key_ || !key_->isOpen() || key_->root() < 0) return false;
  return RegistryObjects_store().DeleteValue(Root(key_->root()), key_->subkey(), name_ ? *name_ : "");
}

// Queries the store on each access and turns the result into a number or text.
Entry* RegistryValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  const std::int16_t v = ValueId();
  if (v == 0 || nameId != v) return Thing::getMember(nameId, typeNumber);
  RefPtr<Thing> result;
  const std::optional<plat::RegValue> stored = query();
  // The size test guards the four-byte read; a shorter number falls through to the empty text
  // below.
  if (stored && (stored->type == plat::REG_DWORD || stored->type == plat::REG_DWORD_BIG_ENDIAN) &&
      stored->data.size() >= 4) {
    std::uint32_t n = le::U32(stored->data.data());
    // Swaps the byte order: stored bytes 00 00 00 05 load as 0x05000000 and become 5.
    if (stored->type == plat::REG_DWORD_BIG_ENDIAN)
      n = (n >> 24) | ((n >> 8) & 0xFF00) | ((n << 8) & 0xFF0000) | (n << 24);
    // Scripts see the number as signed, so 0xFFFFFFFF reads as -1.
    result = NumberValue_NewInteger(std::int32_t(n));
  } else if (stored && stored->type == plat::REG_SZ) {
    const auto& d = stored->data;
    // Stops at the first zero or at the end of the data, so a string stored without a terminator
    // is read whole.
    std::size_t n = 0;
    while (n < d.size() && d[n] != 0) ++n;
    result = ScriptText_new(std::string_view(reinterpret_cast<const char*>(d.data()), n));
  } else {
    // A closed key, a missing value and any other type all read as empty text; the exists state
    // tells a missing value from an empty one.
    result = ScriptText_new("");
  }
  return Values_FreshProperty(this, nameId, result.get(), &WriteValue);
}

int RegistryValue::stateValueMode(int mode, std::int16_t nameId) {
  const std::int16_t e = ExistsId();
  if (e != 0 && nameId == e) return mode == 3 ? (query() ? 1 : 0) : -1;
  return Thing::stateValueMode(mode, nameId);
}

// The copy shares the same key object, so deleting that key closes it for both.
Thing* RegistryValue::copy() { return new RegistryValue(*this); }

// ---- commands ----------------------------------------------------------------

std::uint8_t Registry_OpenKey(ExecutionContext*) { return NewKey(RegistryKey::Mode::kOpen); }
std::uint8_t Registry_CreateKey(ExecutionContext*) { return NewKey(RegistryKey::Mode::kCreate); }

// Expects the key on top and the name beneath it, and leaves the new value in place of the two.
std::uint8_t Registry_Value(ExecutionContext*) {
  std::string name;
  if (!ScriptText_operand(1, &name)) return 0;
  auto* key = ValueStack_Operand<RegistryKey>(0, Types_registryKey());
  if (!key) return 0;
  RefPtr<Thing> v(new RegistryValue(key, name));
  return ValueStack_DropAndReplaceTop(v.get());
}

std::uint8_t Registry_DefaultValue(ExecutionContext*) {
  auto* key = ValueStack_Operand<RegistryKey>(0, Types_registryKey());
  if (!key) return 0;
  RefPtr<Thing> v(new RegistryValue(key, std::nullopt));
  return ValueStack_ReplaceTop(v.get());
}

// Whether anything was erased does not change how the command ends.
std::uint8_t Registry_DeleteValue(ExecutionContext* context) {
  auto* value = ValueStack_Operand<RegistryValue>(0, Types_registryValue());
  if (!value) return 0;
  value->erase();
  return context->returnTop();
}

std::uint8_t Registry_DeleteKey(ExecutionContext* context) {
  auto* key = ValueStack_Operand<RegistryKey>(0, Types_registryKey());
  if (!key) return 0;
  key->deleteKey();
  return context->returnTop();
}

// Made anew on each call, so a changed store file also applies to keys and values that already
// exist.
plat::RegistryStore RegistryObjects_store() {
  return StoreFile() ? plat::RegistryStore(*StoreFile()) : plat::RegistryStore::PerUser();
}

void RegistryObjects_setStoreFile(std::optional<std::filesystem::path> file) {
  StoreFile() = std::move(file);
}

const TypeRecord* Types_registryKey() {
  // constinit makes the handle ready before any code runs; the record itself is asked for on each
  // call.
  static constinit EngineTypeHandle handle("RegistryKey");
  return handle.get();
}
const TypeRecord* Types_registryValue() {
  static constinit EngineTypeHandle handle("RegistryValue");
  return handle.get();
}
