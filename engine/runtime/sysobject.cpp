#include "engine/runtime/sysobject.h"

#include "engine/foundation/mempool.h"
#include "engine/runtime/startup.h"

namespace {

// The entry holding the object lives as long as the engine; the collector
// sees it through the system object's root scanner.
Entry* g_systemEntry = nullptr;
bool g_quit = false;

}  // namespace

Entry* System_entry() {
  if (!g_systemEntry) {
    RefPtr<Thing> object(new Thing(EngineTypes_find("system")));
    g_systemEntry = new Entry(object.get());
    g_systemEntry->addRef();
  }
  return g_systemEntry;
}

Thing* System_object() { return System_entry()->value(); }

Entry* System_nullEntry() { return nullptr; }

void System_AddHook(std::int16_t nameId, Thing* value, BuiltinRoutine routine) {
  Builtins_AddProperty(nameId, value, System_object(), routine);
}

void System_RequestQuit() { g_quit = true; }
bool System_QuitRequested() { return g_quit; }

void System_ScanRoots() {
  if (g_systemEntry) MemPool::markWord(g_systemEntry);
}

void System_resetForTesting() {
  if (g_systemEntry && MemPool::contains(g_systemEntry)) RefObject::release(g_systemEntry);
  g_systemEntry = nullptr;
  g_quit = false;
}
