/*
 * Plays QuickTime movies inside the engine's display by calling the movie library by ordinal. Open
 * movies form one global list; the first open starts QuickTime and the last close ends it. A movie
 * value opens its file on first need and lays the movie out while the frame's frobs are built;
 * that layout makes the controller, without which playing, stepping and volume do nothing. Players
 * poll the movie from play() and stop it at its end, and the extractor also copies its sound to a
 * file. Display flushes, palette changes and mouse messages reach the movies through hooks.
 */
#include "engine/media/qtmovie.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/display/display_pipeline.h"
#include "engine/display/frap.h"
#include "engine/display/plane_mapping.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/messages.h"
#include "engine/media/qtlib.h"
#include "engine/media/sound.h"
#include "engine/media/virtualwave.h"
#include "engine/media/waveout.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/startup.h"
#include "engine/scene/string.h"
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "platform/window.h"

namespace {

// Head of the list of open movies, newest first. A movie whose file could not be loaded is in it
// too, until it is closed.
QTMovie* g_list = nullptr;
int g_openCount = 0;
// True while QuickTime runs and one library load is held for it; the last close() gives that load
// back.
bool g_started = false;
// The window id of the movie whose controller holds the mouse (it took a
// button press), -1 none.
int g_heldBy = -1;
// Ids are 16 bits wide while g_heldBy is an int, so its -1 can match no movie.
std::uint16_t g_nextWindowId = 0;

constexpr std::int32_t kRateLimit = 32767;
// The longest a player waits after its movie's end for the movie's sound to
// be heard (the driver's queue holds well under a second of it).
constexpr std::uint32_t kDrainLimitMs = 2000;

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536 and turn
// a step forward into one back.
std::int16_t Short(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// ---- the window surface as the library sees it ------------------------------

std::uint8_t* LockSurface(void*, int x, int y, int width, int height, int* pitch) {
  plat::Window* w = VgaWin_Window();
  plat::SurfaceLayout layout;
  if (!w || !w->HasSurface() || !w->GetLayout(&layout)) return nullptr;
  // Only 32-bit pixels with red in bits 16 to 23 and blue in bits 0 to 7 are handed out; for
  // another layout the lock answers null.
  if (layout.bits_per_pixel != 32 || layout.red_mask != 0x00FF0000u || layout.blue_mask != 0x000000FFu)
    return nullptr;
  // The library gives a size, the engine takes the far edges.
  const plat::ScreenRect area{x, y, x + width, y + height};
  return VgaWin_LockArea(area, pitch);
}
// The window's write count just after the movies last painted themselves.
std::uint64_t g_paintedAt = 0;
// g_paintedAt means something only while this is set; clearing it makes the next flush repaint the
// movies.
bool g_painted = false;

void UnlockSurface(void*) {
  plat::Window* w = VgaWin_Window();
  if (!w) return;
  // a movie painting itself (a new frame) covers nothing of the display: the
  // movies stay painted over all it drew if they were before
  const bool painted = g_painted && w->SurfaceWrites() == g_paintedAt;
  w->UnlockSurface();
  // The comparison is made before the unlock and the count read again after it, so a write counted
  // by the unlock itself is not taken for drawing by somebody else.
  if (painted) g_paintedAt = w->SurfaceWrites();
}
int SurfaceWidth(void*) {
  plat::SurfaceLayout layout;
  plat::Window* w = VgaWin_Window();
  return w && w->GetLayout(&layout) ? layout.width : 0;
}
int SurfaceHeight(void*) {
  plat::SurfaceLayout layout;
  plat::Window* w = VgaWin_Window();
  return w && w->GetLayout(&layout) ? layout.height : 0;
}
// One table serves all movies. Its first member is null because the callbacks ignore the pointer
// they are given.
const QtwSurface kSurface{nullptr, &LockSurface, &UnlockSurface, &SurfaceWidth, &SurfaceHeight};

// Where the display area starts in the window's surface.
plat::ScreenPoint DisplayOffset() {
  return VgaWin_CentringOffset(SurfaceWidth(nullptr), SurfaceHeight(nullptr));
}

// The load must come first, since the other calls go through its table. Either failure stops the
// engine, so g_started is set only when both QuickTime and its movie part are up.
void StartQuickTime() {
  QtLib_load();
  std::int32_t version = 0;
  if (QtLib_fn<QtwInitialize>(100)(&version) != 0) {
    QtLib_release();
    Diag_fatalError(Msg_get("NOQTW"), true);
  }
  const std::int32_t entered = QtLib_fn<QtwEnterMovies>(114)(0);
  if (entered != 0) {
    QtLib_fn<QtwTerminate>(101)(entered);
    Diag_fatalError("Error initializing QuickTime: EnterMovies.", true);
  }
  g_started = true;
}

// A movie is a window of its own over the display: what the frame drew may
// have covered it, so the movies paint themselves again, unless nothing was
// drawn on the window since they last did (an idle frame). Their new frames
// they paint themselves as they come.
void AfterFlush(const RectList&) {
  plat::Window* w = VgaWin_Window();
  if (w && g_painted && w->SurfaceWrites() == g_paintedAt) return;
  for (QTMovie* m = QTMovie::first(); m; m = m->next()) m->repaint();
  g_painted = w != nullptr;
  // Read after the loop, so that the movies' own painting is included; read before it, the next
  // flush would take that painting for something drawn over them.
  if (w) g_paintedAt = w->SurfaceWrites();
}

}  // namespace

// ---- QTMovie --------------------------------------------------------------------

QTMovie* QTMovie::first() { return g_list; }
int QTMovie::openCount() { return g_openCount; }
bool QTMovie::quickTimeStarted() { return g_started; }

namespace {

// The movie library would wait for a pipe's writer: regular files only.
bool IsRegularFile(const std::filesystem::path& host) {
  const int fd = plat::OpenRegularFile(host);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

// Never answers null: when the file cannot be loaded the object comes back with movie_ null, its
// calls do nothing or answer defaults, and it must still be closed with close().
QTMovie* QTMovie::open(const char* fileName, bool withoutSound) {
  auto* m = new QTMovie;
  m->fileName_ = HeapString(fileName ? fileName : "");
  m->next_ = g_list;
  g_list = m;
  m->windowId_ = g_nextWindowId++;
  m->window_.surface = &kSurface;
  // Without a sound the SoundToEngine call further down is skipped as well, and engineSound_ is
  // not set here.
  if (!withoutSound) m->sound_ = new ActiveSound(static_cast<const char*>(nullptr), true);
  if (g_openCount++ == 0 || !g_started) StartQuickTime();
  // the movie's file, as a file of this machine inside the mapped drives
  const auto host = Engine_hostPath(m->fileName_.c_str() ? m->fileName_.c_str() : "");
  std::intptr_t file = 0;
  if (host && IsRegularFile(*host) && QtLib_fn<QtwOpenMovieFile>(149)(host->c_str(), &file, 0) == 0) {
    // The file is closed whether or not a movie came of it; a failed call must leave movie_ null,
    // as that is the test for failure from here on.
    if (QtLib_fn<QtwNewMovieFromFile>(147)(&m->movie_, file, 0, 0, 0, 0) != 0) m->movie_ = nullptr;
    QtLib_fn<QtwCloseMovieFile>(104)(file);
  }
  if (!m->movie_) {
    const std::string text = std::string("Errror loading QuickTime movie file ") + m->fileName_.c_str() + ".";
    ZulLog_write(text + "\n");
    // the terminal names the file and what is wrong with it
    std::error_code ec;
    // Goes from the outside in: no path on this machine, no file, an empty file. The last text is
    // what remains when none of these holds.
    const char* why = !host                                 ? "no drive of this machine holds it"
                      : !std::filesystem::exists(*host, ec) ? "the file is missing"
                      : std::filesystem::file_size(*host, ec) == 0
                          ? "the file is empty"
                          : "the file is cut short, damaged, or not a movie";
    Diag_terminalLine(text + " -- " + Engine_pathForUser(m->fileName_.c_str()) + ": " + why);
    return m;
  }
  QtwRect box{};
  QtLib_fn<QtwGetMovieBox>(118)(m->movie_, &box);
  // The far edges are taken as width and height, which fits a box that starts at 0,0.
  m->width_ = box.right;
  m->height_ = box.bottom;
  m->window_.width = box.right;
  m->window_.height = box.bottom;
  m->rate_ = QtLib_fn<QtwGetMovieRate>(126)(m->movie_);
  // With the end at the duration and the start at 0 the selection is the whole movie, which play()
  // treats as no selection.
  m->duration_ = m->selectionEnd_ = QtLib_fn<QtwGetMovieDuration>(121)(m->movie_);
  // Only an answer of 0 makes play(), stop() and setVolume() drive sound_ together with the movie.
  if (m->sound_) m->engineSound_ = QtLib_fn<QtwSoundToEngine>(140)(m->movie_, nullptr) == 0;
  return m;
}

// Takes the movie apart in the reverse order of its making: sound, controller, then the movie the
// controller was made from. It ends by deleting the object, so the caller must drop its pointer;
// QtMovieValue sets its own to null for that reason.
void QTMovie::close() {
  if (sound_) {
    sound_->stop(false);
    sound_ = nullptr;
  }
  if (controller_) QtLib_fn<QtwDisposeController>(110)(controller_);
  controller_ = nullptr;
  if (movie_) QtLib_fn<QtwDisposeMovie>(109)(movie_);
  movie_ = nullptr;
  windowMade_ = false;
  if (g_heldBy == windowId_) g_heldBy = -1;
  // Walking the links instead of the movies makes removing the head the same as removing one
  // further on. A movie that is not in the list is an internal error.
  QTMovie** link = &g_list;
  while (*link && *link != this) link = &(*link)->next_;
  if (!*link) Diag_assertFailed("qtmovie", __LINE__);
  *link = next_;
  if (--g_openCount <= 0) {
    g_openCount = 0;
    // The last movie ends QuickTime before it gives up the library, because the ending calls still
    // need the table.
    if (g_started) {
      QtLib_fn<QtwExitMovies>(115)();
      QtLib_fn<QtwTerminate>(101)(0);
      QtLib_release();
      g_started = false;
    }
  }
  delete this;
}

void QTMovie::closeAllForTesting() {
  while (g_list) g_list->close();
  g_painted = false;
  g_paintedAt = 0;
  // Window ids start from 0 again, so that a test does not depend on the movies opened before it.
  g_nextWindowId = 0;
  g_heldBy = -1;
}

std::intptr_t QTMovie::windowProc(std::uint16_t windowId, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
  // Looks for the movie whose window has been made under this id. An unknown id, a movie without a
  // controller or a message the controller refuses all answer 0; 1 means taken.
  QTMovie* m = g_list;
  while (m && !(m->windowMade_ && m->windowId_ == windowId)) m = m->next_;
  if (!m) return 0;
  if (m->controller_ && QtLib_fn<QtwIsEvent>(171)(m->controller_, &m->window_, message, wParam, lParam) != 0)
    return 1;
  return 0;
}

void QTMovie::broadcastPaletteChanged() {
  constexpr std::uint32_t kPaletteChanged = 0x0311;
  // Goes in wParam, where Windows' palette message carries the window that caused the change; here
  // that is the display's window and not the movie's.
  const auto display = reinterpret_cast<std::uintptr_t>(VgaWin_Window());
  for (QTMovie* m = g_list; m; m = m->next_)
    if (m->windowMade_) windowProc(m->windowId_, kPaletteChanged, display, 0);
}

// Does nothing before the first layout and while the movie is hidden, so it may be called for any
// movie in the list.
void QTMovie::repaint() {
  if (controller_ && window_.visible) QtLib_fn<QtwDraw>(162)(controller_, nullptr);
}

// The way to the controller for playing, stepping, looping, frame skipping, volume and seeking.
// Without a controller it answers 0 and leaves the parameter alone, so the getters report their
// starting values: looping() false, volume() 0 and skipsFrames() true.
std::int32_t QTMovie::action(std::int32_t what, std::intptr_t parameter) {
  if (!controller_) return 0;
  return QtLib_fn<QtwDoAction>(161)(controller_, what, parameter);
}

// Takes a place relative to the display area and keeps it in surface coordinates. The first
// successful call makes the controller from the movie; later ones only move and resize it.
void QTMovie::layout(int x, int y, int width, int height, bool show) {
  const plat::ScreenPoint offset = DisplayOffset();
  window_.x = x + offset.x;
  window_.y = y + offset.y;
  if (controller_) {
    int windowHeight = height;
    // the controller's bar lies under the movie
    if (stateB_ && !stateA_) windowHeight = height + (window_.height - height_);
    width_ = width;
    height_ = height;
    window_.width = width;
    window_.height = windowHeight;
    const QtwRect bounds{0, 0, width, windowHeight};
    QtLib_fn<QtwSetControllerBox>(179)(controller_, &bounds);
    return;
  }
  if (!movie_) return;
  if (!VgaWin_WindowExists() && !VgaWin_Window()) Diag_assertFailed("qtmovie", __LINE__);
  width_ = width;
  height_ = height;
  // The window is filled in before the controller is made, because the library gets its address in
  // that call.
  window_.width = width;
  window_.height = height;
  window_.visible = 1;
  windowMade_ = true;
  const QtwRect rect{0, 0, width, height};
  // Each state that is set takes one flag away: stateA_ the top-left placing, stateB_ the hidden
  // controller. This is the one place where they reach the library, hence stateValueMode() refuses
  // to change them once a controller exists.
  const std::int32_t flags =
      kQtwScaleMovieToFit | (stateA_ ? 0 : kQtwTopLeftMovie) | (stateB_ ? 0 : kQtwNotVisible);
  controller_ = QtLib_fn<QtwNewController>(145)(movie_, &rect, flags, &window_);
  if (!controller_) return;
  QtMovies_addClickHook();
  // With the bar under the movie the controller's box is higher than the movie. The window takes
  // the box's size while height_ stays the movie's, and later layouts read the bar from that
  // difference.
  if (stateB_ && !stateA_) {
    QtwRect bounds{};
    QtLib_fn<QtwGetControllerBox>(164)(controller_, &bounds);
    window_.width = bounds.right - bounds.left;
    window_.height = bounds.bottom - bounds.top;
  }
  if (stateB_) action(kQtwActionSetGrowBoxBounds, reinterpret_cast<std::intptr_t>(&rect));
  if (show) QtLib_fn<QtwSetMovieActive>(154)(movie_, 1);
}

void QTMovie::hide() {
  if (movie_) QtLib_fn<QtwSetMovieActive>(154)(movie_, 0);
  window_.visible = 0;
}

void QTMovie::show() {
  // Before the first layout there is no window to show; layout() then makes it visible itself.
  window_.visible = windowMade_ ? 1 : 0;
  if (movie_) QtLib_fn<QtwSetMovieActive>(154)(movie_, 1);
}

void QTMovie::idle() {
  if (controller_) QtLib_fn<QtwIdle>(169)(controller_);
}

void QTMovie::preroll() {
  if (movie_) QtLib_fn<QtwPrerollMovie>(152)(movie_, selectionStart_, rate_);
}

// Needs a layout first, as it returns at once without a controller. Order: the selection is set,
// the engine's sound started, the wave device settled, and only then is the movie set running.
void QTMovie::play() {
  if (!movie_ || !controller_) return;
  // The whole movie, or an end before the start, plays without a selection. Otherwise, with start
  // 100 and end 300 in a movie of 600 units, the selection begins at 100 and is 200 long.
  if ((selectionStart_ == 0 && selectionEnd_ == duration_) || selectionEnd_ < selectionStart_) {
    action(kQtwActionSetPlaySelection, 0);
  } else {
    QtwTimeRecord begin{selectionStart_, 0, timeScale()};
    // Widened before the subtraction, so that a far negative start cannot overflow 32 bits.
    QtwTimeRecord length{std::int64_t{selectionEnd_} - selectionStart_, 0, timeScale()};
    action(kQtwActionSetSelectionBegin, reinterpret_cast<std::intptr_t>(&begin));
    action(kQtwActionSetSelectionDuration, reinterpret_cast<std::intptr_t>(&length));
    action(kQtwActionSetPlaySelection, 1);
  }
  if (engineSound_ && sound_) sound_->play(false);
  if (sound_ && volume() > 0) {
    // An audible movie whose sound is not running through the engine has the engine's wave device
    // closed before it starts.
    if (!(engineSound_ && sound_->status() == 1)) WaveOut_Close();
  }
  action(kQtwActionPlay, rate_);
  playing_ = true;
}

// Goes on from where the movie stands, without setting the selection again. It acts only after a
// stop() that found the movie playing.
void QTMovie::resume() {
  if (!stopped_) return;
  if (engineSound_ && sound_) sound_->play(false);
  action(kQtwActionPlay, rate_);
  playing_ = true;
}

void QTMovie::stop() {
  if (playing_) {
    // A rate of 0 halts the movie. playing_ stays set; isPlaying() clears it once the library no
    // longer reports the movie as running.
    action(kQtwActionPlay, 0);
    stopped_ = true;
  }
  if (engineSound_ && sound_) sound_->stop(false);
}

void QTMovie::step(int n) { action(kQtwActionStep, Short(n)); }

bool QTMovie::looping() {
  std::int32_t on = 0;
  action(kQtwActionGetLooping, reinterpret_cast<std::intptr_t>(&on));
  return on != 0;
}
void QTMovie::setLooping(bool on) { action(kQtwActionSetLooping, on ? 1 : 0); }

// The library keeps the opposite flag, "play every frame", so both the reading and the writing
// turn it round.
bool QTMovie::skipsFrames() {
  std::int32_t every = 0;
  action(kQtwActionGetPlayEveryFrame, reinterpret_cast<std::intptr_t>(&every));
  return every == 0;
}
void QTMovie::setSkipsFrames(bool on) { action(kQtwActionSetPlayEveryFrame, on ? 0 : 1); }

int QTMovie::volume() {
  std::int16_t v = 0;
  action(kQtwActionGetVolume, reinterpret_cast<std::intptr_t>(&v));
  return v;
}

// The engine's sound is started or stopped only when the volume crosses zero: from 0 to 128 starts
// it, from 128 to 0 stops it, from 100 to 50 does neither. The old volume must therefore be read
// before the new one is set.
void QTMovie::setVolume(int n) {
  const std::int16_t v = Short(n);
  const int old = volume();
  action(kQtwActionSetVolume, v);
  if (engineSound_ && sound_) {
    if (old > 0 && v <= 0) sound_->stop(false);
    if (old <= 0 && v > 0) sound_->play(false);
  }
  action(kQtwActionSetVolume, v);
}

// More than a question: when the library reports the end of a movie that does not loop, this
// clears playing_ and stopped_, after which resume() does nothing. Something has to keep asking,
// as the players do.
bool QTMovie::isPlaying() {
  if (!playing_) return false;
  std::int32_t flags = 0;
  if (controller_) QtLib_fn<QtwGetStatus>(165)(controller_, &flags);
  if (flags & kQtwStatusPlaying) return true;
  // A looping movie counts as playing even when the status flag is off for the moment.
  if (!looping()) {
    playing_ = false;
    stopped_ = false;
  }
  return playing_;
}

bool QTMovie::soundPending() {
  // A paused or disabled output is never pending; its position would not move and the player would
  // wait for nothing.
  if (!engineSound_ || !sound_ || !VirtualWave_enabled() || WaveOut_IsPaused()) return false;
  // Sound is left while a buffer is still being filled or the device has not reached the last
  // position written.
  return ZulOut_queue().current().inUse() || sound_->writePosition() > WaveOut_Position(false);
}

// The rate is kept in 16.16 fixed point: 98304 is 1.5 and 65536 is normal speed.
double QTMovie::rate() const { return rate_ / 65536.0; }

void QTMovie::setRate(double r) {
  // clamp() lets a NaN through, and turning that into an integer is undefined.
  if (std::isnan(r)) r = 0;
  r = std::clamp(r, -double(kRateLimit), double(kRateLimit));
  // The limit keeps the product in range: 32767 x 65536 is 2147418112, just below the 32-bit
  // maximum. The new rate is only stored, and reaches the library with the next preroll(), play()
  // or resume().
  rate_ = static_cast<std::int32_t>(std::trunc(r * 65536.0));
}

// Answers 1 without a movie, which keeps the divisions by it in QtMovieValue defined.
std::int32_t QTMovie::timeScale() const { return movie_ ? QtLib_fn<QtwGetMovieTimeScale>(132)(movie_) : 1; }

std::int32_t QTMovie::time(int kind) {
  switch (kind) {
    case 1:
      return selectionStart_;
    case 2:
      return selectionEnd_;
    case 3:
      return movie_ ? QtLib_fn<QtwGetMovieTime>(125)(movie_) : 0;
    case 4: {
      if (!movie_) return 0;
      QtwTimeRecord record{};
      return QtLib_fn<QtwGetMovieTimeRecord>(131)(movie_, &record);
    }
    default:
      Diag_assertFailed("qtmovie", __LINE__);
  }
}

// Kinds 1 and 2 only store a selection edge, which the next play() uses. Kind 4 moves the movie at
// once and needs a controller.
void QTMovie::setTime(int kind, std::int32_t value) {
  switch (kind) {
    case 1:
      selectionStart_ = value;
      return;
    case 2:
      selectionEnd_ = value;
      return;
    case 3:
    case 4: {
      if (!movie_ || !controller_) return;
      QtwTimeRecord record{kind == 3 ? QtLib_fn<QtwGetMovieTime>(125)(movie_) : value, 0, timeScale()};
      action(kQtwActionGoToTime, reinterpret_cast<std::intptr_t>(&record));
      return;
    }
    default:
      Diag_assertFailed("qtmovie", __LINE__);
  }
}

// With null the movie runs on, but play(), stop() and setVolume() no longer touch an engine sound;
// the extractor relies on this.
void QTMovie::setSound(ActiveSound* sound) { sound_ = sound; }

// ---- QtMovieValue ---------------------------------------------------------------

const TypeRecord* Types_qtMovieValue() {
  static constinit EngineTypeHandle handle("QtMovieValue");
  return handle.get();
}
const TypeRecord* Types_qtMoviePlayer() {
  static constinit EngineTypeHandle handle("QtMoviePlayer");
  return handle.get();
}

namespace {

std::int16_t StateAId() { return EngineIds_of("movies", "qtStateA"); }
std::int16_t StateBId() { return EngineIds_of("movies", "qtStateB"); }

// Null for an owner of another type; the property setters then do nothing.
QtMovieValue* MovieOf(RefObject* owner) { return dynamic_cast<QtMovieValue*>(static_cast<Thing*>(owner)); }

bool NumberOf(RefObject* value, double* out) {
  auto* q = dynamic_cast<Quantity*>(static_cast<Thing*>(value));
  if (!q) {
    Thing::checkType(static_cast<Thing*>(value), Types_number());
    return false;
  }
  *out = q->real();
  return true;
}

void SetRateProperty(RefObject* owner, std::int16_t, RefObject* value) {
  double r = 0;
  QtMovieValue* m = MovieOf(owner);
  if (m && NumberOf(value, &r)) m->movie().setRate(r);
}
void SetVolumeProperty(RefObject* owner, std::int16_t, RefObject* value) {
  double v = 0;
  QtMovieValue* m = MovieOf(owner);
  // Clamped while still a double, since converting an out-of-range double to int is undefined.
  if (m && NumberOf(value, &v)) m->movie().setVolume(static_cast<int>(std::clamp(v, -32768.0, 32767.0)));
}
int KindOf(std::int16_t nameId) {
  switch (nameId) {
    case QtMovieValue::kSelectionStartId:
      return 1;
    case QtMovieValue::kSelectionEndId:
      return 2;
    case QtMovieValue::kCurrentTimeId:
      return 3;
    // Whatever is not one of the three names above counts as the movie time, so a new time
    // property needs its own case.
    default:
      return 4;
  }
}
void SetTimeProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  if (QtMovieValue* m = MovieOf(owner)) m->writeTime(KindOf(nameId), static_cast<Thing*>(value));
}

}  // namespace

QtMovieValue::QtMovieValue(const char* fileName, const XyRect& rect, bool autosizing)
    : XyObject(Types_qtMovieValue(), rect),
      fileName_(fileName ? fileName : ""),
      frap_(Frap_Screen()),
      autosizing_(autosizing) {}

// The open movie is not shared: the copy opens its own from the file name when it first needs one,
// so two values never close the same QTMovie.
QtMovieValue::QtMovieValue(const QtMovieValue& other)
    : XyObject(other),
      fileName_(other.fileName_),
      frap_(other.frap_),
      autosizing_(other.autosizing_),
      timesInMs_(other.timesInMs_) {}

QtMovieValue::~QtMovieValue() {
  if (movie_) movie_->close();
  movie_ = nullptr;
}

// The pointer is cleared because close() deletes the movie, and the destructor that follows would
// otherwise close it again.
void QtMovieValue::destroy(int flags) {
  if (movie_) movie_->close();
  movie_ = nullptr;
  frap_ = nullptr;
  XyObject::destroy(flags);
}

// The 2D object's frob, asking for the whole hardware palette.
Frob* QtMovieValue::makeFrob(const MonitorView& view, Frob* reuse) {
  Frob* f = XyObject::makeFrob(view, reuse);
  if (f) f->frap = frap_;
  return f;
}

// Opens the file on the first call, which may also start QuickTime, so even reading a property can
// do it. A file that failed is not tried again, since the failed object is kept. Use movie_ where
// opening is not wanted.
QTMovie& QtMovieValue::movie() {
  if (!movie_) movie_ = QTMovie::open(fileName_.c_str(), false);
  return *movie_;
}

Thing* QtMovieValue::timeValue(int kind) {
  QTMovie& m = movie();
  const std::int32_t units = m.time(kind);
  if (!timesInMs_) return NumberValue_NewInteger(units);
  // With 500 units a second, 750 units give 1500 ms.
  return UnitQuantity_NewReal(QuantityKind::kDuration, units * (1000.0 / m.timeScale()));
}

// A duration is converted to the movie's units and anything else numeric is taken as units,
// whatever timesInMs_ says. With 500 units a second one unit is 2 ms, so 1501 ms gives 750.5 and
// is cut to 750.
void QtMovieValue::writeTime(int kind, Thing* value) {
  auto* q = dynamic_cast<Quantity*>(value);
  if (!q) {
    Thing::checkType(value, Types_number());
    return;
  }
  QTMovie& m = movie();
  std::int32_t units = 0;
  auto* duration = dynamic_cast<UnitQuantity*>(value);
  if (duration && duration->kind() == QuantityKind::kDuration) {
    const double unitMs = 1000.0 / m.timeScale();
    units = Numbers_saturate(std::trunc(q->real() / unitMs));
  } else {
    units = q->integer();
  }
  m.setTime(kind, units);
}

// Mode 1 sets a state, 0 clears it, 3 reads it as 1 or 0, and -1 answers a request that is
// refused. Apart from the two flags kept in the value itself, the states handled here live in the
// movie and open it, even for reading.
int QtMovieValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kAutosizingId) return StateValue_ApplyToFlag(mode, &autosizing_);
  if (nameId == kTimesInMsId) return StateValue_ApplyToFlag(mode, &timesInMs_);
  if (nameId == kSkipsFramesId || nameId == kLoopingId) {
    QTMovie& m = movie();
    const bool skips = nameId == kSkipsFramesId;
    switch (mode) {
      case 0:
      case 1:
        if (skips)
          m.setSkipsFrames(mode == 1);
        else
          m.setLooping(mode == 1);
        return mode;
      case 2:
        return -1;
      default:
        return skips ? (m.skipsFrames() ? 1 : 0) : (m.looping() ? 1 : 0);
    }
  }
  // These ids are looked up at run time, so they cannot be case labels. The test for 0 keeps a
  // name id of 0 from matching a lookup that answers 0.
  if (nameId != 0 && (nameId == StateAId() || nameId == StateBId())) {
    QTMovie& m = movie();
    const bool a = nameId == StateAId();
    if (mode == 3) return (a ? m.stateA() : m.stateB()) ? 1 : 0;
    if (mode == 2 || m.hasController()) return -1;
    if (a)
      m.setStateA(mode == 1);
    else
      m.setStateB(mode == 1);
    return mode;
  }
  return XyObject::stateValueMode(mode, nameId);
}

