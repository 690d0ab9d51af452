#include "platform/sound_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "platform/lazy_sdl.h"
#include "platform/le_bytes.h"
#include "platform/quiet_stderr.h"

namespace plat {

// ---- SDL audio queue ----

namespace {

// Frames of the device's buffer: SDL's thread wakes once a buffer.
constexpr std::size_t kDeviceFrames = 1024;

// Whether every byte is the format's silence (0, or 128 for 8 bits).
bool AllSilence(const std::uint8_t* p, std::size_t bytes, int bits) {
  if (bytes == 0) return true;
  if (p[0] != (bits == 8 ? 0x80 : 0)) return false;
  return std::memcmp(p, p + 1, bytes - 1) == 0;  // every byte the same as the first
}

}  // namespace

SdlSoundOutput::~SdlSoundOutput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  Close();
}

std::uint32_t SdlSoundOutput::OpenDevice(const SoundFormat& format) {
  SDL_AudioSpec want{};
  want.freq = format.rate;
  want.format = format.bits == 16 ? AUDIO_S16SYS : AUDIO_U8;
  want.channels = static_cast<Uint8>(format.channels);
  want.samples = static_cast<Uint16>(kDeviceFrames);
  want.callback = nullptr;  // queued, never called back
  SDL_AudioSpec have{};
  std::lock_guard<std::mutex> sdl(sdl_mutex_);
  QuietStderr quiet;
  // No changes allowed: SDL converts to what the device takes.
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) error_ = SDL_GetError();
  return dev;
}

bool SdlSoundOutput::Open(const SoundFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ || !format.Valid()) return false;
  {
    std::lock_guard<std::mutex> sdl(sdl_mutex_);
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error_ = SDL_GetError();
      return false;
    }
  }
  const std::uint32_t dev = OpenDevice(format);
  if (dev == 0) {
    std::lock_guard<std::mutex> sdl(sdl_mutex_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device_ = dev;
  format_ = format;
  open_ = true;
  paused_ = false;
  pushed_ = sound_end_ = sounds_ = 0;
  rest_queued_ = 0;
  rest_part_ = 0;
  SDL_PauseAudioDevice(dev, 0);
  if (!watcher_.joinable()) watcher_ = std::thread([this] { Watch(); });
  changed_.notify_all();
  return true;
}

void SdlSoundOutput::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  const std::uint32_t dev = device_;
  device_ = 0;
  open_ = false;
  rest_queued_ = 0;
  {
    std::lock_guard<std::mutex> sdl(sdl_mutex_);
    if (dev != 0) SDL_CloseAudioDevice(dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  changed_.notify_all();
}

bool SdlSoundOutput::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool SdlSoundOutput::Resting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A device being closed for quiet is closed once this lock is had.
  std::lock_guard<std::mutex> sdl(sdl_mutex_);
  return open_ && device_ == 0;
}

void SdlSoundOutput::PlayRestUntilNow() {
  const Clock::time_point now = Clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - rest_last_).count();
  rest_last_ = now;
  if (paused_) return;
  if (rest_queued_ == 0 || us <= 0) {
    if (rest_queued_ == 0) rest_part_ = 0;
    return;
  }
  const std::uint64_t scaled =
      static_cast<std::uint64_t>(us) * static_cast<std::uint64_t>(format_.rate) + rest_part_;
  rest_part_ = scaled % 1000000;
  const std::uint64_t played = scaled / 1000000 * static_cast<std::uint64_t>(format_.FrameBytes());
  rest_queued_ -= static_cast<std::size_t>(std::min<std::uint64_t>(played, rest_queued_));
  if (rest_queued_ == 0) rest_part_ = 0;
}

