/*
 * Holds the type and command tables of the startup file as raw bytes, with the bound routines in
 * parallel vectors beside them. Loading checks the type records at once, while command entries are
 * checked in full only after binding, because binding rewrites their flags and so their computed
 * size. TypeTable_BindNextType and CommandTable_BindNative each advance a position in their table,
 * so callers must bind in the order of the file. Startup_CheckBindings then verifies the result,
 * and only after that do entry lookups, conversions and root scanning find anything. A broken
 * table ends the program through WrongFormat.
 */
#include "engine/runtime/typetable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/foundation/assoc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/names.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"

namespace {

constexpr const char* kWrongFormat = "SCWH6: .inf startup file has the wrong format";

struct Types {
  bool loaded = false;
  std::vector<std::uint8_t> bytes;
  std::int32_t extra = 0;
  // Starts past record 0, which is a bare 10-byte header and is never bound.
  std::size_t cursor = TypeRecord::kHeaderBytes;
  std::vector<bool> starts;             // by byte offset / 2
  std::vector<TypeDataReader> readers;  // by byte offset / 2
  // Built on the first name lookup and owned here: code that replaces g_t must delete it first.
  Assoc* byName = nullptr;
};

struct Commands {
  bool loaded = false;
  std::vector<std::uint8_t> bytes;  // 4W
  std::uint32_t words = 0;
  std::int64_t nextUnbound = -1;  // command index, -1 for none
  std::int32_t firstConversion = 0;
  std::vector<CommandSlot> slots;  // by command index
  std::vector<bool> visited;       // entries bound through a chain
  std::vector<bool> starts;        // entry starts, after the layout check
  bool laidOut = false;
};

Types g_t;
Commands g_c;

// The startup file is named beside the system's text: the program file's
// path with ".inf".
[[noreturn]] void WrongFormat() {
  std::string file = Startup_program().path;
  const std::size_t dot = file.rfind('.');
  // A dot counts as an extension only after the last separator: C:\app.d\run keeps its folder and
  // becomes C:\app.d\run.inf.
  const std::size_t cut = file.find_last_of("\\/:");
  if (dot != std::string::npos && (cut == std::string::npos || dot > cut)) file.erase(dot);
  if (file.empty()) Errors_Fatal(kWrongFormat);
  Errors_Fatal(kWrongFormat, Engine_pathForUser(file + ".inf") + ": damaged, or made for another engine");
}

const TypeRecord* RecordAt(std::size_t offset) {
  return reinterpret_cast<const TypeRecord*>(g_t.bytes.data() + offset);
}

bool IsRecordStart(std::int64_t offset) {
  return offset >= 0 && offset % 2 == 0 && std::size_t(offset) < g_t.bytes.size() &&
         g_t.starts[std::size_t(offset / 2)];
}

// Type number -5 stands for byte offset 10. The product is taken in 64 bits so that no 32-bit
// number can overflow it.
bool IsTypeNumber(std::int32_t n) { return n <= 0 && IsRecordStart(-2 * std::int64_t(n)); }

const CommandEntry* EntryAtRaw(std::uint32_t index) {
  return reinterpret_cast<const CommandEntry*>(g_c.bytes.data() + 4 * std::size_t(index));
}

// An entry's fixed part lies inside the table.
bool HeaderFits(std::int64_t index) { return index >= 1 && index + 2 <= std::int64_t(g_c.words); }

}  // namespace

// ---- type records -----------------------------------------------------------

std::size_t TypeRecord::offset() const {
  return std::size_t(reinterpret_cast<const std::uint8_t*>(this) - g_t.bytes.data());
}

TypeDataReader TypeRecord::dataReader() const { return g_t.readers[offset() / 2]; }

std::int16_t TypeRecord::typeNumber(const TypeRecord* record) {
  return std::int16_t(-std::int32_t(record->offset() / 2));
}

bool TypeRecord::isA(const TypeRecord* a, const TypeRecord* b) {
  // One comparison replaces a walk up the parents: with b at depth 1 and a at depth 3, only a's
  // ancestor 1 is compared. The depth test comes first because it keeps that index inside a's
  // list.
  return b->depth() <= a->depth() && a->ancestor(b->depth()) == typeNumber(b);
}

const TypeRecord* TypeRecord_ByNumber(std::int32_t n) {
  return IsTypeNumber(n) ? RecordAt(std::size_t(-2 * std::int64_t(n))) : nullptr;
}

bool TypeRecord_IsATypeNumber(const TypeRecord* record, std::int32_t n) {
  const TypeRecord* b = TypeRecord_ByNumber(n);
  return b && TypeRecord::isA(record, b);
}

