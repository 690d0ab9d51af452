// Shared set-up of the foundation's tests: fatal errors become exceptions,
// the main log is kept in memory, settings come from a map, and every test
// starts with fresh arenas.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/foundation/memcache.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/seams.h"

namespace enginetest {

struct FatalError {
  std::string text;
};

inline std::string& Log() {
  static std::string log;
  return log;
}
inline std::map<std::string, std::string>& Settings() {
  static std::map<std::string, std::string> settings;
  return settings;
}

inline void ThrowFatal(const char* text) { throw FatalError{text}; }
inline void KeepLog(std::string_view text) { Log().append(text); }
inline const char* ReadSetting(const char* key) {
  auto it = Settings().find(key);
  return it == Settings().end() ? "" : it->second.c_str();
}

class EngineTest : public ::testing::Test {
 protected:
  // Arena sizes of the test; a negative cache size takes the configured one.
  explicit EngineTest(std::size_t poolBytes = 1 << 20, std::int64_t cacheBytes = 1 << 20)
      : poolBytes_(poolBytes), cacheBytes_(cacheBytes) {}

  void SetUp() override {
    Diag_setFatalHandler(&ThrowFatal);
    ZulLog_setSink(&KeepLog);
    IniSect_setReader(&ReadSetting);
    Log().clear();
    Settings().clear();
    Memory_resetForTesting();
    MemPool::resetForTesting(poolBytes_);
    MemCache::resetForTesting(cacheBytes_);
    MemCache::setCompactEveryAllocation(false);
  }
  void TearDown() override {
    MemPool::resetForTesting(poolBytes_);
    MemCache::resetForTesting(cacheBytes_);
    System_setUsableMemory(-1);
    Diag_setFatalHandler(nullptr);
    ZulLog_setSink(nullptr);
    IniSect_setReader(nullptr);
  }

  std::size_t poolBytes_;
  std::int64_t cacheBytes_;
};

}  // namespace enginetest

// Runs the statement and expects it to end in the fatal error `text`.
#define EXPECT_FATAL(stmt, expected)                               \
  do {                                                             \
    bool kf_thrown = false;                                        \
    try {                                                          \
      stmt;                                                        \
    } catch (const ::enginetest::FatalError& e) {                  \
      kf_thrown = true;                                            \
      EXPECT_EQ(e.text, std::string(expected));                    \
    }                                                              \
    EXPECT_TRUE(kf_thrown) << "no fatal error: " << (expected);    \
  } while (0)

// The same for an assertion failure in a module.
#define EXPECT_ASSERTION(stmt, module)                                                 \
  do {                                                                                 \
    bool kf_thrown = false;                                                            \
    try {                                                                              \
      stmt;                                                                            \
    } catch (const ::enginetest::FatalError& e) {                                      \
      kf_thrown = true;                                                                \
      EXPECT_EQ(e.text.rfind("Assertion failed: line ", 0), 0u) << e.text;             \
      EXPECT_NE(e.text.find(std::string(" in file ") + (module) + "."), std::string::npos) \
          << e.text;                                                                   \
    }                                                                                  \
    EXPECT_TRUE(kf_thrown) << "no assertion in " << (module);                          \
  } while (0)
