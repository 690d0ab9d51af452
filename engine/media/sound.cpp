/*
 * Implements three script values: a sound named by its file, a segment that places part of a sound
 * on a time line, and a mixer that renders a list of segments into one mono 16-bit target file.
 * Properties are handed out as fresh entries paired with a routine that handles assignment, and
 * errors are reported through the engine's current message. The mixer is a player: start() opens
 * the files and plans the blocks, each play() call mixes at most one block, and stop() closes
 * everything. A compressed target takes two passes over the same blocks, an uncompressed one a
 * single pass. The mixer works on its own copies of the segments.
 */
#include "engine/media/sound.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/media/soundplayer.h"
#include "engine/media/wavemix.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"

std::int16_t SoundIds_compressed() { return EngineIds_of("sound", "compressed"); }
std::int16_t SoundIds_virtual() { return EngineIds_of("sound", "virtual"); }
std::int16_t SoundIds_sound() { return EngineIds_of("sound", "sound"); }
std::int16_t SoundIds_offset() { return EngineIds_of("sound", "offset"); }
std::int16_t SoundIds_wrapping() { return EngineIds_of("sound", "wrapping"); }
std::int16_t SoundIds_immediate() { return EngineIds_of("sound", "immediate"); }
std::int16_t SoundIds_compressing() { return EngineIds_of("sound", "compressing"); }
std::int16_t SoundIds_segments() { return EngineIds_of("sound", "segments"); }

const TypeRecord* Types_sound() { return EngineType<"Sound">(); }
const TypeRecord* Types_soundSegment() { return EngineType<"SoundSegment">(); }
const TypeRecord* Types_soundMixer() { return EngineType<"SoundMixer">(); }

namespace {

// The integer of a number or a duration (ms); false for anything else.
bool IntegerOf(RefObject* value, std::int64_t* out) {
  // Any Quantity is accepted, so a plain number will do where a duration is asked for. On failure
  // *out keeps its old value.
  auto* q = dynamic_cast<Quantity*>(static_cast<Thing*>(value));
  if (!q) return false;
  *out = q->integer();
  return true;
}

Thing* NewDuration(std::int64_t ms) { return UnitQuantity_NewReal(QuantityKind::kDuration, double(ms)); }

// Saturates instead of wrapping: 3000000000 ms is stored as 2147483647, not as a negative time.
std::int32_t Clamp32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- Sound --------------------------------------------------------------------------

Sound::Sound(const std::string& fileName) : ThingValue(Types_sound()), fileName_(fileName.c_str()) {}

// The clamped value is kept here for a later activeSound() and also passed to an active sound that
// already exists, so a change takes effect in either order.
void Sound::setVolume(std::int64_t volume) {
  volume_ = std::int32_t(std::clamp<std::int64_t>(volume, 0, 100));
  if (active_) active_->setVolume(volume_);
}

void Sound::setPan(std::int64_t pan) {
  pan_ = std::int32_t(std::clamp<std::int64_t>(pan, -100, 100));
  if (active_) active_->setPan(pan_);
}

// Created on first use and then kept, so later calls return the same object. The volume goes in
// through the constructor but the pan needs its own call, without which a pan set earlier would be
// lost. The Sound holds the reference; the caller gets a plain pointer.
ActiveSound* Sound::activeSound() {
  if (!active_) {
    active_ = RefPtr<ActiveSound>(new ActiveSound(volume_, isVirtual() ? nullptr : fileName_.c_str(), true));
    active_->setPan(pan_);
  }
  return active_.get();
}

// Opens and closes the file on every call, so nothing is cached and the answer follows the file on
// disk. *header is written only on kSndOk, and a virtual sound fails without a file being tried.
int Sound::readHeader(SndHeader* header) const {
  if (isVirtual()) return kSndCannotOpen;
  SndFileRead reader;
  const int r = reader.open(fileName_.c_str());
  if (r == kSndOk) *header = reader.header();
  reader.close();
  return r;
}

std::int64_t Sound::durationMs() const {
  SndHeader h;
  // A missing rate is turned away here too, which keeps the division below from dividing by zero.
  if (readHeader(&h) != kSndOk || h.sampleRate() <= 0) return -1;
  // The 64-bit cast comes before the multiplication because frames times 1000 passes 32 bits from
  // about 4.3 million frames on. As an example, 22050 frames at 11025 Hz give 2000 ms.
  return std::int64_t(h.totalFrames) * 1000 / h.sampleRate();
}

namespace {

// The value is tested before the owner, so a wrong type is reported even if the owner is no Sound.
// The final else can only mean pan, because getBuiltinProperty attaches this routine to volume and
// pan alone.
void SetSoundProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* sound = dynamic_cast<Sound*>(static_cast<Thing*>(owner));
  std::int64_t v = 0;
  if (!IntegerOf(value, &v)) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  if (!sound) return;
  if (nameId == kSoundVolumeId)
    sound->setVolume(v);
  else
    sound->setPan(v);
}

bool IsSoundProperty(std::int16_t nameId) {
  return nameId == kSoundLengthId || nameId == kSoundVolumeId || nameId == kSoundPanId ||
         nameId == kSoundPlayedId || nameId == kSoundFileNameId;
}

}  // namespace

