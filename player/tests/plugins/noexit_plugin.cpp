// A plug-in without DeInitSubscriber: the player must refuse it without
// calling its InitSubscriber.
#include "common/plugin_frame.h"
#include "player/tests/plugins/test_plugin.h"

extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {
  testplug::Report(bus, "noexit:init");
  return true;
}

extern "C" KF_EXPORT const char* GetName() { return "No exit"; }
