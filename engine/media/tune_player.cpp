// The value Tune, the player TunePlayer and the tune natives.
#include <ostream>

#include "engine/display/vgawin.h"
#include "engine/foundation/errors.h"
#include "engine/media/tune.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"

namespace {

constexpr std::int16_t kTuneLengthId = -106;
constexpr std::int16_t kTunePositionId = -152;
constexpr std::int16_t kTuneFileNameId = -130;
constexpr std::int16_t kTuneLoopingId = -112;

// The milliseconds go in unconverted as the duration's real value. The caller takes ownership of
// the new object.
Thing* NewDuration(std::uint32_t ms) { return UnitQuantity_NewReal(QuantityKind::kDuration, double(ms)); }

}  // namespace

// ---- Tune ---------------------------------------------------------------------------

Tune::Tune(const std::string& fileName)
    : ThingValue(Types_tune()), handle_(new TuneHandle()), fileName_(fileName.c_str()) {}

// A copy names the same file but plays on its own.
Tune::Tune(const Tune& other)
    : ThingValue(other), handle_(new TuneHandle()), fileName_(other.fileName_.c_str()) {}

// Sends the three tune properties straight to getBuiltinProperty, ahead of the general lookup that
// other names get.
Entry* Tune::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kTuneLengthId || nameId == kTunePositionId || nameId == kTuneFileNameId)
    return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

// Length and position come from the engine by way of this tune's handle, so both read 0 while the
// tune is not the current one. The file name is the tune's own and can be read at any time.
Entry* Tune::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  switch (nameId) {
    case kTuneLengthId:
      v = RefPtr<Thing>(NewDuration(Tune_length(handle_.get())));
      break;
    case kTunePositionId:
      v = RefPtr<Thing>(NewDuration(Tune_position(handle_.get())));
      break;
    case kTuneFileNameId:
      v = RefPtr<Thing>(ScriptText_new(fileName_.c_str()));
      break;
    default:
      return ThingValue::getBuiltinProperty(nameId);
  }
  // The value was made for this one read, and v holds it until the property has been built.
  return Values_FreshProperty(this, nameId, v.get(), &Builtins_ConstantRoutine);
}

void Tune::describe(std::ostream& out, int indent) {
  out << className() << " of " << fileName_.c_str();
  describeBody(out, indent);
}

Thing* Tune::copy() { return new Tune(*this); }

// Answers false even for a tune compared with itself or with its copy, so equal file names do not
// make equal tunes.
bool Tune::sameValue(Thing*) { return false; }

// A null path becomes the empty name, because a std::string must not be built from a null pointer.
Thing* Tune_fileLoader(const char* path) { return new Tune(path ? path : ""); }

RefObject* Tune_readData(DataBlock* block) {
  if (!block) return nullptr;
  return new Tune(DataBlock_ReadPath(block));
}

// ---- TunePlayer -----------------------------------------------------------------------

TunePlayer::TunePlayer(Tune* tune) : Player(Types_tunePlayer()), tune_(tune) {}
// The copy shares the Tune and therefore its handle, unlike a copied Tune, which gets a handle of
// its own. Both players thus act on the same play in the engine.
TunePlayer::TunePlayer(const TunePlayer& other)
    : Player(other), tune_(other.tune_), looping_(other.looping_) {}
TunePlayer::~TunePlayer() = default;

// The silent results are the ones where the machine simply cannot make music, so a script runs on
// without it.
std::string TunePlayer_startErrorText(int result, const std::string& fileName) {
  switch (result) {
    case kTuneOk:
    case kTuneNoDevice:
    case kTunePortBusy:
      return "";
    case kTuneFileNotFound:
      return "Error opening Tune file (" + fileName + ")";
    case kTuneNoFile:
      return "Internal Tune module error processing";
    case kTuneNoWindow:
      return "Must have a window displayed to play a tune";
    case kTuneDriverError:
      // the file is named: a damaged tune file is the usual cause
      return "MIDI driver error processing (" + fileName + ")";
    default:
      return "Unknown Tune module error processing";
  }
}

