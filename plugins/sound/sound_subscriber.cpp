/*
 * Plays ADPCM resources in answer to bus messages. Play opens a stream, stops what the channel
 * held and loads the first buffers; each service message then lets Service load at most one more
 * buffer per channel, until the data has run out and been heard, when the channel is stopped and
 * its end announced. A channel's sound_id tells whether it is in use, and halted keeps Service
 * away from it. Init has to succeed before sounds can play, and ReleaseAll undoes it from whatever
 * point it reached, so failed starts, DeInit and the destructor share it.
 */
#include "plugins/sound/sound_subscriber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/library_section_interface.h"
#include "common/msgids.h"
#include "platform/msgbox.h"

namespace {

constexpr std::uint32_t kWave = FourCC("WAVE");
constexpr const char* kNoSoundText =
    "The game was unable to access your sound card.\nAnother program may be using your sound card, or it may "
    "not be installed properly.";
constexpr const char* kNoSoundCaption = "Sound Problem:";

bool ValidChannel(std::int32_t c) { return c >= 0 && c < CSoundSubscriber::kChannels; }

}  // namespace

CSoundSubscriber::~CSoundSubscriber() { ReleaseAll(); }

std::int32_t CSoundSubscriber::Level(std::int32_t volume) {
  if (volume >= 0) return plat::SND_MAX_VOLUME;
  // Every 2000 units below zero divide the level by ten: -2000 gives 127 / 10 = 12.7, cut to 12.
  const double level = 127.0 / std::pow(10.0, -static_cast<double>(volume) * 0.0005);
  return std::min<std::int32_t>(static_cast<std::int32_t>(level), plat::SND_MAX_VOLUME);
}

// ---- life cycle ----

bool CSoundSubscriber::OpenOutput() {
  plat::SndWaveFormat format;  // PCM, 2 channels, 22050 a second, 16 bits
  format.channels = 2;
  format.samples_per_sec = kRate;
  format.avg_bytes_per_sec = kRate * 4;
  format.block_align = 4;
  format.bits_per_sample = 16;
  if (plat::SndWaveOutOpen(&driver_, 0, format) == plat::SND_OK) return true;
  plat::SndSetPreference(plat::SND_PREF_PLAIN_WAVE_OUT, 1);
  if (plat::SndWaveOutOpen(&driver_, 0, format) == plat::SND_OK) return true;
  // The last try is at 8 bits. A stereo frame shrinks from 4 bytes to 2, so the block size and
  // byte rate must change with it. The preference set above stays in force.
  format.bits_per_sample = 8;
  format.block_align = 2;
  format.avg_bytes_per_sec = kRate * 2;
  return plat::SndWaveOutOpen(&driver_, 0, format) == plat::SND_OK;
}