Entry* QtMovieValue::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  switch (nameId) {
    case kRateId:
    case kTimeUnitId:
    case kDurationId:
    case kVolumeId:
    case kSelectionStartId:
    case kSelectionEndId:
    case kCurrentTimeId:
    case kMovieTimeId:
      return getBuiltinProperty(nameId);
    default:
      return XyObject::getMember(nameId, typeNumber);
  }
}

// Builds a fresh value on each read and passes along the routine that handles a write. The time
// unit and the duration have no such routine.
Entry* QtMovieValue::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = nullptr;
  switch (nameId) {
    case kRateId:
      v = NumberValue_NewReal(movie().rate());
      routine = &SetRateProperty;
      break;
    case kTimeUnitId: {
      const std::int32_t scale = movie().timeScale();
      // The same scale read in two ways: 500 units a second is a unit of 2 ms, or the plain number
      // 500.
      if (timesInMs_)
        v = UnitQuantity_NewReal(QuantityKind::kDuration, 1000.0 / scale);
      else
        v = NumberValue_NewInteger(scale);
      break;
    }
    case kDurationId: {
      QTMovie& m = movie();
      if (timesInMs_)
        v = UnitQuantity_NewReal(QuantityKind::kDuration, m.duration() * (1000.0 / m.timeScale()));
      else
        v = NumberValue_NewInteger(m.duration());
      break;
    }
    case kVolumeId:
      v = NumberValue_NewInteger(movie().volume());
      routine = &SetVolumeProperty;
      break;
    case kSelectionStartId:
    case kSelectionEndId:
    case kCurrentTimeId:
    case kMovieTimeId:
      v = timeValue(KindOf(nameId));
      routine = &SetTimeProperty;
      break;
    default:
      return XyObject::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void QtMovieValue::describe(std::ostream& out, int indent) {
  // Places are 24.8 fixed point, so 81920 prints as 320. The 64-bit sums below keep the far edge
  // from overflowing.
  const auto px = [](std::int64_t v) { return static_cast<double>(v) / 256.0; };
  out << className() << " of " << (fileName_.c_str() ? fileName_.c_str() : "") << " from " << px(rect_.x)
      << "," << px(rect_.y) << " to " << px(std::int64_t{rect_.x} + rect_.width) << ","
      << px(std::int64_t{rect_.y} + rect_.height) << "{\n";
  Describe_Indent(out, indent + 4);
  out << (autosizing_ ? "is autosizing\n" : "is not autosizing\n");
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

Thing* QtMovieValue::copy() { return new QtMovieValue(*this); }
DisplayObject* QtMovieValue::clone() { return new QtMovieValue(*this); }

void QtMovieValue::prepare(bool) {
  hotspot_ = {rect_.width >> 1, rect_.height >> 1};
  hotspotReady_ = 1;
}

void QtMovieValue::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  const std::int32_t dx = rect_.x - origin_.x;
  const std::int32_t dz = rect_.y - origin_.y;
  // Moves the viewpoint so that the rectangle's own corner becomes 0,0 for the projection and the
  // base class. It must be put back at the end, as the view belongs to the caller; there is no
  // early return for that reason.
  view.viewpoint.x -= dx;
  view.viewpoint.z -= dz;
  QTMovie& m = movie();
  Point lower, upper;
  const ViewPosition& v = view.viewpoint;
  if (Paint_PlaneToScreen({0, 0}, v, view.screen, view.plane, &lower) &&
      Paint_PlaneToScreen({rect_.width, rect_.height}, v, view.screen, view.plane, &upper)) {
    // The plane's y runs up and the screen's down, so the lower corner gives left and bottom and
    // the upper one right and top.
    const int x = (lower.x >> 8) + 1, y = (upper.y >> 8) + 1;
    // With the corners at x = 10 and 330 pixels, x is 11 and the width 330 - 11 + 1 = 320. A
    // turned-over rectangle gives 0, not a negative size.
    const int w = std::max(0, (upper.x >> 8) - x + 1), h = std::max(0, (lower.y >> 8) - y + 1);
    const plat::ScreenPoint offset = DisplayOffset();
    // Spares the library a new layout in each frame. The movie keeps surface coordinates, so the
    // offset has to be added before comparing.
    const bool same = m.hasController() && m.x() == x + offset.x && m.y() == y + offset.y && m.width() == w &&
                      m.height() == h;
    if (!same) m.layout(x, y, w, h, visible());
  }
  DisplayObject::buildFrobs(view, cursor);
  view.viewpoint.x += dx;
  view.viewpoint.z += dz;
}

void QtMovieValue::paint(Pict&, Frob&, RectList&) {
  clearState172();
  // Uses movie_ and not movie(), so that painting never opens a file.
  if (movie_) movie_->repaint();
}

// ---- QtMoviePlayer -----------------------------------------------------------------

QtMoviePlayer::QtMoviePlayer(QtMovieValue* movie, const TypeRecord* type)
    : Player(type ? type : Types_qtMoviePlayer()), movie_(movie) {}

// Called again and again while the movie runs. Each call gives the library time through idle(),
// without which the movie would not advance, and answers kWaiting until both picture and sound
// have ended.
int QtMoviePlayer::play() {
  if (movie_ && movie_->movie().isPlaying()) {
    movie_->movie().idle();
    // Forgets an earlier wait, so that each end of the movie gets the full limit for its sound.
    draining_ = false;
    return kWaiting;
  }
  // the movie's sound is heard to its last sample before it is stopped; an
  // output that no longer moves holds the player only so long
  if (movie_ && movie_->movie().soundPending()) {
    const std::uint32_t now = Timer_now();
    if (!draining_) drainSinceMs_ = now;
    draining_ = true;
    // The unsigned difference stays right when the clock wraps: from 4294967200 to 100 is 196 ms.
    if (now - drainSinceMs_ < kDrainLimitMs) {
      plat::NoteDueIn(0);
      return kWaiting;
    }
  }
  draining_ = false;
  stop();
  return kFinished;
}

// A movie that has not been laid out has no controller, and its play() then does nothing.
void QtMoviePlayer::start() {
  draining_ = false;
  if (movie_) movie_->movie().play();
  Player::start();
}
void QtMoviePlayer::stop() {
  if (movie_) movie_->movie().stop();
  Player::stop();
}
// To the movie a pause is the same as a stop, and resume() can take up either; the difference lies
// in the base class.
void QtMoviePlayer::pause() {
  if (movie_) movie_->movie().stop();
  Player::pause();
}
void QtMoviePlayer::resume() {
  if (movie_) movie_->movie().resume();
  Player::resume();
}

// ---- QtAudioExtractor ----------------------------------------------------------------

const TypeRecord* Types_qtAudioExtractor() {
  static constinit EngineTypeHandle handle("QtAudioExtractor");
  return handle.get();
}

QtAudioExtractor::QtAudioExtractor(QtMovieValue* movie, const char* target)
    : QtMoviePlayer(movie, Types_qtAudioExtractor()),
      writer_(std::make_unique<SndFileWrite>(1)),
      reader_(std::make_unique<SndFileReadVirtual>()),
      target_(target ? target : "") {
  // Settings come before the file is opened in start().
  writer_->setRateCode(2);
  writer_->setBits(16);
  writer_->setChannels(1);
  if (!movie) return;
  QTMovie& m = movie->movie();
  // QuickTime's sound reaches only this player
  m.setSound(nullptr);
  RefPtr<ActiveSound> muted(new ActiveSound(static_cast<const char*>(nullptr), true));
  muted->setMuted(true);
  muted->play(false);
  muted->stop(false);
}

QtAudioExtractor::~QtAudioExtractor() { finish(); }

// The file is finished before writer and reader go. openMovie() is asked instead of movie(), so
// that a value without an open movie does not open one just to get its sound back, and the base
// class comes last because the movie is still needed here.
void QtAudioExtractor::destroy(int flags) {
  finish();
  writer_.reset();
  reader_.reset();
  if (QtMovieValue* v = movie(); v && v->openMovie())
    v->openMovie()->setSound(new ActiveSound(static_cast<const char*>(nullptr), true));
  QtMoviePlayer::destroy(flags);
}

void QtAudioExtractor::start() {
  if (reader_) reader_->open(nullptr);
  // When the target cannot be opened the movie still plays, but play() then writes nothing and
  // finish() leaves the writer alone.
  writing_ = writer_ && writer_->open(target_.c_str() ? target_.c_str() : "") == 0;
  if (QtMovieValue* v = movie()) v->movie().preroll();
  QtMoviePlayer::start();
}

// Copies one block, at most 16384 bytes or 8192 samples of 16 bits, on each poll. This comes
// before the base class's play(), which may find the end and stop the player.
int QtAudioExtractor::play() {
  if (reader_ && writer_ && writing_) {
    std::vector<std::uint8_t> scratch(16384);
    std::uint32_t bytes = static_cast<std::uint32_t>(scratch.size());
    reader_->read(scratch.data(), bytes);
    if (bytes > 0) writer_->writeBlock(scratch.data(), std::min<std::uint32_t>(bytes, 16384));
  }
  return QtMoviePlayer::play();
}

void QtAudioExtractor::stop() {
  // The movie is stopped first, so the file is closed after the sound has ended.
  QtMoviePlayer::stop();
  finish();
}

// Closes reader and writer; the finished file takes the target's name.
void QtAudioExtractor::finish() {
  // May run several times, from stop(), destroy() and the destructor: writing_ is cleared at the
  // first run, so the writer is closed once per start.
  if (reader_) reader_->close();
  if (!writing_ || !writer_) return;
  writing_ = false;
  writer_->close();  // the target is replaced only by a whole file
}

// ---- natives ---------------------------------------------------------------------

namespace {

// Operands count from the top of the stack, 0 being the last one pushed. Null means an unfit
// value, and the native then answers 0.
QtMovieName* NameOperand(int k) { return ValueStack_Operand<QtMovieName>(k, Types_qtMovieName()); }
QtMovieValue* MovieOperand(int k) { return ValueStack_Operand<QtMovieValue>(k, Types_qtMovieValue()); }

Point PointOf(Coordinate2D* c) { return {c->component(0), c->component(1)}; }

// A movie value of `size` (24.8) centred on `centre`.
XyRect Centred(Point centre, Point size) {
  // With a centre of 320 pixels and a size of 320, half the size is 160 and the left edge lies at
  // 160.
  return {centre.x - (size.x >> 1), centre.y - (size.y >> 1), size.x, size.y};
}

std::uint8_t NewBetween(ExecutionContext* context) {
  QtMovieName* name = NameOperand(2);
  if (!name) return 0;
  auto* corner = ValueStack_Operand<Coordinate2D>(1, Types_coordinate2D());
  if (!corner) return 0;
  auto* far = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!far) return 0;
  const Point c = PointOf(corner);
  // Subtracted in 64 bits and wrapped back to 32, which avoids signed overflow for corners far
  // apart.
  const Point size{Geometry_wrap32(std::int64_t{far->component(0)} - c.x),
                   Geometry_wrap32(std::int64_t{far->component(1)} - c.y)};
  RefPtr<QtMovieValue> v(
      new QtMovieValue(name->fileName().c_str(), XyRect::fromCornerAndSize(c, size), false));
  return ValueStack_Drop2ReplaceTopNamed(context, v.get());
}

RefPtr<QtMovieValue> OpenedAt(QtMovieName* name, Point centre) {
  RefPtr<QtMovieValue> v(new QtMovieValue(name->fileName().c_str(), XyRect{}, true));
  // The file is opened here already, because the rectangle's size comes from the movie; pixels
  // times 256 give 24.8.
  QTMovie& m = v->movie();
  const Point size{Geometry_wrap32(std::int64_t{m.width()} * 256),
                   Geometry_wrap32(std::int64_t{m.height()} * 256)};
  v->setSize(size);
  v->moveTo({centre.x - (size.x >> 1), centre.y - (size.y >> 1)});
  return v;
}

std::uint8_t NewNamed(ExecutionContext* context) {
  QtMovieName* name = NameOperand(0);
  if (!name) return 0;
  // Without a given place the movie is centred on 320,240, the middle of a 640 by 480 screen.
  RefPtr<QtMovieValue> v = OpenedAt(name, {320 * 256, 240 * 256});
  return ValueStack_ReplaceTopNamed(context, v.get());
}

std::uint8_t NewAtNamed(ExecutionContext* context) {
  QtMovieName* name = NameOperand(1);
  if (!name) return 0;
  auto* at = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!at) return 0;
  RefPtr<QtMovieValue> v = OpenedAt(name, PointOf(at));
  return ValueStack_Drop1ReplaceTopNamed(context, v.get());
}

