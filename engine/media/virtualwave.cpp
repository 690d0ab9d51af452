/*
 * Feeds wave buffers that a driver passes in by window message to the sound engine, as if they
 * were read from a sound file. Opening a reader registers the display window; the message handlers
 * then put buffer headers into a ring, and read() copies the samples out. A buffer that has been
 * read keeps its slot until its playing time is over, and only then is it marked done and handed
 * back, which paces the client. Handlers, reader and script natives share one Driver record and
 * one queue, so a single reader can be open at a time. Client memory is reached through a support
 * library bound at first use.
 */
#include "engine/media/virtualwave.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/settings.h"
#include "engine/media/sound.h"
#include "engine/media/waveout.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"

namespace {

// ---- the 16-bit support binding ----

struct Wow {
  // Set before the load is attempted, so a missing library is looked for once and not at every
  // call.
  bool tried = false;
  void* library = nullptr;
  plat::WowGetVdmPointerFixFn fix = nullptr;
  plat::WowGetVdmPointerUnfixFn unfix = nullptr;
  plat::WowGlobalAllocLock16Fn alloc = nullptr;
  plat::WowGlobalUnlockFree16Fn free = nullptr;
  plat::WowHandle16Fn handle16 = nullptr;
};

Wow& W() {
  static Wow wow;
  return wow;
}

// Drops the library and every entry point but keeps `tried`, so a wrapper called after this exit
// handler finds null pointers and answers 0 instead of loading the library again.
void FreeWow(void*) {
  Wow& w = W();
  if (w.library) plat::WowFreeLibrary(w.library);
  const bool tried = w.tried;
  w = Wow{};
  w.tried = tried;
}

template <class Fn>
Fn Entry(void* library, const char* name) {
  return reinterpret_cast<Fn>(plat::WowGetProcAddress(library, name));
}

// Each entry point is looked up by itself and may stay null on its own, which is why every wrapper
// tests the one it calls and not the library.
Wow& Bound() {
  Wow& w = W();
  if (!w.tried) {
    w.tried = true;
    w.library = plat::WowLoadLibrary(plat::kWowLibraryName);
    if (w.library) {
      Diag_addExitHandler(&FreeWow, nullptr, 10);
      w.fix = Entry<plat::WowGetVdmPointerFixFn>(w.library, "WOWGetVDMPointerFix");
      w.unfix = Entry<plat::WowGetVdmPointerUnfixFn>(w.library, "WOWGetVDMPointerUnfix");
      w.alloc = Entry<plat::WowGlobalAllocLock16Fn>(w.library, "WOWGlobalAllocLock16");
      w.free = Entry<plat::WowGlobalUnlockFree16Fn>(w.library, "WOWGlobalUnlockFree16");
      w.handle16 = Entry<plat::WowHandle16Fn>(w.library, "WOWHandle16");
    }
  }
  return w;
}

// ---- the driver state ----

struct Driver {
  bool wanted = false;
  bool enabled = false;
  // Both pause flags are set together by ZulOutPaused: this one makes read() deliver silence, the
  // other adds arriving buffers to `pausedBytes`.
  bool pausedRead = false;
  bool pausedCount = false;
  std::uint32_t pauseStart = 0;
  std::uint64_t pauseSilence = 0;  // bytes of silence given since then
  std::uint64_t queuedBytes = 0;
  std::uint64_t pausedBytes = 0;
  // True until a buffer arrives after enabling or forgetting; that buffer starts the release
  // clock.
  bool firstBuffer = true;
  // Counts queued samples only, not the silence of a pause. At 44100 bytes a second the 32 bits
  // wrap after about 27 hours of sound.
  std::uint32_t position = 0;
  // Reads that found no buffer, gathered so that the trace gets one line when sound comes back
  // instead of one for each read.
  std::uint32_t emptyReads = 0;
  // -1 until the devices have been asked, then 0 or 1.
  int installed = -1;
  bool readerOpen = false;
  bool traceRead = false;
  bool trace = false;
  bool hooksAdded = false;
  bool delayRead = false;
  std::uint32_t bufferDelay = 0;
  bool exitHandlerAdded = false;
};

Driver& V() {
  static Driver driver;
  return driver;
}

BufQueue& Q() {
  static BufQueue queue;
  return queue;
}

void Append(std::string& line, const char* text) { line += text; }
template <class Number>
void Append(std::string& line, Number n) {
  line += std::to_string(n);
}

// One trace line of its parts, put together only while tracing.
template <class... Parts>
void Trace(const Parts&... parts) {
  // Only the building of the line is saved here: the arguments are evaluated by the caller even
  // with tracing off, so they must have no needed side effects.
  if (!V().trace) return;
  std::string line = "ZUL: ";
  (Append(line, parts), ...);
  line += '\n';
  ZulLog_write(line);
}

// Sends one message through a driver opened for it; false when it cannot be
// opened.
bool SendToDriver(std::uint32_t message, std::intptr_t param1, std::intptr_t param2) {
  plat::DriverHandle* d = plat::OpenDriver(plat::kVirtualDriverName, nullptr, 0);
  if (!d) return false;
  plat::SendDriverMessage(d, message, param1, param2);
  plat::CloseDriver(d);
  return true;
}

std::uint32_t BufferDelay() {
  Driver& v = V();
  if (!v.delayRead) {
    v.delayRead = true;
    const char* text = IniSect_read("BufferDelay");
    // whole milliseconds; anything else counts as none
    std::uint32_t ms = 0;
    if (text && *text) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(text, &end, 10);
      // The whole text must be a number: "250" gives 250, while "250ms" stops at the m and "60001"
      // is over the limit, so both give 0.
      if (end && *end == '\0' && n <= 60000) ms = static_cast<std::uint32_t>(n);
    }
    v.bufferDelay = ms;
  }
  return v.bufferDelay;
}

