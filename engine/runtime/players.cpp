#include "engine/runtime/players.h"

#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/profiler.h"
#include "engine/runtime/names.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/scripterrors.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/trace.h"
#include "platform/clock.h"

namespace {

ScriptPlayer* g_playing = nullptr;
int g_runCounter = 0;
bool (*g_eventsDiscarded)() = nullptr;
// While a chain of waiters stops: the players it has yet to stop. No
// collection step runs before they have.
std::vector<RefPtr<Player>>* g_stopping = nullptr;
// While a chain of waiters goes: the players whose reference it has yet to
// give back.
std::vector<Player*>* g_releasing = nullptr;
// A wait closed a ring of waiters during this frame's passes.
bool g_ringClosed = false;

// A node of the play list: an untagged pool block holding a counted player.
struct PlayNode {
  Player* player;  // counted
  PlayNode* next;
};

struct PlayListState {
  PlayNode* head = nullptr;
  PlayNode** insertion = &head;
  bool inPlay = false;
  bool exitHandlerAdded = false;
};
PlayListState g_list;

constexpr std::int32_t kFirstSegment = 16;

// Every context from the innermost one up its callers stops running for the
// player. A player swept as garbage may find its contexts swept before it in
// the same pass: the chain ends at the first of them.
void ResetChain(ExecutionContext* innermost) {
  if (!innermost || RefObject::isSwept(innermost)) return;
  RefPtr<ExecutionContext> c(innermost);
  while (c) {
    ExecutionContext* up = c->caller();
    RefPtr<ExecutionContext> caller(up && !RefObject::isSwept(up) ? up : nullptr);
    if (c->player()) c->reset();
    c = std::move(caller);
  }
}

// Whether `from` waits for `target`, itself or through the players it
// waits for. Rings of waiters that do not hold `target` end the walk too
// (Brent's cycle test: a marker moved to the walk at each power of two).
bool WaitsFor(Player* from, const Player* target) {
  Player* marker = nullptr;
  int power = 1, since = 0;
  for (Player* p = from->waitingFor(); p; p = p->waitingFor()) {
    if (p == target) return true;
    if (p == marker) return false;
    if (++since == power) {
      marker = p;
      power *= 2;
      since = 0;
    }
  }
  return false;
}

void CollectStep() {
  MemPool::collectGarbage();
  Callproc_runAll();
}

}  // namespace

// ---- Player ------------------------------------------------------------------

Player::Player(const TypeRecord* type) : Item(type) {}

Player::Player(const Player& other)
    : Item(other), parameters_(BindingList_Copy(other.parameters_)), flags_(0) {}

Player::~Player() {
  BindingList_Free(parameters_);
  parameters_ = nullptr;
  // the player it waited for may go with it, and so on down a chain of
  // waiters: they go one after the other
  Player* waited = waitingFor_.get();
  if (!waited) return;
  waitingFor_.initNull();
  if (g_releasing) {
    g_releasing->push_back(waited);
    return;
  }
  std::vector<Player*> pending{waited};
  g_releasing = &pending;
  while (!pending.empty()) {
    Player* next = pending.back();
    pending.pop_back();
    RefObject::release(next);
  }
  g_releasing = nullptr;
}

void Player::bindParameter(std::int16_t nameId, Thing* value) {
  RefPtr<Entry> e(Entry_Of(value));
  parameters_ = BindingList_Push(parameters_, nameId, e.get());
}

int Player::stateValueMode(int mode, std::int16_t nameId) {
  switch (nameId) {
    case -143: {
      bool paused = has(kPaused);
      const int r = StateValue_ApplyToFlag(mode, &paused);
      flags_ = std::uint8_t(paused ? (flags_ | kPaused) : (flags_ & ~kPaused));
      return r;
    }
    case -163:
      return mode == 3 ? int(has(kInPlayList)) : -1;
    case -187:
      return mode == 3 ? int(has(kInPlayList) || has(kStopped)) : -1;
    case -67:
      return mode == 3 ? int(has(kStopped)) : -1;
    default:
      return Item::stateValueMode(mode, nameId);
  }
}

