/*
 * Plays movies into target images, driven entirely by bus messages that Dispatch routes to one
 * method each. Open adds a record to a list, each tick walks that list, and ShowFrame decodes a
 * due movie's frame, copies it into the locked image, announces the changed areas and then
 * advances or ends the movie. Sending a message can run handlers that close movies in the middle
 * of a walk. While walks_ is above zero, closing therefore only empties an entry, and the node is
 * removed later, so code looping over the list has to expect null entries.
 */
#include "plugins/video/video_subscriber.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "platform/trace.h"
#include "platform/winpath.h"

namespace {

// Narrows by saturating instead of wrapping: a right edge of 2147483600 + 640 becomes 2147483647,
// not a negative coordinate.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

CVideoSubscriber::~CVideoSubscriber() { CloseAll(); }

// Refuses a null bus. Open, Tick and ChooseSoundOutput do nothing while no dispatcher is set.
bool CVideoSubscriber::Init(CDispatcher* bus) {
  if (!bus) return false;
  dispatcher_ = bus;
  bus->Subscribe(this, MSG_MOVIE_OPEN, MSG_MOVIE_SET_TARGET);
  bus->Subscribe(this, MSG_MODULES_READY, MSG_SHUTDOWN);
  bus->Subscribe(this, MSG_TICK, MSG_TICK);
  bus->Subscribe(this, MSG_TICK_WANTED, MSG_TICK_WANTED);
  return true;
}

void CVideoSubscriber::DeInit() {
  // Movies close even when no dispatcher was ever set, so this comes before the null check.
  CloseAll();
  if (!dispatcher_) return;
  dispatcher_->Unsubscribe(this, MSG_MOVIE_OPEN, MSG_MOVIE_SET_TARGET);
  dispatcher_->Unsubscribe(this, MSG_MODULES_READY, MSG_SHUTDOWN);
  dispatcher_->Unsubscribe(this, MSG_TICK, 0);
  dispatcher_->Unsubscribe(this, MSG_TICK_WANTED, 0);
  dispatcher_ = nullptr;
}

// Turns a logarithmic setting into a linear factor, where every 1000 steps double or halve it: 0
// gives kUnityVolume, 1000 twice that, -1000 half. Very low values underflow to 0, and very high
// ones stop at INT32_MAX, because casting an out-of-range double is undefined.
std::int32_t CVideoSubscriber::VolumeFor(std::int32_t value) {
  const double v = vid::kUnityVolume * std::exp2(value / 1000.0);
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

// Entries emptied during a running walk are still in the list but are not counted.
int CVideoSubscriber::MovieCount() const {
  return static_cast<int>(
      std::count_if(movies_.begin(), movies_.end(), [](const Entry& e) { return e != nullptr; }));
}

// The index counts live entries only, in the order they were opened; a negative or too large index
// gives null. The pointer is good only until that movie closes.
const MovieRecord* CVideoSubscriber::Record(int index) const {
  for (const Entry& e : movies_)
    if (e && index-- == 0) return e.get();
  return nullptr;
}

// ---- messages ----

int CVideoSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  // Returns 1 for a message handled here and 0 for any other.
  switch (msg->id) {
    // Argument 3 is not read; the flags are argument 4.
    case MSG_MOVIE_OPEN:
      *result = Open(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(4));
      return 1;
    case MSG_MOVIE_CLOSE:
      Close(msg->IntArg(0));
      return 1;
    case MSG_MOVIE_PAUSE:
      Pause(msg->IntArg(0), msg->IntArg(1) != 0);
      return 1;
    case MSG_MOVIE_SET_VOLUME:
      SetVolume(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2));
      return 1;
    case MSG_MOVIE_NOTHING:
      return 1;
    case MSG_MOVIE_GET_INFO:
      *result = GetInfo(msg->IntArg(0), msg->IntArg(1), msg->Arg(2));
      return 1;
    case MSG_MOVIE_SET_POSITION:
      if (MovieRecord* r = First(msg->IntArg(0))) {
        r->x = msg->IntArg(1);
        r->y = msg->IntArg(2);
      }
      return 1;
    case MSG_MOVIE_SET_TARGET:
      if (MovieRecord* r = First(msg->IntArg(0))) r->target_image = msg->IntArg(1);
      return 1;
    case MSG_TICK:
      // The sound of movies that ended plays on to its end.
      vid::MovieServeSound();
      // The result is written only when a frame was shown; otherwise it keeps the value it came in
      // with.
      if (Tick(msg->IntArg(0)) != 0) *result = 1;
      return 1;
    case MSG_TICK_WANTED:
      // A playing movie keeps its time (and feeds its sound) on sub-ticks,
      // and so does the sound of one that ended.
      if (vid::MovieSoundsPlayingOn() > 0 ||
          std::any_of(movies_.begin(), movies_.end(), [](const Entry& e) { return e && !e->paused; }))
        *result = 1;
      return 1;
    case MSG_MODULES_READY:
      ChooseSoundOutput();
      return 1;
    case MSG_SHUTDOWN:
      // Movies and leftover sounds stop first, while the driver is still attached, and only then
      // is it detached.
      CloseAll();
      // The sound plug-in closes its driver after this.
      vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DRIVER, nullptr);
      return 1;
    default:
      return 0;
  }
}