bool CSoundSubscriber::Init(CDispatcher* bus) {
  if (!bus || started_) return false;
  dispatcher_ = bus;
  MessageBuf<0> ask_window(MSG_GET_MAIN_WINDOW);
  void* window = reinterpret_cast<void*>(dispatcher_->Send(&ask_window));

  plat::SndStartup();
  // Set before the output is tried, so that ReleaseAll pairs SndStartup with SndShutdown even when
  // no output opens.
  started_ = true;
  if (!OpenOutput()) {
    plat::ShowMessageBox(kNoSoundText, kNoSoundCaption, plat::MB_OK | plat::MB_ICONERROR);
    ReleaseAll();
    return false;
  }
  plat::SndSetWindowHandle(driver_, window);

  for (int i = 0; i < kChannels; ++i) {
    SoundChannel& ch = channels_[i];
    const std::string key = "CH" + std::to_string(i);
    // The message carries only the address of the key's text ("CH0" to "CH5"), so the string has
    // to live until Send returns.
    MessageBuf<3> ask(MSG_INI_GET_INT, PtrWord("Common"), PtrWord(key.c_str()), IntWord(2));
    ch.mode = static_cast<std::int32_t>(dispatcher_->Send(&ask));
    ch.sample = plat::SndAllocateSampleHandle(driver_);
    if (!ch.sample) {
      ReleaseAll();
      return false;
    }
    plat::SndInitSample(ch.sample);
    plat::SndSetSampleType(ch.sample, ch.mode == 1 ? plat::SND_TYPE_MONO_16 : plat::SND_TYPE_STEREO_16,
                           plat::SND_FLAG_SIGNED);
    plat::SndSetSamplePlaybackRate(ch.sample, kRate);
    ch.buffer_bytes = ch.mode == 1 ? kMonoBufferBytes : kStereoBufferBytes;
    for (auto*& b : ch.buffers) b = static_cast<std::int16_t*>(plat::SndMemAllocLock(ch.buffer_bytes));
    if (!ch.buffers[0] || !ch.buffers[1]) {
      ReleaseAll();
      return false;
    }
  }

  // Subscribing comes last, so a failed Init leaves no subscriptions to undo. DeInit repeats the
  // same ranges; a change here needs the same change there.
  dispatcher_->Subscribe(this, MSG_SOUND_SET_VOLUME, MSG_SOUND_SET_VOLUME);
  dispatcher_->Subscribe(this, MSG_SOUND_SERVICE, MSG_SOUND_SET_POSITION);
  dispatcher_->Subscribe(this, MSG_SHUTDOWN, MSG_SHUTDOWN);
  dispatcher_->Subscribe(this, MSG_PAUSE, MSG_PAUSE);
  dispatcher_->Subscribe(this, MSG_RESUME, MSG_RESUME);
  dispatcher_->Subscribe(this, MSG_TICK_WANTED, MSG_TICK_WANTED);
  return true;
}

void CSoundSubscriber::DeInit() {
  // Also covers a failed Init, which has already released everything and cleared started_.
  if (!started_) return;
  if (dispatcher_) {
    dispatcher_->Unsubscribe(this, MSG_SOUND_SET_VOLUME, MSG_SOUND_SET_VOLUME);
    dispatcher_->Unsubscribe(this, MSG_SOUND_SERVICE, MSG_SOUND_SET_POSITION);
    dispatcher_->Unsubscribe(this, MSG_SHUTDOWN, MSG_SHUTDOWN);
    dispatcher_->Unsubscribe(this, MSG_PAUSE, MSG_PAUSE);
    dispatcher_->Unsubscribe(this, MSG_RESUME, MSG_RESUME);
    dispatcher_->Unsubscribe(this, MSG_TICK_WANTED, MSG_TICK_WANTED);
  }
  ReleaseAll();
}

// Everything Init acquired, in any state of it: each channel stopped without
// a notice, its sample and buffers given back, the output closed.
void CSoundSubscriber::ReleaseAll() {
  paused_by_deactivation_ = false;
  for (SoundChannel& ch : channels_) {
    StopChannel(ch);
    if (ch.sample) plat::SndReleaseSampleHandle(ch.sample);
    for (auto*& b : ch.buffers) {
      plat::SndMemFreeLock(b);
      b = nullptr;
    }
    // Clears the sample handle along with the rest, so a second ReleaseAll, such as the
    // destructor's after DeInit, does not release it twice. The volume goes back to full as well.
    ch = SoundChannel{};
  }
  // Closed only after the samples allocated from it have been given back.
  if (driver_) plat::SndWaveOutClose(driver_);
  driver_ = nullptr;
  if (started_) plat::SndShutdown();
  started_ = false;
}

// ---- messages ----

int CSoundSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case MSG_SOUND_SET_VOLUME: {
      const std::int32_t c = msg->IntArg(0);
      if (ValidChannel(c)) {
        // Kept in the channel as well as sent to the sample, because Play sets the sample up anew
        // and applies the stored volume again.
        channels_[c].volume = msg->IntArg(1);
        plat::SndSetSampleVolume(channels_[c].sample, Level(channels_[c].volume));
      }
      return 1;
    }
    case MSG_SOUND_SERVICE:
      for (SoundChannel& ch : channels_) {
        if (!Service(ch)) continue;
        // The id is copied first because StopChannel zeroes it. Stopping before announcing matters
        // too: a handler may start a new sound on this channel, and a later stop would cut it off.
        const std::int32_t id = ch.sound_id;
        StopChannel(ch);
        Announce(id, 1);
      }
      return 1;
    case MSG_TICK_WANTED:
      // A playing channel is refilled and its end noticed on every pass.
      if (std::any_of(channels_, channels_ + kChannels,
                      [](const SoundChannel& ch) { return ch.sound_id != 0 && !ch.halted; }))
        *result = 1;
      return 1;
    case MSG_SOUND_PLAY:
      Play(msg->IntArg(0), msg->IntArg(1));
      return 1;
    case MSG_SOUND_STOP:
      Stop(msg->IntArg(0), msg->IntArg(1));
      return 1;
    case MSG_SOUND_PAUSE:
      Pause(msg->IntArg(0), msg->IntArg(1));
      return 1;
    case MSG_SOUND_GET_DRIVER:
      *result = msg->IntArg(0) == 2 ? PtrWord(driver_) : 0;
      return 1;
    case MSG_SOUND_STATUS: {
      auto* position = msg->OutArg<std::int32_t>(1);
      auto* status = msg->OutArg<std::int32_t>(2);
      if (position) *position = 0;
      if (status) *status = 0;
      const std::int32_t c = msg->IntArg(0);
      if (!ValidChannel(c)) {
        *result = 0;
        return 1;
      }
      const SoundChannel& ch = channels_[c];
      if (ch.sound_id != 0) {
        if (status) *status = ch.halted ? 2 : 1;
        // Counted from the start of the resource, header included, and doubled: read_pos 1038 is
        // reported as 2076. It marks the next byte to read, so it runs ahead of what is heard by
        // the buffers already loaded.
        if (position) *position = static_cast<std::int32_t>(ch.read_pos * 2u);
      }
      *result = 1;
      return 1;
    }
    case MSG_SOUND_SET_POSITION: {
      const std::int32_t c = msg->IntArg(0);
      if (!ValidChannel(c) || channels_[c].sound_id == 0) {
        *result = 0;
        return 1;
      }
      // A place outside the sound's data is taken to its nearer end; the
      // decoder starts again from the state the header gives, as the old
      // state belongs to another place in the data.
      SoundChannel& ch = channels_[c];
      // Undoes the doubling of MSG_SOUND_STATUS, so a reported position can be sent back as it is.
      const std::int64_t pos = msg->IntArg(1) / 2;
      ch.read_pos = static_cast<std::uint32_t>(std::clamp<std::int64_t>(pos, ch.data_pos, ch.end_pos));
      ch.decoder.Restart();
      *result = 1;
      return 1;
    }
    case MSG_SHUTDOWN:
      for (SoundChannel& ch : channels_) StopChannel(ch);
      return 0;
    case MSG_PAUSE:
      PauseAll();
      return 0;
    case MSG_RESUME:
      ResumeAll();
      return 0;
    default:
      return 0;
  }
}

void CSoundSubscriber::Announce(std::int32_t id, std::int32_t reason) {
  if (!dispatcher_) return;
  MessageBuf<2> ended(MSG_SOUND_ENDED, id, reason);
  dispatcher_->Send(&ended);
}

// ---- starting ----

CResourceStream* CSoundSubscriber::OpenSound(std::int32_t id) {
  // The high half of the id names a stock and the low half the item: 0x00030012 is item 18 of
  // stock 3.
  const auto stock_number = static_cast<std::uint32_t>(id) >> 16;
  const auto item = static_cast<std::uint32_t>(id) & 0xFFFF;
  if (stock_number != 0) {
    MessageBuf<1> ask(MSG_ANIM_SOUND_STOCK, static_cast<MsgWord>(stock_number));
    if (auto* stock = reinterpret_cast<CLibrarySection*>(dispatcher_->Send(&ask))) {
      if (LibraryEntry* entry = stock->FindEntry(item, kWave))
        if (CResourceStream* s = stock->OpenStream(entry)) return s;
    }
  }
  // Reached for stock number 0 and also when the stock, its entry or its stream cannot be had; the
  // item number alone then picks the resource.
  return dispatcher_->OpenResourceStream(item, kWave);
}