void Player::describe(std::ostream& out, int indent) {
  out << className();
  describeState(out, indent);
  out << " {\n";
  Describe_Indent(out, indent + 4);
  if (has(kStopped)) {
    out << "is FINISHED\n";
  } else if (has(kInPlayList)) {
    out << (has(kPaused) ? "is PAUSED\n" : "is RUNNING\n");
  }
  for (BindingNode* n = parameters_; n; n = n->next) {
    Describe_Indent(out, indent + 4);
    out << "param " << Names_NameOfId(n->nameId) << ": ";
    if (n->value) Describe_Value(n->value->value(), out, indent + 4);
    out << "\n";
  }
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

void Player::start() {
  if (has(kInPlayList)) stop();
  flags_ &= std::uint8_t(~(kPaused | kStopped | kWaitedThisFrame));
  PlayList_AddPlayer(this);
}

void Player::stop() {
  flags_ = std::uint8_t((flags_ | kStopped) & ~kInPlayList);
  // every player waiting for this one goes on
  ++stops_;
  // the player it waited for stops too
  if (!stillWaiting()) return;
  RefPtr<Player> other = std::move(waitingFor_);
  // a chain of waiters is stopped one after the other, however long
  if (g_stopping) {
    g_stopping->push_back(std::move(other));
    return;
  }
  std::vector<RefPtr<Player>> pending;
  pending.push_back(std::move(other));
  g_stopping = &pending;
  while (!pending.empty()) {
    RefPtr<Player> next = std::move(pending.back());
    pending.pop_back();
    next->stop();
  }
  g_stopping = nullptr;
}

bool Player::stillWaiting() {
  if (!waitingFor_) return false;
  if (waitingFor_->stops_ == waitedStops_) return true;
  waitingFor_.release();
  return false;
}

void Player::describeState(std::ostream& out, int) { out << " internal " << className(); }

void Player::waitFor(Player* player, Player* other) {
  if (!player || !other || player == other) return;
  player->waitingFor_ = other;
  player->waitedStops_ = other->stops_;
  // Players that start and wait for each other each start the other again,
  // which stops it and lets the first go on: every pass would count as
  // progress and the frame would never end. The wait that closes the ring
  // ends this frame's passes; the players go on in the next frame.
  if (WaitsFor(other, player)) g_ringClosed = true;
}

// ---- ScriptPlayer ------------------------------------------------------------------

ScriptPlayer::ScriptPlayer(ExecutionContext* script) : Player(Types_scriptPlayer()), script_(script) {
  if (script) script->prepare();
}

ScriptPlayer::~ScriptPlayer() {
  if (g_playing == this) g_playing = nullptr;
  ResetChain(current_.get());
  current_.release();
  start_.release();
  freeSegment();
}

void ScriptPlayer::freeSegment() {
  if (!segment_) return;
  for (std::int32_t i = top_ - 1; i >= 0; --i) {
    Entry* e = segment_[i];
    segment_[i] = nullptr;
    if (e) RefObject::release(e);
  }
  MemPool::free(segment_, std::size_t(size_) * sizeof(Entry*));
  segment_ = nullptr;
  top_ = 0;
  size_ = 0;
}

void ScriptPlayer::growSegment() {
  const std::int32_t bigger = size_ * 2;
  DIAG_ASSERT(bigger > size_ && bigger < (1 << 24), "player");
  auto* fresh =
      static_cast<Entry**>(MemPool::allocTagged(std::size_t(bigger) * sizeof(Entry*), MemPool::kUntagged, 1));
  std::memcpy(static_cast<void*>(fresh), segment_, std::size_t(size_) * sizeof(Entry*));
  std::memset(static_cast<void*>(fresh + size_), 0, std::size_t(bigger - size_) * sizeof(Entry*));
  MemPool::free(segment_, std::size_t(size_) * sizeof(Entry*));
  segment_ = fresh;
  size_ = bigger;
}

void ScriptPlayer::start() {
  // its contexts and stack are in use until the context that runs yields:
  // its play starts it afresh then
  if (g_playing == this) {
    restartPending_ = true;
    return;
  }
  restartPending_ = false;
  Player::start();
  // contexts left by a stop from its own turn (which could not reset them
  // then) stop running for it before the fresh ones take their place
  if (current_) {
    RefPtr<ExecutionContext> left = std::move(current_);
    ResetChain(left.get());
  }
  if (!script_) return;
  RefPtr<Thing> copied(script_->copy());
  current_ = static_cast<ExecutionContext*>(copied.get());
  current_->setPlayer(this);
  start_ = current_;
  freeSegment();
  segment_ = static_cast<Entry**>(
      MemPool::allocTagged(std::size_t(kFirstSegment) * sizeof(Entry*), MemPool::kUntagged, 1));
  std::memset(static_cast<void*>(segment_), 0, std::size_t(kFirstSegment) * sizeof(Entry*));
  size_ = kFirstSegment;
  top_ = 0;
  firstPlay_ = true;
}

void ScriptPlayer::stop() {
  // a stop after a start from its own turn is the one that holds
  restartPending_ = false;
  if (g_playing != this && segment_) {
    RefPtr<ExecutionContext> current = std::move(current_);
    ResetChain(current.get());
    start_.release();
    freeSegment();
  }
  Player::stop();
}

int ScriptPlayer::play() {
  // A turn that moved on to other contexts and then waited a frame counts
  // as progress, so the frame runs another pass: without this the wait
  // would end in that pass, and a loop around a wait would never leave
  // the frame.
  if (has(kWaitedThisFrame)) return kWaiting;
  if (firstPlay_) {
    firstPlay_ = false;
    // a handler started by an event of a frame whose events were blocked
    // since (by an earlier handler of the same frame) does not run
    if (startedByEvent_ && g_eventsDiscarded && g_eventsDiscarded()) {
      stop();
      return kFinished;
    }
  }
  // the turn collects at its steps: the player stays while it plays, also
  // when no list holds it
  const Kept<ScriptPlayer> playing(this);
  g_playing = this;
  int answer = kWaiting;
  while (current_) {
    if (has(kPaused) || stillWaiting() || has(kWaitFrame)) {
      if (has(kWaitFrame) && answer == kRunning) flags_ |= kWaitedThisFrame;
      flags_ &= std::uint8_t(~kWaitFrame);
      g_playing = nullptr;
      return answer;
    }
    RefPtr<ExecutionContext> next = current_->run();
    if (next.get() != current_.get()) {
      answer = kRunning;
      current_ = std::move(next);
    }
    if (restartPending_) {
      // started again from this turn: the turn ends here and the next one
      // runs the script from its start (the restart itself is no progress,
      // so a script that restarts at once cannot hold the frame)
      g_playing = nullptr;
      start();
      return answer;
    }
    MemPool::collectGarbage();
    if (++g_runCounter > 10) {
      g_runCounter = 0;
      Callproc_runAll();
    }
  }
  g_playing = nullptr;
  stop();
  return kFinished;
}

Entry* ScriptPlayer::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == -166) return start_ ? Entry_Of(start_.get()) : System_nullEntry();
  return Player::getBuiltinProperty(nameId);
}