std::uint8_t NewAtSizeNamed(ExecutionContext* context) {
  QtMovieName* name = NameOperand(2);
  if (!name) return 0;
  auto* at = ValueStack_Operand<Coordinate2D>(1, Types_coordinate2D());
  if (!at) return 0;
  auto* size = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!size) return 0;
  RefPtr<QtMovieValue> v(
      new QtMovieValue(name->fileName().c_str(), Centred(PointOf(at), PointOf(size)), false));
  return ValueStack_Drop2ReplaceTopNamed(context, v.get());
}

std::uint8_t VersionText(ExecutionContext*) {
  const std::string text = QtLib_versionText();
  // The text is digits and dots only, so widening it character by character is enough.
  RefPtr<Thing> s(new String(std::u16string(text.begin(), text.end())));
  return ValueStack_PushObject(s.get());
}

std::uint8_t Preroll(ExecutionContext* context) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  v->movie().preroll();
  return context->returnNothingPop1();
}

std::uint8_t PlayAndWait(ExecutionContext* context) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  RefPtr<QtMoviePlayer> player(new QtMoviePlayer(v));
  // The calling player is set to wait before the movie starts, and the native then yields; the
  // movie value stays on the stack as the result.
  Player::waitFor(context->player(), player.get());
  player->start();
  return context->returnTopYield();
}

