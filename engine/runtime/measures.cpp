/*
 * Turns system measurements into script numbers on the value stack. Commands that take their path
 * from the code stream, or take none, push a new result; those that take text operands from the
 * stack put the result in their place. Return 0 means an operand or a measurement failed.
 */
#include "engine/runtime/measures.h"

#include <limits>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"

namespace {

// Measures beyond the 32-bit range of script integers give its largest value.
NumberValue* Integer(std::uint64_t n) {
  // Compared while still unsigned 64-bit: 8589934592 becomes 2147483647, where a bare cast would
  // keep only the low 32 bits and give 0.
  constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int32_t>::max());
  return NumberValue_NewInteger(std::int32_t(n > kMax ? kMax : n));
}

}  // namespace

std::uint8_t Winsys_TotalMemory(ExecutionContext*) {
  const std::int64_t total = System_totalMemory();
  // A negative total must become 0 first; converted to unsigned, -1 would be huge and come out as
  // 2147483647.
  RefPtr<Thing> n(Integer(total < 0 ? 0 : std::uint64_t(total)));
  return ValueStack_PushObject(n.get());
}

std::uint8_t Winsys_FreeSpaceOfPathOperand(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> n(Integer(System_freeSpace(path.c_str())));
  return ValueStack_PushObject(n.get());
}

std::uint8_t Winsys_FreeSpace(ExecutionContext*) {
  std::string path;
  if (!ScriptText_operand(0, &path)) return 0;
  RefPtr<Thing> n(Integer(System_freeSpace(path.c_str())));
  return ValueStack_ReplaceTop(n.get());
}

std::uint8_t Winsys_DiskUsageRatio(ExecutionContext*) {
  std::string destination;
  std::string source;
  // Source is on top, destination below it. Both are read before the stack changes, and the single
  // result then replaces the two.
  if (!ScriptText_operand(1, &destination) || !ScriptText_operand(0, &source)) return 0;
  RefPtr<Thing> r(NumberValue_NewReal(System_diskUsageRatio(destination.c_str(), source.c_str())));
  return ValueStack_DropAndReplaceTop(r.get());
}

std::uint8_t Winsys_DriveReadSpeedOfPathOperand(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  const std::int64_t speed = System_driveReadSpeed(path.c_str());
  // A message set by now means failure, so no speed is pushed, though the path has already been
  // read from the code.
  if (Engine_currentMessage) return 0;
  RefPtr<Thing> n(Integer(speed < 0 ? 0 : std::uint64_t(speed)));
  return ValueStack_PushObject(n.get());
}

std::uint8_t Winsys_DriveReadSpeed(ExecutionContext*) {
  std::string path;
  if (!ScriptText_operand(0, &path)) return 0;
  const std::int64_t speed = System_driveReadSpeed(path.c_str());
  if (Engine_currentMessage) return 0;
  RefPtr<Thing> n(Integer(speed < 0 ? 0 : std::uint64_t(speed)));
  return ValueStack_ReplaceTop(n.get());
}
