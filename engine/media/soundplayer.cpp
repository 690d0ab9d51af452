/*
 * Plays sounds for scripts, at once or at a due time. The natives build a player and may schedule
 * it; the scheduler keeps such players in order of due time, and its poll starts those that are
 * due. Starting fills the segments of the sound's ActiveSound and plays it, each later play()
 * checks whether it still runs, and stop() drops it and empties the player's scheduler nodes. The
 * ActiveSound belongs to the Sound, so players of the same Sound share it and stopping one stops
 * it for the others. The scheduler list and the segment limit are shared by the whole file.
 */
#include "engine/media/soundplayer.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/settings.h"
#include "engine/media/waveout.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/timevalue.h"
#include "platform/clock.h"

const TypeRecord* Types_soundPlayer() { return EngineType<"SoundPlayer">(); }

namespace {

constexpr int kDefaultMaxSegments = 1000;

int g_maxSegments = 0;  // 0: not read yet

// Reads the setting once and keeps it. Text that atoi turns into zero or a negative number gives
// 1000, so the setting cannot switch the limit off.
int MaxSoundSegments() {
  if (g_maxSegments == 0) {
    const int v = std::atoi(IniSect_read("MaxSoundSegments"));
    g_maxSegments = v > 0 ? v : kDefaultMaxSegments;
  }
  return g_maxSegments;
}

}  // namespace

// Splits a window that runs past the sound's end into a first span and repeats from 0, each
// carrying the time still left. Offset 500 and duration 2500 on a 1000 ms sound give {500, 2500},
// {0, 2000} and {0, 1000}. When looping, the window is followed by one span of the whole sound.
std::vector<SoundSpan> SoundPlayer_wrapSpans(std::int32_t offsetMs, std::int32_t durationMs,
                                             std::int64_t soundMs, bool looping, int limit) {
  std::vector<SoundSpan> spans{{offsetMs, durationMs, true}};
  const auto d = std::int32_t(std::clamp<std::int64_t>(soundMs, 0, INT32_MAX));
  if (looping) {
    spans.push_back({0, d, false});
    return spans;
  }
  // a sound of no length would wrap for ever
  if (d <= 0) return spans;
  // The sum is made in 64 bits because two large 32-bit values could overflow. A window that ends
  // within the sound never enters the loop and stays a single span.
  std::int64_t rest = std::int64_t(offsetMs) + durationMs;
  int n = 1;
  while (rest > d) {
    rest -= d;
    ++n;
    spans.push_back({0, std::int32_t(rest), false});
    // Bounds the list when a short sound meets a long window: 10 ms repeated over an hour would
    // otherwise need some 360000 spans.
    if (n > limit) {
      ZulLog_write("Too many segments for wrapped player: using only " + std::to_string(limit) + "\n");
      break;
    }
  }
  return spans;
}

// An empty result means that the code has no text for scripts; start() then only logs the number
// and stops the player.
std::string SoundPlayer_startErrorText(int result, const std::string& fileName) {
  const char* text = nullptr;
  switch (result) {
    case 1:
      text = "Error opening Sound file";
      break;
    case 2:
      text = "Error reading from file while playing";
      break;
    case 4:
      text = "Out of memory playing Sound file";
      break;
    case 6:
      text = "Invalid or unsupported Sound file format:";
      break;
    case 8:
      text = "Internal Sound module error playing";
      break;
    case 9:
      text =
          "Support for this kind of compressed sound is not available in this version: the sound cannot be "
          "played";
      break;
    case 16:
      text = "Sound driver error (see zul.log) playing";
      break;
    default:
      return "";
  }
  return std::string(text) + " -- File: " + fileName;
}

// ---- SoundPlayer --------------------------------------------------------------------

SoundPlayer::SoundPlayer(Sound* sound) : Player(Types_soundPlayer()), sound_(sound) {}

// The copy shares the Sound, and with it the ActiveSound. It takes over the due time but is not
// entered in the scheduler.
SoundPlayer::SoundPlayer(const SoundPlayer& other)
    : Player(other),
      sound_(other.sound_),
      due_(other.due_),
      durationMs_(other.durationMs_),
      offsetMs_(other.offsetMs_),
      looping_(other.looping_),
      wrapping_(other.wrapping_),
      immediate_(other.immediate_) {}

SoundPlayer::~SoundPlayer() = default;