Entry* Sound::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (IsSoundProperty(nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* Sound::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  // The routine for properties without a setter; volume and pan replace it with SetSoundProperty.
  BuiltinRoutine routine = &Builtins_ConstantRoutine;
  switch (nameId) {
    case kSoundLengthId: {
      // a sound that cannot be read has no length: 0, unlike a 1 ms sound
      const std::int64_t ms = durationMs();
      v = RefPtr<Thing>(NewDuration(ms < 0 ? 0 : ms));
      break;
    }
    case kSoundVolumeId:
      v = RefPtr<Thing>(NumberValue_NewInteger(volume_));
      routine = &SetSoundProperty;
      break;
    case kSoundPanId:
      v = RefPtr<Thing>(NumberValue_NewInteger(pan_));
      routine = &SetSoundProperty;
      break;
    case kSoundPlayedId:
      // Before activeSound() has made an active sound there is no play position, and the answer is
      // 0.
      v = RefPtr<Thing>(NewDuration(active_ ? active_->playedMs() : 0));
      break;
    case kSoundFileNameId:
      v = RefPtr<Thing>(ScriptText_new(fileName_.c_str()));
      break;
    default:
      return ThingValue::getBuiltinProperty(nameId);
  }
  if (!v) return ThingValue::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

// Only mode 3, the query, is answered for the two names handled here; other modes get -1. Asking
// for the compressed state opens the file, and a file that cannot be read counts as not
// compressed.
int Sound::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != 0 && nameId == SoundIds_compressed()) {
    if (mode != 3) return -1;
    SndHeader h;
    return readHeader(&h) == kSndOk && h.type != kSndPcm ? 1 : 0;
  }
  if (nameId != 0 && nameId == SoundIds_virtual()) return mode == 3 ? int(isVirtual()) : -1;
  return ThingValue::stateValueMode(mode, nameId);
}

void Sound::describe(std::ostream& out, int indent) {
  out << className() << " of " << fileName_.c_str();
  describeBody(out, indent);
}

Thing* Sound::copy() { return new Sound(*this); }

// Even a Sound compared with itself is not the same value, which is why SoundSegment::sameValue
// compares the pointers instead of calling this.
bool Sound::sameValue(Thing*) { return false; }

Thing* Sound_fileLoader(const char* path) { return new Sound(path ? path : ""); }

RefObject* Sound_readData(DataBlock* block) {
  if (!block) return nullptr;
  return new Sound(DataBlock_ReadPath(block));
}

// ---- SoundSegment -------------------------------------------------------------------

