// Link maps and the code-usage monitor: maps read from their text, and the
// monitor run over this test program's own map.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/linkmap.h"
#include "engine/foundation/selfmod.h"
#include "engine/foundation/tests/support.h"
#include "engine/foundation/usemap.h"

// Both probes change this value, and volatile keeps their reads and writes from being optimised
// away.
volatile int g_probeSink = 0;

// C linkage keeps the name in the map plain, so that indexOf finds it; noinline makes a call enter
// the function itself, where the monitor can notice it.
extern "C" __attribute__((noinline)) int UseMapProbe_called(int x) {
  g_probeSink = g_probeSink + x;
  return g_probeSink * 3;
}

extern "C" __attribute__((noinline)) int UseMapProbe_uncalled(int x) {
  g_probeSink = g_probeSink - x;
  return g_probeSink * 5;
}

namespace {

using enginetest::EngineTest;

// A small map in the GNU linker's layout. It has text before the map heading, fill between
// sections, two names at one address, a section name too long to share a line with its figures, an
// archive member, and assignments that look like symbols.
const char kSample[] =
    "Archive member included to satisfy reference by file (symbol)\n\n"
    "Linker script and memory map\n\n"
    "LOAD /usr/lib/crt1.o\n"
    ".text           0x0000000000001000      0x100\n"
    " *(.text .stub .text.*)\n"
    " .text          0x0000000000001000       0x10 /usr/lib/crt1.o\n"
    "                0x0000000000001000                _start\n"
    " *fill*         0x0000000000001010       0x10 \n"
    " .text          0x0000000000001020       0x40 obj/a.cpp.o\n"
    "                0x0000000000001020                f(int)\n"
    "                0x0000000000001020                g(int)\n"
    "                0x0000000000001030                main\n"
    " .text._Z2twIiET_S0_\n"
    "                0x0000000000001060        0xf lib/libx.a(b.cpp.o)\n"
    "                0x0000000000001060                int tw<int>(int)\n"
    "                0x0000000000001070                PROVIDE (etext = .)\n"
    "                0x0000000000001070                . = ALIGN (0x8)\n"
    ".data           0x0000000000003000       0x10\n"
    " .data          0x0000000000003000        0x4 obj/a.cpp.o\n"
    "                0x0000000000003000                g_useMapMarker\n";

TEST(LinkMapTest, SymbolsFunctionsAndTheirEnds) {
  LinkMap map;
  ASSERT_EQ(LinkMap_parse(kSample, &map), LinkMapStatus::kOk);
  EXPECT_EQ(map.textStart, 0x1000u);
  EXPECT_EQ(map.textEnd, 0x1100u);
  // A function ends at the next higher symbol address in its input section, or at the section's
  // end. So f and g share 0x1030, main ends at 0x1020 + 0x40 = 0x1060, and _start ends at 0x1010,
  // before the fill. A data symbol's end is its own address.
  const struct {
    const char* name;
    std::uint64_t address, end;
    const char* module;
    bool function;
  } expected[] = {
      {"_start", 0x1000, 0x1010, "/usr/lib/crt1.o", true},
      {"f(int)", 0x1020, 0x1030, "obj/a.cpp.o", true},
      {"g(int)", 0x1020, 0x1030, "obj/a.cpp.o", true},
      {"main", 0x1030, 0x1060, "obj/a.cpp.o", true},
      {"int tw<int>(int)", 0x1060, 0x106F, "lib/libx.a(b.cpp.o)", true},
      {"g_useMapMarker", 0x3000, 0x3000, "obj/a.cpp.o", false},
  };
  // Six symbols remain because the fill, PROVIDE and ALIGN lines are not taken as symbols.
  ASSERT_EQ(map.symbols.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const LinkMapSymbol& s = map.symbols[i];
    EXPECT_EQ(s.name, expected[i].name);
    EXPECT_EQ(s.address, expected[i].address);
    EXPECT_EQ(s.end, expected[i].end);
    EXPECT_EQ(s.module, expected[i].module);
    EXPECT_EQ(s.function, expected[i].function);
  }
  EXPECT_EQ(UseMap_moduleBaseName("lib/libx.a(b.cpp.o)"), "b.cpp.o");
  EXPECT_EQ(UseMap_moduleBaseName("obj/a.cpp.o"), "a.cpp.o");
  // The system's start-up object counts as a library, but an archive under the program's own
  // relative path does not.
  EXPECT_TRUE(UseMap_isLibraryModule("/usr/lib/crt1.o"));
  EXPECT_FALSE(UseMap_isLibraryModule("lib/libx.a(b.cpp.o)"));
  // the sample's marker is not where this program has it
  EXPECT_FALSE(UseMap_mapMatchesProgram(map));
}

// Without the map heading a text is no map; after it, a bad line is damage. The damaged cases are
// a non-hexadecimal address, a size that needs more than 64 bits, a range whose end wraps past 64
// bits (0xFFFFFFFFFFFFFFF0 + 0x20), and a name of 70,000 characters. A heading with nothing after
// it is a valid, empty map.
TEST(LinkMapTest, TextsThatAreNoMapOrAreDamaged) {
  const std::pair<std::string, LinkMapStatus> cases[] = {
      {"", LinkMapStatus::kNotAMap},
      {"Memory Configuration\n", LinkMapStatus::kNotAMap},
      {"Linker script and memory map\n.text 0xZZ 0x10\n", LinkMapStatus::kDamaged},
      {"Linker script and memory map\n .text 0x10 0x1FFFFFFFFFFFFFFFF x.o\n", LinkMapStatus::kDamaged},
      {"Linker script and memory map\n .text 0xFFFFFFFFFFFFFFF0 0x20 x.o\n", LinkMapStatus::kDamaged},
      {"Linker script and memory map\n                0x10                " + std::string(70000, 'n') + "\n",
       LinkMapStatus::kDamaged},
      {"Linker script and memory map\n", LinkMapStatus::kOk},
  };
  for (const auto& [text, status] : cases) {
    LinkMap map;
    // The text is cut to 80 characters because one case is over 70,000 long.
    EXPECT_EQ(LinkMap_parse(text, &map), status) << text.substr(0, 80);
  }
}

class MonitorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::ifstream in(KF_MONITOR_MAP, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A map file that cannot be opened gives an empty text, which parses as kNotAMap. The test
    // then stops here, before its body could use an empty map.
    ASSERT_EQ(LinkMap_parse(s.str(), &map_), LinkMapStatus::kOk);
  }
  LinkMap map_;
};

