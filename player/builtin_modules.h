// The player's built-in modules, created at start-up and registered with the
// subscriber manager under "PlayView" in the order of this list. A module
// that is not part of this build has no factory and is left out; its place
// in the order stays.
#pragma once

#include <vector>

#include "common/bus.h"

class CPlayView;

struct BuiltinModule {
  const char* name;                         // the module's GetName
  CSubscriber* (*create)(CPlayView& view);  // null: not in this build
};

// InputSubscriber, DataTable, UnicodeTextOut, AnimationEngine, Button Manager.
const std::vector<BuiltinModule>& BuiltinModules();
