// MIDI tunes: the value Tune (a MIDI file), the player TunePlayer and the
// tune engine beneath them, which plays one tune at a time through the
// platform's sequencer (platform/sequencer.h) with an end notice to the
// display window, loops by starting over from the beginning, pauses and
// resumes, and keeps the music volume and balance.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/foundation/heapstring.h"
#include "engine/foundation/refobject.h"
#include "engine/foundation/xftemp.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"

// Result codes of the tune engine.
enum TuneResult : int {
  kTuneOk = 0,
  kTuneFileNotFound = 1,
  kTuneNoDevice = 7,  // no MIDI device, or music switched off
  kTuneNoFile = 8,    // the tune has no file name
  kTuneNoWindow = 9,  // no display window for the end notice
  kTuneDriverError = 16,
  kTunePortBusy = 19,
};

// Status answers.
enum TuneStatus : int { kTunePaused = 0, kTunePlaying = 1, kTuneFinished = 2 };

constexpr std::uint16_t kTuneNoDeviceId = 0xFFFF;

// One tune's file and sequencer state, shared by the Tune value and the
// engine while it plays.
class DataBlock;

class TuneHandle : public RefObject {
 public:
  TuneHandle() = default;

  std::string fileName() const { return fileName_.c_str(); }
  void setFileName(const std::string& name) {
    fileName_ = HeapString(name.c_str());
    hasFile_ = 1;
  }
  bool hasFile() const { return hasFile_ != 0; }
  std::int32_t loop() const { return loop_; }
  void setLoop(std::int32_t loop) { loop_ = loop; }
  std::uint16_t deviceId() const { return deviceId_; }
  void setDeviceId(std::uint16_t id) { deviceId_ = id; }

 private:
  HeapString fileName_;
  std::int32_t loop_ = 0;
  std::int32_t hasFile_ = 0;
  std::uint16_t deviceId_ = kTuneNoDeviceId;
};

int Tune_play(TuneHandle* handle, std::int32_t loop, bool fromStart);
int Tune_status(TuneHandle* handle);
void Tune_stop(TuneHandle* handle, bool keepSequencer);
void Tune_pause();
void Tune_resume();
// Milliseconds; 0 unless the tune is the current one.
std::uint32_t Tune_length(TuneHandle* handle);
std::uint32_t Tune_position(TuneHandle* handle);
void Tune_setLoop(TuneHandle* handle, std::int32_t loop);
// The tune that plays (null when none).
TuneHandle* Tune_current();
bool Tune_isPaused();

// The music volume, 0 ... 100, and the balance, -100 ... 100.
double Tune_musicVolumePercent();
void Tune_setMusicVolumePercent(double percent);
void Tune_setBalance(std::int32_t balance);
// The raw volume as last read or set: low word left, high word right.
std::uint32_t Tune_deviceVolume();

// The display window's hook for the sequencer's end notice (answers 1 when
// it handled the message).
std::int32_t Tune_notifyHook(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The extension every player gives its tune's file (".mid" at start).
std::string Tune_fileExtension();
// An error text, or "" when the extension was taken.
std::string Tune_setFileExtension(const std::string& extension);
// The file a player plays for a tune of `name`: the name's own extension
// (after its last dot in the last part) replaced by `extension`, or the
// extension appended when the name has none.
std::string Tune_withExtension(const std::string& name, const std::string& extension);

// Stops what plays before a system menu: wave output and music.
void Media_stopForMenu();

// Puts the engine's hooks in place: the end notice, the music volume of the
// wave-out engine, the stop at exit and before a system menu.
void Tune_installHooks();
// Forgets everything (closing what is open); tests only.
void Tune_resetForTesting();

class Tune : public ThingValue {
 public:
  explicit Tune(const std::string& fileName);
  Tune(const Tune& other);

  std::string fileName() const { return fileName_.c_str(); }
  void setFileName(const std::string& name) { fileName_ = HeapString(name.c_str()); }
  TuneHandle* handle() const { return handle_.get(); }
  XfSingle* localCopy() const { return localCopy_.get(); }
  void setLocalCopy(XfSingle* copy) { localCopy_ = RefPtr<XfSingle>(copy); }

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  RefPtr<XfSingle> localCopy_;
  RefPtr<TuneHandle> handle_;
  HeapString fileName_;
};

class TunePlayer : public Player {
 public:
  explicit TunePlayer(Tune* tune);
  TunePlayer(const TunePlayer& other);
  ~TunePlayer() override;

  Tune* tune() const { return tune_.get(); }
  bool looping() const { return looping_ != 0; }

  int play() override;
  void start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  void describe(std::ostream& out, int indent) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  Thing* copy() override;

 private:
  RefPtr<Tune> tune_;
  std::int32_t looping_ = 0;
};

// The text a start result becomes ("" for success and the silent ones).
std::string TunePlayer_startErrorText(int result, const std::string& fileName);

const TypeRecord* Types_tune();
const TypeRecord* Types_tunePlayer();
std::int16_t SoundIds_tune();

Thing* Tune_fileLoader(const char* path);
RefObject* Tune_readData(DataBlock* block);

// Adds the tune natives (called by Media_registerNatives).
void Tune_registerNatives();
