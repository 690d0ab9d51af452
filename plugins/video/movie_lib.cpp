#include "plugins/video/movie_lib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/clock.h"
#include "platform/digital_sound.h"
#include "platform/regular_file.h"

namespace vid {

namespace {

constexpr int kIoBufferBytes = 32768;
// Packets read ahead for one stream while the other is looked for; past
// this the reader waits (video) or drops the oldest (sound).
constexpr std::size_t kMaxQueuedPackets = 512;
// Blank packets kept for later reads.
constexpr std::size_t kMaxSparePackets = 32;
// A frame rate is kept as a fraction of numbers up to this.
constexpr int kMaxRateTerm = 1000000;
// A movie this far behind its time starts its timing again.
constexpr std::int32_t kMaxLateMs = 250;
// Decoding errors in a row after which a stream counts as ended.
constexpr int kMaxErrorsInARow = 64;
// A movie that closes at its end plays out the rest of its sound track, at
// most this much of it (or two frames' time, when that is longer).
constexpr std::int32_t kMaxTailMs = 1000;
// Samples the resampler may make of one decoded piece of sound.
constexpr int kMaxResampledPiece = 1 << 20;
// Room after each converted row for converters that write whole blocks of
// pixels (up to 16 at a time).
constexpr std::size_t kConvertSlack = 256;

plat::SndDriver* g_sound_driver = nullptr;

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// Where the libraries' complaints about the file being read on this thread
// go: the first one is kept (null: none is being read).
thread_local std::string* t_complaint = nullptr;

// Keeps the libraries' complaints while it lives.
class Reading {
 public:
  explicit Reading(std::string* complaint) : previous_(t_complaint) { t_complaint = complaint; }
  ~Reading() { t_complaint = previous_; }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

 private:
  std::string* previous_;
};

// The libraries' log: shown only when KF_MOVIE_LOG asks for it; an error
// about a file being read becomes that file's complaint.
void KeepComplaint(void* context, int level, const char* format, va_list args) {
  va_list shown;
  va_copy(shown, args);
  av_log_default_callback(context, level, format, shown);
  va_end(shown);
  if (level > AV_LOG_ERROR || !t_complaint || !t_complaint->empty() || !format) return;
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text = line;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  *t_complaint = text;
}

void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(std::getenv("KF_MOVIE_LOG") ? AV_LOG_WARNING : AV_LOG_QUIET);
    av_log_set_callback(&KeepComplaint);
  });
}

// The words for a library's error code.
std::string ErrorWords(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Where a movie's bytes come from: a file read by position, or bytes held
// in memory.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Null, or what keeps the file from being read.
  const char* OpenFile(const std::filesystem::path& file) {
    std::uint64_t size = 0;
    fd_ = plat::OpenRegularFile(file, &size);
    if (fd_ < 0) return "it is missing, or not a file that can be read";
    if (size == 0) return "it is empty";
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return "it is too large";
    size_ = static_cast<std::int64_t>(size);
    return nullptr;
  }
  // Reads the whole file into memory; false when it is larger than `max`
  // or cannot be read.
  bool Preload(std::uint64_t max) {
    if (fd_ < 0 || static_cast<std::uint64_t>(size_) > max) return false;
    bytes_.resize(static_cast<std::size_t>(size_));
    std::int64_t done = 0;
    while (done < size_) {
      const ssize_t got = ::pread(fd_, bytes_.data() + done, static_cast<std::size_t>(size_ - done), done);
      if (got <= 0) return false;
      done += got;
    }
    ::close(fd_);
    fd_ = -1;
    return true;
  }
  void SetBytes(const void* data, std::size_t n) {
    bytes_.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
    size_ = static_cast<std::int64_t>(n);
  }
  void Rewind() { pos_ = 0; }

  int Read(std::uint8_t* buffer, int n) {
    if (n <= 0 || pos_ >= size_) return AVERROR_EOF;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, size_ - pos_));
    std::size_t got = 0;
    if (fd_ >= 0) {
      const ssize_t r = ::pread(fd_, buffer, want, pos_);
      if (r <= 0) return r == 0 ? AVERROR_EOF : AVERROR(EIO);
      got = static_cast<std::size_t>(r);
    } else {
      std::memcpy(buffer, bytes_.data() + pos_, want);
      got = want;
    }
    pos_ += static_cast<std::int64_t>(got);
    return static_cast<int>(got);
  }
  std::int64_t Seek(std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return size_;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = pos_;
        break;
      case SEEK_END:
        base = size_;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    pos_ = base + offset;
    return pos_;
  }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> bytes_;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
};

int ReadSource(void* opaque, std::uint8_t* buffer, int n) {
  return static_cast<Source*>(opaque)->Read(buffer, n);
}
std::int64_t SeekSource(void* opaque, std::int64_t offset, int whence) {
  return static_cast<Source*>(opaque)->Seek(offset, whence);
}
// A movie opens no further input of its own.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The demuxer over a source.
class Demuxer {
 public:
  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() { Close(); }

