// Wave-out devices the way the engine's sound code drives them: devices with
// capabilities, an open device that plays the caller's buffers in the order
// they were written and marks each one done once played, a position in bytes
// played, pause, restart, reset and a volume.
//
// Nothing plays on its own thread here: the caller's buffers stay the
// caller's, and WaveOutService (run from every call below and from the
// engine's poll) copies from them into the program's sound output only a
// little ahead of what it has played, so whatever the caller mixes into a
// written buffer ahead of the play position is still heard. The volume is
// applied to those copies.
//
// The devices are, unless a test sets its own, one device on the program's
// sound output (SDL audio, or without audio the clock output, so positions
// still follow the millisecond clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound_output.h"

namespace plat {

// Result codes.
constexpr int MMSYSERR_NOERROR = 0;
constexpr int MMSYSERR_ERROR = 1;
constexpr int MMSYSERR_BADDEVICEID = 2;
constexpr int MMSYSERR_ALLOCATED = 4;
constexpr int MMSYSERR_INVALHANDLE = 5;
constexpr int MMSYSERR_NODRIVER = 6;
constexpr int MMSYSERR_NOMEM = 7;
constexpr int MMSYSERR_INVALPARAM = 11;
constexpr int WAVERR_BADFORMAT = 32;
constexpr int WAVERR_STILLPLAYING = 33;
constexpr int WAVERR_UNPREPARED = 34;

// Format bits of the capabilities: rate 1 = 11025, 2 = 22050, 4 = 44100 Hz;
// M mono, S stereo; 08 or 16 bits.
constexpr std::uint32_t WAVE_FORMAT_1M08 = 0x001;
constexpr std::uint32_t WAVE_FORMAT_1S08 = 0x002;
constexpr std::uint32_t WAVE_FORMAT_1M16 = 0x004;
constexpr std::uint32_t WAVE_FORMAT_1S16 = 0x008;
constexpr std::uint32_t WAVE_FORMAT_2M08 = 0x010;
constexpr std::uint32_t WAVE_FORMAT_2S08 = 0x020;
constexpr std::uint32_t WAVE_FORMAT_2M16 = 0x040;
constexpr std::uint32_t WAVE_FORMAT_2S16 = 0x080;
constexpr std::uint32_t WAVE_FORMAT_4M08 = 0x100;
constexpr std::uint32_t WAVE_FORMAT_4S08 = 0x200;
constexpr std::uint32_t WAVE_FORMAT_4M16 = 0x400;
constexpr std::uint32_t WAVE_FORMAT_4S16 = 0x800;
constexpr std::uint32_t WAVECAPS_VOLUME = 0x4;
constexpr std::uint32_t WAVECAPS_LRVOLUME = 0x8;

// Header flags.
constexpr std::uint32_t WHDR_DONE = 0x01;
constexpr std::uint32_t WHDR_PREPARED = 0x02;
constexpr std::uint32_t WHDR_INQUEUE = 0x10;

struct WaveOutCaps {
  std::string name;
  std::uint32_t formats = 0;
  std::uint16_t channels = 0;
  std::uint32_t support = 0;
};

// One buffer written to a device; the caller owns it and its bytes.
struct WaveHdr {
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::uint32_t flags = 0;
};

// A device as the system offers it.
struct WaveDeviceInfo {
  WaveOutCaps caps;
  SoundOutput* output = nullptr;  // where it plays (not owned; null: the program's)
  // Opens answer this while nonzero (MMSYSERR_ALLOCATED: in use elsewhere).
  int open_result = MMSYSERR_NOERROR;
  // Its position counts the bytes written to it rather than those played.
  bool positions_queued = false;
  // The virtual driver's device (platform/virtual_wave.h): buffers go to the
  // window registered with the driver; 22050 Hz 16-bit mono only.
  bool virtual_driver = false;
};

// Replaces the system's devices (tests); ResetWaveDevices puts the default
// one back. Devices must not change while one of them is open.
void SetWaveDevices(std::vector<WaveDeviceInfo> devices);
void ResetWaveDevices();
// The device list as it stands, for a test to change open results.
std::vector<WaveDeviceInfo>& WaveDevices();

struct WaveOut;  // an open device

int WaveOutGetNumDevs();
int WaveOutGetDevCaps(int device, WaveOutCaps* caps);
// Opens for PCM of this format; no callback.
int WaveOutOpen(WaveOut** handle, int device, const SoundFormat& format);
// WAVERR_STILLPLAYING while written buffers are not done.
int WaveOutClose(WaveOut* handle);
int WaveOutPrepareHeader(WaveOut* handle, WaveHdr* header);
int WaveOutUnprepareHeader(WaveOut* handle, WaveHdr* header);
int WaveOutWrite(WaveOut* handle, WaveHdr* header);
// Marks every written buffer done, drops what is waiting and sets the
// position back to 0.
int WaveOutReset(WaveOut* handle);
int WaveOutPause(WaveOut* handle);
int WaveOutRestart(WaveOut* handle);
// Bytes played since opening or the last reset (64 bits; never beyond what
// was written; frozen while paused).
int WaveOutGetPosition(WaveOut* handle, std::uint64_t* bytes);
// Low word left, high word right (0xFFFF full).
int WaveOutSetVolume(WaveOut* handle, std::uint32_t volume);
int WaveOutGetVolume(WaveOut* handle, std::uint32_t* volume);
// The text of a result code; false for an unknown one.
bool WaveOutGetErrorText(int result, std::string* text);
// Feeds the output and marks the played buffers done.
void WaveOutService(WaveOut* handle);

// The bytes pushed ahead of the play position at most: a tenth of a second
// of the format (under the engine's own lead of an eighth), whole frames.
std::uint32_t WaveOutLeadBytes(const SoundFormat& format);

}  // namespace plat