TEST_F(MonitorTest, AFunctionCalledOnceIsMarkedAndTheReportListsIt) {
  // The monitor patches code at addresses taken from the map, so the map must belong to this very
  // program before start() is called.
  ASSERT_TRUE(UseMap_mapMatchesProgram(map_));
  // Map addresses are those given at link time; the load bias turns them into the addresses where
  // the program really runs.
  UseMapCore monitor(map_, UseMap_loadBias());
  const long called = monitor.indexOf("UseMapProbe_called");
  const long uncalled = monitor.indexOf("UseMapProbe_uncalled");
  // A negative index means that the name was not found, and it must be ruled out before the casts
  // to std::size_t below.
  ASSERT_GE(called, 0);
  ASSERT_GE(uncalled, 0);
  ASSERT_EQ(monitor.start(), UseMapCore::Result::kOk);
#if defined(__x86_64__) && defined(__linux__)
  EXPECT_EQ(monitor.status(std::size_t(called)), kUsePatched);
#endif
  {
    // While one monitor is active, another can neither start nor simulate. The refusal comes
    // before the file is looked at: the path does not exist, yet the result is kMonitoring and not
    // kUnopenable.
    UseMapCore second(map_, UseMap_loadBias());
    EXPECT_EQ(second.start(), UseMapCore::Result::kAnotherActive);
    EXPECT_EQ(second.simulate("/nonexistent"), UseMapCore::Result::kMonitoring);
  }
  // The expected results are counted from this value, since other tests may have moved it. From 0,
  // the two calls give 2 * 3 = 6 and 3 * 3 = 9, and the later uncalled probe gives 2 * 5 = 10.
  const int before = g_probeSink;
  EXPECT_EQ(UseMapProbe_called(2), (before + 2) * 3);
  EXPECT_EQ(UseMapProbe_called(1), (before + 3) * 3);  // the function runs as before
  std::ostringstream report;
  // Stopping writes the report, so the stream and the final statuses are read only after this.
  monitor.stop(report);
  EXPECT_FALSE(monitor.monitoring());
#if defined(__x86_64__) && defined(__linux__)
  EXPECT_EQ(monitor.status(std::size_t(called)), kUseCalled);
  EXPECT_EQ(monitor.status(std::size_t(uncalled)), kUseNotCalled);
  // The newline in front ties the match to the start of a line, where '+' marks the primary name.
  EXPECT_NE(report.str().find("\n+monitor_test.cpp.o UseMapProbe_called\n"), std::string::npos);
  EXPECT_EQ(report.str().find("UseMapProbe_uncalled"), std::string::npos);
#endif
  EXPECT_EQ(UseMapProbe_uncalled(1), (before + 2) * 5);  // every patch is gone
  EXPECT_NE(report.str().find("Functions called (+ is primary name, - are aliases):"), std::string::npos);
  EXPECT_EQ(report.str().find(" unidentified calls"), std::string::npos);
}