std::int16_t TypeRecord_ParentNumber(const TypeRecord* record) {
  return record->depth() == 0 ? 0 : record->ancestor(record->depth() - 1u);
}

const TypeRecord* TypeRecord_CommonAncestor(const TypeRecord* a, const TypeRecord* b) {
  // Ancestor 0 is taken as shared, so the search starts at 1. For the lists 0, -5, -11 and 0, -5,
  // -18 it stops at i = 2 and answers the record of -5.
  std::size_t i = 1;
  const std::size_t limit = std::min(a->depth(), b->depth());
  while (i <= limit && a->ancestor(i) == b->ancestor(i)) ++i;
  return TypeRecord_ByNumber(a->ancestor(i - 1));
}

// ---- type table ---------------------------------------------------------------

void TypeTable_Load(std::vector<std::uint8_t> bytes, std::int32_t extra) {
  DIAG_ASSERT(bytes.size() % 2 == 0, "startup");
  CommandTable_moveGeneration();
  delete g_t.byName;
  g_t = Types{};
  g_t.bytes = std::move(bytes);
  g_t.extra = extra;
  g_t.loaded = true;
  g_t.starts.assign(g_t.bytes.size() / 2 + 1, false);
  g_t.readers.assign(g_t.bytes.size() / 2 + 1, nullptr);
  // Records tile the table; a record beyond the reach of 16-bit type numbers
  // could never be named.
  std::size_t off = 0;
  while (off < g_t.bytes.size()) {
    // The header must fit before the depth in it can be read. The highest even offset let through,
    // 65534, gives type number -32767, which still fits 16 bits.
    if (off + TypeRecord::kHeaderBytes > g_t.bytes.size() || off > 0xFFFF) WrongFormat();
    const std::size_t size = RecordAt(off)->byteSize();
    if (off + size > g_t.bytes.size() || (off == 0 && size != TypeRecord::kHeaderBytes)) WrongFormat();
    g_t.starts[off / 2] = true;
    off += size;
  }
  // A second pass, since an ancestor may stand later in the table and all starts must be known
  // before one is tested.
  for (off = 0; off < g_t.bytes.size(); off += RecordAt(off)->byteSize()) {
    const TypeRecord* r = RecordAt(off);
    for (std::size_t k = 0; k <= r->depth(); ++k)
      if (!IsTypeNumber(r->ancestor(k))) WrongFormat();
  }
}

bool TypeTable_isLoaded() { return g_t.loaded; }
std::size_t TypeTable_length() { return g_t.bytes.size(); }
std::size_t TypeTable_cursor() { return g_t.cursor; }

const TypeRecord* TypeTable_BindNextType(TypeDataReader reader) {
  if (!Startup_startupFileRead()) Startup_ReadStartupFile();
  // The cursor is looked at only after the file is read, since loading sets it back to the first
  // class.
  if (g_t.cursor >= g_t.bytes.size()) Errors_FatalWithNameId(EngineIds_lastOf(kCoreGroupName));
  const TypeRecord* r = RecordAt(g_t.cursor);
  g_t.readers[g_t.cursor / 2] = reader;
  g_t.cursor += r->byteSize();
  return r;
}

// Records left over are accepted. An empty table fails, as the cursor starts at 10 and the size is
// 0.
bool TypeTable_AllBound() { return g_t.cursor <= g_t.bytes.size(); }

const TypeRecord* TypeTable_FindByName(const char* classWord) {
  if (!g_t.loaded || !classWord) return nullptr;
  if (!g_t.byName) {
    // every record's name is read before the table is made: a bad name id
    // ends the program before anything is entered
    std::vector<std::pair<std::string, std::size_t>> names;
    for (std::size_t off = TypeRecord::kHeaderBytes; off < g_t.bytes.size(); off += RecordAt(off)->byteSize())
      names.emplace_back(Names_NameOfId(RecordAt(off)->nameId()), off);
    g_t.byName = Assoc_createNamed("nameToTypeTable", kNameToTypeTableSize);
    for (const auto& [name, off] : names) {
      if (name.empty() || name.size() > std::size_t(Assoc::kMaxKeyLength)) continue;
      AssocCursor c = g_t.byName->find(name.c_str());
      // Value 0 means no entry, so offsets are stored plus one. The first record of a name is kept
      // when a later one repeats it.
      if (c.value() == 0) c.setValue(std::int32_t(off + 1));
    }
  }
  if (classWord[0] == 0 || std::strlen(classWord) > std::size_t(Assoc::kMaxKeyLength)) return nullptr;
  AssocCursor c = g_t.byName->find(classWord);
  const std::int32_t v = c.value();
  return v > 0 ? RecordAt(std::size_t(v - 1)) : nullptr;
}