void ScriptPlayer::describeState(std::ostream& out, int indent) {
  if (!current_) {
    out << className() << " is not running";
    return;
  }
  // each level shows its source line: every file read once for all of them
  const SourceReading sources;
  int guard = 0;
  for (ExecutionContext* c = current_.get(); c && guard < 10000; ++guard) {
    c->describeSource(out, indent);
    ExecutionContext* caller = c->caller();
    // inline blocks: their caller is also their scope (a procedure called
    // from the context that defined it is no inline block: its caller shows)
    while (caller && caller == c->scope() && c->type() != EngineType<"procedure context">() &&
           c->type() != EngineType<"function context">()) {
      c = caller;
      caller = c->caller();
    }
    if (!caller) break;
    out << "\n";
    Describe_Indent(out, indent);
    out << "called from";
    c = caller;
  }
}

Thing* ScriptPlayer::copy() { return new ScriptPlayer(script_.get()); }

void ScriptPlayer_setEventDiscardQuery(bool (*query)()) { g_eventsDiscarded = query; }

ScriptPlayer* ScriptPlayer_playing() { return g_playing; }

// ---- ScriptValue ---------------------------------------------------------------------

ScriptValue::ScriptValue(const char* path) : CommandBlockContext(Types_scriptValue(), nullptr), path_(path) {}

ScriptValue::ScriptValue(const ScriptValue& other) : CommandBlockContext(other), path_(other.path_) {}

Thing* ScriptValue::copy() { return new ScriptValue(*this); }

void ScriptValue::prepare() {
  if (path_.isNull() || path_.length() == 0) return;
  RefPtr<CodeFile> file = ProgramFiles_Find(path_.c_str());
  if (!file) return;
  RefPtr<CodeBlock> block(new CodeBlock(file.get(), file->startOffset(), file->size()));
  reader_.start(block.get());
  path_ = "";
}

