// Two natives most tests that run compiled programs need, written once:
//  - a "push argument" native (`PushMadeArg`) reads an int32 operand n and
//    pushes the value made by the n-th maker of `Args()`, so a test can hand
//    the program values of the types the program bound, made while it runs;
//  - a "keep" native (`KeepTop`) keeps a reference to the top value (it stays
//    on the stack) for the test to look at after the run.
// Kept values are held where the collector sees them (a root scanner marks
// them), so a collection during the run never frees a value the test holds.
// Each test binds the routines under the names its own table rows give, e.g.
//   Natives_add("V_Arg", &PushMadeArg); Natives_add("V_Keep", &KeepTop);
// and calls `ResetTestValues()` in its SetUp and TearDown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/interp.h"

namespace enginetest {

using MakeValue = std::function<Thing*()>;

// Makers of the values `PushMadeArg` pushes, by index.
std::vector<MakeValue>& Args();
// Adds a maker; answers its index (the operand of the push native).
std::int32_t AddArg(MakeValue make);

// Values `KeepTop` kept, oldest first (each holds one reference).
const std::vector<Thing*>& Kept();
// The last kept value (nullptr when none).
Thing* LastKept();

std::uint8_t PushMadeArg(ExecutionContext* c);
std::uint8_t KeepTop(ExecutionContext* c);
// Keeps the top value and takes it off the stack.
std::uint8_t PopAndKeep(ExecutionContext* c);
// Pushes the last kept value again.
std::uint8_t PushLastKept(ExecutionContext* c);

// Lets every kept value go and forgets the makers.
void ResetTestValues();

// Writes `value` through the owner's built-in property `id` (its setter
// routine); answers the message the setter left ("" when none, "no
// property" when the property has no setter).
std::string SetBuiltinProperty(Thing* owner, std::int16_t id, Thing* value);

}  // namespace enginetest
