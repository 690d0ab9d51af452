/*
 * Keeps two lists in function-local statics that the natives and the tests share: makers, which
 * PushMadeArg calls by index while a program runs, and kept values, which the keep natives append
 * to. State carries over from test to test until ResetTestValues empties it.
 */
#include "engine/runtime/tests/test_values.h"

#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/refobject.h"

namespace enginetest {
namespace {

// The values kept, in order; each is held through the pool's registry of
// kept words, so that it outlives every collection until the next reset.
std::vector<Thing*>& KeptList() {
  static std::vector<Thing*> kept;
  return kept;
}
std::vector<::Kept<Thing>>& KeptHolders() {
  static std::vector<::Kept<Thing>> holders;
  return holders;
}

}  // namespace

std::vector<MakeValue>& Args() {
  static std::vector<MakeValue> args;
  return args;
}

std::int32_t AddArg(MakeValue make) {
  Args().push_back(std::move(make));
  return static_cast<std::int32_t>(Args().size() - 1);
}

const std::vector<Thing*>& Kept() { return KeptList(); }

Thing* LastKept() { return KeptList().empty() ? nullptr : KeptList().back(); }

std::uint8_t PushMadeArg(ExecutionContext* c) {
  const std::int32_t n = c->reader().readInt32();
  // The sign is tested before the cast, since a negative n would turn into a huge unsigned index.
  // A bad operand answers 1 and pushes nothing.
  if (n < 0 || static_cast<std::size_t>(n) >= Args().size()) return 1;
  RefPtr<Thing> v(Args()[static_cast<std::size_t>(n)]());
  return ValueStack_PushObject(v.get());
}

namespace {

// Adds to both lists together, so the raw pointers the tests read stay backed by a holder.
void Keep(Thing* v) {
  KeptHolders().emplace_back(v);
  KeptList().push_back(v);
}

}  // namespace

std::uint8_t KeepTop(ExecutionContext*) {
  Entry* e = ValueStack_At(0);
  // With no entry at the top a null is kept, so Kept() still grows by one per call.
  Keep(e ? e->value() : nullptr);
  return 0;
}

std::uint8_t PopAndKeep(ExecutionContext*) {
  RefPtr<Thing> v = ValueStack_PopObject();
  Keep(v.get());
  return 0;
}

std::uint8_t PushLastKept(ExecutionContext*) { return ValueStack_PushObject(LastKept()); }

void ResetTestValues() {
  KeptHolders().clear();
  KeptList().clear();
  Args().clear();
}

std::string SetBuiltinProperty(Thing* owner, std::int16_t id, Thing* value) {
  Engine_setCurrentMessage("");
  Entry* e = owner->getBuiltinProperty(id);
  if (!e || !e->routine()) return "no property";
  e->routine()(owner, id, value);
  return Engine_currentMessage ? Engine_currentMessage : "";
}

}  // namespace enginetest