const char* ScriptValue::path() const {
  if (path_.length() > 0) return path_.c_str();
  const CodeBlock* b = reader_.block();
  return b && b->file ? b->file->path().c_str() : "";
}

ScriptValue* ScriptValue_FromPath(const char* path) { return new ScriptValue(path); }

ScriptValue* ScriptValue_FromCode(CodeFile* file) {
  auto* v = new ScriptValue("");
  RefPtr<CodeBlock> block(new CodeBlock(file, file ? file->startOffset() : 0, file ? file->size() : 0));
  v->reader().start(block.get());
  return v;
}

// ---- the play list ----------------------------------------------------------------------

namespace {

void ExitHandler(void*) { PlayList_Clear(); }

void FreeNode(PlayNode* n) {
  Player* p = n->player;
  MemPool::free(n, sizeof(PlayNode));
  if (!p) return;
  p->setListed(false);
  RefObject::release(p);
}

// The link that holds `node`: `known` when it still does, else the
// insertion point, where players added during the node's turn went in front
// of it.
PlayNode** LinkOf(PlayNode* node, PlayNode** known) {
  if (*known == node) return known;
  if (*g_list.insertion == node) return g_list.insertion;
  PlayNode** link = &g_list.head;
  while (*link && *link != node) link = &(*link)->next;
  DIAG_ASSERT(*link == node, "playlist");
  return link;
}

const char* AnswerText(int answer) {
  switch (answer) {
    case Player::kFinished:
      return "finished";
    case Player::kRunning:
      return "running";
    case Player::kWaiting:
      return "waiting";
    default:
      return "unknown state";
  }
}

}  // namespace

void PlayList_AddPlayer(Player* player) {
  if (!g_list.exitHandlerAdded) {
    g_list.exitHandlerAdded = true;
    Diag_addExitHandler(&ExitHandler, nullptr, 50);
  }
  player->setFlags(std::uint8_t(player->flags() | Player::kInPlayList));
  if (player->listed()) return;
  auto* node = static_cast<PlayNode*>(MemPool::allocTagged(sizeof(PlayNode), MemPool::kUntagged, 1));
  node->player = player;
  player->addRef();
  player->setListed(true);
  node->next = *g_list.insertion;
  *g_list.insertion = node;
  g_list.insertion = &node->next;
  if (Trace_isOn()) PlayList_TracePlayer("Adding player to the play list: ", player);
}

bool PlayList_Play() {
  // a new frame: players that waited in the last one play again
  for (PlayNode* n = g_list.head; n; n = n->next)
    n->player->setFlags(std::uint8_t(n->player->flags() & ~Player::kWaitedThisFrame));
  g_list.inPlay = true;
  g_list.insertion = &g_list.head;
  while (*g_list.insertion) g_list.insertion = &(*g_list.insertion)->next;
  PlayList_RunPasses();
  g_list.inPlay = false;
  g_list.insertion = &g_list.head;
  return !System_QuitRequested() && g_list.head != nullptr;
}

void PlayList_RunPasses() {
  g_ringClosed = false;
  bool progress = true;
  while (progress && !g_ringClosed) {
    CollectStep();
    progress = false;
    g_list.insertion = &g_list.head;
    PlayNode** link = &g_list.head;  // the link that holds the node
    PlayNode* node = g_list.head;
    while (node) {
      Player* player = node->player;
      if (player->has(Player::kInPlayList) && !player->has(Player::kPaused)) {
        // while profiling, each player's turn is a section named by its type
        ProfileSection* section = Profile_isOn() ? Profile_BeginSection(player->className()) : nullptr;
        if (Trace_isOn()) PlayList_TracePlayer("Playing: ", player);
        RefPtr<Player> hold(player);
        const int answer = player->play();
        if (Trace_isOn()) {
          const std::uint32_t t0 = plat::TimeGetTime();
          Trace_write("    ... ");
          Trace_write(AnswerText(answer));
          Trace_write("\n");
          Trace_addOverhead(plat::TimeGetTime() - t0);
        }
        if (section) Profile_EndSection(section);
        if (answer == Player::kRunning) progress = true;
      }
      if (player->has(Player::kInPlayList)) {
        if (System_QuitRequested()) return;
        CollectStep();
        link = &node->next;
        node = node->next;
        continue;
      }
      // it stopped: unlink the node (players added in front may have moved
      // its predecessor)
      progress = true;
      if (Trace_isOn()) PlayList_TracePlayer("Terminating player: ", player);
      link = LinkOf(node, link);
      PlayNode* next = node->next;
      *link = next;
      if (g_list.insertion == &node->next) g_list.insertion = link;
      FreeNode(node);
      node = next;
      if (System_QuitRequested()) return;
    }
  }
}