// A negative wait becomes due time 0, which sorts before all others. Longer waits are capped at
// INT32_MAX, because the scheduler compares times by their signed 32-bit difference.
void SoundPlayer::scheduleIn(std::int64_t ms) {
  due_ = ms < 0 ? 0 : std::uint32_t(Timer_now() + std::uint32_t(std::min<std::int64_t>(ms, INT32_MAX)));
  // 0 means "now": a time that lands on it moves on by one millisecond
  if (ms >= 0 && due_ == 0) due_ = 1;
  // The due time has to be set before this call, which sorts by it. The poll that follows may run
  // start() before scheduleIn returns, so the caller should hold its own reference and look for a
  // current message afterwards.
  SoundScheduler_add(this);
  SoundScheduler_poll();
}

// Turns the clock time into a wait from now; a time already past gives a negative wait, which
// scheduleIn treats as due at once.
void SoundPlayer::scheduleAt(const TimeValue& time) {
  RefPtr<TimeValue> now(TimeValue_Now());
  scheduleIn(std::int64_t(TimeValue::differenceMs(time, *now)));
}

// Loads the window into the ActiveSound, which must already exist. With restart it also plays it;
// without, it only refreshes the looping flag and the segments.
int SoundPlayer::begin(bool restart) {
  ActiveSound* active = sound_ ? sound_->existingActiveSound() : nullptr;
  DIAG_ASSERT(active != nullptr, "asndplay");
  active->setLooping(looping());
  // Status 1 means still playing, as play() reads it too. The looping flag was set just above, so
  // a running sound takes that change while its segments stay as they are.
  if (active->status() == 1) return 0;
  active->clearSegments();
  if (!wrapping()) {
    const int r = active->setSegment(offsetMs_, durationMs_);
    if (!restart) return r;
    return active->play(looping());
  }
  const std::int64_t d = active->durationMs();
  // Without a known length there is nothing to wrap by, so nothing is played; start() takes the 0
  // as success.
  if (d == ActiveSound::kNoDuration) return 0;
  for (const SoundSpan& s : SoundPlayer_wrapSpans(offsetMs_, durationMs_, d, looping(), MaxSoundSegments()))
    active->addSegment(s.startMs, s.durationMs, s.playOnce);
  if (restart) {
    if (SndFile* reader = active->reader()) reader->rewind();
    return active->play(looping());
  }
  active->addSegment(0, 0, false);
  return 0;
}

void SoundPlayer::start() {
  Player::start();
  if (!sound_) return;
  // activeSound() creates the object that begin() asserts on, so it has to come first. The
  // immediate flag is set before begin() so that it is in place when playing starts.
  ActiveSound* active = sound_->activeSound();
  active->setImmediate(immediate());
  const int r = begin(true);
  switch (r) {
    case 0:
      return;
    // These results end the player without a message, so a script goes on when the sound cannot be
    // played now.
    case kWaveUnavailable:
    case kWaveFormatDiffers:
    case kWaveTableFull:
    case 15:
    case kWaveBusy:
      stop();
      return;
    default:
      break;
  }
  if (r == kWaveOpenFailed) ZulLog_write("Internal Sound Driver error #0\n");
  // A result with a text becomes the current message, which NewPlayer and PlayAndWait check after
  // starting a player.
  const std::string text = SoundPlayer_startErrorText(r, sound_->fileName());
  if (!text.empty()) {
    Engine_setCurrentMessage(text);
    return;
  }
  ZulLog_write("Error " + std::to_string(r) + " when starting sound file " + sound_->fileName() + "\n");
  stop();
}

int SoundPlayer::play() {
  if (!sound_) {
    stop();
    return kFinished;
  }
  // While the status is 1 the player keeps waiting; with any other status it stops itself and
  // reports that it is finished.
  if (sound_->activeSound()->status() == 1) return kWaiting;
  stop();
  return kFinished;
}

void SoundPlayer::stop() {
  // the scheduler may hold the last count
  RefPtr<SoundPlayer> self(this);
  // Uses the existing ActiveSound, so stopping a player that never started does not create one.
  // Dropping it makes the next start build a new one.
  if (sound_) {
    if (ActiveSound* active = sound_->existingActiveSound()) {
      active->stop(false);
      sound_->dropActiveSound();
    }
  }
  // A player stopped before its due time is taken out here, so the poll will not start it later.
  SoundScheduler_remove(this);
  Player::stop();
}

// Only sets the message: the base class is not called, so the player's state does not change.
void SoundPlayer::pause() {
  Engine_setCurrentMessage("Error: soundPlayer's cannot be paused -- File: " +
                           (sound_ ? sound_->fileName() : ""));
}

void SoundPlayer::resume() {
  Engine_setCurrentMessage("Error: soundPlayer's cannot be resumed -- File: " +
                           (sound_ ? sound_->fileName() : ""));
}

