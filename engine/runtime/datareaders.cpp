/*
 * Rebuilds values from their stored bytes and keeps the lists of byte-form writers and
 * path-keeping classes. A lookup by class name finds a built-in reader in a constant table, while
 * a lookup by type walks from the type towards the root and wraps the bytes in a DataBlock for the
 * first usable reader. Writers and path classes are added at run time to two static vectors, so an
 * addition must come before the lookups that depend on it.
 */
#include "engine/runtime/datareaders.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "engine/runtime/conditions.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/names.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/typetable.h"
#include "engine/runtime/values.h"

namespace {

// A value of the named class from its stored bytes.
template <const char* ClassName>
RefObject* ReadValue(DataBlock* block) {
  if (!block) return nullptr;
  // Each instantiation has its own static handle, and constinit gives it its first state without
  // run-time initialisation.
  static constinit EngineTypeHandle type(ClassName);
  return Values_newFromBytes(type.get(), block->bytes());
}

// The names are named arrays because a string literal cannot be a template argument; the same
// array also serves as the key in kReaders.
constexpr char kNumber[] = "NumberValue";
constexpr char kShortNumber[] = "ShortNumberValue";
constexpr char kAngle[] = "AngleValue";
constexpr char kDistance[] = "DistanceValue";
constexpr char kDuration[] = "DurationValue";
constexpr char kMass[] = "MassValue";
constexpr char kSpeed[] = "SpeedValue";
constexpr char kTime[] = "TimeValue";
constexpr char kCoordinate2D[] = "Coordinate2D";
constexpr char kCoordinate3D[] = "Coordinate3D";

// A condition: one stored byte, its truth.
RefObject* ReadCondition(DataBlock* block) {
  // Any size but one byte is refused with null; a stored 0 gives false and any other byte, such as
  // 7, gives true.
  if (!block || block->size() != 1) return nullptr;
  return new ConditionValue(block->bytes()[0] != 0);
}

// A data file or a script: the path its block keeps.
RefObject* ReadDataFile(DataBlock* block) {
  return block ? new DataFileValue(DataBlock_ReadPath(block)) : nullptr;
}
RefObject* ReadScript(DataBlock* block) {
  return block ? ScriptValue_FromPath(DataBlock_ReadPath(block).c_str()) : nullptr;
}

struct BuiltInReader {
  const char* className;
  TypeDataReader reader;
};

constexpr BuiltInReader kReaders[] = {
    {kNumber, &ReadValue<kNumber>},
    {kShortNumber, &ReadValue<kShortNumber>},
    {kAngle, &ReadValue<kAngle>},
    {kDistance, &ReadValue<kDistance>},
    {kDuration, &ReadValue<kDuration>},
    {kMass, &ReadValue<kMass>},
    {kSpeed, &ReadValue<kSpeed>},
    {kTime, &ReadValue<kTime>},
    {kCoordinate2D, &ReadValue<kCoordinate2D>},
    {kCoordinate3D, &ReadValue<kCoordinate3D>},
    {"ConditionValue", &ReadCondition},
    {"DataFile", &ReadDataFile},
    {"ScriptValue", &ReadScript},
};

}  // namespace

TypeDataReader DataReaders_builtIn(const char* className) {
  if (!className) return nullptr;
  for (const BuiltInReader& r : kReaders)
    if (std::strcmp(r.className, className) == 0) return r.reader;
  return nullptr;
}

Thing* DataReaders_valueOf(const TypeRecord* type, std::span<const std::uint8_t> bytes) {
  if (!type) return nullptr;
  // from the class itself up to the root
  for (std::size_t k = type->depth() + 1; k-- > 0;) {
    const TypeRecord* t = TypeRecord_ByNumber(type->ancestor(k));
    const TypeDataReader reader = t ? t->dataReader() : nullptr;
    // A missing reader and TypeData_AnswerNull both pass the search on to the next ancestor. The
    // first other reader ends it, even when it answers null.
    if (!reader || reader == &TypeData_AnswerNull) continue;
    RefPtr<DataBlock> block(DataBlock::fromBytes(bytes));
    RefObject* made = reader(block.get());
    auto* value = dynamic_cast<Thing*>(made);
    if (!value && made) {
      // not a script value: dropped
      RefPtr<RefObject> drop(made);
    }
    return value;
  }
  return nullptr;
}

Thing* DataReaders_builtInValueOf(const TypeRecord* type, std::span<const std::uint8_t> bytes) {
  // Looks up only the type's own class name; ancestors are not tried, unlike in
  // DataReaders_valueOf.
  const TypeDataReader reader = type ? DataReaders_builtIn(Names_NameOfId(type->nameId())) : nullptr;
  if (!reader) return nullptr;
  RefPtr<DataBlock> block(DataBlock::fromBytes(bytes));
  return dynamic_cast<Thing*>(reader(block.get()));
}

namespace {
// A function-local static is built at first use, so writers can be added while other static
// objects are still being initialised.
std::vector<TypeDataWriter>& Writers() {
  static std::vector<TypeDataWriter> writers;
  return writers;
}
}  // namespace

void DataWriters_add(TypeDataWriter writer) {
  auto& writers = Writers();
  if (writer && std::find(writers.begin(), writers.end(), writer) == writers.end()) writers.push_back(writer);
}

bool DataWriters_byteFormOf(Thing* value, std::vector<std::uint8_t>* out) {
  if (!value) return false;
  for (TypeDataWriter writer : Writers()) {
    // Cleared before each try, so bytes left by a writer that declined never reach the next one's
    // result.
    out->clear();
    if (writer(value, out)) return true;
  }
  out->clear();
  return false;
}

namespace {
std::vector<std::string>& PathClasses() {
  static std::vector<std::string> classes;
  return classes;
}
}  // namespace

void DataReaders_addPathClass(const char* className) {
  auto& classes = PathClasses();
  // Compares the text, not the pointer, and stores a copy, so the caller's name need not outlive
  // the call.
  if (className && std::find(classes.begin(), classes.end(), className) == classes.end())
    classes.emplace_back(className);
}

bool DataReaders_keepsPaths(const TypeRecord* type) {
  if (!type || PathClasses().empty()) return false;
  // For depth 2 the body sees k as 2, 1 and 0; testing before the decrement ends the unsigned
  // count at the root.
  for (std::size_t k = type->depth() + 1; k-- > 0;) {
    const TypeRecord* t = TypeRecord_ByNumber(type->ancestor(k));
    const char* name = t ? Names_NameOfId(t->nameId()) : nullptr;
    if (name && std::find(PathClasses().begin(), PathClasses().end(), name) != PathClasses().end())
      return true;
  }
  return false;
}
