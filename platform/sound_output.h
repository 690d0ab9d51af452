// The program's one sound output, polled: the program pushes buffers of PCM
// and asks how much of what it pushed is still waiting to be heard. Nothing
// here calls back into the program, so no state of the program is touched
// from another thread.
//
// Backends:
//  - SdlSoundOutput: the SDL2 audio queue (any SDL audio driver, "dummy"
//    included). Once nothing but silence has been heard for a while, the
//    SDL device is closed (its thread would otherwise wake some twenty
//    times a second for nothing) and silence pushed meanwhile is played out
//    by the clock; the next sound opens the device again and goes after the
//    silence still due, so nothing is lost, dropped or reordered;
//  - ClockSoundOutput: no device; what was pushed is played out by the
//    program's millisecond clock (platform/clock.h), so a fake clock drives
//    it by hand. It can keep everything pushed (capture) and can be told to
//    refuse the next opens. Without an audio device the default output is
//    one of these, so sounds still start, advance with the clock and end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace plat {

struct SoundFormat {
  std::int32_t rate = 22050;  // frames a second
  std::int32_t channels = 2;  // 1 or 2
  std::int32_t bits = 16;     // 16 (signed) or 8 (unsigned)
  std::int32_t FrameBytes() const { return channels * (bits / 8); }
  bool Valid() const {
    return rate >= 1000 && rate <= 192000 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
  }
  bool operator==(const SoundFormat&) const = default;
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Opens the output for this format; false when it cannot (already open,
  // no device, a format it does not take).
  virtual bool Open(const SoundFormat& format) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The format it was opened with.
  virtual const SoundFormat& Format() const = 0;
  // Appends whole frames of the open format; false when it is not open.
  virtual bool Push(const void* data, std::size_t bytes) = 0;
  // Bytes pushed that have not been played yet.
  virtual std::size_t Queued() = 0;
  // Holds playing (what is queued stays queued) or lets it go on.
  virtual void SetPaused(bool paused) { (void)paused; }
  // Drops everything queued.
  virtual void Clear() {
    const SoundFormat format = Format();
    Close();
    Open(format);
  }
  // Puts these bytes in place of everything queued and not played yet, as
  // one step (nothing plays in between); false when it is not open. They
  // stand for the end of the queue: when less is queued than that (it
  // played on since the caller looked), the first of them stand for what
  // was played meanwhile, and are left out rather than heard twice.
  virtual bool Replace(const void* data, std::size_t bytes) {
    if (!IsOpen()) return false;
    const std::size_t queued = Queued();
    const std::size_t played = bytes > queued ? bytes - queued : 0;
    Clear();
    return Push(static_cast<const std::uint8_t*>(data) + played, bytes - played);
  }
};

class SdlSoundOutput final : public SoundOutput {
 public:
  // How long the output stays quiet (everything but silence played out of
  // the queue) before its device is closed.
  static constexpr std::chrono::milliseconds kRestAfter{1000};

  explicit SdlSoundOutput(std::chrono::milliseconds rest_after = kRestAfter) : rest_after_(rest_after) {}
  ~SdlSoundOutput() override;
  SdlSoundOutput(const SdlSoundOutput&) = delete;
  SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

  bool Open(const SoundFormat& format) override;
  void Close() override;
  bool IsOpen() const override;
  const SoundFormat& Format() const override { return format_; }
  bool Push(const void* data, std::size_t bytes) override;
  std::size_t Queued() override;
  void SetPaused(bool paused) override;
  void Clear() override;
  bool Replace(const void* data, std::size_t bytes) override;

  // Why the last Open failed (SDL's words).
  const std::string& Error() const { return error_; }
  // Open, with its device closed for quiet.
  bool Resting() const;

 private:
  using Clock = std::chrono::steady_clock;

  std::uint32_t OpenDevice(const SoundFormat& format);  // 0 when it cannot; error_ says why
  bool PushLocked(const void* data, std::size_t bytes);
  void Wake();              // opens the device again for a sound
  void PlayRestUntilNow();  // the clock's share while resting
  std::size_t QueuedLocked();
  void Watch();  // the watcher thread: closes the device once quiet

