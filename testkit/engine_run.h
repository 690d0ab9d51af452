// Running compiled engine programs outside the test framework: in fuzz
// targets (one engine, reset between inputs, each run bounded) and in
// benchmarks (one program bound once for the whole process). Also the
// registration rows several of them share, so that each program's tables
// are written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/natives.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/registration.h"
#include "testkit/program_writer.h"

namespace testkit {

// Row makers for hand-written tables.
constexpr RegRow TypeRow(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow NativeRow(const char* name) { return {RegKind::kNative, name, 1}; }
constexpr RegRow IdRow(const char* key) { return {RegKind::kNameId, key}; }

// The three root scanners every running program registers.
std::span<const RegRow> RootScannerRows();
// The two ids the conversion chain and name look-up report with.
std::span<const RegRow> LookupIdRows();
// "Thing", "Item" and "ThingValue", each after its parent: where most
// programs' classes start.
std::span<const RegRow> RootClassRows();
// The class of the system object, "system".
std::span<const RegRow> SystemClassRows();
// The contexts and players of a program that runs scripts and procedures,
// from "ExecutionContext" to "ScriptPlayer", each after its parent.
std::span<const RegRow> PlayerClassRows();
// "Thing", "Item", "ThingValue", "NumberValue", PlayerClassRows and
// "ScriptValue": the classes of the runtime's own natives.
std::span<const RegRow> ContextClassRows();
// The values group's classes: numbers under "Quantity" and the units...
std::span<const RegRow> QuantityClassRows();
// ... and directions, times and coordinates.
std::span<const RegRow> PlaceTimeClassRows();
// Lists, arrays and data files.
std::span<const RegRow> ArrayClassRows();
// The "core" group of categories, variables, items, lists, links, the null
// value and the system object: its classes, ids and natives.
std::span<const RegRow> CoreItemRows();

// The parents of ContextClassRows' classes and of "system".
const std::map<std::string, std::string>& ContextClassParents();
// The parents of ArrayClassRows' classes.
const std::map<std::string, std::string>& ArrayClassParents();
// The classes and root scanners of a program of conditions, loops and
// procedures: "Thing" to "ScriptPlayer" with "ConditionValue" and the
// conditional-block, loop and loop-body contexts, and "system".
std::span<const RegRow> FlowProgramClassRows();
// The parents of the conditions' and loops' classes ("ConditionValue", the
// conditional-block, loop and loop-body contexts).
const std::map<std::string, std::string>& FlowClassParents();
// The parents of CoreItemRows' classes.
const std::map<std::string, std::string>& CoreItemParents();
// The parents of the values group's classes ("NumberValue" under
// "Quantity").
const std::map<std::string, std::string>& ValueClassParents();

// The tables of a program of the values group (after it, with `arrays`, the
// arrays group): a "script runtime" group of the value classes, each after
// its parent (lists, arrays and data files too with `arrays`), then what
// the runtime needs to run code. And the parents of all their classes.
std::span<const RegGroup> ValueProgramGroups(bool arrays);
const std::map<std::string, std::string>& ValueProgramParents();

// Maps merged; a later map's parent wins.
std::map<std::string, std::string> Parents(
    std::initializer_list<std::reference_wrapper<const std::map<std::string, std::string>>> maps);

// Registration groups made of pieces of rows, kept alive with the tables.
class RegTables {
 public:
  RegTables() = default;
  RegTables(const RegTables&) = delete;
  RegTables& operator=(const RegTables&) = delete;

  // A group of the pieces' rows, in order.
  RegTables& Group(const char* name, std::initializer_list<std::span<const RegRow>> pieces);
  std::span<const RegGroup> Groups() const { return groups_; }

 private:
  std::deque<std::vector<RegRow>> rows_;
  std::vector<RegGroup> groups_;
};

// Thrown by the fatal path and by the pass bound of a run.
struct RunEnded {};

// Maps drive C: onto a process scratch folder (made on first use; in memory
// where the host allows with `in_memory`) and sets that as the engine's
// drive map, with C:\ current when `set_current`; answers the folder.
std::filesystem::path MapScratchDrive(const char* prefix, bool set_current = false, bool in_memory = false);

// Drive C: in a process scratch folder, its folders GAME (the program's)
// and WINDOWS; made on construction (in memory where the host allows with
// `in_memory`) and set as the engine's drive map.
class ScratchDrive {
 public:
  explicit ScratchDrive(const char* prefix, bool in_memory = false);
  const std::filesystem::path& Game() const { return game_; }
  // Writes a file of GAME.
  void Write(const char* name, const std::string& bytes) const;
  // START.inf and START.dna of the program.
  void WriteProgram(const ProgramWriter& writer) const;
  // START.PAC: the program's main code file.
  void WriteCode(const ProgramWriter& writer, const std::string& code) const;

 private:
  std::filesystem::path game_;
};

// Points the engine at the program C:\GAME\START.ZUL.
void PointEngineAtGame();

// The fuzz targets' engine: a scratch drive, fatal ends thrown as RunEnded,
// message boxes answered headless. Each input: Reset, add natives, Run.
class FuzzRun {
 public:
  static constexpr int kMaxPasses = 2000;

  // With `program`, its startup and name files are written once. With
  // `in_memory` the scratch drive is in memory where the host allows: for a
  // target that reads and writes its files afresh for every input.
  explicit FuzzRun(const char* prefix, const ProgramWriter* program = nullptr, bool in_memory = false);
  // Says how many inputs found the program set up already, when any ran
  // through RunMainBoundOnce.
  ~FuzzRun();
  const ScratchDrive& Drive() const { return drive_; }

  // Forgets what the last input left (settings, logs, messages, memory
  // pools, paths, program files, added natives) and points the engine at
  // the program again.
  void Reset();
  // Runs `body` with at most `max_passes` play-list passes (none counted
  // when 0); RunEnded ends it quietly. Then forgets the runtime's state.
  void Run(const std::function<void()>& body, int max_passes = kMaxPasses);
  // One input's run of the written program: Reset, `natives` added, then
  // (bounded as Run) the tables bound, `after_bind` called when given, and
  // the main loop run.
  void RunMain(std::span<const RegGroup> groups,
               std::initializer_list<std::pair<const char*, NativeRoutine>> natives = {},
               const std::function<void()>& after_bind = {});
  // The same with the program set up once: the first input (and the first
  // after one whose binding failed or whose code file something still
  // holds) resets and binds as RunMain does; the others only forget what
  // the last input left (the runtime's state, logs and messages, its
  // garbage by a collection, its code file) and run the main loop again,
  // with `before_run` called first. Always the same `groups` and `natives`.
  // With KF_FUZZ_CHECK_RESET=N every Nth input that found the program set up
  // runs a second time on a fresh one, and a difference in what the two
  // logged aborts the run (something an earlier input left changed this
  // one). A single input given to the fuzz target always runs on a fresh
  // program.
  void RunMainBoundOnce(std::span<const RegGroup> groups,
                        std::initializer_list<std::pair<const char*, NativeRoutine>> natives = {},
                        const std::function<void()>& before_run = {});
  // One input run twice, for a target that compares the two runs:
  // `prepare(k)` is called before run k (0, then 1), `observe(k)` right
  // after it, before its garbage goes; otherwise each run is as in
  // RunMainBoundOnce. Both runs start from the same pool: the same blocks
  // in use holding the same bytes, the same free space holding zeros and
  // the collection step's counters from nothing. When the program is not
  // set up, or the first run leaves the pool otherwise than it found it,
  // both runs are made on fresh set-ups.
  void RunMainTwice(std::span<const RegGroup> groups,
                    std::initializer_list<std::pair<const char*, NativeRoutine>> natives,
                    const std::function<void()>& before_run, const std::function<void(int)>& prepare,
                    const std::function<void(int)>& observe);
  // Inputs run, those that found the program bound, and (RunMainTwice)
  // those whose two runs were made on it.
  struct Figures {
    std::uint64_t runs = 0;
    std::uint64_t bound = 0;
    std::uint64_t pairs = 0;
    std::uint64_t pairsBound = 0;
  };
  const Figures& figures() const { return figures_; }

 private:
  // Bounded as Run; answers whether `body` ended on its own (not through
  // the fatal path or the pass bound).
  bool Bounded(const std::function<void()>& body, int max_passes);
  // `after_run`, when given, is called once the run has ended, before its
  // garbage goes.
  void RunBoundOnce(std::span<const RegGroup> groups,
                    std::initializer_list<std::pair<const char*, NativeRoutine>> natives,
                    const std::function<void()>& before_run, const std::function<void()>& after_run = {});

  ScratchDrive drive_;
  bool bound_ = false;
  Figures figures_;
};

// A fuzz input spelt as code: a mode byte, then the code. Even modes take
// the code as it stands (little-endian words); odd modes spell it one byte a
// word: bytes below `first_name_byte` choose a command, the others a name
// (a byte of a kind whose list is empty is passed over).
std::string FuzzCode(std::span<const std::uint8_t> input, const std::vector<std::uint16_t>& commands,
                     const std::vector<std::uint16_t>& names, std::uint8_t first_name_byte = 0x80);

// Natives the fuzz targets' programs share. A number value to a plain
// thing value (a conversion chain's one entry):
std::uint8_t FuzzConvert(ExecutionContext* c);
// a small number, the next code word:
std::uint8_t FuzzInt(ExecutionContext* c);
// the block that follows as a script, scoped to the caller.
std::uint8_t FuzzBlockScript(ExecutionContext* c);

// A benchmark's engine: a scratch drive, fatal errors printed and ended
// with abort, the memory pools sized once (left as they are when 0).
class BenchRun {
 public:
  explicit BenchRun(const char* prefix, std::size_t pool = 16 << 20, std::int64_t cache = 16 << 20);
  const ScratchDrive& Drive() const { return drive_; }

  // Writes the program with `code` as its main code file, adds the natives
  // and binds the tables.
  void Bind(std::span<const RegGroup> groups, const ProgramWriter& writer, const std::string& code,
            std::initializer_list<std::pair<const char*, NativeRoutine>> natives = {});
  // A block of the bound main code file, from `start` to `end` (its end
  // when past it), kept where the pool's collector sees it: a benchmark
  // plays it again and again, with collection steps between.
  static Kept<CodeBlock> MainBlock(std::uint32_t start, std::uint32_t end = UINT32_MAX);
  // Plays one script player over the block to its end.
  static void Play(CodeBlock* block);
  // The test run's smoke pass (KF_BENCH_SMOKE): a benchmark plays a short
  // program, which the pool's stress switch can get through in seconds.
  static bool Smoke();

 private:
  ScratchDrive drive_;
};

}  // namespace testkit

namespace testkit {

// The tables of a program that makes image arrays and movies: the runtime's
// context classes with "Bitmap value" after them, then the movies group;
// and the parents of all their classes (an image frame is a bitmap value).
std::span<const RegGroup> MovieProgramGroups();
const std::map<std::string, std::string>& MovieProgramParents();

}  // namespace testkit