void SdlSoundOutput::Wake() {
  const Clock::time_point now = Clock::now();
  if (now < next_wake_try_) return;
  const std::uint32_t dev = OpenDevice(format_);
  if (dev == 0) {
    // The sound goes on by the clock, silent; another try in a while.
    next_wake_try_ = now + std::chrono::seconds(1);
    if (!told_) std::fprintf(stderr, "sound device lost (%s): sound is silent\n", error_.c_str());
    told_ = true;
    return;
  }
  // The silence still due goes first, so that the sound starts when it
  // would have on the open device; the device starts with a buffer of its
  // own silence, which counts.
  PlayRestUntilNow();
  rest_queued_ -= std::min(rest_queued_, kDeviceFrames * static_cast<std::size_t>(format_.FrameBytes()));
  if (rest_queued_ > 0) {
    const std::vector<std::uint8_t> silence(rest_queued_, format_.bits == 8 ? 0x80 : 0);
    SDL_QueueAudio(dev, silence.data(), static_cast<Uint32>(silence.size()));
  }
  rest_queued_ = 0;
  rest_part_ = 0;
  device_ = dev;
  SDL_PauseAudioDevice(dev, paused_ ? 1 : 0);
  changed_.notify_all();
}

bool SdlSoundOutput::Push(const void* data, std::size_t bytes) {
  if (bytes > 0x7FFFFFFF) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return PushLocked(data, bytes);
}

bool SdlSoundOutput::Replace(const void* data, std::size_t bytes) {
  if (bytes > 0x7FFFFFFF) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  // The device's own thread takes nothing from the queue while it is
  // changed, so no gap is heard between the old bytes and the new, and
  // what is queued is measured under the same lock.
  const std::uint32_t device = device_;
  if (device != 0) SDL_LockAudioDevice(device);
  const std::uint64_t queued = QueuedLocked();
  const std::uint64_t dropped = std::min<std::uint64_t>(queued, pushed_);
  const std::size_t played = bytes > queued ? static_cast<std::size_t>(bytes - queued) : 0;
  if (device != 0) SDL_ClearQueuedAudio(device);
  rest_queued_ = 0;
  pushed_ -= dropped;
  sound_end_ = std::min(sound_end_, pushed_);
  const bool ok = PushLocked(static_cast<const std::uint8_t*>(data) + played, bytes - played);
  if (device != 0) SDL_UnlockAudioDevice(device);
  return ok;
}

bool SdlSoundOutput::PushLocked(const void* data, std::size_t bytes) {
  if (!open_) return false;
  if (bytes == 0) return true;
  const bool sound = !AllSilence(static_cast<const std::uint8_t*>(data), bytes, format_.bits);
  if (device_ == 0 && sound) Wake();
  if (device_ == 0) {
    PlayRestUntilNow();
    rest_queued_ += bytes;
  } else if (SDL_QueueAudio(device_, data, static_cast<Uint32>(bytes)) != 0) {
    return false;
  }
  pushed_ += bytes;
  if (sound) {
    sound_end_ = pushed_;
    ++sounds_;
  }
  return true;
}

std::size_t SdlSoundOutput::QueuedLocked() {
  if (!open_) return 0;
  if (device_ != 0) return SDL_GetQueuedAudioSize(device_);
  PlayRestUntilNow();
  return rest_queued_;
}

std::size_t SdlSoundOutput::Queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return QueuedLocked();
}

void SdlSoundOutput::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  if (device_ != 0) {
    SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  } else {
    PlayRestUntilNow();
  }
  paused_ = paused;
  changed_.notify_all();
}

void SdlSoundOutput::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  if (device_ != 0) SDL_ClearQueuedAudio(device_);
  rest_queued_ = 0;
  rest_part_ = 0;
  changed_.notify_all();
}

