/*
 * Plays one sound by mixing its samples into a ring of two output buffers that the wave engine
 * shares among the sounds in its table. play() opens the reader, makes the device match the
 * format, joins the table and writes the first chunks; after that, service() keeps calling fill(),
 * which reads a chunk and passes it to mixChunk(). Places in the output are running byte counts:
 * start_ is where the sound began and write_ is where its next chunk goes. Errors collect in
 * result_, and while it is not zero fill() writes nothing.
 */
#include "engine/media/activesound.h"

#include <algorithm>
#include <array>

#include "engine/foundation/callproc.h"
#include "engine/foundation/profiler.h"
#include "engine/foundation/settings.h"
#include "engine/media/virtualwave.h"
#include "engine/media/wavemix.h"
#include "engine/media/waveout.h"
#include "engine/media/waveout_engine.h"

namespace {

constexpr std::uint32_t kScratchBytes = 32768;

// One static buffer serves every sound, so fill() must finish mixing a chunk before another fill()
// begins.
std::uint8_t* Scratch() {
  static std::array<std::uint8_t, kScratchBytes> scratch;
  return scratch.data();
}

}  // namespace

ActiveSound::ActiveSound(std::istream* stream, bool muted)
    : muted_(muted), oneChunkPerPoll_(true), stream_(stream) {}

// A sound held for syncing is silent until syncing ends.
ActiveSound::ActiveSound(const char* fileName, bool sync) : sync_(sync), muted_(sync) {
  if (fileName) fileName_ = fileName;
}

ActiveSound::ActiveSound(int volume, const char* fileName, bool sync) : ActiveSound(fileName, sync) {
  setVolume(volume);
}

ActiveSound::~ActiveSound() = default;

// stop() comes first because it still closes the reader and takes this object's pointer out of the
// engine's table.
void ActiveSound::destroy(int flags) {
  stop(true);
  reader_.reset();
  RefObject::destroy(flags);
}

// The reader is made on first need, so segments can be set before the sound is opened. With
// neither a file name nor a stream, the virtual reader supplies the data.
SndFile& ActiveSound::ensureReader() {
  if (!reader_) {
    if (fileName_.empty() && !stream_)
      reader_ = std::make_unique<SndFileReadVirtual>();
    else
      reader_ = std::make_unique<SndFileRead>();
  }
  return *reader_;
}

bool ActiveSound::inTable() const {
  const auto& t = WaveOut_engine().table;
  return std::find(t.begin(), t.end(), this) != t.end();
}

// Does nothing when the sound is already open, so the query methods can call it freely. A failure
// stays in result_ and makes a later play() return it.
int ActiveSound::open() {
  if (opened_) return 0;
  WaveOutEngine& e = WaveOut_engine();
  if (!e.soundAvailable()) {
    result_ = kWaveUnavailable;
    return result_;
  }
  if (!e.ringPrepared) {
    e.ringPrepared = true;
    e.hdr[0] = e.hdr[1] = {};
    e.isFree = {true, true};
  }
  SndFile& r = ensureReader();
  r.close();
  const bool eight = e.force8 || !e.can16;
  if (eight) r.useHeaderScale();
  r.setChannelMode(e.channelMode);
  const int opened = stream_ ? r.openOnStream(stream_) : r.open(fileName_.c_str());
  if (opened != kSndOk) {
    result_ = static_cast<std::uint16_t>(opened);
    return opened;
  }
  opened_ = true;
  // format_ describes the output, not the reader's data, which mixChunk() takes as 16-bit samples
  // in both cases. Stereo at 22050 Hz gives a blockAlign of 4 and 88200 bytes per second with 16
  // bits, or 2 and 44100 with 8 bits.
  const int bits = eight ? 8 : 16;
  format_.formatTag = 1;
  format_.channels = static_cast<std::uint16_t>(r.channels());
  format_.samplesPerSec = static_cast<std::uint32_t>(r.sampleRate());
  format_.blockAlign = static_cast<std::uint16_t>(format_.channels * bits / 8);
  format_.avgBytesPerSec = format_.samplesPerSec * format_.blockAlign;
  format_.bitsPerSample = static_cast<std::uint16_t>(bits);
  chunkSize_ = e.bufferSize;
  return 0;
}

