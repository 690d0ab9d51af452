// Code from outside run against the values group: numbers, quantities and
// units, angles, directions, coordinates and times, with every native bound
// without overloads, so that each sees whatever operands the code left. The
// engine must run the code to its end or end through the fatal path (a
// script error, turned into an exception here), never crash, overrun or
// reach undefined behaviour.
//
// Input: a mode byte, then the code. Even modes take the code as it stands
// (little-endian words); odd modes spell it one byte a word: bytes below
// 0xC0 choose a command, bytes from 0xC0 a variable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/angles.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/timevalue.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

std::span<const RegGroup> Groups() { return testkit::ValueProgramGroups(false); }

const char* const kVariables[] = {"n", "r", "d", "t", "s", "m", "a", "w", "c", "p", "when"};

struct Fixed {
  testkit::EngineProgram program{Groups(), testkit::ValueProgramParents()};
  std::vector<std::uint16_t> commands;
  std::vector<std::uint16_t> names;
};

Fixed& Program() {
  static Fixed f = [] {
    Fixed x;
    for (const RegRow& r : Registration_Values())
      if (r.kind == RegKind::kNative) x.commands.push_back(x.program.Command(r.name));
    for (const char* v : kVariables) x.names.push_back(std::uint16_t(x.program.Name(v)));
    return x;
  }();
  return f;
}

// The variables, on the system object.
void AddVariables() {
  const Fixed& f = Program();
  RefPtr<Thing> values[] = {
      RefPtr<Thing>(NumberValue_NewInteger(7)),
      RefPtr<Thing>(NumberValue_NewReal(-2.5)),
      RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kDistance, 1000)),
      RefPtr<Thing>(UnitQuantity_NewReal(QuantityKind::kDuration, 1.5)),
      RefPtr<Thing>(UnitQuantity_NewInteger(QuantityKind::kSpeed, -2147483647 - 1)),
      RefPtr<Thing>(UnitQuantity_NewReal(QuantityKind::kMass, 1e300)),
      RefPtr<Thing>(AngleValue_New(1.0)),
      RefPtr<Thing>(new DirectionValue(0x6000)),
      RefPtr<Thing>(new Coordinate2D(2147483647, -2147483647 - 1)),
      RefPtr<Thing>(new Coordinate3D(256, -256, 0)),
      RefPtr<Thing>(new TimeValue(0x7FFFFFF0, 999)),
  };
  for (std::size_t k = 0; k < std::size(values); ++k)
    System_AddHook(std::int16_t(f.names[k]), values[k].get(), &Builtins_EmptyRoutine);
}

testkit::FuzzRun& Run() {
  static testkit::FuzzRun run("kf-fuzz-values", &Program().program.Writer());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const Fixed& f = Program();
  Run().Drive().WriteCode(f.program.Writer(),
                          testkit::FuzzCode(std::span(data, size), f.commands, f.names, 0xC0));
  Run().RunMainBoundOnce(Groups(), {}, &AddVariables);
  return 0;
}