// Sleeps while there is no device or while a sound waits; once the last
// sound has left the queue and nothing but silence has followed for
// rest_after_ (time for the device's own buffer to be heard, too), closes
// the device and hands what is queued (silence) to the clock.
void SdlSoundOutput::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t quiet_after = kNone;  // the sound count when the quiet was first seen
  Clock::time_point quiet_since;
  while (!stop_) {
    if (!open_ || device_ == 0) {
      quiet_after = kNone;
      changed_.wait(lock);
      continue;
    }
    const std::uint64_t queued = SDL_GetQueuedAudioSize(device_);
    const std::uint64_t played = pushed_ - std::min(queued, pushed_);
    const Clock::time_point now = Clock::now();
    if (played < sound_end_) {
      // A sound still to be played: it cannot be over before its bytes are.
      quiet_after = kNone;
      if (paused_) {
        changed_.wait(lock);
        continue;
      }
      const std::uint64_t bytes_per_s =
          static_cast<std::uint64_t>(format_.rate) * static_cast<std::uint64_t>(format_.FrameBytes());
      changed_.wait_until(
          lock, now + std::chrono::microseconds((sound_end_ - played) * 1000000 / bytes_per_s) + rest_after_);
      continue;
    }
    if (quiet_after != sounds_) {
      quiet_after = sounds_;
      quiet_since = now;
    }
    if (now < quiet_since + rest_after_) {
      changed_.wait_until(lock, quiet_since + rest_after_);
      continue;
    }
    const std::uint32_t dev = device_;
    device_ = 0;
    rest_queued_ =
        static_cast<std::size_t>(queued - queued % static_cast<std::uint64_t>(format_.FrameBytes()));
    rest_part_ = 0;
    rest_last_ = now;
    quiet_after = kNone;
    // Closed outside the state's lock: closing waits for SDL's thread to
    // end its pass, and the program's calls need not wait for that.
    std::unique_lock<std::mutex> sdl(sdl_mutex_);
    lock.unlock();
    SDL_CloseAudioDevice(dev);
    sdl.unlock();
    lock.lock();
  }
}

// ---- no device: played out by the clock ----

bool ClockSoundOutput::Open(const SoundFormat& format) {
  ++attempts_;
  if (fail_opens_ > 0) {
    --fail_opens_;
    return false;
  }
  if (open_ || !format.Valid()) return false;
  open_ = true;
  paused_ = false;
  format_ = format;
  queued_ = 0;
  frame_part_ = 0;
  last_ms_ = TimeGetTime();
  return true;
}

void ClockSoundOutput::Close() {
  open_ = false;
  queued_ = 0;
}

void ClockSoundOutput::PlayUntilNow() {
  const std::uint32_t now = TimeGetTime();
  const std::uint32_t elapsed = ElapsedMs(last_ms_, now);
  last_ms_ = now;
  if (paused_) return;
  if (queued_ == 0) {
    frame_part_ = 0;
    return;
  }
  const std::uint64_t scaled =
      std::uint64_t{elapsed} * static_cast<std::uint64_t>(format_.rate) + frame_part_;
  frame_part_ = scaled % 1000;
  const std::uint64_t played = scaled / 1000 * static_cast<std::uint64_t>(format_.FrameBytes());
  queued_ -= static_cast<std::size_t>(std::min<std::uint64_t>(played, queued_));
  if (queued_ == 0) frame_part_ = 0;
}

bool ClockSoundOutput::Push(const void* data, std::size_t bytes) {
  if (!open_) return false;
  PlayUntilNow();
  queued_ += bytes;
  if (capture_ && bytes > 0) captured_.append(static_cast<const char*>(data), bytes);
  return true;
}

void ClockSoundOutput::SetPaused(bool paused) {
  if (!open_) return;
  PlayUntilNow();
  paused_ = paused;
}

void ClockSoundOutput::Clear() {
  queued_ = 0;
  frame_part_ = 0;
}

bool ClockSoundOutput::Replace(const void* data, std::size_t bytes) {
  if (!open_) return false;
  PlayUntilNow();
  if (capture_) captured_.resize(captured_.size() - std::min(captured_.size(), queued_));
  const std::size_t played = bytes > queued_ ? bytes - queued_ : 0;
  queued_ = 0;
  // Playing goes on from where it stands: the part of a frame under way stays.
  const std::uint64_t part = frame_part_;
  const bool ok = Push(static_cast<const std::uint8_t*>(data) + played, bytes - played);
  frame_part_ = part;
  return ok;
}

std::size_t ClockSoundOutput::Queued() {
  if (!open_) return 0;
  PlayUntilNow();
  return queued_;
}

// ---- WAV files ----

