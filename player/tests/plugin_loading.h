// Helpers for the tests that load the test plug-ins.
#pragma once

#include <dlfcn.h>

#include <string>

#include "common/bus.h"
#include "platform/dynlib.h"
#include "player/tests/plugins/test_plugin.h"
#include "testkit/recording_subscriber.h"

namespace testplug {

// True while the shared object that `name` finds is mapped in the process.
inline bool IsLoaded(const char* name) {
  auto path = plat::DynLib::Locate(name);
  if (!path) return false;
  void* h = dlopen(path->c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// Collects what the test plug-ins report into a journal.
class EventListener : public testkit::RecordingSubscriber {
 public:
  explicit EventListener(testkit::Journal* journal) : RecordingSubscriber("events", nullptr) {
    Subscribes(kEvent);
    Does([journal](RecordingSubscriber&, MessageRecord* m, MsgWord*) {
      journal->push_back(m->PtrArg<const char>(0));
    });
  }
};

inline MsgWord Send1(CDispatcher* bus, std::int32_t id, MsgWord a0) {
  MessageBuf<1> m(id, a0);
  return bus->Send(&m);
}

}  // namespace testplug
