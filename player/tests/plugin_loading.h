// Helpers for the tests that load the test plug-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <dlfcn.h>

#include "common/bus.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/winpath.h"
#include "player/tests/plugins/test_plugin.h"
#include "testkit/recording_subscriber.h"
#include "testkit/tempdir.h"

namespace testplug {

// The player library loaded by file name and bound through its three
// exports, as the main program binds it.
struct OrvaxExports {
  std::unique_ptr<plat::DynLib> lib;
  CDispatcher* (*get_ap)() = nullptr;
  bool (*init)(CDispatcher*) = nullptr;
  void (*deinit)() = nullptr;
};

inline std::optional<OrvaxExports> OpenOrvax(std::string* error) {
  OrvaxExports o;
  o.lib = plat::DynLib::Open("orvax.dll", error);
  if (!o.lib) return std::nullopt;
  o.get_ap = o.lib->FindFunction<CDispatcher* (*)()>("GetAP");
  o.init = o.lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  o.deinit = o.lib->FindFunction<void (*)()>("DeInitSubscriber");
  if (!o.get_ap || !o.init || !o.deinit) {
    *error = "orvax lacks an export";
    return std::nullopt;
  }
  return o;
}

// Puts a drive map in place for one scope.
struct ScopedDriveMap {
  explicit ScopedDriveMap(plat::DriveMap& map) { plat::SetCurrentDriveMap(&map); }
  ~ScopedDriveMap() { plat::SetCurrentDriveMap(nullptr); }
  ScopedDriveMap(const ScopedDriveMap&) = delete;
  ScopedDriveMap& operator=(const ScopedDriveMap&) = delete;
};

// The player library run as the main program runs it: drive C: is a scratch
// folder holding the start library at `library` (a path below the drive),
// the clock is a fake one starting at `start_ms`, and orvax is loaded.
// `orvax` is empty (and `error` says why) when it could not be loaded.
struct OrvaxRun {
  OrvaxRun(const std::string& library, const std::string& library_bytes, std::uint32_t start_ms)
      : drives(MapDrive(drive_c, library, library_bytes)),
        scoped_drives(drives),
        clock(start_ms),
        scoped_clock(clock),
        orvax(OpenOrvax(&error)) {}

  testkit::TempDir drive_c;
  plat::DriveMap drives;
  ScopedDriveMap scoped_drives;
  plat::FakeClock clock;
  plat::ScopedClock scoped_clock;
  std::string error;
  std::optional<OrvaxExports> orvax;

 private:
  static plat::DriveMap MapDrive(const testkit::TempDir& dir, const std::string& library,
                                 const std::string& bytes) {
    dir.WriteFile(library, bytes);
    plat::DriveMap map;
    map.Map('C', dir.Path());
    return map;
  }
};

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
