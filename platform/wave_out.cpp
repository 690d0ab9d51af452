/*
 * Plays the caller's PCM buffers through a SoundOutput, or hands them to the virtual driver when
 * the handle has a client. A write queues the header with its stream offset; WaveOutService then
 * copies from it, applies the volume, mixes in music and pushes the result. The play position is
 * the bytes pushed less those the output still holds, and the same figure decides when a header is
 * done. Nothing here runs by itself, so WaveOutService has to be called often enough to keep the
 * output supplied. The device list is shared by the whole process.
 */
#include "platform/wave_out.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "platform/le_bytes.h"
#include "platform/virtual_wave.h"

namespace plat {

// State behind one handle. Either out or client is set; with a client, the queue and the byte
// counters stay unused. Otherwise played <= fed <= written holds, and the queue entries lie end to
// end in the stream, because start is the value of written before the entry's own length is added.
struct WaveOut {
  struct Entry {
    WaveHdr* header;
    std::uint64_t start;  // stream offset of its first byte
  };
  SoundOutput* out = nullptr;
  SoundFormat format;
  bool positions_queued = false;
  std::deque<Entry> queue;
  std::uint64_t written = 0;  // bytes of every buffer written since the reset
  std::uint64_t fed = 0;      // bytes pushed to the output since the reset
  bool paused = false;
  // Position reported while paused; a reset during the pause sets it to 0.
  std::uint64_t paused_at = 0;
  std::uint32_t volume = 0xFFFFFFFFu;
  // Scratch for one push, kept so its memory is reused. Volume and music alter this copy, which
  // leaves the caller's buffer as it was.
  std::vector<std::uint8_t> copy;
  VirtualClient* client = nullptr;  // the virtual driver's device
};

namespace {

// Never destroyed: exit handlers of the engine close their output after
// static destructors may have run.
std::vector<WaveDeviceInfo>& DeviceList() {
  static auto* devices = new std::vector<WaveDeviceInfo>;
  return *devices;
}

// Separate from the list being empty, so that an empty list given to SetWaveDevices is not
// refilled with the defaults.
bool g_devices_set = false;

// Builds the default list on first use and again after ResetWaveDevices. The reference is to the
// live list, so changes made through it affect later opens.
std::vector<WaveDeviceInfo>& Devices() {
  auto& devices = DeviceList();
  if (!g_devices_set) {
    g_devices_set = true;
    WaveDeviceInfo info;
    info.caps.name = "Wave output";
    // Sets the twelve format bits, from WAVE_FORMAT_1M08 (0x001) to WAVE_FORMAT_4S16 (0x800).
    info.caps.formats = 0xFFF;
    info.caps.channels = 2;
    info.caps.support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    devices.assign(1, info);
    WaveDeviceInfo virtual_device;
    virtual_device.caps.name = kVirtualDeviceName;
    virtual_device.caps.formats = WAVE_FORMAT_2M16;
    virtual_device.caps.channels = 1;
    virtual_device.virtual_driver = true;
    devices.push_back(virtual_device);
  }
  return devices;
}

// Bytes the output has really played since the reset.
std::uint64_t Played(WaveOut* h) {
  const std::uint64_t queued = h->out->Queued();
  // The min keeps the unsigned difference from wrapping should the output report more queued than
  // was fed; the result is then 0.
  return h->fed - std::min(queued, h->fed);
}

// Scales samples in place, each gain being a fraction of 65535. In stereo, odd samples take the
// right gain, so data must begin on a frame boundary; mono uses the left gain alone.
void ApplyVolume(const WaveOut* h, std::uint8_t* data, std::size_t bytes) {
  if (h->volume == 0xFFFFFFFFu) return;
  const std::uint32_t left = h->volume & 0xFFFF;
  const std::uint32_t right = h->volume >> 16;
  const bool stereo = h->format.channels == 2;
  if (h->format.bits == 16) {
    const std::size_t samples = bytes / 2;
    for (std::size_t i = 0; i < samples; ++i) {
      const std::int32_t v = le::S16(data + 2 * i);
      const std::uint32_t gain = stereo && (i & 1) ? right : left;
      // The product fits 32 bits even at the extreme: -32768 * 65535 = -2147450880. With gain
      // 32768, a sample of 1000 becomes 500; the division rounds toward zero.
      le::Put16(data + 2 * i, static_cast<std::uint16_t>(
                                  static_cast<std::int16_t>(v * static_cast<std::int32_t>(gain) / 65535)));
    }
  } else {
    for (std::size_t i = 0; i < bytes; ++i) {
      // 8-bit samples are unsigned with silence at 128, so they are centred before scaling. With
      // gain 32768, byte 228 becomes 100, then 50, and is stored as 178.
      const std::int32_t v = data[i] - 128;
      const std::uint32_t gain = stereo && (i & 1) ? right : left;
      data[i] = static_cast<std::uint8_t>(v * static_cast<std::int32_t>(gain) / 65535 + 128);
    }
  }
}

}  // namespace

void SetWaveDevices(std::vector<WaveDeviceInfo> devices) {
  g_devices_set = true;
  DeviceList() = std::move(devices);
}

void ResetWaveDevices() {
  g_devices_set = false;
  DeviceList().clear();
}

std::vector<WaveDeviceInfo>& WaveDevices() { return Devices(); }

std::uint32_t WaveOutLeadBytes(const SoundFormat& format) {
  const auto frame = static_cast<std::uint32_t>(format.FrameBytes());
  // At 22050 Hz this gives 2205 frames, or 4410 bytes in 16-bit mono. The lower limit of 1 keeps a
  // rate under 10 from giving a lead of 0, with which nothing would be fed.
  const std::uint32_t frames = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(format.rate) / 10);
  return frames * frame;
}

