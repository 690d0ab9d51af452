// What the test plug-ins and the tests that load them agree on.
#pragma once

#include <cstdint>

#include "common/bus.h"

namespace testplug {

// {const char* event}: a plug-in reports a step of its life ("good:init").
constexpr std::int32_t kEvent = 61100;
// {n}: the good plug-in answers n + 1.
constexpr std::int32_t kEcho = 61000;
// {}: the good plug-in answers how often its object was initialised.
constexpr std::int32_t kInitCount = 61001;
// {id, a0}: the good plug-in sends {id, a0} from its handler, then reports
// "good:sent" and answers how often its object was initialised.
constexpr std::int32_t kSendFromHandler = 61002;

inline void Report(CDispatcher* bus, const char* event) {
  if (!bus) return;
  MessageBuf<1> msg(kEvent, PtrWord(event));
  bus->Send(&msg);
}

}  // namespace testplug
