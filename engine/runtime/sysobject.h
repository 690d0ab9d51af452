// The system object: the last place a name is looked for, holder of the
// engine's built-in properties (the frame counter, the statistics and the
// hooks other modules add), and the quit protocol: asking to quit runs the
// script's quit handler, if it has one, in a player of its own, and the
// engine quits once that player has finished.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class CodeBlock;
class ScriptPlayer;

// The fixed id under which scripts name the system object itself.
constexpr std::int16_t kSystemObjectNameId = -192;
// The system's quit state value: set to ask for quitting, queried to learn
// whether quitting was asked.
constexpr std::int16_t kQuitStateNameId = -67;
// The name of the operating system.
constexpr std::int16_t kSystemNameNameId = -149;
// The event of asking to quit.
constexpr std::int16_t kQuitEventId = -154;

class SystemObject : public Thing {
 public:
  explicit SystemObject(const TypeRecord* type) : Thing(type) {}
  // -67: mode 1 asks to quit (answers 1); modes 0 and 2 answer -1; a query
  // answers whether quitting was asked. The keep-active id sets or answers
  // its flag. Other ids as things.
  int stateValueMode(int mode, std::int16_t nameId) override;
  // -149: the name of the operating system ("Windows 95", made once as a
  // constant property, while strings can be made); then as things.
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The head of the object's When-handler list: scripts hang handlers on
  // the system object as on display objects.
  RefPtr<RefObject>& handlerList() { return handlers_; }

 private:
  RefPtr<RefObject> handlers_;
};

// The object (made on first use, of the core group's system type) and the
// entry that holds it.
Thing* System_object();
Entry* System_entry();
// A new entry holding a new null value; none while the null type is unbound.
Entry* System_nullEntry();
// A built-in property of the system object under a name id.
void System_AddHook(std::int16_t nameId, Thing* value, BuiltinRoutine routine);
// The flag behind the keep-active state value (the display window reads it
// when it is deactivated).
bool System_keepActive();

// Runs the system object's When handler for the quit event in a new started
// player, or sets the quit flag at once when there is none (or its player
// cannot be made).
void System_RequestQuit();
// Once the quit handler's player has stopped it is released and the quit
// flag set; answers the quit flag.
bool System_QuitRequested();
// The key that asks to quit (the key event's key code), and the key
// handling of the system object: that key asks to quit unless the event is
// only being tested. Answers whether the key was the quit key.
constexpr std::int32_t kQuitKeyCode = 196723;
bool System_HandleKey(std::int32_t keyCode, bool testingOnly);
// Quitting was asked: the quit flag is set or the quit handler runs.
bool System_QuitPending();
// The player running the quit handler, or none.
ScriptPlayer* System_quitPlayer();

// Marks the system object and the quit handler's player for the collector.
void System_ScanRoots();
// Drops the object and the quit request. For tests.
void System_resetForTesting();

// The When command for the quit event on the system object: the block that
// follows is the script's quit handler (the latest When wins).
std::uint8_t System_When(ExecutionContext* context);
