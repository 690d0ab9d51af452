#include "player/builtin_modules.h"

const std::vector<BuiltinModule>& BuiltinModules() {
  static const std::vector<BuiltinModule> modules = {
      {"InputSubscriber", nullptr},
      {"DataTable", nullptr},
      {"UnicodeTextOut", nullptr},
      {"AnimationEngine", nullptr},
      {"Button Manager", nullptr},
  };
  return modules;
}