void PlayList_TracePlayer(const char* text, Player* player) {
  const std::uint32_t t0 = plat::TimeGetTime();
  std::ostringstream line;
  line << "    " << text;
  player->describeState(line, 8);
  line << "\n";
  Trace_write(line.str());
  Trace_addOverhead(plat::TimeGetTime() - t0);
}

bool PlayList_isEmpty() { return g_list.head == nullptr; }

int PlayList_count() {
  int n = 0;
  for (PlayNode* p = g_list.head; p; p = p->next) ++n;
  return n;
}

int PlayList_runCounter() { return g_runCounter; }

void PlayList_ScanRoots() {
  for (PlayNode* n = g_list.head; n; n = n->next) MemPool::markWord(n);
}

void PlayList_Clear() {
  PlayNode* n = g_list.head;
  g_list.head = nullptr;
  g_list.insertion = &g_list.head;
  while (n) {
    PlayNode* next = n->next;
    FreeNode(n);
    n = next;
  }
  g_playing = nullptr;
  g_runCounter = 0;
}

// ---- natives --------------------------------------------------------------------------------

std::uint8_t Players_This(ExecutionContext* context) {
  ValueStack_PushObject(context->player());
  return 0;
}

std::uint8_t Players_Start(ExecutionContext* context) {
  Player* p = ValueStack_Operand<Player>(0, Types_player());
  if (!p) return 0;
  p->start();
  if (Engine_currentMessage) return 1;
  // a player that starts itself ends its turn here, to start afresh
  if (p == context->player() && context->player()->restartPending()) return context->returnTopYield();
  return context->returnTop();
}

std::uint8_t Players_Stop(ExecutionContext* context) {
  Player* p = ValueStack_Operand<Player>(0, Types_player());
  if (!p) return 0;
  p->stop();
  return context->returnTopYield();
}

std::uint8_t Players_Pause(ExecutionContext* context) {
  Player* p = ValueStack_Operand<Player>(0, Types_player());
  if (!p) return 0;
  p->pause();
  return context->returnTopYield();
}

std::uint8_t Players_Resume(ExecutionContext* context) {
  Player* p = ValueStack_Operand<Player>(0, Types_player());
  if (!p) return 0;
  p->resume();
  return context->returnTop();
}

std::uint8_t Players_StartAndWait(ExecutionContext* context) {
  Player* p = ValueStack_Operand<Player>(0, Types_player());
  if (!p) return 0;
  Player::waitFor(context->player(), p);
  p->start();
  return context->returnTopYield();
}

std::uint8_t Scripts_FromPath(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> script(ScriptValue_FromPath(path.c_str()));
  return ValueStack_PushObject(script.get());
}

std::uint8_t ScriptPlayers_New(ExecutionContext*) {
  auto* script = ValueStack_Operand<ExecutionContext>(0, Types_blockContext());
  if (!script) return 0;
  RefPtr<Thing> player(new ScriptPlayer(script));
  return ValueStack_ReplaceTop(player.get());
}

std::uint8_t ScriptPlayers_NewNamed(ExecutionContext* context) {
  auto* script = ValueStack_Operand<ExecutionContext>(0, Types_blockContext());
  if (!script) return 0;
  RefPtr<Thing> player(new ScriptPlayer(script));
  return ValueStack_ReplaceTopNamed(context, player.get());
}

std::uint8_t ScriptPlayers_RunAndWait(ExecutionContext* context) {
  auto* script = ValueStack_Operand<ExecutionContext>(0, Types_blockContext());
  if (!script) return 0;
  RefPtr<ScriptPlayer> player(new ScriptPlayer(script));
  player->start();
  Player::waitFor(context->player(), player.get());
  return context->returnTopYield();
}

const TypeRecord* Types_player() { return EngineType<"Player">(); }
const TypeRecord* Types_scriptPlayer() { return EngineType<"ScriptPlayer">(); }
const TypeRecord* Types_scriptValue() { return EngineType<"ScriptValue">(); }
