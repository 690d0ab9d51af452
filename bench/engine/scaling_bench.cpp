// Work that must cost the same per item however much of it there is, each at
// 1x, 10x and 100x: statements traced in a program whose source is large,
// levels of running code described as an error report describes them,
// procedures defined one after the other, and players that start and finish
// in one frame. Each figure stands beside an anchor doing comparable work in
// the same run; the time per item stays flat across the three sizes.
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/anchor_ratio.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/players.h"
#include "engine/runtime/progfiles.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

// The sizes at 1x; the smoke pass keeps them small.
int Statements() { return testkit::BenchRun::Smoke() ? 2 : 10; }
int Procedures() { return testkit::BenchRun::Smoke() ? 2 : 100; }
int Players() { return testkit::BenchRun::Smoke() ? 3 : 300; }
// Source lines before the traced statements (about 1 MB of source).
int PaddingLines() { return testkit::BenchRun::Smoke() ? 100 : 16000; }
// Levels of running code described at 1x.
int Levels() { return testkit::BenchRun::Smoke() ? 2 : 20; }

constexpr RegRow N(const char* name) { return testkit::NativeRow(name); }

// the first native is the conversion chain (none is needed)
const RegRow kNatives[] = {N("Bench_Convert"),     N("Bench_Nothing"),     N("Bench_Describe"),
                           N("Procedures_Return"), N("Procedures_Define"), N("Trace_OnMainLog"),
                           N("Trace_Off")};
std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {testkit::FlowProgramClassRows(), kNatives});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}

std::uint8_t Nothing(ExecutionContext* c) { return c->returnNothing(); }

// Describes where the player's code stands, every level of it, as an error
// report does.
std::uint8_t Describe(ExecutionContext* c) {
  std::ostringstream out;
  c->player()->describeState(out, 0);
  benchmark::DoNotOptimize(out.str().size());
  return c->returnNothing();
}

testkit::EngineProgram& Program() {
  static testkit::EngineProgram p(
      Groups(), testkit::Parents({testkit::ContextClassParents(), testkit::FlowClassParents()}),
      {{"Bench_Convert", {{"Thing", "Thing"}}}});
  return p;
}

// Blocks of the main code: for each scale, the traced statements and the
// procedure definitions.
struct Loaded {
  std::map<int, Kept<CodeBlock>> traced;
  std::map<int, Kept<CodeBlock>> defining;
  std::map<int, Kept<CodeBlock>> described;
};

