// The digital sound library of the product's sound and video plug-ins: one
// wave output (a driver) on the program's sound output, sample handles that
// each play a chain of two caller-owned buffers, and one mixer that adds the
// playing samples together.
//
// Everything is polled from the program's one thread: the mixer runs when
// the program asks for a sample's free buffer or status, or calls SndServe;
// it then mixes just enough ahead to keep the output fed. No thread and no
// callback of this library ever touches the caller's state.
//
// A sample plays its buffers in the order they were loaded. A buffer is free
// again once all of it has been heard; a sample that runs out of loaded
// buffers is done once its last frame has been heard, and loading a buffer
// starts it again. The mixer works ahead of what is heard, but a sample
// that starts is heard from the first frame not heard yet (so samples
// started together begin together), and one that is ended or halted falls
// silent from that frame on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sound_output.h"

namespace plat {

struct SndDriver;
struct SndSample;

// The format of a wave output.
struct SndWaveFormat {
  std::uint16_t format_tag = 1;  // 1: PCM, the only one taken
  std::uint16_t channels = 2;
  std::uint32_t samples_per_sec = 22050;
  std::uint32_t avg_bytes_per_sec = 88200;
  std::uint16_t block_align = 4;
  std::uint16_t bits_per_sample = 16;
};

// Results of SndWaveOutOpen.
constexpr int SND_OK = 0;
constexpr int SND_ERR_NOT_STARTED = 1;
constexpr int SND_ERR_BAD_FORMAT = 2;
constexpr int SND_ERR_DEVICE = 3;  // the output cannot be opened (busy, none)

// Preferences (SndSetPreference).
constexpr int SND_PREF_COUNT = 32;
constexpr int SND_PREF_PLAIN_WAVE_OUT = 15;  // 1: plain wave output in place of the direct path

// Sample data types and flags (SndSetSampleType).
constexpr int SND_TYPE_MONO_8 = 0;
constexpr int SND_TYPE_MONO_16 = 1;
constexpr int SND_TYPE_STEREO_8 = 2;
constexpr int SND_TYPE_STEREO_16 = 3;
constexpr unsigned SND_FLAG_SIGNED = 1;  // 8-bit data signed (16-bit data always is)

// Sample states (SndSampleStatus).
constexpr int SND_SAMPLE_FREE = 0;  // not a live handle
constexpr int SND_SAMPLE_DONE = 1;  // nothing left to play
constexpr int SND_SAMPLE_PLAYING = 2;
constexpr int SND_SAMPLE_STOPPED = 3;  // halted; resumes where it stood

constexpr int SND_MAX_VOLUME = 127;

// Start-up and shut-down of the library; counted. Shutting down the last
// start closes every driver still open.
void SndStartup();
void SndShutdown();

// Opens the wave output `device` (0 is the only one) on the program's sound
// output. SND_OK and *driver, or an error with *driver null.
int SndWaveOutOpen(SndDriver** driver, int device, const SndWaveFormat& format);
// Closes it and releases its sample handles.
void SndWaveOutClose(SndDriver* driver);
// The old value; numbers outside 0 to SND_PREF_COUNT - 1 are ignored (0).
int SndSetPreference(int number, int value);
int SndGetPreference(int number);
// The window the output belongs to (kept, for a direct output path).
void SndSetWindowHandle(SndDriver* driver, void* window);
// The format the driver plays.
SoundFormat SndDriverFormat(const SndDriver* driver);

// A new sample handle on the driver (at most 64), or null.
SndSample* SndAllocateSampleHandle(SndDriver* driver);
void SndReleaseSampleHandle(SndSample* sample);
// Back to the defaults: done, no buffers, 16-bit mono, the driver's rate,
// full volume.
void SndInitSample(SndSample* sample);
void SndSetSampleType(SndSample* sample, int type, unsigned flags);
void SndSetSamplePlaybackRate(SndSample* sample, std::int32_t rate);
// 0 to 127; other values are limited to that range.
void SndSetSampleVolume(SndSample* sample, std::int32_t volume);

// Memory for sample buffers (zero-filled), and its release.
void* SndMemAllocLock(std::size_t bytes);
void SndMemFreeLock(void* block);

// -1 when both buffers are loaded, else the index (0 or 1) to load next.
int SndSampleBufferReady(SndSample* sample);
// Loads `bytes` bytes at `data` into buffer `index` and queues it after the
// one playing; a sample that was done starts playing. The caller keeps the
// bytes unchanged until the buffer is free again or the sample ends. An empty
// or refused load (bad index, a loaded buffer) changes nothing.
void SndLoadSampleBuffer(SndSample* sample, int index, const void* data, std::uint32_t bytes);
int SndSampleStatus(SndSample* sample);
// Ends the sample: done, both buffers dropped.
void SndEndSample(SndSample* sample);
// Halts a playing sample / lets a halted one play on.
void SndStopSample(SndSample* sample);
void SndResumeSample(SndSample* sample);

// Mixes what is due into the output. The queries above do it too.
void SndServe(SndDriver* driver);

}  // namespace plat
