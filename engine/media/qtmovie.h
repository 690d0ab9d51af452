// QuickTime movies: the record of an open movie (`QTMovie`, its rectangle of
// the display window and its controller), the 2D object that shows it
// (`QtMovieValue`) and its player (`QtMoviePlayer`).
//
// The first open movie loads the library and starts QuickTime; the last one
// to close ends it and releases the library.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "engine/display/frap.h"
#include "engine/display/xyobject.h"
#include "engine/foundation/heapstring.h"
#include "engine/media/activesound.h"
#include "engine/media/qtw_abi.h"
#include "engine/media/sndfile.h"
#include "engine/media/virtualwave.h"
#include "engine/runtime/players.h"

class QTMovie {
 public:
  // Opens a movie (with its sound unless `withoutSound`); the record joins
  // the front of the list. A file that cannot be loaded leaves a record
  // without movie (logged).
  static QTMovie* open(const char* fileName, bool withoutSound);
  // Closes the record and deletes it.
  void close();

  // The window procedure of every movie's rectangle: the record whose
  // window id it is; 1 when the controller took the message.
  static std::intptr_t windowProc(std::uint16_t windowId, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam);
  // Every open movie repaints its rectangle.
  static void broadcastPaletteChanged();
  // Records of the list, newest first.
  static QTMovie* first();
  QTMovie* next() const { return next_; }
  static int openCount();
  static bool quickTimeStarted();

  // Places the rectangle (display pixels) and makes the controller on the
  // first call.
  void layout(int x, int y, int width, int height, bool show);
  void hide();
  void show();
  void idle();
  void preroll();
  void play();
  void resume();
  void stop();
  void step(int n);
  bool looping();
  void setLooping(bool on);
  bool skipsFrames();
  void setSkipsFrames(bool on);
  int volume();
  void setVolume(int n);
  bool isPlaying();
  // The sound the movie sent through the virtual driver to the engine has
  // not all been heard: buffers of it wait in the driver's queue, or what was
  // mixed of them is ahead of the output's play position.
  bool soundPending();
  double rate() const;
  void setRate(double r);
  std::int32_t timeScale() const;
  std::int32_t time(int kind);
  void setTime(int kind, std::int32_t value);

  bool hasMovie() const { return movie_ != nullptr; }
  bool hasController() const { return controller_ != nullptr; }
  const HeapString& fileName() const { return fileName_; }
  std::int32_t x() const { return window_.x; }
  std::int32_t y() const { return window_.y; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t duration() const { return duration_; }
  std::int32_t rawRate() const { return rate_; }
  bool playingFlag() const { return playing_; }
  bool stoppedFlag() const { return stopped_; }
  std::int32_t selectionStart() const { return selectionStart_; }
  std::int32_t selectionEnd() const { return selectionEnd_; }
  bool stateA() const { return stateA_; }
  bool stateB() const { return stateB_; }
  void setStateA(bool on) { stateA_ = on; }
  void setStateB(bool on) { stateB_ = on; }
  std::uint16_t windowId() const { return windowId_; }
  ActiveSound* sound() const { return sound_.get(); }
  void setSound(ActiveSound* sound);
  bool engineSound() const { return engineSound_; }
  QtwController* controller() const { return controller_; }
  const QtwWindow& window() const { return window_; }
  // Repaints the rectangle (after the engine copied its frame).
  void repaint();

  // Closes every record (tests).
  static void closeAllForTesting();

 private:
  QTMovie() = default;
  ~QTMovie() = default;
  std::int32_t action(std::int32_t action, std::intptr_t parameter);

  QTMovie* next_ = nullptr;
  QtwMovie* movie_ = nullptr;
  QtwController* controller_ = nullptr;
  HeapString fileName_;
  QtwWindow window_{};
  bool windowMade_ = false;
  std::int32_t width_ = 0, height_ = 0;
  std::int32_t duration_ = 0;
  bool playing_ = false;
  bool stopped_ = false;
  std::int32_t rate_ = 0x10000;
  std::int32_t selectionStart_ = 0;
  std::int32_t selectionEnd_ = 0;
  bool stateB_ = false;
  bool stateA_ = false;
  std::uint16_t windowId_ = 0;
  Kept<ActiveSound> sound_;  // the record is no pool object
  bool engineSound_ = false;
};

class QtMovieValue : public XyObject {
 public:
  static constexpr std::int16_t kRateId = -156;
  static constexpr std::int16_t kTimeUnitId = -201;
  static constexpr std::int16_t kDurationId = -57;
  static constexpr std::int16_t kVolumeId = -222;
  static constexpr std::int16_t kSelectionStartId = -188;
  static constexpr std::int16_t kSelectionEndId = -60;
  static constexpr std::int16_t kCurrentTimeId = -153;
  static constexpr std::int16_t kMovieTimeId = -39;
  static constexpr std::int16_t kAutosizingId = -6;
  static constexpr std::int16_t kTimesInMsId = -157;
  static constexpr std::int16_t kSkipsFramesId = -75;
  static constexpr std::int16_t kLoopingId = -112;

  QtMovieValue(const char* fileName, const XyRect& rect, bool autosizing);
  QtMovieValue(const QtMovieValue& other);
  ~QtMovieValue() override;

  void destroy(int flags) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  DisplayObject* clone() override;
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;
  void prepare(bool fromPicture) override;

  // Opens the movie when it is not open yet (with sound).
  QTMovie& movie();
  QTMovie* openMovie() const { return movie_; }
  bool autosizing() const { return autosizing_; }
  bool timesInMs() const { return timesInMs_; }
  const HeapString& fileName() const { return fileName_; }
  // The palette need of its frobs: the whole hardware palette.
  Frap* frap() const { return frap_.get(); }
  // Time kinds 1-4 as property values, and written.
  Thing* timeValue(int kind);
  void writeTime(int kind, Thing* value);

 private:
  HeapString fileName_;
  RefPtr<Frap> frap_;
  bool autosizing_ = false;
  QTMovie* movie_ = nullptr;
  bool timesInMs_ = true;
};

class QtMoviePlayer : public Player {
 public:
  explicit QtMoviePlayer(QtMovieValue* movie, const TypeRecord* type = nullptr);
  int play() override;
  void start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  QtMovieValue* movie() const { return movie_.get(); }

 private:
  RefPtr<QtMovieValue> movie_;
  // The movie ended and its sound is being heard to its end (since then).
  bool draining_ = false;
  std::uint32_t drainSinceMs_ = 0;
};

// A player that records what the movie plays through the virtual driver
// into an engine sound file (22050 Hz mono 16-bit). The file is written
// under a temporary name and takes the target's name when the player stops.
class QtAudioExtractor : public QtMoviePlayer {
 public:
  QtAudioExtractor(QtMovieValue* movie, const char* target);
  ~QtAudioExtractor() override;
  void destroy(int flags) override;
  int play() override;
  void start() override;
  void stop() override;
  const HeapString& target() const { return target_; }

 private:
  void finish();
  std::unique_ptr<SndFileWrite> writer_;
  std::unique_ptr<SndFileReadVirtual> reader_;
  HeapString target_;
  bool writing_ = false;
};

const TypeRecord* Types_qtMovieValue();
const TypeRecord* Types_qtAudioExtractor();
const TypeRecord* Types_qtMoviePlayer();

// The QuickTime natives and the repaint after each frame's copy.
void QtMovies_registerNatives();
// Offers the display window's clicks to the controllers (once).
void QtMovies_addClickHook();
