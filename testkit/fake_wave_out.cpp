/*
 * Each test device is a record in devices_ whose output pointer leads into outputs_, and a change
 * to a record reaches the platform layer when the whole list is published again. The two
 * containers grow together and never shrink, so a device number is an index into both. The
 * platform's current clock points at a member, which is why the destructor takes the devices and
 * then the clock away.
 */
#include "testkit/fake_wave_out.h"

#include "platform/le_bytes.h"
#include "platform/virtual_wave.h"

namespace testkit {

FakeWaveOut::FakeWaveOut() {
  plat::SetCurrentClock(&clock_);
  Publish();
}

FakeWaveOut::~FakeWaveOut() {
  plat::ResetWaveDevices();
  plat::SetCurrentClock(nullptr);
}

void FakeWaveOut::Publish() {
  // The engine's list keeps pointers to our outputs; the open results are
  // read from it, so a change is published the same way.
  plat::SetWaveDevices(devices_);
}

int FakeWaveOut::AddDevice(const std::string& name, std::uint32_t formats, std::uint16_t channels,
                           std::uint32_t support, bool positions_queued) {
  // Growing a deque at its end leaves the earlier elements in place, so output pointers handed out
  // before stay valid.
  outputs_.emplace_back(true);
  plat::WaveDeviceInfo info;
  info.caps.name = name;
  info.caps.formats = formats;
  info.caps.channels = channels;
  info.caps.support = support;
  info.output = &outputs_.back();
  info.positions_queued = positions_queued;
  devices_.push_back(info);
  Publish();
  return static_cast<int>(devices_.size()) - 1;
}

int FakeWaveOut::AddVirtualDevice() {
  const int id = AddDevice(plat::kVirtualDeviceName, plat::WAVE_FORMAT_2M16, 1, 0);
  devices_.back().virtual_driver = true;
  Publish();
  return id;
}

void FakeWaveOut::SetOpenResult(int device, int result) {
  devices_.at(static_cast<std::size_t>(device)).open_result = result;
  Publish();
}

void FakeWaveOut::FailNextOpens(int device, int count) { Output(device).FailNextOpens(count); }

plat::ClockSoundOutput& FakeWaveOut::Output(int device) {
  return outputs_.at(static_cast<std::size_t>(device));
}

const std::string& FakeWaveOut::Played(int device) { return Output(device).Captured(); }

std::vector<std::int16_t> Samples16(const std::string& bytes) {
  // An odd last byte is dropped: 5 bytes give 2 samples, read at offsets 0 and 2.
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = le::S16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2 * i);
  return out;
}

}  // namespace testkit
