// The sound group's native routines: sounds, segments and mixers, and the
// layer's registration with the runtime.
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/media/sound.h"
#include "engine/media/soundplayer.h"
#include "engine/media/tune.h"
#include "engine/media/virtualwave.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"

namespace {

// The integer of a number or duration operand k from the top; false with
// the current message set.
bool IntOperand(int k, std::int32_t* out) { return ValueStack_IntegerOperand(k, out); }

Sound* SoundOperand(int k) { return ValueStack_Operand<Sound>(k, Types_sound()); }

// The path comes from the context's reader, not the value stack, so nothing is popped. A null path
// becomes an empty string, since a std::string cannot be built from null.
std::uint8_t NewFromPath(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> sound(new Sound(path.c_str() ? path.c_str() : ""));
  return ValueStack_PushObject(sound.get());
}

// Accepts 0 to 4 and stores nothing: after a call with 2, Sound_channelCount still answers 4.
std::uint8_t SetChannelCount(ExecutionContext* context) {
  std::int32_t n = 0;
  if (!IntOperand(0, &n)) return 0;
  // the engine mixes its four sounds itself: the count is only checked
  if (n < 0) {
    Engine_setCurrentMessage("Invalid number of sound channels requested: " + std::to_string(n));
    return 0;
  }
  if (n > 4) {
    Engine_setCurrentMessage("Too many sound channels requested (max:4): " + std::to_string(n));
    return 0;
  }
  return context->returnNothingPop1();
}

std::uint8_t ChannelCount(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(4));
  return ValueStack_PushObject(n.get());
}

// SoundSegment_new... : (sound, offset, duration[, start][, volume]),
// named.
std::uint8_t NewSegment(ExecutionContext* context, bool at, bool withVolume) {
  // Operands count from the top, so the sound, pushed first, is at n - 1. With both a start and a
  // volume n is 5: sound 4, offset 3, duration 2, start 1, volume 0.
  const int n = 3 + int(at) + int(withVolume);
  Sound* sound = SoundOperand(n - 1);
  if (!sound) return 0;
  std::int32_t offset = 0;
  std::int32_t duration = 0;
  std::int32_t start = 0;
  std::int32_t volume = SoundSegment::kNoVolume;
  if (!IntOperand(n - 2, &offset) || !IntOperand(n - 3, &duration)) return 0;
  if (at && !IntOperand(n - 4, &start)) return 0;
  if (withVolume) {
    if (!IntOperand(0, &volume)) return 0;
    // A given volume is brought into 0 to 100 (150 becomes 100, -5 becomes 0), so it cannot equal
    // kNoVolume, the -1 of a segment made without one.
    volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
  }
  RefPtr<Thing> segment(new SoundSegment(sound, offset, duration, start, volume));
  // Operands are dropped only after the segment is built, so the early returns above leave them in
  // place. The loop takes n - 3 of them and the next call the last three.
  for (int k = 3; k < n; ++k) ValueStack_Drop();
  return ValueStack_Drop2ReplaceTopNamed(context, segment.get());
}

std::uint8_t SegmentNew(ExecutionContext* c) { return NewSegment(c, false, false); }
std::uint8_t SegmentNewAt(ExecutionContext* c) { return NewSegment(c, true, false); }
std::uint8_t SegmentNewWithVolume(ExecutionContext* c) { return NewSegment(c, false, true); }
std::uint8_t SegmentNewAtWithVolume(ExecutionContext* c) { return NewSegment(c, true, true); }

// A mixer of the list (operand 1) into the target sound's file (operand 0);
// null with the current message set.
RefPtr<SoundMixer> NewMixer() {
  Sound* target = SoundOperand(0);
  if (!target) return {};
  Entry* listEntry = ValueStack_At(1);
  RefPtr<SoundMixer> mixer(new SoundMixer());
  // setSegments takes copies, so the mixer does not need the list afterwards. Both operands stay
  // on the stack for the caller to remove.
  if (!mixer->setSegments(listEntry ? listEntry->value() : nullptr)) return {};
  mixer->setTarget(target->fileName());
  return mixer;
}

std::uint8_t MixerNewNamed(ExecutionContext* context) {
  RefPtr<SoundMixer> mixer = NewMixer();
  if (!mixer) return 0;
  return ValueStack_Drop1ReplaceTopNamed(context, mixer.get());
}

std::uint8_t MixAndWait(ExecutionContext* context) {
  RefPtr<SoundMixer> mixer = NewMixer();
  if (!mixer) return 0;
  // The wait is set up before the start. start() returns nothing, so a failure shows only as the
  // current message, which is copied before it is cleared.
  Player::waitFor(context->player(), mixer.get());
  mixer->start();
  if (Engine_currentMessage) {
    const std::string text = Engine_currentMessage;
    Engine_clearCurrentMessage();
    Errors_FatalWithDetail(text.c_str(), mixer->target().c_str());
  }
  ValueStack_Drop();
  ValueStack_Drop();
  return context->returnNothingYield();
}

// The byte forms of sounds (their path) and segments (16 bytes and the
// sound's path).
bool SoundByteForm(Thing* value, std::vector<std::uint8_t>* out) {
  RefPtr<DataBlock> block;
  // A value of another type leaves the block null, so the answer is false and the output is not
  // touched.
  if (auto* sound = dynamic_cast<Sound*>(value))
    block = RefPtr<DataBlock>(DataBlock_NewFromPath(sound->fileName()));
  else if (auto* segment = dynamic_cast<SoundSegment*>(value))
    block = RefPtr<DataBlock>(segment->toData());
  if (!block) return false;
  out->assign(block->bytes().begin(), block->bytes().end());
  return true;
}

}  // namespace

// SoundByteForm writes the bytes that Sound_readData and SoundSegment_readData take, so a change
// of layout has to be made on both sides.
void Media_registerNatives() {
  DataWriters_add(&SoundByteForm);
  DataReaders_addPathClass("Sound");
  DataReaders_add("Sound", &Sound_readData);
  Natives_add("Sound_newFromPath", &NewFromPath);
  FileLoaders_add("SND", &Sound_fileLoader);
  Natives_add("Sound_setChannelCount", &SetChannelCount);
  Natives_add("Sound_channelCount", &ChannelCount);
  Natives_add("SoundSegment_new", &SegmentNew);
  Natives_add("SoundSegment_newAt", &SegmentNewAt);
  Natives_add("SoundSegment_newWithVolume", &SegmentNewWithVolume);
  Natives_add("SoundSegment_newAtWithVolume", &SegmentNewAtWithVolume);
  DataReaders_add("SoundSegment", &SoundSegment_readData);
  Natives_add("SoundMixer_newNamed", &MixerNewNamed);
  Natives_add("SoundMixer_mixAndWait", &MixAndWait);
  SoundPlayer_registerNatives();
  Tune_registerNatives();
  VirtualWave_registerNatives();
}