SoundSegment::SoundSegment(Sound* sound, std::int32_t offsetMs, std::int32_t durationMs, std::int32_t startMs,
                           std::int32_t volume)
    : ThingValue(Types_soundSegment()),
      sound_(sound),
      offsetMs_(offsetMs),
      durationMs_(durationMs),
      startMs_(startMs),
      volume_(volume) {}

namespace {

// The looked-up ids are compared only when nameId is not 0, so a nameId of 0 cannot match them.
bool IsSegmentProperty(std::int16_t nameId) {
  return (nameId != 0 && (nameId == SoundIds_sound() || nameId == SoundIds_offset())) ||
         nameId == kSoundDurationId || nameId == kSoundStartTimeId || nameId == kSoundVolumeId;
}

// The order of the tests matters: sound takes an object and volume may take a null value, so both
// are settled before the value is read as an integer. Whatever name is left at the end is the
// offset. A volume of 150 is stored as 100, and the times are clamped to 32 bits.
void SetSegmentProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* segment = dynamic_cast<SoundSegment*>(static_cast<Thing*>(owner));
  auto* thing = static_cast<Thing*>(value);
  if (nameId == SoundIds_sound()) {
    auto* sound = dynamic_cast<Sound*>(thing);
    if (!sound) {
      Engine_setCurrentMessage("must be a Sound");
      return;
    }
    if (segment) segment->setSound(sound);
    return;
  }
  // Null removes the segment's own volume, and SoundMixer::mixBlock then uses the volume of the
  // sound.
  if (nameId == kSoundVolumeId && dynamic_cast<NullValue*>(thing)) {
    if (segment) segment->setVolume(SoundSegment::kNoVolume);
    return;
  }
  std::int64_t v = 0;
  if (!IntegerOf(value, &v)) {
    Engine_setCurrentMessage(nameId == kSoundVolumeId ? "must be a number" : "must be a duration");
    return;
  }
  if (!segment) return;
  if (nameId == kSoundVolumeId)
    segment->setVolume(std::int32_t(std::clamp<std::int64_t>(v, 0, 100)));
  else if (nameId == kSoundDurationId)
    segment->setDurationMs(Clamp32(v));
  else if (nameId == kSoundStartTimeId)
    segment->setStartMs(Clamp32(v));
  else
    segment->setOffsetMs(Clamp32(v));
}

}  // namespace