// Names the file, gets a local copy, hands it to the engine and turns a failure into the current
// message. The method returns nothing, so callers such as PlayAndWait look at that message.
void TunePlayer::start() {
  Player::start();
  if (!tune_) return;
  const std::string name = Tune_withExtension(tune_->fileName(), Tune_fileExtension());
  // The tune keeps the changed name: with the extension ".mid", a tune "theme" reads "theme.mid"
  // afterwards. Starting it again gives the same name.
  tune_->setFileName(name);
  RefPtr<XfSingle> local(new XfSingle(name.c_str(), 0, 1, 0, -1));
  // The tune holds the local copy beyond this method, for as long as the sequencer may read the
  // file; stop() lets it go.
  tune_->setLocalCopy(local.get());
  TuneHandle* handle = tune_->handle();
  // When the local copy is not ready the plain name is used, and the trouble shows when the engine
  // tries to open it.
  handle->setFileName(local->result() == XfSingle::kReady ? local->name() : name);
  // Not from the start: if this handle is already current, its play goes on or resumes instead of
  // beginning again.
  const int r = Tune_play(handle, looping_, false);
  if (r == kTuneOk) return;
  // No device or a busy port ends the player at once without a message, so nothing waits for a
  // tune that will not sound.
  if (r == kTuneNoDevice || r == kTunePortBusy) {
    stop();
    return;
  }
  // nothing of a tune that failed stays open: the error may end the run
  tune_->setLocalCopy(nullptr);
  // a run without a window says why it has none, and how to run anyway
  if (r == kTuneNoWindow && !VgaWin_AbsentReason().empty()) {
    Engine_setCurrentMessage(TunePlayer_startErrorText(r, name), "-- " + VgaWin_AbsentReason());
    return;
  }
  Engine_setCurrentMessage(TunePlayer_startErrorText(r, name));
}

// Waits as long as the engine reports the tune playing, which covers the gap between two
// repetitions of a looping tune. Other answers, and a player without a tune, end it.
int TunePlayer::play() {
  if (tune_ && Tune_status(tune_->handle()) == kTunePlaying) return kWaiting;
  stop();
  return kFinished;
}

void TunePlayer::stop() {
  // Player::stop may release what holds this player, so it holds itself until the method is done.
  RefPtr<TunePlayer> self(this);
  if (tune_) {
    // The engine closes the file before the local copy is let go. If another tune has become
    // current this call does nothing to it.
    Tune_stop(tune_->handle(), false);
    tune_->setLocalCopy(nullptr);
  }
  Player::stop();
}

void TunePlayer::pause() {
  Tune_pause();
  Player::pause();
}

void TunePlayer::resume() {
  Tune_resume();
  Player::resume();
}

// Nested lines stand four columns deeper than the player. The closing brace gets no line end, so
// the caller finishes the line.
void TunePlayer::describe(std::ostream& out, int indent) {
  out << className();
  describeState(out, indent);
  out << " {\n";
  if (looping()) {
    Describe_Indent(out, indent + 4);
    out << "is LOOPING\n";
  }
  if (tune_) {
    Describe_Indent(out, indent + 4);
    tune_->describe(out, indent + 4);
    out << "\n";
  }
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

int TunePlayer::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kTuneLoopingId) return Player::stateValueMode(mode, nameId);
  // StateValue_ApplyToFlag works on a bool, so the stored integer is copied out and written back
  // as 0 or 1.
  bool flag = looping_ != 0;
  const int r = StateValue_ApplyToFlag(mode, &flag);
  looping_ = flag ? 1 : 0;
  // The engine reads the loop value from the handle when the end notice arrives. Passing it on
  // here lets a tune that is already playing follow the change at its next end.
  if ((mode == 0 || mode == 1) && tune_) Tune_setLoop(tune_->handle(), looping_);
  return r;
}

Entry* TunePlayer::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  // Id 0 is excluded so that it cannot match should SoundIds_tune() itself be 0.
  if (nameId != 0 && nameId == SoundIds_tune()) return getBuiltinProperty(nameId);
  return Player::getMember(nameId, typeNumber);
}

Entry* TunePlayer::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == 0 || nameId != SoundIds_tune() || !tune_) return Player::getBuiltinProperty(nameId);
  // the tune stays where the script holds it
  return Values_ShownProperty(this, nameId, tune_.get(), &Builtins_ConstantRoutine);
}

Thing* TunePlayer::copy() { return new TunePlayer(*this); }

// ---- natives --------------------------------------------------------------------------

