// Our movie library "QTW32.DLL": QuickTime movie files opened with
// libavformat, their pictures decoded with libavcodec and converted with
// libswscale, a movie controller of our own (stopped, playing at a rate, at
// the end) that advances by the program's millisecond clock at each idle time and
// paints the frame due into its rectangle of the engine's window surface.
//
// The library exports one function, QTW32_EntryPoint, that answers the entry
// point of an ordinal (engine/media/qtw_abi.h); every ordinal the engine does
// not use answers kQtwUnimplemented. Built with QTW_LEAVE_OUT set to an
// ordinal, the library has no entry point for it (tests of the binding).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef QTW_GUARD_PICTURE
#include <sys/mman.h>
#include <unistd.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "engine/media/qtw_abi.h"
#include "platform/clock.h"
#include "platform/sound_output.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"

namespace {

constexpr std::int32_t kVersion = 0x2117;
constexpr std::int32_t kNoError = 0;
constexpr std::int32_t kFileNotFound = -43;
constexpr std::int32_t kBadFormat = -2048;
constexpr std::int32_t kParamErr = -50;
constexpr std::int32_t kMemFull = -108;
// A movie holds at most this many frames (the index is read at opening).
constexpr std::size_t kMaxFrames = 1 << 20;
// Pictures larger than this either way are refused.
constexpr int kMaxSide = 8192;

std::int64_t g_fixedClock = -1;

// The program's millisecond clock (platform/clock.h): the host's monotonic
// clock in a windowed run, the frame clock of a headless run that keeps its
// own, so that such a run plays its movies the same way each time. Its
// 32-bit count is followed across wraps; a step back (another clock put in
// place) counts as no time.
std::int64_t NowMs() {
  if (g_fixedClock >= 0) return g_fixedClock;
  static bool started = false;
  static std::uint32_t last = 0;
  static std::int64_t total = 0;
  const std::uint32_t now = plat::TimeGetTime();
  if (!started) {
    started = true;
    total = now;
  } else {
    total += std::max<std::int32_t>(0, static_cast<std::int32_t>(now - last));
  }
  last = now;
  return total;
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Room that libswscale may write past the end of a row: its converters
// write whole blocks of pixels, up to 60 bytes beyond the last one of a row
// for some widths. The rows of a picture lie this much further apart, and
// the last one has it after it too.
constexpr std::size_t kConvertSlack = 256;

// The memory of a picture: B G R X rows `pitch` bytes apart (a multiple of
// 64), followed by the slack. Built with QTW_GUARD_PICTURE set, the memory
// ends right before a page that cannot be touched, so that a test sees any
// write past it at once (libswscale's writes escape the sanitizers).
class PictureMemory {
 public:
  PictureMemory() = default;
  PictureMemory(const PictureMemory&) = delete;
  PictureMemory& operator=(const PictureMemory&) = delete;
  ~PictureMemory() { release(); }

  // Zeroed memory for `height` rows of `width` pixels; false when there is
  // none to be had.
  bool allocate(int width, int height) {
    release();
    pitch_ = (static_cast<std::size_t>(width) * 4 + kConvertSlack + 63) & ~std::size_t{63};
    size_ = pitch_ * static_cast<std::size_t>(height) + kConvertSlack;
#ifdef QTW_GUARD_PICTURE
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size_ + page - 1) / page * page + page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      mapped_ = 0;
      return false;
    }
    std::uint8_t* guard = static_cast<std::uint8_t*>(base) + mapped_ - page;
    mprotect(guard, page, PROT_NONE);
    data_ = guard - size_;
#else
    data_ = static_cast<std::uint8_t*>(::operator new[](size_, std::align_val_t{64}, std::nothrow));
    if (!data_) return false;
    std::memset(data_, 0, size_);
#endif
    return true;
  }

  std::uint8_t* data() const { return data_; }
  std::size_t pitch() const { return pitch_; }
  std::uint32_t* row(int y) const {
    return reinterpret_cast<std::uint32_t*>(data_ + static_cast<std::size_t>(y) * pitch_);
  }

 private:
  void release() {
    if (!data_) return;
#ifdef QTW_GUARD_PICTURE
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    munmap(data_ + size_ + page - mapped_, mapped_);
#else
    ::operator delete[](data_, std::align_val_t{64});
#endif
    data_ = nullptr;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t pitch_ = 0;
  std::size_t size_ = 0;
  [[maybe_unused]] std::size_t mapped_ = 0;
};

// What the file reference holds until a movie takes it.
struct OpenFile {
  AVFormatContext* format = nullptr;
  std::string path;
};

constexpr int kSoundRate = 22050;
constexpr int kSoundBuffers = 4;
constexpr std::uint32_t kSoundBufferSamples = kSoundRate / 10;
// Decoded sound waiting for the device, at most (samples).
constexpr std::size_t kMaxPendingSamples = kSoundRate * 4;

// Sound ahead of the output when it goes to the music (samples).
constexpr std::size_t kMusicLeadSamples = kSoundRate / 4;

// The movie's sound as a source of the program's sound output beside the
// music, for when there is no virtual driver's device: the samples waiting,
// as 16-bit stereo at 22050 Hz.
class MovieMusic final : public plat::MusicSource {
 public:
  int Rate() const override { return kSoundRate; }
  void Render(std::int16_t* stereo, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) {
      const std::int16_t v = at_ < samples_.size() ? samples_[at_++] : 0;
      stereo[2 * i] = v;
      stereo[2 * i + 1] = v;
    }
    if (at_ >= samples_.size()) {
      samples_.clear();
      at_ = 0;
    }
  }
  std::size_t waiting() const { return samples_.size() - at_; }
  void push(const std::int16_t* samples, std::size_t n) {
    if (at_ > 0) {
      samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
    }
    samples_.insert(samples_.end(), samples, samples + n);
  }
  void clear() {
    samples_.clear();
    at_ = 0;
  }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t at_ = 0;
};

