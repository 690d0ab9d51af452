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

// Mixed values queued first in, first out. Taking from the front moves no
// memory until most of the storage lies behind the front, so that dropping
// what was heard costs nothing per pass whatever the lead.
class FrameQueue {
 public:
  std::size_t size() const { return v_.size() - head_; }
  bool empty() const { return size() == 0; }
  std::int32_t* data() { return v_.data() + head_; }
  const std::int32_t* data() const { return v_.data() + head_; }
  std::int32_t& operator[](std::size_t i) { return v_[head_ + i]; }
  // New values at the end are zero.
  void resize(std::size_t n) { v_.resize(head_ + n, 0); }
  void clear() {
    v_.clear();
    head_ = 0;
  }
  void Append(const std::int32_t* p, std::size_t n) { v_.insert(v_.end(), p, p + n); }
  void DropFront(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == v_.size()) {
      clear();
    } else if (head_ >= 8192 && head_ * 2 >= v_.size()) {
      v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  std::vector<std::int32_t> v_;
  std::size_t head_ = 0;
};

int g_started = 0;
int g_prefs[SND_PREF_COUNT] = {};
std::vector<SndDriver*> g_drivers;

}  // namespace

// Where a sample stands in its buffers.
struct SndPlace {
  int status = SND_SAMPLE_DONE;
  Buffer buf[2];
  int playing = 0;         // the buffer being played
  std::uint32_t frac = 0;  // position between frames, 16.16
};

// The output is mixed ahead of what is heard (the lead). What is queued but
// not heard yet stays open to change: each sample keeps what it added to
// it, and the place it stood at the first frame not heard. A sample that
// starts is mixed in from that frame, one that stops is taken out from it,
// and the queued output is replaced; so sounds started together begin
// together, and a start or a stop is heard at once, whatever was mixed ahead.
struct SndSample {
  SndDriver* driver = nullptr;
  int channels = 1;
  int bits = 16;
  bool is_signed = true;
  std::int32_t rate = 22050;
  std::int32_t volume = SND_MAX_VOLUME;
  int next_load = 0;  // the buffer to offer when both are free
  SndPlace live;      // at the end of what has been mixed
  SndPlace heard;     // at the first frame still queued
  // What it added to the frames still queued, from the first on
  // (interleaved by the output's channels).
  FrameQueue added;

  std::uint32_t FrameBytes() const { return static_cast<std::uint32_t>(channels * (bits / 8)); }
  std::uint32_t Step(std::int32_t out_rate) const {
    const auto step = static_cast<std::uint32_t>((std::uint64_t{static_cast<std::uint32_t>(rate)} << 16) /
                                                 static_cast<std::uint32_t>(out_rate));
    return step == 0 ? 1 : step;
  }
  // Mixes up to `frames` frames from place p into `mix` (interleaved by
  // `out_channels`), or only moves p on when mix is null, advancing by
  // `step` (16.16 input frames per output frame). Answers the frames it
  // gave: fewer when p runs out of buffers.
  std::size_t MixInto(SndPlace& p, std::int32_t* mix, std::size_t frames, int out_channels,
                      std::uint32_t step) const;
  bool Sounding() const { return live.status == SND_SAMPLE_PLAYING || heard.status == SND_SAMPLE_PLAYING; }
};

struct SndDriver {
  SoundOutput* output = nullptr;
  SoundFormat format;
  void* window = nullptr;
  std::vector<std::unique_ptr<SndSample>> samples;
  // The mix of every frame pushed and not heard yet, first frame first
  // (interleaved by the output's channels).
  FrameQueue ahead;
  bool changed = false;  // `ahead` differs from what the output holds
  std::vector<std::int32_t> mix;
  std::vector<std::uint8_t> out;
  std::vector<SndPlace> before;  // each sample's place before the chunk being mixed

  std::size_t Channels() const { return static_cast<std::size_t>(format.channels); }
  std::size_t AheadFrames() const { return ahead.size() / Channels(); }
};

namespace {

// Adds k frames of 16-bit samples (kIn channels) at d to mix (kOut
// channels), each at the volume given.
template <int kIn, int kOut, bool kFullVolume>
void AddFrames16(const std::uint8_t* d, std::size_t k, std::int32_t volume, std::int32_t* mix) {
  for (std::size_t j = 0; j < k; ++j, d += 2 * kIn) {
    std::int32_t l = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[0] | d[1] << 8));
    std::int32_t r = kIn == 2 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(d[2] | d[3] << 8)) : l;
    if constexpr (!kFullVolume) {
      l = l * volume / SND_MAX_VOLUME;
      r = r * volume / SND_MAX_VOLUME;
    }
    if constexpr (kOut == 2) {
      mix[2 * j] += l;
      mix[2 * j + 1] += r;
    } else {
      mix[j] += (l + r) / 2;
    }
  }
}

