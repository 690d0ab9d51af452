// The static objects of the player library: they exist from the loading of
// the library to its unloading.
#pragma once

#include "player/libraries.h"
#include "player/message_bus.h"
#include "player/play_view.h"
#include "player/subscriber_manager.h"

// The one bus of a running product.
CMessageBus& PlayerBus();
// The owner of every registered module and plug-in.
CSubscriberManager& PlayerSubscriberManager();
// The main module.
CPlayView& PlayerView();

// Installs the data-library service (not owned; null: none). Must happen
// before InitSubscriber.
void SetPlayerLibraries(IPlayerLibraries* libraries);

// The player library's own start and end, behind its exports.
bool PlayerInitSubscriber(CDispatcher* bus);
void PlayerDeInitSubscriber();
