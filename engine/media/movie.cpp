/*
 * Plays a movie's frames together with its spot sounds, from an interleaved file or from a movie
 * list that names separate files. MoviePlayer drives it: start loads the movie and sets a
 * countdown, and later passes go through playerPass to begin and then advance, which keeps to the
 * due time, decodes or hands on a frame and starts the sounds set for it. At the end restart lets
 * go of source, streams and sounds, and loads again only if another pass is left. Movies are
 * linked in one list so that they can be reset together, and they share a single interleaved
 * reader. While playing from a list, a movie can record its reads to build the interleaved file or
 * a rate report.
 */
#include "engine/media/movie.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "engine/display/bitmap_value.h"
#include "engine/display/lzh2.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/xfstream.h"
#include "engine/media/moviefiles.h"
#include "engine/media/movielist.h"
#include "engine/media/waveout.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/profile_scope.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "platform/clock.h"

const TypeRecord* Types_movie() {
  static constinit EngineTypeHandle handle("Movie");
  return handle.get();
}
const TypeRecord* Types_moviePlayer() {
  static constinit EngineTypeHandle handle("MoviePlayer");
  return handle.get();
}
const TypeRecord* Types_movieBitmap() {
  static constinit EngineTypeHandle handle("MovieBitmap");
  return handle.get();
}

namespace {

Movie* s_first = nullptr;             // every open movie
// Set and cleared together with that movie's ilv_; it lets the error for a second open name the
// first file.
Movie* s_interleavedOwner = nullptr;  // the movie holding the interleaved reader
bool s_doublePass = false;

// A frame's due time never runs away: one call decodes at most this many.
constexpr int kMaxFramesPerCall = 10000;

// The pattern with each "%s" replaced by the next argument.
std::string Fill(const char* pattern, const std::string& a, const std::string& b = {}) {
  std::string out;
  int used = 0;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // The first "%s" takes a, and later ones take b.
      out += used++ == 0 ? a : b;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// A name of a movie list, resolved against the list's folder.
std::string Resolve(const std::string& listPath, const std::string& name) {
  if (name.find(':') != std::string::npos || (!name.empty() && (name[0] == '\\' || name[0] == '/')))
    return name;
  // With the list "films\intro.lst", the name "a.lzh" becomes "films\a.lzh". A colon ends the
  // folder part too.
  const std::size_t slash = listPath.find_last_of("\\/:");
  if (slash == std::string::npos) return name;
  return listPath.substr(0, slash + 1) + name;
}

// The error code form does not throw, so a path that cannot be examined counts as no file.
bool FileExists(const std::string& path) {
  const std::optional<std::filesystem::path> host = Engine_hostPath(path);
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec);
}

// The folder of the path can take a new file (writable media).
bool FolderWritable(const std::string& path) {
  const std::optional<std::filesystem::path> host = Engine_hostPath(path);
  if (!host) return false;
  // A bare file name has no parent path; the current folder is tested then.
  const std::filesystem::path folder = host->parent_path().empty() ? "." : host->parent_path();
  return ::access(folder.c_str(), W_OK) == 0;
}

// For values handed to scripts as 32-bit integers: too large ones stop at the limit instead of
// wrapping.
std::int32_t Clamp32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

Thing* NewDuration(double ms) { return UnitQuantity_NewReal(QuantityKind::kDuration, ms); }

// Milliseconds as whole microseconds from 0 to INT32_MAX, limited before
// they become an integer (not a number: 0).
std::int64_t DurationUs(double ms) {
  // 40.5 ms gives 40500. The limits come before the cast because converting an out-of-range double
  // to an integer is undefined, and the not-a-number test comes first because clamp would let such
  // a value through.
  const double us = ms * 1000.0;
  if (std::isnan(us)) return 0;
  return static_cast<std::int64_t>(std::clamp(us, 0.0, double(INT32_MAX)));
}

}  // namespace

// ---- the movie ------------------------------------------------------------------------

Movie::Movie(const std::string& fileName)
    : ThingValue(Types_movie()), fileName_(fileName), interleaved_(Movie_isInterleavedName(fileName)) {
  link();
}

// A copy names the same file with the same settings and plays on its own.
Movie::Movie(const Movie& other)
    : ThingValue(other),
      fileName_(other.fileName_),
      frameDurationUs_(other.frameDurationUs_),
      intervalMs_(other.intervalMs_),
      peakLimit_(other.peakLimit_),
      averageLimit_(other.averageLimit_),
      valueA_(other.valueA_),
      dataRate_(other.dataRate_),
      deferred_(other.deferred_),
      deferredSet_(other.deferredSet_),
      catchUp_(other.catchUp_),
      recordReport_(other.recordReport_),
      buildInterleaved_(other.buildInterleaved_),
      mirrorOnCd_(other.mirrorOnCd_),
      interleaved_(other.interleaved_),
      mode_(other.mode_) {
  // The copy joins the list as an entry of its own; the source, streams, sounds and play position
  // are not taken over.
  link();
}

