/*
 * Plays MIDI tunes through the platform's sequencer, one at a time, keeping its state in the
 * single TuneEngine that T() returns. Tune_play opens the sequencer, then the file, starts it and
 * makes it current; PollTunes then services the sequencer until no tune is current. The end of a
 * play comes back as a posted window message to Tune_notifyHook, which starts a looping tune over
 * or stops it, so the hooks must be installed first. Volume and balance are combined into one word
 * for the MIDI-out devices.
 */
#include "engine/media/tune.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/media/waveout.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/profile_scope.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "platform/clock.h"
#include "platform/sequencer.h"

const TypeRecord* Types_tune() { return EngineType<"Tune">(); }
const TypeRecord* Types_tunePlayer() { return EngineType<"TunePlayer">(); }
std::int16_t SoundIds_tune() { return EngineIds_of("sound", "tune"); }

namespace {

struct TuneEngine {
  std::uint16_t sequencer = kTuneNoDeviceId;
  Kept<TuneHandle> current;  // across every step
  bool paused = false;
  int lastError = 0;
  // True while PollTunes is registered, so SetCurrent adds and removes it once per run of tunes.
  bool polling = false;
  // the volume device: -1 not chosen yet, 0 none, 1 the MIDI-out devices
  int volumeChoice = -1;
  std::uint16_t volume = 0;
  std::uint32_t deviceVolume = 0;
  std::int32_t balance = 0;
  int enableMusic = -1;  // -1: not read yet
  int hasGravis = -1;
  std::string extension = ".mid";
};

TuneEngine& T() {
  static TuneEngine engine;
  return engine;
}

plat::Sequencer& Seq() { return plat::CurrentSequencer(); }

// The setting is read once and cached. Only "no", in upper or lower case, switches music off;
// other text, an empty value included, leaves it on.
bool MusicEnabled() {
  TuneEngine& t = T();
  if (t.enableMusic < 0) {
    std::string v = IniSect_read("EnableMusic");
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    t.enableMusic = v == "no" ? 0 : 1;
  }
  return t.enableMusic != 0;
}

bool HasGravis() {
  TuneEngine& t = T();
  if (t.hasGravis < 0) t.hasGravis = IniSect_isYes(IniSect_read("HasGravis")) ? 1 : 0;
  return t.hasGravis != 0;
}

int PollTunes() {
  Seq().Service();
  // the end of the tune is looked for at its tick, and at every tick once
  // its last note is past (the notes die away)
  TuneEngine& t = T();
  // At 4200 ms of a 5000 ms tune the next tick is asked for in 800 ms; at 5000 or later, in 0. The
  // comparison also keeps the unsigned subtraction from wrapping. A paused tune needs no tick.
  if (t.current && !t.paused) {
    const std::uint32_t length = Tune_length(t.current.get());
    const std::uint32_t at = Tune_position(t.current.get());
    plat::NoteDueIn(at < length ? length - at : 0);
  }
  return 1;
}

// Keeps the callback in step with the current tune. Going straight from one tune to another leaves
// the registration as it is.
void SetCurrent(TuneHandle* handle) {
  TuneEngine& t = T();
  t.current = handle;
  if (handle && !t.polling) {
    t.polling = true;
    Callproc_add(&PollTunes, "Checking tunes");
  } else if (!handle && t.polling) {
    t.polling = false;
    Callproc_remove(&PollTunes);
  }
}

// The end notice goes to the display window as a window message.
void PostNotice(std::uint32_t code, std::uint16_t device) {
  // Without a window the notice is dropped, which is why Tune_play refuses to start without one.
  if (plat::Window* w = VgaWin_Window()) w->PostMessage({plat::MM_MCINOTIFY, code, device});
}

// The sequencer's own code is kept in lastError, because the mapping loses detail: a bad device
// name and a missing MIDI device both become kTuneNoDevice.
int MapError(int error) {
  T().lastError = error;
  switch (error) {
    case plat::MCIERR_FILE_NOT_FOUND:
      return kTuneFileNotFound;
    case plat::MCIERR_INVALID_DEVICE_NAME:
    case plat::MCIERR_SEQ_NOMIDIPRESENT:
      return kTuneNoDevice;
    case plat::MCIERR_SEQ_PORT_INUSE:
      return kTunePortBusy;
    default:
      return kTuneDriverError;
  }
}

// Does not close the tune's file; callers with an open file close that first. Clearing the current
// tune also ends the polling.
void CloseSequencer() {
  TuneEngine& t = T();
  if (t.sequencer != kTuneNoDeviceId) Seq().Close(t.sequencer);
  t.sequencer = kTuneNoDeviceId;
  // nothing plays without the sequencer
  SetCurrent(nullptr);
}

void CloseFile(TuneHandle* handle) {
  if (handle->deviceId() != kTuneNoDeviceId) Seq().Close(handle->deviceId());
  handle->setDeviceId(kTuneNoDeviceId);
}

// An open sequencer is reused, so the sound font setting is read again only when the device has to
// be opened anew.
int OpenSequencer() {
  TuneEngine& t = T();
  if (t.sequencer != kTuneNoDeviceId) return kTuneOk;
  if (!MusicEnabled()) return kTuneNoDevice;
  // the synthesizer's sound font: the system's General MIDI one unless
  // the settings name a file of the host
  plat::SetSynthSoundFont(IniSect_read("SoundFont"));
  std::uint16_t id = kTuneNoDeviceId;
  const int e = Seq().OpenDevice(&id);
  if (e != plat::MCIERR_NONE) return MapError(e);
  t.sequencer = id;
  return kTuneOk;
}

int OpenFile(TuneHandle* handle) {
  const std::string host = Xf_hostName(XfPath(handle->fileName().c_str()));
  std::uint16_t id = kTuneNoDeviceId;
  // A path without a host name counts as file not found and does not reach the sequencer.
  const int e = host.empty() ? plat::MCIERR_FILE_NOT_FOUND : Seq().OpenFile(host, &id);
  if (e != plat::MCIERR_NONE) {
    CloseSequencer();
    return MapError(e);
  }
  handle->setDeviceId(id);
  return kTuneOk;
}

// Accepts the opened file only if it plays through the MIDI mapper port. On failure the file and
// the sequencer are both closed, so the caller has nothing to undo.
int Prepare(TuneHandle* handle) {
  std::uint32_t port = 0;
  const int e = Seq().StatusPort(handle->deviceId(), &port);
  if (e != plat::MCIERR_NONE || port != plat::kMidiMapperPort) {
    if (e != plat::MCIERR_NONE) T().lastError = e;
    CloseFile(handle);
    CloseSequencer();
    return kTuneDriverError;
  }
  // From here the sequencer reports this file's length and position in milliseconds, the unit
  // Tune_length and Tune_position hand on.
  const int f = Seq().SetTimeFormatMs(handle->deviceId());
  if (f != plat::MCIERR_NONE) {
    CloseFile(handle);
    CloseSequencer();
    return MapError(f);
  }
  return kTuneOk;
}

// Starts from the present position, so a restart has to seek first. A failure closes everything
// and leaves no current tune.
int Play(TuneHandle* handle) {
  const int e = Seq().Play(handle->deviceId(), &PostNotice);
  if (e == plat::MCIERR_NONE) return kTuneOk;
  CloseFile(handle);
  CloseSequencer();
  return MapError(e);
}

}  // namespace