// Does not test dispatcher_ itself: Open and Tick do so before any path that leads here.
void CVideoSubscriber::Send(std::int32_t id, std::int32_t a) {
  MessageBuf<1> m(id, a);
  dispatcher_->Send(&m);
}

// ---- opening and closing ----

std::int32_t CVideoSubscriber::Open(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t flags) {
  if (!dispatcher_) return 0;
  char key[16];
  std::snprintf(key, sizeof key, "%d", id);
  // Zero-filled, and offered to the handler as one byte shorter than it is, so the text stays
  // terminated.
  char path[kPathBuffer] = {};
  MessageBuf<5> ask(MSG_INI_GET_PATH, PtrWord("Binks"), PtrWord(key), PtrWord(""), PtrWord(path),
                    IntWord(kPathBuffer - 1));
  // An id without a file name is reported and gives 0 but sends no MSG_MOVIE_ENDED, whereas a
  // named movie that fails to open does send it.
  const auto unnamed = [id] {
    plat::ReportProblem(
        "video: movie %d cannot be played: [Binks] of the data settings file names no file for it",
        static_cast<int>(id));
    return 0;
  };
  if (dispatcher_->Send(&ask) <= 0) return unnamed();
  path[kPathBuffer - 1] = '\0';
  const std::string text(path);
  if (text.empty()) return unnamed();

  // Made before the movie opens: a failed allocation leaves nothing open.
  auto record = std::make_unique<MovieRecord>();
  // The path is confined to the mapped drives, like every data path.
  const auto host = plat::CurrentDriveMap().Resolve(text);
  std::uint32_t open_flags = vid::MOVIE_OPEN_EXACT_FRAMES;
  if (flags & kOpenSilent) open_flags |= vid::MOVIE_OPEN_NO_SOUND;
  if (flags & kOpenPreload) open_flags |= vid::MOVIE_OPEN_PRELOAD;
  // A movie that cannot be played, or is damaged, is said on the terminal
  // in one line, as the other plug-ins say what is wrong with a file.
  record->name = host ? host->string() : text;
  // This text is what gets reported when the path did not resolve, since MovieOpen is then not
  // called.
  std::string why = "cannot be played: its path leads outside the drives the product may read";
  record->movie = host ? vid::MovieOpen(*host, open_flags, {}, &why) : nullptr;
  if (!record->movie) {
    plat::ReportProblem("video: movie %s %s", record->name.c_str(), why.c_str());
    Send(MSG_MOVIE_ENDED, id);
    return 0;
  }
  const vid::Movie& m = *record->movie;
  MessageBuf<3> ask_fps(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("FPS"), IntWord(kDefaultFps));
  const auto fps = static_cast<std::int64_t>(static_cast<std::int32_t>(dispatcher_->Send(&ask_fps)));
  record->movie_id = id;
  record->x = x;
  record->y = y;
  // The open flag inverts the movie's own loop setting: a movie marked as looping and opened with
  // kOpenLoop plays once.
  record->looping = ((flags & kOpenLoop) != 0) != ((m.flags & vid::MOVIE_LOOPS) != 0);
  // Compares the rates exactly by cross-multiplying in 64 bits. At 30 FPS, a rate of 30/1 matches
  // and is locked to the ticks; 30000/1001 does not, since 30 * 1001 = 30030, and keeps its own
  // time.
  record->frame_locked = fps * m.frame_rate_div == static_cast<std::int64_t>(m.frame_rate);
  record->all_rects = (flags & kOpenAllRects) != 0;
  record->frames = static_cast<std::int32_t>(std::min<std::uint32_t>(m.frames, INT32_MAX));
  record->width = m.width;
  record->height = m.height;
  // Stored before the message goes out, so a handler of MSG_MOVIE_STARTED can already address the
  // movie by its id. Ids are not checked for duplicates.
  movies_.push_back(std::move(record));
  Send(MSG_MOVIE_STARTED, id);
  return 1;
}

