/*
 * Plays mixed sound through one wave-out device: picks the device, opens it in a format taken from
 * a sound, keeps two ring halves going round and works out how far it has played. The functions
 * share one WaveOutEngine, probed when availability is first asked for. openFor() readies the ring
 * and opens the device. After that, WaveOut_Poll() resubmits a finished half, silences what was
 * played, raises the write limit and then services the sounds, in that order. Positions count
 * output bytes; dividing by bufferSize gives the ring half and the offset in it. Closing stops the
 * sounds, then the device, then restores the music volume.
 */
#include "engine/media/waveout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/system.h"
#include "engine/media/activesound.h"
#include "engine/media/waveout_engine.h"
#include "engine/runtime/mainloop.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/wave_out.h"

namespace {

constexpr const char* kVirtualDeviceName = "QX Virtual Wave Out";
constexpr unsigned kTaskModal = 0x2000;

WaveOutEngine* g_engine = nullptr;

bool IsYes(const std::string& value) { return IniSect_isYes(value.c_str()); }

// The text is copied into the returned string before the RefPtr lets the section go, so no pointer
// into the section outlives it.
std::string ReadMain(const char* key, const char* file) {
  RefPtr<IniSection> section(new IniSection("Main", file));
  return section->read(key).c_str();
}

plat::SoundFormat ToPlatform(const ActiveSound::Format& f) {
  plat::SoundFormat p;
  p.rate = static_cast<std::int32_t>(f.samplesPerSec);
  p.channels = f.channels;
  p.bits = f.bitsPerSample;
  return p;
}

// Opens the device for a moment at 11025 Hz, mono, 8 bits, a format that both of the probe's mono
// masks demand. A device in use elsewhere counts as working: it may be free by the time a sound
// plays, and openDevice() answers kWaveBusy if it is not.
bool TrialOpen(int device) {
  plat::SoundFormat f;
  f.rate = 11025;
  f.channels = 1;
  f.bits = 8;
  plat::WaveOut* h = nullptr;
  const int r = plat::WaveOutOpen(&h, device, f);
  if (r == plat::MMSYSERR_NOERROR) {
    plat::WaveOutClose(h);
    return true;
  }
  return r == plat::MMSYSERR_ALLOCATED;
}

void CloseAtExit(void* /*argument*/) { WaveOut_Close(); }

}  // namespace

// The engine stays allocated after first use, so the exit handler can still reach it.
// WaveOut_resetForTesting() replaces it, so a reference must not be kept across that call.
WaveOutEngine& WaveOut_engine() {
  if (!g_engine) g_engine = new WaveOutEngine;
  return *g_engine;
}

// ---- device record and settings ----

bool WaveOutEngine::soundAvailable() {
  if (!probed) WaveOut_Probe();
  if (!enableRead) {
    enableRead = true;
    // Sound is off only when the setting says No, in any letter case. It is read once per engine,
    // so a later change of the file has no effect.
    enabled = !plat::EqualsNoCase(ReadMain("EnableSound", nullptr), "No");
  }
  return enabled && deviceId != kWaveNoDevice;
}

void WaveOutEngine::readPositionSettings() {
  lowPrecision = IniSect_isYes(IniSect_readEither("LowSoundPrecision", "LowSP"));
}

std::uint32_t WaveOutEngine::frameNow() const {
  return frameCounter ? frameCounter() : static_cast<std::uint32_t>(MainLoop_frameCounter());
}

