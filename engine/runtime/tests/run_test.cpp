// Compiled programs run by the engine: the interpreter's name resolution
// and overload matching, the value stack, players and the play list, the
// frame counter and quitting.
#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/memcache.h"
#include "engine/runtime/tests/run_support.h"
#include "testkit/bounded_child.h"
#include "testkit/small_stack.h"

namespace {

using enginetest::RunTest;
using enginetest::Seen;
using Strings = std::vector<std::string>;

TEST_F(RunTest, TheFrameCounterIsOneInTheFirstFrameAndTwoAfterIt) {
  run(script().Id(-43).Cmd("Test_Note").Cmd("Test_WaitFrame").Id(-43).Cmd("Test_Note"));
  EXPECT_EQ(Seen(), (Strings{"1", "2"}));
  EXPECT_TRUE(PlayList_isEmpty());
}

// The statistics values follow the foundation: disc reads, purged cache
// blocks and the cache's free bytes after a resize.
TEST_F(RunTest, TheStatisticsValuesFollowTheFoundation) {
  put("GAME/STATS.TXT", std::string(100, 'x'));
  testkit::Script code = script();
  for (std::int16_t id : {-229, -232, -22}) code.Id(id).Cmd("Test_Note");
  code.Cmd("Test_Statistics");
  for (std::int16_t id : {-229, -232, -22}) code.Id(id).Cmd("Test_Note");
  run(code);
  ASSERT_EQ(Seen().size(), 6u);
  EXPECT_GT(std::stoi(Seen()[3]), std::stoi(Seen()[0])) << "disc reads";
  EXPECT_GT(std::stoi(Seen()[4]), std::stoi(Seen()[1])) << "purged blocks";
  const auto free = static_cast<std::size_t>(std::stoll(Seen()[5]));
  EXPECT_GT(free, 0u) << "free bytes after the last resize";
  EXPECT_LE(free, MemCache::arenaSize());
}

TEST_F(RunTest, NamesResolveThroughBindingsThePlayerAndTheSystemObject) {
  // "x" on the system object, then on the player, then a procedure
  // parameter named "x": each nearer one hides the farther one
  const std::int16_t x = program_.Name("x");
  testkit::Script body = script();
  body.Name("x").Cmd("Test_Note").Cmd("Test_Return");
  const std::uint16_t proc = program_.AddProcedure({"NumberValue"}, {"x"}, body.Bytes());
  load(script()
           .Name("x")
           .Cmd("Test_Note")
           .Cmd("Test_PlayerEntry")
           .Id(x)
           .Int32(2)
           .Name("x")
           .Cmd("Test_Note")
           .Cmd("Test_Define")
           .Word(proc)
           .Cmd("Test_Int")
           .Int32(3)
           .Word(proc)
           .Name("x")
           .Cmd("Test_Note"));
  RefPtr<NumberValue> one(new NumberValue(1));
  System_AddHook(x, one.get(), &Builtins_ConstantRoutine);
  MainLoop_Run();
  EXPECT_EQ(Seen(), (Strings{"1", "2", "3", "2"}));
}

TEST_F(RunTest, ANameThatResolvesToNothingEndsWithItsErrorText) {
  load(script().Name("nowhere").Cmd("Test_Note"));
  // the code file it was read from is named too, as this machine names it
  EXPECT_FATAL(MainLoop_Run(), "script runtime: nameResolvesToNothing -- in C:\\GAME\\START.PAC = " +
                                   (enginetest::DriveC() / "GAME" / "START.PAC").string());
}

// Overload matching: exact fits are looked for along the whole chain before
// any conversion; a conversion converts only the operand that does not fit.
TEST_F(RunTest, OverloadsFitExactlyBeforeConverting) {
  struct Case {
    const char* what;
    std::vector<std::string> code;  // natives in order
    Strings seen;
  };
  const Case cases[] = {
      {"the second overload fits exactly", {"Test_MakeInt", "Test_Pick"}, {"pick Int"}},
      {"the first overload fits exactly", {"Test_MakeReal", "Test_Pick"}, {"pick Real"}},
      {"only the operand below the top is converted",
       {"Test_MakeInt", "Test_MakeInt", "Test_Pair"},
       {"convert Int", "pair Int,Real"}},
      {"no conversion is needed", {"Test_MakeReal", "Test_MakeInt", "Test_Pair"}, {"pair Int,Real"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testkit::Script s = script();
    for (const std::string& n : c.code) s.Cmd(n);
    run(s);
    EXPECT_EQ(Seen(), c.seen);
  }
}

TEST_F(RunTest, CommandsThatCannotRunEndTheProgram) {
  struct Case {
    const char* what;
    std::function<void(testkit::Script&)> code;
    std::string fatal;
  };
  const std::uint16_t proc = program_.AddProcedure({}, {}, script().Cmd("Test_Return").Bytes());
  const auto reserved = std::uint16_t(program_.Command("Test_Three") + CommandEntry::wordsFor(3, false));
  const Case cases[] = {
      {"a native that sets the message and answers 0", [](testkit::Script& s) { s.Cmd("Test_Fail"); },
       "It broke"},
      {"more operands than the stack holds",
       [](testkit::Script& s) { s.Cmd("Test_MakeInt").Cmd("Test_MakeInt").Cmd("Test_Three"); },
       "script runtime: noOverloadFits"},
      {"a procedure whose definition has not run", [proc](testkit::Script& s) { s.Word(proc); },
       "script runtime: noOverloadFits"},
      {"a reserved chain", [reserved](testkit::Script& s) { s.Word(reserved); },
       "script runtime: noOverloadFits"},
      {"an operand of a class the routine does not take",
       [](testkit::Script& s) { s.Cmd("Test_MakeInt").Cmd("Players_Start"); }, "must be a Player"},
      {"no conversion for the operand",
       [](testkit::Script& s) { s.Cmd("Test_Int").Int32(1).Cmd("Test_Pick"); },
       "script runtime: noOverloadFits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testkit::Script s = script();
    c.code(s);
    load(s);
    EXPECT_FATAL(MainLoop_Run(), c.fatal);
  }
}

TEST_F(RunTest, ACommandIndexThatNamesNoEntryIsDamagedCode) {
  // inside the first entry, and past the table's end
  for (std::uint16_t bad : {std::uint16_t(program_.Command("Test_Note") + 1), std::uint16_t(0x7FFF)}) {
    TearDown();
    SetUp();
    load(script().Index(bad));
    bool thrown = false;
    try {
      MainLoop_Run();
    } catch (const enginetest::FatalError& e) {
      thrown = true;
      EXPECT_EQ(e.text.rfind("The compiled code is damaged in", 0), 0u) << e.text;
    }
    EXPECT_TRUE(thrown) << bad;
  }
}

TEST_F(RunTest, TheStackGrowsAndTheMarksUpTheCallerChainKeepTheirDepths) {
  testkit::Script body = script();
  for (int i = 0; i < 20; ++i) body.Cmd("Test_Push");
  body.Cmd("Test_Marks").Cmd("Test_Return");
  const std::uint16_t proc = program_.AddProcedure({}, {}, body.Bytes());
  testkit::Script main = script();
  main.Cmd("Test_Define").Word(proc);
  for (int i = 0; i < 3; ++i) main.Cmd("Test_Push");
  main.Cmd("Test_Marks").Word(proc).Cmd("Test_Marks");
  run(main);
  EXPECT_EQ(Seen(), (Strings{"segment 16 depth 3 marks 0", "segment 32 depth 23 marks 3 0",
                             "segment 32 depth 23 marks 0"}));
}

TEST_F(RunTest, AWaiterIsReleasedInThePassItsPlayerFinishes) {
  testkit::Script other = script();
  other.Cmd("Test_Mark").Int32(2);
  run(script()
          .Cmd("Test_Mark")
          .Int32(1)
          .Cmd("Test_BlockScript")
          .Block(other)
          .Cmd("ScriptPlayers_New")
          .Cmd("Players_StartAndWait")
          .Cmd("Test_Mark")
          .Int32(3));
  // the new player goes to the front of the list: it plays in the next
  // pass, and the waiter goes on in the pass after that, in the same frame
  EXPECT_EQ(Seen(), (Strings{"1@1", "2@2", "3@2"}));
}

// Two players start-and-wait for one: the second start stops the player
// first (it was running), which lets every waiter go on, the second one too.
// Then the script lets the player go and stops both waiters: neither may
// still reach it.
TEST_F(RunTest, EveryWaiterGoesOnWhenItsPlayerStopsAndNoneKeepsIt) {
  testkit::Script played = script();
  played.Cmd("Test_Mark").Int32(10).Cmd("Test_WaitFrame").Cmd("Test_Mark").Int32(11);
  testkit::Script first = script();
  first.Name("p").Cmd("Players_StartAndWait").Cmd("Test_Mark").Int32(1);
  testkit::Script second = script();
  second.Name("p").Cmd("Players_StartAndWait").Cmd("Test_Mark").Int32(2);
  testkit::Script main = script();
  main.Cmd("Test_BlockScript").Block(played).Cmd("ScriptPlayers_New").Cmd("Test_Bind").Name("p");
  for (const auto& [name, code] : {std::pair{"w1", &first}, std::pair{"w2", &second}}) {
    main.Cmd("Test_BlockScript").Block(*code).Cmd("ScriptPlayers_New").Cmd("Test_Bind").Name(name);
    main.Name(name).Cmd("Players_Start");
  }
  main.Cmd("Test_WaitFrame").Cmd("Test_WaitFrame").Cmd("Test_WaitFrame");
  main.Cmd("Test_Int").Int32(0).Cmd("Test_Bind").Name("p");
  main.Name("w1").Cmd("Players_Stop").Name("w2").Cmd("Players_Stop").Cmd("Test_Mark").Int32(3);
  run(main);
  // frame 2, pass 1: w1 starts p and waits; w2 starts it again and goes on.
  // Pass 2: p runs to its wait, w1 goes on. Pass 3: p ends, then the main
  // player, past its waits, lets p go and stops the waiters.
  EXPECT_EQ(Seen(), (Strings{"2@2", "10@2", "1@2", "11@2", "3@2"}));
  EXPECT_TRUE(PlayList_isEmpty());
}

// A player waits for the one it starts; stopping the first of a long chain
// stops every player of it, one after the other, on a small stack. Players
// waiting for one player all go on when it stops, whichever began first.
TEST_F(RunTest, StoppingAWaiterStopsItsChainAndReleasesEveryWaiter) {
  load(script());
  // each player is held only by the one that waits for it
  const auto chain = [] {
    constexpr int kChain = 5000;
    std::vector<RefPtr<ScriptPlayer>> players;
    for (int i = 0; i < kChain; ++i) players.emplace_back(new ScriptPlayer(nullptr));
    for (int i = 0; i + 1 < kChain; ++i) Player::waitFor(players[i].get(), players[i + 1].get());
    return players.front();
  };
  RefPtr<ScriptPlayer> head;
  const std::string error = guarded([&] { head = chain(); });
  ASSERT_EQ(error, "");
  Player* second = head->waitingFor();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->waitingFor(), nullptr);
  ASSERT_TRUE(testkit::RunOnSmallStack(128 << 10, [&] { head->stop(); }));
  EXPECT_TRUE(head->has(Player::kStopped));
  EXPECT_EQ(head->waitingFor(), nullptr);
  // a chain that goes without being stopped goes one player after the other
  head = chain();
  ASSERT_TRUE(testkit::RunOnSmallStack(128 << 10, [&] { head.release(); }));

  for (const bool stopFirstWaiter : {true, false}) {
    SCOPED_TRACE(stopFirstWaiter);
    RefPtr<ScriptPlayer> waited(new ScriptPlayer(nullptr));
    RefPtr<ScriptPlayer> w1(new ScriptPlayer(nullptr)), w2(new ScriptPlayer(nullptr));
    Player::waitFor(w1.get(), waited.get());
    Player::waitFor(w2.get(), waited.get());
    Player* const watched = waited.get();
    waited.release();  // held by its waiters alone
    ASSERT_EQ(w1->waitingFor(), watched);
    ASSERT_EQ(w2->waitingFor(), watched);
    // a waiter that stops stops the player it waits for, which lets the
    // other waiter go on; the player stopping on its own does the same
    if (stopFirstWaiter) {
      w1->stop();
    } else {
      w2->waitingFor()->stop();
    }
    EXPECT_EQ(w1->waitingFor(), nullptr);
    EXPECT_EQ(w2->waitingFor(), nullptr);
  }
}

// "Start this player" from the player's own turn ends the turn there; the
// player starts again from the top in its next turn.
TEST_F(RunTest, APlayerThatStartsItselfStartsAfreshInItsNextTurn) {
  run(script()
          .Cmd("Test_Mark")
          .Int32(1)
          .Cmd("Test_QuitFrom")
          .Int32(3)
          .Cmd("Test_WaitFrame")
          .Cmd("Test_Mark")
          .Int32(2)
          .Cmd("Players_This")
          .Cmd("Players_Start")
          .Cmd("Test_Mark")
          .Int32(3));
  EXPECT_EQ(Seen(), (Strings{"1@1", "2@2", "1@3"}));
  EXPECT_TRUE(System_QuitRequested());
}

TEST_F(RunTest, APausedPlayerIsSkippedUntilResumed) {
  testkit::Script other = script();
  other.Cmd("Test_Mark").Int32(2);
  run(script()
          .Cmd("Test_BlockScript")
          .Block(other)
          .Cmd("ScriptPlayers_New")
          .Cmd("Test_Bind")
          .Name("p")
          .Name("p")
          .Cmd("Players_Start")
          .Name("p")
          .Cmd("Players_Pause")
          .Cmd("Test_WaitFrame")
          .Cmd("Test_WaitFrame")
          .Cmd("Test_Mark")
          .Int32(1)
          .Name("p")
          .Cmd("Players_Resume")
          .Cmd("Test_WaitFrame")
          .Cmd("Test_Mark")
          .Int32(3));
  // frames 1 and 2 skip the paused player; in frame 3 the resumed player
  // stands before the waiting one and is played in frame 4
  EXPECT_EQ(Seen(), (Strings{"1@3", "2@4", "3@4"}));
}

// Quitting stops the player, whose turn goes on until it waits; no further
// frame starts.
TEST_F(RunTest, QuitEndsTheLoopOnceTheTurnWaits) {
  run(script()
          .Cmd("Test_Mark")
          .Int32(1)
          .Cmd("Script_Quit")
          .Cmd("Test_Mark")
          .Int32(2)
          .Cmd("Test_WaitFrame")
          .Cmd("Test_Mark")
          .Int32(3));
  EXPECT_EQ(Seen(), (Strings{"1@1", "2@1"}));
  EXPECT_TRUE(System_QuitRequested());
  EXPECT_EQ(MainLoop_frameCounter(), 1);
}

TEST_F(RunTest, ReferenceCountsComeBackAfterTheProgramEnds) {
  const std::int16_t x = program_.Name("x");
  testkit::Script body = script();
  body.Name("x").Name("x").Cmd("Test_Pair").Cmd("Test_Return");
  const std::uint16_t proc = program_.AddProcedure({"Int"}, {"y"}, body.Bytes());
  testkit::Script main = script();
  main.Cmd("Test_Define").Word(proc);
  for (int i = 0; i < 30; ++i) main.Name("x");
  for (int i = 0; i < 10; ++i) main.Cmd("Test_Three");
  main.Name("x")
      .Word(proc)
      .Name("x")
      .Cmd("Test_Note")
      .Cmd("Test_WaitFrame")
      .Name("x")
      .Cmd("Things_SetState")
      .Id(-9);
  load(main);
  RefPtr<Thing> value(new ThingValue(EngineTypes_find("Int")));
  System_AddHook(x, value.get(), &Builtins_EmptyRoutine);
  RefPtr<Entry> entry(value->owner());
  const std::int32_t before = entry->refCount;
  const std::int32_t valueBefore = value->refCount;
  MainLoop_Run();
  Strings seen(10, "three");
  seen.insert(seen.end(), {"convert Int", "pair Int,Real", "Int"});
  EXPECT_EQ(Seen(), seen);
  EXPECT_EQ(entry->refCount, before);
  EXPECT_EQ(value->refCount, valueBefore);
  EXPECT_EQ(value->stateValueMode(3, -9), 1);
}

// "Start this player" deep inside procedure calls: every level is left and
// the script runs afresh from the top in the player's next turn.
TEST_F(RunTest, APlayerThatStartsItselfInsideProceduresLeavesEveryLevel) {
  testkit::Script inner = script();
  inner.Cmd("Test_Mark").Int32(30).Cmd("Test_WaitFrame").Cmd("Players_This").Cmd("Players_Start");
  inner.Cmd("Test_Mark").Int32(99).Cmd("Test_Return");
  const std::uint16_t innerProc = program_.AddProcedure({}, {}, inner.Bytes());
  testkit::Script outer = script();
  outer.Word(innerProc).Cmd("Test_Mark").Int32(98).Cmd("Test_Return");
  const std::uint16_t outerProc = program_.AddProcedure({}, {}, outer.Bytes());
  testkit::Script main = script();
  main.Cmd("Test_Define").Word(outerProc).Cmd("Test_Define").Word(innerProc);
  main.Cmd("Test_Mark").Int32(1).Cmd("Test_QuitFrom").Int32(3).Word(outerProc).Cmd("Test_Mark").Int32(97);
  run(main);
  // frame 2 restarts it; frame 3 quits, and the turn goes on to the wait
  EXPECT_EQ(Seen(), (Strings{"1@1", "30@1", "1@3", "30@3"}));
}

// A player that starts itself stops first, as any start of a running player
// does: the player waiting for it goes on.
TEST_F(RunTest, APlayerThatStartsItselfLetsItsWaitersGoOn) {
  testkit::Script played = script();
  played.Cmd("Test_Mark").Int32(10).Cmd("Test_WaitFrame").Cmd("Players_This").Cmd("Players_Start");
  testkit::Script waiter = script();
  waiter.Name("p").Cmd("Players_StartAndWait").Cmd("Test_Mark").Int32(1);
  testkit::Script main = script();
  main.Cmd("Test_BlockScript").Block(played).Cmd("ScriptPlayers_New").Cmd("Test_Bind").Name("p");
  main.Cmd("Test_BlockScript").Block(waiter).Cmd("ScriptPlayers_New").Cmd("Players_Start");
  main.Cmd("Test_WaitFrame").Cmd("Test_WaitFrame").Cmd("Test_WaitFrame").Cmd("Test_WaitFrame");
  main.Name("p").Cmd("Players_Stop");
  run(main);
  // frame 2: the waiter starts p and waits (no progress); frame 3: p runs
  // to its wait; frame 4: p starts itself, the waiter goes on and ends, and
  // in the pass that follows p runs afresh
  EXPECT_EQ(Seen(), (Strings{"10@3", "1@4", "10@4"}));
  EXPECT_TRUE(PlayList_isEmpty());
}

// A player that stops and then starts itself in one turn starts afresh in
// its next turn, and the contexts of the turn it left run for it no more.
TEST_F(RunTest, APlayerThatStopsAndStartsItselfInOneTurnLeavesNoContextOfIt) {
  Kept<ExecutionContext> first;
  enginetest::KeptContext() = &first;
  run(script()
          .Cmd("Test_KeepContext")
          .Cmd("Test_Mark")
          .Int32(1)
          .Cmd("Test_QuitFrom")
          .Int32(3)
          .Cmd("Test_WaitFrame")
          .Cmd("Players_This")
          .Cmd("Players_Stop")
          .Cmd("Test_Mark")
          .Int32(2)
          .Cmd("Players_This")
          .Cmd("Players_Start")
          .Cmd("Test_Mark")
          .Int32(3));
  enginetest::KeptContext() = nullptr;
  EXPECT_EQ(Seen(), (Strings{"1@1", "2@2", "1@3"}));
  ASSERT_NE(first.get(), nullptr);
  EXPECT_EQ(first->player(), nullptr);
}

// Players that wait for each other, and long chains of waiters, that
// nothing else holds are collected like any garbage.
TEST_F(RunTest, WaitersThatNothingHoldsAreCollected) {
  load(script());
  MemPool::collect();
  const std::size_t used = MemPool::usedBytes();
  for (int round = 0; round < 200; ++round) {
    Player* a = new ScriptPlayer(nullptr);
    Player* b = new ScriptPlayer(nullptr);
    Player::waitFor(a, b);
    Player::waitFor(b, a);
  }
  std::vector<Player*> chain;
  for (int i = 0; i < 3000; ++i) chain.push_back(new ScriptPlayer(nullptr));
  for (int i = 0; i + 1 < 3000; ++i) Player::waitFor(chain[i], chain[i + 1]);
  chain.clear();
  EXPECT_GT(MemPool::usedBytes(), used);
  MemPool::collect();
  EXPECT_EQ(MemPool::usedBytes(), used);
}

// A player that starts others and then finishes in the same turn is
// unlinked from behind them, whether it was first in the list or not: the
// ones it started play next, in the order started, before the older ones.
TEST_F(RunTest, APlayerThatStartsOthersAndFinishesLeavesThemInOrder) {
  const auto started = [](testkit::Script& s, const testkit::Script& code) -> testkit::Script& {
    return s.Cmd("Test_BlockScript").Block(code).Cmd("ScriptPlayers_New").Cmd("Players_Start");
  };
  testkit::Script a = script(), b = script(), x = script(), y = script(), main = script();
  a.Cmd("Test_Mark").Int32(1);
  b.Cmd("Test_Mark").Int32(2);
  x.Cmd("Test_Mark").Int32(10);
  started(started(x, a), b);
  y.Cmd("Test_WaitFrame").Cmd("Test_Mark").Int32(20);
  started(started(main, y), x);
  run(main);
  // pass 1: the main player starts y and x and finishes (x is just before
  // it); pass 2: y waits, x starts a and b and finishes (y is just before
  // it); pass 3: a, b, then y after its wait
  EXPECT_EQ(Seen(), (Strings{"10@1", "1@1", "2@1", "20@1"}));
  EXPECT_TRUE(PlayList_isEmpty());
}

// A block that resets its own context leaves the context holding its own
// entry as 'it': a cycle, with the chain of contexts that called it behind
// it. A collection destroys such garbage in address order, whatever the
// order in which the contexts were made; no destructor may follow a link
// into a context destroyed before it (the sanitizers catch one that does).
TEST_F(RunTest, ACollectionFreesACycleOfContextsWithItsCallersInAnyOrder) {
  load(script());
  MemPool::collect();
  const std::size_t used = MemPool::usedBytes();
  constexpr int kChain = 4;  // opener, block, loop, round
  std::array<int, kChain> roles;
  std::iota(roles.begin(), roles.end(), 0);
  do {
    SCOPED_TRACE(::testing::PrintToString(roles));
    std::array<RefPtr<ExecutionContext>, kChain> made;
    for (auto& c : made) c = new ExecutionContext(Types_executionContext());
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.get() < b.get(); });
    // roles[k] is the address rank of the k-th context out from the opener
    std::array<ExecutionContext*, kChain> chain{};
    for (int k = 0; k < kChain; ++k) chain[std::size_t(k)] = made[std::size_t(roles[std::size_t(k)])].get();
    for (int k = 1; k < kChain; ++k) {
      chain[std::size_t(k)]->setCaller(chain[std::size_t(k - 1)]);
      chain[std::size_t(k)]->setScope(chain[std::size_t(k - 1)]);
      chain[std::size_t(k - 1)]->setCallee(chain[std::size_t(k)]);
    }
    // the innermost one holds itself (as its own scope here: an entry of
    // its own would make the cycle as well, where the pool may place it
    // before the contexts)
    chain.back()->setScope(chain.back());
    for (auto& c : made) c.release();
    MemPool::collect();
    EXPECT_EQ(MemPool::usedBytes(), used);
  } while (std::next_permutation(roles.begin(), roles.end()));
}

// A player that stops itself in its own turn keeps its contexts, which
// still name it as their player; held by an entry of its own, it becomes
// garbage with them once the play list lets it go. Its destructor resets
// the contexts the sweep has not destroyed yet; none of those resets may
// follow a link into one it has, whatever the order of their addresses.
TEST_F(RunTest, ACollectionFreesAStoppedPlayerWithItsContextsInAnyOrder) {
  load(script());
  MemPool::collect();
  const std::size_t used = MemPool::usedBytes();
  enum Role { kOpener, kPlayer, kRunning, kHolder, kRoles };
  std::array<int, kRoles> roles;  // roles[r]: the role at the r-th lowest address
  std::iota(roles.begin(), roles.end(), 0);
  std::set<std::array<int, kRoles>> met;
  do {
    SCOPED_TRACE(::testing::PrintToString(roles));
    RefPtr<ExecutionContext> script(new ExecutionContext(Types_executionContext()));
    // candidates of every kind, side by side in the pool; each role takes
    // the next one of its kind in address order
    struct Made {
      RefObject* at;
      int kind;  // 0 context, 1 player, 2 entry
    };
    std::vector<RefPtr<ExecutionContext>> contexts;
    std::vector<RefPtr<ScriptPlayer>> players;
    std::vector<RefPtr<Entry>> entries;
    std::vector<Made> made;
    for (int i = 0; i < 8; ++i) {
      contexts.emplace_back(new ExecutionContext(Types_executionContext()));
      players.emplace_back(new ScriptPlayer(script.get()));
      entries.emplace_back(new Entry(nullptr));
      made.push_back({contexts.back().get(), 0});
      made.push_back({players.back().get(), 1});
      made.push_back({entries.back().get(), 2});
    }
    std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.at < b.at; });
    std::array<RefObject*, kRoles> at{};
    auto next = made.begin();
    for (const int role : roles) {
      const int kind = role == kPlayer ? 1 : role == kHolder ? 2 : 0;
      next = std::find_if(next, made.end(), [kind](const Made& m) { return m.kind == kind; });
      ASSERT_NE(next, made.end());
      at[std::size_t(role)] = (next++)->at;
    }
    RefPtr<ExecutionContext> opener(static_cast<ExecutionContext*>(at[kOpener]));
    RefPtr<ScriptPlayer> player(static_cast<ScriptPlayer*>(at[kPlayer]));
    RefPtr<Entry> holder(static_cast<Entry*>(at[kHolder]));
    RefPtr<ExecutionContext> place(static_cast<ExecutionContext*>(at[kRunning]));
    contexts.clear();
    players.clear();
    entries.clear();
    // the running context is the player's copy of its script, made at its
    // start: it takes the place just given back, when the pool hands that
    // out first (orders it does not are left; every order is met below)
    script->setCaller(opener.get());
    place.release();
    player->start();
    ExecutionContext* running = player->currentContext();
    opener->setCallee(running);
    holder->setValueRaw(player.get());
    player->bindParameter(1, player.get());
    PlayList_Clear();
    if (running == at[kRunning]) met.insert(roles);
    opener.release();
    player.release();
    holder.release();
    script.release();
    MemPool::collect();
    EXPECT_EQ(MemPool::usedBytes(), used);
  } while (std::next_permutation(roles.begin(), roles.end()));
  EXPECT_EQ(met.size(), 24u);
}