// ---- the tune engine ----------------------------------------------------------------

int Tune_play(TuneHandle* handle, std::int32_t loop, bool fromStart) {
  if (!handle || !handle->hasFile()) return kTuneNoFile;
  if (!VgaWin_Window()) return kTuneNoWindow;
  TuneEngine& t = T();
  // Stopping can clear the engine's current tune, so this reference keeps the handle alive to the
  // end of the call.
  RefPtr<TuneHandle> keep(handle);
  // The sequencer stays open for the tune that follows. The old handle also stays current until
  // SetCurrent below, or until a failing step closes the sequencer.
  if (t.current && t.current.get() != handle) Tune_stop(t.current.get(), true);
  ProfileScope section("Starting tunes");
  const bool isCurrent = t.current.get() == handle;
  if (!isCurrent && HasGravis()) WaveOut_Close();
  // The looping path: the file is already open, so it is rewound and played again without
  // reopening.
  if (fromStart && isCurrent) {
    const int e = Seq().SeekToStart(handle->deviceId());
    if (e != plat::MCIERR_NONE) {
      t.lastError = e;
      Tune_stop(handle, false);
      return kTuneDriverError;
    }
    handle->setLoop(loop);
    return Play(handle);
  }
  // Already current and not to be restarted: the new loop value counts at the next end of the
  // tune, and a paused tune goes on where it stopped.
  if (isCurrent) {
    handle->setLoop(loop);
    if (t.paused) Tune_resume();
    return kTuneOk;
  }
  // The steps depend on one another, and the first failure skips the rest. OpenFile, Prepare and
  // Play clean up after themselves, so the code is simply returned.
  int r = OpenSequencer();
  if (r == kTuneOk) r = OpenFile(handle);
  if (r == kTuneOk && !t.current) r = Prepare(handle);
  if (r == kTuneOk) r = Play(handle);
  if (r != kTuneOk) return r;
  // Done after Play has succeeded, so a tune that failed to start does not become current.
  SetCurrent(handle);
  handle->setLoop(loop);
  t.paused = false;
  return kTuneOk;
}