Movie::~Movie() { unlink(); }

// Lets go of bitmap, source and sounds while the object is still whole, then leaves the list. The
// destructor unlinks again, which does nothing the second time.
void Movie::destroy(int flags) {
  restart(false);
  unlink();
  ThingValue::destroy(flags);
}

void Movie::link() {
  next_ = s_first;
  if (s_first) s_first->prev_ = this;
  s_first = this;
}

void Movie::unlink() {
  if (prev_) prev_->next_ = next_;
  if (next_) next_->prev_ = prev_;
  if (s_first == this) s_first = next_;
  // With both links cleared and s_first moved on, another unlink changes nothing.
  prev_ = next_ = nullptr;
}

void Movie::setDoublePass(bool on) { s_doublePass = on; }
bool Movie::doublePass() { return s_doublePass; }

// 0 while nothing is loaded; a negative count from the source is taken as 0.
std::int32_t Movie::frameCount() const { return source_ ? std::max(0, source_->frameCount()) : 0; }

// Microseconds since begin() set startMs_, in whole milliseconds; due times are counted from the
// same start.
std::int64_t Movie::nowUs() const { return std::int64_t{Timer_now() - startMs_} * 1000; }

void Movie::noteDue() const {
  if (!playing_) return;
  // Rounds up so that the noted time is not before the frame is due: 40001 microseconds give 41
  // ms, while 40000 give 40.
  const std::int64_t ms = std::max<std::int64_t>(0, (dueUs_ + 999) / 1000);
  plat::NoteDueAt(startMs_ + static_cast<std::uint32_t>(std::min<std::int64_t>(ms, INT32_MAX)));
}

// ---- loading --------------------------------------------------------------------------

std::string Movie::loadInterleaved() {
  // Only one interleaved reader may exist at a time, so a second open ends in a fatal error that
  // names both files.
  if (IlvStream::current() != nullptr) {
    const std::string other = s_interleavedOwner ? s_interleavedOwner->fileName_ : std::string("?");
    Errors_FatalSeeLog(
        "Opened more than one .mvi at the same time. See zul.log for details.",
        "ERROR: Attempted to open more than one interleaved movie at the same time.\n    Opening: " +
            fileName_ + " while " + other + " is already open.\n");
  }
  int isInterleaved = 0;
  ilv_ = new IlvStream(fileName_.c_str(), &isInterleaved, mirrorOnCd_);
  s_interleavedOwner = this;
  if (!isInterleaved) {
    ilv_ = nullptr;
    s_interleavedOwner = nullptr;
    // a missing ".mvi" plays from its movie list, and builds it where the
    // folder can take it
    const std::string list = Movie_listNameFor(fileName_);
    buildInterleaved_ = FolderWritable(fileName_);
    if (!buildInterleaved_)
      ZulLog_write("Movie " + fileName_ + " plays from " + list + ": its folder cannot be written.\n");
    return loadList(list, true);
  }
  if (mirrorOnCd_ && !ilv_->hasMirror())
    return Fill("Can't find file big enough on CD-ROM for %s.", fileName_);
  // Stream 0 must hold the frames, and the loop below requires sounds in the rest.
  if (ilv_->kind(0) != 0) return Fill("Expecting a movie in interleaved data in %s.", fileName_);
  IlvDescription d;
  if (!IlvDescription_parse(ilv_->description(), ilv_->descriptionLength(),
                            static_cast<std::uint32_t>(ilv_->streamCount()), &d))
    return Fill("Incorrect interleaved version number in %s.", fileName_);
  source_ = new FrameSource(ilv_->subStream(0));
  if (source_->status() != 0) {
    loadWords_ = LzH2_statusWords(source_->status());
    return Fill("Can't open movie file from stream in %s.", fileName_);
  }
  // A duration of 0 means none was set, so the file's own is used; a set one wins.
  if (frameDurationUs_ == 0) frameDurationUs_ = d.frameDurationUs;
  valueA_ = d.valueA;
  intervalMs_ = d.intervalMs;
  dataRate_ = d.dataRate;
  // (a file's rate and duration can make a product past any pacing: the
  // largest then)
  const std::int64_t pacing = frameDurationUs_ > 0 && dataRate_ > INT64_MAX / frameDurationUs_
                                  ? INT64_MAX
                                  : std::int64_t{dataRate_} * frameDurationUs_ / 1000000;
  // Pacing is the bytes for one frame: 300000 bytes a second at 40000 microseconds a frame give
  // 12000.
  ilv_->setDefaultPacing(static_cast<std::uint32_t>(std::clamp<std::int64_t>(pacing, 0, UINT32_MAX)));
  spots_.clear();
  firstFrame_ = 0;
  const std::int32_t frames = frameCount();
  for (int i = 1; i < ilv_->streamCount(); ++i) {
    if (ilv_->kind(i) != 1) return Fill("Expecting a sound in interleaved data in %s.", fileName_);
    Spot s;
    // Sound stream i belongs to spot i - 1, as stream 0 is the picture.
    s.frame = d.spotFrames[static_cast<std::size_t>(i - 1)];
    s.stream = i;
    s.listName = d.spotNames[static_cast<std::size_t>(i - 1)];
    if (s.frame >= frames)
      return Fill("Invalid frame number %s for spot sound in %s.", std::to_string(s.frame + 1), fileName_);
    // Starts from 0 and only goes down. A sound with a negative frame makes the play begin that
    // many frames before the first picture.
    firstFrame_ = std::min(firstFrame_, s.frame);
    spots_.push_back(std::move(s));
  }
  frameFile_ = d.frameName;
  ilv_->keep(0);
  return {};
}