void SoundPlayer_describePlayState(const Player& player, std::ostream& out, int indent) {
  if (player.has(Player::kInPlayList)) {
    Describe_Indent(out, indent + 4);
    // Stopped is tested before paused, so a player with both flags is shown as finished. Outside a
    // play list only the finished state is written.
    out << (player.has(Player::kStopped)  ? "is FINISHED\n"
            : player.has(Player::kPaused) ? "is PAUSED\n"
                                          : "is RUNNING\n");
  } else if (player.has(Player::kStopped)) {
    Describe_Indent(out, indent + 4);
    out << "is FINISHED\n";
  }
}

void SoundPlayer::describe(std::ostream& out, int indent) {
  out << className();
  describeState(out, indent);
  out << " {\n";
  SoundPlayer_describePlayState(*this, out, indent);
  const std::pair<bool, const char*> flags[] = {
      {looping(), "is LOOPING\n"}, {wrapping(), "is WRAPPING\n"}, {immediate(), "is IMMEDIATE\n"}};
  for (const auto& [on, text] : flags) {
    if (!on) continue;
    Describe_Indent(out, indent + 4);
    out << text;
  }
  if (sound_) {
    Describe_Indent(out, indent + 4);
    sound_->describe(out, indent + 4);
    out << "\n";
  }
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

int SoundPlayer::stateValueMode(int mode, std::int16_t nameId) {
  std::int32_t* field = nullptr;
  // Looping has a fixed id, while the other two are looked up and are 0 until the tables are
  // bound. The test against 0 keeps a name id of 0 from matching them.
  if (nameId == kSoundLoopingId)
    field = &looping_;
  else if (nameId != 0 && nameId == SoundIds_wrapping())
    field = &wrapping_;
  else if (nameId != 0 && nameId == SoundIds_immediate())
    field = &immediate_;
  if (!field) return Player::stateValueMode(mode, nameId);
  bool flag = *field != 0;
  const int r = StateValue_ApplyToFlag(mode, &flag);
  *field = flag ? 1 : 0;
  // A player that has not started has no ActiveSound to tell; start() hands the stored flag over
  // later.
  if (field == &immediate_ && sound_ && sound_->existingActiveSound())
    sound_->existingActiveSound()->setImmediate(flag);
  // a running player takes a new looping at once, without starting over
  if (field == &looping_ && (mode == 0 || mode == 1) && has(kInPlayList) && sound_ &&
      sound_->existingActiveSound())
    begin(false);
  return r;
}

namespace {

void SetPlayerWindow(RefObject* owner, std::int16_t nameId, RefObject* value) {
  auto* player = dynamic_cast<SoundPlayer*>(static_cast<Thing*>(owner));
  auto* q = dynamic_cast<Quantity*>(static_cast<Thing*>(value));
  // Anything but a quantity sets the message and leaves the window alone. Otherwise one half is
  // replaced and the other is passed back as it was.
  if (!q) {
    Engine_setCurrentMessage("must be a duration");
    return;
  }
  if (!player) return;
  if (nameId == kSoundDurationId)
    player->setWindow(player->offsetMs(), q->integer());
  else
    player->setWindow(q->integer(), player->durationMs());
}

bool IsPlayerProperty(std::int16_t nameId) {
  return nameId == kSoundDurationId ||
         (nameId != 0 && (nameId == SoundIds_sound() || nameId == SoundIds_offset()));
}

}  // namespace

Entry* SoundPlayer::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // The built-in names are tried first, so the Player lookup cannot answer for them.
  if (IsPlayerProperty(nameId)) return getBuiltinProperty(nameId);
  return Player::getMember(nameId, typeNumber);
}

Entry* SoundPlayer::getBuiltinProperty(std::int16_t nameId) {
  if (!IsPlayerProperty(nameId)) return Player::getBuiltinProperty(nameId);
  if (nameId == SoundIds_sound()) {
    if (!sound_) return Player::getBuiltinProperty(nameId);
    // the sound stays where the script holds it
    return Values_ShownProperty(this, nameId, sound_.get(), &Builtins_ConstantRoutine);
  }
  const std::int32_t ms = nameId == kSoundDurationId ? durationMs_ : offsetMs_;
  // The quantity is made anew for each request, so SetPlayerWindow is passed along to carry a
  // change back into the player.
  RefPtr<Thing> v(UnitQuantity_NewReal(QuantityKind::kDuration, double(ms)));
  return Values_FreshProperty(this, nameId, v.get(), &SetPlayerWindow);
}

Thing* SoundPlayer::copy() { return new SoundPlayer(*this); }

// ---- SoundScheduler -----------------------------------------------------------------

