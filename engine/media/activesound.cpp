#include "engine/media/activesound.h"

#include <algorithm>

#include "engine/media/waveout.h"

ActiveSound::ActiveSound(std::istream* stream, bool muted)
    : muted_(muted), oneChunkPerPoll_(true), stream_(stream) {}

ActiveSound::ActiveSound(const char* fileName, bool sync) : sync_(sync), muted_(true) {
  if (fileName) fileName_ = fileName;
}

ActiveSound::ActiveSound(int volume, const char* fileName, bool sync) : ActiveSound(fileName, sync) {
  setVolume(volume);
}

ActiveSound::~ActiveSound() = default;

void ActiveSound::destroy(int flags) { RefObject::destroy(flags); }

int ActiveSound::open() { return kWaveUnavailable; }
int ActiveSound::play(bool looping) {
  looping_ = looping;
  return kWaveUnavailable;
}
int ActiveSound::status() { return 2; }
void ActiveSound::stop(bool /*closeWhenIdle*/) {}
SndFileRead* ActiveSound::reader() { return nullptr; }
int ActiveSound::fileType() { return 0; }
void ActiveSound::setVolume(int volume) { volume_ = std::clamp(volume, 0, 100); }
void ActiveSound::setPan(int pan) { pan_ = std::clamp(pan, -100, 100); }
int ActiveSound::setSegment(std::int32_t /*startMs*/, std::int32_t /*durationMs*/) { return 0; }
void ActiveSound::addSegment(std::int32_t /*startMs*/, std::int32_t /*durationMs*/, bool /*playOnce*/) {}
void ActiveSound::clearSegments() {}
std::int64_t ActiveSound::durationMs() { return kNoDuration; }
std::int64_t ActiveSound::playedMs() { return 0; }
bool ActiveSound::fill() { return false; }
void ActiveSound::mixChunk(const std::uint8_t* /*data*/, std::uint32_t /*bytes*/) {}