int WaveOutGetNumDevs() { return static_cast<int>(Devices().size()); }

int WaveOutGetDevCaps(int device, WaveOutCaps* caps) {
  auto& devices = Devices();
  if (device < 0 || device >= static_cast<int>(devices.size())) return MMSYSERR_BADDEVICEID;
  if (!caps) return MMSYSERR_INVALPARAM;
  *caps = devices[static_cast<std::size_t>(device)].caps;
  return MMSYSERR_NOERROR;
}

int WaveOutOpen(WaveOut** handle, int device, const SoundFormat& format) {
  auto& devices = Devices();
  // Past this check the handle is nulled at once, so each later failure leaves the caller with
  // null.
  if (!handle) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (device < 0 || device >= static_cast<int>(devices.size())) return MMSYSERR_BADDEVICEID;
  const WaveDeviceInfo& info = devices[static_cast<std::size_t>(device)];
  // A forced result comes before the format check, so such a device answers the same for a bad
  // format.
  if (info.open_result != MMSYSERR_NOERROR) return info.open_result;
  if (!format.Valid()) return WAVERR_BADFORMAT;
  if (info.virtual_driver) {
    if (!(format == SoundFormat{22050, 1, 16})) return WAVERR_BADFORMAT;
    VirtualClient* client = VirtualClientOpen();
    if (!client) return MMSYSERR_ALLOCATED;
    auto h = std::make_unique<WaveOut>();
    h->format = format;
    h->client = client;
    *handle = h.release();
    return MMSYSERR_NOERROR;
  }
  SoundOutput* out = info.output ? info.output : &CurrentSoundOutput();
  // music playing on its own gives the output over and rides on ours
  if (MusicHoldsOutput(out)) CloseMusicOutput();
  // Tested after the music has let go, as its hold on the output would otherwise count as the
  // device being in use.
  if (out->IsOpen()) return MMSYSERR_ALLOCATED;
  if (!out->Open(format)) return MMSYSERR_ERROR;
  auto h = std::make_unique<WaveOut>();
  h->out = out;
  h->format = format;
  h->positions_queued = info.positions_queued;
  *handle = h.release();
  return MMSYSERR_NOERROR;
}

int WaveOutClose(WaveOut* handle) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (handle->client) {
    const int r = VirtualClientClose(handle->client);
    // On failure the handle stays alive and the caller may try again.
    if (r == MMSYSERR_NOERROR) delete handle;
    return r;
  }
  // Marks buffers that finished since the last service, which could otherwise make the close fail
  // with WAVERR_STILLPLAYING.
  WaveOutService(handle);
  if (!handle->queue.empty()) return WAVERR_STILLPLAYING;
  handle->out->Close();
  delete handle;
  return MMSYSERR_NOERROR;
}

int WaveOutPrepareHeader(WaveOut* handle, WaveHdr* header) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  // A null data pointer is accepted for an empty buffer.
  if (!header || (!header->data && header->length > 0)) return MMSYSERR_INVALPARAM;
  header->flags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

