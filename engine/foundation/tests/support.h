// Shared set-up of the foundation's tests: every test gets a drive C: of its
// own (a scratch folder with the Windows folder in it) where the engine
// settings file "QX.INI" and the logs live, fatal errors become exceptions,
// message boxes are recorded, and every test starts with fresh arenas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/display.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/logwindow.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/system.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "testkit/tempdir.h"

namespace enginetest {

struct FatalError {
  std::string text;
};

inline void ThrowFatal(const char* text) { throw FatalError{text}; }

// The scratch folder that stands for drive C: during the running test.
inline std::filesystem::path& DriveC() {
  static std::filesystem::path root;
  return root;
}
// A death test's child process works in its parent's folder, so that a
// child that ends without clean-up (exit, a sanitizer's abort) leaves no
// folder behind.
constexpr const char* kDriveCVariable = "KF_ENGINE_TEST_DRIVE_C";

inline std::filesystem::path SettingsFile() { return DriveC() / "WINDOWS" / "QX.INI"; }

// Settings()["KEY"] = "value" writes the key into section Main of the test's
// QX.INI.
struct SettingsWriter {
  struct Key {
    std::string key;
    Key& operator=(const std::string& value) {
      plat::ProfileWriteString("Main", key.c_str(), value.c_str(), SettingsFile());
      return *this;
    }
  };
  Key operator[](const std::string& key) const { return Key{key}; }
};
inline SettingsWriter Settings() { return {}; }

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// What the main log holds now.
inline std::string Log() { return ReadFile(ZulLog_hostPath()); }
// Starts the main log afresh: its next opening empties it.
inline void ClearLog() { Log_resetForTesting(); }

// Makes the memory cache purge removable blocks, oldest first, until `gone`
// answers true or nothing more is purged.
template <class Gone>
void PurgeCacheUntil(Gone gone) {
  std::size_t more = 16;
  MemCacheHandle big(0);
  while (!gone() && more < 4096) {
    big.resize(MemCache::freeInMiddle() + MemCache::freeAtEnd() - MemCache::kHeaderBytes + more);
    more += 64;
  }
}

// Leaves the cache so that its next allocation must make room: the free end
// is filled with blocks that stay, and one of them, `hole` bytes, is freed
// again in the middle. The purge that the next allocation starts then takes
// every removable block (they come to less than the purge goal asks for)
// and the allocation fits into what the hole and the purge gave. A
// removable witness block, purged by that same step, tells that it came.
// The filling goes when the squeeze does.
class CacheSqueeze {
 public:
  explicit CacheSqueeze(std::size_t hole = 64 * 1024) {
    EXPECT_GT(MemCache::purgeGoal(), hole + (64 << 10)) << "the cache is too small to purge everything";
    witness_.resize(16);
    witness_.setRemovable(true);
    MemCacheHandle gap(hole);
    while (MemCache::freeAtEnd() >= MemCache::kHeaderBytes + 8) {
      // one block in its own handle (a handle's word may not move)
      fill_.push_back(std::make_unique<MemCacheHandle>(MemCache::freeAtEnd() - MemCache::kHeaderBytes));
    }
    // `gap` goes here, in the middle
  }
  ~CacheSqueeze() = default;
  CacheSqueeze(const CacheSqueeze&) = delete;
  CacheSqueeze& operator=(const CacheSqueeze&) = delete;
  // Whether the cache has purged since the squeeze was set up.
  bool purged() const { return witness_.word() == 1; }

 private:
  MemCacheHandle witness_;
  std::vector<std::unique_ptr<MemCacheHandle>> fill_;
};

// Makes the cache purge every removable block now (as CacheSqueeze does at
// the next allocation); answers whether it did.
inline bool PurgeCacheNow() {
  const CacheSqueeze squeeze;
  const MemCacheHandle room(64);
  return squeeze.purged();
}

// Sets the engine's display mode and main window for a test.
class FakeDisplay final : public EngineDisplay {
 public:
  int mode = 0;
  void* window = nullptr;
  int currentMode() override { return mode; }
  void* mainWindow() override { return window; }
};

// Puts every diagnostic service back to its start: settings, logs, the log
// window, the fatal path, polled procedures and the profiler. Drive C: is
// the given folder.
inline void ResetServices(const std::filesystem::path& driveC) {
  DriveC() = driveC;
  std::filesystem::create_directories(driveC / "WINDOWS");
  plat::DriveMap map;
  map.Map('C', driveC);
  map.SetCurrent("C:\\");
  Engine_setDriveMap(map);
  IniSect_resetForTesting();
  Log_resetForTesting();
  DefaultHeadlessLogWindow().clear();
  SetLogWindow(nullptr);
  EngineDisplay_set(nullptr);
  Diag_resetForTesting();
  Engine_clearCurrentMessage();
  Callproc_resetForTesting();
  Profile_resetForTesting();
}

class EngineTest : public ::testing::Test {
 protected:
  // Arena sizes of the test; a negative cache size takes the configured one.
  explicit EngineTest(std::size_t poolBytes = 1 << 20, std::int64_t cacheBytes = 1 << 20)
      : poolBytes_(poolBytes), cacheBytes_(cacheBytes) {}

  void SetUp() override {
    const char* inherited = std::getenv(kDriveCVariable);
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && inherited) {
      ResetServices(inherited);
    } else {
      temp_ = std::make_unique<testkit::TempDir>();
      setenv(kDriveCVariable, temp_->Path().c_str(), 1);
      ResetServices(temp_->Path());
    }
    Diag_setFatalHandler(&ThrowFatal);
    plat::SetMessageBoxes(&boxes_);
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
    plat::SetMessageBoxes(nullptr);
    Log_resetForTesting();
    IniSect_resetForTesting();
    Engine_resetDriveMap();
    if (temp_) unsetenv(kDriveCVariable);
    temp_.reset();
    DriveC().clear();
  }

  std::unique_ptr<testkit::TempDir> temp_;
  plat::HeadlessMessageBoxes boxes_;
  std::size_t poolBytes_;
  std::int64_t cacheBytes_;
};

}  // namespace enginetest

// Runs the statement and expects it to end in the fatal error `text`.
#define EXPECT_FATAL(stmt, expected)                            \
  do {                                                          \
    bool kf_thrown = false;                                     \
    try {                                                       \
      stmt;                                                     \
    } catch (const ::enginetest::FatalError& e) {               \
      kf_thrown = true;                                         \
      EXPECT_EQ(e.text, std::string(expected));                 \
    }                                                           \
    EXPECT_TRUE(kf_thrown) << "no fatal error: " << (expected); \
  } while (0)

// The same for an assertion failure in a module.
#define EXPECT_ASSERTION(stmt, module)                                                                \
  do {                                                                                                \
    bool kf_thrown = false;                                                                           \
    try {                                                                                             \
      stmt;                                                                                           \
    } catch (const ::enginetest::FatalError& e) {                                                     \
      kf_thrown = true;                                                                               \
      EXPECT_EQ(e.text.rfind("Assertion failed: line ", 0), 0u) << e.text;                            \
      EXPECT_NE(e.text.find(std::string(" in file ") + (module) + "."), std::string::npos) << e.text; \
    }                                                                                                 \
    EXPECT_TRUE(kf_thrown) << "no assertion in " << (module);                                         \
  } while (0)
