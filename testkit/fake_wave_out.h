// Wave-out devices for tests: a manual millisecond clock and the devices the
// test lists, each playing into a clock output that keeps what it played.
// Opens can be refused as busy or fail, and a device can report the bytes
// written to it as its position instead of those played.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sound_output.h"
#include "platform/wave_out.h"

namespace testkit {

// Every format bit of 11025, 22050 and 44100 Hz.
constexpr std::uint32_t kAllWaveFormats = 0xFFF;
constexpr std::uint32_t kMono8WaveFormats = plat::WAVE_FORMAT_1M08 | plat::WAVE_FORMAT_2M08;

class FakeWaveOut {
 public:
  // Installs the clock and an empty device list.
  FakeWaveOut();
  // Puts the program's clock and devices back.
  ~FakeWaveOut();
  FakeWaveOut(const FakeWaveOut&) = delete;
  FakeWaveOut& operator=(const FakeWaveOut&) = delete;

  plat::FakeClock& Clock() { return clock_; }
  // Adds a device and answers its number.
  int AddDevice(const std::string& name, std::uint32_t formats = kAllWaveFormats, std::uint16_t channels = 2,
                std::uint32_t support = plat::WAVECAPS_VOLUME, bool positions_queued = false);
  // Adds the virtual driver's device "QX Virtual Wave Out" (22050 Hz 16-bit
  // mono; its buffers go to the window registered with the driver) and
  // answers its number.
  int AddVirtualDevice();
  // Opens of the device answer `result` (MMSYSERR_ALLOCATED: busy) until set
  // back to MMSYSERR_NOERROR.
  void SetOpenResult(int device, int result);
  // The next `count` opens of the device fail.
  void FailNextOpens(int device, int count);
  plat::ClockSoundOutput& Output(int device);
  // The bytes the device was given to play, in order.
  const std::string& Played(int device);

 private:
  void Publish();

  plat::FakeClock clock_{1000};
  std::deque<plat::ClockSoundOutput> outputs_;
  std::vector<plat::WaveDeviceInfo> devices_;
};

// The 16-bit samples of captured output.
std::vector<std::int16_t> Samples16(const std::string& bytes);

}  // namespace testkit
