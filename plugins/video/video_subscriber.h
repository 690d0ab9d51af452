// The video plug-in's one subscriber: movies opened by number (their paths
// in section "Binks" of the data settings file), decoded frame by frame
// straight into a 32-bit image of the sprite engine (by default its
// background), each changed area reported so that the next frame shows it.
// There is no thread and no timer: MSG_TICK {0} (at least every 10 ms)
// advances the movies that follow their own timing, MSG_TICK {1} (once a
// frame) those whose frame rate is the product's.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/bus.h"
#include "common/guarded_subscriber.h"
#include "plugins/video/movie_lib.h"

// One open movie.
struct MovieRecord {
  std::int32_t movie_id = 0;      // the number it was opened with
  std::int32_t target_image = 0;  // the sprite-engine image that receives the frames
  vid::Movie* movie = nullptr;    // owned
  std::int32_t x = 0, y = 0;      // the movie's top-left corner in the target
  bool paused = false;
  bool looping = false;
  bool frame_locked = false;  // its frame rate is the product's: one frame each frame tick
  bool all_rects = false;
  std::int32_t volume = vid::kUnityVolume;  // the last volume of slot 0, restored on resume
  std::int32_t frames = 0, width = 0, height = 0;
  std::string name;           // the file, as the terminal names it
  bool problem_told = false;  // what is wrong with the file was said

  MovieRecord() = default;
  MovieRecord(const MovieRecord&) = delete;
  MovieRecord& operator=(const MovieRecord&) = delete;
  // Closes the movie; a fault met only in the rest of its sound is said then.
  ~MovieRecord();
};

class CVideoSubscriber final : public CGuardedSubscriber {
 public:
  // Bits of the flags of MSG_MOVIE_OPEN.
  static constexpr std::int32_t kOpenSilent = 0x1;
  static constexpr std::int32_t kOpenPreload = 0x4;
  static constexpr std::int32_t kOpenLoop = 0x8;
  static constexpr std::int32_t kOpenAllRects = 0x10;
  // MSG_LOCK_IMAGE flags: 32-bit pixels, no "BMAP" fall-back.
  static constexpr std::int32_t kLockFlags = 0x10001;
  // Image flags of a lock whose rows are stored bottom-up.
  static constexpr std::int32_t kBottomUp = 0x40000;
  static constexpr std::int32_t kDefaultFps = 10;
  static constexpr int kPathBuffer = 260;

  CVideoSubscriber() { vid::MovieKeepLibrariesLoaded(); }
  ~CVideoSubscriber() override;
  CVideoSubscriber(const CVideoSubscriber&) = delete;
  CVideoSubscriber& operator=(const CVideoSubscriber&) = delete;

  const char* GetName() override { return "Video subsystem: Bink Support"; }
  int Dispatch(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // The volume of the movie library for a script's value: 32768 x
  // 2^(value / 1000), cut to an integer (kept within 0 and INT32_MAX).
  static std::int32_t VolumeFor(std::int32_t value);

  // Open movies, in opening order.
  int MovieCount() const;
  const MovieRecord* Record(int index) const;

 private:
  using Entry = std::unique_ptr<MovieRecord>;
  using Entries = std::list<Entry>;

  std::int32_t Open(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t flags);
  void Close(std::int32_t id);
  void CloseEntry(Entries::iterator it);
  void Pause(std::int32_t id, bool pause);
  void SetVolume(std::int32_t id, std::int32_t slot, std::int32_t value);
  std::int32_t GetInfo(std::int32_t id, std::int32_t what, MsgWord out);
  MovieRecord* First(std::int32_t id);
  MsgWord Tick(std::int32_t kind);
  // Shows the current frame of the entry's movie; false when its image
  // could not be locked. Handlers run meanwhile may empty the entry.
  bool ShowFrame(Entries::iterator it);
  // Says once on the terminal what was found wrong with the movie's file.
  static void TellProblem(MovieRecord& r);
  void ChooseSoundOutput();
  void Send(std::int32_t id, std::int32_t a);
  // Empties every entry (closing its movie); entries are taken off the list
  // unless a walk stands on the list.
  void CloseAll();
  void Sweep();

  CDispatcher* dispatcher_ = nullptr;
  // Entries whose record is gone (closed while a walk of the list stood on
  // it) are taken off by the walk, or after the outermost walk.
  Entries movies_;
  int walks_ = 0;
};
