// What a headless window shows of the engine's display: the presented
// pixels as 0xRRGGBB, counted from the display's top-left corner wherever
// the display lies in the window.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window.h"

namespace testkit {

// Opens the engine's display (640 x 480, the default video mode) in the
// window, with the window active and its palette showing; false when the
// mode could not be set.
bool OpenEngineDisplay(plat::HeadlessWindow& window);

class ShownDisplay {
 public:
  // Takes the window's pixels as they are now.
  explicit ShownDisplay(plat::HeadlessWindow& window);
  // 0xFFFFFFFF outside the window.
  std::uint32_t At(int x, int y) const;

 private:
  std::vector<std::uint8_t> rgb_;
  int width_;
  int originX_;
  int originY_;
};

}  // namespace testkit