template <int kIn, int kOut>
void AddFrames16(const std::uint8_t* d, std::size_t k, std::int32_t volume, std::int32_t* mix) {
  if (volume == SND_MAX_VOLUME) {
    AddFrames16<kIn, kOut, true>(d, k, volume, mix);
  } else {
    AddFrames16<kIn, kOut, false>(d, k, volume, mix);
  }
}

}  // namespace

std::size_t SndSample::MixInto(SndPlace& p, std::int32_t* mix, std::size_t frames, int out_channels,
                               std::uint32_t step) const {
  const std::uint32_t fb = FrameBytes();
  std::size_t i = 0;
  if (step == 0x10000 && bits == 16) {
    // Played at the output's own rate: whole runs of a buffer at a time.
    while (i < frames && p.status == SND_SAMPLE_PLAYING) {
      Buffer& b = p.buf[p.playing];
      if (!b.loaded) {
        p = SndPlace{};  // ran out of buffers
        break;
      }
      const std::size_t k = std::min<std::size_t>(frames - i, (b.bytes - b.pos) / fb);
      if (mix) {
        const std::uint8_t* d = b.data + b.pos;
        std::int32_t* to = mix + i * static_cast<std::size_t>(out_channels);
        if (channels == 2) {
          out_channels == 2 ? AddFrames16<2, 2>(d, k, volume, to) : AddFrames16<2, 1>(d, k, volume, to);
        } else {
          out_channels == 2 ? AddFrames16<1, 2>(d, k, volume, to) : AddFrames16<1, 1>(d, k, volume, to);
        }
      }
      b.pos += static_cast<std::uint32_t>(k) * fb;
      i += k;
      if (b.pos + fb > b.bytes) {
        // This buffer is played out; the other one follows.
        b = Buffer{};
        p.playing ^= 1;
        if (!p.buf[p.playing].loaded) p = SndPlace{};
      }
    }
    return i;
  }
  for (; i < frames && p.status == SND_SAMPLE_PLAYING; ++i) {
    Buffer& b = p.buf[p.playing];
    if (!b.loaded) {
      p = SndPlace{};  // ran out of buffers
      break;
    }
    if (mix) {
      const std::uint8_t* d = b.data + b.pos;
      std::int32_t l, r;
      if (bits == 16) {
        l = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[0] | d[1] << 8));
        r = channels == 2 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(d[2] | d[3] << 8)) : l;
      } else {
        auto eight = [this](std::uint8_t v) {
          return (is_signed ? static_cast<std::int32_t>(static_cast<std::int8_t>(v))
                            : std::int32_t{v} - 128) *
                 256;
        };
        l = eight(d[0]);
        r = channels == 2 ? eight(d[1]) : l;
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
    }
    p.frac += step;
    while (p.frac >= 0x10000) {
      p.frac -= 0x10000;
      // Faster than the output, the step may go on into the next buffer.
      Buffer& at = p.buf[p.playing];
      at.pos += fb;
      if (at.pos + fb > at.bytes) {
        // This buffer is played out; the other one follows.
        at = Buffer{};
        p.playing ^= 1;
        if (!p.buf[p.playing].loaded) {
          p = SndPlace{};
          break;
        }
      }
    }
  }
  return i;
}

namespace {

// Drops the frames heard since the last look; each sample's heard place
// moves on by what it added to them.
void CatchUp(SndDriver* d) {
  if (!d->output->IsOpen()) return;
  const std::size_t queued = d->output->Queued() / static_cast<std::size_t>(d->format.FrameBytes());
  const std::size_t frames = d->AheadFrames();
  if (queued >= frames) return;
  const std::size_t heard = frames - queued, ch = d->Channels();
  d->ahead.DropFront(heard * ch);
  for (const auto& s : d->samples) {
    const std::size_t n = std::min(heard, s->added.size() / ch);
    if (n == 0) continue;
    s->MixInto(s->heard, nullptr, n, d->format.channels, s->Step(d->format.rate));
    s->added.DropFront(n * ch);
  }
}

// Takes what a sample added to the queued frames out of them again.
void TakeOut(SndSample* s) {
  SndDriver* d = s->driver;
  for (std::size_t i = 0; i < s->added.size() && i < d->ahead.size(); ++i) d->ahead[i] -= s->added[i];
  if (!s->added.empty()) d->changed = true;
  s->added.clear();
}

// Silences a sample from the first frame not heard yet and forgets it.
void EndNow(SndSample* s) {
  CatchUp(s->driver);
  TakeOut(s);
  s->live = SndPlace{};
  s->heard = SndPlace{};
  s->next_load = 0;
  SndServe(s->driver);
}

}  // namespace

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
  SndDriver* d = sample->driver;
  EndNow(sample);
  auto& list = d->samples;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == sample; }),
             list.end());
}