void CSoundSubscriber::Play(std::int32_t id, std::int32_t channel) {
  if (!ValidChannel(channel) || !dispatcher_) return;
  // Opened before the old sound is stopped, so an id that cannot be found leaves the channel
  // playing. A bad header is noticed only later, after the old sound has gone.
  CResourceStream* stream = OpenSound(id);
  if (!stream) return;

  SoundChannel& ch = channels_[channel];
  const std::int32_t old = ch.sound_id;
  StopChannel(ch);
  Announce(old, 2);
  if (ch.sound_id != 0 || !ch.sample) {  // a handler started another sound here meanwhile
    delete stream;
    return;
  }

  // On success this lock is held for as long as the sound plays, and StopChannel gives it back.
  // The failure path below must unlock it itself, as the channel does not own the stream yet.
  const auto* header = static_cast<const std::uint8_t*>(stream->Lock(0, AdpcmSound::kHeaderBytes));
  std::uint32_t data_pos = 0, data_length = 0;
  AdpcmSound decoder;
  const bool ok = header && decoder.ReadHeader(header, stream->Size(), &data_pos, &data_length) &&
                  (decoder.Channels() == 1 || decoder.Channels() == 2);
  if (!ok) {
    if (header) stream->Unlock(0, AdpcmSound::kHeaderBytes);
    delete stream;
    return;
  }

  ch.sound_id = id;
  ch.channel_number = channel;
  ch.decoder = decoder;
  ch.data_pos = ch.read_pos = data_pos;
  ch.end_pos = data_pos + data_length;
  ch.stream = stream;
  ch.halted = ch.exhausted = false;
  ch.silent_buffers_left = 0;

  // The sample follows the sound's own channel count, so that a sound plays
  // at its own speed whatever buffers the channel was set up with.
  plat::SndInitSample(ch.sample);
  plat::SndSetSampleType(ch.sample,
                         decoder.Channels() == 1 ? plat::SND_TYPE_MONO_16 : plat::SND_TYPE_STEREO_16,
                         plat::SND_FLAG_SIGNED);
  plat::SndSetSamplePlaybackRate(ch.sample, kRate);
  plat::SndSetSampleVolume(ch.sample, Level(ch.volume));
  // Each call loads at most one buffer, so two are needed to fill the pair. Their answer can be
  // ignored: if very short data has already finished, the next service message gets true again.
  Service(ch);
  Service(ch);
}

// ---- servicing ----

bool CSoundSubscriber::Service(SoundChannel& ch) {
  if (ch.halted || ch.sound_id == 0 || !ch.stream) return false;
  const int index = plat::SndSampleBufferReady(ch.sample);
  if (index == 0 || index == 1) {
    const std::uint32_t size = ch.buffer_bytes;
    std::int16_t* buffer = ch.buffers[index];
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
    const std::uint64_t left = ch.end_pos > ch.read_pos ? ch.end_pos - ch.read_pos : 0;
    // One ADPCM byte makes 4 PCM bytes. With 20000 bytes of data and a 65536-byte buffer, the
    // first refill reads 16384 bytes, the second the remaining 3616 (14464 PCM bytes), and the
    // third finds nothing.
    const auto pcm = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, left * 4));
    const std::uint32_t adpcm = pcm / 4;
    if (!ch.exhausted) {
      // The data has ended when nothing is left to read (a lock of no bytes)
      // or when the stream cannot give the bytes.
      bool ended = adpcm == 0;
      if (!ended) {
        const void* p = ch.stream->Lock(ch.read_pos, ch.read_pos + adpcm);
        if (p) {
          ch.decoder.Decode(static_cast<const std::uint8_t*>(p), buffer, static_cast<std::int32_t>(adpcm));
          plat::SndLoadSampleBuffer(ch.sample, index, buffer, pcm);
          ch.stream->Unlock(ch.read_pos, ch.read_pos + adpcm);
        } else {
          ended = true;
        }
      }
      if (ended) {
        std::memset(bytes, 0, size);
        plat::SndLoadSampleBuffer(ch.sample, index, buffer, size);
      }
      // The refill that finds the end loads one silent buffer and leaves one more to come. That
      // second one can be loaded only when the other buffer is free again, so the last real
      // samples have been played before the channel counts as finished.
      ch.silent_buffers_left = 1;
      ch.exhausted = ended;
    } else if (ch.silent_buffers_left > 0) {
      std::memset(bytes, 0, size);
      plat::SndLoadSampleBuffer(ch.sample, index, buffer, size);
      ch.silent_buffers_left = std::max(0, ch.silent_buffers_left - 1);
    }
    // Moved on only after the unlock above, which must name the same range as the lock.
    ch.read_pos += adpcm;
    if (pcm < size && !ch.exhausted) std::memset(bytes + pcm, 0, size - pcm);
  }
  plat::SndSampleStatus(ch.sample);
  return ch.exhausted && ch.silent_buffers_left == 0;
}