int ActiveSound::play(bool looping) {
  WaveOutEngine& e = WaveOut_engine();
  // The memory the probe saw decides on syncing below: probe first.
  if (!e.probed) WaveOut_Probe();
  if (!e.force8Read) {
    e.force8Read = true;
    if (IniSect_isYes(IniSect_readEither("Force8BitSound", nullptr))) {
      e.force8 = true;
      // Samples of half the size fill half the bytes, so the smaller buffer lasts as long as
      // before. It can change only while no device is open.
      if (!e.handle && e.bufferSize == WaveOutEngine::kFullBuffer) e.bufferSize /= 2;
    }
  }
  if (e.table.empty()) e.syncing = false;
  if (sync_) {
    // Holding for sync is dropped when memory is ample or other sounds are already in the table;
    // the sound then starts at once and is heard.
    if (e.highMemory || !e.table.empty()) {
      sync_ = muted_ = false;
    } else {
      e.syncing = true;
      e.syncFirstPoll = true;
    }
  }
  if (inTable()) stop(true);
  // The sample size may have changed since the sound was opened, for example through the setting
  // read above. Closing it makes open() work out format_ and the reader's scaling again.
  if (opened_ && format_.bitsPerSample != ((e.force8 || !e.can16) ? 8 : 16)) {
    reader_->close();
    opened_ = false;
  }
  if (!opened_) {
    open();
  } else if (reader_) {
    const int r = reader_->rewind();
    if (r != kSndOk) result_ = static_cast<std::uint16_t>(r);
  }
  // An error from an earlier attempt is returned here too, since stop() resets end of data alone.
  if (result_ != 0) return result_;

  bool first = false;
  const auto startDevice = [&]() {
    const int r = e.openFor(this);
    if (r != 0) {
      // A busy device is reported but not stored, so a later play() can try again. Other errors
      // stay in result_.
      if (r != kWaveBusy) result_ = static_cast<std::uint16_t>(r);
      return r;
    }
    e.started = true;
    e.submitStart = Timer_now();
    e.submissions = 0;
    first = true;
    return 0;
  };
  if (!e.started) {
    if (const int r = startDevice(); r != 0) return r;
  }
  // The channel count matters only in channel mode 0; rate and sample size must match in every
  // mode.
  const bool differs = (e.channelMode == 0 && format_.channels != e.out.channels) ||
                       format_.samplesPerSec != e.out.samplesPerSec ||
                       format_.bitsPerSample != e.out.bitsPerSample;
  if (differs) {
    // The device cannot be reopened in another format while other sounds are using it. With an
    // empty table it is closed and started again for this sound.
    if (!e.table.empty()) {
      result_ = kWaveFormatDiffers;
      return result_;
    }
    e.closeDevice();
    if (const int r = startDevice(); r != 0) return r;
  }
  if (e.table.size() >= kWaveMaxSounds) {
    result_ = kWaveTableFull;
    return result_;
  }
  e.addToTable(this);
  looping_ = looping;
  Callproc_add(&WaveOut_Poll, "Checking sound timer");
  if (e.paused) WaveOut_Resume();

  if (first) {
    start_ = 0;
    // A sound held for syncing stays held even when it opened the device.
    if (!e.syncing) sync_ = muted_ = false;
  } else if (e.lowPrecision) {
    // Starts ahead of the device by a quarter second or half a buffer, whichever is less, rounded
    // down to a multiple of 4. At 176400 bytes per second the quarter second is 44100 bytes.
    const std::uint64_t ahead = std::min<std::uint64_t>(e.out.avgBytesPerSec / 4, e.bufferSize / 2) / 4 * 4;
    start_ = e.devicePosition() + ahead;
  } else {
    start_ = e.position(true);
  }
  write_ = start_;
  written_ = false;
  bool wrote = false;
  do {
    wrote = fill();
  } while (wrote && !oneChunkPerPoll_);

  // The device started for this sound gets its ring even when the sound
  // failed at once: the poll only hands back buffers the device has had, so
  // without them no later sound would be heard or end.
  if (first) {
    e.submit(0);
    e.positionsFromClock = e.devicePosition() > 1000;
    e.positionsKnown = true;
    e.submitStart = Timer_now();
    e.submit(1);
    e.next = 0;
  }
  if (result_ != 0 && result_ != kSndEndOfData) return result_;
  e.lowerMusic();
  return 0;
}

