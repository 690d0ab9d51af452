/*
 * Implements the palette value, which refers to a frap holding the colours, and the ways to get
 * one: from a file, from two lists of colours or from two counts. Files and colour lists take
 * their frap from SharedFrap_Find, while counts give the value an editable frap of its own.
 * makeEditable swaps a shared frap for a private copy before a colour changes. SharedFrap_LoadFor
 * uses the same file loading for palettes that are asked for by name, and the closing function
 * registers the display's natives, file loader, data readers and root scanners.
 */
#include "engine/display/palette_value.h"

#include <cstring>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/display/bitmap_value.h"
#include "engine/display/color_value.h"
#include "engine/display/cursor_sprite.h"
#include "engine/display/display_group.h"
#include "engine/display/fade.h"
#include "engine/display/frame.h"
#include "engine/display/inputvalues.h"
#include "engine/display/lzh2_decoder.h"
#include "engine/display/palette_colors.h"
#include "engine/display/picture.h"
#include "engine/display/screen.h"
#include "engine/display/videomode.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"

PaletteValue::PaletteValue(Frap* frap) : ThingValue(Types_palette()), frap_(frap) {}

// The frap is the value's own from the start, so makeEditable has nothing to do here.
PaletteValue::PaletteValue(std::int32_t fullCount, std::int32_t reducedCount)
    : ThingValue(Types_palette()), frap_(new OwnPaletteFrap(fullCount, reducedCount)), editable_(1) {}

// Copies on the first change: other values that refer to the old frap keep their colours. Without
// a frap nothing happens, and the value stays not editable.
void PaletteValue::makeEditable() {
  if (editable_ || !frap_) return;
  // The copy is complete before the assignment drops the old reference. Pointers into the old frap
  // must not be used afterwards, since this may have been its last reference.
  frap_ = RefPtr<Frap>(new OwnPaletteFrap(*frap_));
  editable_ = 1;
}

namespace {

// Numbers for the fraps of palette values, by frap; a number is never given
// to two fraps alive at the same time.
std::int32_t FrapNumber(const Frap* frap) {
  // Entries stay after their frap is gone, so a new frap at a reused address takes over the old
  // number. Two live fraps differ in address and therefore in number.
  static std::unordered_map<const Frap*, std::int32_t> numbers;
  static std::int32_t next = 0;
  auto [it, made] = numbers.try_emplace(frap, 0);
  // Numbers start at 1; the 0 put in by try_emplace is replaced at once.
  if (made) it->second = ++next;
  return it->second;
}

}  // namespace

Entry* PaletteValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // These ids go straight to the built-in properties, whatever type number was asked for.
  if (nameId == kFrapNumberId || nameId == PaletteColorList::kFullId ||
      nameId == PaletteColorList::kReducedId)
    return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* PaletteValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == PaletteColorList::kFullId || nameId == PaletteColorList::kReducedId) {
    // the list made on first use is kept, so its elements stay the same
    for (Entry* e = builtins(); e; e = e->next())
      if (e->nameId() == nameId && dynamic_cast<PaletteColorList*>(e->value())) return e;
    // Made without holding the palette. The list reaches it through the property entry, which
    // avoids a cycle of references.
    RefPtr<Thing> list(new PaletteColorList(this, nameId == PaletteColorList::kReducedId, false));
    return Values_FreshProperty(this, nameId, list.get(), &Builtins_ConstantRoutine);
  }
  if (nameId != kFrapNumberId) return ThingValue::getBuiltinProperty(nameId);
  // Worked out on each call, because makeEditable may have changed the frap and with it the
  // number.
  RefPtr<Thing> number(NumberValue_NewInteger(FrapNumber(frap_.get())));
  return Values_FreshProperty(this, nameId, number.get(), &Builtins_ConstantRoutine);
}

bool PaletteValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<PaletteValue*>(other);
  // Two palettes are the same only when they share one frap; equal colours in separate fraps do
  // not count.
  return o && o->frap_.get() == frap_.get();
}

void PaletteValue::describe(std::ostream& out, int indent) {
  out << "Palette of " << (frap_ ? frap_->fullColors() : 0) << " full colors and "
      << (frap_ ? frap_->reducedColors() : 0) << " reduced colors.";
  describeBody(out, indent);
}

Thing* PaletteValue::copy() { return new PaletteValue(*this); }

const TypeRecord* Types_palette() { return EngineType<"Palette">(); }