void SndInitSample(SndSample* sample) {
  if (!sample) return;
  EndNow(sample);
  sample->channels = 1;
  sample->bits = 16;
  sample->is_signed = true;
  sample->rate = sample->driver->format.rate;
  sample->volume = SND_MAX_VOLUME;
}

void SndSetSampleType(SndSample* sample, int type, unsigned flags) {
  if (!sample || type < SND_TYPE_MONO_8 || type > SND_TYPE_STEREO_16) return;
  EndNow(sample);  // buffers of the old type are no use
  sample->channels = (type & 2) ? 2 : 1;
  sample->bits = (type & 1) ? 16 : 8;
  sample->is_signed = sample->bits == 16 || (flags & SND_FLAG_SIGNED) != 0;
}

namespace {

// Changes how a sample sounds (its rate or volume) from the first frame not
// heard yet: what it added to the queued frames is taken out, and it is
// mixed again from where it stood there.
template <typename Change>
void ChangeFromFirstFrameNotHeard(SndSample* s, Change change) {
  CatchUp(s->driver);
  const bool sounding = s->Sounding();
  if (sounding) {
    TakeOut(s);
    s->live = s->heard;
  }
  change();
  if (sounding) SndServe(s->driver);
}

}  // namespace

void SndSetSamplePlaybackRate(SndSample* sample, std::int32_t rate) {
  if (!sample) return;
  rate = std::clamp<std::int32_t>(rate, 1000, 192000);
  if (rate != sample->rate) ChangeFromFirstFrameNotHeard(sample, [&] { sample->rate = rate; });
}

void SndSetSampleVolume(SndSample* sample, std::int32_t volume) {
  if (!sample) return;
  volume = std::clamp<std::int32_t>(volume, 0, SND_MAX_VOLUME);
  if (volume != sample->volume) ChangeFromFirstFrameNotHeard(sample, [&] { sample->volume = volume; });
}

