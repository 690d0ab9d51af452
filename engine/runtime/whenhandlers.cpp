#include "engine/runtime/whenhandlers.h"

#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"

namespace {

// The bit of a key code that says Alt was held.
constexpr std::uint32_t kKeyAltFlag = 0x20000;
// The key code property of a key value.
constexpr std::int16_t kKeyCodeProperty = -217;

const TypeRecord* HandlerContextType() {
  const TypeRecord* t = EngineType<"When-handler context">();
  return t ? t : Types_blockContext();
}

}  // namespace

std::int32_t WhenHandlers_keyCodeOf(Thing* key) {
  if (!key) return 0;
  Entry* e = key->getBuiltinProperty(kKeyCodeProperty);
  RefPtr<Entry> hold(e);
  auto* n = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  return n ? n->integer() : 0;
}

WhenHandler::WhenHandler(std::int16_t eventId, CodeBlock* code, Thing* filter, WhenHandler* next)
    : eventId_(eventId), code_(code), next_(next), filter_(filter) {}

CodeBlock* WhenHandler::matches(const EventRecord& event) const {
  if (event.eventId != eventId_) return nullptr;
  if (!event.parameter) return code_.get();
  if (filter_) return filter_->equals(event.parameter.get()) ? code_.get() : nullptr;
  if ((eventId_ == kEventKeyDown || eventId_ == kEventKeyUp) &&
      (static_cast<std::uint32_t>(WhenHandlers_keyCodeOf(event.parameter.get())) & kKeyAltFlag) != 0)
    return nullptr;
  return code_.get();
}

void WhenHandlers_add(RefPtr<RefObject>& head, std::int16_t eventId, CodeBlock* code, Thing* filter) {
  RefPtr<WhenHandler> added(new WhenHandler(eventId, code, filter, static_cast<WhenHandler*>(head.get())));
  head = added.get();
}

RefPtr<ExecutionContext> WhenHandlers_contextFor(const RefPtr<RefObject>& head, Thing* object,
                                                 const EventRecord& event) {
  // bounded: lists are built only by adding at the head, but a damaged one
  // must not hang the engine
  int steps = 0;
  for (auto* h = static_cast<WhenHandler*>(head.get()); h && steps < 1000000; h = h->next(), ++steps) {
    if (CodeBlock* code = h->matches(event)) {
      RefPtr<ExecutionContext> context(new WhenHandlerContext(code, object));
      if (event.parameter) context->bindName(kEventParameterNameId, event.parameter.get());
      if (object) context->bindName(kEventObjectNameId, object);
      return context;
    }
  }
  return {};
}

WhenHandlerContext::WhenHandlerContext(CodeBlock* code, Thing* object)
    : CommandBlockContext(HandlerContextType(), code), object_(object) {
  plainNames_ = false;
}

Thing* WhenHandlerContext::copy() { return new WhenHandlerContext(*this); }

Entry* WhenHandlerContext::resolveName(std::int16_t nameId) {
  // name 0 would match any entry of the object and its containers
  if (nameId == 0) return nullptr;
  if (Entry* e = findNamedEntry(nameId)) return e;
  if (Entry* e = findBinding(nameId)) return e;
  if (scope_)
    if (Entry* e = scope_->resolveName(nameId)) return e;
  // the object, then each container up its ownership chain (bounded: a
  // cycle of containers must not hang the engine)
  Thing* last = nullptr;
  int steps = 0;
  for (Thing* t = object_.get(); t && steps < 100000; ++steps) {
    if (Entry* e = t->getMember(nameId, 0)) return e;
    last = t;
    Entry* owner = t->owner();
    t = owner ? owner->container() : nullptr;
  }
  if (last) {
    const bool typeName = last->type() && last->type()->nameId() == nameId;
    const bool ownerName = last->owner() && last->owner()->nameId() == nameId;
    if (typeName || ownerName) {
      if (last->owner()) return last->owner();
      RefPtr<Entry> made(Entry_Of(last));
      // keep the new entry alive as a binding of the context
      bindings_ = BindingList_Push(bindings_, nameId, made.get());
      return made.get();
    }
  }
  if (nameId == kSystemObjectNameId) return System_entry();
  return System_object()->lookupMember(nameId, 0);
}