// The only way to close a single entry. Outside a walk the iterator is invalid afterwards; during
// one it stays valid and points to an empty entry.
void CVideoSubscriber::CloseEntry(Entries::iterator it) {
  if (walks_ > 0)
    it->reset();  // the walk takes the entry off
  else
    movies_.erase(it);
}

// Closes every movie with this id, or all of them for id 0. Sound left over from ended movies is
// not touched, unlike in CloseAll.
void CVideoSubscriber::Close(std::int32_t id) {
  for (auto it = movies_.begin(); it != movies_.end();) {
    // Taken first, because CloseEntry may erase the node.
    const auto next = std::next(it);
    if (*it && (id == 0 || (*it)->movie_id == id)) CloseEntry(it);
    it = next;
  }
}

void CVideoSubscriber::CloseAll() {
  if (walks_ > 0) {
    for (Entry& e : movies_) e.reset();
  } else {
    movies_.clear();
  }
  // Sound still playing from movies that ended stops with them.
  vid::MovieEndSounds();
}

// Must run only when no walk is active, as it would remove nodes that a walk stands on.
void CVideoSubscriber::Sweep() {
  movies_.remove_if([](const Entry& e) { return e == nullptr; });
}

// ---- the per-movie messages ----

MovieRecord* CVideoSubscriber::First(std::int32_t id) {
  // With duplicate ids the oldest movie wins. Id 0 is no wildcard here, unlike in Close, Pause and
  // SetVolume.
  for (Entry& e : movies_)
    if (e && e->movie_id == id) return e.get();
  return nullptr;
}

void CVideoSubscriber::Pause(std::int32_t id, bool pause) {
  for (Entry& e : movies_) {
    if (!e || (id != 0 && e->movie_id != id)) continue;
    e->paused = pause;
    vid::MovieSetSoundOnOff(e->movie, pause ? 0 : 1);
    // Only the volume of slot 0 is set again on resuming; SetVolume remembers no other slot.
    if (!pause) vid::MovieSetVolume(e->movie, 0, e->volume);
  }
}

void CVideoSubscriber::SetVolume(std::int32_t id, std::int32_t slot, std::int32_t value) {
  const std::int32_t volume = VolumeFor(value);
  for (Entry& e : movies_) {
    if (!e || (id != 0 && e->movie_id != id)) continue;
    vid::MovieSetVolume(e->movie, static_cast<std::uint32_t>(slot), volume);
    if (slot == 0) e->volume = volume;
  }
}

// what is the number of values wanted, 1 to 3, in the order width, height, frame count; 2 fills
// width and height. An unknown id, another count or an unusable output array gives 0 and writes
// nothing.
std::int32_t CVideoSubscriber::GetInfo(std::int32_t id, std::int32_t what, MsgWord out) {
  const MovieRecord* r = First(id);
  if (!r || what < 1 || what > 3) return 0;
  auto* ints = WordArray<std::int32_t>(out, what);
  if (!ints) return 0;
  ints[0] = r->width;
  if (what >= 2) ints[1] = r->height;
  if (what >= 3) ints[2] = r->frames;
  return 1;
}

// ---- advancing ----