namespace {

std::uint8_t NewFromPath(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  // The reader's path may have a null text, which becomes the empty name. The reference holds the
  // tune until the stack has taken it.
  RefPtr<Thing> tune(new Tune(path.c_str() ? path.c_str() : ""));
  return ValueStack_PushObject(tune.get());
}

// One body serves both natives; Named picks how the new player takes the tune's place on top of
// the stack. An operand that is not a tune gives 0, the answer for failure.
template <bool Named>
std::uint8_t NewPlayer(ExecutionContext* context) {
  Tune* tune = ValueStack_Operand<Tune>(0, Types_tune());
  if (!tune) return 0;
  RefPtr<TunePlayer> player(new TunePlayer(tune));
  return Named ? ValueStack_ReplaceTopNamed(context, player.get()) : ValueStack_ReplaceTop(player.get());
}

std::uint8_t PlayAndWait(ExecutionContext* context) {
  Tune* tune = ValueStack_Operand<Tune>(0, Types_tune());
  if (!tune) return 0;
  RefPtr<TunePlayer> player(new TunePlayer(tune));
  // The wait is set up before the start because start() can finish the player immediately, as it
  // does without a MIDI device.
  Player::waitFor(context->player(), player.get());
  player->start();
  if (Engine_currentMessage) {
    // The text is copied before the message is cleared, since the fatal error still needs it. The
    // detail is the file name with the extension that start() gave it.
    const std::string text = Engine_currentMessage;
    Engine_clearCurrentMessage();
    Errors_FatalWithDetail(text.c_str(), tune->fileName().c_str());
  }
  return context->returnTopYield();
}

// A number operand, integer or real.
bool RealOperand(int k, double* out) {
  Entry* e = ValueStack_At(k);
  // Accepts whatever is a Quantity, whole or real. An empty entry or another kind of value sets
  // the message and leaves the output untouched.
  auto* q = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  if (!q) {
    Engine_setCurrentMessage("must be a number");
    return false;
  }
  *out = q->real();
  return true;
}

// The engine clamps the number, so 150 sets the volume to 100 and is no error.
std::uint8_t SetMusicVolume(ExecutionContext* context) {
  double v = 0;
  if (!RealOperand(0, &v)) return 0;
  Tune_setMusicVolumePercent(v);
  return context->returnNothingPop1();
}

// Asks the device instead of repeating the last value set. A device giving back 32767, the word
// for 50 percent, reads as about 49.999; without a volume device the answer is 0.
std::uint8_t MusicVolume(ExecutionContext*) {
  RefPtr<Thing> n(NumberValue_NewReal(Tune_musicVolumePercent()));
  return ValueStack_PushObject(n.get());
}

// Unlike the volume, a balance out of range is not clamped: 150 leaves the old balance, and the
// native still returns normally.
std::uint8_t SetMusicBalance(ExecutionContext* context) {
  std::int32_t v = 0;
  if (!ValueStack_IntegerOperand(0, &v)) return 0;
  Tune_setBalance(v);
  return context->returnNothingPop1();
}

std::uint8_t SetFileExtension(ExecutionContext* context) {
  std::string text;
  if (!ScriptText_operand(0, &text)) return 0;
  const std::string error = Tune_setFileExtension(text);
  if (!error.empty()) {
    Engine_setCurrentMessage(error);
    return 0;
  }
  return context->returnNothingPop1();
}

// The byte form of a tune is the contents of its file, not its name. False means the value is no
// tune or its file gave no block.
bool TuneByteForm(Thing* value, std::vector<std::uint8_t>* out) {
  auto* tune = dynamic_cast<Tune*>(value);
  if (!tune) return false;
  RefPtr<DataBlock> block(DataBlock_NewFromPath(tune->fileName()));
  if (!block) return false;
  out->assign(block->bytes().begin(), block->bytes().end());
  return true;
}

}  // namespace

void Tune_registerNatives() {
  // The writer is added without a class name, so TuneByteForm has to check the type itself; the
  // readers are registered under "Tune".
  DataWriters_add(&TuneByteForm);
  DataReaders_addPathClass("Tune");
  DataReaders_add("Tune", &Tune_readData);
  Natives_add("Tune_newFromPath", &NewFromPath);
  FileLoaders_add("MID", &Tune_fileLoader);
  Natives_add("TunePlayer_new", &NewPlayer<false>);
  Natives_add("TunePlayer_newNamed", &NewPlayer<true>);
  Natives_add("Tune_playAndWait", &PlayAndWait);
  Natives_add("Tune_setMusicVolume", &SetMusicVolume);
  Natives_add("Tune_musicVolume", &MusicVolume);
  Natives_add("Tune_setMusicBalance", &SetMusicBalance);
  Natives_add("Tune_setFileExtension", &SetFileExtension);
  // Without these hooks the end notice would not reach Tune_notifyHook, and a looping tune would
  // not start over.
  Tune_installHooks();
}
