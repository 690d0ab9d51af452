#include "platform/digital_sound.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace plat {

namespace {

constexpr std::size_t kMaxSamples = 64;
// How far ahead of what is heard the mixer keeps the output fed, and the
// largest piece it mixes at once.
constexpr std::int32_t kLeadMs = 100;
constexpr std::size_t kChunkFrames = 2048;

struct Buffer {
  const std::uint8_t* data = nullptr;
  std::uint32_t bytes = 0;
  std::uint32_t pos = 0;
  bool loaded = false;
};

int g_started = 0;
int g_prefs[SND_PREF_COUNT] = {};
std::vector<SndDriver*> g_drivers;

}  // namespace

struct SndSample {
  SndDriver* driver = nullptr;
  int status = SND_SAMPLE_DONE;
  int channels = 1;
  int bits = 16;
  bool is_signed = true;
  std::int32_t rate = 22050;
  std::int32_t volume = SND_MAX_VOLUME;
  Buffer buf[2];
  int playing = 0;         // the buffer being played
  int next_load = 0;       // the buffer to offer when both are free
  std::uint32_t frac = 0;  // position between frames, 16.16

  std::uint32_t FrameBytes() const { return static_cast<std::uint32_t>(channels * (bits / 8)); }
  void Reset() {
    status = SND_SAMPLE_DONE;
    for (Buffer& b : buf) b = Buffer{};
    playing = next_load = 0;
    frac = 0;
  }
  // Mixes up to `frames` frames into `mix` (interleaved by `out_channels`),
  // advancing by `step` (16.16 input frames per output frame).
  void MixInto(std::int32_t* mix, std::size_t frames, int out_channels, std::uint32_t step);
};

struct SndDriver {
  SoundOutput* output = nullptr;
  SoundFormat format;
  void* window = nullptr;
  std::vector<std::unique_ptr<SndSample>> samples;
  std::vector<std::int32_t> mix;
  std::vector<std::uint8_t> out;
};

void SndSample::MixInto(std::int32_t* mix, std::size_t frames, int out_channels, std::uint32_t step) {
  const std::uint32_t fb = FrameBytes();
  for (std::size_t i = 0; i < frames && status == SND_SAMPLE_PLAYING; ++i) {
    Buffer& b = buf[playing];
    if (!b.loaded) {
      Reset();  // ran out of buffers
      break;
    }
    const std::uint8_t* p = b.data + b.pos;
    std::int32_t l, r;
    if (bits == 16) {
      l = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
      r = channels == 2 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2] | p[3] << 8)) : l;
    } else {
      auto eight = [this](std::uint8_t v) {
        return (is_signed ? static_cast<std::int32_t>(static_cast<std::int8_t>(v)) : std::int32_t{v} - 128) *
               256;
      };
      l = eight(p[0]);
      r = channels == 2 ? eight(p[1]) : l;
    }
    if (volume != SND_MAX_VOLUME) {
      l = l * volume / SND_MAX_VOLUME;
      r = r * volume / SND_MAX_VOLUME;
    }
    if (out_channels == 2) {
      mix[2 * i] += l;
      mix[2 * i + 1] += r;
    } else {
      mix[i] += (l + r) / 2;
    }
    frac += step;
    while (frac >= 0x10000) {
      frac -= 0x10000;
      b.pos += fb;
      if (b.pos + fb > b.bytes) {
        // This buffer is played out; the other one follows.
        b = Buffer{};
        playing ^= 1;
        if (!buf[playing].loaded) {
          Reset();
          break;
        }
      }
    }
  }
}

// ---- library ----

void SndStartup() { ++g_started; }

void SndShutdown() {
  if (g_started == 0) return;
  if (--g_started == 0) {
    while (!g_drivers.empty()) SndWaveOutClose(g_drivers.back());
  }
}

int SndWaveOutOpen(SndDriver** driver, int device, const SndWaveFormat& f) {
  if (driver) *driver = nullptr;
  if (!driver) return SND_ERR_BAD_FORMAT;
  if (g_started == 0) return SND_ERR_NOT_STARTED;
  SoundFormat format;
  format.rate = static_cast<std::int32_t>(std::min<std::uint32_t>(f.samples_per_sec, 0x7FFFFFFF));
  format.channels = f.channels;
  format.bits = f.bits_per_sample;
  if (device != 0 || f.format_tag != 1 || !format.Valid() ||
      f.block_align != static_cast<std::uint32_t>(format.FrameBytes()) ||
      f.avg_bytes_per_sec != f.samples_per_sec * f.block_align)
    return SND_ERR_BAD_FORMAT;
  // Everything that can fail is had before the output opens: an output
  // left open by a failed call would refuse every later one.
  auto d = std::make_unique<SndDriver>();
  g_drivers.reserve(g_drivers.size() + 1);
  SoundOutput& output = CurrentSoundOutput();
  if (!output.Open(format)) return SND_ERR_DEVICE;
  d->output = &output;
  d->format = format;
  g_drivers.push_back(d.get());
  *driver = d.release();
  return SND_OK;
}

void SndWaveOutClose(SndDriver* driver) {
  auto it = std::find(g_drivers.begin(), g_drivers.end(), driver);
  if (it == g_drivers.end()) return;
  g_drivers.erase(it);
  driver->output->Close();
  delete driver;
}

int SndSetPreference(int number, int value) {
  if (number < 0 || number >= SND_PREF_COUNT) return 0;
  const int old = g_prefs[number];
  g_prefs[number] = value;
  return old;
}

