// The two tables a compiled program carries in its startup file: the type
// table (one record per script class with its ancestry) and the command
// table (one entry per command overload with its parameter types). The
// engine binds its classes and native routines to them strictly in
// registration order, then uses them for type tests, overload matching and
// conversions.
//
// Both tables are kept as the bytes the file holds (little-endian, read in
// place). The 32-bit routine fields of the file cannot hold a routine of a
// 64-bit engine, so the bound routines live beside the bytes, one slot per
// record or entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/runtime/natives.h"
#include "platform/le_bytes.h"

// A type record, in place in the type table: name id (int16), depth d
// (uint16), a 32-bit data-reader field (ignored in the file), then d + 1
// ancestor type numbers from the root down to the class itself.
class TypeRecord {
 public:
  static constexpr std::size_t kHeaderBytes = 10;  // a record is 10 + 2d bytes

  TypeRecord() = delete;
  std::int16_t nameId() const { return i16(0); }
  std::uint16_t depth() const { return std::uint16_t(i16(2)); }
  std::int16_t ancestor(std::size_t k) const { return i16(8 + 2 * k); }
  std::size_t byteSize() const { return kHeaderBytes + 2 * std::size_t(depth()); }
  // Byte offset inside the table.
  std::size_t offset() const;
  // The routine bound as its data reader (null until bound, or by choice).
  TypeDataReader dataReader() const;

  static std::int16_t typeNumber(const TypeRecord* record);
  // d(b) <= d(a) and ancestors(a)[d(b)] is b's type number.
  static bool isA(const TypeRecord* a, const TypeRecord* b);

 private:
  std::int16_t i16(std::size_t at) const { return le::S16(reinterpret_cast<const std::uint8_t*>(this) + at); }
};

// The record of a type number (0 or negative, at byte offset -2n); null when
// no record starts there.
const TypeRecord* TypeRecord_ByNumber(std::int32_t n);
bool TypeRecord_IsATypeNumber(const TypeRecord* record, std::int32_t n);
std::int16_t TypeRecord_ParentNumber(const TypeRecord* record);
const TypeRecord* TypeRecord_CommonAncestor(const TypeRecord* a, const TypeRecord* b);

// Installs the type table read from the startup file. Records must tile the
// table from offset 0 (record 0, the "no type" record, of depth 0), every
// ancestor must name a record, and every record must have a type number:
// else "SCWH6: .inf startup file has the wrong format".
void TypeTable_Load(std::vector<std::uint8_t> bytes, std::int32_t extra);
bool TypeTable_isLoaded();
std::size_t TypeTable_length();
std::size_t TypeTable_cursor();
// Binds the next record (reading the startup file first when needed).
const TypeRecord* TypeTable_BindNextType(TypeDataReader reader);
// The cursor is not past the end.
bool TypeTable_AllBound();
// The record of a class word (by its name id's text); null when none.
const TypeRecord* TypeTable_FindByName(const char* classWord);

// A command entry, in place in the command table: routine field (in the
// file: the chain link), parameter count n, overload step, flags, n
// parameter types, and for procedures n parameter names.
class CommandEntry {
 public:
  static constexpr std::uint16_t kBodyMask = 0x7FFF;
  static constexpr std::uint16_t kFunction = 0x8000;

  CommandEntry() = delete;
  std::int32_t link() const { return le::S32(this); }
  std::uint8_t paramCount() const { return byte(4); }
  std::uint8_t overloadStep() const { return byte(5); }
  std::uint16_t flags() const { return u16(6); }
  bool isProcedure() const { return (flags() & kBodyMask) != 0; }
  bool returnsValue() const { return (flags() & kFunction) != 0; }
  // Byte offset of a procedure's body in the main code stream.
  std::uint32_t bodyOffset() const { return std::uint32_t(flags() & kBodyMask) * 8; }
  std::int16_t paramType(std::size_t k) const { return std::int16_t(u16(8 + 2 * k)); }
  std::int16_t paramName(std::size_t k) const { return std::int16_t(u16(8 + 2 * (paramCount() + k))); }
  // In 32-bit words: 8 + 2n bytes for a native, 8 + 4n for a procedure,
  // rounded up to a multiple of 4.
  std::size_t words() const { return wordsFor(paramCount(), isProcedure()); }
  static std::size_t wordsFor(std::size_t n, bool procedure) { return (8 + (procedure ? 4 : 2) * n + 3) / 4; }
  // Command index of this entry.
  std::uint32_t index() const;