namespace {

// The elements of a list by the colour rule, as 6-bit triples; false (the
// failing element's message set) on the first that is not a colour.
bool ListColours(ListValue* list, std::vector<std::uint8_t>* triples) {
  for (Entry* e = list->firstEntry(); e; e = e->next()) {
    std::uint8_t six[3] = {};
    // Triples added before a failure stay in the vector, so the caller has to discard it.
    if (!Palette_colourFrom(e->value(), six)) return false;
    triples->insert(triples->end(), six, six + 3);
  }
  return true;
}

// By this rule 256 full with 16 reduced colours is accepted, while 16 with 16 (not greater) and
// 256 with 10 (no power of 2) are refused.
const char kBadCounts[] = "Full colors must be <= 256, > reduced, and reduced must be 0 or a power of 2.";

// Palette_make over two lists of colours: a shared palette.
std::uint8_t MakeFromLists(ListValue* fullList, ListValue* reducedList) {
  std::vector<std::uint8_t> fullSix;
  std::vector<std::uint8_t> reducedSix;
  // The full list is converted first, so when both lists hold a bad element, the message is about
  // the full one.
  if (!ListColours(fullList, &fullSix) || !ListColours(reducedList, &reducedSix)) return 0;
  // Each colour added three bytes, so 48 bytes make 16 colours.
  const auto fullCount = static_cast<std::int64_t>(fullSix.size() / 3);
  const auto reducedCount = static_cast<std::int64_t>(reducedSix.size() / 3);
  if (!Palette_countsValid(fullCount, reducedCount)) {
    Engine_setCurrentMessage(kBadCounts);
    return 0;
  }
  const VgaPalette full(static_cast<std::int32_t>(fullCount), fullSix.data());
  const VgaPalette reduced(static_cast<std::int32_t>(reducedCount), reducedSix.data());
  std::vector<std::uint8_t> remap(static_cast<std::size_t>(fullCount) + 1);
  // Without reduced colours the remap table keeps its zeros.
  if (reducedCount > 0) Palette_remapNearest(remap.data(), full, reduced);
  // No name is passed, unlike for a palette that comes from a file.
  RefPtr<Thing> value(new PaletteValue(SharedFrap_Find(full, reduced, remap.data(), false, nullptr)));
  return ValueStack_DropAndReplaceTop(value.get());
}

bool CountOperand(int k, std::int64_t* out) {
  // On failure the output is left untouched. The count is kept in 64 bits, so that the range check
  // sees the whole number before it is narrowed.
  NumberValue* n = ValueStack_Operand<NumberValue>(k, Types_number());
  if (!n) return false;
  *out = n->integer();
  return true;
}

}  // namespace

// Gives a new value that the caller must take into a reference, or null with the message set.
PaletteValue* Palette_loadFile(const char* path) {
  const std::string where = path ? path : "";
  QuadPalette fullQuad;
  // The result code is not used: a palette left with no entries is what counts as failure.
  Palette_readFile(fullQuad, where.c_str(), false);
  if (fullQuad.count() == 0) {
    ZulLog_write("Error loading palette from file " + where + ".\n");
    Engine_setCurrentMessage("Error loading palette.");
    return nullptr;
  }
  // a file without a reduced section gives no reduced colours
  QuadPalette reducedQuad;
  Palette_readFile(reducedQuad, where.c_str(), true);
  std::string name;
  // The name identifies the frap in the shared table: "sky.v2.pal" gives "SKY".
  if (!Palette_nameFromPath(where.c_str(), name)) {
    Engine_setCurrentMessage("File name too long loading palette.");
    return nullptr;
  }
  // The file's 8-bit quads become 6-bit triples here, and the nearest colours are then searched
  // among those.
  const VgaPalette full(fullQuad);
  VgaPalette reduced;
  if (reducedQuad.count() > 0) reduced.convertFrom(reducedQuad);
  std::vector<std::uint8_t> remap(static_cast<std::size_t>(full.count()));
  if (reduced.count() > 0) Palette_remapNearest(remap.data(), full, reduced);
  SharedFrap* frap = SharedFrap_Find(full, reduced, remap.data(), reduced.count() != 0, name.c_str());
  return new PaletteValue(frap);
}

Thing* Palette_fileLoader(const char* path) { return Palette_loadFile(path); }

std::uint8_t Palette_load(ExecutionContext* context) {
  // The path comes from the context's reader, not from the value stack.
  const std::string path = context->reader().readString();
  RefPtr<Thing> value(Palette_loadFile(path.c_str()));
  // Palette_loadFile has already set the message.
  if (!value) return 0;
  return ValueStack_PushObject(value.get());
}

namespace {

// The palettes loaded for picture files: their fraps stay in the table for
// the whole run.
std::vector<Kept<Thing>>& KeptPalettes() {
  static std::vector<Kept<Thing>> kept;
  return kept;
}

}  // namespace

