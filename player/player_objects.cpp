#include "player/player_objects.h"

namespace {

// Both in one translation unit, so the bus is built before the manager and
// outlives it.
CMessageBus g_bus;
CSubscriberManager g_manager;

}  // namespace

CMessageBus& PlayerBus() { return g_bus; }
CSubscriberManager& PlayerSubscriberManager() { return g_manager; }

bool PlayerInitSubscriber(CDispatcher* bus) {
  if (!bus) return false;
  return g_manager.Init(bus);
}

void PlayerDeInitSubscriber() {
  // Every module left in the registry goes, then the manager's own ids.
  g_manager.DeInit();
}