int SndGetPreference(int number) { return number < 0 || number >= SND_PREF_COUNT ? 0 : g_prefs[number]; }

void SndSetWindowHandle(SndDriver* driver, void* window) {
  if (driver) driver->window = window;
}

SoundFormat SndDriverFormat(const SndDriver* driver) { return driver ? driver->format : SoundFormat{}; }

// ---- samples ----

SndSample* SndAllocateSampleHandle(SndDriver* driver) {
  if (!driver || driver->samples.size() >= kMaxSamples) return nullptr;
  auto s = std::make_unique<SndSample>();
  s->driver = driver;
  s->rate = driver->format.rate;
  driver->samples.push_back(std::move(s));
  return driver->samples.back().get();
}

void SndReleaseSampleHandle(SndSample* sample) {
  if (!sample || !sample->driver) return;
  auto& list = sample->driver->samples;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == sample; }),
             list.end());
}

void SndInitSample(SndSample* sample) {
  if (!sample) return;
  sample->Reset();
  sample->channels = 1;
  sample->bits = 16;
  sample->is_signed = true;
  sample->rate = sample->driver->format.rate;
  sample->volume = SND_MAX_VOLUME;
}

void SndSetSampleType(SndSample* sample, int type, unsigned flags) {
  if (!sample || type < SND_TYPE_MONO_8 || type > SND_TYPE_STEREO_16) return;
  sample->Reset();  // buffers of the old type are no use
  sample->channels = (type & 2) ? 2 : 1;
  sample->bits = (type & 1) ? 16 : 8;
  sample->is_signed = sample->bits == 16 || (flags & SND_FLAG_SIGNED) != 0;
}

void SndSetSamplePlaybackRate(SndSample* sample, std::int32_t rate) {
  if (sample) sample->rate = std::clamp<std::int32_t>(rate, 1000, 192000);
}

void SndSetSampleVolume(SndSample* sample, std::int32_t volume) {
  if (sample) sample->volume = std::clamp<std::int32_t>(volume, 0, SND_MAX_VOLUME);
}

void* SndMemAllocLock(std::size_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

void SndMemFreeLock(void* block) { std::free(block); }

int SndSampleBufferReady(SndSample* sample) {
  if (!sample) return -1;
  SndServe(sample->driver);
  const bool a = sample->buf[0].loaded, b = sample->buf[1].loaded;
  if (a && b) return -1;
  if (!a && !b) return sample->next_load;
  return a ? 1 : 0;
}

void SndLoadSampleBuffer(SndSample* sample, int index, const void* data, std::uint32_t bytes) {
  if (!sample || (index != 0 && index != 1) || !data) return;
  Buffer& b = sample->buf[index];
  if (b.loaded || bytes < sample->FrameBytes()) return;
  b.data = static_cast<const std::uint8_t*>(data);
  b.bytes = bytes - bytes % sample->FrameBytes();
  b.pos = 0;
  b.loaded = true;
  sample->next_load = index ^ 1;
  if (!sample->buf[index ^ 1].loaded) sample->playing = index;
  if (sample->status == SND_SAMPLE_DONE) {
    sample->status = SND_SAMPLE_PLAYING;
    sample->frac = 0;
  }
  SndServe(sample->driver);
}

int SndSampleStatus(SndSample* sample) {
  if (!sample) return SND_SAMPLE_FREE;
  SndServe(sample->driver);
  return sample->status;
}

void SndEndSample(SndSample* sample) {
  if (sample) sample->Reset();
}

void SndStopSample(SndSample* sample) {
  if (sample && sample->status == SND_SAMPLE_PLAYING) sample->status = SND_SAMPLE_STOPPED;
}

void SndResumeSample(SndSample* sample) {
  if (!sample || sample->status != SND_SAMPLE_STOPPED) return;
  sample->status = sample->buf[sample->playing].loaded ? SND_SAMPLE_PLAYING : SND_SAMPLE_DONE;
}

// ---- mixer ----

void SndServe(SndDriver* d) {
  if (!d || !d->output->IsOpen()) return;
  auto playing = [d] {
    for (const auto& s : d->samples)
      if (s->status == SND_SAMPLE_PLAYING) return true;
    return false;
  };
  if (!playing()) return;
  const SoundFormat& f = d->format;
  const auto frame_bytes = static_cast<std::size_t>(f.FrameBytes());
  const auto lead = static_cast<std::size_t>(f.rate) * kLeadMs / 1000;
  std::size_t queued = d->output->Queued() / frame_bytes;
  while (queued < lead && playing()) {
    const std::size_t n = std::min(kChunkFrames, lead - queued);
    d->mix.assign(n * static_cast<std::size_t>(f.channels), 0);
    for (const auto& s : d->samples) {
      if (s->status != SND_SAMPLE_PLAYING) continue;
      const auto step = static_cast<std::uint32_t>(
          (std::uint64_t{static_cast<std::uint32_t>(s->rate)} << 16) / static_cast<std::uint32_t>(f.rate));
      s->MixInto(d->mix.data(), n, f.channels, step == 0 ? 1 : step);
    }
    d->out.resize(n * frame_bytes);
    for (std::size_t i = 0; i < d->mix.size(); ++i) {
      const std::int32_t v = std::clamp<std::int32_t>(d->mix[i], -32768, 32767);
      if (f.bits == 16) {
        d->out[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        d->out[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
      } else {
        d->out[i] = static_cast<std::uint8_t>((v >> 8) + 128);
      }
    }
    if (!d->output->Push(d->out.data(), d->out.size())) break;
    queued += n;
  }
}

}  // namespace plat