// A movie's sound track, read through a demuxer of its own, resampled to
// 22050 Hz mono 16-bit and written to the virtual driver's device, or,
// without one, handed to the program's sound output beside the music.
struct MovieSound {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  std::vector<std::int16_t> pending;
  std::vector<std::int16_t> scaled;
  bool ended = false;
  // samples still to drop after a seek (the part before the movie's time)
  std::int64_t skip = 0;
  plat::WaveOut* device = nullptr;
  bool toMusic = false;
  std::unique_ptr<MovieMusic> music;
  struct Buffer {
    std::vector<std::int16_t> samples;
    plat::WaveHdr header;
    bool written = false;
  };
  Buffer buffers[kSoundBuffers];

  ~MovieSound() {
    closeDevice();
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  bool open(const std::string& path) {
    if (avformat_open_input(&format, path.c_str(), av_find_input_format("mov"), nullptr) < 0) return false;
    format->max_analyze_duration = 5 * AV_TIME_BASE;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0)
      return false;
    if (avcodec_open2(decoder, codec, nullptr) < 0) return false;
    if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) return false;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, kSoundRate, &decoder->ch_layout,
                            decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler) < 0)
      return false;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    return frame && packet;
  }

  // Starts reading at `seconds`.
  void seek(double seconds) {
    const AVStream* st = format->streams[stream];
    const std::int64_t ts = static_cast<std::int64_t>(seconds * st->time_base.den / st->time_base.num);
    av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder);
    swr_init(resampler);
    pending.clear();
    ended = false;
    skip = -1 - static_cast<std::int64_t>(seconds * kSoundRate);  // fixed at the first frame
  }

  void append(const AVFrame* f) {
    const int room = swr_get_out_samples(resampler, f ? f->nb_samples : 0);
    if (room <= 0) return;
    std::vector<std::int16_t> out(static_cast<std::size_t>(room));
    std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
    const int got =
        swr_convert(resampler, planes, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                    f ? f->nb_samples : 0);
    if (got <= 0) return;
    std::size_t from = 0;
    if (skip > 0) {
      from = static_cast<std::size_t>(std::min<std::int64_t>(skip, got));
      skip -= static_cast<std::int64_t>(from);
    }
    pending.insert(pending.end(), out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + got);
  }

  // Decodes until `samples` wait or the track ends.
  void fill(std::size_t samples) {
    samples = std::min(samples, kMaxPendingSamples);
    for (int guard = 0; guard < 4096 && pending.size() < samples && !ended; ++guard) {
      const int got = avcodec_receive_frame(decoder, frame);
      if (got == 0) {
        if (skip < 0) {
          // the first frame after a seek: drop what lies before the time
          const std::int64_t wanted = -1 - skip;
          const AVStream* st = format->streams[stream];
          const std::int64_t pts =
              frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
          const std::int64_t at = pts * kSoundRate * st->time_base.num / st->time_base.den;
          skip = std::max<std::int64_t>(0, wanted - at);
        }
        append(frame);
        continue;
      }
      if (got == AVERROR_EOF) {
        append(nullptr);
        ended = true;
        break;
      }
      if (got != AVERROR(EAGAIN)) {
        ended = true;
        break;
      }
      if (av_read_frame(format, packet) < 0) {
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
    }
  }

  static int VirtualDevice() {
    const int n = plat::WaveOutGetNumDevs();
    for (int i = 0; i < n; ++i) {
      plat::WaveOutCaps caps;
      if (plat::WaveOutGetDevCaps(i, &caps) == plat::MMSYSERR_NOERROR &&
          caps.name == plat::kVirtualDeviceName)
        return i;
    }
    return -1;
  }

  bool openDevice() {
    if (toMusic) {
      if (!music) music = std::make_unique<MovieMusic>();
      if (!plat::HasMusicSource(music.get())) plat::AddMusicSource(music.get());
      return true;
    }
    if (device) return true;
    const int id = VirtualDevice();
    if (id < 0) return false;
    plat::SoundFormat f;
    f.rate = kSoundRate;
    f.channels = 1;
    f.bits = 16;
    return plat::WaveOutOpen(&device, id, f) == plat::MMSYSERR_NOERROR;
  }

  void closeDevice() {
    if (music) {
      plat::RemoveMusicSource(music.get());
      music.reset();
    }
    if (!device) return;
    plat::WaveOutReset(device);
    for (Buffer& b : buffers)
      if (b.written) {
        plat::WaveOutUnprepareHeader(device, &b.header);
        b.written = false;
      }
    plat::WaveOutClose(device);
    device = nullptr;
  }

  // Hands the device what is due; `volume` 0 ... 256.
  void feed(int volume) {
    if (!openDevice()) return;
    if (music) {
      fill(kMusicLeadSamples);
      const std::size_t n =
          std::min(pending.size(), kMusicLeadSamples - std::min(kMusicLeadSamples, music->waiting()));
      if (n > 0) {
        scaled.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        if (volume != 256)
          for (std::int16_t& v : scaled)
            v = static_cast<std::int16_t>(std::clamp(v * volume / 256, -32768, 32767));
        music->push(scaled.data(), scaled.size());
      }
      plat::ServiceMusic();
      return;
    }
    for (Buffer& b : buffers) {
      if (b.written) {
        if (!(b.header.flags & plat::WHDR_DONE)) continue;
        plat::WaveOutUnprepareHeader(device, &b.header);
        b.written = false;
      }
      fill(kSoundBufferSamples);
      if (pending.empty()) return;
      const std::size_t n = std::min<std::size_t>(pending.size(), kSoundBufferSamples);
      b.samples.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
      if (volume != 256)
        for (std::int16_t& v : b.samples)
          v = static_cast<std::int16_t>(std::clamp(v * volume / 256, -32768, 32767));
      b.header = {};
      b.header.data = reinterpret_cast<std::uint8_t*>(b.samples.data());
      b.header.length = static_cast<std::uint32_t>(n * 2);
      if (plat::WaveOutPrepareHeader(device, &b.header) != plat::MMSYSERR_NOERROR) return;
      if (plat::WaveOutWrite(device, &b.header) != plat::MMSYSERR_NOERROR) {
        plat::WaveOutUnprepareHeader(device, &b.header);
        return;
      }
      b.written = true;
    }
  }

  // Drops what was written and not played.
  void silence() {
    if (device) plat::WaveOutReset(device);
    if (music) music->clear();
  }
};

}  // namespace