std::string Movie::loadList(const std::string& listPath, bool fellBack) {
  // Kept for later: it picks the error wording here, lets finishRecording switch to the built
  // file, and tells restart to drop the fallback.
  fellBack_ = fellBack;
  XfIStream in(listPath.c_str(), xfmode::kIn | xfmode::kBinary);
  if (!in)
    return Fill(fellBack ? "Can't open interleaved or non-interleaved movie file %s."
                         : "Can't open non-interleaved movie file %s.",
                fellBack ? fileName_ : listPath);
  MovieList list;
  if (std::string message = MovieList_read(in, listPath, &list); !message.empty()) return message;
  frameFile_ = list.frameFile;
  const std::string frames = Resolve(listPath, list.frameFile);
  if (!FileExists(frames)) return Fill("Error opening movie file %s in %s.", frames, listPath);
  // Going through a metered set puts the frame reads into the plan, those of loading included;
  // without a recording the source opens the file itself.
  if (recordReport_ || buildInterleaved_) {
    metered_ = new MeteredStreamSet();
    source_ = new FrameSource(metered_->open(frames.c_str(), 0));
  } else {
    source_ = new FrameSource(frames.c_str());
  }
  if (source_->status() != 0) {
    loadWords_ = LzH2_statusWords(source_->status());
    return Fill("Can't open movie file %s in %s.", frames, listPath);
  }
  // The source's time base is taken as milliseconds a frame, so 40 becomes 40000 microseconds.
  if (frameDurationUs_ == 0) frameDurationUs_ = std::int64_t{source_->timeBase()} * 1000;
  if (std::string message =
          MovieList_checkSpots(list, frameCount(), listPath,
                               [&](const std::string& n) { return FileExists(Resolve(listPath, n)); });
      !message.empty())
    return message;
  spots_.clear();
  firstFrame_ = 0;
  for (const MovieListSpot& l : list.spots) {
    Spot s;
    // Lists count frames from 1 and spots from 0: frame 1 becomes 0, and frame 0 becomes -1. The
    // lower bound keeps the subtraction from overflowing.
    s.frame = std::max<std::int32_t>(l.frame, INT32_MIN + 1) - 1;
    s.name = Resolve(listPath, l.name);
    s.listName = l.name;
    firstFrame_ = std::min(firstFrame_, s.frame);
    spots_.push_back(std::move(s));
  }
  return {};
}

