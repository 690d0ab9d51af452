// The wave-out engine's state, shared by waveout.cpp and activesound.cpp
// only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/media/activesound.h"
#include "engine/media/waveout.h"
#include "platform/wave_out.h"

// State behind a single instance, reached through WaveOut_engine(). Stream positions such as
// cleared, writeLimit and pausedPosition are 64-bit byte counts in the output format, not offsets
// into the ring.
struct WaveOutEngine {
  static constexpr std::uint32_t kFullBuffer = 32768;
  static constexpr std::uint32_t kMinChunk = 512;

  // The device record.
  plat::WaveOutCaps caps;
  bool probed = false;
  bool can16 = false;
  bool canVolume = false;
  bool canStereo = false;
  bool highMemory = false;
  bool closeWhenIdle = true;
  // The QuickTime switch is on: the device stays open when the last sound stops.
  bool keepDeviceOpen = false;
  bool virtualInstalled = false;
  std::uint16_t deviceId = kWaveNoDevice;
  // While this is set, savedMusic holds the volume that restoreMusic() goes back to.
  bool musicLowered = false;
  double savedMusic = 100;

  // The engine's state.
  plat::WaveOut* handle = nullptr;
  bool started = false;
  ActiveSound::Format out;
  std::uint8_t silence = 0;
  std::uint32_t bufferSize = kFullBuffer;
  // hdr points into these vectors, so they must not be resized while the device holds a buffer.
  std::array<std::vector<std::uint8_t>, 2> ring;
  std::array<plat::WaveHdr, 2> hdr{};
  // submit() clears the mark once a header is prepared; the poll sets it when the buffer comes
  // back. closeDevice() unprepares the buffers not marked free.
  std::array<bool, 2> isFree{true, true};
  bool ringPrepared = false;
  int next = 0;
  std::uint64_t submissions = 0;
  std::uint32_t submitStart = 0;
  std::uint64_t cleared = 0;
  // The poll moves this by as much as cleared, so the limit set by openFor() stays one whole ring
  // ahead of it.
  std::uint64_t writeLimit = 0;
  bool paused = false;
  std::uint32_t pausedAt = 0;
  std::uint64_t pausedPosition = 0;
  int channelMode = 0;
  std::uint32_t savedVolume = 0xFFFFFFFFu;
  std::uint32_t volume = 0xFFFFFFFFu;
  int lastError = 0;
  // Until this is set, position() answers 0 unless lowPrecision is on.
  bool positionsKnown = false;
  bool positionsFromClock = false;
  bool lowPrecision = false;
  bool force8Read = false;
  bool force8 = false;
  bool enableRead = false;
  bool enabled = true;
  bool displayErrorsRead = false;
  bool displayErrors = false;
  // Plain pointers in mixing order; removing a sound here does not delete it.
  std::vector<ActiveSound*> table;

  // Syncing.
  bool syncing = false;
  bool syncFirstPoll = true;
  std::uint32_t syncStartFrame = 0;
  std::uint32_t syncFrame = 0;
  std::uint32_t syncLastPoll = 0;
  // The longest gap between polls in milliseconds, indexed by frame number modulo 3.
  std::array<std::uint32_t, 3> syncSlots{};

  // The immediate sound's capture of the ring beneath it.
  std::array<std::vector<std::uint8_t>, 2> capture;
  // Counted back from the immediate sound's write position: the capture covers the last captured
  // bytes before writePosition().
  std::uint64_t captured = 0;
  bool capturing = false;

  int musicAdjustment = 0;
  WaveOut_GetMusicVolume getMusic = nullptr;
  WaveOut_SetMusicVolume setMusic = nullptr;
  double storedMusic = 100;
  WaveOut_FrameCounter frameCounter = nullptr;
  bool exitHandlerAdded = false;

  bool outputIs8() const { return out.bitsPerSample == 8; }
  std::uint64_t devicePosition();
  std::uint64_t position(bool withLead);
  int openFor(ActiveSound* sound);
  int openDevice(ActiveSound* sound);
  void closeDevice();
  void fillRing(std::uint8_t byte);
  void setDeviceVolume(bool forced);
  void submit(int index);
  void addToTable(ActiveSound* sound);
  void removeFromTable(ActiveSound* sound);
  // A sound of the table has become immediate: the others lose the flag.
  void takeImmediate(ActiveSound* sound);
  void startCapture();
  void endCapture();
  void restoreMusic();
  void lowerMusic();
  std::uint32_t frameNow() const;
  bool soundAvailable();
  void readPositionSettings();
};

WaveOutEngine& WaveOut_engine();