bool WriteWavFile(const std::filesystem::path& file, const SoundFormat& format, const std::string& pcm) {
  if (!format.Valid() || pcm.size() > 0x7FFFFFF0u) return false;
  std::string head(44, '\0');
  auto* h = reinterpret_cast<std::uint8_t*>(head.data());
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size());
  const auto frame = static_cast<std::uint32_t>(format.FrameBytes());
  head.replace(0, 4, "RIFF");
  le::Put32(h + 4, 36 + data_bytes);
  head.replace(8, 8, "WAVEfmt ");
  le::Put32(h + 16, 16);
  le::Put16(h + 20, 1);
  le::Put16(h + 22, static_cast<std::uint16_t>(format.channels));
  le::Put32(h + 24, static_cast<std::uint32_t>(format.rate));
  le::Put32(h + 28, static_cast<std::uint32_t>(format.rate) * frame);
  le::Put16(h + 32, static_cast<std::uint16_t>(frame));
  le::Put16(h + 34, static_cast<std::uint16_t>(format.bits));
  head.replace(36, 4, "data");
  le::Put32(h + 40, data_bytes);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << head << pcm;
  return static_cast<bool>(out.flush());
}

// ---- the program's output ----

namespace {

// SDL audio when a device opens, else the clock.
class DefaultSoundOutput final : public SoundOutput {
 public:
  bool Open(const SoundFormat& format) override {
    if (active_) return false;
    if (sdl_.Open(format)) {
      active_ = &sdl_;
    } else if (clock_.Open(format)) {
      active_ = &clock_;
      if (!told_) std::fprintf(stderr, "no sound device (%s): sound is silent\n", sdl_.Error().c_str());
      told_ = true;
    }
    return active_ != nullptr;
  }
  void Close() override {
    if (active_) active_->Close();
    active_ = nullptr;
  }
  bool IsOpen() const override { return active_ != nullptr; }
  const SoundFormat& Format() const override { return active_ ? active_->Format() : none_; }
  bool Push(const void* data, std::size_t bytes) override { return active_ && active_->Push(data, bytes); }
  std::size_t Queued() override { return active_ ? active_->Queued() : 0; }
  void SetPaused(bool paused) override {
    if (active_) active_->SetPaused(paused);
  }
  void Clear() override {
    if (active_) active_->Clear();
  }
  bool Replace(const void* data, std::size_t bytes) override {
    return active_ && active_->Replace(data, bytes);
  }

 private:
  SdlSoundOutput sdl_;
  ClockSoundOutput clock_;
  SoundOutput* active_ = nullptr;
  SoundFormat none_;
  bool told_ = false;  // that sound is silent
};

SoundOutput* g_output = nullptr;

}  // namespace

SoundOutput& CurrentSoundOutput() {
  // Never destroyed: exit handlers and the music sequencer close their sound
  // while the process ends, after function statics made later are gone.
  static DefaultSoundOutput* const fallback = new DefaultSoundOutput;
  return g_output ? *g_output : *fallback;
}

void SetSoundOutput(SoundOutput* output) { g_output = output; }

}  // namespace plat

// ---- music ----

