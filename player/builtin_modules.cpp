/*
 * Maps each module name to a small factory function, so that whoever walks the list can create
 * every module through one signature, whether or not that module uses the play view.
 */
#include "player/builtin_modules.h"

#include "player/animation_engine.h"
#include "player/button_manager.h"
#include "player/data_table.h"
#include "player/input_subscriber.h"
#include "player/play_view.h"
#include "player/unicode_text_out.h"

namespace {

CSubscriber* CreateInput(CPlayView& view) { return new CInputSubscriber(view); }
CSubscriber* CreateDataTable(CPlayView&) { return new CDataTable(); }
// Passes the address of the colour table reached through the view, not a copy of its colours.
CSubscriber* CreateText(CPlayView& view) { return new CUnicodeTextOut(&view.Palette().ColourTable()); }
CSubscriber* CreateAnimations(CPlayView&) { return new CAnimationEngine(); }
CSubscriber* CreateButtons(CPlayView&) { return new CButtonManager(); }

}  // namespace

const std::vector<BuiltinModule>& BuiltinModules() {
  // Built on the first call; later calls return the same list.
  static const std::vector<BuiltinModule> kModules = {
      {"InputSubscriber", &CreateInput},  {"DataTable", &CreateDataTable},
      {"UnicodeTextOut", &CreateText},    {"AnimationEngine", &CreateAnimations},
      {"Button Manager", &CreateButtons},
  };
  return kModules;
}
