// The static objects of the player library: they exist from the loading of
// the library to its unloading.
#pragma once

#include "player/message_bus.h"
#include "player/subscriber_manager.h"

// The one bus of a running product.
CMessageBus& PlayerBus();
// The owner of every registered module and plug-in.
CSubscriberManager& PlayerSubscriberManager();

// The player library's own start and end, behind its exports.
bool PlayerInitSubscriber(CDispatcher* bus);
void PlayerDeInitSubscriber();
