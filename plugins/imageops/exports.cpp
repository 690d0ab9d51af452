// The plug-in library's exported entry points.
#include "common/plugin_frame.h"
#include "plugins/imageops/imageops_subscriber.h"

KF_PLUGIN_FRAME(new CImageOpsSubscriber, "Glimmora DLL load failed");
