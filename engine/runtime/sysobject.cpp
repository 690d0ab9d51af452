/*
 * Keeps the one system object alive through a counted entry and carries a quit request to its end.
 * A request without a script handler sets g_quit at once; with one, it starts a player and holds
 * it in g_quitPlayer. The flag then waits until a call of System_QuitRequested finds that player
 * stopped, so callers have to keep asking. The collector learns of both pointers through
 * System_ScanRoots, and ReleaseAll gives their counts back at exit.
 */
#include "engine/runtime/sysobject.h"

#include "engine/foundation/diag.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/namecache.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/whenhandlers.h"

namespace {

// The entry holding the object lives as long as the engine; the collector
// sees it, the quit handler and its player through the system object's root
// scanner.
Entry* g_systemEntry = nullptr;
bool g_quit = false;
bool g_keepActive = false;
ScriptPlayer* g_quitPlayer = nullptr;  // counted
bool g_exitHandlerAdded = false;

// The slot is cleared before the release, so code run by the release finds null and not a dying
// object. A pointer the pool does not contain is cleared without being released.
template <class T>
void Drop(T*& p) {
  T* old = p;
  p = nullptr;
  if (old && MemPool::contains(old)) RefObject::release(old);
}

// The new value is counted before the old one is dropped; otherwise storing the same object again
// could free it in between.
template <class T>
void Hold(T*& slot, T* value) {
  if (value) value->addRef();
  Drop(slot);
  slot = value;
}

void ReleaseAll() {
  Drop(g_quitPlayer);
  Drop(g_systemEntry);
}

void ReleaseAtExit(void*) { ReleaseAll(); }

}  // namespace

int SystemObject::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kQuitStateNameId) {
    if (mode == 1) {
      System_RequestQuit();
      return 1;
    }
    if (mode == 3) return System_QuitRequested() ? 1 : 0;
    return -1;
  }
  const std::int16_t keepActive = EngineIds_of(kCoreGroupName, "keepActive");
  // EngineIds_of answers 0 until the row has run, so without the zero test a name id of 0 would be
  // taken for the keep-active flag.
  if (keepActive != 0 && nameId == keepActive) return StateValue_ApplyToFlag(mode, &g_keepActive);
  return Thing::stateValueMode(mode, nameId);
}

Entry* SystemObject::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kSystemNameNameId) {
    RefPtr<Thing> name(Texts_new("Windows 95"));
    if (name) {
      Builtins_AddProperty(nameId, name.get(), this, &Builtins_ConstantRoutine);
      return builtins();
    }
  }
  return Thing::getBuiltinProperty(nameId);
}

Entry* System_entry() {
  if (!g_systemEntry) {
    RefPtr<Thing> object(new SystemObject(EngineType<"system">()));
    g_systemEntry = new Entry(object.get());
    // This is the count that ReleaseAll gives back through Drop.
    g_systemEntry->addRef();
    // The flag is separate from g_systemEntry because a test reset drops the entry but leaves the
    // exit handler installed; making the object again must not add a second one.
    if (!g_exitHandlerAdded) {
      g_exitHandlerAdded = true;
      Diag_addExitHandler(&ReleaseAtExit, nullptr, 90);
    }
  }
  return g_systemEntry;
}

Thing* System_object() { return System_entry()->value(); }

Entry* System_nullEntry() { return Null_NewEntry(); }

void System_AddHook(std::int16_t nameId, Thing* value, BuiltinRoutine routine) {
  Builtins_AddProperty(nameId, value, System_object(), routine);
}

bool System_keepActive() { return g_keepActive; }

void System_RequestQuit() {
  // Further requests are ignored once quitting is decided or while the handler's player is held,
  // so a quit handler is not started twice.
  if (g_quit || g_quitPlayer) return;
  EventRecord event;
  event.eventId = kQuitEventId;
  auto* system = dynamic_cast<SystemObject*>(System_object());
  RefPtr<ExecutionContext> handler;
  if (system) handler = WhenHandlers_contextFor(system->handlerList(), system, event);
  if (!handler) {
    g_quit = true;
    return;
  }
  RefPtr<ScriptPlayer> player(new ScriptPlayer(handler.get()));
  player->setStartedByEvent(true);
  player->start();
  // The global takes its own count, which keeps the player for System_QuitRequested after the
  // local reference ends.
  Hold(g_quitPlayer, player.get());
}

// Asking has an effect: this is where a finished handler turns into g_quit. System_QuitPending
// changes nothing and is already true while the handler runs, when this still answers false.
bool System_QuitRequested() {
  if (g_quitPlayer && g_quitPlayer->has(Player::kStopped)) {
    Drop(g_quitPlayer);
    g_quit = true;
  }
  return g_quit;
}

bool System_HandleKey(std::int32_t keyCode, bool testingOnly) {
  if (keyCode != kQuitKeyCode) return false;
  if (!testingOnly) System_RequestQuit();
  return true;
}

bool System_QuitPending() { return g_quit || g_quitPlayer; }

ScriptPlayer* System_quitPlayer() { return g_quitPlayer; }

void System_ScanRoots() {
  if (g_systemEntry) MemPool::markWord(g_systemEntry);
  if (g_quitPlayer) MemPool::markWord(g_quitPlayer);
}

void System_resetForTesting() {
  // answers found in the old object's hooks are not the new object's
  NameCache_forget();
  ReleaseAll();
  g_quit = false;
  g_keepActive = false;
}

std::uint8_t System_When(ExecutionContext* context) {
  // The block is taken from the reader before the object is looked up, so that happens even if no
  // handler can be added.
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  if (auto* system = dynamic_cast<SystemObject*>(System_object()))
    WhenHandlers_add(system->handlerList(), kQuitEventId, block.get(), nullptr);
  return context->returnNothing();
}