// ---- command table --------------------------------------------------------------

std::uint32_t CommandEntry::index() const {
  return std::uint32_t((reinterpret_cast<const std::uint8_t*>(this) - g_c.bytes.data()) / 4);
}

void CommandTable_Load(std::vector<std::uint8_t> words, std::uint16_t firstUnbound) {
  CommandTable_moveGeneration();
  // This also clears the first conversion index, so CommandTable_LoadFirstConversion has to come
  // afterwards.
  g_c = Commands{};
  g_c.bytes = std::move(words);
  g_c.words = std::uint32_t(g_c.bytes.size() / 4);
  g_c.bytes.resize(std::size_t(g_c.words) * 4);
  g_c.slots.assign(g_c.words + 1, CommandSlot{});
  g_c.visited.assign(g_c.words + 1, false);
  g_c.nextUnbound = firstUnbound == 0 ? -1 : firstUnbound;
  g_c.loaded = true;
}

void CommandTable_LoadFirstConversion(std::int32_t index) { g_c.firstConversion = index; }
std::uint32_t CommandTable_wordCount() { return g_c.words; }
std::int32_t CommandTable_firstConversion() { return g_c.firstConversion; }

// One linked chain runs through the unbound entries, cut into stretches by entries whose body bits
// are not zero. Each call gives its routine to every entry of the next stretch and leaves
// nextUnbound at the start of the following one.
int CommandTable_BindNative(NativeRoutine routine) {
  if (g_c.nextUnbound < 0) {
    // natives bind only after the first type binding has read the file: a
    // chain that reading makes available now is still too late
    if (!Startup_startupFileRead()) Startup_ReadStartupFile();
    Errors_FatalWithNameId(EngineIds_nth(kScriptRuntimeGroupName, kIdNoUnboundSlot));
  }
  for (;;) {
    const std::int64_t i = g_c.nextUnbound;
    // Links are signed and may lead backwards, so the visited marks are what stops a looping
    // chain.
    if (i < 0 || !HeaderFits(i) || g_c.visited[std::size_t(i)]) WrongFormat();
    const CommandEntry* e = EntryAtRaw(std::uint32_t(i));
    // The size is that of a native even when the body bits are set, because here they carry the
    // class number and are cleared below.
    if (i + std::int64_t(CommandEntry::wordsFor(e->paramCount(), false)) > std::int64_t(g_c.words))
      WrongFormat();
    const std::int32_t link = e->link();
    if (link % 4 != 0) WrongFormat();
    // A link is a byte distance from this entry: 12 at index 5 leads to index 8, and 0 ends the
    // chain.
    g_c.nextUnbound = link == 0 ? -1 : i + link / 4;
    if (link != 0 && !HeaderFits(g_c.nextUnbound)) WrongFormat();
    g_c.visited[std::size_t(i)] = true;
    g_c.slots[std::size_t(i)].routine = routine;
    CommandTable_moveGeneration();
    const std::uint16_t flags = e->flags();
    if ((flags & CommandEntry::kBodyMask) != 0) {
      // Only the function bit survives in the stored flags, so the entry no longer reads as a
      // procedure. Flags 0x8301 become 0x8000 and the answer is 0x0301.
      std::uint8_t* f = g_c.bytes.data() + 4 * std::size_t(i) + 6;
      f[0] = 0;
      f[1] = std::uint8_t(f[1] & 0x80);
      return int(flags & 0x7F00) | 1;
    }
    // a chain must end in an entry that says so
    if (g_c.nextUnbound < 0) WrongFormat();
  }
}

// The sign is tested before the cast, and the range test is what lets CommandTable_CheckLayout
// index starts with this value.
bool CommandTable_CheckBound() {
  return g_c.firstConversion >= 0 && std::uint32_t(g_c.firstConversion) < g_c.words && g_c.nextUnbound < 0;
}