// The client's 32-byte header of a queued buffer.
std::uint8_t* HeaderBytes(const BufQueue::Entry& e) { return static_cast<std::uint8_t*>(e.header.flat); }

void ForgetAtExit(void*) { Q().forgetAll(); }

}  // namespace

// ---- the wrappers ----

void* Wow_getVdmPointerFix(std::uint32_t address, std::uint32_t size, int protectedMode) {
  Wow& w = Bound();
  return w.fix ? w.fix(address, size, protectedMode) : nullptr;
}

void Wow_getVdmPointerUnfix(std::uint32_t address) {
  Wow& w = Bound();
  if (w.unfix) w.unfix(address);
}

std::uint32_t Wow_globalAllocLock16(std::uint16_t flags, std::uint32_t size, std::uint16_t* handle) {
  Wow& w = Bound();
  if (!w.alloc) {
    // Cleared so that the caller does not take a stale value for a handle.
    if (handle) *handle = 0;
    return 0;
  }
  return w.alloc(flags, size, handle);
}

std::uint32_t Wow_globalUnlockFree16(std::uint32_t address) {
  Wow& w = Bound();
  return w.free ? w.free(address) : 0;
}

std::uint16_t Wow_handle16(void* handle, int type) {
  Wow& w = Bound();
  return w.handle16 ? w.handle16(handle, type) : 0;
}

// Address 0 gives an invalid pointer without a call to the library. A valid result must be
// released once; copies share the same fix, so only one of them may release it.
VdmPointer VdmPointer::fix(std::uint32_t address, std::uint32_t size) {
  VdmPointer p;
  p.address = address;
  p.flat = address ? Wow_getVdmPointerFix(address, size, 1) : nullptr;
  return p;
}

void VdmPointer::release() {
  // A fix that failed has nothing to undo, and clearing both fields makes a second release of the
  // same object harmless.
  if (flat) Wow_getVdmPointerUnfix(address);
  flat = nullptr;
  address = 0;
}

// ---- the queue ----

std::uint32_t BufQueue::lengthOf(const Entry& e) {
  // Read from the client's header at each call, not remembered, so the value can differ between
  // two calls.
  return e.inUse() ? le::U32(HeaderBytes(e) + plat::kWaveHdr16Length) : 0;
}