// A handle that is not current counts as finished, as does one whose mode cannot be read. A
// looping tune found stopped still answers kTunePlaying; otherwise TunePlayer::play would end it
// before the end notice restarts it.
int Tune_status(TuneHandle* handle) {
  TuneEngine& t = T();
  if (!handle || t.current.get() != handle) return kTuneFinished;
  std::uint32_t mode = 0;
  if (Seq().StatusMode(handle->deviceId(), &mode) != plat::MCIERR_NONE) return kTuneFinished;
  switch (mode) {
    case plat::MCI_MODE_NOT_READY:
    case plat::MCI_MODE_STOP:
    case plat::MCI_MODE_OPEN:
      // stopped between two repetitions of a looping tune
      return handle->loop() == 0 ? kTuneFinished : kTunePlaying;
    case plat::MCI_MODE_PLAY:
    case plat::MCI_MODE_SEEK:
      return kTunePlaying;
    case plat::MCI_MODE_PAUSE:
      return kTunePaused;
    default:
      return kTuneFinished;
  }
}

// Ignores a handle that is not current, so a player whose tune was replaced cannot stop its
// successor. With keepSequencer the handle stays current and keeps its loop value.
void Tune_stop(TuneHandle* handle, bool keepSequencer) {
  TuneEngine& t = T();
  if (!handle || t.current.get() != handle) return;
  // CloseSequencer drops the engine's hold on the handle, which is still used afterwards.
  RefPtr<TuneHandle> keep(handle);
  ProfileScope section("Stopping tunes");
  CloseFile(handle);
  if (!keepSequencer) {
    CloseSequencer();
    handle->setLoop(0);
  }
}

void Tune_pause() {
  TuneEngine& t = T();
  if (!t.current || t.paused) return;
  Seq().Pause(t.current->deviceId());
  t.paused = true;
}

// Playing again without a seek continues from the pause, and the end notice is requested anew.
void Tune_resume() {
  TuneEngine& t = T();
  if (t.current && t.paused) Seq().Play(t.current->deviceId(), &PostNotice);
  t.paused = false;
}

std::uint32_t Tune_length(TuneHandle* handle) {
  std::uint32_t ms = 0;
  if (!handle || T().current.get() != handle) return 0;
  return Seq().StatusLength(handle->deviceId(), &ms) == plat::MCIERR_NONE ? ms : 0;
}

std::uint32_t Tune_position(TuneHandle* handle) {
  std::uint32_t ms = 0;
  if (!handle || T().current.get() != handle) return 0;
  return Seq().StatusPosition(handle->deviceId(), &ms) == plat::MCIERR_NONE ? ms : 0;
}

void Tune_setLoop(TuneHandle* handle, std::int32_t loop) {
  if (handle) handle->setLoop(loop);
}

TuneHandle* Tune_current() { return T().current.get(); }
bool Tune_isPaused() { return T().paused; }

namespace {

void Tune_StopCurrentTune() {
  if (TuneHandle* h = T().current.get()) Tune_stop(h, false);
}

}  // namespace

// wParam carries the result code and lParam the device id, in the order PostNotice fills them.
// Stale notices are answered with 1 too, as handled.
std::int32_t Tune_notifyHook(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (message != plat::MM_MCINOTIFY) return 0;
  TuneEngine& t = T();
  // a notice of a file that is no longer the current tune's is stale
  TuneHandle* cur = t.current.get();
  const bool ours = cur && std::uintptr_t(lParam) == cur->deviceId();
  if (wParam != plat::MCI_NOTIFY_SUCCESSFUL) {
    // a play that failed will not end by itself: the tune is over
    if (wParam == plat::MCI_NOTIFY_FAILURE && ours) Tune_stop(cur, false);
    return 1;
  }
  if (!ours) return 1;
  RefPtr<TuneHandle> keep(cur);
  // The loop value is passed on unchanged, not counted down, so a nonzero value repeats until it
  // is set to 0 or the tune is stopped.
  if (cur->loop() != 0)
    Tune_play(cur, cur->loop(), true);
  else
    Tune_stop(cur, false);
  return 1;
}