void WaveOut_Probe() {
  WaveOutEngine& e = WaveOut_engine();
  e.probed = true;
  e.caps = {};
  e.can16 = e.canVolume = e.canStereo = e.virtualInstalled = false;
  e.deviceId = kWaveNoDevice;
  e.savedMusic = e.getMusic ? e.getMusic() : e.storedMusic;
  if (!e.exitHandlerAdded) {
    e.exitHandlerAdded = true;
    Diag_addExitHandler(&CloseAtExit, nullptr, 50);
  }
  const long threshold = std::strtol(ReadMain("HighLockMemThreshold", "qx.ini").c_str(), nullptr, 10);
  const std::string thresholdText = ReadMain("HighLockMemThreshold", "qx.ini");
  // Without the setting the limit is 3000 KB, or 3,072,000 bytes. A text that does not start with
  // a number reads as 0, and then any usable memory at all counts as high.
  const std::int64_t kb = thresholdText.empty() ? 3000 : threshold;
  e.highMemory = System_UsableMemory() > kb * 1024;
  e.closeWhenIdle = IsYes(ReadMain("CloseSoundDriver", "qx.ini")) || !e.highMemory;
  e.readPositionSettings();

  using namespace plat;
  constexpr std::uint32_t kMono16 = WAVE_FORMAT_1M08 | WAVE_FORMAT_2M08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_2M16;
  constexpr std::uint32_t kStereo16 =
      WAVE_FORMAT_1S08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2S16;
  constexpr std::uint32_t kMono8 = WAVE_FORMAT_1M08 | WAVE_FORMAT_2M08;
  constexpr std::uint32_t kStereo8 = WAVE_FORMAT_1S08 | WAVE_FORMAT_2S08;
  int fallback = -1;
  WaveOutCaps fallbackCaps;
  const int count = WaveOutGetNumDevs();
  for (int id = 0; id < count; ++id) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(id, &caps) != MMSYSERR_NOERROR) continue;
    if (caps.name == kVirtualDeviceName) {
      e.virtualInstalled = true;
      continue;
    }
    // The first device that claims all four mono formats and opens wins, even when an earlier one
    // was already noted as the 8-bit fallback. The mask is tested first, so a device lacking a
    // format is not opened at all.
    if ((caps.formats & kMono16) == kMono16 && TrialOpen(id)) {
      e.deviceId = static_cast<std::uint16_t>(id);
      e.caps = caps;
      e.can16 = true;
      e.canStereo = (caps.formats & kStereo16) == kStereo16;
      e.canVolume = (caps.support & WAVECAPS_VOLUME) != 0;
      // Later devices are still looked at for the virtual driver's name.
      for (int rest = id + 1; rest < count; ++rest) {
        WaveOutCaps other;
        if (WaveOutGetDevCaps(rest, &other) == MMSYSERR_NOERROR && other.name == kVirtualDeviceName) {
          e.virtualInstalled = true;
        }
      }
      break;
    }
    if (fallback < 0 && (caps.formats & kMono8) == kMono8 && TrialOpen(id)) {
      fallback = id;
      fallbackCaps = caps;
    }
  }
  if (!e.can16 && fallback >= 0) {
    e.deviceId = static_cast<std::uint16_t>(fallback);
    e.caps = fallbackCaps;
    e.canStereo = (fallbackCaps.formats & kStereo8) == kStereo8;
    e.canVolume = (fallbackCaps.support & WAVECAPS_VOLUME) != 0;
  }
  // Samples of 8 bits need half the bytes, so half the buffer lasts as long: 16384 bytes at 22050
  // bytes a second and 32768 at 44100 both play for about 743 ms.
  if (!e.can16) e.bufferSize = WaveOutEngine::kFullBuffer / 2;
}

int WaveOut_DeviceId() { return WaveOut_engine().deviceId; }
int WaveOut_SoundAvailable() { return WaveOut_engine().soundAvailable() ? 1 : 0; }
int WaveOut_VirtualInstalled() { return WaveOut_engine().virtualInstalled ? 1 : 0; }

// ---- errors ----

void WaveOut_ShowError(const char* callName) {
  // Callers set lastError first, since the text is looked up from it. When the platform has no
  // text for the code, nothing is logged or shown.
  WaveOutEngine& e = WaveOut_engine();
  std::string text;
  if (!plat::WaveOutGetErrorText(e.lastError, &text)) return;
  ZulLog_write(std::string(callName) + " : " + text + "\n");
  if (!e.displayErrorsRead) {
    e.displayErrorsRead = true;
    e.displayErrors = IniSect_isYes(IniSect_readEither("DisplaySoundErrors", "DispSE"));
  }
  if (e.displayErrors) plat::ShowMessageBox(text, callName, kTaskModal);
}

namespace {

// Runs a wave call; a failure is remembered and shown under its name.
bool Checked(int result, const char* name) {
  if (result == plat::MMSYSERR_NOERROR) return true;
  WaveOut_engine().lastError = result;
  WaveOut_ShowError(name);
  return false;
}

}  // namespace

// ---- positions ----

