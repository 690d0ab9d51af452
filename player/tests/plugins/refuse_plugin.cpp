// A plug-in that could not build its object: InitSubscriber answers false
// and GetName the fall-back text.
#include "common/plugin_frame.h"

KF_PLUGIN_FRAME(static_cast<CGuardedSubscriber*>(nullptr), "Refusing test plug-in failed");
