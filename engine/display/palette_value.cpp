#include "engine/display/palette_value.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"

PaletteValue::PaletteValue(Frap* frap) : ThingValue(Types_palette()), frap_(frap) {}

PaletteValue::PaletteValue(std::int32_t fullCount, std::int32_t reducedCount)
    : ThingValue(Types_palette()), frap_(new OwnPaletteFrap(fullCount, reducedCount)), editable_(1) {}

void PaletteValue::makeEditable() {
  if (editable_ || !frap_) return;
  frap_ = RefPtr<Frap>(new OwnPaletteFrap(*frap_));
  editable_ = 1;
}

bool PaletteValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<PaletteValue*>(other);
  return o && o->frap_.get() == frap_.get();
}

void PaletteValue::describe(std::ostream& out, int indent) {
  out << "Palette of " << (frap_ ? frap_->fullColors() : 0) << " full colors and "
      << (frap_ ? frap_->reducedColors() : 0) << " reduced colors.";
  describeBody(out, indent);
}

Thing* PaletteValue::copy() { return new PaletteValue(*this); }

const TypeRecord* Types_palette() { return EngineTypes_find("Palette"); }

namespace {

bool CountOperand(int k, std::int64_t* out) {
  NumberValue* n = ValueStack_Operand<NumberValue>(k, Types_number());
  if (!n) return false;
  *out = n->integer();
  return true;
}

}  // namespace

PaletteValue* Palette_loadFile(const char* path) {
  const std::string where = path ? path : "";
  QuadPalette fullQuad;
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
  if (!Palette_nameFromPath(where.c_str(), name)) {
    Engine_setCurrentMessage("File name too long loading palette.");
    return nullptr;
  }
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
  const std::string path = context->reader().readString();
  RefPtr<Thing> value(Palette_loadFile(path.c_str()));
  if (!value) return 0;
  return ValueStack_PushObject(value.get());
}

namespace {

// The palettes loaded for picture files: their fraps stay in the table for
// the whole run.
std::vector<RefPtr<Thing>>& KeptPalettes() {
  static std::vector<RefPtr<Thing>> kept;
  return kept;
}

}  // namespace

SharedFrap* SharedFrap_LoadFor(const char* name, std::uint32_t checksum, std::int32_t fullCount,
                               std::int32_t reducedCount, const char* requestingFile) {
  const std::string wanted(name ? name : "", name ? strnlen(name, kSharedFrapNameLength) : 0);
  if (SharedFrap* f = SharedFrap_Load(wanted.c_str(), checksum, fullCount, reducedCount)) return f;
  const std::string file = wanted + ".pal";
  std::string path = file;
  if (requestingFile) Paths_ResolveRelative(file.c_str(), requestingFile, &path);
  RefPtr<Thing> loaded(Palette_loadFile(path.c_str()));
  if (loaded) KeptPalettes().push_back(loaded);
  if (SharedFrap* f = SharedFrap_Load(wanted.c_str(), checksum, fullCount, reducedCount)) return f;
  if (!requestingFile) return nullptr;
  ZulLog_write("The palette named " + wanted + ".pal is needed by " + requestingFile +
               "\nbut wasn't found.\n");
  Errors_Fatal("Error: see zul.log for details.");
}

void PaletteFiles_resetForTesting() { KeptPalettes().clear(); }

std::uint8_t Palette_make(ExecutionContext*) {
  std::int64_t full = 0;
  std::int64_t reduced = 0;
  if (!CountOperand(1, &full) || !CountOperand(0, &reduced)) return 0;
  if (!Palette_countsValid(full, reduced)) {
    Engine_setCurrentMessage("Full colors must be <= 256, > reduced, and reduced must be 0 or a power of 2.");
    return 0;
  }
  RefPtr<Thing> value(new PaletteValue(std::int32_t(full), std::int32_t(reduced)));
  return ValueStack_DropAndReplaceTop(value.get());
}

void Display_registerNatives() {
  // Palettes.
  Natives_add("Palette_load", &Palette_load);
  Natives_add("Palette_make", &Palette_make);
  FileLoaders_add("PAL", &Palette_fileLoader);
}
