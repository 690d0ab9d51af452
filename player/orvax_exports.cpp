// The exports through which the main program binds the player library. None
// lets an exception out: a start that fails answers false.
#include "common/guarded_subscriber.h"
#include "common/plugin_frame.h"
#include "player/datalib/player_libraries.h"
#include "player/player_objects.h"

namespace {
// The data-library service of this library; it lives as long as the library.
datalib::CPlayerLibraries& Libraries() {
  static datalib::CPlayerLibraries libraries;
  return libraries;
}
}  // namespace

extern "C" KF_EXPORT CDispatcher* GetAP() {
  return kf::NoThrow("GetAP", static_cast<CDispatcher*>(nullptr), [] { return &PlayerBus(); });
}

extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {
  try {
    SetPlayerLibraries(&Libraries());
    PlayerBus().SetResourceProvider(&Libraries().Doc());
    return PlayerInitSubscriber(bus);
  } catch (...) {
    kf::ReportCaught("InitSubscriber");
  }
  // What a start that failed part-way made is taken down again, so that the
  // main program does not leave a half-started player on its bus.
  kf::NoThrow("InitSubscriber", [] {
    PlayerDeInitSubscriber();
    PlayerBus().SetResourceProvider(nullptr);
  });
  return false;
}

extern "C" KF_EXPORT void DeInitSubscriber() {
  kf::NoThrow("DeInitSubscriber", [] {
    PlayerDeInitSubscriber();
    PlayerBus().SetResourceProvider(nullptr);
  });
}
