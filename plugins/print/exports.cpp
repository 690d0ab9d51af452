// The printing extension library: its one object is the print subscriber.
#include "common/plugin_frame.h"
#include "plugins/print/print_subscriber.h"

KF_PLUGIN_FRAME(new CPrintSubscriber, kPrintExtensionName);