// ---- stopping and pausing ----

void CSoundSubscriber::StopChannel(SoundChannel& ch) {
  if (ch.sample) plat::SndEndSample(ch.sample);
  ch.sound_id = 0;
  // Keeps PauseAll from marking an idle channel as one it paused. Play clears it again.
  ch.halted = true;
  if (ch.stream) {
    // Matches the header lock Play left in place, and has to come before the stream is deleted.
    ch.stream->Unlock(0, AdpcmSound::kHeaderBytes);
    delete ch.stream;
    ch.stream = nullptr;
  }
}

void CSoundSubscriber::Stop(std::int32_t id, std::int32_t channel) {
  for (SoundChannel& ch : channels_) {
    // A nonzero id wins and the channel argument is then ignored; each channel playing that id is
    // stopped. With id 0, channel 0 selects all six, and another number selects the channels last
    // started under it.
    if (id != 0) {
      if (ch.sound_id != id) continue;
      StopChannel(ch);
      Announce(id, 0);
    } else if (channel == 0 || ch.channel_number == channel) {
      const std::int32_t old = ch.sound_id;
      StopChannel(ch);
      Announce(old, 0);
    }
  }
}

void CSoundSubscriber::Pause(std::int32_t channel, std::int32_t flag) {
  if (!ValidChannel(channel)) return;
  SoundChannel& ch = channels_[channel];
  if (flag != 0) {
    if (!ch.halted) plat::SndStopSample(ch.sample);
    ch.halted = true;
  } else if (ch.sound_id != 0 && ch.halted) {
    plat::SndResumeSample(ch.sample);
    ch.halted = false;
  }
  // An explicit request overrides the automatic pause: a channel paused by hand while PauseAll is
  // in force stays paused when ResumeAll runs.
  ch.paused_by_deactivation = false;
}

void CSoundSubscriber::PauseAll() {
  if (paused_by_deactivation_) return;
  for (SoundChannel& ch : channels_) {
    // Channels already halted are left unmarked, so ResumeAll does not wake a sound that was
    // paused by request.
    if (ch.halted) continue;
    plat::SndStopSample(ch.sample);
    ch.halted = true;
    ch.paused_by_deactivation = true;
  }
  paused_by_deactivation_ = true;
}

void CSoundSubscriber::ResumeAll() {
  if (!paused_by_deactivation_) return;
  for (SoundChannel& ch : channels_) {
    // The id is checked because a marked channel may have been stopped since, or may have been
    // idle when it was marked. One restarted in the meantime is no longer halted and needs no
    // resume.
    if (ch.paused_by_deactivation && ch.halted && ch.sound_id != 0) {
      plat::SndResumeSample(ch.sample);
      ch.halted = false;
    }
    ch.paused_by_deactivation = false;
  }
  paused_by_deactivation_ = false;
}
