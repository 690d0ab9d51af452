// Association tables fed with names from outside: a run of insertions,
// lookups and removals must agree with a plain map and keep the pool and the
// cache consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "engine/foundation/assoc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/mempool.h"
#include "testkit/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kReady = [] {
    Diag_setFatalHandler([](const char*) { __builtin_trap(); });
    // the tables' reports go to a main log on a drive of the fuzzer's own
    testkit::MapScratchDrive("kf-fuzz");
    MemPool::resetForTesting(4 << 20);
    MemCache::resetForTesting(4 << 20);
    return true;
  }();
  (void)kReady;
  Assoc* t = new Assoc(31, "fuzz");
  std::map<std::string, std::int32_t> model;
  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::uint8_t op = data[i];
    const std::size_t len = std::min<std::size_t>(data[i + 1] % 48, size - i - 2);
    std::string key(reinterpret_cast<const char*>(data + i + 2), len);
    key = key.c_str();
    i += 2 + len;
    const std::int32_t v = op >> 2;
    switch (op & 3) {
      case 0:
        if (model.size() < 24 || model.count(key)) {
          AssocCursor c = t->find(key.c_str());
          c.setValue(v);
          if (v)
            model[key] = v;
          else
            model.erase(key);
        }
        break;
      case 1: {
        AssocCursor c = t->find(key.c_str());
        auto it = model.find(key);
        if (c.value() != (it == model.end() ? 0 : it->second)) __builtin_trap();
        break;
      }
      case 2:
        if (t->contains(key.c_str()) != (model.count(key) != 0)) __builtin_trap();
        break;
      default:
        if (model.count(key)) {
          AssocCursor c = t->find(key.c_str());
          c.setValue(0);
          model.erase(key);
        }
        break;
    }
    if (t->entries() != static_cast<int>(model.size())) __builtin_trap();
  }
  MemCache::check();
  delete t;
  MemPool::check();
  return 0;
}
