// The wave-out engine: up to four sounds mixed in software into a ring of two
// output buffers that one wave-out device plays in turn. Nothing runs on its
// own: the polled procedure WaveOut_Poll (entered with Callproc_add while
// sounds play) hands finished buffers back to the device, clears the played
// part of the ring and lets every playing sound write its next chunk ahead
// of the play position.
//
// The device itself is the platform's wave-out layer (platform/wave_out.h):
// SDL audio fed from the submitted buffers, a device following the
// millisecond clock when there is no audio, or the test's fake.
#pragma once

#include <cstdint>

class ActiveSound;

// Result codes of the engine, beside the sound-file reader's (kSnd...).
enum WaveOutResult : int {
  kWaveUnavailable = 7,     // no device, or digital sound switched off
  kWaveFormatDiffers = 10,  // another format while other sounds play
  kWaveTableFull = 14,      // four sounds already play
  kWaveOpenFailed = 16,     // the device failed to open (the error is shown)
  kWaveBusy = 19,           // the device is in use elsewhere (not stored)
};

constexpr int kWaveMaxSounds = 4;
constexpr std::uint16_t kWaveNoDevice = 0xFFFF;

// Chooses the device (once at start-up; again after WaveOut_resetForTesting):
// the first one taking 11025 and 22050 Hz mono at 8 and 16 bits that opens,
// else the first taking both 8-bit mono formats; "QX Virtual Wave Out" never.
void WaveOut_Probe();
// The chosen device's number, kWaveNoDevice without one.
int WaveOut_DeviceId();
// 1 when a device was found and the settings allow digital sound.
int WaveOut_SoundAvailable();
// 1 when a device named "QX Virtual Wave Out" exists.
int WaveOut_VirtualInstalled();

void WaveOut_Close();
void WaveOut_StopAll();
void WaveOut_Pause();
void WaveOut_Resume();
int WaveOut_IsStarted();
int WaveOut_IsPaused();

// 0 follow the sounds, 1 mono, 2 stereo; answers 1, or 0 when stereo was
// refused or closed the device.
int WaveOut_SetChannelMode(int mode);
int WaveOut_ChannelMode();

// Percent 0 ... 100 (larger values are ignored).
void WaveOut_SetMasterVolume(int percent);
int WaveOut_MasterVolume();

// The change of the music volume (signed percent) while digital sound plays.
void WaveOut_SetMusicAdjustment(int percent);
int WaveOut_MusicAdjustment();
// Where the music volume lives (the MIDI layer); without them a stored
// value stands in.
using WaveOut_GetMusicVolume = double (*)();
using WaveOut_SetMusicVolume = void (*)(double percent);
void WaveOut_SetMusicHandlers(WaveOut_GetMusicVolume get, WaveOut_SetMusicVolume set);
double WaveOut_StoredMusicVolume();

// The polled procedure ("Checking sound timer"); always answers 1.
int WaveOut_Poll();

// Logs the last wave error under the call's name (and shows it when
// DisplaySoundErrors is "Yes").
void WaveOut_ShowError(const char* callName);

// Bytes of output played (without lead) or the position a new sound starts
// at (with lead), rounded down to whole frames; 64 bits, never beyond what
// was submitted, frozen while paused.
std::uint64_t WaveOut_Position(bool withLead);

// The frame counter the syncing code watches (the display's frame count).
using WaveOut_FrameCounter = std::uint32_t (*)();
void WaveOut_SetFrameCounter(WaveOut_FrameCounter counter);
int WaveOut_IsSyncing();

// The active sounds in mixing order.
int WaveOut_SoundCount();
ActiveSound* WaveOut_SoundAt(int index);

// Forgets everything (closing the device first) so that the next probe
// starts afresh; tests only.
void WaveOut_resetForTesting();