std::uint8_t Step(ExecutionContext* context) {
  std::int32_t n = 0;
  if (!ValueStack_IntegerOperand(0, &n)) return 0;
  QtMovieValue* v = MovieOperand(1);
  if (!v) return 0;
  v->movie().step(n);
  // Takes the number off, which leaves the movie on top as the result.
  ValueStack_Drop();
  return context->returnTop();
}

std::uint8_t Hide(ExecutionContext* context) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  v->setVisible(false);
  // Draws a frame at once with the value already invisible, then switches the movie off. Show()
  // goes the other way: the movie first, then the value.
  MainLoop_DrawFrame();
  v->movie().hide();
  return context->returnNothingPop1();
}

std::uint8_t Show(ExecutionContext* context) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  v->movie().show();
  v->setVisible(true);
  return context->returnNothingPop1();
}

std::uint8_t Idle(ExecutionContext* context) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  v->movie().idle();
  return context->returnNothingPop1();
}

std::uint8_t NewPlayer(ExecutionContext* context) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  RefPtr<QtMoviePlayer> player(new QtMoviePlayer(v));
  return ValueStack_ReplaceTopNamed(context, player.get());
}

Sound* SoundOperand(int k) { return ValueStack_Operand<Sound>(k, Types_sound()); }

std::uint8_t NewExtractor(ExecutionContext* context) {
  Sound* target = SoundOperand(0);
  if (!target) return 0;
  QtMovieValue* v = MovieOperand(1);
  if (!v) return 0;
  RefPtr<QtAudioExtractor> player(new QtAudioExtractor(v, target->fileName().c_str()));
  return ValueStack_Drop1ReplaceTopNamed(context, player.get());
}