// Does nothing when already loaded, so callers may use it freely before they need the source or
// the spots. A failure does not come back as a result but goes to the fatal error.
void Movie::load() {
  if (loaded()) return;
  loadWords_.clear();
  const std::string message = interleaved_ ? loadInterleaved() : loadList(fileName_, false);
  if (!message.empty()) {
    // nothing half-opened stays behind the fatal error
    source_ = nullptr;
    ilv_ = nullptr;
    metered_ = nullptr;
    if (s_interleavedOwner == this) s_interleavedOwner = nullptr;
    // the words leave the movie: a fatal end may never destroy it
    const std::string words = std::exchange(loadWords_, std::string());
    Errors_FatalSeeLog("Error: see zul.log for details", message + "\n",
                       words.empty() ? message : message + " (the movie file is " + words + ")");
  }
  // Without sounds the movie decodes its frames in its own pass, unless a script has chosen
  // otherwise.
  if (spots_.empty() && !deferredSet_) deferred_ = false;
  if (passes_ == 0) {
    // Two passes are made only for an interleaved movie with sounds in mode 0 while double pass is
    // on. A count left over from restart is kept, so the second pass does not become a first one
    // again.
    passes_ = interleaved_ && !spots_.empty() && s_doublePass && mode_ == 0 ? 2 : 1;
  }
  // The first of two passes runs with its sounds muted. Loading for the second pass builds the
  // spots afresh, without this mute.
  if (passes_ == 2)
    for (Spot& s : spots_) s.muted = true;
  // A bitmap kept from the first pass is used again, and the new source decodes into it.
  if (!bitmap_) bitmap_ = new MovieBitmap(this, *source_, fileName_.c_str());
  // (a first frame that cannot be read leaves the source without frames:
  // a play then ends at once)
  if (mode_ == 0) {
    Pict* own = bitmap_->ownPicture();
    // Decodes frame 0 now, so the picture is there before the countdown has run out.
    if (const std::int16_t status = source_->nextFrame(own, {0, 0}, 0, bitmap_->changedRects()))
      sayUnreadable(status);
    bitmap_->raiseVersion();
  } else if (mode_ == 1) {
    // Mode 1 steps over frame 0 without decoding it.
    if (const std::int16_t status = source_->skipFrame()) sayUnreadable(status);
  }
  // mode 2: the screen play decodes frame 0 onto the screen
  frame_ = 0;
}

void Movie::sayUnreadable(std::int16_t status) const {
  const std::string words = LzH2_statusWords(status);
  ZulLog_write("Error reading from " + fileName_ + "." +
               (words.empty() ? std::string() : " (the movie file is " + words + ")") + "\n");
}

// ---- playing --------------------------------------------------------------------------

void Movie::markToStart() {
  load();
  // Only arms the start: playerPass counts on from 1 and calls begin().
  countdown_ = 1;
  if (interleaved_ && !spots_.empty() && mode_ == 0) WaveOut_Close();
}

// Sets the clock and the counters, then starts the sounds of the first frame. The metered set is
// restarted first, so the reads made while loading stay out of the rates.
void Movie::begin() {
  if (metered_) metered_->restart();
  if (ilv_) ilv_->restart();
  startMs_ = Timer_now();
  playing_ = true;
  // May be negative, for sounds that come before the picture.
  frame_ = firstFrame_;
  // Frame 0 is already decoded or skipped, so the next step is due one frame duration later.
  dueUs_ = frameDurationUs_;
  soundsStarted_ = 0;
  undrawnPasses_ = 0;
  countdown_ = 0;
  decodeFailed_ = false;
  startSpots(frame_);
  if (deferred_ && bitmap_) bitmap_->raiseVersion();
  noteDue();
}

void Movie::playerPass() {
  if (countdown_ > 0) {
    // In mode 0 five passes raise the count from 1 to 6 and the sixth begins the play; in the
    // other modes the first pass begins it.
    if (countdown_ < 6 && mode_ == 0) {
      ++countdown_;
      return;
    }
    begin();
    return;
  }
  if (!playing_) return;
  // advance adds one each time it leaves a frame for the drawing to decode, and sets it back to 0
  // once a frame is decoded. More than one means nobody drew in between, and the movie then stops
  // deferring.
  if (pending_ > 1) {
    // the bitmap is not being drawn: the movie decodes its frames itself
    deferred_ = false;
    pending_ = 0;
    giveBackWaveOut();
  }
  // An output paused for the first drawing is given back on the second pass, so the sound does not
  // wait on a bitmap that nobody draws.
  if (pausedWave_ && ++undrawnPasses_ > 1) giveBackWaveOut();
  advance(!deferred_, {0, 0}, 0, false);
}

