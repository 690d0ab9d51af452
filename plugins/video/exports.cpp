// The video plug-in library: its one object is the video subscriber.
#include "common/plugin_frame.h"
#include "plugins/video/video_subscriber.h"

KF_PLUGIN_FRAME(new CVideoSubscriber, "Bink Support Dll (init failed)");