// The sound operand serves only for its file name, and dropping it leaves the movie as the result.
std::uint8_t ExtractAndWait(ExecutionContext* context) {
  Sound* target = SoundOperand(0);
  if (!target) return 0;
  QtMovieValue* v = MovieOperand(1);
  if (!v) return 0;
  RefPtr<QtAudioExtractor> player(new QtAudioExtractor(v, target->fileName().c_str()));
  Player::waitFor(context->player(), player.get());
  player->start();
  ValueStack_Drop();
  return context->returnTopYield();
}

std::uint8_t NewPlayerPlain(ExecutionContext*) {
  QtMovieValue* v = MovieOperand(0);
  if (!v) return 0;
  RefPtr<QtMoviePlayer> player(new QtMoviePlayer(v));
  return ValueStack_ReplaceTop(player.get());
}

// Mouse messages of the display window that land in a movie's rectangle go
// to its controller, in the rectangle's own coordinates, as the messages of
// the movie's own window would; those it does not take go on to the display
// window. A button press the controller took holds the mouse for that movie
// until the button is released, as a window's capture would.
constexpr std::uint32_t kMouseMove = 0x0200, kLeftDown = 0x0201, kLeftUp = 0x0202, kLeftDouble = 0x0203,
                        kRightDown = 0x0204, kRightUp = 0x0205, kRightDouble = 0x0206, kMiddleDown = 0x0207,
                        kMiddleUp = 0x0208, kMiddleDouble = 0x0209;