MsgWord CVideoSubscriber::Tick(std::int32_t kind) {
  if (!dispatcher_) return 0;
  // Counts nested walks, since a handler may cause another tick. When the outermost one ends, it
  // sweeps out entries emptied behind the loop's position, such as an earlier movie closed by a
  // later one's handler.
  struct Walk {
    CVideoSubscriber* s;
    explicit Walk(CVideoSubscriber* owner) : s(owner) { ++s->walks_; }
    ~Walk() {
      if (--s->walks_ == 0) s->Sweep();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
  } walk(this);

  bool shown = false;
  for (auto it = movies_.begin(); it != movies_.end();) {
    if (*it) {
      MovieRecord& r = **it;
      const bool due =
          !r.paused && (kind == 0 ? !r.frame_locked && vid::MovieWait(r.movie) == 0 : r.frame_locked);
      if (due) shown |= ShowFrame(it);
    }
    // Handlers run during ShowFrame may have closed this movie, or others:
    // their entries are empty now. Only the outermost walk takes entries
    // off, so that no walk is left standing on a removed one.
    if (!*it && walks_ == 1)
      it = movies_.erase(it);
    else
      ++it;
  }
  return shown ? 1 : 0;
}

// Also runs for a record whose movie failed to open, because Open drops it. A problem that
// surfaces on closing is reported only if TellProblem has not already reported one.
MovieRecord::~MovieRecord() {
  std::string problem;
  vid::MovieClose(movie, &problem);
  if (!problem_told && !problem.empty())
    plat::ReportProblem("video: movie %s %s", name.c_str(), problem.c_str());
}

// Called after each decoded frame, so the flag keeps a damaged movie from repeating its message.
void CVideoSubscriber::TellProblem(MovieRecord& r) {
  if (r.problem_told || r.movie->problem.empty()) return;
  r.problem_told = true;
  plat::ReportProblem("video: movie %s %s", r.name.c_str(), r.movie->problem.c_str());
}

// Takes the list position rather than the record because r dangles once a handler closes the
// movie, while *it then reads as null. That test has to follow everything that can run handlers,
// before r is used again. Returns true once a frame was copied, even if the movie closed
// afterwards.
bool CVideoSubscriber::ShowFrame(Entries::iterator it) {
  MovieRecord* r = it->get();
  const std::int32_t target = r->target_image;
  {
    LockedImage lock(dispatcher_);
    // A lock without usable 32-bit rows (no pixels, a form other than ARGB
    // rows) is a refused one: the movie tries again on the next tick.
    if (!lock.LockChecked(target, 0, kLockFlags) || !lock.IsArgb()) return false;
    if (!*it) return false;  // closed by a handler of the lock
    vid::MovieDoFrame(r->movie);
    TellProblem(*r);
    // Bottom-up images are walked with a negative pitch.
    const std::int32_t pitch = (lock.flags & kBottomUp) ? -lock.pitch : lock.pitch;
    vid::MovieCopyToBuffer(r->movie, lock.pixels, pitch, static_cast<std::uint32_t>(lock.height), r->x, r->y,
                           vid::MOVIE_SURFACE_32, lock.width);
    const int rects = vid::MovieGetRects(r->movie, r->all_rects ? vid::MOVIE_RECTS_ALL : 0);
    // Widened to 64 bits so that adding the rectangle's offsets cannot overflow before Clamp32.
    const std::int64_t x = r->x, y = r->y;
    // The count is capped to the size limit of frame_rects before it is used as an index.
    for (int i = std::min(rects, vid::kMaxMovieRects) - 1; i >= 0; --i) {
      const vid::MovieRect& rc = r->movie->frame_rects[i];
      InvalidateRectMessage m(target, 0, Clamp32(x + rc.left), Clamp32(y + rc.top),
                              Clamp32(x + rc.left + rc.width), Clamp32(y + rc.top + rc.height));
      dispatcher_->Send(&m);
      if (!*it) return true;
    }
  }  // MSG_UNLOCK_IMAGE {target, 0, 0}
  // Releasing the lock sends a message too, so the movie may be gone by now.
  if (!*it) return true;

  // Copied out because CloseEntry destroys the record before MSG_MOVIE_ENDED is sent.
  const std::int32_t id = r->movie_id;
  const auto frame = static_cast<std::int32_t>(r->movie->frame_num);
  MessageBuf<3> shown(MSG_MOVIE_FRAME, id, frame, 0);
  dispatcher_->Send(&shown);
  if (!*it) return true;
  // A looping movie steps on even from its last frame; any other ends after showing it.
  if (r->looping || r->movie->frame_num < r->movie->frames) {
    vid::MovieNextFrame(r->movie);
  } else {
    CloseEntry(it);
    Send(MSG_MOVIE_ENDED, id);
  }
  return true;
}

// ---- sound ----

void CVideoSubscriber::ChooseSoundOutput() {
  // Asks for driver 1 first and for driver 2 only if the answer was 0. If both answer 0, the sound
  // system is left as it was.
  if (!dispatcher_) return;
  MessageBuf<1> direct(MSG_SOUND_GET_DRIVER, 1);
  if (const MsgWord object = dispatcher_->Send(&direct)) {
    vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DIRECT, reinterpret_cast<void*>(object));
    return;
  }
  MessageBuf<1> digital(MSG_SOUND_GET_DRIVER, 2);
  if (const MsgWord driver = dispatcher_->Send(&digital))
    vid::MovieSetSoundSystem(vid::MOVIE_SOUND_DRIVER, reinterpret_cast<void*>(driver));
}