int WaveOutUnprepareHeader(WaveOut* handle, WaveHdr* header) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (header->flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->flags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

int WaveOutWrite(WaveOut* handle, WaveHdr* header) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (!(header->flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  const auto frame = static_cast<std::uint32_t>(handle->format.FrameBytes());
  // Whole frames keep channels and sample bytes aligned where one buffer follows another in the
  // stream.
  if (header->length % frame != 0) return MMSYSERR_INVALPARAM;
  if (handle->client) return VirtualClientWrite(handle->client, header);
  header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
  // The start must be taken before written grows: buffers of 3000 and 2000 bytes get starts 0 and
  // 3000.
  handle->queue.push_back({header, handle->written});
  handle->written += header->length;
  WaveOutService(handle);
  return MMSYSERR_NOERROR;
}

// Feeds first, then retires headers from the front of the queue. While paused it skips the feeding
// but still marks buffers that have been played.
void WaveOutService(WaveOut* handle) {
  if (!handle || handle->client) return;
  if (!handle->paused) {
    // Feed up to a little ahead of what was played.
    const std::uint64_t target = std::min(handle->written, Played(handle) + WaveOutLeadBytes(handle->format));
    for (const auto& entry : handle->queue) {
      if (handle->fed >= target) break;
      const std::uint64_t end = entry.start + entry.header->length;
      // Fully pushed but perhaps not yet played, so it stays queued and is passed over.
      if (end <= handle->fed) continue;
      // Cannot go negative: entries are contiguous and the earlier ones are fully fed by now. With
      // a lead of 4410 and starts 0 and 3000, a first target of 4410 takes 3000 bytes from the
      // first buffer and 1410 from the second; the next feed resumes at offset 1410.
      const std::uint64_t from = handle->fed - entry.start;
      const auto bytes = static_cast<std::size_t>(std::min(end, target) - handle->fed);
      handle->copy.assign(entry.header->data + from, entry.header->data + from + bytes);
      ApplyVolume(handle, handle->copy.data(), bytes);
      // Mixed in after the volume, so the handle's volume does not scale the music.
      MixMusic(handle->copy.data(), bytes, handle->format);
      handle->out->Push(handle->copy.data(), bytes);
      handle->fed += bytes;
    }
  }
  const std::uint64_t played = Played(handle);
  while (!handle->queue.empty()) {
    const auto& entry = handle->queue.front();
    // Buffers finish in order, so the first unfinished one ends the search. An empty buffer is
    // done as soon as the position reaches its start.
    if (entry.start + entry.header->length > played) break;
    entry.header->flags = (entry.header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    handle->queue.pop_front();
  }
}

// Leaves the paused state and the volume alone. The counters go back to 0 together with the
// output's queue, since Played relies on both.
int WaveOutReset(WaveOut* handle) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (handle->client) {
    VirtualClientReset(handle->client);
    return MMSYSERR_NOERROR;
  }
  for (const auto& entry : handle->queue)
    entry.header->flags = (entry.header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
  handle->queue.clear();
  handle->out->Clear();
  handle->written = 0;
  handle->fed = 0;
  handle->paused_at = 0;
  return MMSYSERR_NOERROR;
}

int WaveOutPause(WaveOut* handle) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (handle->paused) return MMSYSERR_NOERROR;
  if (handle->client) {
    handle->paused = true;
    VirtualClientPause(handle->client, true);
    return MMSYSERR_NOERROR;
  }
  WaveOutService(handle);
  handle->out->SetPaused(true);
  // Read after the output has been paused, so that the position stored is the one it stopped at.
  handle->paused_at = handle->positions_queued ? handle->written : Played(handle);
  handle->paused = true;
  return MMSYSERR_NOERROR;
}

int WaveOutRestart(WaveOut* handle) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!handle->paused) return MMSYSERR_NOERROR;
  // Cleared before the service call below, which feeds nothing while it is set.
  handle->paused = false;
  if (handle->client) {
    VirtualClientPause(handle->client, false);
    return MMSYSERR_NOERROR;
  }
  handle->out->SetPaused(false);
  WaveOutService(handle);
  return MMSYSERR_NOERROR;
}

int WaveOutGetPosition(WaveOut* handle, std::uint64_t* bytes) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!bytes) return MMSYSERR_INVALPARAM;
  if (handle->client) {
    *bytes = VirtualClientPosition(handle->client);
    return MMSYSERR_NOERROR;
  }
  if (handle->paused) {
    *bytes = handle->paused_at;
    return MMSYSERR_NOERROR;
  }
  WaveOutService(handle);
  *bytes = handle->positions_queued ? handle->written : std::min(Played(handle), handle->written);
  return MMSYSERR_NOERROR;
}

int WaveOutSetVolume(WaveOut* handle, std::uint32_t volume) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  // Heard from the next push on; bytes already pushed keep the old volume.
  handle->volume = volume;
  return MMSYSERR_NOERROR;
}

int WaveOutGetVolume(WaveOut* handle, std::uint32_t* volume) {
  if (!handle) return MMSYSERR_INVALHANDLE;
  if (!volume) return MMSYSERR_INVALPARAM;
  *volume = handle->volume;
  return MMSYSERR_NOERROR;
}

bool WaveOutGetErrorText(int result, std::string* text) {
  const char* t = nullptr;
  switch (result) {
    case MMSYSERR_NOERROR:
      t = "The specified command was carried out.";
      break;
    case MMSYSERR_ERROR:
      t = "Undefined external error.";
      break;
    case MMSYSERR_BADDEVICEID:
      t = "A device ID has been used that is out of range for your system.";
      break;
    case MMSYSERR_ALLOCATED:
      t = "The specified device is already in use. Wait until it is free, and then try again.";
      break;
    case MMSYSERR_INVALHANDLE:
      t = "The specified device handle is invalid.";
      break;
    case MMSYSERR_NODRIVER:
      t = "There is no driver installed on your system.";
      break;
    case MMSYSERR_NOMEM:
      t = "Unable to allocate or lock memory.";
      break;
    case MMSYSERR_INVALPARAM:
      t = "An invalid parameter was passed to a system function.";
      break;
    case WAVERR_BADFORMAT:
      t = "The specified format is not supported or cannot be translated.";
      break;
    case WAVERR_STILLPLAYING:
      t = "This operation cannot be performed while media data is still playing.";
      break;
    case WAVERR_UNPREPARED:
      t = "The wave header was not prepared.";
      break;
    default:
      return false;
  }
  // A null text is allowed, for a caller that just wants to know whether the code is known.
  if (text) *text = t;
  return true;
}

}  // namespace plat
