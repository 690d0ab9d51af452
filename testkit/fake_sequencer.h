// A sequencer for tests of the tune protocol: it opens devices and files
// (reading their tempo map for the length), plays nothing, and lets the test
// end a play, fail the next call of an operation, set the output port and
// watch every call in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sequencer.h"

namespace testkit {

class FakeSequencer final : public plat::Sequencer {
 public:
  struct Device {
    bool file = false;
    std::string path;
    std::uint32_t mode = plat::MCI_MODE_STOP;
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    plat::SequencerNotify notify;  // of the play under way
  };

  // Installs itself as the program's sequencer; the destructor puts the
  // synthesizer back.
  FakeSequencer();
  ~FakeSequencer() override;
  FakeSequencer(const FakeSequencer&) = delete;
  FakeSequencer& operator=(const FakeSequencer&) = delete;

  // The next call of the operation ("OpenDevice", "OpenFile", "StatusPort",
  // "StatusMode", "SetTimeFormat", "Play", "Seek", "Pause") answers `error`.
  void FailNext(const std::string& operation, int error) { failures_[operation] = error; }
  void SetPort(std::uint32_t port) { port_ = port; }
  void SetVolumeDevices(int count) { volume_devices_ = count; }
  // Ends the play of the device: it stops at its end and its notice is
  // given `code`.
  void EndPlay(std::uint16_t id, std::uint32_t code = plat::MCI_NOTIFY_SUCCESSFUL);
  // Open devices by id.
  const std::map<std::uint16_t, Device>& Devices() const { return devices_; }
  Device* Find(std::uint16_t id);
  // Every call, e.g. "OpenDevice", "OpenFile C.MID", "Play 2", "Close 2".
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  std::uint32_t Volume(int device) const { return volumes_.at(static_cast<std::size_t>(device)); }
  void SetVolume0(std::uint32_t v) { volumes_[0] = v; }

  int OpenDevice(std::uint16_t* id) override;
  int OpenFile(const std::string& hostPath, std::uint16_t* id) override;
  int Close(std::uint16_t id) override;
  int StatusPort(std::uint16_t id, std::uint32_t* port) override;
  int StatusMode(std::uint16_t id, std::uint32_t* mode) override;
  int StatusLength(std::uint16_t id, std::uint32_t* ms) override;
  int StatusPosition(std::uint16_t id, std::uint32_t* ms) override;
  int SetTimeFormatMs(std::uint16_t id) override;
  int Play(std::uint16_t id, plat::SequencerNotify notify) override;
  int SeekToStart(std::uint16_t id) override;
  int Pause(std::uint16_t id) override;
  int VolumeDevices() override { return volume_devices_; }
  int GetVolume(int device, std::uint32_t* volume) override;
  int SetVolume(int device, std::uint32_t volume) override;

 private:
  int Failure(const std::string& operation);

  std::map<std::string, int> failures_;
  std::map<std::uint16_t, Device> devices_;
  std::vector<std::string> calls_;
  std::uint16_t next_id_ = 1;
  std::uint32_t port_ = plat::kMidiMapperPort;
  int volume_devices_ = 2;
  std::vector<std::uint32_t> volumes_ = std::vector<std::uint32_t>(4, 0xFFFFFFFFu);
};

}  // namespace testkit