  bool Open(Source* source) {
    Close();
    error_ = 0;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, source, &ReadSource, nullptr, &SeekSource);
    if (!io_) {
      av_free(buffer);
      return false;
    }
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return false;
    fmt->pb = io_;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = &RefuseNestedOpen;
    error_ = avformat_open_input(&fmt, nullptr, nullptr, nullptr);
    if (error_ < 0) return false;  // frees fmt
    fmt_ = fmt;
    error_ = avformat_find_stream_info(fmt_, nullptr);
    return error_ >= 0;
  }
  void Close() {
    if (fmt_) avformat_close_input(&fmt_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }
  AVFormatContext* Context() const { return fmt_; }
  // The library's error code of the last open that failed (0: none).
  int Error() const { return error_ < 0 ? error_ : 0; }
  AVStream* Stream(int index) const {
    return fmt_ && index >= 0 && static_cast<unsigned>(index) < fmt_->nb_streams ? fmt_->streams[index]
                                                                                 : nullptr;
  }

 private:
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  int error_ = 0;
};

CodecPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), stream->codecpar) < 0) return nullptr;
  c->thread_count = 1;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

enum class Got { kFrame, kLater, kEnded };

// The sound of a movie that closed at its end, playing on: the voice, its
// two buffers, and what is left of the track after them.
class SoundTail {
 public:
  SoundTail(plat::SndSample* voice, std::vector<std::uint8_t> (&buffers)[2], std::vector<std::uint8_t> rest)
      : voice_(voice), rest_(std::move(rest)) {
    // The voice plays from these buffers' memory, which moves along with them.
    for (int i = 0; i < 2; ++i) buffers_[i] = std::move(buffers[i]);
  }
  SoundTail(const SoundTail&) = delete;
  SoundTail& operator=(const SoundTail&) = delete;
  ~SoundTail() {
    plat::SndEndSample(voice_);
    plat::SndReleaseSampleHandle(voice_);
  }

  // Loads what a free buffer takes; false once everything was played.
  bool Serve() {
    for (int i = 0; i < 2 && head_ < rest_.size(); ++i) {
      const int index = plat::SndSampleBufferReady(voice_);
      if (index != 0 && index != 1) break;
      std::vector<std::uint8_t>& b = buffers_[index];
      std::size_t n = std::min(b.size(), rest_.size() - head_);
      n -= n % 4;
      if (n == 0) {
        head_ = rest_.size();
        break;
      }
      std::memcpy(b.data(), rest_.data() + head_, n);
      head_ += n;
      plat::SndLoadSampleBuffer(voice_, index, b.data(), static_cast<std::uint32_t>(n));
    }
    return head_ < rest_.size() || plat::SndSampleStatus(voice_) == plat::SND_SAMPLE_PLAYING;
  }

 private:
  plat::SndSample* voice_;
  std::vector<std::uint8_t> buffers_[2];
  std::vector<std::uint8_t> rest_;
  std::size_t head_ = 0;
};

std::vector<std::unique_ptr<SoundTail>> g_tails;

void EndTails() { g_tails.clear(); }

}  // namespace

// ---- the movie ----

struct MovieImpl final : Movie {
  MovieImpl() = default;
  MovieImpl(const MovieImpl&) = delete;
  MovieImpl& operator=(const MovieImpl&) = delete;
  ~MovieImpl() override {
    if (voice) {
      plat::SndEndSample(voice);
      plat::SndReleaseSampleHandle(voice);
    }
    av_channel_layout_uninit(&swr_layout);
  }

  bool Setup(std::uint32_t open_flags);
  // Says why the movie cannot be opened; answers false.
  bool Refuse(std::string why) {
    failure = std::move(why);
    return false;
  }
  // Notes the first fault met while playing: where it is, and what the
  // libraries said of it when they said something.
  void Damaged(const std::string& where) {
    if (!problem.empty()) return;
    problem = "is damaged: " + where;
    if (!complaint.empty()) problem += " (" + complaint + ")";
  }
  std::string FrameOf(std::uint32_t n) const {
    return "frame " + std::to_string(n) + " of " + std::to_string(frames);
  }
  bool SizeAccepted(std::int64_t w, std::int64_t h) const {
    return w >= 1 && h >= 1 && w <= limits.max_side && h <= limits.max_side && w * h <= limits.max_pixels;
  }
  bool CountFrames();
  void SetupSound();
  bool Reopen();
  bool SeekToStart();
  void Rewind();

  PacketPtr TakePacket();
  void GiveBack(PacketPtr p);
  void Route(PacketPtr p);
  void ReadOne();
  PacketPtr NextVideoPacket();
  Got NextAudioPacket(PacketPtr* out);
  bool DecodeVideoFrame();
  Got DecodeAudioFrame();
  bool Resample(const AVFrame* frame);
  void FlushResampler();
  std::size_t ProducePcm(std::uint8_t* out, std::size_t want);
  void DecodeSound(std::size_t bytes);
  void FeedSound();
  bool PrepareScaler();
  std::unique_ptr<SoundTail> TakeSoundTail();
  bool ConvertPicture();
  bool ConvertInto(std::uint8_t* to, std::int64_t stride);