namespace {

// The timed players in order of due time, each kept; a removed player
// leaves an empty node that is dropped when it comes up.
std::vector<Kept<SoundPlayer>>& Nodes() {
  static std::vector<Kept<SoundPlayer>> nodes;
  return nodes;
}

// Whether a due time is later than now (0 is always due).
bool Later(std::uint32_t due, std::uint32_t now) { return due != 0 && std::int32_t(due - now) > 0; }

// Whether `a` comes strictly before `b`.
bool Earlier(std::uint32_t a, std::uint32_t b) {
  // Time 0 comes before every other time but not before another 0.
  if (a == 0) return b != 0;
  if (b == 0) return false;
  // The signed difference keeps the order when the millisecond counter wraps: 0xFFFFFFF0 against
  // 0x10 gives -32, so the first is earlier.
  return std::int32_t(a - b) < 0;
}

}  // namespace

void SoundScheduler_add(SoundPlayer* player) {
  if (!player) return;
  auto& nodes = Nodes();
  // The poll is registered only while there are nodes: the first one adds it, and the poll removes
  // it when it takes the last.
  if (nodes.empty()) Callproc_add(&SoundScheduler_poll, "SoundScheduler");
  // before the first node whose player is not due earlier: among equal
  // times the newest comes first
  auto at = nodes.begin();
  while (at != nodes.end() && (!*at || Earlier((*at)->dueTime(), player->dueTime()))) ++at;
  nodes.insert(at, Kept<SoundPlayer>(player));
}

// Empties every node of the player, since adding does not check for duplicates. The nodes stay in
// the list and still count in SoundScheduler_count.
void SoundScheduler_remove(SoundPlayer* player) {
  for (Kept<SoundPlayer>& p : Nodes())
    if (p.get() == player) p.release();
}

int SoundScheduler_poll() {
  auto& nodes = Nodes();
  const std::uint32_t now = Timer_now();
  while (!nodes.empty()) {
    SoundPlayer* p = nodes.front().get();
    if (p && Later(p->dueTime(), now)) break;
    // The reference is moved out before the erase so that the player outlives its own start().
    // That call may add or empty nodes, so the loop looks at the front afresh each time and keeps
    // no iterator.
    const Kept<SoundPlayer> hold(std::move(nodes.front()));
    nodes.erase(nodes.begin());
    // This comes before start(), so a player scheduled from within it finds the list empty and
    // registers the poll again.
    if (nodes.empty()) Callproc_remove(&SoundScheduler_poll);
    if (!p) continue;
    p->start();
  }
  // the next sound to start
  if (!nodes.empty() && nodes.front().get()) plat::NoteDueAt(nodes.front()->dueTime());
  return 1;
}

int SoundScheduler_count() { return int(Nodes().size()); }

void SoundScheduler_resetForTesting() {
  Nodes().clear();
  Callproc_remove(&SoundScheduler_poll);
  g_maxSegments = 0;
}

// ---- natives ------------------------------------------------------------------------

namespace {

bool IntOperand(int k, std::int32_t* out) { return ValueStack_IntegerOperand(k, out); }

enum class When { kNow, kAt, kAfter };

// SoundPlayer_new...: (sound[, time or ms][, offset][, duration]).
std::uint8_t NewPlayer(ExecutionContext* context, When when, bool hasOffset, bool hasDuration, bool named) {
  // Operands count from the top: with time, offset and duration n is 4, so sound 3, time 2, offset
  // 1, duration 0. Reading the offset at 1 relies on a duration being above it, so no form may
  // have an offset alone.
  const int n = 1 + int(when != When::kNow) + int(hasOffset) + int(hasDuration);
  Sound* sound = ValueStack_Operand<Sound>(n - 1, Types_sound());
  if (!sound) return 0;
  std::int32_t offset = 0;
  std::int32_t duration = 0;
  if (hasDuration && !IntOperand(0, &duration)) return 0;
  if (hasOffset && !IntOperand(1, &offset)) return 0;
  const TimeValue* time = nullptr;
  std::int32_t after = 0;
  if (when == When::kAt) {
    time = ValueStack_Operand<TimeValue>(n - 2, Types_time());
    if (!time) return 0;
  } else if (when == When::kAfter && !IntOperand(n - 2, &after)) {
    return 0;
  }
  RefPtr<SoundPlayer> player(new SoundPlayer(sound));
  // The window is set before scheduling, because a player that is already due starts inside that
  // call. With kNow nothing is scheduled and the player is returned unstarted.
  player->setWindow(offset, duration);
  if (time)
    player->scheduleAt(*time);
  else if (when == When::kAfter)
    player->scheduleIn(after);
  // Catches both a scheduling failure and a failed immediate start, while the operands are still
  // on the stack.
  if (Engine_currentMessage) return 0;
  for (int k = 1; k < n; ++k) ValueStack_Drop();
  return named ? ValueStack_ReplaceTopNamed(context, player.get()) : ValueStack_ReplaceTop(player.get());
}

template <When WhenMade, bool HasOffset, bool HasDuration, bool Named>
std::uint8_t PlayerNative(ExecutionContext* context) {
  return NewPlayer(context, WhenMade, HasOffset, HasDuration, Named);
}

std::uint8_t PlayAndWait(ExecutionContext* context) {
  Sound* sound = ValueStack_Operand<Sound>(0, Types_sound());
  if (!sound) return 0;
  RefPtr<SoundPlayer> player(new SoundPlayer(sound));
  Player::waitFor(context->player(), player.get());
  player->start();
  if (Engine_currentMessage) {
    // The text is copied before the message is cleared. The sound's operand has not been dropped
    // yet, so its file name can still be read.
    const std::string text = Engine_currentMessage;
    Engine_clearCurrentMessage();
    Errors_FatalWithDetail(text.c_str(), sound->fileName().c_str());
  }
  return context->returnTopYield();
}

std::uint8_t SetMasterVolume(ExecutionContext* context) {
  std::int32_t v = 0;
  if (!IntOperand(0, &v)) return 0;
  WaveOut_SetMasterVolume(v);
  return context->returnNothingPop1();
}

std::uint8_t MasterVolume(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(WaveOut_MasterVolume()));
  return ValueStack_PushObject(n.get());
}