// Moves the play on if a frame is due. Without decode it only announces the frame through the
// bitmap's version and leaves it pending; with decode it reads the frame at the given place.
// screen marks a call from the screen play, which does not wait for the due time here.
void Movie::advance(bool decode, PictPoint at, int base, bool screen) {
  if (!playing_ || !source_) return;
  // however the pass ends, a movie still playing says when it goes on
  struct DueNote {
    const Movie* movie;
    ~DueNote() { movie->noteDue(); }
  } note{this};
  // The muted first pass has no use for a movie that decodes off the screen, so it goes straight
  // to the second pass.
  if (passes_ == 2 && (!deferred_ || (decode && !screen))) {
    restart(true);
    return;
  }
  if (ilv_) {
    // Above 0 pulls the due time to a frame before now or before the old due time, 0 pushes it a
    // frame later, and a negative value leaves it. With now at 500000, due at 520000 and 40000 a
    // frame, the results are 460000, 560000 and 520000.
    const int dry = ilv_->takeRanDry();
    const std::int64_t now = nowUs();
    if (dry > 0)
      dueUs_ = std::max<std::int64_t>(0, std::min(dueUs_, now) - frameDurationUs_);
    else if (dry == 0)
      dueUs_ = std::max(dueUs_, now) + frameDurationUs_;
  }
  if (!screen && nowUs() < dueUs_) {
    // The wait is used for reading ahead. That takes time itself, so the clock is looked at again
    // before giving up the pass.
    if (ilv_) ilv_->readAhead(false);
    if (nowUs() < dueUs_) return;
  }
  int advanced = 0;
  for (int turn = 0; turn < kMaxFramesPerCall; ++turn) {
    Callproc_runAll();
    // What runs in the call above may have stopped this movie, and its source would then be gone.
    if (!playing_) return;
    // Before the first picture frames are only counted, while their sounds and due times go on as
    // usual.
    if (frame_ < 0) {
      ++frame_;
    } else if (frame_ >= frameCount() - 1) {
      // The last frame stays up until the sounds have ended; only then does the play finish.
      if (anySlotPlaying()) break;
      lastPlayTime_ = nowUs() / 1000;
      playing_ = false;
      // Must come before restart, which drops the metered set and the spots the recording is made
      // from.
      finishRecording();
      restart(true);
      return;
    } else if (source_->skipPendingFrame() == 1) {
      // The source reported its pending frame as skipped, so the frame is counted without decoding
      // into the bitmap.
      ++frame_;
    } else {
      if (screen)
        pending_ = 0;
      else if (bitmap_)
        bitmap_->raiseVersion();
      // frame_ stays where it is: the frame counts only when a later call decodes it.
      if (!decode) {
        ++pending_;
        advanced = 1;
        break;
      }
      Pict* target = bitmap_ ? bitmap_->ownPicture() : nullptr;
      // Holds a reference to the picture while it is decoded into.
      RefPtr<Pict> shown;
      if (bitmap_) {
        bitmap_->picture(shown);
        target = shown.get();
      }
      const std::int16_t status =
          source_->nextFrame(target, at, base, bitmap_ ? bitmap_->changedRects() : nullptr);
      pending_ = 0;
      if (status != 0) {
        // the play ends at the last good frame; the damage is said
        sayUnreadable(status);
        playing_ = false;
        decodeFailed_ = true;
        break;
      }
      ++frame_;
    }
    // Time spent starting sounds is added to the due time, so a slow open does not count as
    // lateness: 30 ms with a 40000 microsecond frame moves it by 70000.
    const std::uint32_t before = Timer_now();
    startSpots(frame_);
    dueUs_ += std::int64_t{Timer_now() - before} * 1000 + frameDurationUs_;
    ++advanced;
    // Without catch-up one call moves one frame. With it the loop goes on until the due time lies
    // ahead again or the interleaved reader has dropped data.
    if (!catchUp_) break;
    if (nowUs() < dueUs_ || (ilv_ && ilv_->droppedData())) break;
  }
  // Frames beyond the first in one call were never shown on their own: three in a call add 2 to
  // the count.
  if (advanced > 1)
    dropped_ = Clamp32(std::int64_t{dropped_} + advanced - 1);
  else if (advanced == 1 && passes_ == 2)
    restart(true);
}

// Starts the sounds set for exactly this frame, one in each free slot. A spot that finds no slot
// or fails to start is passed over and not tried again later.
void Movie::startSpots(std::int32_t frame) {
  for (Spot& s : spots_) {
    if (s.frame != frame) continue;
    int free = -1;
    for (int k = 0; k < kSlots && free < 0; ++k) {
      // Status 2 is a sound that has ended; its slot is freed here, on looking for room.
      if (slots_[k] && slots_[k]->status() == 2) slots_[k] = nullptr;
      if (!slots_[k]) free = k;
    }
    if (free < 0) continue;  // four sounds already play
    RefPtr<ActiveSound> sound;
    if (ilv_) {
      // After dropped data the sound's stream is not started.
      if (ilv_->droppedData()) continue;
      sound = new ActiveSound(ilv_->subStream(s.stream), s.muted);
    } else if (metered_) {
      // The sound's reads go into the same plan as the frames, which is how they get their place
      // in the interleaved file.
      sound = new ActiveSound(metered_->open(s.name.c_str(), 1), s.muted);
    } else {
      sound = new ActiveSound(s.name.c_str(), false);
      sound->setMuted(s.muted);
    }
    // the engine clears a first sound's muted flag when it starts the
    // output, so a muted track also plays at no volume
    if (s.muted) sound->setVolume(0);
    slots_[free] = sound;
    if (sound->play(false) != 0) {
      slots_[free] = nullptr;
      continue;
    }
    // The first sound of a deferred movie that starts after its first frame is held by pausing the
    // output, until giveBackWaveOut releases it.
    if (soundsStarted_++ == 0 && deferred_ && mode_ == 0 && frame > firstFrame_) {
      WaveOut_Pause();
      pausedWave_ = true;
      undrawnPasses_ = 0;
    }
  }
}