std::int32_t OfferMouse(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  // the timer's nudge is no mouse event
  if (message == kMouseMove && wParam == 0 && lParam == 0) return 0;
  // The casts keep the sign: 0xFFFF is -1, as happens when the mouse is dragged beyond the left
  // edge.
  const int x = static_cast<std::int16_t>(lParam & 0xFFFF);
  const int y = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
  const bool down = message == kLeftDown || message == kLeftDouble || message == kRightDown ||
                    message == kRightDouble || message == kMiddleDown || message == kMiddleDouble;
  const bool up = message == kLeftUp || message == kRightUp || message == kMiddleUp;
  for (QTMovie* m = QTMovie::first(); m; m = m->next()) {
    const QtwWindow& w = m->window();
    if (!m->hasController() || !w.visible) continue;
    const bool held = g_heldBy == m->windowId();
    // The far edges are outside: a window at 100 with a width of 320 takes 100 to 419. A movie
    // that holds the mouse is exempt from the test.
    if (!held && (x < w.x || y < w.y || x >= w.x + w.width || y >= w.y + w.height)) continue;
    // Packed as Windows does, y above x. The masks cut negative values to 16 bits, so -5 travels
    // as 0xFFFB.
    const std::intptr_t local = ((y - w.y) & 0xFFFF) << 16 | ((x - w.x) & 0xFFFF);
    const std::intptr_t taken = QTMovie::windowProc(m->windowId(), message, wParam, local);
    if (down && taken) g_heldBy = m->windowId();
    // The release has already been delivered to the holder at this point; clearing earlier would
    // lose it outside the rectangle.
    if (up && held) g_heldBy = -1;
    // The first movie that fits decides, even when its controller refuses the message; movies
    // further down the list are not asked.
    return static_cast<std::int32_t>(taken);
  }
  // Also ends a hold whose movie was skipped above, for instance because it has been hidden since
  // the press.
  if (up) g_heldBy = -1;
  return 0;
}
// A hook gets no message number, so each message has its own instance, and the instance's address
// tells the hooks apart.
template <std::uint32_t Message>
std::int32_t OfferMessage(std::uintptr_t wParam, std::intptr_t lParam) {
  return OfferMouse(Message, wParam, lParam);
}

}  // namespace