std::uint64_t WaveOutEngine::devicePosition() {
  if (!handle) return 0;
  std::uint64_t bytes = 0;
  if (!Checked(plat::WaveOutGetPosition(handle, &bytes), "waveOutGetPosition")) return 0;
  return bytes;
}

// Picks the source by mode. lowPrecision takes the device's count whatever withLead says;
// otherwise the answer is 0 until positionsKnown is set, and after that the device's count or,
// with positionsFromClock and no lead, an estimate from the time since the last submission. The
// result is cut to whole frames: in 16-bit stereo 54818 becomes 54816.
std::uint64_t WaveOutEngine::position(bool withLead) {
  // At least 1, so that the rounding at the end cannot divide by zero.
  const std::uint64_t align = std::max<std::uint16_t>(1, out.blockAlign);
  std::uint64_t p = 0;
  if (lowPrecision) {
    p = devicePosition();
  } else if (!positionsKnown) {
    p = 0;
  } else if (withLead) {
    p = devicePosition();
    if (!positionsFromClock) {
      // The lead is an eighth of a second, which leaves time to write before the device gets
      // there. Near the start it is twice that, counted from 0. At 44100 bytes a second the lead
      // is 5512: position 0 gives 11024 and position 10000 gives 15512.
      const std::uint64_t lead = out.avgBytesPerSec / 8;
      p = p < lead ? 2 * lead : p + lead;
    }
  } else if (positionsFromClock) {
    if (paused) {
      p = pausedPosition;
    } else {
      // The unsigned 32-bit difference stays right when the clock wraps past zero.
      const std::uint64_t elapsed = static_cast<std::uint32_t>(Timer_now() - submitStart);
      // At each submission the device has played all but the buffer it
      // plays now and the one just handed to it.
      // It never runs beyond the end of the buffer it plays, so it neither
      // passes what was submitted nor steps back at the next submission.
      const std::uint64_t base = submissions >= 2 ? (submissions - 2) * bufferSize : 0;
      // With 32768-byte buffers and three submissions, base is 32768 and playing is 65536. At
      // 44100 bytes a second, 500 ms after the last submission give 32768 + 22050 = 54818; from
      // about 743 ms on the result stays at 65536 until the next submission.
      const std::uint64_t playing = submissions >= 1 ? (submissions - 1) * bufferSize : 0;
      p = std::min(std::max(playing, base), base + elapsed * out.avgBytesPerSec / 1000);
    }
  } else {
    p = devicePosition();
  }
  return p / align * align;
}

std::uint64_t WaveOut_Position(bool withLead) { return WaveOut_engine().position(withLead); }

// ---- the device ----

void WaveOutEngine::fillRing(std::uint8_t byte) {
  for (auto& half : ring) std::fill(half.begin(), half.end(), byte);
}

void WaveOutEngine::setDeviceVolume(bool forced) {
  if (!canVolume || !handle) return;
  std::uint32_t now = 0;
  // Unless forced, a device already at the wanted level is left alone. When the level cannot be
  // read, it is set anyway.
  if (!forced && plat::WaveOutGetVolume(handle, &now) == plat::MMSYSERR_NOERROR && now == volume) return;
  plat::WaveOutSetVolume(handle, volume);
}

// Settles the output format and opens the device with it; a device already open keeps its format
// and counts as success. The rate comes from the sound, the channels from channelMode when that is
// 1 or 2, and the width is 16 bits unless force8 or the device rules it out, whatever the sound's
// own width. 22050 Hz in 16-bit stereo gives blockAlign 4 and 88200 bytes a second.
int WaveOutEngine::openDevice(ActiveSound* sound) {
  if (!soundAvailable()) return kWaveUnavailable;
  if (handle) return 0;
  out = sound->format();
  if (channelMode == 1 || channelMode == 2) out.channels = static_cast<std::uint16_t>(channelMode);
  out.bitsPerSample = force8 || !can16 ? 8 : 16;
  out.blockAlign = static_cast<std::uint16_t>(out.channels * out.bitsPerSample / 8);
  out.avgBytesPerSec = out.blockAlign * sound->format().samplesPerSec;
  const int r = plat::WaveOutOpen(&handle, deviceId, ToPlatform(out));
  // A busy device is neither logged nor shown, and lastError keeps its old value; the caller
  // learns of it from the result alone.
  if (r == plat::MMSYSERR_ALLOCATED) {
    handle = nullptr;
    return kWaveBusy;
  }
  if (r != plat::MMSYSERR_NOERROR) {
    handle = nullptr;
    lastError = r;
    WaveOut_ShowError("waveOutOpen");
    return kWaveOpenFailed;
  }
  if (canVolume) {
    std::uint32_t v = 0;
    if (plat::WaveOutGetVolume(handle, &v) == plat::MMSYSERR_NOERROR) savedVolume = v;
  }
  // 8-bit wave samples are unsigned with their midpoint at 128, 16-bit ones are signed around 0.
  silence = out.bitsPerSample == 16 ? 0 : 128;
  return 0;
}