namespace plat {

namespace {

// One source and where its resampling stands (source frames x 2^16).
struct MusicVoice {
  MusicSource* source = nullptr;
  std::uint64_t phase = 0;
};

struct MusicState {
  MusicSource* source = nullptr;
  SoundOutput* own = nullptr;      // the output the music opened for itself
  std::uint64_t phase = 0;         // resampling position, source frames x 2^16
  std::vector<MusicVoice> others;  // sources added beside the music
  std::vector<std::int16_t> buffer;
};

MusicState& Music() {
  static MusicState* const state = new MusicState;  // outlives every user at exit
  return *state;
}

// Renders enough frames of one source for `frames` output frames at `rate`
// and adds them (nearest source frame) into `mix` (stereo, 32-bit sums).
void RenderVoice(MusicSource* source, std::uint64_t* phase, std::vector<std::int32_t>* mix,
                 std::size_t frames, int rate) {
  MusicState& m = Music();
  const int source_rate = source->Rate();
  if (source_rate <= 0 || rate <= 0) return;
  const std::uint64_t step = (std::uint64_t(source_rate) << 16) / std::uint64_t(rate);
  const std::uint64_t end = *phase + step * frames;
  const std::size_t needed = static_cast<std::size_t>(end >> 16);
  m.buffer.assign(needed * 2 + 2, 0);
  if (needed > 0) source->Render(m.buffer.data(), needed);
  std::uint64_t pos = *phase;
  for (std::size_t i = 0; i < frames && needed > 0; ++i, pos += step) {
    const std::size_t k = std::min(static_cast<std::size_t>(pos >> 16), needed - 1);
    (*mix)[2 * i] += m.buffer[2 * k];
    (*mix)[2 * i + 1] += m.buffer[2 * k + 1];
  }
  *phase = end - (std::uint64_t(needed) << 16);
}

// Every source's frames for `frames` output frames at `rate`, summed.
void RenderResampled(std::vector<std::int32_t>* mix, std::size_t frames, int rate) {
  MusicState& m = Music();
  mix->assign(frames * 2, 0);
  if (m.source) RenderVoice(m.source, &m.phase, mix, frames, rate);
  for (MusicVoice& v : m.others) RenderVoice(v.source, &v.phase, mix, frames, rate);
}

bool AnyMusic() {
  const MusicState& m = Music();
  return m.source != nullptr || !m.others.empty();
}

}  // namespace

void SetMusicSource(MusicSource* source) {
  MusicState& m = Music();
  if (!source && m.others.empty()) CloseMusicOutput();
  m.source = source;
  m.phase = 0;
}

void AddMusicSource(MusicSource* source) {
  MusicState& m = Music();
  if (!source || source == m.source) return;
  for (const MusicVoice& v : m.others)
    if (v.source == source) return;
  m.others.push_back({source, 0});
}

void RemoveMusicSource(MusicSource* source) {
  MusicState& m = Music();
  m.others.erase(std::remove_if(m.others.begin(), m.others.end(),
                                [source](const MusicVoice& v) { return v.source == source; }),
                 m.others.end());
  if (!AnyMusic()) CloseMusicOutput();
}

bool HasMusicSource(const MusicSource* source) {
  const MusicState& m = Music();
  if (source && source == m.source) return true;
  for (const MusicVoice& v : m.others)
    if (v.source == source) return true;
  return false;
}

MusicSource* CurrentMusicSource() { return Music().source; }

void MixMusic(std::uint8_t* data, std::size_t bytes, const SoundFormat& format) {
  if (!AnyMusic() || !data || !format.Valid()) return;
  const std::size_t frames = bytes / static_cast<std::size_t>(format.FrameBytes());
  if (frames == 0) return;
  std::vector<std::int32_t> mix;
  RenderResampled(&mix, frames, format.rate);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < format.channels; ++c) {
      const std::int32_t music =
          format.channels == 2 ? mix[2 * i + std::size_t(c)] : (mix[2 * i] + mix[2 * i + 1]) / 2;
      const std::size_t at = i * std::size_t(format.channels) + std::size_t(c);
      if (format.bits == 16) {
        const std::int32_t v = std::clamp(le::S16(data + 2 * at) + music, -32768, 32767);
        le::Put16(data + 2 * at, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
      } else {
        const std::int32_t v = std::clamp(data[at] + music / 256, 0, 255);
        data[at] = static_cast<std::uint8_t>(v);
      }
    }
  }
}

bool MusicHoldsOutput(const SoundOutput* output) {
  const MusicState& m = Music();
  return m.own != nullptr && m.own == output;
}

void CloseMusicOutput() {
  MusicState& m = Music();
  if (m.own) m.own->Close();
  m.own = nullptr;
}

void ServiceMusic() {
  MusicState& m = Music();
  if (!AnyMusic()) return;
  SoundOutput& out = CurrentSoundOutput();
  if (!m.own) {
    // a wave-out device has the output: the music rides on its buffers
    if (out.IsOpen()) return;
    SoundFormat format;
    format.rate = m.source ? m.source->Rate() : m.others.front().source->Rate();
    format.channels = 2;
    format.bits = 16;
    if (!out.Open(format)) return;
    m.own = &out;
  }
  const SoundFormat& format = m.own->Format();
  const std::size_t lead = std::max<std::size_t>(1, static_cast<std::size_t>(format.rate) / 10) *
                           static_cast<std::size_t>(format.FrameBytes());
  const std::size_t queued = m.own->Queued();
  if (queued >= lead) return;
  std::vector<std::uint8_t> bytes(
      lead - queued - (lead - queued) % static_cast<std::size_t>(format.FrameBytes()), 0);
  if (format.bits == 8) std::fill(bytes.begin(), bytes.end(), std::uint8_t{128});
  MixMusic(bytes.data(), bytes.size(), format);
  m.own->Push(bytes.data(), bytes.size());
}

}  // namespace plat