// ---- volume and balance ---------------------------------------------------------------

namespace {

// Chooses the volume device once: the MIDI-out devices with volume control
// (the synthesizer's gain), or none.
bool VolumeDevice() {
  TuneEngine& t = T();
  if (t.volumeChoice < 0) t.volumeChoice = Seq().VolumeDevices() > 0 ? 1 : 0;
  return t.volumeChoice == 1;
}

// Reads device 0 alone, although WriteDeviceVolume sets them all. A failed read, or no volume
// device, gives 0.
std::uint32_t ReadDeviceVolume() {
  TuneEngine& t = T();
  std::uint32_t v = 0;
  if (VolumeDevice() && Seq().GetVolume(0, &v) != plat::MCIERR_NONE) v = 0;
  if (!VolumeDevice()) v = 0;
  t.deviceVolume = v;
  return v;
}

void WriteDeviceVolume(std::uint32_t v) {
  TuneEngine& t = T();
  if (!VolumeDevice()) return;
  t.deviceVolume = v;
  const int n = Seq().VolumeDevices();
  for (int i = 0; i < n; ++i) Seq().SetVolume(i, v);
}

}  // namespace

double Tune_musicVolumePercent() {
  TuneEngine& t = T();
  const std::uint32_t v = ReadDeviceVolume();
  t.volume = std::uint16_t(v & 0xFFFF);
  return double(t.volume) * 100.0 / 65535.0;
}

void Tune_setMusicVolumePercent(double percent) {
  TuneEngine& t = T();
  const double p = std::clamp(percent, 0.0, 100.0);
  // The fraction of a percent is dropped first: 50.9 becomes 50, and 50 * 65535 / 100 gives 32767.
  // The largest product, 6553500, fits 32 bits.
  t.volume = std::uint16_t(std::int32_t(p) * 65535 / 100);
  // Going through the balance rebuilds both channel words, so a volume change keeps the balance.
  Tune_setBalance(t.balance);
}

// Lowers the channel opposite the shift and leaves the other at full volume. At volume 65535 a
// balance of -50 gives right 32767 and left 65535, written as 0x7FFFFFFF. Values outside -100 to
// 100 change nothing.
void Tune_setBalance(std::int32_t balance) {
  if (balance < -100 || balance > 100) return;
  TuneEngine& t = T();
  const std::uint32_t volume = t.volume;
  std::uint32_t left = volume;
  std::uint32_t right = volume;
  if (balance < 0) right = std::uint32_t(balance + 100) * volume / 100;
  if (balance > 0) left = std::uint32_t(100 - balance) * volume / 100;
  WriteDeviceVolume(right << 16 | left);
  t.balance = balance;
}

std::uint32_t Tune_deviceVolume() { return T().deviceVolume; }

// ---- the file extension -------------------------------------------------------------

std::string Tune_fileExtension() { return T().extension; }

std::string Tune_setFileExtension(const std::string& extension) {
  // The limit includes the dot, so ".mid" just fits. A longer text leaves the former extension in
  // place.
  if (extension.size() > 4) return "Tune file extension too long";
  T().extension = extension;
  if (extension.empty() || extension[0] != '.') return "Tune file extension must begin with a '.'";
  return "";
}

std::string Tune_withExtension(const std::string& name, const std::string& extension) {
  const std::size_t part = name.find_last_of("\\/:");
  const std::size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: "music.d/theme" becomes
  // "music.d/theme.mid", while "a/b.wav" becomes "a/b.mid".
  const bool hasOwn = dot != std::string::npos && (part == std::string::npos || dot > part);
  return (hasOwn ? name.substr(0, dot) : name) + extension;
}

// ---- start-up and tests ---------------------------------------------------------------

void Tune_installHooks() {
  VgaWin_hooks().multimedia = &Tune_notifyHook;
  VgaWin_hooks().stopMedia = &Media_stopForMenu;
  WaveOut_SetMusicHandlers(&Tune_musicVolumePercent, &Tune_setMusicVolumePercent);
  Tune_setStopCurrent(&Tune_StopCurrentTune);
}

void Tune_resetForTesting() {
  TuneEngine& t = T();
  // Stopping comes before the state is replaced, since the fresh TuneEngine forgets the open ids
  // and that PollTunes is registered. The -1 fields make the settings be read again.
  if (t.current) Tune_stop(t.current.get(), false);
  CloseSequencer();
  t = TuneEngine();
}
