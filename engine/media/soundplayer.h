// The player SoundPlayer (a sound, or a time window of it, played now or at
// a given time, once, looping or wrapped) and the SoundScheduler that starts
// timed players when they are due.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/media/sound.h"
#include "engine/runtime/players.h"

class TimeValue;

// One stretch of a wrapped or looping player's play list.
struct SoundSpan {
  std::int32_t startMs;
  std::int32_t durationMs;
  bool playOnce;
  bool operator==(const SoundSpan&) const = default;
};

// The segments a wrapped player gives its sound of `soundMs`: the window
// (offset, duration) once, then, looping, the whole sound repeated; not
// looping, the rest of the window wrapped round to the sound's start as
// often as it needs, at most `limit` segments in all (the log line when
// it is cut short). A sound of no length wraps nothing.
std::vector<SoundSpan> SoundPlayer_wrapSpans(std::int32_t offsetMs, std::int32_t durationMs,
                                             std::int64_t soundMs, bool looping, int limit);

class SoundPlayer : public Player {
 public:
  explicit SoundPlayer(Sound* sound);
  SoundPlayer(const SoundPlayer& other);
  ~SoundPlayer() override;

  Sound* sound() const { return sound_.get(); }
  std::uint32_t dueTime() const { return due_; }
  std::int32_t durationMs() const { return durationMs_; }
  std::int32_t offsetMs() const { return offsetMs_; }
  void setWindow(std::int32_t offsetMs, std::int32_t durationMs) {
    offsetMs_ = offsetMs;
    durationMs_ = durationMs;
  }
  bool looping() const { return looping_ != 0; }
  bool wrapping() const { return wrapping_ != 0; }
  bool immediate() const { return immediate_ != 0; }

  // Schedules the player `ms` from now (a negative wait is due at once) and
  // polls the scheduler once.
  void scheduleIn(std::int64_t ms);
  void scheduleAt(const TimeValue& time);
  // Applies the window, looping and wrapping to the sound's active sound;
  // with `restart` plays it from the start. A result code.
  int begin(bool restart);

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
  RefPtr<Sound> sound_;
  std::uint32_t due_ = 0;
  std::int32_t durationMs_ = 0;
  std::int32_t offsetMs_ = 0;
  std::int32_t looping_ = 0;
  std::int32_t wrapping_ = 0;
  std::int32_t immediate_ = 0;
};

// The text a start result becomes (with " -- File: " and the name), or ""
// for the results that stop the player silently or succeed.
std::string SoundPlayer_startErrorText(int result, const std::string& fileName);

// A described player's play-state line ("is RUNNING", "is PAUSED", "is
// FINISHED"): a player neither listed nor stopped has none.
void SoundPlayer_describePlayState(const Player& player, std::ostream& out, int indent);

// Timed players by due time; the polled procedure starts the due ones.
void SoundScheduler_add(SoundPlayer* player);
void SoundScheduler_remove(SoundPlayer* player);
int SoundScheduler_poll();
int SoundScheduler_count();
void SoundScheduler_resetForTesting();

const TypeRecord* Types_soundPlayer();

// Adds the sound players' natives (called by Media_registerNatives).
void SoundPlayer_registerNatives();