  MovieLimits limits;
  std::string failure;    // why the movie could not be opened
  std::string complaint;  // the first error the libraries wrote about the file
  Source source;
  Demuxer demux;
  int video_index = -1, audio_index = -1;
  CodecPtr video, audio;
  std::deque<PacketPtr> video_queue, audio_queue;
  std::vector<PacketPtr> spare_packets;  // blank, for the next reads
  // The first packet read from the start of the file: a seek back to the
  // start is trusted only when it reads this packet again.
  struct PacketMark {
    int stream = -1;
    std::int64_t pos = -1, dts = 0, pts = 0;
    int size = -1, flags = 0;
    bool operator==(const PacketMark&) const = default;
  };
  std::optional<PacketMark> first_packet;
  bool at_start = true;     // nothing read since the demuxer was opened
  bool seek_fails = false;  // the start is found by opening the demuxer again
  bool demux_done = false;
  bool video_drained = false, video_done = false;
  bool audio_drained = false, audio_done = false;

  FramePtr picture, work, audio_frame;
  bool have_picture = false;
  std::uint32_t decoded = 0;        // frames the decoder gave since the start
  std::uint32_t picture_frame = 0;  // the frame number the picture was decoded for, 0 none
  std::uint64_t picture_serial = 0, converted_serial = 0;
  SwsPtr sws;
  std::vector<std::uint8_t> bgra;
  std::size_t bgra_stride = 0;

  std::uint32_t anchor_ms = 0;  // when frame `since_anchor` frames back was due
  std::uint32_t since_anchor = 0;

  plat::SndSample* voice = nullptr;
  std::int32_t out_rate = 0;
  bool sound_started = false;
  SwrPtr swr;
  AVChannelLayout swr_layout{};
  int swr_format = -1, swr_rate = 0;
  std::vector<std::uint8_t> buffers[2];
  std::vector<std::uint8_t> pcm;  // resampled, not yet loaded, from pcm_head on
  std::size_t pcm_head = 0;
};

bool MovieImpl::Setup(std::uint32_t open_flags) {
  QuietLibraries();
  const Reading reading(&complaint);
  if (!demux.Open(&source)) {
    std::string why = complaint;
    if (why.empty() && demux.Error() != 0) why = ErrorWords(demux.Error());
    return Refuse("it is not a movie that can be read" + (why.empty() ? "" : " (" + why + ")"));
  }
  AVFormatContext* fmt = demux.Context();
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    if (!avcodec_find_decoder(s->codecpar->codec_id)) continue;
    video_index = static_cast<int>(i);
    break;
  }
  AVStream* st = demux.Stream(video_index);
  if (!st) return Refuse("it has no picture track that can be decoded");
  if (!SizeAccepted(st->codecpar->width, st->codecpar->height))
    return Refuse("it gives a picture size of " + std::to_string(st->codecpar->width) + " x " +
                  std::to_string(st->codecpar->height) + ", beyond what is allowed");
  video = OpenDecoder(st);
  if (!video) return Refuse("its picture track cannot be decoded");
  width = st->codecpar->width;
  height = st->codecpar->height;

  AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
  int num = 0, den = 0;
  if (rate.num > 0 && rate.den > 0) av_reduce(&num, &den, rate.num, rate.den, kMaxRateTerm);
  if (num <= 0 || den <= 0) {
    num = 10;
    den = 1;
  }
  frame_rate = static_cast<std::uint32_t>(num);
  frame_rate_div = static_cast<std::uint32_t>(den);

  frames = 0;
  if (st->nb_frames > 0) {
    if (st->nb_frames > limits.max_frames)
      return Refuse("it says it has " + std::to_string(st->nb_frames) + " frames, more than allowed");
    frames = static_cast<std::uint32_t>(st->nb_frames);
  } else if (!(open_flags & MOVIE_OPEN_EXACT_FRAMES)) {
    double seconds = 0;
    if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
      seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt->duration > 0)
      seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    const double estimate = seconds * num / den + 0.5;
    if (estimate >= 1 && estimate <= limits.max_frames) frames = static_cast<std::uint32_t>(estimate);
  }
  if (const AVDictionaryEntry* loop = av_dict_get(fmt->metadata, "loop", nullptr, 0))
    if (loop->value && std::atoi(loop->value) != 0) flags |= MOVIE_LOOPS;
  // Counting opens the demuxer again: fmt and st are gone after it.
  if (frames == 0 && !CountFrames()) return false;

  picture.reset(av_frame_alloc());
  work.reset(av_frame_alloc());
  if (!picture || !work) return Refuse("there is not enough memory for it");
  if (!(open_flags & MOVIE_OPEN_NO_SOUND) && g_sound_driver) SetupSound();
  anchor_ms = plat::TimeGetTime();
  // a fault the libraries read past while opening
  if (!complaint.empty()) problem = "is damaged: " + complaint;
  return true;
}