 private:
  std::uint8_t byte(std::size_t at) const { return reinterpret_cast<const std::uint8_t*>(this)[at]; }
  std::uint16_t u16(std::size_t at) const {
    return le::U16(reinterpret_cast<const std::uint8_t*>(this) + at);
  }
};

// What an entry's routine field holds once bound: a native's routine, or a
// procedure's defining context (set when its definition runs).
struct CommandSlot {
  NativeRoutine routine = nullptr;
  ExecutionContext* definer = nullptr;
};

// Installs the command table read from the startup file: `words` is 4W
// bytes; the first unbound index starts the unbound chain (0: none).
void CommandTable_Load(std::vector<std::uint8_t> words, std::uint16_t firstUnbound);
void CommandTable_LoadFirstConversion(std::int32_t index);
std::uint32_t CommandTable_wordCount();
std::int32_t CommandTable_firstConversion();
// Binds the next unbound chain to the routine (null: a reserved chain that
// never runs); answers (class number << 8) | 1.
int CommandTable_BindNative(NativeRoutine routine);
// The first conversion index lies inside the table and no chain is unbound.
bool CommandTable_CheckBound();
// Checks the whole table once every chain is bound: the entries tile it,
// every bound entry, overload step and the conversion chain land on entry
// starts, parameter types name records and procedure bodies lie in the main
// code. False when anything is off.
bool CommandTable_CheckLayout(std::size_t mainCodeSize);
// After a successful layout check: the entry at a command index, or null
// when no entry starts there.
const CommandEntry* CommandTable_EntryAt(std::uint32_t index);
// The slot of a command index, for writing: handing it out moves the
// tables' generation (see below), since what may run can change through it.
CommandSlot* CommandTable_SlotAt(std::uint32_t index);
// What the slot of an entry answered by CommandTable_EntryAt holds, read
// only (the generation stays).
NativeRoutine CommandTable_RoutineOf(const CommandEntry* entry);
ExecutionContext* CommandTable_DefinerOf(const CommandEntry* entry);

// Moves whenever the tables or what a command may run could have changed:
// loading, binding, the layout check, a slot handed out for writing, the
// interpreter's fast paths switched. Choices remembered under an older
// figure are stale.
namespace commandtable {
inline std::uint32_t g_generation = 1;
}  // namespace commandtable
inline std::uint32_t CommandTable_generation() { return commandtable::g_generation; }
inline void CommandTable_moveGeneration() {
  // 0 stays free for "never filled"
  if (++commandtable::g_generation == 0) commandtable::g_generation = 1;
}
// Whether the entry may run: a native with a routine, or a procedure whose
// definition has run. Reserved and unbound chains never run.
bool CommandTable_Callable(const CommandEntry* entry);
// The next overload along the entry's step, or null after the last.
const CommandEntry* CommandTable_NextOverload(const CommandEntry* entry);
// The conversion from a value of type `valueType` towards `wanted`: the
// first entry of the conversion chain whose source type the value is a kind
// of and whose target type is a kind of `wanted` or the other way round.
NativeRoutine CommandTable_FindConversion(const TypeRecord* valueType, const TypeRecord* wanted);
// Marks every procedure's defining context for the collector.
void CommandTable_ScanRoots();

// After all module groups: every type binding fitted, every chain is bound,
// the first conversion index lies in the table; else "SCWH6: .inf startup
// file has the wrong format".
void Startup_CheckBindings();

// Forgets both tables. For tests.
void Tables_resetForTesting();
