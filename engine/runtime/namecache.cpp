#include "engine/runtime/namecache.h"

#include <typeinfo>

#include "engine/runtime/sysobject.h"

namespace namecache {

Slot g_slots[kSlots];

namespace {

// The ids that the player or the system object answer by a routine of its
// own rather than from a list (a script player's start context, a thing's
// identity, container and category, the system's name), and the system
// object's own id: each of these may answer a new entry on every walk.
bool AnsweredByRoutine(std::int16_t nameId) {
  switch (nameId) {
    case -166:
    case kIdentityNameId:
    case kContainerNameId:
    case kCategoryNameId:
    case kSystemNameNameId:
    case kSystemObjectNameId:
      return true;
    default:
      return nameId >= 0;
  }
}

}  // namespace

Entry* Resolve(ExecutionContext* context, std::int16_t nameId) {
  Entry* answer = context->resolveName(nameId);
  if (!answer || AnsweredByRoutine(nameId) || !InNoContainer(context)) return answer;
  Thing* player = context->player();
  // a player of another class may answer names by routines of its own
  if (!player || typeid(*player) != typeid(ScriptPlayer) || !InNoContainer(player)) return answer;
  Thing* system = System_object();
  // found in the lists of the player or of the system object
  if (answer->container() != player && answer->container() != system) return answer;
  player->watchNames();
  system->watchNames();
  Slot& s = SlotOf(nameId);
  s.generation = g_generation;
  s.player = player;
  s.answer = answer;
  s.nameId = nameId;
  return answer;
}

}  // namespace namecache

void NameCache_forget() { NameCache_changed(); }