// Counts the video packets once and opens the demuxer again at the start.
bool MovieImpl::CountFrames() {
  PacketPtr p(av_packet_alloc());
  if (!p) return Refuse("there is not enough memory for it");
  std::uint64_t count = 0;
  while (count <= limits.max_frames && av_read_frame(demux.Context(), p.get()) >= 0) {
    if (p->stream_index == video_index) ++count;
    av_packet_unref(p.get());
  }
  if (count == 0) return Refuse("it holds no frames");
  if (count > limits.max_frames) return Refuse("it holds more frames than allowed");
  frames = static_cast<std::uint32_t>(count);
  if (!Reopen()) return Refuse("it cannot be read again from its start");
  return true;
}

bool MovieImpl::Reopen() {
  at_start = true;
  demux.Close();
  source.Rewind();
  if (!demux.Open(&source)) return false;
  const AVStream* v = demux.Stream(video_index);
  if (!v || v->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  if (audio_index >= 0) {
    const AVStream* a = demux.Stream(audio_index);
    if (!a || a->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) audio_index = -1;
  }
  return true;
}

void MovieImpl::SetupSound() {
  const plat::SoundFormat out = plat::SndDriverFormat(g_sound_driver);
  if (!out.Valid()) return;
  const int index = av_find_best_stream(demux.Context(), AVMEDIA_TYPE_AUDIO, -1, video_index, nullptr, 0);
  const AVStream* st = demux.Stream(index);
  if (!st) return;
  CodecPtr dec = OpenDecoder(st);
  FramePtr frame(av_frame_alloc());
  if (!dec || !frame) return;
  plat::SndSample* v = plat::SndAllocateSampleHandle(g_sound_driver);
  if (!v) return;
  voice = v;  // released with the movie from here on
  plat::SndInitSample(voice);
  plat::SndSetSampleType(voice, plat::SND_TYPE_STEREO_16, plat::SND_FLAG_SIGNED);
  plat::SndSetSamplePlaybackRate(voice, out.rate);
  // A quarter of a second in each of the two buffers.
  const std::size_t bytes = static_cast<std::size_t>(std::max(1, out.rate / 4)) * 4;
  for (auto& b : buffers) b.resize(bytes);
  out_rate = out.rate;
  audio = std::move(dec);
  audio_frame = std::move(frame);
  audio_index = index;
  has_sound = true;
}

void MovieImpl::Rewind() {
  frame_num = 1;
  decoded = 0;
  picture_frame = 0;
  for (auto* queue : {&video_queue, &audio_queue}) {
    for (PacketPtr& p : *queue) GiveBack(std::move(p));
    queue->clear();
  }
  demux_done = video_drained = video_done = audio_drained = audio_done = false;
  if (!SeekToStart() && !Reopen()) {
    demux_done = video_done = audio_done = true;
    return;
  }
  avcodec_flush_buffers(video.get());
  if (audio) avcodec_flush_buffers(audio.get());
}

// ---- reading and decoding ----

// Back at the start of the file for the next loop without opening it again:
// a seek that reads the file's first packet again (it is queued), so that
// the packets that follow are the ones a new demuxer would read. False when
// the demuxer cannot, with nothing queued; the demuxer is then opened again.
bool MovieImpl::SeekToStart() {
  AVFormatContext* fmt = demux.Context();
  if (seek_fails || !first_packet || !fmt) return false;
  const std::int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
  PacketPtr p = TakePacket();
  if (!p || avformat_seek_file(fmt, -1, INT64_MIN, start, start, 0) < 0 || av_read_frame(fmt, p.get()) < 0 ||
      PacketMark{p->stream_index, p->pos, p->dts, p->pts, p->size, p->flags} != *first_packet) {
    GiveBack(std::move(p));
    seek_fails = true;
    return false;
  }
  Route(std::move(p));
  return true;
}

PacketPtr MovieImpl::TakePacket() {
  if (spare_packets.empty()) return PacketPtr(av_packet_alloc());
  PacketPtr p = std::move(spare_packets.back());
  spare_packets.pop_back();
  return p;
}

// A packet done with: its data let go, the packet kept for a later read.
void MovieImpl::GiveBack(PacketPtr p) {
  if (!p) return;
  av_packet_unref(p.get());
  if (spare_packets.size() < kMaxSparePackets) spare_packets.push_back(std::move(p));
}

// A packet read goes to its stream's queue (the oldest sound let go when
// too much is waiting), or back when no stream of ours has it.
void MovieImpl::Route(PacketPtr p) {
  if (p->stream_index == video_index) {
    video_queue.push_back(std::move(p));
  } else if (p->stream_index == audio_index && audio) {
    audio_queue.push_back(std::move(p));
    if (audio_queue.size() > kMaxQueuedPackets) {
      GiveBack(std::move(audio_queue.front()));
      audio_queue.pop_front();
    }
  } else {
    GiveBack(std::move(p));
  }
}

void MovieImpl::ReadOne() {
  const Reading reading(&complaint);
  PacketPtr p = TakePacket();
  const int r = p ? av_read_frame(demux.Context(), p.get()) : AVERROR(ENOMEM);
  if (r < 0) {
    GiveBack(std::move(p));
    demux_done = true;
    if (r != AVERROR_EOF) Damaged("it cannot be read on after " + FrameOf(decoded) + ": " + ErrorWords(r));
    return;
  }
  // the demuxer found the packet cut short or broken, and hands it on
  if (p->flags & AV_PKT_FLAG_CORRUPT)
    Damaged(std::string(p->stream_index == video_index ? "a picture" : "a piece of sound") + " near " +
            FrameOf(std::max(decoded, 1u)) + " is cut short or broken");
  if (at_start) {
    at_start = false;
    if (!first_packet) first_packet = PacketMark{p->stream_index, p->pos, p->dts, p->pts, p->size, p->flags};
  }
  Route(std::move(p));
}

PacketPtr MovieImpl::NextVideoPacket() {
  while (video_queue.empty() && !demux_done) ReadOne();
  if (video_queue.empty()) return nullptr;
  PacketPtr p = std::move(video_queue.front());
  video_queue.pop_front();
  return p;
}

Got MovieImpl::NextAudioPacket(PacketPtr* out) {
  while (audio_queue.empty() && !demux_done) {
    if (video_queue.size() >= kMaxQueuedPackets) return Got::kLater;
    ReadOne();
  }
  if (audio_queue.empty()) return Got::kEnded;
  *out = std::move(audio_queue.front());
  audio_queue.pop_front();
  return Got::kFrame;
}

// The next picture into `work`; false when the stream has no more.
bool MovieImpl::DecodeVideoFrame() {
  const Reading reading(&complaint);
  int errors = 0;
  while (!video_done) {
    const int r = avcodec_receive_frame(video.get(), work.get());
    if (r == 0) {
      if ((work->flags & AV_FRAME_FLAG_CORRUPT) || work->decode_error_flags || !complaint.empty())
        Damaged(FrameOf(decoded + 1) + " cannot be decoded whole");
      return true;
    }
    if (r != AVERROR(EAGAIN)) {
      if (r != AVERROR_EOF) Damaged(FrameOf(decoded + 1) + " cannot be decoded");
      if (r == AVERROR_EOF || ++errors > kMaxErrorsInARow) video_done = true;
      continue;
    }
    if (video_drained) {
      video_done = true;
      break;
    }
    if (PacketPtr p = NextVideoPacket()) {
      if (avcodec_send_packet(video.get(), p.get()) < 0) {
        Damaged(FrameOf(decoded + 1) + " cannot be decoded");
        if (++errors > kMaxErrorsInARow) video_done = true;
      }
      GiveBack(std::move(p));
    } else {
      avcodec_send_packet(video.get(), nullptr);
      video_drained = true;
    }
  }
  return false;
}

Got MovieImpl::DecodeAudioFrame() {
  const Reading reading(&complaint);
  int errors = 0;
  while (!audio_done) {
    const int r = avcodec_receive_frame(audio.get(), audio_frame.get());
    if (r == 0) {
      if ((audio_frame->flags & AV_FRAME_FLAG_CORRUPT) || audio_frame->decode_error_flags ||
          !complaint.empty())
        Damaged("its sound cannot be decoded whole near " + FrameOf(frame_num));
      return Got::kFrame;
    }
    if (r != AVERROR(EAGAIN)) {
      if (r != AVERROR_EOF) Damaged("its sound cannot be decoded near " + FrameOf(frame_num));
      if (r == AVERROR_EOF || ++errors > kMaxErrorsInARow) audio_done = true;
      continue;
    }
    if (audio_drained) {
      audio_done = true;
      break;
    }
    PacketPtr p;
    const Got got = NextAudioPacket(&p);
    if (got == Got::kLater) return Got::kLater;
    if (got == Got::kFrame) {
      if (avcodec_send_packet(audio.get(), p.get()) < 0) {
        Damaged("its sound cannot be decoded near " + FrameOf(frame_num));
        if (++errors > kMaxErrorsInARow) audio_done = true;
      }
      GiveBack(std::move(p));
    } else {
      avcodec_send_packet(audio.get(), nullptr);
      audio_drained = true;
    }
  }
  return Got::kEnded;
}

// Appends the piece of sound, resampled to 16-bit stereo at the output's
// rate; false when it cannot be (it is dropped).
bool MovieImpl::Resample(const AVFrame* frame) {
  if (frame->nb_samples <= 0 || frame->sample_rate < 1 || frame->sample_rate > 768000 ||
      frame->ch_layout.nb_channels < 1 || frame->ch_layout.nb_channels > 64)
    return false;
  if (!swr || frame->format != swr_format || frame->sample_rate != swr_rate ||
      av_channel_layout_compare(&frame->ch_layout, &swr_layout) != 0) {
    swr.reset();
    av_channel_layout_uninit(&swr_layout);
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
      return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* s = nullptr;
    const int r =
        swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, out_rate, &in,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    swr.reset(s);
    if (r < 0 || !swr || swr_init(swr.get()) < 0) {
      swr.reset();
      return false;
    }
    if (av_channel_layout_copy(&swr_layout, &frame->ch_layout) < 0) {
      swr.reset();
      return false;
    }
    swr_format = frame->format;
    swr_rate = frame->sample_rate;
  }
  const int room = swr_get_out_samples(swr.get(), frame->nb_samples);
  if (room <= 0 || room > kMaxResampledPiece) return false;
  const std::size_t old = pcm.size();
  pcm.resize(old + static_cast<std::size_t>(room) * 4);
  std::uint8_t* dst = pcm.data() + old;
  const int made = swr_convert(swr.get(), &dst, room, const_cast<const std::uint8_t**>(frame->extended_data),
                               frame->nb_samples);
  pcm.resize(old + static_cast<std::size_t>(std::max(made, 0)) * 4);
  return made >= 0;
}

void MovieImpl::FlushResampler() {
  if (!swr) return;
  const int room = swr_get_out_samples(swr.get(), 0);
  if (room <= 0 || room > kMaxResampledPiece) return;
  const std::size_t old = pcm.size();
  pcm.resize(old + static_cast<std::size_t>(room) * 4);
  std::uint8_t* dst = pcm.data() + old;
  const int made = swr_convert(swr.get(), &dst, room, nullptr, 0);
  pcm.resize(old + static_cast<std::size_t>(std::max(made, 0)) * 4);
}

// Decodes until `bytes` bytes of sound wait, or the track ends.
void MovieImpl::DecodeSound(std::size_t bytes) {
  while (pcm.size() - pcm_head < bytes && !audio_done) {
    const Got got = DecodeAudioFrame();
    if (got == Got::kLater) break;
    if (got == Got::kEnded) {
      FlushResampler();
      break;
    }
    Resample(audio_frame.get());
    av_frame_unref(audio_frame.get());
  }
}

std::size_t MovieImpl::ProducePcm(std::uint8_t* out, std::size_t want) {
  DecodeSound(want);
  std::size_t n = std::min(want, pcm.size() - pcm_head);
  n -= n % 4;
  if (n == 0) return 0;
  std::memcpy(out, pcm.data() + pcm_head, n);
  pcm_head += n;
  if (pcm_head == pcm.size()) {
    pcm.clear();
    pcm_head = 0;
  } else if (pcm_head >= want) {
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(pcm_head));
    pcm_head = 0;
  }
  return n;
}