struct QtwMovie {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  int scalerFormat = -1;  // the source format `scaler` was made for
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  int width = 0, height = 0;
  std::int64_t timeNum = 1;              // time units per pts step
  std::int32_t scale = 0;                // time units a second
  std::int32_t duration = 0;             // time units
  std::vector<std::int64_t> frameTimes;  // start of every frame, time units, sorted
  // The picture shown: width x height pixels; the frame index it shows.
  PictureMemory picture;
  long shown = -1;
  // Index of the frame the decoder hands out next (-1: unknown, seek first).
  long decodeNext = 0;
  double time = 0;  // current time, units
  bool active = false;
  QtwController* controller = nullptr;
  bool failed = false;  // a decoding error: the picture stays as it is
  std::string path;
  // The sound: to the engine's mixer once 140 answered 0, else beside the
  // music from the first play on.
  std::unique_ptr<MovieSound> sound;
  bool soundTried = false;  // a track was looked for
  bool soundRunning = false;

  ~QtwMovie() {
    sound.reset();
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  long frameAt(double t) const {
    if (frameTimes.empty()) return -1;
    auto it =
        std::upper_bound(frameTimes.begin(), frameTimes.end(), static_cast<std::int64_t>(std::floor(t)));
    if (it == frameTimes.begin()) return 0;
    return static_cast<long>(it - frameTimes.begin()) - 1;
  }

  bool seekTo(long index) {
    const std::int64_t pts = frameTimes[static_cast<std::size_t>(index)] / timeNum;
    if (av_seek_frame(format, stream, pts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
      return false;
    avcodec_flush_buffers(decoder);
    decodeNext = -1;
    return true;
  }

  // Decodes one more frame into `frame`; its index, or -1 at the end.
  long decodeOne() {
    for (int guard = 0; guard < 1 << 16; ++guard) {
      const int got = avcodec_receive_frame(decoder, frame);
      if (got == 0) {
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        long index;
        if (pts == AV_NOPTS_VALUE) {
          index = decodeNext < 0 ? 0 : decodeNext;
        } else {
          const std::int64_t units = pts * timeNum;
          auto it = std::lower_bound(frameTimes.begin(), frameTimes.end(), units);
          index = static_cast<long>(it - frameTimes.begin());
          if (it == frameTimes.end()) index = static_cast<long>(frameTimes.size()) - 1;
        }
        decodeNext = index + 1;
        return index;
      }
      if (got == AVERROR_EOF) return -1;
      if (got != AVERROR(EAGAIN)) return -1;
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
    }
    return -1;
  }

  void convert() {
    if (frame->width != width || frame->height != height) return;
    if (frame->format == AV_PIX_FMT_PAL8 && frame->data[1]) {
      // palette entries are B G R A words already
      const auto* palette = reinterpret_cast<const std::uint32_t*>(frame->data[1]);
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        std::uint32_t* out = picture.row(y);
        for (int x = 0; x < width; ++x) out[x] = palette[row[x]];
      }
      return;
    }
    if (frame->format == AV_PIX_FMT_RGB24) {
      // 24-bit QuickTime animation: each pixel's bytes turned round
      // (the size and rows read once: the pixels written could alias them)
      const int w = width, h = height, pitch = frame->linesize[0];
      const std::uint8_t* rows = frame->data[0];
      for (int y = 0; y < h; ++y) {
        std::uint32_t* out = picture.row(y);
        const std::uint8_t* in = rows + static_cast<std::ptrdiff_t>(y) * pitch;
        // R G B and the next pixel's R read as one word and turned round:
        // shifted down, they are the window's B G R
        int x = 0;
        for (; x + 1 < w; ++x) {
          std::uint32_t v;
          std::memcpy(&v, in + 3 * x, 4);
          out[x] = 0xFF000000u | __builtin_bswap32(v) >> 8;
        }
        if (x < w) {
          const std::uint8_t* p = in + 3 * x;
          out[x] = 0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        }
      }
      return;
    }
    // the same conversion as ffmpeg's own tools make; made once for the
    // stream's format (swscale's own cache makes it again for every frame,
    // since it keeps the target format as BGRA)
    if (!scaler || scalerFormat != frame->format) {
      sws_freeContext(scaler);
      scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                              AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr);
      scalerFormat = frame->format;
    }
    if (!scaler) return;
    // (into rows with room after them: see kConvertSlack)
    std::uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {static_cast<int>(picture.pitch()), 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, pitches);
  }

  // Makes the picture show frame `index`; true when it changed.
  bool show(long index) {
    if (index < 0 || index == shown || failed) return false;
    if (decodeNext < 0 || index < decodeNext || index > decodeNext + 32) {
      if (!seekTo(index)) {
        failed = true;
        return false;
      }
    }
    for (int guard = 0; guard < 1 << 16; ++guard) {
      const long got = decodeOne();
      if (got < 0) break;
      if (got >= index) {
        convert();
        shown = index;
        return true;
      }
    }
    failed = shown < 0;
    return false;
  }

  void goTo(double t) {
    time = std::clamp(t, 0.0, static_cast<double>(duration));
    show(frameAt(std::min(time, static_cast<double>(duration) - 1e-6)));
  }
};

struct QtwController {
  QtwMovie* movie = nullptr;
  QtwWindow* window = nullptr;
  QtwRect bounds{};
  std::int32_t flags = 0;
  std::int32_t rate = 0;  // 16.16, 0 while stopped
  bool atEnd = false;
  bool looping = false;
  bool playSelection = false;
  bool everyFrame = false;
  bool growBox = true;
  bool dragging = false;  // the track follows the mouse
  std::int16_t volume = 256;
  std::int64_t selectionStart = 0;
  std::int64_t selectionDuration = 0;
  std::int64_t lastMs = 0;
  std::vector<int> columns_;
  // What the last paint showed: the frame and the bar's look (barLook).
  bool painted_ = false;
  long paintedShown_ = -1;
  int paintedBar_ = -1;

