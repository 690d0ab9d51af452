// Shared set-up of the file-layer tests: a drive C: with the path module
// reset, and helpers that write host files below it.
#pragma once

#include <fstream>
#include <string>

#include "engine/foundation/tests/support.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"

namespace enginetest {

class FilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Xf_resetForTesting();
    Xf_setFollowLinks(true);
    Xf_setStatCache(nullptr);
  }
  void TearDown() override {
    Xf_setStatCache(nullptr);
    Xf_setFollowLinks(true);
    Xf_resetForTesting();
    EngineTest::TearDown();
  }
  // Writes a host file below drive C: ("GAME/X.TXT").
  static std::filesystem::path Put(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = DriveC() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }
};

}  // namespace enginetest