int WaveOutEngine::openFor(ActiveSound* sound) {
  next = 0;
  // Marked as not free while their flags are 0, so the poll leaves both buffers alone until they
  // have been submitted and come back done.
  isFree = {false, false};
  for (int i = 0; i < 2; ++i) {
    ring[static_cast<std::size_t>(i)].assign(bufferSize, 0);
    // The headers hold raw pointers into the ring, so they are filled in after assign(), which may
    // move the storage.
    hdr[static_cast<std::size_t>(i)] = {ring[static_cast<std::size_t>(i)].data(), bufferSize, 0};
  }
  const int r = openDevice(sound);
  if (r != 0) {
    isFree = {true, true};
    return r;
  }
  // The silence byte is known only after openDevice() has settled the sample width; the zeros
  // assigned above are not silence in 8-bit output.
  fillRing(silence);
  cleared = 0;
  // A volume chosen while no device was open has only been stored, so it is applied here.
  setDeviceVolume(true);
  // Nothing has played yet, so the whole ring is open for writing: 65536 bytes with full buffers.
  writeLimit = 2ull * bufferSize;
  positionsKnown = false;
  positionsFromClock = false;
  return 0;
}

// Hands one ring half to the device. If preparing it fails, the function returns before the buffer
// is marked as in use or counted.
void WaveOutEngine::submit(int index) {
  auto& h = hdr[static_cast<std::size_t>(index)];
  h.length = bufferSize;
  if (!Checked(plat::WaveOutPrepareHeader(handle, &h), "waveOutPrepareHeader")) return;
  isFree[static_cast<std::size_t>(index)] = false;
  Checked(plat::WaveOutWrite(handle, &h), "waveOutWrite");
  // The time and the count belong together: position() adds the time since submitStart to a base
  // worked out from submissions.
  submitStart = Timer_now();
  ++submissions;
}

// Does nothing without a device, so a second call is harmless. The order matters: the reset gives
// queued buffers back, then the headers are unprepared, and the close comes last because wave-out
// refuses to close while buffers are queued.
void WaveOutEngine::closeDevice() {
  if (!handle) return;
  Checked(plat::WaveOutReset(handle), "waveOutReset");
  for (std::size_t i = 0; i < 2; ++i) {
    if (isFree[i]) continue;
    // Waits for the reset to hand the buffer back, a bounded time.
    const std::uint32_t start = Timer_now();
    while (!(hdr[i].flags & plat::WHDR_DONE) && (hdr[i].flags & plat::WHDR_INQUEUE) &&
           Timer_now() - start < 2000) {
      plat::WaveOutService(handle);
    }
    Checked(plat::WaveOutUnprepareHeader(handle, &hdr[i]), "waveOutUnprepareHeader");
  }
  isFree = {true, true};
  hdr[0].flags = hdr[1].flags = 0;
  Checked(plat::WaveOutClose(handle), "waveOutClose");
  handle = nullptr;
  paused = false;
  started = false;
  positionsKnown = false;
  // The poll leaves the call list together with the device. openFor() does not enter it again, so
  // that is up to the code that starts playing.
  Callproc_remove(&WaveOut_Poll);
}

void WaveOut_Close() {
  WaveOutEngine& e = WaveOut_engine();
  if (!e.soundAvailable()) return;
  // Sounds go before the device: taking an immediate sound out of the table reads the play
  // position and repairs the ring, which is done only while the handle is open.
  WaveOut_StopAll();
  e.closeDevice();
  e.restoreMusic();
}