// Gives 0 while paused, 1 while playing and 2 when ended or failed. After the last read the sound
// still counts as playing until the output position reaches write_, or comes within a quarter
// second of it in low precision.
int ActiveSound::status() {
  ProfileSection* section = Profile_isOn() ? Profile_BeginSection("Checking sound status") : nullptr;
  WaveOutEngine& e = WaveOut_engine();
  int s = 2;
  if (result_ != 0 && result_ != kSndEndOfData) {
    s = 2;
  } else if (e.paused) {
    s = 0;
  } else if (!inTable()) {
    s = 2;
  } else {
    const std::uint64_t lead = e.lowPrecision ? e.out.avgBytesPerSec / 4 : 0;
    const bool more = reader_ && !reader_->atEnd() && result_ == 0;
    if (more || write_ > e.position(false) + lead || looping_ || sync_) s = 1;
  }
  Profile_EndSection(section);
  return s;
}

void ActiveSound::stop(bool closeWhenIdle) {
  WaveOutEngine& e = WaveOut_engine();
  const bool was = inTable();
  e.removeFromTable(this);
  if (was) {
    if (reader_) reader_->close();
    opened_ = false;
  }
  if (result_ == kSndEndOfData) result_ = 0;
  // The device is left alone while other sounds remain. After the last one it is closed if the
  // caller and the engine's settings agree; otherwise it keeps running on silence and the music
  // gets its level back.
  if (!was || !e.table.empty()) return;
  if (closeWhenIdle && e.closeWhenIdle && !e.keepDeviceOpen) {
    WaveOut_Close();
  } else {
    e.fillRing(e.silence);
    e.restoreMusic();
  }
}

SndFile* ActiveSound::reader() {
  // the virtual driver's input is no file to look into
  if (fileName_.empty() && !stream_) return nullptr;
  if (open() != 0) return nullptr;
  return reader_.get();
}

int ActiveSound::fileType() {
  if (open() != 0 || !reader_) return 0;
  return reader_->header().type;
}

void ActiveSound::setImmediate(bool immediate) {
  const bool was = immediate_;
  immediate_ = immediate;
  // Only a change from off to on is passed to the engine, and only for a sound in the table.
  if (immediate && !was && inTable()) WaveOut_engine().takeImmediate(this);
}

// Volume and pan are applied as each chunk is mixed, so a change is not heard in chunks already in
// the ring.
void ActiveSound::setVolume(int volume) { volume_ = std::clamp(volume, 0, 100); }
void ActiveSound::setPan(int pan) { pan_ = std::clamp(pan, -100, 100); }

int ActiveSound::setSegment(std::int32_t startMs, std::int32_t durationMs) {
  return ensureReader().setSegment(startMs, durationMs);
}

void ActiveSound::addSegment(std::int32_t startMs, std::int32_t durationMs, bool playOnce) {
  ensureReader().addSegment(startMs, durationMs, playOnce);
}

void ActiveSound::clearSegments() { ensureReader().clearSegments(); }