bool CommandTable_CheckLayout(std::size_t mainCodeSize) {
  CommandTable_moveGeneration();
  g_c.laidOut = false;
  g_c.starts.assign(g_c.words + 1, false);
  // Word 0 belongs to no entry, which frees index 0 to mean none.
  std::uint32_t i = 1;
  while (i < g_c.words) {
    if (!HeaderFits(i)) return false;
    const CommandEntry* e = EntryAtRaw(i);
    const std::size_t w = e->words();
    if (std::size_t(i) + w > g_c.words) return false;
    g_c.starts[i] = true;
    i += std::uint32_t(w);
  }
  for (i = 1; i < g_c.words; ++i) {
    if (g_c.visited[i] && !g_c.starts[i]) return false;
    if (!g_c.starts[i]) continue;
    const CommandEntry* e = EntryAtRaw(i);
    if (g_c.visited[i] && e->isProcedure()) return false;
    // The step is an unsigned word count, so overloads run strictly forward and following them
    // always ends.
    if (e->overloadStep() != 0) {
      const std::uint32_t next = i + e->overloadStep();
      if (next >= g_c.words || !g_c.starts[next]) return false;
    }
    for (std::size_t k = 0; k < e->paramCount(); ++k)
      if (!IsTypeNumber(e->paramType(k))) return false;
    if (e->isProcedure() && e->bodyOffset() >= mainCodeSize) return false;
  }
  // index 0 starts no entry: the program has no conversions
  if (g_c.firstConversion != 0 && !g_c.starts[std::size_t(g_c.firstConversion)]) return false;
  for (const CommandEntry* e = g_c.firstConversion == 0 ? nullptr
                                                        : EntryAtRaw(std::uint32_t(g_c.firstConversion));
       e;) {
    // A conversion names its target in parameter 0 and its source in parameter 1, which
    // CommandTable_FindConversion reads without a check of its own.
    if (e->paramCount() < 2) return false;
    const std::uint32_t next = e->index() + e->overloadStep();
    e = e->overloadStep() == 0 ? nullptr : EntryAtRaw(next);
  }
  g_c.laidOut = true;
  return true;
}

const CommandEntry* CommandTable_EntryAt(std::uint32_t index) {
  if (!g_c.laidOut || index >= g_c.words || !g_c.starts[index]) return nullptr;
  return EntryAtRaw(index);
}

CommandSlot* CommandTable_SlotAt(std::uint32_t index) {
  if (!CommandTable_EntryAt(index)) return nullptr;
  CommandTable_moveGeneration();
  return &g_c.slots[index];
}

NativeRoutine CommandTable_RoutineOf(const CommandEntry* entry) { return g_c.slots[entry->index()].routine; }

ExecutionContext* CommandTable_DefinerOf(const CommandEntry* entry) {
  return g_c.slots[entry->index()].definer;
}

bool CommandTable_Callable(const CommandEntry* entry) {
  if (!entry) return false;
  const CommandSlot& s = g_c.slots[entry->index()];
  return entry->isProcedure() ? s.definer != nullptr : s.routine != nullptr;
}

const CommandEntry* CommandTable_NextOverload(const CommandEntry* entry) {
  if (!entry || entry->overloadStep() == 0) return nullptr;
  return CommandTable_EntryAt(entry->index() + entry->overloadStep());
}

NativeRoutine CommandTable_FindConversion(const TypeRecord* valueType, const TypeRecord* wanted) {
  if (!valueType || !wanted || g_c.firstConversion <= 0) return nullptr;
  for (const CommandEntry* e = CommandTable_EntryAt(std::uint32_t(g_c.firstConversion)); e;
       e = CommandTable_NextOverload(e)) {
    const TypeRecord* target = TypeRecord_ByNumber(e->paramType(0));
    const TypeRecord* source = TypeRecord_ByNumber(e->paramType(1));
    // The layout check proved that both type numbers name records. The first match decides, even
    // when its routine is null.
    if (TypeRecord::isA(valueType, source) &&
        (TypeRecord::isA(wanted, target) || TypeRecord::isA(target, wanted)))
      return g_c.slots[e->index()].routine;
  }
  return nullptr;
}

void CommandTable_ScanRoots() {
  if (!g_c.laidOut) return;
  std::uint32_t i = 1;
  // The same walk as in CommandTable_CheckLayout, which has shown that it ends exactly at the end
  // of the table.
  while (i < g_c.words) {
    DIAG_ASSERT(HeaderFits(i), "proc");
    const CommandEntry* e = EntryAtRaw(i);
    if (e->isProcedure()) MemPool::markWord(g_c.slots[i].definer);
    i += std::uint32_t(e->words());
  }
  DIAG_ASSERT(i == g_c.words || g_c.words == 0, "proc");
}

void Startup_CheckBindings() {
  Names_SnapshotCounter();
  // The order matters: CommandTable_CheckLayout relies on the index range tested by
  // CommandTable_CheckBound and on flags that only finished binding has settled.
  if (TypeTable_AllBound() && CommandTable_CheckBound() &&
      CommandTable_CheckLayout(ProgramFiles_mainCodeSize()))
    return;
  WrongFormat();
}

void Tables_resetForTesting() {
  CommandTable_moveGeneration();
  delete g_t.byName;
  g_t = Types{};
  g_c = Commands{};
}
