// When handlers: a block of code hung on an event id of an object by a When
// command, optionally with a filter value, and the context a handler runs
// in. Display objects and the system object head such lists; the event
// layer delivers input to them, the quit protocol asks the system object.
#pragma once

#include <cstdint>

#include "engine/foundation/refobject.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/interp.h"

class Thing;

constexpr std::int16_t kEventKeyDown = -99;
constexpr std::int16_t kEventKeyUp = -210;

// Names bound in a handler's context: the event's parameter and the object
// whose handler runs.
constexpr std::int16_t kEventParameterNameId = -1;
constexpr std::int16_t kEventObjectNameId = -133;

// Shaped like a built-in lookup request: the event id, -1 and the event's
// parameter (counted, or none).
struct EventRecord {
  std::int16_t eventId = 0;
  std::int16_t unused = -1;
  RefPtr<Thing> parameter;
};

// A block of code hung on an event id by a When command, optionally with a
// filter value. An object's handlers form a list headed in the object; a
// new one goes at the head, so the latest When for an id wins.
class WhenHandler : public RefObject {
 public:
  WhenHandler(std::int16_t eventId, CodeBlock* code, Thing* filter, WhenHandler* next);

  // The handler's code when it takes the event, else none. The ids must be
  // equal; an event without parameter matches; with one, a filter must
  // accept it; a key handler without filter leaves keys with Alt alone.
  CodeBlock* matches(const EventRecord& event) const;

  std::int16_t eventId() const { return eventId_; }
  CodeBlock* code() const { return code_.get(); }
  WhenHandler* next() const { return next_.get(); }
  Thing* filter() const { return filter_.get(); }

 private:
  std::int16_t eventId_;
  [[maybe_unused]] std::int16_t unused_ = -1;
  RefPtr<CodeBlock> code_;
  RefPtr<WhenHandler> next_;
  RefPtr<Thing> filter_;
  [[maybe_unused]] std::int32_t spare_ = 0;
};

// Adds a handler at the head of the list `head`.
void WhenHandlers_add(RefPtr<RefObject>& head, std::int16_t eventId, CodeBlock* code, Thing* filter);
// The first handler of the list that takes the event, in a new handler
// context of `object` with the event's parameter and the object bound; none
// when no handler takes it.
RefPtr<ExecutionContext> WhenHandlers_contextFor(const RefPtr<RefObject>& head, Thing* object,
                                                 const EventRecord& event);

// The key code of a key value (its -217 property), 0 when none.
std::int32_t WhenHandlers_keyCodeOf(Thing* key);

// The context a When handler runs in: the handler's code with the object
// whose handler it is. Names are looked up in the context, then in the
// object and its containers, then the system object.
class WhenHandlerContext : public CommandBlockContext {
 public:
  WhenHandlerContext(CodeBlock* code, Thing* object);
  WhenHandlerContext(const WhenHandlerContext& other) = default;
  Entry* resolveName(std::int16_t nameId) override;
  Thing* copy() override;
  Thing* object() const { return object_.get(); }

 private:
  RefPtr<Thing> object_;
};
