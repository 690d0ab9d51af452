/*
 * Lays out the start-up rows of the engine's modules as one table of named groups and tallies such
 * rows by kind. Registration_Groups gathers the spans that the per-module functions return.
 * Registration_Count takes a flat run of rows, so a caller counts one group at a time.
 */
#include "engine/runtime/registration.h"

#include <array>

std::span<const RegGroup> Registration_Groups() {
  // Built on the first call and kept, so the returned span stays valid. The size is written out:
  // with fewer entries the tail would be groups with a null name.
  static const std::array<RegGroup, 19> kGroups = {{
      {"script runtime", Registration_ScriptRuntime()},
      {"arrays", Registration_Arrays()},
      {"display pipeline", Registration_Display()},
      {"input", Registration_Input()},
      {"globe", Registration_Globe()},
      {"views", Registration_Views()},
      {"pictures", Registration_Pictures()},
      {"memory", Registration_Memory()},
      {"movies", Registration_Movies()},
      {"values", Registration_Values()},
      {"print", Registration_Print()},
      {"files", Registration_Files()},
      {"sound", Registration_Sound()},
      {"window", Registration_Window()},
      {"core", Registration_Core()},
      {"text", Registration_Text()},
      {"empty", {}},
      {"shapes", Registration_Shapes()},
      {"world", Registration_World()},
  }};
  return kGroups;
}

RegCounts Registration_Count(std::span<const RegRow> rows) {
  RegCounts c;
  for (const RegRow& r : rows) {
    switch (r.kind) {
      case RegKind::kType:
        ++c.types;
        break;
      case RegKind::kNative:
        ++c.natives;
        // A native row with 3 slots adds 1 to natives but 3 to chains.
        c.chains += r.slots;
        break;
      case RegKind::kReserved:
        c.reserved += r.slots;
        c.chains += r.slots;
        break;
      case RegKind::kNameId:
        ++c.ids;
        break;
      case RegKind::kRootScanner:
        ++c.scanners;
        break;
      case RegKind::kFileLoader:
        ++c.loaders;
        break;
      case RegKind::kStep:
        break;
    }
  }
  return c;
}