void MovieImpl::FeedSound() {
  if (!voice || !sound_on || !sound_started) return;
  for (int i = 0; i < 2; ++i) {
    const int index = plat::SndSampleBufferReady(voice);
    if (index != 0 && index != 1) return;
    std::vector<std::uint8_t>& b = buffers[index];
    const std::size_t n = ProducePcm(b.data(), b.size());
    if (n == 0) return;
    plat::SndLoadSampleBuffer(voice, index, b.data(), static_cast<std::uint32_t>(n));
  }
}

// A movie that closes once its last frame was shown has reached its end:
// its voice, with what it holds and the rest of the track, plays on as a
// tail. Anywhere else (and with its sound off) a closing movie falls
// silent at once: null.
std::unique_ptr<SoundTail> MovieImpl::TakeSoundTail() {
  const Reading reading(&complaint);
  if (!voice || !sound_on || !sound_started || frame_num != frames || picture_frame != frame_num)
    return nullptr;
  const auto period_ms = static_cast<std::int64_t>(2000ull * frame_rate_div / frame_rate);
  const std::int64_t ms = std::max<std::int64_t>(kMaxTailMs, period_ms);
  const auto bound = static_cast<std::size_t>(std::min<std::int64_t>(ms, 60000) * out_rate / 1000 * 4);
  DecodeSound(bound);
  const std::size_t n = std::min(bound, pcm.size() - pcm_head);
  std::vector<std::uint8_t> rest(pcm.begin() + static_cast<std::ptrdiff_t>(pcm_head),
                                 pcm.begin() + static_cast<std::ptrdiff_t>(pcm_head + n));
  auto tail = std::make_unique<SoundTail>(voice, buffers, std::move(rest));
  voice = nullptr;  // the tail's from here on
  return tail;
}

