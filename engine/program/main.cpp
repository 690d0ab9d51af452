// kestrun: runs a compiled script program. The command line is the
// engine's own ("kestrun [program] [-home folder] ..."); a program named by
// a host path ("kestrun /games/fish/START.ZUL") is run from its folder,
// which becomes drive P:.
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/display/palette_value.h"
#include "engine/foundation/hostfs.h"
#include "engine/media/sound.h"
#include "engine/runtime/mainloop.h"
#include "engine/scene/scene.h"

int main(int argc, char** argv) {
  std::string line = "kestrun";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i == 1 && arg.find('/') != std::string::npos) {
      std::error_code ec;
      const std::filesystem::path host = std::filesystem::absolute(arg, ec);
      if (!ec) {
        plat::DriveMap map = Engine_driveMap();
        map.Map('P', host.parent_path());
        Engine_setDriveMap(map);
        arg = "P:\\" + host.filename().string();
      }
    }
    line += " " + arg;
  }
  Display_registerNatives();
  Scene_registerNatives();
  Media_registerNatives();
  return Kestrun_WinMain(line.c_str());
}
