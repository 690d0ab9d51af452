// The engine listening to the virtual wave driver, for benchmarks and fuzz
// targets: a fake clock, the driver's device as the only wave-out device, a
// headless display window and the nameless sound's reader open on it.
// Header-only: its user links the engine's media and display layers.
#pragma once

#include <memory>

#include "engine/display/vgawin.h"
#include "engine/media/virtualwave.h"
#include "platform/clock.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"
#include "platform/window.h"

namespace testkit {

struct VirtualWaveWorld {
  VirtualWaveWorld() {
    plat::SetCurrentClock(&clock);
    plat::WaveDeviceInfo device;
    device.caps.name = plat::kVirtualDeviceName;
    device.virtual_driver = true;
    plat::SetWaveDevices({device});
    window.SetDesktop(640, 480);
    VgaWin_SetInstance(&window);
    VgaWin_CurrentModeQuery();
    VirtualWave_setWanted(true);
    reader = std::make_unique<SndFileReadVirtual>();
    reader->open(nullptr);
  }
  ~VirtualWaveWorld() {
    reader.reset();
    VirtualWave_resetForTesting();
    VgaWin_resetForTesting();
    plat::ResetVirtualDriver();
    plat::ResetWaveDevices();
    plat::SetCurrentClock(nullptr);
  }
  VirtualWaveWorld(const VirtualWaveWorld&) = delete;
  VirtualWaveWorld& operator=(const VirtualWaveWorld&) = delete;

  plat::FakeClock clock{1000};
  plat::HeadlessWindow window;
  std::unique_ptr<SndFileReadVirtual> reader;
};

}  // namespace testkit