std::int64_t ActiveSound::durationMs() {
  if (open() != 0 || !reader_ || reader_->sampleRate() <= 0) return kNoDuration;
  // Widening before the multiplication avoids overflow: 10000000 frames times 1000 no longer fits
  // in 32 bits. At 44100 Hz they last 226757 ms.
  return static_cast<std::int64_t>(std::uint64_t{reader_->header().totalFrames} * 1000 /
                                   static_cast<std::uint64_t>(reader_->sampleRate()));
}

std::int64_t ActiveSound::playedMs() {
  if (!inTable() || format_.blockAlign == 0 || format_.samplesPerSec == 0) return 0;
  const std::uint64_t p = WaveOut_engine().position(false);
  // The start can lie ahead of the position, and the unsigned subtraction below would then wrap.
  // Past it, 88200 bytes of 4-byte frames at 44100 Hz are 22050 frames, or 500 ms.
  if (p < start_) return 0;
  return static_cast<std::int64_t>((p - start_) / format_.blockAlign * 1000 / format_.samplesPerSec);
}

bool ActiveSound::fill() {
  if (result_ != 0 || !reader_ || !opened_) return false;
  WaveOutEngine& e = WaveOut_engine();
  std::uint64_t limit = e.writeLimit;
  // An immediate sound may not write past any other sound that still has data, so what lies
  // beneath its chunk is already mixed when mixChunk() copies it into the capture.
  if (immediate_) {
    for (const ActiveSound* other : e.table) {
      if (other != this && other->reader_ && !other->reader_->atEnd()) limit = std::min(limit, other->write_);
    }
  }
  const std::uint64_t room = limit > write_ ? limit - write_ : 0;
  const bool eight = e.outputIs8();
  // Room is counted in output bytes, but reads are in 16-bit samples. On 8-bit output, 3000 free
  // bytes therefore take 6000 bytes of input.
  std::uint64_t c = eight ? 2 * room : room;
  const int type = reader_->header().type;
  const bool blocks = type == kSndAdpcm || type == kSndCodec;
  if (blocks && c < reader_->blockSize()) return false;
  const std::uint32_t frame = 2u * static_cast<std::uint32_t>(std::max(1, reader_->channels()));
  // A compressed sound is read a whole block at a time: on 8-bit stereo
  // output a chunk is smaller than one block of the engine's own files.
  const std::uint64_t chunk = blocks ? std::max<std::uint64_t>(chunkSize_, reader_->blockSize()) : chunkSize_;
  std::uint32_t d = static_cast<std::uint32_t>(std::min<std::uint64_t>({chunk, c, kScratchBytes}));
  d = d / frame * frame;
  if (d < WaveOutEngine::kMinChunk) return false;

  ProfileSection* section = Profile_isOn() ? Profile_BeginSection("Processing sound") : nullptr;
  std::uint32_t got = d;
  int r = reader_->read(Scratch(), got);
  if (r == kSndEndOfData && (looping_ || sync_)) {
    // A loop goes on from its start at once: one shorter than the time
    // between two polls would otherwise leave gaps and fall behind.
    r = reader_->rewind();
    if (r == kSndOk) {
      got = d;
      r = reader_->read(Scratch(), got);
    }
  }
  Profile_EndSection(section);
  if (r == kSndEndOfData) {
    // Even the read after rewinding gave no data. A looping or held sound is rewound again and may
    // go on at the next poll; any other sound is finished, though what it has written still plays
    // out.
    if (looping_ || sync_) {
      result_ = static_cast<std::uint16_t>(reader_->rewind());
    } else {
      result_ = kSndEndOfData;
    }
    return false;
  }
  if (r != kSndOk) {
    result_ = static_cast<std::uint16_t>(r);
    return false;
  }
  got = got / frame * frame;
  if (got == 0) return false;
  const std::uint64_t outBytes = eight ? got / 2 : got;
  // The output may have moved past write_ before the first chunk is mixed. With write_ at 1000,
  // the position at 1200 and 4096 bytes to write, both marks move to 1200 if the write limit is at
  // least 5296.
  if (!e.lowPrecision && !written_) {
    const std::uint64_t p = e.position(true);
    if (p > write_ && e.writeLimit >= p + outBytes) start_ = write_ = p;
  }
  mixChunk(Scratch(), got);
  written_ = true;
  return true;
}