// The picture as 32-bit pixels in a buffer of the library's own: some
// converters write whole blocks of pixels past the end of a row, so none
// ever writes into the caller's pixels.
bool MovieImpl::PrepareScaler() {
  const int w = picture->width, h = picture->height;
  const auto format = static_cast<AVPixelFormat>(picture->format);
  if (!SizeAccepted(w, h) || format < 0 || !sws_isSupportedInput(format)) return false;
  SwsContext* s = sws_getCachedContext(sws.release(), w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC,
                                       nullptr, nullptr, nullptr);
  sws.reset(s);
  return sws != nullptr;
}

bool MovieImpl::ConvertPicture() {
  if (converted_serial == picture_serial) return true;
  if (!PrepareScaler()) return false;
  const int w = picture->width, h = picture->height;
  bgra_stride = (static_cast<std::size_t>(w) * 4 + kConvertSlack + 63) & ~std::size_t{63};
  bgra.resize(bgra_stride * static_cast<std::size_t>(h) + kConvertSlack);
  std::uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {static_cast<int>(bgra_stride), 0, 0, 0};
  if (sws_scale(sws.get(), picture->data, picture->linesize, 0, h, dst, dst_stride) != h) return false;
  converted_serial = picture_serial;
  return true;
}

// The picture converted straight into the caller's rows, when no converter
// can write past a row's end there: rows of whole blocks of 32 pixels,
// starting on 16-byte boundaries. False (nothing written) when it cannot.
bool MovieImpl::ConvertInto(std::uint8_t* to, std::int64_t stride) {
  const int w = picture->width, h = picture->height;
  if (w % 32 != 0 || reinterpret_cast<std::uintptr_t>(to) % 16 != 0 || stride % 16 != 0 ||
      stride < static_cast<std::int64_t>(w) * 4 || stride > INT32_MAX)
    return false;
  if (!PrepareScaler()) return false;
  std::uint8_t* dst[4] = {to, nullptr, nullptr, nullptr};
  const int dst_stride[4] = {static_cast<int>(stride), 0, 0, 0};
  return sws_scale(sws.get(), picture->data, picture->linesize, 0, h, dst, dst_stride) == h;
}