  bool barShown() const { return (flags & kQtwNotVisible) == 0; }
  double rangeStart() const {
    return playSelection ? static_cast<double>(std::clamp<std::int64_t>(selectionStart, 0, movie->duration))
                         : 0.0;
  }
  double rangeEnd() const {
    if (!playSelection) return movie->duration;
    return static_cast<double>(
        std::clamp<std::int64_t>(selectionStart + selectionDuration, 0, movie->duration));
  }

  void play(std::int32_t r) {
    if (r == 0) {
      rate = 0;
      stopSound();
      return;
    }
    const double lo = rangeStart(), hi = rangeEnd();
    if (r > 0 && movie->time >= hi) movie->goTo(lo);
    if (r < 0 && movie->time <= lo) movie->goTo(hi);
    if (movie->time < lo || movie->time > hi) movie->goTo(lo);
    rate = r;
    atEnd = false;
    lastMs = NowMs();
    startSound();
  }

  // The sound plays while the movie plays forward at its own pace.
  void startSound() {
    if (!movie->sound && !movie->soundTried) {
      movie->soundTried = true;
      auto sound = std::make_unique<MovieSound>();
      sound->toMusic = true;
      if (sound->open(movie->path)) movie->sound = std::move(sound);
    }
    if (!movie->sound) return;
    movie->sound->silence();
    movie->soundRunning = rate == 0x10000 && volume > 0;
    if (movie->soundRunning) movie->sound->seek(movie->time / movie->scale);
  }
  void stopSound() {
    if (movie->sound && movie->soundRunning) movie->sound->silence();
    movie->soundRunning = false;
  }
  void feedSound() {
    if (movie->sound && movie->soundRunning) movie->sound->feed(std::clamp<int>(volume, 0, 256));
  }

  void idle() {
    if (rate == 0) return;
    const std::int64_t now = NowMs();
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - lastMs);
    lastMs = now;
    double delta = static_cast<double>(elapsed) * (rate / 65536.0) * movie->scale / 1000.0;
    if (everyFrame && !movie->frameTimes.empty()) {
      // at most one frame a time
      const long at = movie->frameAt(movie->time);
      if (delta > 0 && at + 1 < static_cast<long>(movie->frameTimes.size()))
        delta = std::min(
            delta, static_cast<double>(movie->frameTimes[static_cast<std::size_t>(at + 1)]) - movie->time);
      if (delta < 0 && at > 0)
        delta = std::max(
            delta, static_cast<double>(movie->frameTimes[static_cast<std::size_t>(at - 1)]) - movie->time);
    }
    const double lo = rangeStart(), hi = rangeEnd();
    double t = movie->time + delta;
    if (t >= hi || t < lo) {
      if (looping && hi > lo) {
        t = lo + std::fmod(std::fmod(t - lo, hi - lo) + (hi - lo), hi - lo);
      } else {
        t = t >= hi ? hi : lo;
        rate = 0;
        atEnd = true;
      }
    }
    const bool wrapped = rate != 0 && t < movie->time && delta > 0;
    movie->goTo(t);
    if (wrapped) startSound();
    if (rate != 0) feedSound();
  }

  void step(int n) {
    rate = 0;
    stopSound();
    if (movie->frameTimes.empty()) return;
    const long count = static_cast<long>(movie->frameTimes.size());
    const long at = std::clamp<long>(movie->frameAt(movie->time) + n, 0, count - 1);
    movie->goTo(static_cast<double>(movie->frameTimes[static_cast<std::size_t>(at)]));
  }