void ActiveSound::mixChunk(const std::uint8_t* data, std::uint32_t bytes) {
  WaveOutEngine& e = WaveOut_engine();
  const bool eight = e.outputIs8();
  const std::uint64_t outBytes = eight ? bytes / 2 : bytes;
  const std::uint64_t b = e.bufferSize;
  const bool stereo = format_.channels == 2;
  // Saves what the ring holds before this chunk is added, so this must come before the mixing
  // below.
  if (immediate_ && e.capturing && !e.table.empty() && e.table.back() == this) {
    for (std::uint64_t p = write_; p < write_ + outBytes;) {
      // Position p lies in buffer p / b % 2 at offset p % b. With b at 16384, position 20000 is
      // byte 3616 of the second buffer, and a run stops at the buffer's end.
      const auto half = static_cast<std::size_t>(p / b % 2);
      const std::uint64_t offset = p % b;
      const auto n = static_cast<std::size_t>(std::min(b - offset, write_ + outBytes - p));
      std::copy_n(e.ring[half].data() + offset, n, e.capture[half].data() + offset);
      p += n;
    }
    e.captured += outBytes;
  }
  // Adds the chunk's part from `from` to `to` (output positions) into a ring
  // of two buffers.
  const auto add = [&](std::array<std::vector<std::uint8_t>, 2>& target, std::uint64_t from,
                       std::uint64_t to) {
    from = std::max(from, write_);
    to = std::min(to, write_ + outBytes);
    // One output byte stands for one sample on 8-bit output and for half a sample on 16-bit
    // output, so 100 bytes into the chunk is sample 100 or sample 50.
    const auto* samples =
        reinterpret_cast<const std::int16_t*>(data) + (eight ? from - write_ : (from - write_) / 2);
    for (std::uint64_t p = from; p < to;) {
      const auto half = static_cast<std::size_t>(p / b % 2);
      const std::uint64_t offset = p % b;
      const auto n = static_cast<std::size_t>(std::min(b - offset, to - p));
      std::uint8_t* at = target[half].data() + offset;
      if (eight) {
        WaveMix_add8(at, samples, static_cast<int>(n), stereo, volume_, pan_);
        samples += n;
      } else {
        WaveMix_add16(reinterpret_cast<std::int16_t*>(at), samples, static_cast<int>(n / 2), stereo, volume_,
                      pan_);
        samples += n / 2;
      }
      p += n;
    }
  };
  if (!muted_) {
    add(e.ring, write_, write_ + outBytes);
    // Beneath what the immediate sound has written, this sound also goes
    // into the capture, so that taking the immediate sound back keeps it.
    const ActiveSound* last = e.table.empty() ? nullptr : e.table.back();
    if (e.capturing && last && last != this && last->immediate_) {
      // (the capture holds at most the ring's two buffers)
      const std::uint64_t top = last->write_;
      // With 5000 bytes captured and the immediate sound's write_ at 20000, only the part of this
      // chunk between 15000 and 20000 is added.
      const std::uint64_t held = std::min<std::uint64_t>(e.captured, 2 * b);
      add(e.capture, top > held ? top - held : 0, top);
    }
  }
  // Advances for a muted sound too, so it uses up its data at the normal pace while adding nothing
  // to the ring.
  write_ += outBytes;
}

void ActiveSound::service() {
  WaveOutEngine& e = WaveOut_engine();
  // Once syncing is over, the held sound is released and played again from its start, now audible.
  // The flags are cleared first so that play() does not hold it again.
  if (sync_ && !e.syncing) {
    sync_ = muted_ = false;
    play(looping_);
    return;
  }
  bool wrote = false;
  do {
    wrote = fill();
  } while (wrote && !oneChunkPerPoll_);
}