void WaveOut_StopAll() {
  WaveOutEngine& e = WaveOut_engine();
  // stop() has to take its sound out of the table, or this loop would not end; the assertion
  // catches that. back() is read afresh in each round, so stop() may also remove more than one.
  while (!e.table.empty()) {
    const std::size_t before = e.table.size();
    e.table.back()->stop(true);
    DIAG_ASSERT(e.table.size() < before, "wsound");
  }
}

void WaveOut_Pause() {
  WaveOutEngine& e = WaveOut_engine();
  if (!e.handle || e.paused) return;
  // Taken before paused is set: after that, position() in clock mode answers pausedPosition
  // itself, which would still be the value of the former pause.
  e.pausedPosition = e.position(false);
  Checked(plat::WaveOutPause(e.handle), "waveOutPause");
  e.pausedAt = Timer_now();
  e.paused = true;
}

void WaveOut_Resume() {
  WaveOutEngine& e = WaveOut_engine();
  if (!e.handle || !e.paused) return;
  Checked(plat::WaveOutRestart(e.handle), "waveOutRestart");
  // The clock's positions go on from where they stood.
  e.submitStart += Timer_now() - e.pausedAt;
  // With submitStart at 1000, a pause at 1200 and a resume at 5000, submitStart is now 4800, so
  // 200 ms count as passed, just as at the pause.
  e.paused = false;
}

int WaveOut_IsStarted() { return WaveOut_engine().started ? 1 : 0; }
int WaveOut_IsPaused() { return WaveOut_engine().paused ? 1 : 0; }

// The mode is applied when openDevice() next settles a format. Mode 0 leaves a running device as
// it is, while a change to 1 or 2 closes a started one and stops its sounds, because an open
// device keeps its channel count.
int WaveOut_SetChannelMode(int mode) {
  WaveOutEngine& e = WaveOut_engine();
  DIAG_ASSERT(mode >= 0 && mode <= 2, "wsound");
  if (mode == 0) {
    e.channelMode = 0;
    return 1;
  }
  if (mode == 2 && !e.canStereo) return 0;
  if (mode == e.channelMode) return 1;
  const bool wasStarted = e.started;
  if (wasStarted) WaveOut_Close();
  e.channelMode = mode;
  return mode == 2 && wasStarted ? 0 : 1;
}

int WaveOut_ChannelMode() { return WaveOut_engine().channelMode; }

void WaveOut_SetMasterVolume(int percent) {
  if (percent < 0 || percent > 100) return;
  WaveOutEngine& e = WaveOut_engine();
  const std::uint32_t level = static_cast<std::uint32_t>(percent) * 65535u / 100u;
  // Both 16-bit halves, one per channel, get the same level: 50 percent gives 32767 in each, or
  // 0x7FFF7FFF.
  e.volume = level | level << 16;
  e.setDeviceVolume(false);
}

int WaveOut_MasterVolume() { return static_cast<int>((WaveOut_engine().volume & 0xFFFF) * 100u / 65535u); }

// ---- music ----

void WaveOut_SetMusicAdjustment(int percent) { WaveOut_engine().musicAdjustment = percent; }
int WaveOut_MusicAdjustment() { return WaveOut_engine().musicAdjustment; }

// Give both handlers or neither. They are tested one by one, so with a single one the volume would
// be read in one place and written in another.
void WaveOut_SetMusicHandlers(WaveOut_GetMusicVolume get, WaveOut_SetMusicVolume set) {
  WaveOutEngine& e = WaveOut_engine();
  e.getMusic = get;
  e.setMusic = set;
}

double WaveOut_StoredMusicVolume() { return WaveOut_engine().storedMusic; }

void WaveOutEngine::lowerMusic() {
  // A second call would save the volume already changed and lose the one to go back to.
  if (musicLowered) return;
  savedMusic = getMusic ? getMusic() : storedMusic;
  // The adjustment is signed, so music can also get louder: 80 with -30 gives 50, while 90 with 20
  // stops at 100.
  const double v = std::clamp(savedMusic + musicAdjustment, 0.0, 100.0);
  if (setMusic) {
    setMusic(v);
  } else {
    storedMusic = v;
  }
  musicLowered = true;
}

void WaveOutEngine::restoreMusic() {
  if (!musicLowered) return;
  if (setMusic) {
    setMusic(savedMusic);
  } else {
    storedMusic = savedMusic;
  }
  musicLowered = false;
}

// ---- the table ----

