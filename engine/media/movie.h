// The engine's own movies: LzH2 frames with up to four spot sounds that
// start at given frames, from a movie list ("MVL") or an interleaved file
// ("MVI"). A movie keeps its own clock and advances its frames by it into a
// movie bitmap that the display draws; a movie list played with recording
// on leaves its interleaved file (and a data-rate report).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/bitmap.h"
#include "engine/display/framesource.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/heapstring.h"
#include "engine/media/activesound.h"
#include "engine/media/ilvstream.h"
#include "engine/media/meteredstream.h"
#include "engine/runtime/objects.h"
#include "engine/runtime/players.h"

class Movie;

// Built-in property and state ids of movies.
namespace movieid {
constexpr std::int16_t kCurrentFrame = -37;
constexpr std::int16_t kFrameCount = -74;
constexpr std::int16_t kBitmap = -14;
constexpr std::int16_t kFrameDuration = -76;
constexpr std::int16_t kDroppedFrames = -56;
constexpr std::int16_t kSpotCount = -179;
constexpr std::int16_t kInterval = -146;
constexpr std::int16_t kPeakLimit = -145;
constexpr std::int16_t kAverageLimit = -9;
constexpr std::int16_t kValueA = -144;
constexpr std::int16_t kDataRate = -8;
constexpr std::int16_t kWidth = -226;
constexpr std::int16_t kHeight = -86;
constexpr std::int16_t kSize = -174;
constexpr std::int16_t kLastPlayTime = -151;
constexpr std::int16_t kFileName = -130;
// state values
constexpr std::int16_t kRecordReport = -120;
constexpr std::int16_t kBuildInterleaved = -94;
constexpr std::int16_t kMirrorOnCd = -172;
constexpr std::int16_t kDeferred = -50;
constexpr std::int16_t kCatchUp = -191;
constexpr std::int16_t kPlaying = -150;
constexpr std::int16_t kInterleaved = -93;
}  // namespace movieid

// The bitmap a movie decodes its frames into (mode 0: its own picture of
// the frame size).
class MovieBitmap : public Bitmap {
 public:
  MovieBitmap(Movie* movie, const FrameSource& source, const char* fileName);
  ~MovieBitmap() override = default;

  void destroy(int flags) override;
  const TypeRecord* typeRecord() override;
  // The override source's picture while one is set, else the own picture.
  void picture(RefPtr<Pict>& out) override;
  bool isTransparent() override;
  void frap(RefPtr<Frap>& out) override;
  // The bitmap files' palette check with the movie's file name, then the
  // new frap is kept and the version raised.
  void setFrap(const RefPtr<Frap>& frap) override;

  // Called by the picture painting before it draws the bitmap onto the
  // screen: the first drawing of a deferred movie lets it decode its due
  // frame. Always 0 (not drawn): the caller draws the picture.
  int drawPlaying(Pict& screen, RectList& dirty);

  Movie* movie() const { return movie_; }
  // The movie lets go of its bitmap (which keeps showing the last frame).
  void detach() { movie_ = nullptr; }
  Pict* ownPicture() const { return own_.get(); }
  // The changed rectangles of the last decoded frames (null when the
  // movie's bands carry no positions, or once the bitmap was drawn).
  RectList* changedRects() const { return rects_.get(); }
  void setOverride(Bitmap* source) { override_ = source; }
  int colourBase() const { return base_; }
  int state() const { return state_; }
  // The screen loop has run for the bitmap.
  void setScreenState() { state_ = 1; }

 private:
  Movie* movie_;  // not counted: the movie holds the bitmap
  RefPtr<Pict> own_;
  Bitmap* override_ = nullptr;
  RefPtr<Frap> frap_;
  PictPoint size_{};
  int base_ = 0;
  std::unique_ptr<RectList> rects_;
  HeapString fileName_;
  int state_ = 2;
};

class Movie : public ThingValue {
 public:
  static constexpr int kSlots = 4;
  static constexpr std::int32_t kPeakDefault = 153600;

  explicit Movie(const std::string& fileName);
  Movie(const Movie& other);
  ~Movie() override;

  void destroy(int flags) override;

  // ---- loading and playing --------------------------------------------------
  bool loaded() const { return source_.get() != nullptr; }
  // Loads on first need; a failure logs its message and ends the program.
  void load();
  // The player's start: the countdown begins.
  void markToStart();
  // One player pass: counts down, starts, or advances.
  void playerPass();
  // Moves the movie on by its clock (see the player and the bitmap).
  void advance(bool decode, PictPoint at, int base, bool screen);
  // Stops the movie: sounds released, streams closed, ready to play again.
  void stop();
  // Closes what the play opened; with `again` and passes left, starts anew.
  void restart(bool again);
  // Every open movie that is loaded: sound slots released, one pass left,
  // restarted (the display calls it when the program loses activation).
  static void resetAll();
  // The double-pass switch (natives 9 and 10).
  static void setDoublePass(bool on);
  static bool doublePass();
  // Every open movie closed and forgotten (tests).
  static void resetForTesting();

