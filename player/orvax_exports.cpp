// The exports through which the main program binds the player library.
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

extern "C" KF_EXPORT CDispatcher* GetAP() { return &PlayerBus(); }

extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {
  SetPlayerLibraries(&Libraries());
  PlayerBus().SetResourceProvider(&Libraries().Doc());
  return PlayerInitSubscriber(bus);
}

extern "C" KF_EXPORT void DeInitSubscriber() {
  PlayerDeInitSubscriber();
  PlayerBus().SetResourceProvider(nullptr);
}