  // The columns of the bar's track (the bar less its sign and edges).
  int barTrack() const { return std::max(0, bounds.right - bounds.left - 4 - 20); }
  // The bar as it looks: -1 without one, else the columns of the track
  // drawn as played (as paintBarRow decides them) and whether it shows the
  // pause sign (the lowest bit).
  int barLook() const {
    if (!barShown()) return -1;
    const int track = barTrack();
    const double done = movie->duration > 0 ? movie->time / movie->duration : 0.0;
    const double played = std::ceil(done * track);
    const int columns = played <= 0 ? 0 : played >= track ? track : static_cast<int>(played);
    return columns * 2 + (rate != 0 ? 1 : 0);
  }
  // Milliseconds of the clock until the movie next looks different (its next
  // frame, the end of its range, the bar's next column); -1 while stopped.
  // Played backwards: 0 (at once).
  std::int64_t msToNextChange() const {
    if (rate == 0) return -1;
    const double unitsPerMs = (rate / 65536.0) * movie->scale / 1000.0;
    if (rate < 0 || unitsPerMs <= 0) return 0;
    const double now = movie->time;
    double next = rangeEnd();
    const long at = movie->frameAt(now);
    if (at >= 0 && at + 1 < static_cast<long>(movie->frameTimes.size()))
      next = std::min(next, static_cast<double>(movie->frameTimes[static_cast<std::size_t>(at + 1)]));
    const int track = barTrack();
    if (barShown() && track > 0 && movie->duration > 0) {
      // the columns drawn as played grow when done x track passes a whole
      // number
      const double columns = std::ceil(now / movie->duration * track);
      next = std::min(next, std::max(now, columns * movie->duration / track));
    }
    // (a whole number of milliseconds computed a hair over is that number)
    return static_cast<std::int64_t>(std::ceil(std::max(0.0, next - now) / unitsPerMs - 1e-6));
  }

  // Whether the window shows the movie as it is now (as last painted).
  bool shownAsNow() const { return painted_ && paintedShown_ == movie->shown && paintedBar_ == barLook(); }

  // The movie's part of the bounds.
  QtwRect movieArea() const {
    QtwRect r = bounds;
    if (barShown()) r.bottom = std::max(r.top, r.bottom - kQtwBarHeight);
    return r;
  }

  void paint() {
    if (!window || !window->surface || !window->visible || !movie->active) return;
    const QtwSurface& s = *window->surface;
    const int sw = s.width(s.context), sh = s.height(s.context);
    const int x0 = std::max(0, window->x + bounds.left), y0 = std::max(0, window->y + bounds.top);
    const int x1 = std::min(sw, window->x + bounds.right), y1 = std::min(sh, window->y + bounds.bottom);
    if (x1 <= x0 || y1 <= y0) return;
    int pitch = 0;
    std::uint8_t* pixels = s.lock(s.context, x0, y0, x1 - x0, y1 - y0, &pitch);
    if (!pixels) return;
    const QtwRect area = movieArea();
    const int mw = area.right - area.left, mh = area.bottom - area.top;
    const bool picture = movie->shown >= 0 && mw > 0 && mh > 0;
    // At the picture's own width its columns are one run of the surface's:
    // [runStart, runEnd) from source column `firstColumn`; otherwise every
    // surface column gets its source column (-1: outside the picture).
    const bool unscaled = picture && mw == movie->width;
    const int areaX = window->x + area.left;
    const int runStart = unscaled ? std::clamp(areaX, x0, x1) : x0;
    const int runEnd = unscaled ? std::clamp(areaX + mw, runStart, x1) : x0;
    const int firstColumn = runStart - areaX;
    if (!unscaled) {
      columns_.resize(static_cast<std::size_t>(x1 - x0));
      for (int x = x0; x < x1; ++x) {
        const int lx = x - areaX;
        columns_[static_cast<std::size_t>(x - x0)] =
            picture && lx >= 0 && lx < mw
                ? static_cast<int>(static_cast<std::int64_t>(lx) * movie->width / mw)
                : -1;
      }
    }
    for (int y = y0; y < y1; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y - y0) * pitch);
      const int ly = y - window->y - area.top;  // row within the movie area
      if (ly >= 0 && ly < mh) {
        const int sy = static_cast<int>(static_cast<std::int64_t>(ly) * movie->height / mh);
        const std::uint32_t* src = movie->picture.row(sy);
        if (unscaled) {
          std::fill(row, row + (runStart - x0), 0xFF000000u);
          std::uint32_t* out = row + (runStart - x0);
          const std::uint32_t* in = src + firstColumn;
          for (int i = 0, n = runEnd - runStart; i < n; ++i) out[i] = in[i] | 0xFF000000u;
          std::fill(row + (runEnd - x0), row + (x1 - x0), 0xFF000000u);
          continue;
        }
        for (int x = x0; x < x1; ++x) {
          const int c = columns_[static_cast<std::size_t>(x - x0)];
          row[x - x0] = c >= 0 ? src[c] | 0xFF000000u : 0xFF000000u;
        }
      } else {
        paintBarRow(row, x0, x1, y - window->y);
      }
    }
    s.unlock(s.context);
    painted_ = true;
    paintedShown_ = movie->shown;
    paintedBar_ = barLook();
  }

  // One row of the bar: grey, the play or pause sign in the first 16
  // pixels, the track with the part played in dark blue.
  void paintBarRow(std::uint32_t* row, int x0, int x1, int localY) const {
    const int by = localY - (bounds.bottom - kQtwBarHeight);
    const int width = bounds.right - bounds.left;
    const double done = movie->duration > 0 ? movie->time / movie->duration : 0.0;
    for (int x = x0; x < x1; ++x) {
      const int bx = x - window->x - bounds.left;
      std::uint32_t v = 0xFFC0C0C0u;
      if (by == 0) v = 0xFF808080u;
      if (bx < 16 && by >= 4 && by < 12) {
        if (rate != 0) {
          if ((bx >= 5 && bx < 7) || (bx >= 9 && bx < 11)) v = 0xFF000000u;
        } else if (bx >= 5 && bx - 5 <= std::min(by - 4, 11 - by) * 2) {
          v = 0xFF000000u;
        }
      }
      const int trackEnd = width - 4;
      if (bx >= 20 && bx < trackEnd && by >= 6 && by < 10)
        v = (bx - 20) < done * (trackEnd - 20) ? 0xFF000080u : 0xFFFFFFFFu;
      row[x - x0] = v;
    }
  }

  bool onBar(int x, int y) const {
    return barShown() && y >= bounds.bottom - kQtwBarHeight && y < bounds.bottom && x >= bounds.left &&
           x < bounds.right;
  }

  // A click on the bar: the sign plays or stops, the track goes to a time
  // (and follows the mouse while the button stays down).
  bool click(int x, int y) {
    if (!onBar(x, y)) return false;
    const int bx = x - bounds.left;
    if (bx < 16) {
      play(rate != 0 ? 0 : 0x10000);
    } else if (bx >= 20) {
      dragging = true;
      scrub(x);
      return true;
    }
    paint();
    return true;
  }

  // The time under a place of the track.
  void scrub(int x) {
    const int bx = x - bounds.left, width = bounds.right - bounds.left;
    if (width - 24 <= 0) return;
    movie->goTo(std::clamp(static_cast<double>(bx - 20) / (width - 24), 0.0, 1.0) * movie->duration);
    atEnd = false;
    if (rate != 0) startSound();
    paint();
  }
};