std::uint8_t SetMusicAdjustment(ExecutionContext* context) {
  std::int32_t v = 0;
  if (!IntOperand(0, &v)) return 0;
  WaveOut_SetMusicAdjustment(v);
  return context->returnNothingPop1();
}

std::uint8_t MusicAdjustment(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewInteger(WaveOut_MusicAdjustment()));
  return ValueStack_PushObject(n.get());
}

// Takes no operand, so nothing is popped; the mode is fixed by the native's name when it is
// registered.
template <int Mode>
std::uint8_t SetChannels(ExecutionContext* context) {
  WaveOut_SetChannelMode(Mode);
  return context->returnNothing();
}

}  // namespace

void SoundPlayer_registerNatives() {
  Natives_add("Sound_playAndWait", &PlayAndWait);
  Natives_add("Sound_setMasterVolume", &SetMasterVolume);
  Natives_add("Sound_masterVolume", &MasterVolume);
  Natives_add("Sound_setMusicAdjustment", &SetMusicAdjustment);
  Natives_add("Sound_musicAdjustment", &MusicAdjustment);
  Natives_add("Sound_setChannelsAuto", &SetChannels<0>);
  Natives_add("Sound_setChannelsStereo", &SetChannels<2>);
  Natives_add("Sound_setChannelsMono", &SetChannels<1>);
  // In the names below, At and After choose the kind of time, From adds an offset, For a duration,
  // and Named picks the named result. These must agree with the template arguments, which set how
  // many operands are read.
  Natives_add("SoundPlayer_new", &PlayerNative<When::kNow, false, false, false>);
  Natives_add("SoundPlayer_newNamed", &PlayerNative<When::kNow, false, false, true>);
  Natives_add("SoundPlayer_newAt", &PlayerNative<When::kAt, false, false, false>);
  Natives_add("SoundPlayer_newAtNamed", &PlayerNative<When::kAt, false, false, true>);
  Natives_add("SoundPlayer_newAfter", &PlayerNative<When::kAfter, false, false, false>);
  Natives_add("SoundPlayer_newAfterNamed", &PlayerNative<When::kAfter, false, false, true>);
  Natives_add("SoundPlayer_newAtFor", &PlayerNative<When::kAt, false, true, false>);
  Natives_add("SoundPlayer_newAtForNamed", &PlayerNative<When::kAt, false, true, true>);
  Natives_add("SoundPlayer_newAfterFor", &PlayerNative<When::kAfter, false, true, false>);
  Natives_add("SoundPlayer_newAfterForNamed", &PlayerNative<When::kAfter, false, true, true>);
  Natives_add("SoundPlayer_newAtFromFor", &PlayerNative<When::kAt, true, true, false>);
  Natives_add("SoundPlayer_newAtFromForNamed", &PlayerNative<When::kAt, true, true, true>);
  Natives_add("SoundPlayer_newAfterFromFor", &PlayerNative<When::kAfter, true, true, false>);
  Natives_add("SoundPlayer_newAfterFromForNamed", &PlayerNative<When::kAfter, true, true, true>);
}