Entry* SoundSegment::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (IsSegmentProperty(nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

Entry* SoundSegment::getBuiltinProperty(std::int16_t nameId) {
  // This guard is needed because the last branch below treats every remaining name as volume.
  if (!IsSegmentProperty(nameId)) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> v;
  // The script receives a copy of the sound, so setting the copy's volume does not alter the
  // segment. To change it, a sound has to be assigned to the property.
  if (nameId == SoundIds_sound())
    v = sound_ ? RefPtr<Thing>(sound_->copy()) : RefPtr<Thing>(new NullValue());
  else if (nameId == SoundIds_offset())
    v = RefPtr<Thing>(NewDuration(offsetMs_));
  else if (nameId == kSoundDurationId)
    v = RefPtr<Thing>(NewDuration(durationMs_));
  else if (nameId == kSoundStartTimeId)
    v = RefPtr<Thing>(NewDuration(startMs_));
  else
    v = volume_ == kNoVolume ? RefPtr<Thing>(new NullValue())
                             : RefPtr<Thing>(NumberValue_NewInteger(volume_));
  return Values_FreshProperty(this, nameId, v.get(), &SetSegmentProperty);
}

void SoundSegment::describe(std::ostream& out, int indent) {
  Describe_Indent(out, indent);
  out << className() << " {\n";
  Describe_Indent(out, indent + 4);
  out << "SOUND: ";
  if (sound_)
    sound_->describe(out, indent + 4);
  else
    out << "(null)";
  out << "\n";
  const std::pair<const char*, std::int32_t> times[] = {
      {"OFFSET:    ", offsetMs_}, {"DURATION:  ", durationMs_}, {"STARTTIME: ", startMs_}};
  for (const auto& [label, ms] : times) {
    Describe_Indent(out, indent + 4);
    out << label;
    // The duration is a temporary made just for printing, and the RefPtr releases it at the end of
    // each round.
    RefPtr<Thing> d(NewDuration(ms));
    d->describe(out, indent + 4);
    out << "\n";
  }
  Describe_Indent(out, indent + 4);
  out << "VOLUME:    ";
  if (volume_ == kNoVolume)
    out << "(null)";
  else
    out << volume_;
  out << "\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "}\n";
}

Thing* SoundSegment::copy() { return new SoundSegment(*this); }

// Two segments match only if they share the very same Sound object; two objects for the same file
// count as different.
bool SoundSegment::sameValue(Thing* other) {
  auto* o = dynamic_cast<SoundSegment*>(other);
  return o && o->sound_.get() == sound_.get() && o->offsetMs_ == offsetMs_ && o->durationMs_ == durationMs_ &&
         o->startMs_ == startMs_ && o->volume_ == volume_;
}

// The layout is offset, duration, start and volume at 4 bytes each, then the sound's path from
// byte 16 to the end. SoundSegment_readData relies on this order, so both must change together.
// Without a sound the block is exactly 16 bytes long.
DataBlock* SoundSegment::toData() const {
  std::string bytes;
  le::Append32(bytes, std::uint32_t(offsetMs_));
  le::Append32(bytes, std::uint32_t(durationMs_));
  le::Append32(bytes, std::uint32_t(startMs_));
  le::Append32(bytes, std::uint32_t(volume_));
  if (sound_) {
    RefPtr<DataBlock> path(DataBlock_NewFromPath(sound_->fileName()));
    bytes.append(reinterpret_cast<const char*>(path->data()), std::size_t(path->size()));
  }
  return DataBlock::fromBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

RefObject* SoundSegment_readData(DataBlock* block) {
  // The four numbers need 16 bytes. This test also keeps the subspan below within the block, where
  // a size of exactly 16 leaves an empty path part.
  if (!block || block->size() < 16) return nullptr;
  const std::uint8_t* p = block->data();
  RefPtr<DataBlock> path(DataBlock::fromBytes(block->bytes().subspan(16)));
  RefPtr<Sound> sound(new Sound(DataBlock_ReadPath(path.get())));
  return new SoundSegment(sound.get(), le::S32(p), le::S32(p + 4), le::S32(p + 8), le::S32(p + 12));
}

// ---- SoundMixer ---------------------------------------------------------------------

std::vector<std::int64_t> SoundMixer_blockTimes(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& segments, std::int64_t blockMs,
    std::int64_t* endMs) {
  // Cuts the time line from 0 to the latest segment end into blocks of at most blockMs, with an
  // extra cut wherever a segment starts or ends. Each segment with a duration of 0 or more
  // therefore covers a block wholly or not at all. Spans (0, 500) and (300, 400) with blockMs 250
  // give the starts 0, 250, 300 and 500, and an end of 700.
  std::int64_t end = 0;
  for (const auto& [start, duration] : segments) end = std::max(end, start + duration);
  if (endMs) *endMs = end;
  std::vector<std::int64_t> times;
  // a block of no length would never move on
  if (blockMs <= 0) blockMs = 1;
  std::int64_t c = 0;
  for (;;) {
    std::int64_t d = std::min(c + blockMs, end);
    for (const auto& [start, duration] : segments) {
      const std::int64_t segEnd = start + duration;
      // d only ever moves to an earlier time, so the nearest cut wins whatever the order of the
      // segments. Testing the end in the else is enough, as an end is not earlier than its start
      // when durations are 0 or more.
      if (start > c && start < d)
        d = start;
      else if (segEnd > c && segEnd < d)
        d = segEnd;
    }
    // Pushed before the end test, so the result holds at least one entry: with no segments it is a
    // single block at 0 of no length.
    times.push_back(c);
    if (d >= end) break;
    c = d;
  }
  return times;
}

// One segment's reader of its sound's file.
struct SoundMixer::Source {
  SndFileRead reader;
};

SoundMixer::SoundMixer() : Player(Types_soundMixer()) {}

SoundMixer::SoundMixer(const SoundMixer& other)
    : Player(other),
      target_(other.target_),
      notCompressing_(other.notCompressing_),
      blockTimes_(other.blockTimes_),
      endMs_(other.endMs_) {
  // The segments are copied one by one so that the two mixers do not share them. The writer and
  // the open readers stay with the original, and the copy has to go through prepare() before it
  // can mix.
  for (const RefPtr<SoundSegment>& s : other.segments_) {
    RefPtr<Thing> c(s->copy());
    segments_.emplace_back(static_cast<SoundSegment*>(c.get()));
  }
}

// Defaulted here, after Source is defined, because destroying the sources needs the complete type.
SoundMixer::~SoundMixer() = default;

// The old list is dropped first and the new one is moved in only after every element has passed,
// so any failure leaves the mixer without segments. Equal start times are accepted; only a step
// backwards is refused.
bool SoundMixer::setSegments(Thing* list) {
  segments_.clear();
  Entry* first = list ? list->firstEntry() : nullptr;
  if (!first) {
    Engine_setCurrentMessage("Need a non-empty list of soundSegments");
    return false;
  }
  std::vector<RefPtr<SoundSegment>, PoolAllocator<RefPtr<SoundSegment>>> taken;
  std::int64_t last = INT64_MIN;
  for (Entry* e = first; e; e = e->next()) {
    auto* segment = dynamic_cast<SoundSegment*>(e->value());
    if (!segment) {
      // the usual type error
      Thing::checkType(e->value(), Types_soundSegment());
      // A message already set by checkType is kept; this one only fills the gap.
      if (!Engine_currentMessage) Engine_setCurrentMessage("must be a SoundSegment");
      return false;
    }
    if (segment->startMs() < last) {
      Engine_setCurrentMessage("Segment list must be in ascending order of startTimes");
      return false;
    }
    last = segment->startMs();
    // Copied so that a script changing its own segment afterwards cannot upset the order just
    // checked.
    RefPtr<Thing> c(segment->copy());
    taken.emplace_back(static_cast<SoundSegment*>(c.get()));
  }
  segments_ = std::move(taken);
  return true;
}

// When compressing, each of the two passes counts for half: block 5 of 10 gives 25 in pass 0 and
// 75 in pass 1. Without planned blocks the answer is 0.
int SoundMixer::progress() const {
  if (blockTimes_.empty()) return 0;
  const auto b = std::int64_t(blockTimes_.size());
  const std::int64_t done = std::int64_t(block_) * 100 / b;
  return int(compressing() ? done / 2 + pass_ * 50 : done);
}

void SoundMixer::closeSources() {
  for (auto& s : sources_) s->reader.close();
  sources_.clear();
}

namespace {

std::string ReaderError(int r, const std::string& file) {
  // The text for any code not singled out below.
  const char* text = "Error opening Sound file";
  if (r == kSndBadFile) text = "Invalid or unsupported Sound file format:";
  if (r == kSndReadFailed) text = "Error reading from file while playing";
  if (r == kSndNoCodec) text = "Invalid or unsupported Sound file format:";
  return std::string(text) + " -- File: " + file;
}

}  // namespace

// Starts from a clean slate, then opens the target and one reader per segment, and plans the
// blocks. The new writer stays in a local variable until everything has succeeded, so after any
// failure writer_ is null and play() ends at once. The target is opened before the sounds are, so
// a bad segment is noticed only after that.
bool SoundMixer::prepare() {
  closeSources();
  writer_.reset();
  blockTimes_.clear();
  block_ = 0;
  endMs_ = 0;
  if (segments_.empty()) {
    Engine_setCurrentMessage("Need a non-empty list of soundSegments");
    return false;
  }
  auto writer = std::make_unique<SndFileWrite>(compressing() ? kSndAdpcm : kSndPcm);
  if (target_.length() == 0 || writer->open(target_.c_str()) != 0) {
    Engine_setCurrentMessage("Couldn't open target file for sound mixing");
    return false;
  }
  writer->setChannels(1);
  writer->setBits(16);
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  // 0 stands for no sound seen yet. The first segment sets the rate for the target, and the later
  // ones have to match it.
  int rateCode = 0;
  for (const RefPtr<SoundSegment>& seg : segments_) {
    // A negative duration counts as 0, since SoundMixer_blockTimes expects no end before its
    // start.
    spans.emplace_back(seg->startMs(), std::max<std::int64_t>(seg->durationMs(), 0));
    auto source = std::make_unique<Source>();
    const std::string file = seg->sound() ? seg->sound()->fileName() : "";
    const int r = source->reader.open(file.c_str());
    if (r != kSndOk) {
      Engine_setCurrentMessage(ReaderError(r, file));
      closeSources();
      return false;
    }
    const SndHeader& h = source->reader.header();
    // the reader widens 8-bit samples: every sound it reads gives 16 bits
    if (source->reader.bits() != 16) {
      Engine_setCurrentMessage("All mixed sounds must have 16-bit samples");
      closeSources();
      return false;
    }
    if (h.channels != 1) {
      Engine_setCurrentMessage("Mixing of stereo sounds is not implemented yet");
      closeSources();
      return false;
    }
    if (rateCode == 0) {
      rateCode = h.rateCode;
      writer->setRateCode(rateCode);
      rate_ = h.sampleRate();
    } else if (h.rateCode != rateCode) {
      Engine_setCurrentMessage("Can only mix sound files with same sampling rate");
      closeSources();
      return false;
    }
    sources_.push_back(std::move(source));
  }
  // the longest block whose samples fill the mix buffer
  const std::int64_t blockMs = std::int64_t(kBlockBytes / 2) * 1000 / rate_;
  blockTimes_ = SoundMixer_blockTimes(spans, blockMs, &endMs_);
  if (compressing() && endMs_ <= 0) {
    // A time line of no length has no block to code: the target becomes an
    // empty sound, as it does without compression.
    writer = std::make_unique<SndFileWrite>(kSndPcm);
    // The assignment above has already destroyed the first writer, so the target is not held by
    // two writers when it is opened again.
    if (writer->open(target_.c_str()) != 0) {
      Engine_setCurrentMessage("Couldn't open target file for sound mixing");
      closeSources();
      return false;
    }
    writer->setChannels(1);
    writer->setBits(16);
    writer->setRateCode(rateCode);
  }
  for (auto& s : sources_) s->reader.rewind();
  writer_ = std::move(writer);
  block_ = 0;
  // Pass 0 only gathers and pass 1 writes. An uncompressed target skips the gathering by starting
  // at 1, so both kinds are finished when pass_ reaches 2.
  pass_ = compressing() ? 0 : 1;
  return true;
}

// Mixes the block at block_ and moves on to the next. It needs a successful prepare(), with one
// source for each segment in the same order. On failure it fills *error, returns false and leaves
// block_ and pass_ where they were.
bool SoundMixer::mixBlock(std::string* error) {
  DIAG_ASSERT(!segments_.empty() && sources_.size() == segments_.size() && block_ < blockTimes_.size(),
              "asndmixr");
  std::vector<std::int16_t> mix(kBlockBytes / 2, 0);
  std::vector<std::uint8_t> read;
  const std::int64_t t0 = blockTimes_[block_];
  // The last block has no successor in the list and ends at endMs_.
  const std::int64_t t1 = block_ + 1 < blockTimes_.size() ? blockTimes_[block_ + 1] : endMs_;
  const std::int64_t len = t1 - t0;
  // Whole samples are counted first and doubled afterwards, so the size is even: 100 ms at 22050
  // Hz is 2205 samples or 4410 bytes, and 1 ms at 11025 Hz is 11 samples or 22 bytes.
  const std::uint32_t bytes =
      std::uint32_t(std::min<std::int64_t>(len * rate_ / 1000 * 2, std::int64_t(kBlockBytes)));
  for (std::size_t k = 0; k < segments_.size(); ++k) {
    SoundSegment* seg = segments_[k].get();
    const std::int64_t start = seg->startMs();
    // Blocks are cut at every segment start and end, so a segment that does not cover the whole
    // block has no part in it.
    if (start > t0 || start + seg->durationMs() < t1) continue;
    SndFileRead& reader = sources_[k]->reader;
    const int volume = seg->volume() != SoundSegment::kNoVolume
                           ? seg->volume()
                           : (seg->sound() ? seg->sound()->volume() : 100);
    // a compressed reader wants room for a whole block of its file
    read.resize(std::max<std::size_t>(kBlockBytes, reader.blockSize()));
    // Turns time line into sound time: a segment starting at 300 with offset 1000 is read from
    // 1200 ms for the block at 500.
    int r = reader.setSegment(Clamp32(t0 - start + seg->offsetMs()), Clamp32(len));
    std::uint32_t filled = 0;
    while (r == kSndOk && filled < bytes) {
      // Carries the room in the buffer into read() and the number of bytes obtained out of it, so
      // it is set afresh each round.
      std::uint32_t got = std::uint32_t(read.size());
      r = reader.read(read.data(), got);
      if (r != kSndOk) break;
      // Trims what exceeds the block and drops an odd last byte, which would be half a sample. If
      // nothing remains the loop has to stop, or it would go round forever.
      got = std::min(got, bytes - filled) & ~1U;
      if (got == 0) break;
      // Adds to what earlier segments left in the same place. The buffer began as zeros, so
      // stretches no segment fills stay silent.
      WaveMix_add16(mix.data() + filled / 2, reinterpret_cast<const std::int16_t*>(read.data()), int(got / 2),
                    false, volume, 0);
      filled += got;
    }
    // Reaching the end of the data is no error: a sound shorter than its segment just adds nothing
    // to the rest of the block.
    if (r != kSndOk && r != kSndEndOfData) {
      *error =
          "SoundMixer: Error reading input file -- File: " + (seg->sound() ? seg->sound()->fileName() : "");
      return false;
    }
  }
  if (bytes < 2) {
    // no frame to gather or write
  } else if (pass_ == 0) {
    writer_->gatherBlock(mix.data(), bytes);
  } else if (writer_->writeBlock(mix.data(), bytes) != kSndOk) {
    *error = "SoundMixer: Error writing to output file -- File: " + target();
    return false;
  }
  // After the last block the next pass begins at block 0. The readers are rewound so that the
  // writing pass reads the same sounds from the start, as the gathering pass did.
  if (++block_ >= blockTimes_.size()) {
    block_ = 0;
    ++pass_;
    for (auto& s : sources_) s->reader.rewind();
  }
  return true;
}

// Mixes one block per call and returns kWaiting while work remains, so a long mix is spread over
// many calls. A paused or waiting mixer returns the same code without touching its files.
int SoundMixer::play() {
  if (has(kPaused) || waitingFor()) return kWaiting;
  if (!writer_) {
    // nothing was prepared (the start failed): there is nothing to mix
    stop();
    return kFinished;
  }
  std::string error;
  if (!mixBlock(&error)) {
    // the text goes to the log; the target is closed as it stands
    ZulLog_write(error + "\n");
    stop();
    return kFinished;
  }
  if (pass_ >= 2) {
    stop();
    return kFinished;
  }
  return kWaiting;
}

void SoundMixer::start() {
  Player::start();
  // The result is not needed here: a failure has set the current message and left writer_ null,
  // which the next play() detects.
  prepare();
}

void SoundMixer::stop() {
  Player::stop();
  if (writer_) {
    // Only a mix that has finished its last pass is closed with close() and has the result
    // checked. Resetting the writer afterwards means that a second stop() does not close it again.
    if (pass_ >= 2 && writer_->close() != kSndOk)
      ZulLog_write("SoundMixer: Error writing to output file -- File: " + target() + "\n");
    writer_.reset();
  }
  closeSources();
}

void SoundMixer::describeState(std::ostream& out, int indent) { Player::describeState(out, indent); }

void SoundMixer::describe(std::ostream& out, int indent) {
  out << className();
  describeState(out, indent);
  out << " {\n";
  // The play state as a sound player gives it.
  SoundPlayer_describePlayState(*this, out, indent);
  Describe_Indent(out, indent + 4);
  // Prints "is COMPRESSING" or, without a space, "is notCOMPRESSING".
  out << "is " << (compressing() ? "" : "not") << "COMPRESSING\n";
  Describe_Indent(out, indent + 4);
  out << "TARGET: " << target_.c_str() << "\n";
  Describe_Indent(out, indent + 4);
  out << "SEGMENTS: {\n";
  for (const RefPtr<SoundSegment>& s : segments_) s->describe(out, indent + 8);
  Describe_Indent(out, indent + 4);
  out << "}\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

// For the compressing state, mode 3 asks, mode 1 turns it on and any other accepted mode turns it
// off; the flag is stored inverted. Changes are refused with -1 while kInPlayList is set, because
// prepare() has chosen the writer's type and the first pass by this flag.
int SoundMixer::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == 0 || nameId != SoundIds_compressing()) return Player::stateValueMode(mode, nameId);
  if (mode == 3) return int(compressing());
  if (mode == 2 || has(kInPlayList)) return -1;
  notCompressing_ = mode == 1 ? 0 : 1;
  return mode;
}

namespace {

void SetMixerProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* mixer = dynamic_cast<SoundMixer*>(static_cast<Thing*>(owner));
  auto* thing = static_cast<Thing*>(value);
  if (nameId == kSoundTargetId) {
    std::string text;
    if (!ScriptText_bytes(thing, &text)) {
      Engine_setCurrentMessage("must be a String");
      return;
    }
    if (mixer) mixer->setTarget(text);
    return;
  }
  // Only target and segments carry this routine, so this must be segments. setSegments() reports
  // its own errors.
  if (mixer) mixer->setSegments(thing);
}

}  // namespace

