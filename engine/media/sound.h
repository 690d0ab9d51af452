// Digital sound for scripts: the value Sound (a sound file with its volume
// and pan), the value SoundSegment (a stretch of a sound placed on a time
// line with a volume) and the player SoundMixer, which mixes a list of
// segments into a new sound file, one block per play-list pass.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/heapstring.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/refobject.h"
#include "engine/media/activesound.h"
#include "engine/media/sndfile.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"

class ExecutionContext;
class DataBlock;

// Built-in property ids of sounds, players, segments and mixers.
constexpr std::int16_t kSoundLengthId = -106;
constexpr std::int16_t kSoundVolumeId = -222;
constexpr std::int16_t kSoundPanId = -12;
constexpr std::int16_t kSoundPlayedId = -152;
constexpr std::int16_t kSoundFileNameId = -130;
constexpr std::int16_t kSoundDurationId = -57;
constexpr std::int16_t kSoundStartTimeId = -188;
constexpr std::int16_t kSoundTargetId = -193;
constexpr std::int16_t kSoundProgressId = -152;
constexpr std::int16_t kSoundLoopingId = -112;

// The ids the sound group takes, by key (0 before the tables are bound).
std::int16_t SoundIds_compressed();
std::int16_t SoundIds_virtual();
std::int16_t SoundIds_sound();
std::int16_t SoundIds_offset();
std::int16_t SoundIds_wrapping();
std::int16_t SoundIds_immediate();
std::int16_t SoundIds_compressing();
std::int16_t SoundIds_segments();

class Sound : public ThingValue {
 public:
  // A sound of the file; an empty name is the virtual driver's input.
  explicit Sound(const std::string& fileName);
  Sound(const Sound& other) = default;

  std::string fileName() const { return fileName_.c_str(); }
  bool isVirtual() const { return fileName_.length() == 0; }
  int volume() const { return volume_; }
  int pan() const { return pan_; }
  // Clamped to 0 ... 100 and -100 ... 100.
  void setVolume(std::int64_t volume);
  void setPan(std::int64_t pan);

  // The sound's player in the wave-out engine, made on first use (volume,
  // file name, held silent until the frame rate settles, the sound's pan).
  ActiveSound* activeSound();
  ActiveSound* existingActiveSound() const { return active_.get(); }
  // Forgets the active sound (a later use makes a new one).
  void dropActiveSound() { active_ = RefPtr<ActiveSound>(); }

  // The file's header read once more: kSndOk, or the reader's failure.
  int readHeader(SndHeader* header) const;
  // The length in ms (frames x 1000 / rate), or -1 when the file cannot be
  // read.
  std::int64_t durationMs() const;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  // The type's name, " of ", the file name, then the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  // Two sounds are never the same value.
  bool sameValue(Thing* other) override;

 private:
  RefPtr<ActiveSound> active_;
  HeapString fileName_;
  std::int32_t volume_ = 100;
  std::int32_t pan_ = 0;
  std::int32_t kept_[2] = {0, 0};
};

class SoundSegment : public ThingValue {
 public:
  static constexpr std::int32_t kNoVolume = -1;
  SoundSegment(Sound* sound, std::int32_t offsetMs, std::int32_t durationMs, std::int32_t startMs,
               std::int32_t volume);
  SoundSegment(const SoundSegment& other) = default;

  Sound* sound() const { return sound_.get(); }
  std::int32_t offsetMs() const { return offsetMs_; }
  std::int32_t durationMs() const { return durationMs_; }
  std::int32_t startMs() const { return startMs_; }
  std::int32_t volume() const { return volume_; }
  void setSound(Sound* sound) { sound_ = RefPtr<Sound>(sound); }
  void setOffsetMs(std::int32_t v) { offsetMs_ = v; }
  void setDurationMs(std::int32_t v) { durationMs_ = v; }
  void setStartMs(std::int32_t v) { startMs_ = v; }
  void setVolume(std::int32_t v) { volume_ = v; }

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  // All five fields equal.
  bool sameValue(Thing* other) override;

  // 16 bytes {offset, duration, start time, volume}, then the sound's path.
  DataBlock* toData() const;

 private:
  RefPtr<Sound> sound_;
  std::int32_t offsetMs_;
  std::int32_t durationMs_;
  std::int32_t startMs_;
  std::int32_t volume_;
};

// The block start times (ms) of a mix: blocks of at most `blockMs`, cut
// wherever a segment starts or ends. Segments as (start, duration) pairs in
// ascending order of start.
std::vector<std::int64_t> SoundMixer_blockTimes(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& segments, std::int64_t blockMs,
    std::int64_t* endMs);

class SoundMixer : public Player {
 public:
  static constexpr std::uint32_t kBlockBytes = 16384;

  SoundMixer();
  SoundMixer(const SoundMixer& other);
  ~SoundMixer() override;

  // Takes copies of the segments of a list; false with the current message
  // set when the list is empty, holds another value, or is out of order.
  bool setSegments(Thing* list);
  void setTarget(const std::string& path) { target_ = path.c_str(); }
  std::string target() const { return target_.c_str(); }
  bool compressing() const { return notCompressing_ == 0; }
  void setCompressing(bool on) { notCompressing_ = on ? 0 : 1; }
  int pass() const { return pass_; }
  const std::vector<std::int64_t>& blockTimes() const { return blockTimes_; }
  // Percent done: i x 100 / B, halved and offset by the pass when
  // compressing; 0 without blocks.
  int progress() const;

  int play() override;
  void start() override;
  void stop() override;
  void describeState(std::ostream& out, int indent) override;
  void describe(std::ostream& out, int indent) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  Thing* copy() override;

  // Opens the target and the segments' sounds and cuts the time line into
  // blocks; false with the current message set.
  bool prepare();
  // Mixes the current block into the target (gathers it in pass 0); false
  // with the failure's text in `error`.
  bool mixBlock(std::string* error);

 private:
  struct Source;
  void closeSources();

  std::vector<RefPtr<SoundSegment>, PoolAllocator<RefPtr<SoundSegment>>> segments_;
  HeapString target_;
  std::int32_t notCompressing_ = 0;
  std::unique_ptr<SndFileWrite> writer_;
  std::int32_t pass_ = 0;
  std::vector<std::int64_t> blockTimes_;
  std::size_t block_ = 0;
  std::int64_t endMs_ = 0;
  int rate_ = 0;
  std::vector<std::unique_ptr<Source>> sources_;
};

const TypeRecord* Types_sound();
const TypeRecord* Types_soundSegment();
const TypeRecord* Types_soundMixer();

// A new sound of the path (the "SND" file loader too).
Thing* Sound_fileLoader(const char* path);
// The data readers of sounds (a path block) and segments.
RefObject* Sound_readData(DataBlock* block);
RefObject* SoundSegment_readData(DataBlock* block);

// Adds the sound layer's routines, data readers and file loader to the
// runtime's tables. Call before start-up binds the registration tables.
void Media_registerNatives();