// On 1 the entry takes over the fixed header and will unfix it; on 0 the caller still owns it.
int BufQueue::queue(VdmPointer header, bool timed) {
  Entry& e = entries_[static_cast<std::size_t>(queue_)];
  // A slot becomes free only in releaseEntry, so buffers already read but not yet handed back
  // count towards the 20.
  if (e.inUse()) return 0;
  e.header = header;
  e.consumed = 0;
  e.sequence = counter_++;
  e.timed = timed ? 1 : 0;
  queue_ = (queue_ + 1) % kEntries;
  return 1;
}

// The entry stays in use after this; it only joins those that releaseDue may hand back.
void BufQueue::advance() {
  if (!current().inUse()) return;
  play_ = (play_ + 1) % kEntries;
  ++awaiting_;
}

std::uint32_t BufQueue::copyOut(std::uint8_t* destination, std::uint32_t bytes) {
  Entry& e = current();
  DIAG_ASSERT(e.inUse(), "bufqueue");
  const std::uint32_t length = lengthOf(e);
  // The inner min keeps the subtraction from wrapping if the length has shrunk below what was
  // consumed. With length 1000, 800 consumed and 512 wanted, 200 bytes are copied.
  const std::uint32_t k = std::min(bytes, length - std::min(e.consumed, length));
  if (k == 0) return 0;
  // The samples are fixed only for the length of the copy, and from the start of the buffer, since
  // `consumed` is an offset from there.
  VdmPointer data = VdmPointer::fix(le::U32(HeaderBytes(e) + plat::kWaveHdr16Data), length);
  if (!data.valid()) {
    // the samples are gone (the client took them back): the buffer counts
    // as played
    e.consumed = length;
    return 0;
  }
  std::memcpy(destination, static_cast<const std::uint8_t*>(data.flat) + e.consumed, k);
  e.consumed += k;
  data.release();
  return k;
}

// The order matters: the done flag goes into the header while it is still mapped, the notice needs
// the address that release() clears, and the slot is emptied last.
void BufQueue::releaseEntry(Entry& e) {
  if (!e.inUse()) return;
  std::uint8_t* h = HeaderBytes(e);
  le::Put32(h + plat::kWaveHdr16Flags, le::U32(h + plat::kWaveHdr16Flags) | plat::WHDR_DONE);
  ZulOut_Callback(plat::MM_WOM_DONE, static_cast<std::intptr_t>(e.header.address));
  e.header.release();
  e = Entry{};
}

// Hands buffers back in the order they were read. Each due time is built on the one before and not
// on the current time, so a late call does not push later buffers back. With no delay and a
// release time of 5000, two buffers of 4410 bytes fall due at 5100 and 5200.
void BufQueue::releaseDue() {
  const std::uint32_t delay = BufferDelay();
  const std::uint32_t now = Timer_now();
  // at most one pass round the ring
  while (awaiting_ > 0) {
    Entry& e = entries_[static_cast<std::size_t>(release_)];
    std::uint32_t due = releaseTime_;
    if (e.inUse()) {
      const std::uint32_t length = lengthOf(e);
      if (e.timed) {
        // 44100 bytes a second (22050 Hz, 16-bit mono), in 64 bits
        due = releaseTime_ + static_cast<std::uint32_t>(std::uint64_t{length} * 1000 / 44100) + delay;
        // The signed difference stays right when the millisecond clock wraps: now 5 and due
        // 0xFFFFFFF0 give 21, which is past due. The first buffer not yet due stops the loop, so
        // none behind it overtakes.
        if (e.consumed < length || static_cast<std::int32_t>(now - due) < 0) break;
      }
      // An entry that is not timed gets here at once and leaves the release time as it was.
      releaseEntry(e);
    }
    release_ = (release_ + 1) % kEntries;
    --awaiting_;
    releaseTime_ = due;
  }
  // buffers still waiting are looked at again at every frame's tick
  if (awaiting_ > 0) plat::NoteDueIn(0);
}

void BufQueue::forgetAll() {
  for (int i = play_, n = 0; n < kEntries && i != queue_; i = (i + 1) % kEntries, ++n)
    releaseEntry(entries_[static_cast<std::size_t>(i)]);
  // those read and waiting for their time go back too (and a full ring,
  // whose play index meets the queue index)
  for (Entry& e : entries_) releaseEntry(e);
  play_ = queue_ = release_ = awaiting_ = 0;
  releaseTime_ = 0;
}