// Looks in the shared table, loads the file if needed, then looks again. The caller gets a plain
// pointer and no reference of its own.
SharedFrap* SharedFrap_LoadFor(const char* name, std::uint32_t checksum, std::int32_t fullCount,
                               std::int32_t reducedCount, const char* requestingFile) {
  // The length is capped, so the name may fill its field without a closing zero.
  const std::string wanted(name ? name : "", name ? strnlen(name, kSharedFrapNameLength) : 0);
  if (SharedFrap* f = SharedFrap_Load(wanted.c_str(), checksum, fullCount, reducedCount)) return f;
  const std::string file = wanted + ".pal";
  std::string path = file;
  // The palette file is looked for relative to the file that needs it; without one, the bare file
  // name is used.
  if (requestingFile) Paths_ResolveRelative(file.c_str(), requestingFile, &path);
  RefPtr<Thing> loaded(Palette_loadFile(path.c_str()));
  // Without this, the frap could lose its last reference when the local one ends, and the pointer
  // returned below would dangle.
  if (loaded) KeptPalettes().emplace_back(loaded.get());
  // The second search applies the same checksum and counts, so a file of the right name with other
  // colours is not accepted.
  if (SharedFrap* f = SharedFrap_Load(wanted.c_str(), checksum, fullCount, reducedCount)) return f;
  // Without a requesting file a missing palette is left to the caller; with one it is fatal.
  if (!requestingFile) return nullptr;
  // This call must not return, as no result follows it.
  Errors_FatalSeeLog("Error: see zul.log for details.", "The palette named " + wanted + ".pal is needed by " +
                                                            requestingFile + "\nbut wasn't found.\n");
}

// Drops the references that keep the loaded fraps, so pointers from earlier SharedFrap_LoadFor
// calls must not be used afterwards.
void PaletteFiles_resetForTesting() { KeptPalettes().clear(); }

void Display_ScanFraps() { Frap_ScanRoots(); }

// Takes the full operand below the reduced one on top. Two lists give a palette with those
// colours, two numbers an editable one of that size. A list paired with a number goes on to the
// count form and fails there.
std::uint8_t Palette_make(ExecutionContext*) {
  Entry* top = ValueStack_At(0);
  Entry* below = ValueStack_At(1);
  auto* reducedList = top ? dynamic_cast<ListValue*>(top->value()) : nullptr;
  auto* fullList = below ? dynamic_cast<ListValue*>(below->value()) : nullptr;
  if (reducedList && fullList) return MakeFromLists(fullList, reducedList);
  std::int64_t full = 0;
  std::int64_t reduced = 0;
  if (!CountOperand(1, &full) || !CountOperand(0, &reduced)) return 0;
  if (!Palette_countsValid(full, reduced)) {
    Engine_setCurrentMessage(kBadCounts);
    return 0;
  }
  // Narrowed only after the check has bounded both counts.
  RefPtr<Thing> value(new PaletteValue(std::int32_t(full), std::int32_t(reduced)));
  return ValueStack_DropAndReplaceTop(value.get());
}

namespace {
// A colour kept in an array or a data file: its four stored bytes.
RefObject* ReadColorValue(DataBlock* block) { return block ? ColorValue_FromBytes(block->bytes()) : nullptr; }
// Gives the four bytes in the order red, green, blue, alpha, and answers false for a value that is
// not a colour.
bool ColorByteForm(Thing* value, std::vector<std::uint8_t>* out) {
  auto* c = dynamic_cast<ColorValue*>(value);
  if (!c) return false;
  const Rgba& k = c->colour();
  *out = {k.red, k.green, k.blue, k.alpha};
  return true;
}
}  // namespace

void Display_registerNatives() {
  Display_registerWindowNatives();
  Cursor_registerHooks();  // the software cursor in the display pass
  // The pictures group's frame decoder set-up step.
  LzH2_registerSetUp();
  // Palettes.
  Natives_add("Palette_load", &Palette_load);
  Natives_add("Palette_make", &Palette_make);
  FileLoaders_add("PAL", &Palette_fileLoader);
  DataReaders_add("ColorValue", &ReadColorValue);
  DataWriters_add(&ColorByteForm);
  // The name is the same one that Types_paletteColorList gives its type.
  DataReaders_add("Palette colour list", &PaletteColorList_ReadData);
  // Bitmap values and tile maps.
  Display_registerBitmapNatives();
  // What the display keeps outside the memory pool's reach.
  RootScanners_add("fraps", &Display_ScanFraps);
  RootScanners_add("current frame", &Display_ScanCurrentFrame);
  RootScanners_add("hardware palette copy", &Display_ScanHardwarePalette);
  // The display group's members, each run once.
  Display_registerGroup();
  // Colours, monitors, viewpoints, video modes and cameras; screens and
  // 2D objects.
  Views_registerNatives();
  Screen_registerNatives();
  Picture_registerNatives();
  Fade_registerNatives();
  // Keys, keyboards, mouse locations and buttons; the mouse and keyboard hooks.
  Input_registerNatives();
}
