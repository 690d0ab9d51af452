// The sound plug-in library: its one object is the sound subscriber.
#include "common/plugin_frame.h"
#include "plugins/sound/sound_subscriber.h"

KF_PLUGIN_FRAME(new CSoundSubscriber, "Tolvane failed");