  const std::chrono::milliseconds rest_after_;
  mutable std::mutex mutex_;      // everything below
  mutable std::mutex sdl_mutex_;  // opening and closing devices (taken after mutex_, never before)
  std::condition_variable changed_;
  std::thread watcher_;
  bool stop_ = false;
  std::string error_;
  bool open_ = false;
  bool paused_ = false;
  std::uint32_t device_ = 0;  // 0 while closed or resting
  SoundFormat format_;
  std::uint64_t pushed_ = 0;     // bytes pushed since the open
  std::uint64_t sound_end_ = 0;  // where the last bytes that were not silence end
  std::uint64_t sounds_ = 0;     // pushes that were not silence
  // Resting: bytes of silence still due, played out by the clock.
  std::size_t rest_queued_ = 0;
  Clock::time_point rest_last_;
  std::uint64_t rest_part_ = 0;      // frames x 10^6 played and not yet taken off
  Clock::time_point next_wake_try_;  // after a failed one
  bool told_ = false;                // that the device could not be opened again
};

class ClockSoundOutput final : public SoundOutput {
 public:
  explicit ClockSoundOutput(bool capture = false) : capture_(capture) {}
  bool Open(const SoundFormat& format) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  const SoundFormat& Format() const override { return format_; }
  bool Push(const void* data, std::size_t bytes) override;
  std::size_t Queued() override;
  void SetPaused(bool paused) override;
  void Clear() override;
  // What was queued and not played leaves the capture too: it is never heard.
  bool Replace(const void* data, std::size_t bytes) override;

  // Test side: the next `count` opens fail.
  void FailNextOpens(int count) { fail_opens_ = count; }
  // Every open asked for, refused ones included.
  int OpenAttempts() const { return attempts_; }
  // Everything pushed since the capture began (capture only).
  const std::string& Captured() const { return captured_; }
  void ClearCaptured() { captured_.clear(); }

 private:
  void PlayUntilNow();

  bool capture_;
  bool open_ = false;
  bool paused_ = false;
  int fail_opens_ = 0;
  int attempts_ = 0;
  SoundFormat format_;
  std::size_t queued_ = 0;        // bytes not yet played
  std::uint32_t last_ms_ = 0;     // clock when playing was last accounted
  std::uint64_t frame_part_ = 0;  // frames x 1000 played and not yet taken off
  std::string captured_;
};

// Writes 16-bit or 8-bit PCM as a RIFF "WAVE" file; false when it cannot.
bool WriteWavFile(const std::filesystem::path& file, const SoundFormat& format, const std::string& pcm);

// The output the program's sound goes to: the one set, else the default,
// which opens SDL audio and, when that cannot be opened, a clock output
// without device.
SoundOutput& CurrentSoundOutput();
// Replaces the program's output (null puts the default back).
void SetSoundOutput(SoundOutput* output);

}  // namespace plat

// ---- music: a second source beside what the wave-out devices push ----------

namespace plat {

class MusicSource {
 public:
  virtual ~MusicSource() = default;
  // The rate the source renders at.
  virtual int Rate() const = 0;
  // Writes `frames` frames of 16-bit stereo at Rate().
  virtual void Render(std::int16_t* stereo, std::size_t frames) = 0;
};

// While a source is set, its music is mixed into every buffer a wave-out
// device pushes (MixMusic), and while no device has the output it feeds the
// output on its own (ServiceMusic). Null stops the music (and gives back the
// output when it was the music's own).
void SetMusicSource(MusicSource* source);
MusicSource* CurrentMusicSource();
// Further sources that share the output's one stream beside the music (a
// movie's sound): mixed in the same way while added. Removing the last
// source of all gives back the output as SetMusicSource(nullptr) does.
void AddMusicSource(MusicSource* source);
void RemoveMusicSource(MusicSource* source);
// Whether the source is the music or one added beside it.
bool HasMusicSource(const MusicSource* source);
// Adds the music to bytes of the format about to be pushed.
void MixMusic(std::uint8_t* data, std::size_t bytes, const SoundFormat& format);
// Keeps the music's own stream (16-bit stereo at the source's rate) a
// tenth of a second ahead while no wave-out device holds the output.
void ServiceMusic();
// Whether the output is open for the music alone; CloseMusicOutput gives it
// back (a wave-out device is about to open it).
bool MusicHoldsOutput(const SoundOutput* output);
void CloseMusicOutput();

}  // namespace plat