// ---- the operations ----

namespace {

Movie* Finish(std::unique_ptr<MovieImpl> m, std::uint32_t flags) {
  if (!m->Setup(flags)) return nullptr;
  return m.release();
}

MovieImpl* Impl(Movie* movie) { return static_cast<MovieImpl*>(movie); }

}  // namespace

Movie* MovieOpen(const std::filesystem::path& file, std::uint32_t flags, const MovieLimits& limits,
                 std::string* why) {
  auto m = std::make_unique<MovieImpl>();
  m->limits = limits;
  const auto refuse = [&](const std::string& text) -> Movie* {
    if (why) *why = "cannot be played: " + text;
    return nullptr;
  };
  if (const char* problem = m->source.OpenFile(file)) return refuse(problem);
  if ((flags & MOVIE_OPEN_PRELOAD) && !m->source.Preload(limits.max_preload_bytes))
    return refuse("it cannot be read whole into memory");
  if (!m->Setup(flags)) return refuse(m->failure.empty() ? "it cannot be opened" : m->failure);
  return m.release();
}

Movie* MovieOpenMemory(const void* data, std::size_t bytes, std::uint32_t flags, const MovieLimits& limits) {
  if (!data || bytes == 0) return nullptr;
  auto m = std::make_unique<MovieImpl>();
  m->limits = limits;
  m->source.SetBytes(data, bytes);
  return Finish(std::move(m), flags);
}

void MovieClose(Movie* movie, std::string* problem) {
  if (!movie) return;
  std::unique_ptr<MovieImpl> m(Impl(movie));
  try {
    if (std::unique_ptr<SoundTail> tail = m->TakeSoundTail()) {
      if (tail->Serve()) g_tails.push_back(std::move(tail));
    }
    if (problem) *problem = m->problem;
  } catch (const std::bad_alloc&) {
    // Short of memory: the sound ends with the movie.
  }
}

int MovieServeSound() {
  g_tails.erase(std::remove_if(g_tails.begin(), g_tails.end(), [](const auto& t) { return !t->Serve(); }),
                g_tails.end());
  return static_cast<int>(g_tails.size());
}

int MovieSoundsPlayingOn() { return static_cast<int>(g_tails.size()); }

void MovieEndSounds() { EndTails(); }

int MovieWait(Movie* movie) {
  if (!movie) return 0;
  MovieImpl* m = Impl(movie);
  m->FeedSound();
  // Whole spans of frame_rate frames are taken into the anchor, so that the
  // products below stay small.
  while (m->since_anchor >= m->frame_rate) {
    m->anchor_ms += static_cast<std::uint32_t>(1000ull * m->frame_rate_div);
    m->since_anchor -= m->frame_rate;
  }
  const std::uint64_t offset = 1000ull * m->since_anchor * m->frame_rate_div / m->frame_rate;
  const std::uint32_t due = m->anchor_ms + static_cast<std::uint32_t>(offset);
  const std::uint32_t now = plat::TimeGetTime();
  const auto late = static_cast<std::int32_t>(now - due);
  if (late < 0) return 1;
  const auto period = static_cast<std::int64_t>(1000ull * m->frame_rate_div / m->frame_rate);
  if (late > std::max<std::int64_t>(kMaxLateMs, 2 * period)) {
    m->anchor_ms = now;
    m->since_anchor = 0;
  }
  return 0;
}

int MovieDoFrame(Movie* movie) {
  if (!movie) return -1;
  MovieImpl* m = Impl(movie);
  m->sound_started = true;
  m->FeedSound();
  if (m->picture_frame != m->frame_num) {
    // The old picture goes first, so that the decoder can use its memory again.
    av_frame_unref(m->picture.get());
    m->have_picture = false;
    while (m->decoded < m->frame_num && m->DecodeVideoFrame()) {
      ++m->decoded;
      if (m->decoded == m->frame_num && m->SizeAccepted(m->work->width, m->work->height)) {
        av_frame_move_ref(m->picture.get(), m->work.get());
        ++m->picture_serial;
        m->have_picture = true;
      } else {
        if (m->decoded == m->frame_num)
          m->Damaged(m->FrameOf(m->decoded) + " has a picture size other than the movie's");
        av_frame_unref(m->work.get());
      }
    }
    if (m->decoded < m->frame_num) m->Damaged("it ends after " + m->FrameOf(m->decoded));
    m->picture_frame = m->frame_num;
  }
  return m->have_picture ? 0 : -1;
}