BufQueue& ZulOut_queue() { return Q(); }

// ---- the driver ----

int ZulOut_Enable(plat::Window* window) {
  Driver& v = V();
  Trace("Entering ZulOut_Enable...");
  // Enabling needs the scripts' wish, but unregistering is still let through while enabled, so a
  // reader opened earlier can close after the wish was withdrawn.
  if (!v.wanted && (window || !v.enabled)) return 0;
  const std::uint16_t handle = window ? Wow_handle16(window, plat::kWowTypeWindow) : 0;
  Trace("ZulOut_Enable ", handle);
  if (!VirtualWave_Installed()) {
    Trace("Virtual driver is not installed! : ", plat::kVirtualDeviceName);
    return 0;
  }
  if (window && handle == 0) {
    // without the support library the driver could not find the window
    Trace("No 16-bit window handle: ", plat::kWowLibraryName);
    return 0;
  }
  if (!SendToDriver(plat::kDrvRegisterWindow, handle, 0)) {
    Trace("Failed to open virtual driver: ", plat::kVirtualDriverName);
    return 0;
  }
  // Reached only once the message has been sent; open() tests this flag and not the return value.
  v.enabled = window != nullptr;
  if (v.enabled) {
    // The totals cover one enabled period and are traced when it ends.
    v.queuedBytes = 0;
    v.pausedBytes = 0;
    v.firstBuffer = true;
  } else {
    Trace(" -- Total Output bytes: ", v.queuedBytes, " (", v.pausedBytes, " paused)");
  }
  return 1;
}

void ZulOut_Callback(std::uint32_t message, std::intptr_t parameter) {
  Trace("ZulOut_Callback -- msg: ", message, ", param: ", parameter);
  SendToDriver(plat::kDrvNotifyClient, static_cast<std::intptr_t>(message), parameter);
}

std::int32_t ZulOut_QueueBuf(std::uintptr_t, std::intptr_t lParam) {
  Driver& v = V();
  const auto address = static_cast<std::uint32_t>(lParam);
  // A zero address is the request to give everything back; the next buffer then starts the release
  // clock anew.
  if (address == 0) {
    Trace("ZulOut_QueueBuf -- forget buffers");
    Q().forgetAll();
    Trace("  --- done forgetting!");
    v.firstBuffer = true;
    return 1;
  }
  if (v.firstBuffer) {
    // Without this the first due time would be reckoned from 0 or from an old buffer, not from
    // when the sound began.
    Q().setReleaseTime(Timer_now());
    v.firstBuffer = false;
  }
  VdmPointer header = VdmPointer::fix(address, plat::kWaveHdr16Bytes);
  if (!header.valid()) return 1;  // no header there: nothing to queue or hand back
  const std::uint32_t length = le::U32(static_cast<std::uint8_t*>(header.flat) + plat::kWaveHdr16Length);
  Trace("ZulOut_QueueBuf -- BufSize: ", length);
  // Counted before the buffer is accepted, so the totals include refused ones.
  if (v.pausedCount) v.pausedBytes += length;
  v.queuedBytes += length;
  // samples that are not all there are never queued
  VdmPointer data =
      VdmPointer::fix(le::U32(static_cast<std::uint8_t*>(header.flat) + plat::kWaveHdr16Data), length);
  // The samples are fixed here only to see that they exist; copyOut fixes them again when they are
  // read. An empty buffer needs no samples and is queued, and read() steps over it.
  const bool whole = length == 0 || data.valid();
  data.release();
  BufQueue::Entry refused;
  // A copy of the same fix, not a second one. If the queue accepts the header this copy is simply
  // dropped, and only a refused one is released.
  refused.header = header;
  if (!whole || !Q().queue(header, true)) {
    // handed back at once instead of being lost to the client
    Q().releaseEntry(refused);
  }
  return 1;
}

std::int32_t ZulOutGetPos(std::uintptr_t, std::intptr_t) {
  Trace("ZulOutGetPos -- returns: ", V().position);
  return static_cast<std::int32_t>(V().position);
}