namespace {

int g_initialized = 0;
int g_entered = 0;

// ---- the entry points ---------------------------------------------------------

std::int32_t Initialize(std::int32_t* version) {
  if (version) *version = kVersion;
  ++g_initialized;
  return kNoError;
}
void Terminate(std::int32_t) {
  if (g_initialized > 0) --g_initialized;
}
std::int32_t CloseMovieFile(std::intptr_t file) {
  auto* holder = reinterpret_cast<OpenFile*>(file);
  if (holder) avformat_close_input(&holder->format);
  delete holder;
  return kNoError;
}
void DisposeMovie(QtwMovie* movie) {
  if (!movie) return;
  if (movie->controller) movie->controller->movie = nullptr;
  delete movie;
}
void DisposeController(QtwController* controller) {
  if (!controller) return;
  if (controller->movie) controller->movie->controller = nullptr;
  delete controller;
}
std::int32_t EnterMovies(std::int32_t) {
  ++g_entered;
  return kNoError;
}
void ExitMovies() {
  if (g_entered > 0) --g_entered;
}
void GetMovieBox(QtwMovie* movie, QtwRect* box) {
  if (!box) return;
  *box = {0, 0, movie ? movie->width : 0, movie ? movie->height : 0};
}
std::int32_t GetMovieDuration(QtwMovie* movie) { return movie ? movie->duration : 0; }
std::int32_t GetMovieTime(QtwMovie* movie) {
  return movie ? Clamp32(std::llround(std::floor(movie->time))) : 0;
}
std::int32_t GetMovieRate(QtwMovie*) { return 0x10000; }
std::int32_t GetMovieTimeRecord(QtwMovie* movie, QtwTimeRecord* record) {
  const std::int32_t t = GetMovieTime(movie);
  if (record) *record = {t, 0, movie ? movie->scale : 1};
  return t;
}
std::int32_t GetMovieTimeScale(QtwMovie* movie) { return movie ? movie->scale : 1; }
// 0 when the movie's sound goes through the virtual driver's device (it
// exists and the movie has sound), else an error (without the device the
// sound plays beside the music, on the program's sound output).
std::int32_t SoundToEngine(QtwMovie* movie, void*) {
  if (!movie) return kParamErr;
  if (MovieSound::VirtualDevice() < 0) return kQtwUnimplemented;
  if (movie->sound && movie->sound->toMusic) {
    // from now on through the engine
    movie->sound->closeDevice();
    movie->sound->toMusic = false;
    movie->soundRunning = false;
  }
  if (!movie->sound) {
    movie->soundTried = true;
    auto sound = std::make_unique<MovieSound>();
    if (!sound->open(movie->path)) return kBadFormat;
    movie->sound = std::move(sound);
  }
  return kNoError;
}

QtwController* NewController(QtwMovie* movie, const QtwRect* rect, std::int32_t flags, QtwWindow* window) {
  if (!movie || !rect) return nullptr;
  auto* c = new (std::nothrow) QtwController;
  if (!c) return nullptr;
  c->movie = movie;
  c->window = window;
  c->flags = flags;
  c->bounds = *rect;
  if (c->barShown() && (flags & kQtwTopLeftMovie)) c->bounds.bottom += kQtwBarHeight;
  c->selectionDuration = movie->duration;
  if (movie->controller) movie->controller->movie = nullptr;
  movie->controller = c;
  if (movie->shown < 0) movie->goTo(movie->time);
  return c;
}

// The file reference is the opened demuxer until a movie takes it.
std::int32_t OpenMovieFile(const char* name, std::intptr_t* file, std::int32_t) {
  if (!name || !file) return kParamErr;
  *file = 0;
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  const AVInputFormat* mov = av_find_input_format("mov");
  if (avformat_open_input(&format, name, mov, nullptr) < 0) return kFileNotFound;
  auto* holder = new (std::nothrow) OpenFile{format, name};
  if (!holder) {
    avformat_close_input(&format);
    return kParamErr;
  }
  *file = reinterpret_cast<std::intptr_t>(holder);
  return kNoError;
}

// A movie of sound alone: no picture (its box is empty) and the time of its
// sound track, which plays as any movie's sound does. Refused without a
// track that can be decoded or without a length.
std::int32_t TakeSoundAlone(QtwMovie& movie) {
  AVFormatContext* f = movie.format;
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return kBadFormat;
  const AVStream* st = f->streams[index];
  const AVRational tb = st->time_base;
  if (tb.num <= 0 || tb.den <= 0) return kBadFormat;
  std::int64_t length = st->duration;
  if ((length == AV_NOPTS_VALUE || length <= 0) && f->duration != AV_NOPTS_VALUE && f->duration > 0)
    length = av_rescale_q(f->duration, AV_TIME_BASE_Q, tb);
  if (length == AV_NOPTS_VALUE || length <= 0) return kBadFormat;
  movie.stream = index;
  movie.timeNum = tb.num;
  movie.scale = tb.den;
  movie.duration = length > INT32_MAX / tb.num ? INT32_MAX : Clamp32(length * tb.num);
  return kNoError;
}

std::int32_t NewMovieFromFile(QtwMovie** out, std::intptr_t file, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t) {
  if (!out || !file) return kParamErr;
  *out = nullptr;
  auto* holder = reinterpret_cast<OpenFile*>(file);
  auto movie = std::make_unique<QtwMovie>();
  std::swap(movie->format, holder->format);
  movie->path = holder->path;
  AVFormatContext* f = movie->format;
  if (!f) return kParamErr;
  f->max_analyze_duration = 5 * AV_TIME_BASE;
  if (avformat_find_stream_info(f, nullptr) < 0) return kBadFormat;
  const AVCodec* codec = nullptr;
  movie->stream = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (movie->stream == AVERROR_STREAM_NOT_FOUND) {
    const std::int32_t taken = TakeSoundAlone(*movie);
    if (taken == kNoError) *out = movie.release();
    return taken;
  }
  if (movie->stream < 0 || !codec) return kBadFormat;
  AVStream* st = f->streams[movie->stream];
  const AVRational tb = st->time_base;
  // time units are the stream's time base; a base that is not positive
  // makes no movie
  if (tb.num <= 0 || tb.den <= 0) return kBadFormat;
  movie->timeNum = tb.num;
  movie->scale = tb.den;
  const int w = st->codecpar->width, h = st->codecpar->height;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return kBadFormat;
  movie->width = w;
  movie->height = h;
  movie->decoder = avcodec_alloc_context3(codec);
  if (!movie->decoder || avcodec_parameters_to_context(movie->decoder, st->codecpar) < 0) return kBadFormat;
  movie->decoder->thread_count = 1;
  if (avcodec_open2(movie->decoder, codec, nullptr) < 0) return kBadFormat;
  movie->frame = av_frame_alloc();
  movie->packet = av_packet_alloc();
  if (!movie->frame || !movie->packet) return kParamErr;
  // the frames' times, from the demuxer's index
  for (int i = 0, n = avformat_index_get_entries_count(st); i < n && movie->frameTimes.size() < kMaxFrames;
       ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (e && e->timestamp != AV_NOPTS_VALUE && !(e->flags & AVINDEX_DISCARD_FRAME))
      movie->frameTimes.push_back(e->timestamp * tb.num);
  }
  if (movie->frameTimes.empty()) return kBadFormat;
  std::sort(movie->frameTimes.begin(), movie->frameTimes.end());
  movie->frameTimes.erase(std::unique(movie->frameTimes.begin(), movie->frameTimes.end()),
                          movie->frameTimes.end());
  const std::int64_t first = movie->frameTimes.front();
  std::int64_t duration = st->duration != AV_NOPTS_VALUE ? st->duration * tb.num : 0;
  if (duration <= movie->frameTimes.back()) duration = movie->frameTimes.back() + 1;
  (void)first;
  movie->duration = Clamp32(duration);
  if (!movie->picture.allocate(w, h)) return kMemFull;
  *out = movie.release();
  return kNoError;
}

std::int32_t PrerollMovie(QtwMovie* movie, std::int32_t time, std::int32_t) {
  if (!movie) return kParamErr;
  movie->goTo(time);
  return kNoError;
}
void SetMovieActive(QtwMovie* movie, std::int32_t active) {
  if (!movie) return;
  movie->active = active != 0;
  if (movie->active && movie->controller) movie->controller->paint();
}

std::int64_t ToMovieUnits(const QtwTimeRecord* r, const QtwMovie* m) {
  if (!r) return 0;
  if (r->scale <= 0 || r->scale == m->scale) return r->value;
  return static_cast<std::int64_t>(static_cast<double>(r->value) * m->scale / r->scale);
}

std::int32_t DoAction(QtwController* c, std::int32_t action, std::intptr_t param) {
  if (!c || !c->movie) return kParamErr;
  QtwMovie* m = c->movie;
  switch (action) {
    case kQtwActionPlay:
      c->play(static_cast<std::int32_t>(param));
      break;
    case kQtwActionGoToTime:
      m->goTo(static_cast<double>(ToMovieUnits(reinterpret_cast<const QtwTimeRecord*>(param), m)));
      c->atEnd = false;
      if (c->rate != 0) c->startSound();
      break;
    case kQtwActionSetVolume: {
      const bool was = c->volume > 0;
      c->volume = static_cast<std::int16_t>(param);
      if (was != (c->volume > 0) && c->rate != 0) c->startSound();
      break;
    }
    case kQtwActionGetVolume:
      if (!param) return kParamErr;
      *reinterpret_cast<std::int16_t*>(param) = c->volume;
      break;
    case kQtwActionStep:
      c->step(static_cast<std::int16_t>(param));
      break;
    case kQtwActionSetLooping:
      c->looping = param != 0;
      break;
    case kQtwActionGetLooping:
      if (!param) return kParamErr;
      *reinterpret_cast<std::int32_t*>(param) = c->looping ? 1 : 0;
      break;
    case kQtwActionSetGrowBoxBounds:
      c->growBox = false;
      break;
    case kQtwActionSetSelectionBegin:
      c->selectionStart = ToMovieUnits(reinterpret_cast<const QtwTimeRecord*>(param), m);
      break;
    case kQtwActionSetSelectionDuration:
      c->selectionDuration = ToMovieUnits(reinterpret_cast<const QtwTimeRecord*>(param), m);
      break;
    case kQtwActionSetPlaySelection:
      c->playSelection = param != 0;
      break;
    case kQtwActionSetPlayEveryFrame:
      c->everyFrame = param != 0;
      break;
    case kQtwActionGetPlayEveryFrame:
      if (!param) return kParamErr;
      *reinterpret_cast<std::int32_t*>(param) = c->everyFrame ? 1 : 0;
      break;
    default:
      return kQtwUnimplemented;
  }
  c->paint();
  return kNoError;
}

std::int32_t Draw(QtwController* c, void*) {
  if (!c || !c->movie) return kParamErr;
  c->paint();
  return kNoError;
}
std::int32_t GetControllerBox(QtwController* c, QtwRect* r) {
  if (!c || !r) return kParamErr;
  *r = c->bounds;
  return kNoError;
}
std::int32_t GetStatus(QtwController* c, std::int32_t* flags) {
  if (!c || !flags) return kParamErr;
  *flags = c->rate != 0 ? kQtwStatusPlaying : 0;
  return kNoError;
}
std::int32_t Idle(QtwController* c) {
  if (!c || !c->movie) return kParamErr;
  const long before = c->movie->shown;
  const bool playing = c->rate != 0;
  c->idle();
  // a playing movie paints only what looks different: a new frame, or the
  // bar's track or sign
  if (c->movie->shown != before || (playing && !c->shownAsNow())) c->paint();
  // the engine's frames may run on without waiting for each other until then
  const std::int64_t next = c->msToNextChange();
  if (next >= 0) plat::NoteDueIn(static_cast<std::uint32_t>(std::min<std::int64_t>(next, INT32_MAX)));
  return kNoError;
}
std::int32_t IsEvent(QtwController* c, QtwWindow*, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) {
  if (!c || !c->movie) return 0;
  constexpr std::uint32_t kPaint = 0x000F, kPaletteChanged = 0x0311, kMouseMove = 0x0200, kLeftDown = 0x0201,
                          kLeftUp = 0x0202, kLeftDouble = 0x0203, kMiddleDouble = 0x0209;
  constexpr std::uintptr_t kLeftButton = 0x0001;
  // the screen was recoloured under the movie: paint it again
  if (message == kPaint || message == kPaletteChanged) {
    c->paint();
    return 1;
  }
  if (message < kMouseMove || message > kMiddleDouble) return 0;
  const int x = static_cast<std::int16_t>(lParam & 0xFFFF);
  const int y = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
  switch (message) {
    case kLeftDown:
    case kLeftDouble:
      return c->click(x, y) ? 1 : 0;
    case kMouseMove:
      // dragging along the track while the left button is down
      if (!c->dragging) return 0;
      if (!(wParam & kLeftButton)) {
        c->dragging = false;
        return 0;
      }
      c->scrub(x);
      return 1;
    case kLeftUp:
      if (c->dragging) {
        c->dragging = false;
        return 1;
      }
      return c->onBar(x, y) ? 1 : 0;
    default:
      // the right and middle buttons do nothing on the bar, and are not
      // let through it
      return c->onBar(x, y) ? 1 : 0;
  }
}
std::int32_t SetControllerBox(QtwController* c, const QtwRect* r) {
  if (!c || !r) return kParamErr;
  c->bounds = *r;
  c->paint();
  return kNoError;
}
void SetClock(std::int64_t ms) { g_fixedClock = ms; }

std::int32_t Unimplemented() { return kQtwUnimplemented; }

template <class Fn>
void* Entry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* QTW32_EntryPoint(int ordinal) {
#ifdef QTW_LEAVE_OUT
  if (ordinal == QTW_LEAVE_OUT) return nullptr;
#endif
  switch (ordinal) {
    case 100:
      return Entry(&Initialize);
    case 101:
      return Entry(&Terminate);
    case 104:
      return Entry(&CloseMovieFile);
    case 109:
      return Entry(&DisposeMovie);
    case 110:
      return Entry(&DisposeController);
    case 114:
      return Entry(&EnterMovies);
    case 115:
      return Entry(&ExitMovies);
    case 118:
      return Entry(&GetMovieBox);
    case 121:
      return Entry(&GetMovieDuration);
    case 125:
      return Entry(&GetMovieTime);
    case 126:
      return Entry(&GetMovieRate);
    case 131:
      return Entry(&GetMovieTimeRecord);
    case 132:
      return Entry(&GetMovieTimeScale);
    case 140:
      return Entry(&SoundToEngine);
    case 145:
      return Entry(&NewController);
    case 147:
      return Entry(&NewMovieFromFile);
    case 149:
      return Entry(&OpenMovieFile);
    case 152:
      return Entry(&PrerollMovie);
    case 154:
      return Entry(&SetMovieActive);
    case 161:
      return Entry(&DoAction);
    case 162:
      return Entry(&Draw);
    case 164:
      return Entry(&GetControllerBox);
    case 165:
      return Entry(&GetStatus);
    case 169:
      return Entry(&Idle);
    case 171:
      return Entry(&IsEvent);
    case 179:
      return Entry(&SetControllerBox);
    case 210:
      return Entry(&SetClock);
    default:
      if (ordinal >= kQtwFirstOrdinal && ordinal <= kQtwLastOrdinal) return Entry(&Unimplemented);
      return nullptr;
  }
}
