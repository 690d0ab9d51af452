#include "testkit/fake_sequencer.h"

#include <filesystem>

#include "platform/midi_file.h"

namespace testkit {

FakeSequencer::FakeSequencer() { plat::SetSequencer(this); }
FakeSequencer::~FakeSequencer() { plat::SetSequencer(nullptr); }

int FakeSequencer::Failure(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return plat::MCIERR_NONE;
  const int e = it->second;
  failures_.erase(it);
  return e;
}

FakeSequencer::Device* FakeSequencer::Find(std::uint16_t id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

int FakeSequencer::OpenDevice(std::uint16_t* id) {
  calls_.push_back("OpenDevice");
  if (const int e = Failure("OpenDevice")) return e;
  *id = next_id_++;
  devices_[*id] = Device{};
  return plat::MCIERR_NONE;
}

int FakeSequencer::OpenFile(const std::string& hostPath, std::uint16_t* id) {
  calls_.push_back("OpenFile " + std::filesystem::path(hostPath).filename().string());
  if (const int e = Failure("OpenFile")) return e;
  plat::MidiTempoMap map;
  const int r = plat::ReadMidiFile(hostPath, &map);
  if (r == 1) return plat::MCIERR_FILE_NOT_FOUND;
  if (r != 0) return plat::MCIERR_INVALID_FILE;
  *id = next_id_++;
  Device d;
  d.file = true;
  d.path = hostPath;
  d.length = static_cast<std::uint32_t>(map.LengthMs());
  devices_[*id] = d;
  return plat::MCIERR_NONE;
}

int FakeSequencer::Close(std::uint16_t id) {
  calls_.push_back("Close " + std::to_string(id));
  return devices_.erase(id) ? plat::MCIERR_NONE : plat::MCIERR_INVALID_DEVICE_ID;
}

int FakeSequencer::StatusPort(std::uint16_t id, std::uint32_t* port) {
  if (const int e = Failure("StatusPort")) return e;
  if (!Find(id)) return plat::MCIERR_INVALID_DEVICE_ID;
  *port = port_;
  return plat::MCIERR_NONE;
}

int FakeSequencer::StatusMode(std::uint16_t id, std::uint32_t* mode) {
  if (const int e = Failure("StatusMode")) return e;
  Device* d = Find(id);
  if (!d) return plat::MCIERR_INVALID_DEVICE_ID;
  *mode = d->mode;
  return plat::MCIERR_NONE;
}

int FakeSequencer::StatusLength(std::uint16_t id, std::uint32_t* ms) {
  Device* d = Find(id);
  if (!d) return plat::MCIERR_INVALID_DEVICE_ID;
  *ms = d->length;
  return plat::MCIERR_NONE;
}

int FakeSequencer::StatusPosition(std::uint16_t id, std::uint32_t* ms) {
  Device* d = Find(id);
  if (!d) return plat::MCIERR_INVALID_DEVICE_ID;
  *ms = d->position;
  return plat::MCIERR_NONE;
}

int FakeSequencer::SetTimeFormatMs(std::uint16_t id) {
  if (const int e = Failure("SetTimeFormat")) return e;
  return Find(id) ? plat::MCIERR_NONE : plat::MCIERR_INVALID_DEVICE_ID;
}

int FakeSequencer::Play(std::uint16_t id, plat::SequencerNotify notify) {
  calls_.push_back("Play " + std::to_string(id));
  if (const int e = Failure("Play")) return e;
  Device* d = Find(id);
  if (!d) return plat::MCIERR_INVALID_DEVICE_ID;
  if (d->notify) d->notify(plat::MCI_NOTIFY_SUPERSEDED, id);
  d->notify = std::move(notify);
  d->mode = plat::MCI_MODE_PLAY;
  return plat::MCIERR_NONE;
}

int FakeSequencer::SeekToStart(std::uint16_t id) {
  calls_.push_back("Seek " + std::to_string(id));
  if (const int e = Failure("Seek")) return e;
  Device* d = Find(id);
  if (!d) return plat::MCIERR_INVALID_DEVICE_ID;
  d->position = 0;
  d->mode = plat::MCI_MODE_STOP;
  return plat::MCIERR_NONE;
}

int FakeSequencer::Pause(std::uint16_t id) {
  calls_.push_back("Pause " + std::to_string(id));
  if (const int e = Failure("Pause")) return e;
  Device* d = Find(id);
  if (!d) return plat::MCIERR_INVALID_DEVICE_ID;
  d->mode = plat::MCI_MODE_PAUSE;
  return plat::MCIERR_NONE;
}

void FakeSequencer::EndPlay(std::uint16_t id, std::uint32_t code) {
  Device* d = Find(id);
  if (!d) return;
  d->mode = plat::MCI_MODE_STOP;
  d->position = d->length;
  plat::SequencerNotify notify = std::move(d->notify);
  d->notify = nullptr;
  if (notify) notify(code, id);
}

int FakeSequencer::GetVolume(int device, std::uint32_t* volume) {
  if (device < 0 || device >= volume_devices_) return plat::MCIERR_INVALID_DEVICE_ID;
  *volume = volumes_.at(static_cast<std::size_t>(device));
  return plat::MCIERR_NONE;
}

int FakeSequencer::SetVolume(int device, std::uint32_t volume) {
  if (device < 0 || device >= volume_devices_) return plat::MCIERR_INVALID_DEVICE_ID;
  volumes_.at(static_cast<std::size_t>(device)) = volume;
  return plat::MCIERR_NONE;
}

}  // namespace testkit