void WaveOutEngine::addToTable(ActiveSound* sound) {
  // An immediate sound is mixed last, so that the ring beneath it can be captured: a normal sound
  // goes in before one at the back. pos is taken before the flags are cleared, so setImmediate()
  // must not change the table, which would invalidate it.
  auto pos = table.end();
  if (!sound->immediate() && !table.empty() && table.back()->immediate()) {
    pos = table.end() - 1;
  } else if (sound->immediate()) {
    // The former immediate sound loses its flag, also one made immediate
    // while it played and so not mixed last: two would wait for each other.
    for (ActiveSound* other : table)
      if (other->immediate()) other->setImmediate(false);
  }
  table.insert(pos, sound);
  startCapture();
}

void WaveOutEngine::startCapture() {
  // An immediate sound playing alone has nothing beneath it to put back. The capture is laid out
  // like the ring, half for half and offset for offset. A capture already running is left alone.
  if (table.size() >= 2 && table.back()->immediate() && !capturing) {
    for (auto& c : capture) c.assign(bufferSize, 0);
    captured = 0;
    capturing = true;
  }
}

void WaveOutEngine::endCapture() {
  // Swapping with an empty vector gives the memory back, which clear() would not.
  for (auto& c : capture) std::vector<std::uint8_t>().swap(c);
  captured = 0;
  capturing = false;
}

void WaveOutEngine::takeImmediate(ActiveSound* sound) {
  for (ActiveSound* other : table)
    if (other != sound && other->immediate()) other->setImmediate(false);
  // Two immediate sounds would each wait for the other's writing. What the
  // former one wrote stays in the ring; the new one's part is captured from
  // here on when it is mixed last. A capture still held belongs to another
  // sound, or to this one before it stopped being immediate: its bytes are
  // of no use now.
  endCapture();
  startCapture();
}

void WaveOutEngine::removeFromTable(ActiveSound* sound) {
  const auto it = std::find(table.begin(), table.end(), sound);
  if (it == table.end()) return;
  // Worked out before erase(), which invalidates the iterator.
  const bool wasLastImmediate = sound->immediate() && it == table.end() - 1;
  table.erase(it);
  if (!capturing) return;
  if (wasLastImmediate && !table.empty() && handle) {
    // Take the immediate sound's unplayed part out of the ring again.
    const std::uint64_t from = position(true);
    // Since from includes the lead, bytes the device is about to play are normally left as they
    // are; the repair ends where the sound stopped writing.
    const std::uint64_t to = sound->writePosition();
    const std::uint64_t firstCaptured = to > captured ? to - captured : 0;
    std::uint64_t p = std::max(from, firstCaptured);
    // Copies half by half. With 32768-byte buffers, to at 70000, 20000 bytes captured and from at
    // 40000, it starts at 50000: 15536 bytes at offset 17232 of half 1, then 4464 bytes at the
    // start of half 0.
    while (p < to) {
      const std::size_t half = static_cast<std::size_t>(p / bufferSize % 2);
      const std::uint64_t offset = p % bufferSize;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize - offset, to - p));
      std::memcpy(ring[half].data() + offset, capture[half].data() + offset, n);
      p += n;
    }
  }
  if (wasLastImmediate || table.size() <= 1) endCapture();
}

// ---- the poll ----