// Drops ended sounds on the way and stops at the first one still playing.
bool Movie::anySlotPlaying() {
  for (RefPtr<ActiveSound>& s : slots_) {
    if (s && s->status() == 2) s = nullptr;
    if (s) return true;
  }
  return false;
}

void Movie::releaseSlots() {
  for (RefPtr<ActiveSound>& s : slots_) {
    if (s) s->stop(true);
    s = nullptr;
  }
}

void Movie::giveBackWaveOut() {
  // The flag makes this answer one pause with one resume, so it can be called from several places.
  if (!pausedWave_) return;
  pausedWave_ = false;
  WaveOut_Resume();
}

// Gathers the settings and spots for the file's description, checks the rates, then writes either
// the interleaved file or the report, not both.
void Movie::finishRecording() {
  if (!metered_ || (!buildInterleaved_ && !recordReport_)) return;
  MovieRecording r;
  r.frameDurationUs = frameDurationUs_;
  r.intervalMs = intervalMs_;
  r.peakLimit = peakLimit_;
  r.averageLimit = averageLimit_;
  r.valueA = valueA_;
  r.dataRate = dataRate_;
  for (const Spot& s : spots_) {
    r.spotFrames.push_back(s.frame);
    // The name as written in the list, not the one resolved against its folder.
    r.spotNames.push_back(s.listName);
  }
  r.frameFile = frameFile_;
  Movie_checkDataRates(*metered_, r);
  if (buildInterleaved_) {
    // a failed build is logged by the writer; the movie stays a list
    if (Movie_writeInterleaved(*metered_, fileName_, r) && fellBack_) {
      // With the file built, the fallback is over: the next load opens the interleaved file, and
      // restart finds nothing to undo.
      buildInterleaved_ = false;
      interleaved_ = true;
      fellBack_ = false;
    }
  } else {
    DataRateReport_write(*metered_, Movie_nameWithExtension(fileName_, "mvd").c_str());
  }
}

// Closes what is open and uses up one pass. With again set, the movie goes back to its start and
// loads at once if a pass is left; without it the movie is just let go. Source and sounds are
// released before the metered set and the interleaved reader, because they read through streams
// that belong to those.
void Movie::restart(bool again) {
  source_ = nullptr;
  if (passes_ > 0) --passes_;
  // Between two passes the bitmap stays, so whoever shows it keeps the same one.
  if ((passes_ == 0 || !again) && bitmap_) {
    bitmap_->detach();
    bitmap_ = nullptr;
  }
  releaseSlots();
  giveBackWaveOut();
  metered_ = nullptr;
  spots_.clear();
  if (ilv_) {
    ilv_ = nullptr;
    if (s_interleavedOwner == this) s_interleavedOwner = nullptr;
  }
  if (fellBack_) {
    // the next play looks for the ".mvi" again
    fellBack_ = false;
    buildInterleaved_ = false;
  }
  if (!again) {
    playing_ = false;
    countdown_ = 0;
    return;
  }
  const ProfileScope profile("Restarting movie");
  playing_ = false;
  countdown_ = 0;
  pending_ = 0;
  frame_ = 0;
  dueUs_ = 0;
  soundsStarted_ = 0;
  undrawnPasses_ = 0;
  // From 2 passes one is left and the movie loads again; from 1 none is, and it stays closed until
  // the next start.
  if (passes_ > 0) markToStart();
}

void Movie::stop() {
  // Limits the count to one, so that restart does not go on to a second pass after a stop.
  passes_ = std::min(passes_, 1);
  restart(true);
}

void Movie::resetAll() {
  for (Movie* m = s_first; m; m = m->next_) {
    if (!m->loaded()) continue;
    m->releaseSlots();
    // With one pass, restart counts down to 0 and does not load the movie again. It stays in the
    // list and can be started later.
    m->passes_ = 1;
    m->restart(true);
  }
}

