// The startup file's type and command tables, the name file, and the
// start-up walk that binds them.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/tests/program_support.h"

namespace {

using enginetest::ProgramTest;
using testkit::ProgramWriter;

// The program of the golden fixtures: three types A (-5) > B (-10) > C
// (-16), a conversion chain at index 1, a native chain at 4 and a function
// at 8.
ProgramWriter SmallProgram() {
  // Command entries are counted in four-byte words from index 1: the two-parameter conversion
  // takes three, the three-parameter chain four and the procedure five, which puts them at 1, 4
  // and 8 and the table's end at 13. Name ids go down from -1 as names are added, so -3 among the
  // procedure's parameters is the name C.
  ProgramWriter w;
  w.stamp = 0x12345678;
  const std::int16_t a = w.AddType(w.AddName("A"));
  const std::int16_t b = w.AddType(w.AddName("B"), a);
  const std::int16_t c = w.AddType(w.AddName("C"), b);
  w.main_code = std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00", 10);
  // Types are listed target first, source second: this chain makes a B out of an A. AddNativeChain
  // answers the chain's index, 1, which becomes the first conversion. The 1 passed with it becomes
  // the flags of the chain's end, and an end is recognised by flags other than 0.
  w.SetFirstConversion(std::int32_t(w.AddNativeChain({{b, a}}, 1)));
  w.AddNativeChain({{a, b, c}});
  w.AddProcedure({a, a, a}, {-3, -2, -1}, 8, true);
  // No row in kSmallRows takes an id, so the id counter stays at its first value, 237; a name file
  // that says 238 is refused further down.
  w.name_check = 237;
  return w;
}

// Rows bind in turn to the next type or the next chain, so their order must be that of
// SmallProgram. The native rows come to the chains at 1 and 4; kNoRoutine leaves B without a data
// reader.
const RegRow kSmallRows[] = {
    {RegKind::kType, "A"},       {RegKind::kType, "B", 1, RegReader::kNoRoutine},
    {RegKind::kType, "C"},       {RegKind::kNative, "Conv"},
    {RegKind::kNative, "Three"},
};
const RegGroup kSmallGroups[] = {{"script runtime", kSmallRows}};

std::uint8_t Converts(ExecutionContext*) { return 7; }

TEST_F(ProgramTest, WriterAndHandTypedFixturesAgree) {
  const ProgramWriter w = SmallProgram();
  // Later cases load programs straight from the writer, so its bytes are first held against stored
  // ones.
  EXPECT_EQ(w.StartupFile(), golden("program_startup.hex"));
  EXPECT_EQ(w.NameFile(), golden("program_names.hex"));
  testkit::CodeAssembler code;
  code.String("").String("a").String("ab").String("abc").Dbl(1.5).Int32(-2);
  EXPECT_EQ(code.Bytes(), golden("program_code.hex"));
  EXPECT_EQ(testkit::LineTableBytes({{"A.TXT", {{8, 100}}}, {"B.TXT", {{20, 200}, {30, 300}}}}),
            golden("program_lines.hex"));
  testkit::CodeAssembler big, inner;
  // 65538 is 0x10002, too long for a 16-bit length: the high part 1 comes first with its top bit
  // set, bytes 01 80, then the low part 2, bytes 02 00.
  inner.Raw(std::string(65538, 'x'));
  big.Block(inner);
  EXPECT_EQ(big.Bytes().substr(0, 4), std::string("\x01\x80\x02\x00", 4));
}

TEST_F(ProgramTest, GoldenProgramBindsAndAnswersTypeTests) {
  put("GAME/START.inf", golden("program_startup.hex"));
  put("GAME/START.dna", golden("program_names.hex"));
  Natives_add("Conv", &Converts);
  Startup_BindAndCheck(kSmallGroups);

  EXPECT_EQ(Startup_stamp(), 0x12345678);
  EXPECT_EQ(ProgramFiles_mainCodeSize(), 10u);
  const TypeRecord* a = TypeRecord_ByNumber(-5);
  const TypeRecord* b = TypeRecord_ByNumber(-10);
  const TypeRecord* c = TypeRecord_ByNumber(-16);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(EngineTypes_of("script runtime", "C"), c);
  EXPECT_EQ(TypeRecord_ByNumber(-7), nullptr);   // inside record -5
  EXPECT_EQ(TypeRecord_ByNumber(-23), nullptr);  // the end
  // Type numbers are negated offsets in 16-bit units: C begins at 16 and takes seven, which is 14
  // bytes and gives the end at 23. Each level of descent adds one unit, as the sizes 5, 6 and 7 of
  // A, B and C show.
  EXPECT_EQ(c->byteSize(), 14u);
  EXPECT_EQ(a->dataReader(), &TypeData_AnswerNull);
  EXPECT_EQ(b->dataReader(), nullptr);
  EXPECT_TRUE(TypeRecord::isA(c, c));
  EXPECT_TRUE(TypeRecord::isA(c, a));
  EXPECT_FALSE(TypeRecord::isA(a, c));
  EXPECT_TRUE(TypeRecord_IsATypeNumber(b, -5));
  EXPECT_EQ(TypeRecord_ParentNumber(c), -10);
  EXPECT_EQ(TypeRecord_ParentNumber(a), 0);
  EXPECT_EQ(TypeRecord_CommonAncestor(c, b), b);
  EXPECT_EQ(TypeRecord_CommonAncestor(c, a), a);
  EXPECT_EQ(TypeTable_FindByName("B"), b);
  EXPECT_EQ(TypeTable_FindByName("D"), nullptr);

  // entry sizes: n = 3 is 16 bytes as a native, 20 as a procedure
  ASSERT_NE(CommandTable_EntryAt(4), nullptr);
  EXPECT_EQ(CommandTable_EntryAt(4)->words(), 4u);
  ASSERT_NE(CommandTable_EntryAt(8), nullptr);
  EXPECT_EQ(CommandTable_EntryAt(8)->words(), 5u);
  EXPECT_TRUE(CommandTable_EntryAt(8)->returnsValue());
  EXPECT_EQ(CommandTable_EntryAt(8)->paramName(0), -3);
  EXPECT_EQ(CommandTable_EntryAt(2), nullptr);
  EXPECT_EQ(CommandTable_SlotAt(1)->routine, &Converts);
  // the chain end's flags are cleared
  EXPECT_EQ(CommandTable_EntryAt(1)->flags(), 0);
  // a routine not built yet reports itself when called
  NativeRoutine three = CommandTable_SlotAt(4)->routine;
  ASSERT_TRUE(Natives_isStandIn(three));
  EXPECT_EQ(three(nullptr), 0);
  EXPECT_STREQ(Engine_currentMessage, "Three isn't built into this engine yet");
  Engine_clearCurrentMessage();

  // the conversion at index 1 turns a kind of A (source) into a B (target)
  EXPECT_EQ(CommandTable_FindConversion(c, b), &Converts);
  EXPECT_EQ(CommandTable_FindConversion(a, c), &Converts);  // C is a kind of the target
  EXPECT_EQ(CommandTable_FindConversion(c, a), &Converts);  // the target is a kind of A
  EXPECT_EQ(CommandTable_FindConversion(TypeRecord_ByNumber(0), b), nullptr);
}

// Binding the rows of registration tables to a program made from the same
// tables: exact, one chain too many, one too few.
const RegRow kRuntimeRows[] = {
    {RegKind::kType, "block context"},
    {RegKind::kNative, "Conv", 2},
    {RegKind::kNameId, "no fit"},
    {RegKind::kNameId, "no name"},
    {RegKind::kReserved, "", 3},
    {RegKind::kNameId, "list changed"},
    {RegKind::kNameId, "no source"},
    {RegKind::kNameId, "no code file"},
    {RegKind::kRootScanner, "play list"},
    {RegKind::kNameId, "stamp"},
    {RegKind::kNameId, "no line"},
    {RegKind::kNameId, "no slot"},
    {RegKind::kFileLoader, "ZUL"},
    {RegKind::kStep, "nothing"},
    {RegKind::kNative, "CodeFiles_AllowMissingOn"},
};
// The runtime group takes the ids -237 to -244, so this group's one id is -245, leaving the
// counter at 246; the empty group between them takes nothing.
const RegRow kCoreRows[] = {
    {RegKind::kType, "condition"},
    {RegKind::kNative, "Missing_Routine"},
    {RegKind::kNameId, "type overrun"},
};
const RegGroup kGroups[] = {{"script runtime", kRuntimeRows}, {"empty", {}}, {"core", kCoreRows}};

TEST_F(ProgramTest, TablesBindExactlyTheChainsTheyName) {
  writeProgram(ProgramWriter::ForRegistration(kGroups));
  Natives_add("Conv", &Converts);
  Startup_BindAndCheck(kGroups);
  // ids from -237 on, by group and key and by position
  EXPECT_EQ(EngineIds_of("script runtime", "no fit"), -237);
  EXPECT_EQ(EngineIds_of("script runtime", "no slot"), -244);
  EXPECT_EQ(EngineIds_nth("script runtime", kIdNoUnboundSlot), -244);
  // Positions count from 0 over the group's id rows alone: the "no code file" row is the fifth,
  // position 4, hence -237 - 4 = -241.
  EXPECT_EQ(EngineIds_nth("script runtime", kIdNoCodeFile), -241);
  EXPECT_EQ(EngineIds_lastOf("core"), -245);
  EXPECT_EQ(EngineIds_of("core", "no fit"), 0);
  EXPECT_EQ(g_engineNameIdCounter, 246);
  EXPECT_STREQ(Names_NameOfId(-245), "core: type overrun");
  EXPECT_EQ(Startup_rootScanners(), std::vector<std::string>{"play list"});
  EXPECT_EQ(Startup_fileLoaders(), std::vector<std::string>{"ZUL"});
  // two chains of one routine, three reserved chains, the built switch and
  // a stand-in, in file order
  EXPECT_EQ(CommandTable_SlotAt(1)->routine, &Converts);
  EXPECT_EQ(CommandTable_SlotAt(4)->routine, &Converts);
  // The second Conv chain and those after it have no parameters and take two words each, so they
  // begin at 4, 6, 8, 10, 12 and 14, and the table ends at 16.
  for (std::uint32_t i : {6u, 8u, 10u}) {
    EXPECT_EQ(CommandTable_SlotAt(i)->routine, nullptr) << i;
    EXPECT_FALSE(CommandTable_Callable(CommandTable_EntryAt(i))) << i;
  }
  EXPECT_TRUE(CommandTable_Callable(CommandTable_EntryAt(1)));
  EXPECT_EQ(CommandTable_SlotAt(12)->routine, &CodeFiles_AllowMissingOn);
  EXPECT_EQ(Natives_standInName(CommandTable_SlotAt(14)->routine), std::string("Missing_Routine"));
  EXPECT_EQ(CommandTable_wordCount(), 16u);
  // the switch is a real routine
  EXPECT_FALSE(CodeFiles_allowMissing());
  EXPECT_EQ(CommandTable_SlotAt(12)->routine(nullptr), 0);
  EXPECT_TRUE(CodeFiles_allowMissing());
}

// The engine's own tables against a program the writer makes from them:
// every type, chain and id lines up.
TEST_F(ProgramTest, TheEnginesTablesBindAProgramMadeFromThem) {
  RegCounts all;
  for (const RegGroup& g : Registration_Groups()) {
    const RegCounts c = Registration_Count(g.rows);
    all.types += c.types;
    all.chains += c.chains;
    all.ids += c.ids;
  }
  if (all.chains == 0) GTEST_SKIP() << "the registration rows are not filled in yet";
  writeProgram(ProgramWriter::ForRegistration(Registration_Groups()));
  Startup_InitAllModules();
  Startup_CheckBindings();
  // the groups' own set-up rows ran: the memory group finished its start-up
  Diag_checkModulesInitialised();
  EXPECT_EQ(g_engineNameIdCounter, kFirstEngineNameId + all.ids);
  // Binding a type moves the cursor on by one record; at the table's length no type is left
  // unbound.
  EXPECT_EQ(TypeTable_cursor(), TypeTable_length());
  EXPECT_EQ(
      Names_NameOfId(EngineIds_nth(kScriptRuntimeGroupName, kIdNoUnboundSlot)),
      std::string(kScriptRuntimeGroupName) + ": " + [] {
        // Counts the id rows from 0 up to the position kIdNoUnboundSlot; n++ is reached for id
        // rows alone. An id row put in ahead of that one without moving the constant makes the two
        // texts differ.
        int n = 0;
        for (const RegRow& r : Registration_ScriptRuntime())
          if (r.kind == RegKind::kNameId && n++ == kIdNoUnboundSlot) return std::string(r.name);
        return std::string();
      }());
}

TEST_F(ProgramTest, OneChainMoreEndsAtTheCheckOneLessAtTheBinding) {
  ProgramWriter more = ProgramWriter::ForRegistration(kGroups);
  // The rows still find their chains, so binding gets through and the leftover chain is noticed by
  // the check at the end.
  more.AddNativeChain({{}});
  writeProgram(more);
  EXPECT_FATAL(Startup_BindAndCheck(kGroups), "SCWH6: .inf startup file has the wrong format");

  // A startup file that has been read is not read again until the state is reset.
  ProgramFiles_resetForTesting();
  const RegRow fewer[] = {{RegKind::kNative, "Missing_Routine"}};
  const RegGroup fewerGroups[] = {{"script runtime", kRuntimeRows}};
  writeProgram(ProgramWriter::ForRegistration(fewerGroups));
  // The written program has chains for the first group alone, so the row of group x asks for a
  // chain when none is left unbound.
  const RegGroup moreGroups[] = {{"script runtime", kRuntimeRows}, {"x", fewer}};
  // the text of the id the runtime group took for this error
  EXPECT_FATAL(Startup_BindGroups(moreGroups), "script runtime: no slot");

  // a damaged name file without the error's text still says which error
  ProgramFiles_resetForTesting();
  ProgramWriter blank = ProgramWriter::ForRegistration(fewerGroups);
  const auto& names = blank.Names();
  // A name's place in the list is its id without the sign, so at is 244 for the id -244. The
  // assertion below catches a text that isn't found, where at would equal the size.
  const auto at = std::find(names.begin(), names.end(), "script runtime: no slot") - names.begin();
  ASSERT_LT(std::size_t(at), names.size());
  blank.SetNameText(std::int16_t(-at), "");
  writeProgram(blank);
  EXPECT_FATAL(Startup_BindGroups(moreGroups),
               "Error msg#" + std::to_string(at) + " (the program's name file gives it no text)");
}

TEST_F(ProgramTest, ATypeTableOfRecordZeroAcceptsNoBinding) {
  const RegRow idOnly[] = {{RegKind::kNameId, "type overrun"}};
  const RegRow oneType[] = {{RegKind::kType, "world"}};
  // The program is written without a type, so its table holds record 0 alone: five 16-bit units,
  // 10 bytes. The core group is bound first, which gives the error its id before the type row
  // fails.
  const RegGroup writerGroups[] = {{"core", idOnly}};
  writeProgram(ProgramWriter::ForRegistration(writerGroups));
  const RegGroup groups[] = {{"core", idOnly}, {"world", oneType}};
  EXPECT_FATAL(Startup_BindGroups(groups), "core: type overrun");
  EXPECT_TRUE(TypeTable_isLoaded());
  EXPECT_EQ(TypeTable_length(), 10u);
}

TEST_F(ProgramTest, AChainOfThreeSharesOneRoutineAndOnlyItsEndIsCleared) {
  ProgramWriter w;
  const std::int16_t t = w.AddType(w.AddName("T"));
  // Three overloads form one chain: entries of two parameters, three words each, at 1, 4 and 7.
  // The 5 is carried by the last of them.
  w.SetFirstConversion(std::int32_t(w.AddNativeChain({{t, t}, {t, t}, {0, 0}}, 5)));
  w.AddEngineIds({});
  writeProgram(w);
  TypeTable_BindNextType(nullptr);
  // The answer packs the flags above the index: 5 * 256 + 1 = 1281. Binding clears them in the
  // table, so the caller learns them from this value.
  EXPECT_EQ(CommandTable_BindNative(&Converts), (5 << 8) | 1);
  Startup_CheckBindings();
  const CommandEntry* e = CommandTable_EntryAt(1);
  int n = 0;
  for (; e; e = CommandTable_NextOverload(e), ++n)
    EXPECT_EQ(CommandTable_SlotAt(e->index())->routine, &Converts);
  EXPECT_EQ(n, 3);
  ASSERT_NE(CommandTable_EntryAt(7), nullptr);
  EXPECT_EQ(CommandTable_EntryAt(4)->flags(), 0);
  EXPECT_EQ(CommandTable_EntryAt(7)->flags(), 0);
}

// A first conversion index of 0 lies inside the table and names no chain:
// the program binds and has no conversions.
TEST_F(ProgramTest, AFirstConversionIndexOfZeroMeansNoConversions) {
  ProgramWriter w;
  const std::int16_t t = w.AddType(w.AddName("T"));
  w.AddNativeChain({{t}});
  w.AddEngineIds({});
  writeProgram(w);
  TypeTable_BindNextType(nullptr);
  CommandTable_BindNative(&Converts);
  // The check takes 0 but refuses other indexes that are no entry's, such as 2 and 13 in the bad
  // files below.
  Startup_CheckBindings();
  EXPECT_EQ(CommandTable_firstConversion(), 0);
  EXPECT_EQ(CommandTable_FindConversion(TypeRecord_ByNumber(t), TypeRecord_ByNumber(t)), nullptr);
}

// The command table's scanner keeps the procedures' defining contexts, and
// the main code, through a collection.
class Probe : public RefObject {
 public:
  // The flag lives in the test and not in the probe, so it can still be read once the collector
  // has destroyed the object.
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  void destroy(int flags) override {
    *destroyed_ = true;
    RefObject::destroy(flags);
  }

