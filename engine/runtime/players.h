// Players and the play list. Everything that acts over time is a player;
// a script player runs execution contexts, one after the other, each on the
// player's own segment of the value stack. Once per frame the main loop
// plays the list in passes until no player reports progress.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/foundation/diag.h"
#include "engine/foundation/heapstring.h"
#include "engine/runtime/interp.h"

class Player : public Item {
 public:
  // kWaitedThisFrame: the player's turn moved on and ended waiting a frame;
  // later passes of the same frame leave it alone.
  enum : std::uint8_t { kWaitFrame = 1, kPaused = 2, kStopped = 4, kInPlayList = 8, kWaitedThisFrame = 16 };
  enum PlayAnswer : int { kFinished = 0, kRunning = 1, kWaiting = 2 };

  explicit Player(const TypeRecord* type);
  Player(const Player& other);
  ~Player() override;

  int stateValueMode(int mode, std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;

  virtual int play() = 0;
  virtual void start();
  virtual void stop();
  virtual void pause() { flags_ |= kPaused; }
  virtual void resume() { flags_ &= std::uint8_t(~kPaused); }
  virtual void describeState(std::ostream& out, int indent);

  // The player waits until `other` next stops. Any number of players may
  // wait for one; each goes on when it stops, in whatever order they began
  // waiting.
  static void waitFor(Player* player, Player* other);

  std::uint8_t flags() const { return flags_; }
  void setFlags(std::uint8_t flags) { flags_ = flags; }
  bool has(std::uint8_t flag) const { return (flags_ & flag) != 0; }
  // The player this one waits for, none once that one has stopped.
  Player* waitingFor() const {
    return waitingFor_ && waitingFor_->stops_ == waitedStops_ ? waitingFor_.get() : nullptr;
  }
  // Whether it still waits; a wait that is over lets its player go.
  bool stillWaiting();
  BindingNode* parameters() const { return parameters_; }
  void bindParameter(std::int16_t nameId, Thing* value);

  // Whether a node of the play list holds the player (the play list's own
  // bookkeeping).
  bool listed() const { return listed_; }
  void setListed(bool listed) { listed_ = listed; }

 protected:
  BindingNode* parameters_ = nullptr;
  std::uint8_t flags_ = 0;
  std::uint8_t reserved8_ = 255;
  std::int16_t reserved16_ = -1;

 private:
  // The player waited for is held while the wait lasts, so no player keeps
  // one that could go; the wait is over once that player's stop count moves
  // on from the one it had when the wait began.
  RefPtr<Player> waitingFor_;
  std::uint32_t waitedStops_ = 0;
  std::uint32_t stops_ = 0;
  bool listed_ = false;
};

class ScriptPlayer : public Player {
 public:
  // A player of the script-player type for the script; calls its prepare.
  explicit ScriptPlayer(ExecutionContext* script);
  ~ScriptPlayer() override;

  int play() override;
  void start() override;
  void stop() override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describeState(std::ostream& out, int indent) override;
  Thing* copy() override;

  ExecutionContext* script() const { return script_.get(); }
  ExecutionContext* currentContext() const { return current_.get(); }
  ExecutionContext* startContext() const { return start_.get(); }
  bool startedByEvent() const { return startedByEvent_; }
  // Started again from its own turn: it starts afresh once that turn's
  // context yields.
  bool restartPending() const { return restartPending_; }
  void setStartedByEvent(bool v) { startedByEvent_ = v; }

  // The player's value-stack segment: made at start, doubled when full.
  std::int32_t segmentSize() const { return size_; }
  std::int32_t savedTop() const { return top_; }
  void saveTop(std::int32_t depth) { top_ = depth; }
  // Points the live stack at this player's segment (on every run of one of
  // its contexts).
  void loadStack() {
    DIAG_ASSERT(segment_ && top_ >= 0 && top_ <= size_, "player");
    g_valueStack.base = segment_;
    g_valueStack.top = segment_ + top_;
    g_valueStack.limit = segment_ + size_ - 3;
  }
  void growSegment();

 private:
  void freeSegment();

  RefPtr<ExecutionContext> script_;
  RefPtr<ExecutionContext> current_;
  RefPtr<ExecutionContext> start_;
  Entry** segment_ = nullptr;
  std::int32_t top_ = 0;
  std::int32_t size_ = 0;
  bool startedByEvent_ = false;
  bool firstPlay_ = false;
  bool restartPending_ = false;
};

// The player whose contexts are running now, or none.
ScriptPlayer* ScriptPlayer_playing();
// The event layer answers here whether events are being discarded: a
// player started by an event that sees this at its first play stops.
void ScriptPlayer_setEventDiscardQuery(bool (*query)());

// A program file's code as a script.
class ScriptValue : public CommandBlockContext {
 public:
  explicit ScriptValue(const char* path);
  ScriptValue(const ScriptValue& other);
  Thing* copy() override;
  // Loads the code of the path (once) and sets the reader at its start.
  void prepare() override;
  // The path, or the code file's path once loaded.
  const char* path() const;

 private:
  HeapString path_;
};
ScriptValue* ScriptValue_FromPath(const char* path);
// A script over a whole code file.
ScriptValue* ScriptValue_FromCode(CodeFile* file);

// ---- the play list -------------------------------------------------------------

void PlayList_AddPlayer(Player* player);
// Plays the list in passes; false when quit was asked or the list is empty.
bool PlayList_Play();
void PlayList_RunPasses();
void PlayList_TracePlayer(const char* text, Player* player);
bool PlayList_isEmpty();
int PlayList_count();
// Marks every node for the collector.
void PlayList_ScanRoots();
// Releases every player and node (the exit handler's work).
void PlayList_Clear();
// Context runs of script players since the polled procedures last ran.
int PlayList_runCounter();

// Native routines of the player, script and script-player groups.
std::uint8_t Players_This(ExecutionContext* context);
std::uint8_t Players_Start(ExecutionContext* context);
std::uint8_t Players_Stop(ExecutionContext* context);
std::uint8_t Players_Pause(ExecutionContext* context);
std::uint8_t Players_Resume(ExecutionContext* context);
std::uint8_t Players_StartAndWait(ExecutionContext* context);
std::uint8_t Scripts_FromPath(ExecutionContext* context);
std::uint8_t ScriptPlayers_New(ExecutionContext* context);
std::uint8_t ScriptPlayers_NewNamed(ExecutionContext* context);
std::uint8_t ScriptPlayers_RunAndWait(ExecutionContext* context);

const TypeRecord* Types_player();
const TypeRecord* Types_scriptPlayer();
const TypeRecord* Types_scriptValue();