// Players that start and wait for each other in a ring: the start that
// closes it stops the player started, and with it every player of the
// ring, which lets the one that closed it go on; with two, that happens in
// pass after pass. The wait that closes a ring ends the frame's passes
// instead: frames go on, and so does every other player, which quits in
// the end.
TEST_F(RunTest, PlayersThatStartAndWaitForEachOtherLetTheFrameEnd) {
  struct Case {
    const char* what;
    int ring;  // player k starts and waits for player k + 1, the last for the first
    const char* seen;
  };
  const Case cases[] = {
      // frame 2: p1 starts p2 and waits. Frame 3 and after: p2 starts p1
      // again, which stops p1 and p2 with it; p2 goes on to its end, p1
      // starts p2 afresh and waits, the main player takes its turn, and
      // the frame ends there
      {"two", 2, " 9@1 9@2 2@3 9@3 2@4 9@4 2@5 9@5"},
      // frames 2 and 3: p1 starts p2, then p2 starts p3, each waiting.
      // Frame 4: p3 starts p1 again, which stops all three; p3 goes on to
      // its end, p1 starts p2 afresh and waits, the main player takes its
      // turn, and the frame ends there (with no second pass, in which the
      // main player, past its wait, would mark again)
      {"three", 3, " 9@1 9@2 9@3 3@4 9@4 9@5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const auto name = [](int k) { return "p" + std::to_string(k); };
    testkit::Script main = script();
    for (int k = 1; k <= c.ring; ++k) {
      testkit::Script ring = script();
      ring.Name(name(k % c.ring + 1)).Cmd("Players_StartAndWait").Cmd("Test_Mark").Int32(k);
      main.Cmd("Test_BlockScript").Block(ring).Cmd("ScriptPlayers_New").Cmd("Test_Bind").Name(name(k));
    }
    main.Name(name(1)).Cmd("Players_Start");
    // then, in every turn: a mark, quit from frame 5 on, wait a frame
    testkit::Script turn = script();
    turn.Cmd("Test_Mark").Int32(9).Cmd("Test_QuitFrom").Int32(5).Cmd("Test_WaitFrame").Cmd("Code_GoBack");
    main.Append(turn).Word(std::uint16_t(turn.Bytes().size() + 2));
    load(main);
    const testkit::ChildOutcome outcome = testkit::RunInBoundedChild(std::chrono::seconds(20), [] {
      std::string report = guarded([] { MainLoop_Run(); });
      for (const std::string& seen : Seen()) report += " " + seen;
      return report;
    });
    EXPECT_TRUE(outcome.finished) << "the frame never ended";
    if (!outcome.finished) continue;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, c.seen);
  }
}

}  // namespace