std::int32_t ZulOutPaused(std::uintptr_t wParam, std::intptr_t) {
  Driver& v = V();
  const bool paused = wParam != 0;
  Trace("ZulOutPaused -- ", wParam);
  v.pausedRead = v.pausedCount = paused;
  // Start time and silence given are reset together, because read() works out what is owed from
  // the pair.
  if (paused) {
    v.pauseStart = Timer_now();
    v.pauseSilence = 0;
  } else {
    // The release clock starts again from now; otherwise the time spent paused would count as
    // playing time and the next buffers would be handed back too early.
    Q().setReleaseTime(Timer_now());
  }
  return 1;
}

void VirtualWave_setWanted(bool wanted) { V().wanted = wanted; }
bool VirtualWave_wanted() { return V().wanted; }
bool VirtualWave_enabled() { return V().enabled; }
bool VirtualWave_paused() { return V().pausedRead; }
std::uint32_t VirtualWave_position() { return V().position; }

int VirtualWave_Installed() {
  Driver& v = V();
  // The device list is walked once and the answer kept, so a device that appears later is not
  // noticed.
  if (v.installed < 0) {
    v.installed = 0;
    const int n = plat::WaveOutGetNumDevs();
    for (int id = 0; id < n; ++id) {
      plat::WaveOutCaps caps;
      if (plat::WaveOutGetDevCaps(id, &caps) == plat::MMSYSERR_NOERROR &&
          caps.name == plat::kVirtualDeviceName) {
        v.installed = 1;
        break;
      }
    }
  }
  return v.installed;
}

// ---- the reader ----

SndFileReadVirtual::SndFileReadVirtual() {
  std::memset(static_cast<void*>(&header_), 0, sizeof header_);
  Driver& v = V();
  // The first reader settles whether tracing is on; until then Trace writes nothing.
  if (!v.traceRead) {
    v.traceRead = true;
    v.trace = IniSect_isYes(IniSect_read("VirtualSoundLog"));
  }
  // The handlers are added once and stay when the reader goes; they work on the shared state and
  // hold no reader.
  if (!v.hooksAdded) {
    v.hooksAdded = true;
    MsgHook_Add(plat::kZulOutQueueBuf, &ZulOut_QueueBuf);
    MsgHook_Add(plat::kZulOutGetPos, &ZulOutGetPos);
    MsgHook_Add(plat::kZulOutPaused, &ZulOutPaused);
  }
  Trace("SndFileReadVirtual constructor");
}

SndFileReadVirtual::~SndFileReadVirtual() {
  close();
  Trace("SndFileReadVirtual destructor");
}

void SndFileReadVirtual::close() {
  Trace("SndFileReadVirtual::close()");
  // Only the reader that opened the driver unregisters it. One refused as busy can be destroyed
  // without cutting off the reader in use.
  if (!open_) return;
  ZulOut_Enable(nullptr);
  open_ = false;
  V().readerOpen = false;
}

// The path is ignored. The busy test comes before the position is reset, so a refused reader does
// not disturb the one that is open.
int SndFileReadVirtual::open(const char*) {
  Driver& v = V();
  Trace("SndFileReadVirtual::open()");
  if (open_) return 0;
  if (v.readerOpen) return kWaveBusy;
  v.position = 0;
  ZulOut_Enable(VgaWin_Window());
  if (!v.enabled) return kWaveOpenFailed;
  open_ = true;
  v.readerOpen = true;
  return 0;
}

int SndFileReadVirtual::rewind() {
  Trace("SndFileReadVirtual::rewind()");
  return 0;
}

const std::vector<SndSegment>& SndFileReadVirtual::segments() const {
  static const std::vector<SndSegment> none;
  return none;
}