Entry* SoundMixer::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kSoundTargetId || nameId == kSoundProgressId ||
      (nameId != 0 && nameId == SoundIds_segments()))
    return getBuiltinProperty(nameId);
  return Player::getMember(nameId, typeNumber);
}

Entry* SoundMixer::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kSoundTargetId) {
    RefPtr<Thing> v(ScriptText_new(target_.c_str()));
    return Values_FreshProperty(this, nameId, v.get(), &SetMixerProperty);
  }
  if (nameId == kSoundProgressId) {
    RefPtr<Thing> v(NumberValue_NewInteger(progress()));
    return Values_FreshProperty(this, nameId, v.get(), &Builtins_ConstantRoutine);
  }
  if (nameId != 0 && nameId == SoundIds_segments()) {
    // The list is built anew from copies, so editing it changes nothing in the mixer until it is
    // assigned back, and then setSegments() checks it again.
    RefPtr<Thing> list(new ListValue());
    for (const RefPtr<SoundSegment>& s : segments_) {
      RefPtr<Thing> c(s->copy());
      RefPtr<Entry> e(new Entry(c.get()));
      list->appendEntry(e.get());
    }
    return Values_FreshProperty(this, nameId, list.get(), &SetMixerProperty);
  }
  return Player::getBuiltinProperty(nameId);
}

Thing* SoundMixer::copy() { return new SoundMixer(*this); }
