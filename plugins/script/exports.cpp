// The script plug-in library: its one object is the script engine.
#include "common/plugin_frame.h"
#include "plugins/script/script_engine.h"

KF_PLUGIN_FRAME(new CScriptEngine, "Mavrex failed");