TEST_F(MonitorTest, ASimulationMarksTheFunctionsItNames) {
  UseMapCore monitor(map_, UseMap_loadBias());
  const std::filesystem::path file = enginetest::DriveC() / "SIM.TXT";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before simulate() opens it. The entries cover a line ending in CR LF, a known function
  // under the wrong module, and an unknown name.
  std::ofstream(file) << "2 called\n+monitor_test.cpp.o UseMapProbe_called\r\n"
                      << "+elsewhere.o UseMapProbe_uncalled\n+x.o no_such_function\n";
  // Names that do not match lead to warnings, not to failure. A wrong module falls back to the
  // function of that name elsewhere, which is why the uncalled probe is marked too.
  ASSERT_EQ(monitor.simulate(file.string()), UseMapCore::Result::kOk);
  EXPECT_EQ(monitor.status(std::size_t(monitor.indexOf("UseMapProbe_called"))), kUseCalled);
  EXPECT_EQ(monitor.status(std::size_t(monitor.indexOf("UseMapProbe_uncalled"))), kUseCalled);
  const std::string log = enginetest::Log();
  EXPECT_NE(log.find("Warning: symbol UseMapProbe_uncalled in module elsewhere.o not found.\n"
                     "    using version in module "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: symbol no_such_function in module x.o not found.\n"), std::string::npos);
  EXPECT_EQ(monitor.simulate((enginetest::DriveC() / "NONE.TXT").string()), UseMapCore::Result::kUnopenable);
}

TEST(SelfmodTextTest, OnlyTheProgramsOwnCodeOutsideTheWritersPageIsWritten) {
  static int data = 0;
  const std::uint8_t nop = 0x90;
  // A refused write returns 0. Data of the program is refused as well as the page that holds the
  // writing code.
  EXPECT_EQ(Selfmod_writeProgramText(&data, &nop, 1), 0);
  EXPECT_EQ(Selfmod_writeProgramText(const_cast<void*>(Selfmod_writerPage()), &nop, 1), 0);
#if defined(__x86_64__) && defined(__linux__)
  // the same bytes written back over a function leave it working
  auto* code = reinterpret_cast<std::uint8_t*>(&UseMapProbe_uncalled);
  std::uint8_t same[5];
  // The bytes are copied out first so that the accepted write changes nothing, and the function
  // can still be called.
  std::memcpy(same, code, 5);
  EXPECT_EQ(Selfmod_writeProgramText(code, same, 5), 1);
  // The argument 0 leaves g_probeSink as it is, and the result is five times that value, so the
  // remainder is 0 whatever earlier tests left there.
  EXPECT_EQ(UseMapProbe_uncalled(0) % 5, 0);
#endif
}

}  // namespace
