// One sound played by the wave-out engine: its own sound-file reader, its
// place in the device's output stream (start and write positions), volume,
// pan and the flags that decide how it is mixed.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "engine/foundation/refobject.h"
#include "engine/media/sndfile.h"

class ActiveSound : public RefObject {
 public:
  // durationMs() of a sound that cannot be opened.
  static constexpr std::int64_t kNoDuration = -1;

  // A stream read at once, muted; one chunk per poll.
  ActiveSound(std::istream* stream, bool muted);
  // A file by name (null: the virtual driver's input); muted; fills as much
  // as it may per poll.
  ActiveSound(const char* fileName, bool sync);
  ActiveSound(int volume, const char* fileName, bool sync);

  void destroy(int flags) override;

  // Opens the reader once; the result code (0, a reader's code, 7, 16).
  int open();
  // Starts playing (from the beginning); a result code.
  int play(bool looping);
  // 0 paused, 1 playing, 2 finished.
  int status();
  void stop(bool closeWhenIdle);

  // Opens when needed; null when the sound has neither name nor stream.
  SndFile* reader();
  // The file's header type (opens); 0 when it cannot be opened.
  int fileType();

  void setVolume(int volume);  // clamped to 0 ... 100
  int volume() const { return volume_; }
  void setPan(int pan);  // clamped to -100 ... 100
  int pan() const { return pan_; }
  void setLooping(bool looping) { looping_ = looping; }
  bool looping() const { return looping_; }
  // A playing sound made immediate takes the flag from any other playing
  // sound: at most one sound is immediate.
  void setImmediate(bool immediate);
  bool immediate() const { return immediate_; }
  void setMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  bool sync() const { return sync_; }

  int setSegment(std::int32_t startMs, std::int32_t durationMs);
  void addSegment(std::int32_t startMs, std::int32_t durationMs, bool playOnce);
  void clearSegments();

  // Total frames x 1000 / rate (opens); kNoDuration when it cannot open.
  std::int64_t durationMs();
  // Milliseconds played since its start; 0 when not playing.
  std::int64_t playedMs();

  // The stored result (0 none).
  int result() const { return result_; }
  const std::string& fileName() const { return fileName_; }
  bool isOpened() const { return opened_; }

  // The engine's side.
  struct Format {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 22050;
    std::uint32_t avgBytesPerSec = 44100;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
  };
  const Format& format() const { return format_; }
  // Writes the next chunk ahead of the play position; true when it wrote.
  bool fill();
  // The poll's turn: a sound held for syncing starts once syncing ended,
  // others write one chunk or as many as they may.
  void service();
  std::uint64_t startPosition() const { return start_; }
  std::uint64_t writePosition() const { return write_; }

 protected:
  ~ActiveSound() override;

 private:
  friend struct WaveOutEngine;
  void mixChunk(const std::uint8_t* data, std::uint32_t bytes);
  SndFile& ensureReader();
  bool inTable() const;

  std::uint16_t result_ = 0;
  bool looping_ = false;
  std::unique_ptr<SndFile> reader_;
  std::uint64_t start_ = 0;
  std::uint64_t write_ = 0;
  bool sync_ = false;
  bool muted_ = false;
  bool opened_ = false;
  bool immediate_ = false;
  std::uint32_t chunkSize_ = 0;
  std::string fileName_;
  int volume_ = 100;
  int pan_ = 0;
  bool oneChunkPerPoll_ = false;
  Format format_;
  std::istream* stream_ = nullptr;
  bool written_ = false;
};
