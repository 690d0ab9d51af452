// The vector renderer library: its one object is the vector subscriber.
#include "common/plugin_frame.h"
#include "plugins/vector/vector_subscriber.h"

KF_PLUGIN_FRAME(new CVectorSubscriber, "Error: Vector graphics renderer class is not created.");
