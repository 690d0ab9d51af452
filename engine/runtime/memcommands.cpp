/*
 * Gives scripts access to the memory pool, the cache and the association tables. Most commands
 * forward to one foundation call and return nothing; the two byte counts push a number. Commands
 * that end in Errors_Fatal have no return statement because the program ends there.
 */
#include "engine/runtime/memcommands.h"

#include <limits>

#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"

namespace {

// Saturates instead of wrapping: 3000000000 gives 2147483647, where a plain cast would give
// -1294967296.
std::int32_t Clamp32(std::size_t n) {
  return n > std::size_t(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                   : std::int32_t(n);
}

std::uint8_t PushInteger(std::size_t n) {
  RefPtr<Thing> v(NumberValue_NewInteger(Clamp32(n)));
  return ValueStack_PushObject(v.get());
}

}  // namespace

// Returns through returnNothingYield, unlike the pool and cache checks below, which use
// returnNothing.
std::uint8_t Memory_requestCollection(ExecutionContext* context) {
  MemPool::requestCollection();
  return context->returnNothingYield();
}

std::uint8_t Memory_reportPoolUse(ExecutionContext*) {
  Errors_Fatal("Can't report mempool use in non-debug version");
}

std::uint8_t Memory_dumpCache(ExecutionContext* context) {
  MemCache::dump(true);
  return context->returnNothing();
}

std::uint8_t Memory_reportPoolThings(ExecutionContext*) {
  Errors_Fatal("Can't report mempool things in non-debug version");
}

std::uint8_t Memory_poolFreeBytes(ExecutionContext*) { return PushInteger(MemPool::freeBytes()); }

std::uint8_t Memory_fileHandlesAvailable(ExecutionContext*) {
  Errors_Fatal("Can't get file handles available in non-debug version");
}

std::uint8_t Memory_poolUsedBytes(ExecutionContext*) { return PushInteger(MemPool::usedBytes()); }

std::uint8_t Memory_checkPool(ExecutionContext* context) {
  MemPool::check();
  return context->returnNothing();
}

std::uint8_t Memory_checkCache(ExecutionContext* context) {
  MemCache::check();
  return context->returnNothing();
}

std::uint8_t Memory_provokeFault(ExecutionContext*) {
  Errors_Fatal("Memory access fault provoked by the script");
}

std::uint8_t Memory_setCacheReportThreshold(ExecutionContext* context) {
  // An operand that is not a number leaves the threshold unchanged and returns 0. Otherwise the
  // operand is not dropped here, and the command finishes through returnTop.
  auto* n = ValueStack_Operand<Quantity>(0, Types_number());
  if (!n) return 0;
  MemCache::setReportThreshold(n->toInt());
  return context->returnTop();
}

std::uint8_t Memory_reportTables(ExecutionContext* context) {
  Assoc_report();
  return context->returnNothing();
}
