// A fast path of name resolution. A name that the contexts of the scope
// chain do not hold goes on past them: to the containers of the last
// context, to its player and the player's containers, and to the system
// object. That rest of the walk is remembered per name id: the answer, the
// player it was found for and the generation of the watched name lists.
//
// An answer is remembered only when the rest of the walk is a search of
// lists alone: the last context and the player sit in no container, the
// player is a script player, and the name is none that the player or the
// system object answers by a routine of its own (those make or find their
// entry afresh). The player and the system object are then watched: any
// change to their entries or built-in properties moves the generation. So a
// remembered answer with the current generation, for the same player, both
// still in no container, is the answer the walk would give, and the walk
// has no effects of its own to miss.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/runtime/interp.h"
#include "engine/runtime/namegen.h"
#include "engine/runtime/players.h"

namespace namecache {
struct Slot {
  std::uint64_t generation = 0;  // 0: never filled
  Thing* player = nullptr;
  Entry* answer = nullptr;
  std::int16_t nameId = 0;
};
constexpr std::size_t kSlots = 4096;  // a power of two
extern Slot g_slots[kSlots];

inline bool InNoContainer(const Thing* t) { return !t->owner() || !t->owner()->container(); }
inline Slot& SlotOf(std::int16_t nameId) { return g_slots[std::uint16_t(nameId) & (kSlots - 1)]; }

// The walk done and, when it may be, remembered.
Entry* Resolve(ExecutionContext* context, std::int16_t nameId);
}  // namespace namecache

// context->resolveName(nameId) for a context that resolves names the plain
// way, has no scope, and whose entries and bindings do not hold the name.
inline Entry* NameCache_resolveBeyond(ExecutionContext* context, std::int16_t nameId) {
  const namecache::Slot& s = namecache::SlotOf(nameId);
  Thing* player = context->player();
  if (s.generation == namecache::g_generation && s.nameId == nameId && s.player == player && player &&
      player->namesWatched() && namecache::InNoContainer(player) && namecache::InNoContainer(context))
    return s.answer;
  return namecache::Resolve(context, nameId);
}

// Forgets every remembered answer.
void NameCache_forget();