void Movie::resetForTesting() {
  // the pool is about to go without running its objects' destructors
  for (Movie* m = s_first; m; m = m->next_) {
    m->restart(false);
    // Swapping with an empty vector frees the memory, where clear() would keep it; no destructor
    // will do so later.
    std::vector<Spot>().swap(m->spots_);
    std::string().swap(m->fileName_);
    std::string().swap(m->frameFile_);
  }
  s_first = nullptr;
  s_interleavedOwner = nullptr;
  s_doublePass = false;
}

void Movie_resetForTesting() { Movie::resetForTesting(); }

bool Movie::setSoundtrackMuted(std::int32_t n, bool muted) {
  // The spots exist only once loaded.
  load();
  if (n < 1 || static_cast<std::size_t>(n) > spots_.size()) {
    Engine_setCurrentMessage("No such soundtrack in movie.");
    return false;
  }
  // n counts from 1. The flag is read when a sound starts, so one already playing goes on as it
  // was.
  spots_[static_cast<std::size_t>(n - 1)].muted = muted;
  return true;
}

// ---- properties and states ------------------------------------------------------------

namespace {

// Must name the same ids as the switch in getBuiltinProperty; an id missing here goes to the base
// class and never reaches its case there.
bool IsMovieProperty(std::int16_t id) {
  using namespace movieid;
  switch (id) {
    case kCurrentFrame:
    case kFrameCount:
    case kBitmap:
    case kFrameDuration:
    case kDroppedFrames:
    case kSpotCount:
    case kInterval:
    case kPeakLimit:
    case kAverageLimit:
    case kValueA:
    case kDataRate:
    case kWidth:
    case kHeight:
    case kSize:
    case kLastPlayTime:
    case kFileName:
      return true;
    default:
      return false;
  }
}

void SetMovieProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  // An owner that is not a movie is passed over.
  if (auto* movie = dynamic_cast<Movie*>(static_cast<Thing*>(owner))) movie->setProperty(nameId, value);
}

}  // namespace

Entry* Movie::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (IsMovieProperty(nameId)) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

// Builds a fresh value for the property. The settable ones carry SetMovieProperty as their
// routine, the others the constant one. Counts, sizes and the bitmap load the movie first, so
// asking for them can end in the fatal error of a failed load.
Entry* Movie::getBuiltinProperty(std::int16_t nameId) {
  using namespace movieid;
  RefPtr<Thing> v;
  BuiltinRoutine routine = &Builtins_ConstantRoutine;
  switch (nameId) {
    case kCurrentFrame:
      v = NumberValue_NewInteger(currentFrameNumber());
      break;
    case kFrameCount:
      load();
      v = NumberValue_NewInteger(frameCount());
      break;
    case kBitmap:
      load();
      if (bitmap_) v = BitmapValue_New(bitmap_.get());
      break;
    case kFrameDuration:
      v = NewDuration(double(frameDurationUs_) / 1000.0);
      routine = &SetMovieProperty;
      break;
    case kDroppedFrames:
      v = NumberValue_NewInteger(dropped_);
      break;
    case kSpotCount:
      load();
      v = NumberValue_NewInteger(Clamp32(std::int64_t(spots_.size())));
      break;
    case kInterval:
      v = NewDuration(double(intervalMs_));
      routine = &SetMovieProperty;
      break;
    case kPeakLimit:
      v = NumberValue_NewInteger(Clamp32(peakLimit_));
      routine = &SetMovieProperty;
      break;
    case kAverageLimit:
      v = NumberValue_NewInteger(Clamp32(averageLimit_));
      routine = &SetMovieProperty;
      break;
    case kValueA:
      v = NumberValue_NewInteger(Clamp32(valueA_));
      break;
    case kDataRate:
      v = NumberValue_NewInteger(Clamp32(dataRate_));
      break;
    case kWidth:
    case kHeight:
    case kSize: {
      load();
      const PictPoint size = source_ ? source_->frameSize() : PictPoint{};
      // The coordinate takes its numbers times 256: a width of 320 is passed as 81920.
      if (nameId == kSize)
        v = Coordinate2D_New(size.x * 256, size.y * 256);
      else
        v = NumberValue_NewInteger(nameId == kWidth ? size.x : size.y);
      break;
    }
    case kLastPlayTime:
      v = NumberValue_NewInteger(Clamp32(lastPlayTime_));
      break;
    case kFileName:
      v = ScriptText_new(fileName_.c_str());
      break;
    default:
      return ThingValue::getBuiltinProperty(nameId);
  }
  // Reached without a value when there is no bitmap to show, for example.
  if (!v) return ThingValue::getBuiltinProperty(nameId);
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void Movie::setProperty(std::int16_t nameId, RefObject* value) {
  auto* q = dynamic_cast<Quantity*>(static_cast<Thing*>(value));
  if (!q) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  switch (nameId) {
    case movieid::kFrameDuration:
      // the sounds of an interleaved file and a recording are laid out on
      // the frame times
      if ((interleaved_ && loaded() && !spots_.empty()) || (playing() && buildInterleaved_)) return;
      // A duration of 0 counts as not set, so the next load takes the file's own again.
      frameDurationUs_ = DurationUs(q->real());
      break;
    case movieid::kInterval:
      // Never below 1 ms: 0 and negative values become 1.
      intervalMs_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(q->integer(), 1, INT32_MAX));
      break;
    case movieid::kPeakLimit:
      peakLimit_ = q->integer();
      break;
    case movieid::kAverageLimit:
      averageLimit_ = q->integer();
      break;
    default:
      break;
  }
}

