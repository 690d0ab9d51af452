// The virtual wave driver's client: sound that other programs play through
// the driver's device "QX Virtual Wave Out" reaches the display window buffer
// by buffer (message 1225), waits in a queue of 20 and is read by the
// nameless sound's reader as one more playing sound; each buffer goes back to
// the driver (2150 with 957) at the pace at which it plays, `BufferDelay`
// milliseconds later. Pauses arrive as 1226, the driver asks the position with
// 1227. The driver and the 16-bit support library ("wow32.dll", bound by name
// at first use) are the platform's (platform/virtual_wave.h).
//
// Everything runs on the engine's thread, in the window procedure and the
// wave-out poll.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/media/sndfile.h"

namespace plat {
class Window;
}

// ---- the 16-bit support library ---------------------------------------------

// Each answers 0 (null) and does nothing when the library or its entry point
// is missing.
void* Wow_getVdmPointerFix(std::uint32_t address, std::uint32_t size, int protectedMode);
void Wow_getVdmPointerUnfix(std::uint32_t address);
std::uint32_t Wow_globalAllocLock16(std::uint16_t flags, std::uint32_t size, std::uint16_t* handle);
std::uint32_t Wow_globalUnlockFree16(std::uint32_t address);
std::uint16_t Wow_handle16(void* handle, int type);

// A flat pointer to client memory and the 16:16 address it was fixed from.
struct VdmPointer {
  void* flat = nullptr;
  std::uint32_t address = 0;
  // Null `flat` when the bytes are not there.
  static VdmPointer fix(std::uint32_t address, std::uint32_t size);
  void release();
  bool valid() const { return flat != nullptr; }
};

// ---- the queue ---------------------------------------------------------------

class BufQueue {
 public:
  static constexpr int kEntries = 20;
  struct Entry {
    VdmPointer header;  // the client's 32-byte header; invalid: free
    std::uint32_t consumed = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timed = 0;
    bool inUse() const { return header.valid(); }
  };

  // 1, or 0 when the entry at the queue index is in use.
  int queue(VdmPointer header, bool timed);
  Entry& current() { return entries_[play_]; }
  void advance();
  // Bytes copied from the current entry (which must hold a buffer).
  std::uint32_t copyOut(std::uint8_t* destination, std::uint32_t bytes);
  void releaseDue();
  void releaseEntry(Entry& entry);
  void forgetAll();

  void setReleaseTime(std::uint32_t ms) { releaseTime_ = ms; }
  std::uint32_t releaseTime() const { return releaseTime_; }
  int playIndex() const { return play_; }
  int queueIndex() const { return queue_; }
  int releaseIndex() const { return release_; }
  // Entries read to their end and not handed back yet.
  int awaiting() const { return awaiting_; }
  const Entry& at(int index) const { return entries_[static_cast<std::size_t>(index)]; }
  // The client's buffer length of an entry (0 when it cannot be read).
  static std::uint32_t lengthOf(const Entry& entry);

 private:
  std::array<Entry, kEntries> entries_{};
  int play_ = 0;
  int queue_ = 0;
  int release_ = 0;
  // counted apart: with all 20 read, the release index meets the play index
  int awaiting_ = 0;
  std::uint32_t releaseTime_ = 0;
  std::uint16_t counter_ = 0;
};

BufQueue& ZulOut_queue();

// ---- the driver ---------------------------------------------------------------

// Registers the window with the driver (null unregisters); 1 when it did.
int ZulOut_Enable(plat::Window* window);
// Passes a notice for the client on to the driver.
void ZulOut_Callback(std::uint32_t message, std::intptr_t parameter);
// The message handlers (1225, 1227, 1226).
std::int32_t ZulOut_QueueBuf(std::uintptr_t wParam, std::intptr_t lParam);
std::int32_t ZulOutGetPos(std::uintptr_t wParam, std::intptr_t lParam);
std::int32_t ZulOutPaused(std::uintptr_t wParam, std::intptr_t lParam);

// Whether the scripts want virtual sound (Sound_enableVirtual).
void VirtualWave_setWanted(bool wanted);
bool VirtualWave_wanted();
bool VirtualWave_enabled();
bool VirtualWave_paused();
// Bytes delivered to the mixer since the reader opened.
std::uint32_t VirtualWave_position();
// 1 when a wave-out device named "QX Virtual Wave Out" exists (asked once).
int VirtualWave_Installed();

// ---- the reader -------------------------------------------------------------

// The nameless sound's reader: 22050 Hz 16-bit mono from the queue; it never
// ends.
class SndFileReadVirtual final : public SndFile {
 public:
  SndFileReadVirtual();
  ~SndFileReadVirtual() override;

  void close() override;
  std::uint32_t blockSize() const override { return 0; }
  int bits() const override { return 16; }
  int channels() const override { return 1; }
  // 0, 19 when another virtual reader is open, 16 when the driver cannot be
  // enabled.
  int open(const char* path) override;
  int openOnStream(std::istream*) override { return 0; }
  // Always kSndOk; `bytes` gets what was delivered.
  int read(std::uint8_t* buffer, std::uint32_t& bytes) override;
  int rewind() override;
  int setSegment(std::int32_t, std::int32_t) override { return 0; }
  void addSegment(std::int32_t, std::int32_t, bool) override {}
  void clearSegments() override {}
  const std::vector<SndSegment>& segments() const override;
  void useHeaderScale() override {}
  void useUnitScale() override {}
  void setChannelMode(int) override {}
  int channelMode() const override { return 1; }
  int sampleRate() const override { return 22050; }
  bool atEnd() const override { return false; }
  const SndHeader& header() const override { return header_; }

 private:
  SndHeader header_{};
  bool open_ = false;
};

// Rows of the sound group: wanting virtual sound, the installed conditions,
// the nameless sound.
void VirtualWave_registerNatives();
// The queue's exit handler (once per start-up).
void VirtualWave_startUp();
// Forgets every state (tests).
void VirtualWave_resetForTesting();
