// Shared set-up of the file-layer tests: a drive C: with the path module
// reset, and helpers that write host files below it.
#pragma once

#include <fstream>
#include <string>

#include "engine/foundation/messages.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/tests/support.h"
#include "engine/foundation/xfcache.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xftemp.h"

namespace enginetest {

class FilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Xf_resetForTesting();
    Xf_setFollowLinks(true);
    XfCache::resetForTesting();
    Xf_setStatCache(nullptr);
    Xf_resetTempForTesting();
    Xf_setFreeSpaceProbe(nullptr);
    Msg_resetForTesting();
  }
  void TearDown() override {
    XfCache::resetForTesting();
    Xf_resetTempForTesting();
    Xf_setFreeSpaceProbe(nullptr);
    Msg_resetForTesting();
    Xf_setStatCache(nullptr);
    Xf_setFollowLinks(true);
    Xf_resetForTesting();
    EngineTest::TearDown();
  }
  // Maps drive D: onto a folder below drive C: and marks it as a disc.
  static std::filesystem::path mapDisc(char letter = 'D') {
    std::filesystem::path root = DriveC() / (std::string("disc_") + letter);
    std::filesystem::create_directories(root);
    plat::DriveMap map = Engine_driveMap();
    map.Map(letter, root);
    map.MarkDisc(letter);
    Engine_setDriveMap(map);
    return root;
  }
  // Writes a host file below a folder.
  static std::filesystem::path putAt(const std::filesystem::path& root, const std::string& rel,
                                     const std::string& bytes) {
    std::filesystem::path p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }
  // Writes a host file below drive C: ("GAME/X.TXT").
  static std::filesystem::path put(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = DriveC() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }
};

}  // namespace enginetest