int Movie::stateValueMode(int mode, std::int16_t nameId) {
  using namespace movieid;
  // Modes 0 and 1 change a flag, and mode 3 asks for it; -1 is the answer to a change that is
  // refused.
  const bool set = mode == 0 || mode == 1;
  switch (nameId) {
    case kRecordReport:
    case kBuildInterleaved: {
      bool& flag = nameId == kRecordReport ? recordReport_ : buildInterleaved_;
      const bool other = nameId == kRecordReport ? buildInterleaved_ : recordReport_;
      // Report and build exclude each other, and neither can change once loaded, since loading
      // decides whether the reads are recorded. An interleaved movie also refuses mode 1.
      if (set && (loaded() || (mode == 1 && interleaved_) || other)) return -1;
      return StateValue_ApplyToFlag(mode, &flag);
    }
    case kMirrorOnCd:
      // The flag is handed to the interleaved reader when it is opened, so it has to be settled
      // before loading.
      if (set && (!interleaved_ || loaded())) return -1;
      return StateValue_ApplyToFlag(mode, &mirrorOnCd_);
    case kDeferred: {
      const int r = StateValue_ApplyToFlag(mode, &deferred_);
      // Remembers that a script chose, which stops load from turning deferral off for a movie
      // without sounds.
      if (set) deferredSet_ = true;
      return r;
    }
    case kCatchUp:
      return StateValue_ApplyToFlag(mode, &catchUp_);
    case kPlaying:
      return mode == 3 ? int(playing()) : -1;
    case kInterleaved:
      return mode == 3 ? int(interleaved_) : -1;
    default:
      return ThingValue::stateValueMode(mode, nameId);
  }
}

void Movie::describe(std::ostream& out, int indent) {
  out << className() << " of " << fileName_;
  describeBody(out, indent);
}

Thing* Movie::copy() { return new Movie(*this); }

// A movie equals no other value, not even itself.
bool Movie::sameValue(Thing*) { return false; }

Thing* Movie_fileLoader(const char* path) { return new Movie(path ? path : ""); }

RefObject* Movie_readData(DataBlock* block) {
  if (!block) return nullptr;
  return new Movie(DataBlock_ReadPath(block));
}

// ---- the player -----------------------------------------------------------------------

MoviePlayer::MoviePlayer(Movie* movie) : Player(Types_moviePlayer()), movie_(movie) {}
// The copied player refers to the same movie and does not make a second one.
MoviePlayer::MoviePlayer(const MoviePlayer& other) : Player(other), movie_(other.movie_) {}
MoviePlayer::~MoviePlayer() = default;

void MoviePlayer::start() {
  if (movie_) movie_->markToStart();
  Player::start();
}

// Gives the movie one pass and reports waiting while it plays. Once it does not, by its end or a
// frame that could not be read, the player stops itself and reports finished.
int MoviePlayer::play() {
  if (movie_) {
    movie_->playerPass();
    if (movie_->playing()) return kWaiting;
  }
  stop();
  return kFinished;
}

void MoviePlayer::stop() {
  // Stopping may drop the last outside reference; this one keeps the player alive until the end of
  // the call.
  RefPtr<MoviePlayer> self(this);
  if (movie_) movie_->stop();
  Player::stop();
}

void MoviePlayer::pause() {
  // An unloaded movie leaves the shared output alone; resume has the same test, so the two match.
  if (movie_ && movie_->loaded()) WaveOut_Pause();
  Player::pause();
}

void MoviePlayer::resume() {
  if (movie_ && movie_->loaded()) WaveOut_Resume();
  Player::resume();
}

Thing* MoviePlayer::copy() { return new MoviePlayer(*this); }
