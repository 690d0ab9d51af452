#include "player/player_objects.h"

namespace {

// All in one translation unit, so they are built in this order and torn
// down in the reverse: the bus outlives every module.
CMessageBus g_bus;
CSubscriberManager g_manager;
CNullPlayerLibraries g_no_libraries;
IPlayerLibraries* g_libraries = &g_no_libraries;
CPlayView g_view(&g_no_libraries);

}  // namespace

CMessageBus& PlayerBus() { return g_bus; }
CSubscriberManager& PlayerSubscriberManager() { return g_manager; }
CPlayView& PlayerView() { return g_view; }

void SetPlayerLibraries(IPlayerLibraries* libraries) {
  g_libraries = libraries ? libraries : &g_no_libraries;
  g_view.SetLibraries(g_libraries);
}

bool PlayerInitSubscriber(CDispatcher* bus) {
  if (!bus) return false;
  // The manager's ids, the resource service's, then the main module's.
  if (!g_manager.Init(bus)) return false;
  // A script may ask for unloads from inside its own handler: its module
  // goes when the Send that ran it has returned.
  g_manager.UnloadAfterSendsOf(&g_bus);
  g_libraries->Attach(bus);
  return g_view.Init(bus);
}

void PlayerDeInitSubscriber() {
  // The main module announces the shutdown, closes the libraries and unloads
  // its modules; then the resource service and the manager leave the bus.
  g_view.DeInit();
  g_libraries->Detach();
  g_manager.DeInit();
}