int SndFileReadVirtual::read(std::uint8_t* buffer, std::uint32_t& bytes) {
  Driver& v = V();
  if (!v.enabled) {
    // No bytes with kSndOk means nothing to play just now, not the end of the sound.
    bytes = 0;
    return kSndOk;
  }
  BufQueue& q = Q();
  // Done before the pause and empty cases return, since buffers read earlier fall due by the clock
  // even when this call reads none.
  q.releaseDue();
  if (v.pausedRead) {
    // silence for the time paused, in whole samples and 64 bits, counted
    // from the pause on so that it keeps to the clock over many reads
    const std::uint64_t elapsed = static_cast<std::uint32_t>(Timer_now() - v.pauseStart);
    // After 33 ms this is 44100 * 33 / 1000 = 1455, made even to 1454, as half a 16-bit sample
    // must not be delivered.
    const std::uint64_t owed = std::uint64_t{22050} * elapsed * 2 / 1000 & ~std::uint64_t{1};
    // The silence already given is taken off, never below 0: 100 ms into the pause 4410 bytes are
    // owed, and if 4000 were given, at most 410 follow.
    const std::uint64_t f =
        std::min<std::uint64_t>(bytes & ~std::uint32_t{1}, owed - std::min(owed, v.pauseSilence));
    std::memset(buffer, 0, static_cast<std::size_t>(f));
    v.pauseSilence += f;
    Trace("SFRVirtual::read() PAUSED -- req: ", bytes, ", ret: ", f);
    bytes = static_cast<std::uint32_t>(f);
    return kSndOk;
  }
  if (!q.current().inUse()) {
    bytes = 0;
    ++v.emptyReads;
    return kSndOk;
  }
  if (v.emptyReads != 0) {
    Trace("SFRVirtual::read() QUEUE EMPTY!! -- called ", v.emptyReads, " times");
    v.emptyReads = 0;
  }
  Trace("SndFileReadVirtual::read() -- size requested: ", bytes);
  std::uint32_t copied = 0;
  // each turn copies or moves on; at most once round the ring
  for (int n = 0; n <= BufQueue::kEntries && copied < bytes && q.current().inUse(); ++n) {
    // One request may span buffers: for 1000 bytes with 300 left in the first, 300 are copied, the
    // queue moves on, and 700 come from the next.
    copied += q.copyOut(buffer + copied, bytes - copied);
    // Also true for a buffer with no length or with vanished samples, which is how such buffers
    // are passed over. Otherwise the request is filled and the rest waits for the next read.
    if (q.current().consumed >= BufQueue::lengthOf(q.current()))
      q.advance();
    else
      break;
  }
  // A buffer finished in this very call may already be due.
  q.releaseDue();
  bytes = copied;
  v.position += copied;
  Trace("SndFileReadVirtual::read() -- size read     : ", bytes);
  return kSndOk;
}

namespace {

// Changes the wish only: a reader that is already open goes on, since read() looks at `enabled`.
template <bool Wanted>
std::uint8_t SetWanted(ExecutionContext* context) {
  VirtualWave_setWanted(Wanted);
  return context->returnNothing();
}

// One body serves both conditions: the result is true when the device's presence matches the
// template argument.
template <bool Installed>
std::uint8_t InstalledCondition(ExecutionContext*) {
  RefPtr<Thing> c(new ConditionValue((VirtualWave_Installed() != 0) == Installed));
  return ValueStack_PushObject(c.get());
}

std::uint8_t NewVirtual(ExecutionContext*) {
  RefPtr<Thing> sound(new Sound(""));
  return ValueStack_PushObject(sound.get());
}

}  // namespace

void VirtualWave_registerNatives() {
  VirtualWave_startUp();
  Natives_add("Sound_enableVirtual", &SetWanted<true>);
  Natives_add("Sound_disableVirtual", &SetWanted<false>);
  Natives_add("Sound_virtualInstalled", &InstalledCondition<true>);
  Natives_add("Sound_virtualNotInstalled", &InstalledCondition<false>);
  Natives_add("Sound_newVirtual", &NewVirtual);
}

void VirtualWave_startUp() {
  Driver& v = V();
  // Natives may be registered more than once, but the exit handler that hands the buffers back
  // must be added a single time.
  if (v.exitHandlerAdded) return;
  v.exitHandlerAdded = true;
  Diag_addExitHandler(&ForgetAtExit, nullptr, 50);
}

void VirtualWave_resetForTesting() {
  // The buffers go back first, while the support library that unfixes their headers is still
  // loaded.
  Q().forgetAll();
  Q() = BufQueue();
  FreeWow(nullptr);
  // FreeWow keeps `tried`; clearing it here lets the next use load the library again.
  W() = Wow{};
  V() = Driver{};
}
