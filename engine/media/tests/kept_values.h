// Values a sound test looks at after its program ran: the native Test_Keep
// takes a reference to the top value (left on the stack), the collector sees
// them, and the test lets them go at its end.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/mempool.h"
#include "engine/runtime/interp.h"

namespace enginetest {

inline std::vector<Thing*>& Kept() {
  static std::vector<Thing*> kept;
  return kept;
}

inline void ScanKept() {
  for (Thing* t : Kept()) MemPool::markWord(t);
}

inline void ForgetKept() {
  for (Thing* t : Kept()) RefObject::release(t);
  Kept().clear();
}

inline std::uint8_t Keep(ExecutionContext*) {
  static bool scanning = false;
  if (!scanning) {
    scanning = true;
    MemPool::addRootScanner(&ScanKept);
  }
  Entry* e = ValueStack_At(0);
  if (e && e->value()) {
    e->value()->addRef();
    Kept().push_back(e->value());
  }
  return 0;
}

}  // namespace enginetest