void MovieNextFrame(Movie* movie) {
  if (!movie) return;
  MovieImpl* m = Impl(movie);
  m->FeedSound();
  ++m->since_anchor;
  if (m->frame_num >= m->frames)
    m->Rewind();
  else
    ++m->frame_num;
}

int MovieCopyToBuffer(Movie* movie, void* dest, std::int32_t pitch, std::uint32_t dest_height, std::int32_t x,
                      std::int32_t y, std::uint32_t flags, std::int32_t dest_width) {
  if (!movie || !dest || pitch == 0 || (flags & MOVIE_SURFACE_MASK) != MOVIE_SURFACE_32) return -1;
  MovieImpl* m = Impl(movie);
  if (!m->have_picture) return -1;
  const std::int64_t row_bytes = pitch < 0 ? -static_cast<std::int64_t>(pitch) : pitch;
  const std::int64_t dest_w =
      dest_width < 0 ? row_bytes / 4 : std::min<std::int64_t>(dest_width, row_bytes / 4);
  const std::int64_t w = std::min<std::int64_t>(m->picture->width, m->width);
  const std::int64_t h = std::min<std::int64_t>(m->picture->height, m->height);
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w, dest_w);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, dest_height);
  if (x0 >= x1 || y0 >= y1) return 0;
  auto* base = static_cast<std::uint8_t*>(dest);
  // A whole picture not converted yet goes straight into top-down rows.
  const bool whole =
      w == m->picture->width && h == m->picture->height && x0 == x && y0 == y && x1 - x == w && y1 - y == h;
  if (whole && pitch > 0 && m->converted_serial != m->picture_serial &&
      m->ConvertInto(base + y0 * row_bytes + x0 * 4, row_bytes))
    return 0;
  if (!m->ConvertPicture()) return -1;
  const auto bytes = static_cast<std::size_t>(x1 - x0) * 4;
  for (std::int64_t r = y0; r < y1; ++r) {
    const std::uint8_t* src = m->bgra.data() + static_cast<std::size_t>(r - y) * m->bgra_stride +
                              static_cast<std::size_t>(x0 - x) * 4;
    const std::int64_t row = pitch > 0 ? r : static_cast<std::int64_t>(dest_height) - 1 - r;
    std::memcpy(base + row * row_bytes + x0 * 4, src, bytes);
  }
  return 0;
}

int MovieGetRects(Movie* movie, std::uint32_t /*flags*/) {
  if (!movie) return 0;
  MovieImpl* m = Impl(movie);
  if (!m->have_picture) return 0;
  m->frame_rects[0] = MovieRect{0, 0, m->width, m->height};
  return 1;
}

int MovieSetSoundOnOff(Movie* movie, int on) {
  if (!movie) return 0;
  MovieImpl* m = Impl(movie);
  const bool was = m->sound_on;
  m->sound_on = on != 0;
  if (!m->voice) return 0;
  if (m->sound_on && !was) {
    plat::SndResumeSample(m->voice);
    m->FeedSound();
  } else if (!m->sound_on && was) {
    plat::SndStopSample(m->voice);
  }
  return 1;
}

void MovieSetVolume(Movie* movie, std::uint32_t track, std::int32_t volume) {
  if (!movie || track != 0) return;
  MovieImpl* m = Impl(movie);
  m->volume = std::max(volume, 0);
  const std::int64_t level = std::int64_t{m->volume} * plat::SND_MAX_VOLUME / kUnityVolume;
  if (m->voice)
    plat::SndSetSampleVolume(m->voice, static_cast<std::int32_t>(std::min<std::int64_t>(level, 127)));
}

void MovieKeepLibrariesLoaded() {
  // Each library found by one of its own functions, whatever its version.
  const void* functions[] = {
      reinterpret_cast<const void*>(&avformat_open_input),
      reinterpret_cast<const void*>(&avcodec_send_packet), reinterpret_cast<const void*>(&av_frame_alloc),
      reinterpret_cast<const void*>(&sws_scale), reinterpret_cast<const void*>(&swr_convert)};
  for (const void* f : functions) {
    Dl_info info{};
    if (!dladdr(f, &info) || !info.dli_fname) continue;
    if (void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
  }
}

int MovieSetSoundSystem(int kind, void* handle) {
  if (kind != MOVIE_SOUND_DRIVER) return 0;
  if (handle != g_sound_driver) EndTails();  // their voices are the old driver's
  g_sound_driver = static_cast<plat::SndDriver*>(handle);
  return 1;
}

}  // namespace vid
