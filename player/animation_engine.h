// The animation module "AnimationEngine": plays "ANIM" scores. Each track
// of a score shows sprites at offsets, starts sounds or nested animations,
// or sends cue events to scripts, frame by frame from one stream of 16-bit
// words; MSG_ANIM_ADVANCE runs one frame step of every instance. An
// animation whose "ANIM" entry is a nested archive with sound (its "STOC")
// gets a stock number, under which the sound plug-in finds its sounds, and
// is kept in step with what the sound plug-in has played.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "common/bus.h"
#include "common/damage_report.h"

class CLibrarySection;

class CAnimationEngine final : public CSubscriber {
 public:
  static constexpr int kMaxTracks = 32;
  // Frames beyond this do not fit the 32-bit frame counters of the queries.
  static constexpr std::uint32_t kMaxFrameSteps = 0x7FFFFFFEu;
  // Instances started by the handlers of one frame step's first pass are
  // stepped by it; past this many starts in one step, the rest wait for the
  // next step, so that animations starting each other from their cues
  // cannot keep a step from ending.
  static constexpr int kMaxStartsPerStep = 256;

  enum TrackKind : std::uint16_t { kCue = 1, kSound = 2, kNested = 3, kSprite = 4 };

  struct Track {
    std::uint16_t kind = 0;
    std::uint16_t sub = 0;    // sound channel, or level offset of a sprite track
    std::uint32_t value = 0;  // frames left at which a sprite track's sub-id loses its index
    std::uint32_t hold = 0;   // steps the current item still stays
    std::uint16_t item = 0;   // the current item
    std::int16_t dx = 0, dy = 0;
    std::uint32_t since = 0;  // frames since the current item
  };

  struct Instance {
    std::uint32_t id = 0;
    std::uint32_t start_value = 0;
    std::int32_t x = 0, y = 0, z = 0;
    std::int32_t pivot_x = 0, pivot_y = 0;
    std::int32_t scale = 100;
    bool paused = false;
    std::uint32_t frames_total = 0, frames_left = 0;
    // The "ANIM" bytes, valid while `held`; `size` is what may be read.
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;  // next word of the frame stream
    bool held = false;
    bool broken = false;  // the frame stream ran out
    int track_count = 0;
    int cue_count = 0;  // the leading cue tracks
    Track tracks[kMaxTracks];
    CLibrarySection* stock = nullptr;
    std::uint16_t stock_number = 0;
    std::uint32_t mark = 0;       // the last move that reached it
    std::uint32_t held_back = 0;  // the frame step it sits out (started late in it), or 0

    std::uint32_t ResourceId() const { return id & 0xFFFFu; }
    bool Running() const { return frames_left != 0; }
  };

  CAnimationEngine() = default;
  ~CAnimationEngine() override = default;
  CAnimationEngine(const CAnimationEngine&) = delete;
  CAnimationEngine& operator=(const CAnimationEngine&) = delete;

  const char* GetName() override { return "AnimationEngine"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  // Stops every running instance and leaves the bus.
  void DeInit() override;

  // The instances in start order, running or stopped, for tests.
  const std::list<std::unique_ptr<Instance>>& Instances() const { return instances_; }

 private:
  // 1 when started (or nothing to start), 0 when the "ANIM" is missing or bad.
  MsgWord Start(std::uint32_t resource, std::int32_t x, std::int32_t y, std::int32_t z,
                std::uint32_t start_value);
  bool Stop(std::uint32_t request);
  void StopInstance(Instance& inst);
  void Pause(std::uint32_t request, std::int32_t flag);
  void MoveBy(std::uint32_t request, std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint32_t mark);
  void SetScale(std::uint32_t request, std::int32_t scale, std::int32_t pivot_x, std::int32_t pivot_y);
  MsgWord Query(MessageRecord* msg) const;
  MsgWord List(MessageRecord* msg) const;
  CLibrarySection* Stock(std::int32_t number) const;
  void Advance();
  void RunCues(Instance& inst);
  void RunTracks(Instance& inst);
  void SyncSound(Instance& inst, Track& t);
  void End(std::unique_ptr<Instance> inst, bool with_sprites);
  void Release(Instance& inst);
  // A section that goes takes the scores it holds with it: every instance
  // playing one of them stops, whatever id it was started with, and has no
  // score left to give back.
  void ScoreGone(std::uint32_t resource, CLibrarySection* section);

  // Reads the next frame-stream word; false when the score is gone or the
  // stream has run out (then `broken` is set).
  bool ReadWord(Instance& inst, std::uint16_t* w);
  // The frame stream rule for one track: true when it read a new item.
  bool NextItem(Instance& inst, Track& t, std::uint16_t* item);
  // A frame stream shorter than its step count: said once, and the instance
  // ends at the next step.
  void ScoreRanOut(Instance& inst);
  std::int32_t SoundId(const Instance& inst, std::uint16_t item) const;
  MsgWord Send(MessageRecord* msg) { return bus_->Send(msg); }

  static bool Matches(const Instance& inst, std::uint32_t request);
  static bool MatchesRunning(const Instance& inst, std::uint32_t request);

  CDispatcher* bus_ = nullptr;
  DamageReports damage_{"orvax"};
  std::list<std::unique_ptr<Instance>> instances_;
  std::uint16_t stock_counter_ = 0;
  std::uint32_t move_mark_ = 0;
  std::uint32_t step_serial_ = 0;  // frame steps begun (never 0 once one has)
  int pass_ = 0;                   // the frame step's pass under way (1 or 2), or 0
  int starts_in_step_ = 0;         // instances started during this frame step's first pass
  std::uint64_t added_ = 0;        // instances ever added to the list
  int walking_ = 0;                // list walks in progress; a frame step waits for none
};
