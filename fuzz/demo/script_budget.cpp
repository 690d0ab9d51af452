// The script plug-in as the fuzz runs load it: the same engine, with a
// budget of instructions that all runs of one binding share (the library
// stays loaded from input to input; each input binds it again).
#include "common/plugin_frame.h"
#include "plugins/script/script_engine.h"

namespace {
class CBudgetedScriptEngine final : public CScriptEngine {
 public:
  bool Init(CDispatcher* bus) override {
    SetStepLimit(200000);
    return CScriptEngine::Init(bus);
  }
};
}  // namespace

KF_PLUGIN_FRAME(new CBudgetedScriptEngine, "Mavrex failed");
