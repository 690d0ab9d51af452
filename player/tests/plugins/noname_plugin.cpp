// A plug-in that exports no GetName.
#include "common/plugin_frame.h"
#include "player/tests/plugins/test_plugin.h"

namespace {
// Kept from InitSubscriber because DeInitSubscriber is handed no bus.
CDispatcher* g_bus = nullptr;
}

extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {
  g_bus = bus;
  testplug::Report(bus, "noname:init");
  return true;
}

// Without an earlier InitSubscriber the bus is null and Report sends nothing.
extern "C" KF_EXPORT void DeInitSubscriber() { testplug::Report(g_bus, "noname:deinit"); }
