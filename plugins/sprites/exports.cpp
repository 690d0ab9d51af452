// The exported entry points of the sprite engine library.
#include "common/plugin_frame.h"
#include "plugins/sprites/sprite_engine.h"

KF_PLUGIN_FRAME(new CSpriteSubscriber, "Tolvane failed");