void QtMovies_registerNatives() {
  Natives_add("QtMovieValue_newBetweenNamed", &NewBetween);
  Natives_add("QtMovieValue_newNamed", &NewNamed);
  Natives_add("QtMovieValue_newAtNamed", &NewAtNamed);
  Natives_add("QtMovieValue_newAtSizeNamed", &NewAtSizeNamed);
  Natives_add("QuickTime_versionText", &VersionText);
  Natives_add("QtMovieValue_preroll", &Preroll);
  Natives_add("QtMovieValue_playAndWait", &PlayAndWait);
  Natives_add("QtMovieValue_step", &Step);
  Natives_add("QtMovieValue_hide", &Hide);
  Natives_add("QtMovieValue_show", &Show);
  Natives_add("QtMovieValue_idle", &Idle);
  Natives_add("QtMoviePlayer_new", &NewPlayerPlain);
  Natives_add("QtMoviePlayer_newNamed", &NewPlayer);
  Natives_add("QtAudioExtractor_newNamed", &NewExtractor);
  Natives_add("QtAudioExtractor_extractAndWait", &ExtractAndWait);
  QtLib_registerNatives();
  // From here on the movies are repainted after display flushes and told of palette changes.
  Display_setAfterFlush(&AfterFlush);
  VgaWin_hooks().paletteChanged = &QTMovie::broadcastPaletteChanged;
}

void QtMovies_addClickHook() {
  // Called for each controller made, but hooks are added once. The ten are added together, so the
  // one for mouse moves stands for all.
  if (MsgHook_Has(kMouseMove, &OfferMessage<kMouseMove>)) return;
  g_heldBy = -1;
  // moves, and the three buttons' presses, releases and double clicks
  MsgHook_Add(kMouseMove, &OfferMessage<kMouseMove>);
  MsgHook_Add(kLeftDown, &OfferMessage<kLeftDown>);
  MsgHook_Add(kLeftUp, &OfferMessage<kLeftUp>);
  MsgHook_Add(kLeftDouble, &OfferMessage<kLeftDouble>);
  MsgHook_Add(kRightDown, &OfferMessage<kRightDown>);
  MsgHook_Add(kRightUp, &OfferMessage<kRightUp>);
  MsgHook_Add(kRightDouble, &OfferMessage<kRightDouble>);
  MsgHook_Add(kMiddleDown, &OfferMessage<kMiddleDown>);
  MsgHook_Add(kMiddleUp, &OfferMessage<kMiddleUp>);
  MsgHook_Add(kMiddleDouble, &OfferMessage<kMiddleDouble>);
}