  // ---- state the script and the display see ---------------------------------
  bool playing() const { return playing_ || countdown_ > 0; }
  int countdown() const { return countdown_; }
  bool deferred() const { return deferred_; }
  void clearDeferred() { deferred_ = false; }
  // The bitmap was drawn and gave wave output back.
  void noteDrawn() {
    pausedWave_ = false;
    undrawnPasses_ = 0;
  }
  bool interleaved() const { return interleaved_; }
  bool buildsInterleaved() const { return buildInterleaved_; }
  int passes() const { return passes_; }
  int mode() const { return mode_; }
  std::int32_t frameIndex() const { return frame_; }
  std::int32_t currentFrameNumber() const { return frame_ + 1; }
  std::int32_t frameCount() const;
  std::int32_t firstFrame() const { return firstFrame_; }
  std::int32_t droppedFrames() const { return dropped_; }
  std::int32_t pendingFrames() const { return pending_; }
  std::int64_t frameDurationUs() const { return frameDurationUs_; }
  std::int64_t lastPlayTimeMs() const { return lastPlayTime_; }
  std::size_t spotCount() const { return spots_.size(); }
  bool spotMuted(std::size_t i) const { return spots_[i].muted; }
  ActiveSound* slot(int i) const { return slots_[i].get(); }
  MovieBitmap* bitmap() const { return bitmap_.get(); }
  // The bitmap is being destroyed before the movie (the pool destroying
  // what is left at the end, or both swept together): the movie lets go
  // of it and never calls it again.
  void bitmapDestroyed(MovieBitmap* bitmap) {
    if (bitmap_.get() == bitmap) bitmap_ = nullptr;
  }
  FrameSource* source() const { return source_.get(); }
  const std::string& fileName() const { return fileName_; }
  bool pausedWaveOut() const { return pausedWave_; }
  // A frame of this play could not be decoded (the play stopped there).
  bool decodeFailed() const { return decodeFailed_; }

  // Native 7 and 8: soundtrack n (1-based); false with the message set.
  bool setSoundtrackMuted(std::int32_t n, bool muted);

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

  // The property setters' side.
  void setProperty(std::int16_t nameId, RefObject* value);

  // ---- screen play ------------------------------------------------------------
  // Mode 1 or 2 (before loading): in mode 1 frame 0 is skipped when the
  // movie loads, in mode 2 it is left for the screen play to decode.
  void setScreenMode(int mode) { mode_ = mode; }
  void markDeferred() { deferred_ = true; }
  // Starts without the countdown.
  void startAtOnce();
  // Sound slots released, one pass left, restarted: the movie stops and lets
  // go of its bitmap.
  void resetAfterScreenPlay();
  // Microseconds until the next frame falls due (0 when due).
  std::int64_t usUntilDue() const;

 private:
  struct Spot {
    std::int32_t frame = 0;  // 0-based
    bool muted = false;
    std::string name;      // the file as resolved (a movie list)
    std::string listName;  // as the list wrote it
    int stream = -1;       // the sub-stream (an interleaved file)
  };

  // Loading's steps; "" or the message to log.
  std::string loadInterleaved();
  std::string loadList(const std::string& listPath, bool fellBack);
  void begin();
  void startSpots(std::int32_t frame);
  void releaseSlots();
  bool anySlotPlaying();
  void giveBackWaveOut();
  void finishRecording();
  std::int64_t nowUs() const;
  // Tells the frame loop when the next frame is due (platform/clock.h).
  void noteDue() const;
  // Says in zul.log that a frame of the file cannot be read (its status).
  void sayUnreadable(std::int16_t status) const;

  void link();
  void unlink();

  std::string fileName_;
  // What the status of a frames file that would not open says, in words
  // for the terminal's line ("" for none).
  std::string loadWords_;
  RefPtr<FrameSource> source_;
  RefPtr<MovieBitmap> bitmap_;
  std::vector<Spot> spots_;
  RefPtr<ActiveSound> slots_[kSlots];
  RefPtr<MeteredStreamSet> metered_;
  RefPtr<IlvStream> ilv_;
  std::string frameFile_;  // as the list names it

  std::int64_t frameDurationUs_ = 0;
  std::uint32_t intervalMs_ = 1000;
  std::int64_t peakLimit_ = kPeakDefault;
  std::int64_t averageLimit_ = kPeakDefault;
  std::uint32_t valueA_ = 0;
  std::uint32_t dataRate_ = 0;
  bool deferred_ = true;
  bool deferredSet_ = false;
  bool catchUp_ = true;
  bool recordReport_ = false;
  bool buildInterleaved_ = false;
  bool mirrorOnCd_ = false;
  bool interleaved_ = false;
  bool fellBack_ = false;  // this play reads the movie list of a missing ".mvi"
  int passes_ = 0;
  std::int32_t firstFrame_ = 0;
  int countdown_ = 0;
  std::int32_t pending_ = 0;
  std::int32_t dropped_ = 0;
  std::int64_t lastPlayTime_ = 0;
  int mode_ = 0;

  bool playing_ = false;
  std::int32_t frame_ = 0;
  std::uint32_t startMs_ = 0;
  std::int64_t dueUs_ = 0;
  int soundsStarted_ = 0;
  bool pausedWave_ = false;
  int undrawnPasses_ = 0;
  bool decodeFailed_ = false;

  Movie* prev_ = nullptr;
  Movie* next_ = nullptr;
};

class MoviePlayer : public Player {
 public:
  explicit MoviePlayer(Movie* movie);
  MoviePlayer(const MoviePlayer& other);
  ~MoviePlayer() override;

  void start() override;
  int play() override;
  void stop() override;
  void pause() override;
  void resume() override;
  Thing* copy() override;

  Movie* movie() const { return movie_.get(); }

 private:
  RefPtr<Movie> movie_;
};

const TypeRecord* Types_movie();
const TypeRecord* Types_moviePlayer();
const TypeRecord* Types_movieBitmap();

// A new movie of the path (the "MVL" and "MVI" file loaders too).
Thing* Movie_fileLoader(const char* path);
RefObject* Movie_readData(DataBlock* block);

// Every open movie forgotten (tests).
void Movie_resetForTesting();