int WaveOut_Poll() {
  WaveOutEngine& e = WaveOut_engine();
  if (!e.handle) return 1;
  // while sounds play, their ends and the ring's refills are looked for at
  // every frame's tick
  if (WaveOut_SoundCount() > 0) plat::NoteDueIn(0);
  plat::WaveOutService(e.handle);
  if (e.syncing) {
    ProfileSection* section = Profile_isOn() ? Profile_BeginSection("Syncing sound") : nullptr;
    const std::uint32_t now = Timer_now();
    const std::uint32_t frame = e.frameNow();
    // Code that turns syncing on has to set syncFirstPoll too, or the gap is measured from an old
    // poll.
    if (e.syncFirstPoll) {
      e.syncFirstPoll = false;
      e.syncStartFrame = e.syncFrame = frame;
      e.syncSlots = {};
    } else {
      const std::uint32_t interval = std::max<std::uint32_t>(1, now - e.syncLastPoll);
      auto& slot = e.syncSlots[e.syncFrame % 3];
      slot = std::max(slot, interval);
      if (frame != e.syncFrame) {
        const std::uint32_t passed = frame - e.syncStartFrame;
        const bool steady =
            std::all_of(e.syncSlots.begin(), e.syncSlots.end(), [](std::uint32_t s) { return s <= 300; });
        // Say syncing starts in frame 10 and a gap in frame 11 lasts 450 ms. Frames 13 and 14
        // still find it in its slot; at frame 15 the slots cover frames 12 to 14, and if those are
        // steady syncing ends. From 20 frames on it ends however uneven they were.
        if ((passed >= 3 && steady) || passed >= 20) e.syncing = false;
        e.syncSlots[frame % 3] = 0;
        e.syncFrame = frame;
      }
    }
    e.syncLastPoll = now;
    Profile_EndSection(section);
  }
  {
    ProfileSection* section = Profile_isOn() ? Profile_BeginSection("Checking buffer submission") : nullptr;
    auto& h = e.hdr[static_cast<std::size_t>(e.next)];
    const auto idx = static_cast<std::size_t>(e.next);
    // Only the buffer whose turn it is gets looked at, so the two go out strictly in turn, at most
    // one per poll. It must be unprepared before submit() prepares it again.
    if (h.flags & plat::WHDR_DONE) {
      Checked(plat::WaveOutUnprepareHeader(e.handle, &h), "waveOutUnprepareHeader");
      e.isFree[idx] = true;
      h.flags = 0;
    }
    if (e.isFree[idx]) {
      e.submit(e.next);
      e.next ^= 1;
    }
    Profile_EndSection(section);
  }
  const std::uint64_t p = e.position(false);
  if (p > e.cleared) {
    // Played bytes become room to write. With 32768-byte buffers and cleared at 30000, a position
    // of 40000 lifts the limit from 95536 to 105536 and silences 2768 bytes at the end of half 0
    // and 7232 in half 1. This comes before the sounds are serviced, so it cannot wipe what they
    // write in this poll.
    e.writeLimit += p - e.cleared;
    // After a delay longer than the whole ring, going back one ring length is enough to reach
    // every byte once.
    std::uint64_t from =
        std::max<std::uint64_t>(e.cleared, p > 2ull * e.bufferSize ? p - 2ull * e.bufferSize : 0);
    while (from < p) {
      const std::size_t half = static_cast<std::size_t>(from / e.bufferSize % 2);
      const std::uint64_t offset = from % e.bufferSize;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(e.bufferSize - offset, p - from));
      std::memset(e.ring[half].data() + offset, e.silence, n);
      from += n;
    }
    e.cleared = p;
  }
  // Service every sound; the table may change while it runs.
  const std::vector<ActiveSound*> sounds = e.table;
  for (ActiveSound* s : sounds) {
    // Compares the pointer without following it, since an earlier stop() or service() may have
    // removed this sound.
    if (std::find(e.table.begin(), e.table.end(), s) == e.table.end()) continue;
    // Tested ahead of the pause, so a sound with status 2 is stopped even while paused; only the
    // servicing waits.
    if (s->status() == 2) {
      s->stop(true);
      continue;
    }
    if (e.paused) continue;
    s->service();
  }
  return 1;
}

int WaveOut_IsSyncing() { return WaveOut_engine().syncing ? 1 : 0; }
void WaveOut_SetFrameCounter(WaveOut_FrameCounter counter) { WaveOut_engine().frameCounter = counter; }

int WaveOut_SoundCount() { return static_cast<int>(WaveOut_engine().table.size()); }

ActiveSound* WaveOut_SoundAt(int index) {
  const auto& t = WaveOut_engine().table;
  return index >= 0 && index < static_cast<int>(t.size()) ? t[static_cast<std::size_t>(index)] : nullptr;
}

void WaveOut_resetForTesting() {
  if (g_engine) {
    WaveOut_Close();
    // WaveOut_Close() returns early when sound is unavailable, so a handle still open is closed
    // here.
    if (g_engine->handle) g_engine->closeDevice();
    const bool handlerAdded = g_engine->exitHandlerAdded;
    delete g_engine;
    g_engine = nullptr;
    // The exit handler stays registered across the reset; without carrying the flag over, the next
    // probe would add it a second time.
    WaveOut_engine().exitHandlerAdded = handlerAdded;
  }
  Callproc_remove(&WaveOut_Poll);
}