void* SndMemAllocLock(std::size_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

void SndMemFreeLock(void* block) { std::free(block); }

// A buffer is free once it has been heard, not only mixed: until then the
// frames it gave may still be mixed again.
int SndSampleBufferReady(SndSample* sample) {
  if (!sample) return -1;
  SndServe(sample->driver);
  const bool a = sample->live.buf[0].loaded || sample->heard.buf[0].loaded;
  const bool b = sample->live.buf[1].loaded || sample->heard.buf[1].loaded;
  if (a && b) return -1;
  if (!a && !b) return sample->next_load;
  return a ? 1 : 0;
}

void SndLoadSampleBuffer(SndSample* sample, int index, const void* data, std::uint32_t bytes) {
  if (!sample || (index != 0 && index != 1) || !data) return;
  if (sample->live.buf[index].loaded || sample->heard.buf[index].loaded || bytes < sample->FrameBytes())
    return;
  CatchUp(sample->driver);
  Buffer b;
  b.data = static_cast<const std::uint8_t*>(data);
  b.bytes = bytes - bytes % sample->FrameBytes();
  b.pos = 0;
  b.loaded = true;
  sample->next_load = index ^ 1;
  // Silent now (nothing of it queued): it starts at the first frame not
  // heard yet. Otherwise the buffer follows the ones loaded before.
  const bool starts = sample->live.status == SND_SAMPLE_DONE && sample->heard.status != SND_SAMPLE_PLAYING;
  if (starts) TakeOut(sample);
  for (SndPlace* p : {&sample->live, &sample->heard}) {
    if (p == &sample->heard && !starts && p->status != SND_SAMPLE_PLAYING) continue;
    p->buf[index] = b;
    if (!p->buf[index ^ 1].loaded) p->playing = index;
    if (p->status == SND_SAMPLE_DONE) {
      p->status = SND_SAMPLE_PLAYING;
      p->frac = 0;
    }
  }
  SndServe(sample->driver);
}

int SndSampleStatus(SndSample* sample) {
  if (!sample) return SND_SAMPLE_FREE;
  SndServe(sample->driver);
  // Done once the last of it has been heard, not only mixed.
  if (sample->live.status == SND_SAMPLE_DONE && sample->heard.status == SND_SAMPLE_PLAYING)
    return SND_SAMPLE_PLAYING;
  return sample->live.status;
}

void SndEndSample(SndSample* sample) {
  if (sample) EndNow(sample);
}

// A halted sample is silent from the first frame not heard, and goes back
// to where it stood there, so that it resumes with what was not heard.
void SndStopSample(SndSample* sample) {
  // One that ran out of buffers plays on while its last frames are heard.
  if (!sample || !sample->Sounding()) return;
  CatchUp(sample->driver);
  if (!sample->Sounding()) return;
  TakeOut(sample);
  sample->live = sample->heard;
  if (sample->live.status == SND_SAMPLE_PLAYING) sample->live.status = SND_SAMPLE_STOPPED;
  sample->heard = sample->live;
  SndServe(sample->driver);
}

void SndResumeSample(SndSample* sample) {
  if (!sample || sample->live.status != SND_SAMPLE_STOPPED) return;
  CatchUp(sample->driver);
  const int status = sample->live.buf[sample->live.playing].loaded ? SND_SAMPLE_PLAYING : SND_SAMPLE_DONE;
  if (status == SND_SAMPLE_DONE) {
    sample->live = SndPlace{};
  } else {
    sample->live.status = status;
  }
  sample->heard = sample->live;
  sample->added.clear();
  SndServe(sample->driver);
}

// ---- mixer ----

namespace {

void Encode(SndDriver* d, const std::int32_t* mix, std::size_t values) {
  const SoundFormat& f = d->format;
  d->out.resize(values * static_cast<std::size_t>(f.bits / 8));
  for (std::size_t i = 0; i < values; ++i) {
    const std::int32_t v = std::clamp<std::int32_t>(mix[i], -32768, 32767);
    if (f.bits == 16) {
      d->out[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
      d->out[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    } else {
      d->out[i] = static_cast<std::uint8_t>((v >> 8) + 128);
    }
  }
}

}  // namespace

void SndServe(SndDriver* d) {
  if (!d || !d->output->IsOpen()) return;
  CatchUp(d);
  const SoundFormat& f = d->format;
  const std::size_t ch = d->Channels();
  // Samples that started (or resumed) since the last pass are mixed into
  // the frames still queued, from the first on.
  const std::size_t frames = d->AheadFrames();
  for (const auto& s : d->samples) {
    const std::size_t have = s->added.size() / ch;
    if (s->live.status != SND_SAMPLE_PLAYING || have >= frames) continue;
    const std::size_t n = frames - have;
    s->added.resize(frames * ch);
    const std::size_t got = s->MixInto(s->live, s->added.data() + have * ch, n, f.channels, s->Step(f.rate));
    for (std::size_t i = have * ch; i < frames * ch; ++i) d->ahead[i] += s->added[i];
    if (s->live.status != SND_SAMPLE_PLAYING) s->added.resize((have + got) * ch);
    d->changed = true;
  }
  if (d->changed) {
    d->changed = false;
    Encode(d, d->ahead.data(), d->ahead.size());
    if (!d->output->Replace(d->out.data(), d->out.size())) return;
  }
  auto playing = [d] {
    for (const auto& s : d->samples)
      if (s->live.status == SND_SAMPLE_PLAYING) return true;
    return false;
  };
  const auto frame_bytes = static_cast<std::size_t>(f.FrameBytes());
  const auto lead = static_cast<std::size_t>(f.rate) * kLeadMs / 1000;
  std::size_t queued = d->output->Queued() / frame_bytes;
  while (queued < lead && playing()) {
    const std::size_t n = std::min(kChunkFrames, lead - queued);
    const std::size_t at = d->ahead.size();
    d->mix.assign(n * ch, 0);
    d->before.clear();
    for (const auto& s : d->samples) d->before.push_back(s->live);
    for (const auto& s : d->samples) {
      if (s->live.status != SND_SAMPLE_PLAYING) continue;
      // What it added so far covers every queued frame (above).
      const std::size_t from = at;
      s->added.resize(at + n * ch);
      const std::size_t got = s->MixInto(s->live, s->added.data() + from, n, f.channels, s->Step(f.rate));
      for (std::size_t i = 0; i < n * ch; ++i) d->mix[i] += s->added[from + i];
      // Run out of buffers, it added nothing after its last frame: a buffer
      // loaded before that frame is heard follows it there.
      if (s->live.status != SND_SAMPLE_PLAYING) s->added.resize(from + got * ch);
    }
    Encode(d, d->mix.data(), d->mix.size());
    if (!d->output->Push(d->out.data(), d->out.size())) {
      // Nothing of it was queued: nothing of it was added, and every
      // sample goes on from where it stood, or it would never be heard to
      // end.
      for (std::size_t i = 0; i < d->samples.size(); ++i) {
        SndSample* s = d->samples[i].get();
        if (s->added.size() > at) s->added.resize(at);
        s->live = d->before[i];
      }
      break;
    }
    d->ahead.Append(d->mix.data(), d->mix.size());
    queued += n;
  }
}

}  // namespace plat
