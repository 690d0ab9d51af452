// The exports through which the main program binds the player library.
#include "common/plugin_frame.h"
#include "player/player_objects.h"

extern "C" KF_EXPORT CDispatcher* GetAP() { return &PlayerBus(); }

extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) { return PlayerInitSubscriber(bus); }

extern "C" KF_EXPORT void DeInitSubscriber() { PlayerDeInitSubscriber(); }