Loaded& Load() {
  static Loaded loaded = [] {
    static testkit::BenchRun run("kf-bench-scaling", testkit::BenchRun::Smoke() ? 8 << 20 : 64 << 20,
                                 16 << 20);
    testkit::EngineProgram& p = Program();
    std::vector<std::uint16_t> procedures;
    for (int i = 0; i < 100 * Procedures(); ++i)
      procedures.push_back(p.AddProcedure({}, {}, testkit::Script(p).Cmd("Bench_Nothing")));
    // for each scale a chain of procedures, each calling the next, the last
    // describing the player
    std::map<int, std::vector<std::uint16_t>> chains;
    for (int scale : {1, 10, 100}) {
      std::vector<std::uint16_t>& chain = chains[scale];
      chain.push_back(p.AddProcedure(
          {}, {}, testkit::Script(p).Src("  describe").Cmd("Bench_Describe").Cmd("Procedures_Return")));
      for (int i = 1; i < scale * Levels(); ++i)
        chain.push_back(p.AddProcedure({}, {},
                                       testkit::Script(p)
                                           .Src("  level " + std::to_string(i))
                                           .Word(chain.back())
                                           .Cmd("Procedures_Return")));
    }
    const std::string padding(56, '-');
    for (int i = 0; i < PaddingLines(); ++i) p.AddSourceLine(padding);
    testkit::Script code(p);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tracedAt, definingAt;
    for (int scale : {1, 10, 100}) {
      const auto start = std::uint32_t(code.size());
      code.Src("trace on").Cmd("Trace_OnMainLog");
      for (int i = 0; i < scale * Statements(); ++i)
        code.Src("nothing " + std::to_string(i)).Cmd("Bench_Nothing");
      code.Src("trace off").Cmd("Trace_Off");
      tracedAt.emplace_back(start, std::uint32_t(code.size()));
    }
    for (int scale : {1, 10, 100}) {
      const auto start = std::uint32_t(code.size());
      for (int i = 0; i < scale * Procedures(); ++i)
        code.Cmd("Procedures_Define").Word(procedures[std::size_t(i)]);
      definingAt.emplace_back(start, std::uint32_t(code.size()));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> describedAt;
    const auto definitions = std::uint32_t(code.size());
    for (const auto& [scale, chain] : chains)
      for (const std::uint16_t proc : chain) code.Cmd("Procedures_Define").Word(proc);
    const auto definitionsEnd = std::uint32_t(code.size());
    for (int scale : {1, 10, 100}) {
      const auto start = std::uint32_t(code.size());
      code.Src("start").Word(chains[scale].back());
      describedAt.emplace_back(start, std::uint32_t(code.size()));
    }
    run.Bind(Groups(), p.Writer(), code.Bytes(),
             {{"Bench_Convert", &Nothing}, {"Bench_Nothing", &Nothing}, {"Bench_Describe", &Describe}});
    run.Drive().Write("START.dnf",
                      p.MainLineTable("C:\\GAME\\START.ZUL", ProgramFiles_mainCode()->startOffset()));
    run.Drive().Write("START.ZUL", p.SourceText());
    run.Drive().Write("START.dPA", p.LineTable("C:\\GAME\\START.ZUL", code, 4));
    Loaded l;
    testkit::BenchRun::Play(testkit::BenchRun::MainBlock(definitions, definitionsEnd).get());
    int k = 0;
    for (int scale : {1, 10, 100}) {
      l.traced[scale] =
          testkit::BenchRun::MainBlock(tracedAt[std::size_t(k)].first, tracedAt[std::size_t(k)].second);
      l.defining[scale] =
          testkit::BenchRun::MainBlock(definingAt[std::size_t(k)].first, definingAt[std::size_t(k)].second);
      l.described[scale] =
          testkit::BenchRun::MainBlock(describedAt[std::size_t(k)].first, describedAt[std::size_t(k)].second);
      ++k;
    }
    return l;
  }();
  return loaded;
}

// Anchor: the same number of lines of trace text written to a file.
void WriteLines(int lines) {
  static std::FILE* out = std::fopen("/dev/null", "w");
  for (int i = 0; i < lines; ++i) std::fprintf(out, "     START.ZUL line %d:\n    nothing %d\n    ^\n", i, i);
  std::fflush(out);
}

void BM_TracedStatements(benchmark::State& state) {
  Loaded& l = Load();
  const auto scale = int(state.range(0));
  CodeBlock* block = l.traced[scale].get();
  const int statements = scale * Statements();
  benchanchor::RunBesideAnchor(
      state, "file_lines", [block] { testkit::BenchRun::Play(block); },
      [statements] { WriteLines(statements); });
  state.SetItemsProcessed(std::int64_t(state.iterations()) * statements);
}
BENCHMARK(BM_TracedStatements)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The levels of running code of a player described as an error report
// describes them, each at its source line. Anchor: as many lines of text
// formatted into a string stream.
void BM_LevelsDescribed(benchmark::State& state) {
  Loaded& l = Load();
  const auto scale = int(state.range(0));
  CodeBlock* block = l.described[scale].get();
  const int levels = scale * Levels();
  benchanchor::RunBesideAnchor(
      state, "stream_lines", [block] { testkit::BenchRun::Play(block); },
      [levels] {
        std::ostringstream out;
        for (int i = 0; i < levels; ++i)
          out << " C:\\GAME\\START.ZUL line " << i << ":\n\n  level\n  ^\n\ncalled from";
        benchmark::DoNotOptimize(out.str().size());
      });
  state.SetItemsProcessed(std::int64_t(state.iterations()) * levels);
}
BENCHMARK(BM_LevelsDescribed)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Anchor: as many keys inserted into a hash map (found again when present).
void BM_ProceduresDefined(benchmark::State& state) {
  Loaded& l = Load();
  const auto scale = int(state.range(0));
  CodeBlock* block = l.defining[scale].get();
  const int count = scale * Procedures();
  benchanchor::RunBesideAnchor(
      state, "hash_map", [block] { testkit::BenchRun::Play(block); },
      [count] {
        std::unordered_map<std::uint16_t, std::size_t> map;
        for (int i = 0; i < count; ++i) map.emplace(std::uint16_t(i), std::size_t(i));
        benchmark::DoNotOptimize(map.size());
      });
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
}
BENCHMARK(BM_ProceduresDefined)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Players started in one frame that finish in their first turn: each is
// added to the play list and unlinked again. Anchor: as many nodes pushed
// on and erased from a std::list.
void BM_PlayersStartedAndFinished(benchmark::State& state) {
  Load();
  const auto scale = int(state.range(0));
  const int count = scale * Players();
  std::vector<Kept<ScriptPlayer>> players;
  for (int i = 0; i < count; ++i) players.emplace_back(new ScriptPlayer(nullptr));
  benchanchor::RunBesideAnchor(
      state, "std_list",
      [&players] {
        for (auto& p : players) p->start();
        PlayList_Play();
      },
      [count] {
        std::list<int> list;
        std::vector<std::list<int>::iterator> at;
        for (int i = 0; i < count; ++i) at.push_back(list.insert(list.begin(), i));
        for (auto it : at) list.erase(it);
        benchmark::DoNotOptimize(list.size());
      });
  state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
}
BENCHMARK(BM_PlayersStartedAndFinished)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