 private:
  bool* destroyed_;
};

TEST_F(ProgramTest, TheCommandTablesScannerKeepsDefiningContexts) {
  put("GAME/START.inf", golden("program_startup.hex"));
  put("GAME/START.dna", golden("program_names.hex"));
  const RegRow rows[] = {
      {RegKind::kType, "A"},
      {RegKind::kType, "B"},
      {RegKind::kType, "C"},
      {RegKind::kNative, "Conv"},
      {RegKind::kRootScanner, "command table procedure objects"},
      {RegKind::kNative, "Three"},
  };
  const RegGroup groups[] = {{"script runtime", rows}};
  Startup_BindAndCheck(groups);
  bool kept = false, dropped = false;
  // The procedure's slot is the one thing that points to this probe, while nothing points to the
  // next one.
  CommandTable_SlotAt(8)->definer = reinterpret_cast<ExecutionContext*>(new Probe(&kept));
  new Probe(&dropped);
  MemPool::collect();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(CommandTable_Callable(CommandTable_EntryAt(8)));
  EXPECT_EQ(ProgramFiles_mainCode()->size(), 10u);
  // With the slot emptied the same probe goes in the next collection, which shows that the slot
  // was what kept it; kept then reads true because it records destruction.
  CommandTable_SlotAt(8)->definer = nullptr;
  MemPool::collect();
  EXPECT_TRUE(kept);
}

// ---- bad startup files -------------------------------------------------------

void Set16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
void Set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

constexpr const char* kWrong = "SCWH6: .inf startup file has the wrong format";

struct BadFile {
  const char* what;
  std::function<void(std::string&)> change;
  std::string expected;
  // where it fails: 0 reading, 1 binding, 2 the check
  int stage;
};

TEST_F(ProgramTest, BadStartupFilesEndWithTheirErrors) {
  const std::string reading = "OVSF3: Error reading from C:\\GAME/START.inf";
  // Offsets into program_startup.hex: version at 0, type table length at 8, record 0 at 16, first
  // conversion at 64, code size at 68, command table size at 84. Command entry i begins at 88 + 4
  // * i, so at 92, 104 and 120 for entries 1, 4 and 8. Within a native entry the link comes first,
  // then the parameter count at 4, the overload step at 5, the flags at 6 and the parameter types
  // from 8. The first unbound index is at 140.
  const std::vector<BadFile> cases = {
      {"version 3", [](std::string& s) { Set32(s, 0, 3); },
       "WVSF1: startup file has the wrong format: C:\\GAME/START.inf", 0},
      {"version 5", [](std::string& s) { Set32(s, 0, 5); },
       "WVSF1: startup file has the wrong format: C:\\GAME/START.inf", 0},
      {"truncated", [](std::string& s) { s.resize(100); }, reading, 0},
      {"no unbound index", [](std::string& s) { s.resize(141); }, reading, 0},
      {"huge type table", [](std::string& s) { Set32(s, 8, 0x7FFFFFF0); }, reading, 0},
      {"negative type table", [](std::string& s) { Set32(s, 8, 0xFFFFFFFE); }, reading, 0},
      {"non-zero gap", [](std::string& s) { s[62] = 1; }, "NMSF1: The startup file has the wrong format", 0},
      {"negative code size", [](std::string& s) { Set32(s, 68, 0x80000000); }, reading, 0},
      {"huge command table", [](std::string& s) { Set32(s, 84, 0x40000000); }, reading, 0},
      {"record past the table", [](std::string& s) { Set16(s, 50, 5); }, kWrong, 0},
      {"ancestor outside", [](std::string& s) { Set16(s, 34, 0xFF9C); }, kWrong, 0},
      {"ancestor inside a record", [](std::string& s) { Set16(s, 34, 0xFFFA); }, kWrong, 0},
      {"record 0 with a depth", [](std::string& s) { Set16(s, 18, 1); }, kWrong, 0},
      {"chain loop",
       [](std::string& s) {
         // Both end marks are cleared and the link of entry 4 is set 12 bytes back, to entry 1, so
         // a walk that merely followed links would go round for ever.
         Set16(s, 98, 0);
         Set32(s, 104, std::uint32_t(-12));
         Set16(s, 110, 0);
       },
       kWrong, 1},
      {"chain link off a word", [](std::string& s) { Set32(s, 92, 13); }, kWrong, 1},
      {"chain link outside", [](std::string& s) { Set32(s, 92, 4000); }, kWrong, 1},
      {"chain link backwards out", [](std::string& s) { Set32(s, 92, std::uint32_t(-8)); }, kWrong, 1},
      {"chain without an end", [](std::string& s) { Set16(s, 110, 0); }, kWrong, 1},
      {"entry past the table", [](std::string& s) { s[108] = 40; }, kWrong, 1},
      {"no unbound chain", [](std::string& s) { Set16(s, 140, 0); },
       "Error msg#0 (the program's name file gives it no text)", 1},
      {"first unbound outside", [](std::string& s) { Set16(s, 140, 900); }, kWrong, 1},
      {"overload step outside", [](std::string& s) { s[109] = 50; }, kWrong, 2},
      {"overload step into an entry", [](std::string& s) { s[97] = 1; }, kWrong, 2},
      {"parameter type inside a record", [](std::string& s) { Set16(s, 112, 0xFFF9); }, kWrong, 2},
      {"parameter type positive", [](std::string& s) { Set16(s, 100, 3); }, kWrong, 2},
      {"conversion not at an entry", [](std::string& s) { Set32(s, 64, 2); }, kWrong, 2},
      {"conversion at the end", [](std::string& s) { Set32(s, 64, 13); }, kWrong, 2},
      {"conversion negative", [](std::string& s) { Set32(s, 64, 0xFFFFFFFF); }, kWrong, 2},
      {"body past the main code", [](std::string& s) { Set16(s, 126, 0x8002); }, kWrong, 2},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFiles_resetForTesting();
    std::string bytes = golden("program_startup.hex");
    c.change(bytes);
    put("GAME/START.inf", bytes);
    put("GAME/START.dna", golden("program_names.hex"));
    std::string expected = c.expected;
    if (c.stage == 0) {
      EXPECT_FATAL(Startup_ReadStartupFile(), expected);
    } else if (c.stage == 1) {
      EXPECT_FATAL(Startup_BindGroups(kSmallGroups), expected);
    } else {
      // For stage 2 the binding itself must get through: it runs with no error expected, so the
      // damage is left for the check to find.
      Startup_BindGroups(kSmallGroups);
      EXPECT_FATAL(Startup_CheckBindings(), expected);
    }
  }
}

TEST_F(ProgramTest, ABadProgramEndsTheEngineWithExitCode39) {
  // The child process runs the test program afresh instead of forking on from this one, and with
  // no fatal handler set the engine really exits, with code 39.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string bytes = golden("program_startup.hex");
  Set32(bytes, 0, 3);
  put("GAME/START.inf", bytes);
  EXPECT_EXIT(
      {
        Diag_setFatalHandler(nullptr);
        Startup_BindAndCheck(kSmallGroups);
      },
      ::testing::ExitedWithCode(39), "WVSF1: startup file has the wrong format: C:\\\\GAME/START.inf");
}

TEST_F(ProgramTest, StartupFileThatCannotBeOpenedOrHasAnOddTypeTable) {
  // No startup file has been put yet, so opening fails; a file that opens but is cut short gives
  // the reading error instead.
  EXPECT_FATAL(Startup_ReadStartupFile(), "OVSF3: Error opening C:\\GAME/START.inf");
  std::string bytes = golden("program_startup.hex");
  // The table is made of 16-bit units and its true length is 46, so an odd length stops at an
  // assertion, not at a fatal error.
  Set32(bytes, 8, 45);
  put("GAME/START.inf", bytes);
  EXPECT_ASSERTION(Startup_ReadStartupFile(), "startup");
}

TEST_F(ProgramTest, ReadingTwiceReadsOnce) {
  put("GAME/START.inf", golden("program_startup.hex"));
  Startup_ReadStartupFile();
  // Were the empty file read, the run would end with the reading error; the stamp of the first
  // read must still stand.
  put("GAME/START.inf", "");
  Startup_ReadStartupFile();
  EXPECT_EQ(Startup_stamp(), 0x12345678);
}

// ---- name file -------------------------------------------------------------------

TEST_F(ProgramTest, NameFileIsCheckedAgainstTheBindings) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::string expected;
  };
  // In program_names.hex the version is at 0, the length at 4, the check at 8 and the number of
  // names at 10, which is 4: the empty name of id 0, then A, B and C.
  const std::vector<Case> cases = {
      {"good", [](std::string&) {}, ""},
      {"missing", [](std::string& s) { s = "\x01"; }, ""},
      {"version", [](std::string& s) { Set32(s, 0, 3); },
       "WVSF2: startup file has the wrong format: START.dna to get msg#2"},
      {"short", [](std::string& s) { s.resize(10); }, "RVSF3: Error reading from START.dna to get msg#2"},
      {"length past the file", [](std::string& s) { Set32(s, 4, 100); },
       "RVSF3: Error reading from START.dna to get msg#2"},
      {"fewer names than the length", [](std::string& s) { Set16(s, 10, 3); },
       "DFWF6: Debug file has wrong format"},
      {"more names than the length", [](std::string& s) { Set16(s, 10, 5); },
       "DFWF6: Debug file has wrong format"},
      {"check differs", [](std::string& s) { Set16(s, 8, 238); }, "DFWF6: Debug file has wrong format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFiles_resetForTesting();
    put("GAME/START.inf", golden("program_startup.hex"));
    std::string names = golden("program_names.hex");
    c.change(names);
    if (std::string(c.what) == "missing")
      std::filesystem::remove(enginetest::DriveC() / "GAME" / "START.dna");
    else
      put("GAME/START.dna", names);
    // Binding succeeds in each case, since the name file is not read until a name is first asked
    // for; its damage shows in the lookups below.
    Startup_BindAndCheck(kSmallGroups);
    if (std::string(c.what) == "good") {
      EXPECT_STREQ(Names_NameOfId(-2), "B");
      EXPECT_STREQ(Names_NameOfId(0), "");
      // The ids run from 0 down to -3; one past the last and a positive one are both refused.
      EXPECT_FATAL(Names_NameOfId(-4), "DFWF6: Debug file has wrong format");
      EXPECT_FATAL(Names_NameOfId(1), "DFWF6: Debug file has wrong format");
    } else if (std::string(c.what) == "missing") {
      EXPECT_FATAL(Names_NameOfId(-2), "OVSF2: Can't open file START.dna to get msg#2");
    } else {
      // The msg#2 in the expected texts is the id asked for here, without its sign.
      EXPECT_FATAL(Names_NameOfId(-2), c.expected);
    }
  }
}

}  // namespace
