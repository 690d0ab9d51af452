// The sound plug-in's one subscriber: six channels on one wave output, each
// streaming a "WAVE" resource through two sample buffers that are refilled
// only when the frame loop sends MSG_SOUND_SERVICE.
#pragma once

#include <cstdint>

#include "common/bus.h"
#include "common/guarded_subscriber.h"
#include "platform/digital_sound.h"
#include "plugins/sound/adpcm.h"

struct SoundChannel {
  std::int32_t sound_id = 0;        // 0 when idle
  std::int32_t channel_number = 0;  // the channel given at the last start
  plat::SndSample* sample = nullptr;
  std::uint32_t read_pos = 0;         // offset of the next ADPCM byte in the resource
  std::uint32_t data_pos = 0;         // offset of the first ADPCM byte
  std::uint32_t end_pos = 0;          // offset just past the data
  CResourceStream* stream = nullptr;  // owned while the sound plays
  AdpcmSound decoder;
  std::int32_t mode = 2;  // 1 mono buffers, else stereo buffers
  std::int16_t* buffers[2] = {nullptr, nullptr};
  std::uint32_t buffer_bytes = 0;
  bool halted = false;
  bool exhausted = false;
  bool paused_by_deactivation = false;
  std::int32_t volume = 0;  // hundredths of a decibel, 0 = full
  std::int32_t silent_buffers_left = 0;
};

class CSoundSubscriber final : public CGuardedSubscriber {
 public:
  static constexpr int kChannels = 6;
  static constexpr std::uint32_t kMonoBufferBytes = 32768;
  static constexpr std::uint32_t kStereoBufferBytes = 65536;
  static constexpr std::int32_t kRate = 22050;

  CSoundSubscriber() = default;
  ~CSoundSubscriber() override;
  CSoundSubscriber(const CSoundSubscriber&) = delete;
  CSoundSubscriber& operator=(const CSoundSubscriber&) = delete;

  const char* GetName() override { return "Sound subsystem: MilesSound"; }
  int Dispatch(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // The output level 0-127 of a volume in hundredths of a decibel.
  static std::int32_t Level(std::int32_t volume);

  const SoundChannel& Channel(int i) const { return channels_[i]; }
  plat::SndDriver* Driver() const { return driver_; }

 private:
  bool OpenOutput();
  void ReleaseAll();
  void Play(std::int32_t id, std::int32_t channel);
  CResourceStream* OpenSound(std::int32_t id);
  // Services one channel; true when it has finished.
  bool Service(SoundChannel& ch);
  void StopChannel(SoundChannel& ch);
  void Announce(std::int32_t id, std::int32_t reason);
  void Stop(std::int32_t id, std::int32_t channel);
  void Pause(std::int32_t channel, std::int32_t flag);
  void PauseAll();
  void ResumeAll();

  CDispatcher* dispatcher_ = nullptr;
  plat::SndDriver* driver_ = nullptr;
  bool started_ = false;
  bool paused_by_deactivation_ = false;
  SoundChannel channels_[kChannels];
};
