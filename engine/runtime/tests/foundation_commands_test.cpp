// Compiled programs that use the foundation's script commands: memory
// reports, settings sections, registry keys and values, measures, file
// handles and the file layer's tests, copies and deletions.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "engine/foundation/sysmeasure.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/filecommands.h"
#include "engine/runtime/inisections.h"
#include "engine/runtime/psfunc.h"
#include "engine/runtime/registryobjects.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/runtime/usemapcommands.h"
#include "platform/profile.h"
#include "testkit/bale_writer.h"
#include "testkit/fake_portal.h"
#include "testkit/file_limits.h"
#include "testkit/tempdir.h"

// The script tests assemble a small program from command names and operands, load it against the
// registration tables below, run it to its end and compare what it recorded with the expected
// texts, the registry store, the log or the files on drive C:. The Test_ commands link script and
// test: they push texts, read and assign properties, and append to Seen(). SetUp must register
// them before a program is loaded. A test that runs several programs calls TearDown and SetUp in
// between, which also empties Seen(). Later tests call the pseudo file name and text functions
// directly, without running a script.
volatile int g_scriptProbe = 0;

// What the monitored script calls through its test command.
extern "C" __attribute__((noinline)) void UseMapProbe_script() { g_scriptProbe = g_scriptProbe + 1; }

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

// Type rows name their reader explicitly. Native rows leave that field to RegRow's defaults, and
// name id rows also the number.
constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }
constexpr RegRow ID(const char* key) { return {RegKind::kNameId, key}; }

// Each Test_ command listed here has a Natives_add of the same spelling in SetUp, and the two
// lists must stay in step. Test_Bind and Test_Int, which the scripts use as well, are not defined
// here; they come from the shared run support.
const RegRow kCoreRows[] = {
    T("ConditionValue"), T("String"),     N("Test_Str"), N("Test_Show"),  N("Test_Get"),
    N("Test_Set"),       N("Test_State"), N("Test_It"),  N("Test_Probe"),
};

// The registry and measure rows of the window group, in their order.
const RegRow kWindowRows[] = {
    T("RegistryKey"),
    T("RegistryValue"),
    ID("registryValue"),
    ID("registryValueExists"),
    N("Registry_OpenKey"),
    N("Registry_CreateKey"),
    N("Registry_Value"),
    N("Registry_DefaultValue"),
    N("Registry_DeleteValue"),
    N("Registry_DeleteKey"),
    N("Winsys_TotalMemory"),
    N("Winsys_FreeSpaceOfPathOperand"),
    N("Winsys_FreeSpace"),
    N("Winsys_DiskUsageRatio"),
    N("Winsys_DriveReadSpeedOfPathOperand"),
    N("Winsys_DriveReadSpeed"),
    T("MapFile"),
    N("MapFile_New"),
    T("UseMap"),
    N("UseMap_New"),
    N("UseMap_Simulate"),
    N("UseMap_Start"),
    N("UseMap_Stop"),
};

// The fixture hands the same groups to the program's constructor and to loadProgram, so both sides
// see the same tables. The group names matter too: id("window", "registryValue") looks its key up
// under "window".
std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = {
      enginetest::RunGroups()[0],        {"core", kCoreRows},
      {"memory", Registration_Memory()}, {"window", kWindowRows},
      {"files", Registration_Files()},
  };
  // The span only refers to the vector, which therefore has to be static; a local one would be
  // gone when the caller reads the rows.
  return kGroups;
}

// Built once, on the first call, by the lambda that runs at once. The shared run support supplies
// the parents of the value types named in the call, and the types of the window table are added by
// hand.
const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p =
        enginetest::RunParentsWithValues({"ConditionValue", "String", "FileHandle", "IniSectionValue"});
    // These are the four type rows of kWindowRows, each placed directly under Thing.
    p["RegistryKey"] = "Thing";
    p["RegistryValue"] = "Thing";
    p["MapFile"] = "Thing";
    p["UseMap"] = "Thing";
    return p;
  }();
  return kParents;
}

// What the script sees of a value: a string's text as it stands, anything
// else as its description without the trailing blank.
std::string Shown(Thing* v) {
  // A missing value gets a text of its own, so a test can tell it from a string that is empty.
  if (!v) return "none";
  std::string text;
  if (ScriptText_bytes(v, &text)) return text;
  // Only blanks at the very end are dropped below. Line breaks stay, so a registry key shows as
  // its first line followed by the two braces on lines of their own, as the expected texts spell
  // it.
  std::ostringstream s;
  v->describe(s, 0);
  std::string d = s.str();
  while (!d.empty() && d.back() == ' ') d.pop_back();
  return d;
}

// The text is an operand: it stands in the code right after the command, which is why scripts
// write .Cmd("Test_Str").Str(...). The local reference keeps the new string alive until it has
// been pushed.
std::uint8_t Str(ExecutionContext*) {
  RefPtr<Thing> s(ScriptText_new(Interp_runningContext()->reader().readString()));
  return ValueStack_PushObject(s.get());
}

// Records the top value and takes it off the stack. After two pushes, two calls therefore record
// the later push first, which the memory test relies on.
std::uint8_t Show(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Seen().push_back(Shown(e ? e->value() : nullptr));
  return c->returnTop();
}

// The property of the top object under the id that follows: replaces the top.
std::uint8_t Get(ExecutionContext* c) {
  // Property ids are stored as 16-bit words and used as signed numbers, so the word is converted
  // before the lookup.
  const auto id = std::int16_t(c->reader().readWord());
  Entry* member = ValueStack_At(0)->value()->getMember(id, 0);
  if (!member) {
    // The message is set before 0 is returned, so the failed command has a reason to report.
    Engine_setCurrentMessage("no such property");
    return 0;
  }
  return ValueStack_ReplaceTopEntry(member);
}

// Object (2), value (1): the object's property under the id that follows
// gets the value.
std::uint8_t Set(ExecutionContext* c) {
  const auto id = std::int16_t(c->reader().readWord());
  // The stack is counted from zero at the top: the object, pushed first, is entry 1 and the value
  // is entry 0.
  Thing* owner = ValueStack_At(1)->value();
  Entry* member = owner->getMember(id, 0);
  if (!member || !Entry_Assign(member, ValueStack_At(0)->value())) {
    // The assignment may already have left a more exact message, such as the refused settings key
    // or "must be a String". The general text is used only when there is none; overwriting would
    // lose what those tests expect.
    if (!Engine_currentMessage) Engine_setCurrentMessage("not assigned");
    return 0;
  }
  // Object and value both leave the stack, and nothing takes their place. A script that needs the
  // object again has to name it again.
  return c->returnNothingPop2();
}

// Records the context's "it" value instead of the stack's top, and leaves the stack alone. Scripts
// place it right after a command whose result ends up there, such as
// Memory_setCacheReportThreshold.
std::uint8_t It(ExecutionContext* c) {
  Seen().push_back(Shown(c->it() ? c->it()->value() : nullptr));
  return c->returnNothing();
}

// Goes through a separate function that is never inlined, so that a real call takes place while
// the monitor is on. Its C linkage keeps the plain name that the link map and the report show.
std::uint8_t Probe(ExecutionContext* c) {
  UseMapProbe_script();
  return c->returnNothing();
}

std::uint8_t State(ExecutionContext* c) {
  const auto id = std::int16_t(c->reader().readWord());
  // The state is recorded as a number's text, so an open handle or an existing value shows as "1"
  // and the opposite as "0". Like Test_Show, the command takes its object off the stack.
  Seen().push_back(std::to_string(ValueStack_At(0)->value()->stateValueMode(3, id)));
  return c->returnTop();
}

// The store folder and the program are members, so they outlive the TearDown and SetUp pairs
// inside a test. Ids taken from the program before a loop stay usable in it, and registry entries
// made before a restart are still there afterwards.
class FoundationCommandsTest : public enginetest::ProgramTest {
 protected:
  FoundationCommandsTest() : program_(Groups(), Parents(), enginetest::RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    // The list is shared by all programs that run in this process, so records of an earlier one
    // must go before the next starts.
    Seen().clear();
    enginetest::AddTestNatives();
    Natives_add("Test_Str", &Str);
    Natives_add("Test_Show", &Show);
    Natives_add("Test_Get", &Get);
    Natives_add("Test_Set", &Set);
    Natives_add("Test_State", &State);
    Natives_add("Test_It", &It);
    Natives_add("Test_Probe", &Probe);
    // The registry commands now work on a text file in the test's own folder. store() opens the
    // same path, which lets a test prepare entries for a script and check what the script wrote.
    RegistryObjects_setStoreFile(registry_.Path() / "registry.txt");
  }
  void TearDown() override {
    // The redirection is process-wide state and points into a folder that goes away with the
    // fixture, so it is withdrawn at every TearDown.
    RegistryObjects_setStoreFile(std::nullopt);
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  // Loading is separate from running because a test that expects a fatal error must wrap only
  // MainLoop_Run in EXPECT_FATAL. Such tests call load() and never run().
  void load(const testkit::Script& code) { loadProgram(program_, Groups(), code); }
  void run(const testkit::Script& code) {
    load(code);
    runToEnd();
  }
  std::int16_t id(const char* group, const char* key) { return program_.EngineId(group, key); }
  // A store object is built anew for each call over the file the commands use, so a test does not
  // hold on to one made before a script ran.
  plat::RegistryStore store() { return plat::RegistryStore(registry_.Path() / "registry.txt"); }

  testkit::TempDir registry_;
  testkit::EngineProgram program_;
};

// ---- memory ---------------------------------------------------------------------

TEST_F(FoundationCommandsTest, MemoryReportsPushTheirFiguresAndTheThresholdBecomesIt) {
  run(script()
          .Cmd("Memory_poolFreeBytes")
          .Cmd("Memory_poolUsedBytes")
          .Cmd("Test_Show")
          .Cmd("Test_Show")
          .Cmd("Memory_checkPool")
          .Cmd("Memory_checkCache")
          .Cmd("Memory_dumpCache")
          .Cmd("Memory_reportTables")
          .Cmd("Memory_requestCollection")
          .Cmd("Test_Int")
          .Int32(4096)
          .Cmd("Memory_setCacheReportThreshold")
          .Cmd("Test_It"));
  // Three records are expected from the three recording commands; the five checks and reports in
  // between record nothing. The assertion also guards the indexing below.
  ASSERT_EQ(Seen().size(), 3u);
  // The free figure was pushed first and the used one on top of it, so the first Test_Show
  // recorded the used bytes.
  const long used = std::stol(Seen()[0]);
  const long free = std::stol(Seen()[1]);
  EXPECT_GT(used, 0);
  EXPECT_GT(free, 0);
  // The exact figures depend on what the engine has allocated by then, so only bounds are checked:
  // above zero and below the size of the arena.
  EXPECT_LT(std::size_t(used), MemPool::arenaSize());
  EXPECT_LT(std::size_t(free), MemPool::arenaSize());
  EXPECT_EQ(Seen()[2], "4096");
}

TEST_F(FoundationCommandsTest, MemoryReportsOfADebuggingBuildEndTheProgram) {
  const std::pair<const char*, const char*> cases[] = {
      {"Memory_reportPoolUse", "Can't report mempool use in non-debug version"},
      {"Memory_reportPoolThings", "Can't report mempool things in non-debug version"},
      {"Memory_fileHandlesAvailable", "Can't get file handles available in non-debug version"},
      {"Memory_provokeFault", "Memory access fault provoked by the script"},
  };
  for (const auto& [command, text] : cases) {
    SCOPED_TRACE(command);
    // Each command ends its program, so each needs a fresh engine. The test framework has already
    // called SetUp once, which is why TearDown comes first; the last SetUp here is matched by the
    // framework's own TearDown.
    TearDown();
    SetUp();
    load(script().Cmd(command));
    EXPECT_FATAL(MainLoop_Run(), text);
  }
}

// ---- settings sections -----------------------------------------------------------

TEST_F(FoundationCommandsTest, SettingsSectionsReadAndWriteKeysThroughTheirProperties) {
  enginetest::Settings()["Volume"] = "7";
  // A section's keys are reached as properties, so each key needs a name id from the program.
  // "Missing" has an id but no entry in the settings.
  const std::int16_t volume = program_.Name("Volume");
  const std::int16_t missing = program_.Name("Missing");
  const std::int16_t s = program_.Name("s");
  const std::int16_t o = program_.Name("o");
  run(script()
          .Cmd("Test_Str")
          .Str("Main")
          .Cmd("IniSectionValue_new")
          .Cmd("Test_Bind")
          .Id(s)
          // an existing key, a missing one, the two names
          .Name("s")
          .Cmd("Test_Get")
          .Id(volume)
          .Cmd("Test_Show")
          .Name("s")
          .Cmd("Test_Get")
          .Id(missing)
          .Cmd("Test_Show")
          .Name("s")
          .Cmd("Test_Get")
          .Id(kIniFileNameId)
          .Cmd("Test_Show")
          // writing a key, then reading it back through the same object
          .Name("s")
          .Cmd("Test_Str")
          .Str("9")
          .Cmd("Test_Set")
          .Id(volume)
          .Name("s")
          .Cmd("Test_Get")
          .Id(volume)
          .Cmd("Test_Show")
          // the section's name changes in capitals, and reads follow it
          .Name("s")
          .Cmd("Test_Str")
          .Str("sound")
          .Cmd("Test_Set")
          .Id(kIniSectionNameId)
          .Name("s")
          .Cmd("Test_Get")
          .Id(kIniSectionNameId)
          .Cmd("Test_Show")
          .Name("s")
          .Cmd("Test_Get")
          .Id(volume)
          .Cmd("Test_Show")
          // another file
          .Cmd("Test_Str")
          .Str("Extra")
          .Cmd("Test_Str")
          .Str("C:\\GAME\\OTHER.INI")
          .Cmd("IniSectionValue_newInFile")
          .Cmd("Test_Bind")
          .Id(o)
          .Name("o")
          .Cmd("Test_Str")
          .Str("on")
          .Cmd("Test_Set")
          .Id(volume)
          .Name("o")
          .Cmd("Test_Show"));
  // Read in order: the existing key, the missing one as empty text, the file's name, the value
  // after writing, the new section name in capitals, and the same key again. That last read is
  // empty because section SOUND has no Volume. The description of the second object closes the
  // list.
  EXPECT_EQ(Seen(), (Strings{"7", "", "QX.INI", "9", "SOUND", "",
                             "IniSectionValue of Extra from C:\\GAME\\OTHER.INI{\n}"}));
  char buf[64];
  // Read past the script objects, straight from the file: renaming the object's section did not
  // move or remove the key written under Main.
  plat::ProfileGetString("Main", "Volume", "", buf, sizeof buf, enginetest::SettingsFile());
  EXPECT_STREQ(buf, "9");
  plat::ProfileGetString("Extra", "Volume", "", buf, sizeof buf, enginetest::DriveC() / "GAME" / "OTHER.INI");
  EXPECT_STREQ(buf, "on");
}

// A key the settings file refuses (the file is marked read-only) is the
// script's error, naming the file, the key and why; the file is untouched.
TEST_F(FoundationCommandsTest, ASettingsKeyThatCannotBeWrittenIsAnError) {
  enginetest::Settings()["Volume"] = "7";
  ASSERT_EQ(::chmod(enginetest::SettingsFile().c_str(), 0444), 0);
  const std::int16_t volume = program_.Name("Volume");
  // The section object is not bound to a name here. It stays on the stack below the new value,
  // which is the order Test_Set expects.
  load(script()
           .Cmd("Test_Str")
           .Str("Main")
           .Cmd("IniSectionValue_new")
           .Cmd("Test_Str")
           .Str("9")
           .Cmd("Test_Set")
           .Id(volume));
  EXPECT_FATAL(MainLoop_Run(),
               "Couldn't write to settings file QX.INI -- key Volume of section Main: Permission denied");
  char buf[64];
  plat::ProfileGetString("Main", "Volume", "", buf, sizeof buf, enginetest::SettingsFile());
  EXPECT_STREQ(buf, "7");
  ::chmod(enginetest::SettingsFile().c_str(), 0644);
}

TEST_F(FoundationCommandsTest, TheEngineSettingsSectionIsAPropertyOfTheSystemObject) {
  enginetest::Settings()["Speed"] = "fast";
  const std::int16_t speed = program_.Name("Speed");
  // The id stands in the code by itself, with no command before it. That leaves the section on the
  // stack, ready for Test_Get.
  run(script().Id(kEngineIniNameId).Cmd("Test_Get").Id(speed).Cmd("Test_Show"));
  EXPECT_EQ(Seen(), (Strings{"fast"}));
}

// ---- registry --------------------------------------------------------------------

TEST_F(FoundationCommandsTest, RegistryKeysAreCreatedReadEnumeratedAndDeleted) {
  const std::int16_t v = id("window", "registryValue");
  const std::int16_t e = id("window", "registryValueExists");
  const std::int16_t k = program_.Name("k");
  const std::int16_t val = program_.Name("val");
  // Registry_Value expects the value's name below the key on the stack, so the name is pushed
  // before the key. Opening the missing key first shows that opening does not create it: the state
  // is 0, and turns 1 only after Registry_CreateKey.
  run(script()
          .Cmd("Test_Str")
          .Str("HKEY_CURRENT_USER\\Software\\Test")
          .Cmd("Registry_OpenKey")
          .Cmd("Test_State")
          .Id(kRegistryKeyOpenNameId)
          .Cmd("Test_Str")
          .Str("HKEY_CURRENT_USER\\Software\\Test")
          .Cmd("Registry_CreateKey")
          .Cmd("Test_Bind")
          .Id(k)
          .Name("k")
          .Cmd("Test_State")
          .Id(kRegistryKeyOpenNameId)
          .Cmd("Test_Str")
          .Str("Name")
          .Name("k")
          .Cmd("Registry_Value")
          .Cmd("Test_Bind")
          .Id(val)
          .Name("val")
          .Cmd("Test_State")
          .Id(e)
          .Name("val")
          .Cmd("Test_Str")
          .Str("hello")
          .Cmd("Test_Set")
          .Id(v)
          .Name("val")
          .Cmd("Test_State")
          .Id(e)
          .Name("val")
          .Cmd("Test_Get")
          .Id(v)
          .Cmd("Test_Show"));
  // The key is missing, then created; the value does not exist until it is assigned, then exists
  // and reads back. Making the value object alone stores nothing, as the third record shows.
  EXPECT_EQ(Seen(), (Strings{"0", "1", "0", "1", "hello"}));
  // The path and the name are asked for in other letter cases than the script used, so this also
  // checks that lookups ignore case. The SubKeys check below shows that the spelling given at
  // creation is kept.
  const auto stored = store().QueryValue(plat::RegRoot::kCurrentUser, "software\\TEST", "NAME");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, plat::REG_SZ);
  // The stored data includes the closing zero: five letters and one more byte. The explicit length
  // 6 keeps that zero in the expected string, which would otherwise stop before it.
  EXPECT_EQ(std::string(stored->data.begin(), stored->data.end()), std::string("hello\0", 6));
  EXPECT_EQ(store().SubKeys(plat::RegRoot::kCurrentUser, "Software"), (Strings{"Test"}));

  // the value, then the key, deleted through their objects
  TearDown();
  SetUp();
  // The entries are made after SetUp, directly through the store, so the script meets a key it did
  // not create itself.
  store().CreateKey(plat::RegRoot::kCurrentUser, "Software\\Gone");
  store().SetValue(plat::RegRoot::kCurrentUser, "Software\\Gone", "", {plat::REG_SZ, {'x', 0}});
  run(script()
          .Cmd("Test_Str")
          .Str("HKEY_CURRENT_USER\\Software\\Gone")
          .Cmd("Registry_OpenKey")
          .Cmd("Test_Bind")
          .Id(k)
          .Name("k")
          .Cmd("Registry_DefaultValue")
          .Cmd("Test_Bind")
          .Id(val)
          .Name("val")
          .Cmd("Test_Get")
          .Id(v)
          .Cmd("Test_Show")
          .Name("val")
          .Cmd("Registry_DeleteValue")
          .Cmd("Test_It")
          .Name("val")
          .Cmd("Test_State")
          .Id(e)
          .Name("k")
          .Cmd("Registry_DeleteKey")
          .Name("k")
          .Cmd("Test_State")
          .Id(kRegistryKeyOpenNameId));
  // The second record is what "it" holds after the deletion: the value object, which describes
  // itself by its type name. The script's objects outlive what they stood for and then report that
  // it no longer exists or is not open.
  EXPECT_EQ(Seen(), (Strings{"x", "RegistryValue", "0", "0"}));
  EXPECT_FALSE(store().KeyExists(plat::RegRoot::kCurrentUser, "Software\\Gone"));
}

TEST_F(FoundationCommandsTest, RegistryRootsAreMatchedWhole) {
  const std::int16_t k = program_.Name("k");
  // Made once before the loop; the store's folder survives the restarts, so the second case still
  // finds the key.
  store().CreateKey(plat::RegRoot::kLocalMachine, "x");
  // The root name has to match as a whole and in capitals: "HKEY_C" is merely the beginning of a
  // root and "hkey_local_machine" differs in case, so both are unknown. An unknown root is no
  // script error. The key object is still made, with state 0, and its description leaves out the
  // rest of the path.
  const struct {
    const char* path;
    const char* open;
    const char* described;
  } cases[] = {
      {"HKEY_CURRENT_USER", "1", "RegistryKey of HKEY_CURRENT_USER\\\n{\n}"},
      {"HKEY_LOCAL_MACHINE\\x", "1", "RegistryKey of HKEY_LOCAL_MACHINE\\x\n{\n}"},
      {"HKEY_C\\x", "0", "RegistryKey of [unknown root key]\\\n{\n}"},
      {"\\x", "0", "RegistryKey of [unknown root key]\\\n{\n}"},
      {"WRONGROOT\\x", "0", "RegistryKey of [unknown root key]\\\n{\n}"},
      {"hkey_local_machine\\x", "0", "RegistryKey of [unknown root key]\\\n{\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TearDown();
    SetUp();
    run(script()
            .Cmd("Test_Str")
            .Str(c.path)
            .Cmd("Registry_OpenKey")
            .Cmd("Test_Bind")
            .Id(k)
            .Name("k")
            .Cmd("Test_State")
            .Id(kRegistryKeyOpenNameId)
            .Name("k")
            .Cmd("Test_Show"));
    EXPECT_EQ(Seen(), (Strings{c.open, c.described}));
  }
}

TEST_F(FoundationCommandsTest, RegistryValuesReadByTheirTypeAndOnlyStringsAreWritten) {
  const std::int16_t v = program_.EngineId("window", "registryValue");
  store().CreateKey(plat::RegRoot::kCurrentUser, "K");
  // The same four bytes 1, 2, 3, 4 show the two byte orders: 0x04030201 is 67305985 and 0x01020304
  // is 16909060. String data ends at its first zero or, without one, at the end of the data, so
  // both string rows read "ab". Binary data and a number with too few bytes read as empty text.
  const struct {
    const char* name;
    plat::RegValue value;
    const char* shown;
  } cases[] = {
      {"d", {plat::REG_DWORD, {1, 2, 3, 4}}, "67305985"},
      {"b", {plat::REG_DWORD_BIG_ENDIAN, {1, 2, 3, 4}}, "16909060"},
      {"s", {plat::REG_SZ, {'a', 'b', 0, 'c'}}, "ab"},
      {"n", {plat::REG_SZ, {'a', 'b'}}, "ab"},
      {"x", {plat::REG_BINARY, {1, 2}}, ""},
      {"short", {plat::REG_DWORD, {1}}, ""},
      // far above the scratch stack's size
      {"big", {plat::REG_SZ, std::vector<std::uint8_t>(300000, 'z')}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is stored before the restart and still reaches the script, since restarting does
    // not touch the store's folder.
    store().SetValue(plat::RegRoot::kCurrentUser, "K", c.name, c.value);
    TearDown();
    SetUp();
    run(script()
            .Cmd("Test_Str")
            .Str(c.name)
            .Cmd("Test_Str")
            .Str("HKEY_CURRENT_USER\\K")
            .Cmd("Registry_OpenKey")
            .Cmd("Registry_Value")
            .Cmd("Test_Get")
            .Id(v)
            .Cmd("Test_Show"));
    // A null expected text stands for the long row, whose 300000 letters are built here and not
    // written out in the table.
    EXPECT_EQ(Seen(), (Strings{c.shown ? c.shown : std::string(300000, 'z')}));
  }
  TearDown();
  SetUp();
  // Writes the number 5 over the value "d", which the first row of the loop left in the store.
  load(script()
           .Cmd("Test_Str")
           .Str("d")
           .Cmd("Test_Str")
           .Str("HKEY_CURRENT_USER\\K")
           .Cmd("Registry_OpenKey")
           .Cmd("Registry_Value")
           .Cmd("Test_Int")
           .Int32(5)
           .Cmd("Test_Set")
           .Id(v));
  EXPECT_FATAL(MainLoop_Run(), "must be a String");
  // The type is still the number type, so the refused assignment did not replace the entry.
  EXPECT_EQ(store().QueryValue(plat::RegRoot::kCurrentUser, "K", "d")->type, plat::REG_DWORD);
}

// ---- measures --------------------------------------------------------------------

TEST_F(FoundationCommandsTest, MeasuresPushOrReplaceTheirFigures) {
  // A fixed answer replaces the real disk's figure, which would differ between machines. It
  // ignores the drive letter and reports success through its second argument.
  Xf_setFreeSpaceProbe([](char, bool* ok) {
    *ok = true;
    return std::uint64_t(123456);
  });
  System_setSettleMilliseconds(0);
  put("GAME/SMALL.DAT", std::string(100, 'x'));
  std::filesystem::create_directories(enginetest::DriveC() / "OUT");
  // The free space command exists in two forms: one reads the path from the code behind it, the
  // other takes it from the stack. Both are asked about the same folder and must record the same
  // figure.
  run(script()
          .Cmd("Winsys_FreeSpaceOfPathOperand")
          .Str("C:\\GAME")
          .Cmd("Test_Show")
          .Cmd("Test_Str")
          .Str("C:\\GAME")
          .Cmd("Winsys_FreeSpace")
          .Cmd("Test_Show")
          .Cmd("Test_Str")
          .Str("C:\\OUT")
          .Cmd("Test_Str")
          .Str("C:\\GAME\\SMALL.DAT")
          .Cmd("Winsys_DiskUsageRatio")
          .Cmd("Test_Show")
          .Cmd("Winsys_TotalMemory")
          .Cmd("Test_Show"));
  ASSERT_EQ(Seen().size(), 4u);
  EXPECT_EQ(Seen()[0], "123456");
  EXPECT_EQ(Seen()[1], "123456");
  EXPECT_EQ(Seen()[2], "1");
  EXPECT_GT(std::stoll(Seen()[3]), 0);

  TearDown();
  SetUp();
  // The restart gave the test a new drive C:, so the file for the speed test is made after it. Its
  // 100 bytes are below what the measure accepts, and the error names the path as the script wrote
  // it.
  put("S", std::string(100, 'x'));
  load(script().Cmd("Test_Str").Str("C:\\S").Cmd("Winsys_DriveReadSpeed"));
  EXPECT_FATAL(MainLoop_Run(), "Test file too small: C:\\S");
}

// ---- files -----------------------------------------------------------------------

TEST_F(FoundationCommandsTest, TextFileHandlesWriteAndReadCrLfLines) {
  const std::int16_t h = program_.Name("h");
  const std::int16_t line = program_.Name("line");
  // The opening command reads an id of its own from the code, and Test_Bind reads another. That is
  // why .Id(h) appears twice in a row of commands.
  run(script()
          .Cmd("Test_Str")
          .Str("C:\\GAME\\OUT.TXT")
          .Cmd("FileHandle_openWrite")
          .Id(h)
          .Cmd("Test_Bind")
          .Id(h)
          .Name("h")
          .Cmd("Test_State")
          .Id(kFileHandleOpenNameId)
          .Cmd("Test_Str")
          .Str("one")
          .Name("h")
          .Cmd("FileHandle_write")
          .Name("h")
          .Cmd("FileHandle_writeLineEnd")
          .Cmd("Test_Str")
          .Str("two\xE9")
          .Name("h")
          .Cmd("FileHandle_write"));
  EXPECT_EQ(Seen(), (Strings{"1"}));
  // The line end command writes CR LF, and the single byte E9 is stored as the two UTF-8 bytes C3
  // A9. The script never closes the handle, so the text must have reached the file by the end of
  // the run.
  EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "OUT.TXT"), "one\r\ntwo\xC3\xA9");

  TearDown();
  SetUp();
  put("GAME/IN.TXT", "first\r\nsecond\nlast");
  testkit::Script s = script();
  s.Cmd("Test_Str").Str("C:\\GAME\\IN.TXT").Cmd("FileHandle_openRead").Id(h).Cmd("Test_Bind").Id(h);
  s.Cmd("Test_Str").Str("").Cmd("Test_Bind").Id(line);
  // Three lines are read by four calls on purpose. The end state is still 0 after "last", though
  // nothing follows it, and turns 1 only when the fourth call finds no more text. Both CR LF and a
  // lone LF arrive as one "\n", and the last line has none.
  for (int i = 0; i < 4; ++i) {
    s.Name("line").Name("h").Cmd("FileHandle_readLine");
    s.Name("line").Cmd("Test_Show").Name("h").Cmd("Test_State").Id(kFileHandleEndNameId);
  }
  run(s);
  EXPECT_EQ(Seen(), (Strings{"first\n", "0", "second\n", "0", "last", "0", "", "1"}));

  // a file that cannot be opened, and one outside the mapped drives
  for (const char* path : {"C:\\GAME\\NONE.TXT", "Q:\\X.TXT"}) {
    SCOPED_TRACE(path);
    TearDown();
    SetUp();
    // An opening that fails does not stop the program: the command still leaves a handle on the
    // stack, whose state is 0.
    run(script()
            .Cmd("Test_Str")
            .Str(path)
            .Cmd("FileHandle_openRead")
            .Id(h)
            .Cmd("Test_State")
            .Id(kFileHandleOpenNameId));
    EXPECT_EQ(Seen(), (Strings{"0"}));
  }

  // a path that climbs above the drive's root stays on the drive
  TearDown();
  SetUp();
  run(script()
          .Cmd("Test_Str")
          .Str("C:\\..\\..\\ESC.TXT")
          .Cmd("FileHandle_openWrite")
          .Id(h)
          .Cmd("Test_State")
          .Id(kFileHandleOpenNameId));
  EXPECT_EQ(Seen(), (Strings{"1"}));
  EXPECT_TRUE(std::filesystem::exists(enginetest::DriveC() / "ESC.TXT"));
  // Looks in the folder that holds the drive's folder, where the file would appear if one of the
  // two steps up were followed.
  EXPECT_FALSE(std::filesystem::exists(enginetest::DriveC().parent_path() / "ESC.TXT"));
}

// What a program's folder may hold in a file's place: a pipe, links that
// lead out of the drive (to files that do not exist yet) or to a file
// inside it, a read-only file. None of them is opened, nothing waits, and
// nothing outside the drive is made.
TEST_F(FoundationCommandsTest, FileHandlesOpenRegularFilesOnly) {
  const std::int16_t h = program_.Name("h");
  testkit::TempDir outside;
  // each run starts on a fresh drive C:
  const auto fresh = [&] {
    TearDown();
    SetUp();
    const auto c = enginetest::DriveC();
    put("GAME/TARGET.TXT", "target");
    put("GAME/LOCKED.TXT", "locked");
    ::chmod((c / "GAME" / "LOCKED.TXT").c_str(), 0444);
    // On failure an ASSERT inside the lambda leaves the lambda and not the test; it also requires
    // that the lambda returns nothing.
    ASSERT_EQ(::mkfifo((c / "GAME" / "PIPE").c_str(), 0600), 0);
    // The link's target does not exist yet. Opening through it for writing would create made.txt
    // in the outside folder, where the check after each run would see it.
    std::filesystem::create_symlink(outside.Path() / "made.txt", c / "GAME" / "EVIL.TXT");
    std::filesystem::create_symlink(c / "GAME" / "TARGET.TXT", c / "GAME" / "INSIDE.TXT");
  };
  const struct {
    const char* path;
    const char* command;
  } cases[] = {
      {"C:\\GAME\\PIPE", "FileHandle_openRead"},        {"C:\\GAME\\PIPE", "FileHandle_openWrite"},
      {"C:\\GAME\\EVIL.TXT", "FileHandle_openWrite"},   {"C:\\GAME\\EVIL.TXT", "FileHandle_openRead"},
      {"C:\\GAME\\INSIDE.TXT", "FileHandle_openWrite"}, {"C:\\GAME\\LOCKED.TXT", "FileHandle_openWrite"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + k.path);
    fresh();
    run(script()
            .Cmd("Test_Str")
            .Str(k.path)
            .Cmd(k.command)
            .Id(h)
            .Cmd("Test_State")
            .Id(kFileHandleOpenNameId));
    EXPECT_EQ(Seen(), (Strings{"0"}));
    // The outside folder is made once and not refreshed, so a file created by any earlier case
    // would show up here too.
    EXPECT_EQ(testkit::FolderNames(outside.Path()), std::set<std::string>{});
    EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "TARGET.TXT"), "target");
    EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "LOCKED.TXT"), "locked");
  }

  // A file opened for writing is emptied at once; a write the full disk
  // refuses is logged with the file's name.
  fresh();
  put("GAME/OUT.TXT", std::string(100, 'o'));
  // Loaded while files may still grow freely, because the size limit below applies to the whole
  // process and not just to the script's file.
  load(script()
           .Cmd("Test_Str")
           .Str("C:\\GAME\\OUT.TXT")
           .Cmd("FileHandle_openWrite")
           .Id(h)
           .Cmd("Test_Bind")
           .Id(h)
           .Cmd("Test_Str")
           .Str(std::string(200, 'n'))
           .Name("h")
           .Cmd("FileHandle_write"));
  {
    // The limit lasts only for this block. The script writes 200 bytes against a limit of 64, and
    // the checks after the block run without it.
    const testkit::FileSizeLimit full(64);
    runToEnd();
  }
  // The file held 100 bytes before. At most 64 being left shows both that the old text was dropped
  // at opening and that the write was cut off.
  EXPECT_LE(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "OUT.TXT").size(), 64u);
  EXPECT_THAT(enginetest::Log(), ::testing::HasSubstr("Error writing file C:\\GAME\\OUT.TXT\n"));
}

TEST_F(FoundationCommandsTest, FileAndFolderTests) {
  // File_exists is false for a plain folder and Directory_exists false for a plain file, so False
  // does not mean that nothing has that name. An unmapped drive answers False and raises no error.
  const struct {
    const char* path;
    const char* command;
    const char* shown;
  } cases[] = {
      {"C:\\GAME\\A.TXT", "File_exists", "True"},
      {"C:\\GAME\\SUB", "File_exists", "False"},
      {"C:\\GAME\\NONE", "File_exists", "False"},
      {"Q:\\A.TXT", "File_exists", "False"},
      {"C:\\GAME\\A.TXT", "File_notExists", "False"},
      {"C:\\GAME\\SUB", "Directory_exists", "True"},
      {"C:\\GAME\\A.TXT", "Directory_exists", "False"},
      {"C:\\GAME\\NONE", "Directory_notExists", "True"},
      {"C:\\GAME\\A\xC5\x9CTXT", "File_exists", "False"},
      // a bale file is a file and a folder at once; what it holds is either
      {"C:\\GAME\\ARC.BAL", "File_exists", "True"},
      {"C:\\GAME\\ARC.BAL", "Directory_exists", "True"},
      {"C:\\GAME\\ARC.BAL\\IN.TXT", "File_exists", "True"},
      {"C:\\GAME\\ARC.BAL\\SUB", "File_exists", "False"},
      {"C:\\GAME\\ARC.BAL\\SUB", "Directory_exists", "True"},
      {"C:\\GAME\\ARC.BAL\\IN.TXT", "Directory_exists", "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    TearDown();
    SetUp();
    put("GAME/A.TXT", "a");
    std::filesystem::create_directories(enginetest::DriveC() / "GAME" / "SUB");
    testkit::BaleWriter bale;
    bale.AddFile("IN.TXT", "in");
    bale.AddDirectory("SUB");
    bale.Write(enginetest::DriveC() / "GAME" / "ARC.BAL");
    run(script().Cmd("Test_Str").Str(c.path).Cmd(c.command).Cmd("Test_Show"));
    EXPECT_EQ(Seen(), (Strings{c.shown ? c.shown : std::string(300000, 'z')}));
  }
  TearDown();
  SetUp();
  put("GAME/A.TXT", "a");
  // The literal forms take their name from the code instead of the stack. "A.TXT" has no folder
  // and is found in C:\GAME, the program's folder, which is reported with a closing backslash.
  run(script()
          .Cmd("File_existsLiteral")
          .Str("A.TXT")
          .Cmd("Test_Show")
          .Cmd("File_notExistsLiteral")
          .Str("B.TXT")
          .Cmd("Test_Show")
          .Cmd("System_programDirectory")
          .Cmd("Test_Show"));
  EXPECT_EQ(Seen(), (Strings{"True", "True", "C:\\GAME\\"}));
}

// Token values that are the root, or that make the path badly formed: the
// root is found, the badly formed path names nothing, and later tokens
// still expand.
TEST_F(FoundationCommandsTest, TokenValuesThatAreTheRootOrMakeABadPath) {
  put("GAME/A.TXT", "a");
  std::filesystem::create_directories(enginetest::DriveC() / "GAME" / "SUB");
  // A value's closing backslash and the separator after the token count as one, so "$GOOD\A.TXT"
  // finds C:\GAME\A.TXT. With DOUBLED two backslashes are left over, and SLASHES uses the wrong
  // separator; neither finds SUB, although the folder exists.
  enginetest::Settings()["ROOT"] = "\\";
  enginetest::Settings()["SLASHES"] = "C:/GAME/";
  enginetest::Settings()["DOUBLED"] = "C:\\GAME\\\\";
  enginetest::Settings()["GOOD"] = "C:\\GAME\\";
  const struct {
    const char* path;
    const char* command;
    const char* shown;
  } cases[] = {
      {"$ROOT\\GAME\\A.TXT", "File_exists", "True"},  {"$ROOT", "Directory_exists", "True"},
      {"$SLASHES\\SUB", "Directory_exists", "False"}, {"$DOUBLED\\SUB", "Directory_exists", "False"},
      {"$SLASHES\\A.TXT", "File_exists", "False"},    {"$GOOD\\A.TXT", "File_exists", "True"},
  };
  // All cases go into one program, with no restart between them. The good token comes last, so it
  // also shows that the bad paths before it did no lasting harm.
  testkit::Script s = script();
  Strings shown;
  for (const auto& c : cases) {
    s.Cmd("Test_Str").Str(c.path).Cmd(c.command).Cmd("Test_Show");
    shown.push_back(c.shown);
  }
  run(s);
  EXPECT_EQ(Seen(), shown);
}

// Text file handles open what the file tests find: a token path names the
// same file for both.
TEST_F(FoundationCommandsTest, FileHandlesTakeTokenPaths) {
  std::filesystem::create_directories(enginetest::DriveC() / "GAME" / "SAVES");
  enginetest::Settings()["SAVES"] = "C:\\GAME\\SAVES\\";
  // A relative value in small letters: it is completed from the program's folder and still finds
  // the folder SAVES.
  enginetest::Settings()["REL"] = "saves";
  const std::int16_t h = program_.Name("h");
  const std::int16_t r = program_.Name("r");
  const std::int16_t line = program_.Name("line");
  // The first handle is still open when the second one reads the file, so the written text has to
  // be visible to another handle right away.
  run(script()
          .Cmd("Test_Str")
          .Str("$SAVES\\S.TXT")
          .Cmd("FileHandle_openWrite")
          .Id(h)
          .Cmd("Test_Bind")
          .Id(h)
          .Cmd("Test_Str")
          .Str("saved")
          .Name("h")
          .Cmd("FileHandle_write")
          .Cmd("Test_Str")
          .Str("$SAVES\\S.TXT")
          .Cmd("File_exists")
          .Cmd("Test_Show")
          .Cmd("Test_Str")
          .Str("$REL\\S.TXT")
          .Cmd("FileHandle_openRead")
          .Id(r)
          .Cmd("Test_Bind")
          .Id(r)
          .Cmd("Test_Str")
          .Str("")
          .Cmd("Test_Bind")
          .Id(line)
          .Name("line")
          .Name("r")
          .Cmd("FileHandle_readLine")
          .Name("line")
          .Cmd("Test_Show"));
  EXPECT_EQ(Seen(), (Strings{"True", "saved"}));
  EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "SAVES" / "S.TXT"), "saved");
}

// The copy command copies the files of one folder as they stand: a link
// file is copied as the file it is, one in the destination is replaced, a
// name beginning with "$" is a name, subfolders stay behind, and a copy
// into a folder of its own holds what the folder held before.
TEST_F(FoundationCommandsTest, FileCopyTakesTheFilesOfOneFolderAsTheyStand) {
  put("GAME/PRECIOUS.TXT", "precious");
  put("GAME/SRC/A.TXT", "a");
  put("GAME/SRC/LINK.TXT", "@@C:\\GAME\\PRECIOUS.TXT");
  put("GAME/SRC/$CASH.TXT", "cash");
  put("GAME/SRC/SUB/B.TXT", "b");
  // an older copy, where the file is now a link
  put("GAME/OUT/A.TXT", "@@C:\\GAME\\PRECIOUS.TXT");
  enginetest::Settings()["SRC"] = "C:\\GAME\\SRC\\";
  // The second copy goes into a new folder inside its own source. The files must be chosen from
  // what was there before, and SUB must not be followed, or the copy would take in its own output.
  run(script()
          .Cmd("Test_Str")
          .Str("C:\\GAME\\SRC")
          .Cmd("Test_Str")
          .Str("C:\\GAME\\OUT")
          .Cmd("File_copy")
          .Cmd("Test_Str")
          .Str("$SRC")
          .Cmd("Test_Str")
          .Str("$SRC\\NEW")
          .Cmd("File_copy")
          .Cmd("Test_Str")
          .Str("$SRC\\NEW\\A.TXT")
          .Cmd("File_exists")
          .Cmd("Test_Show"));
  const std::map<std::string, std::string> copied = {
      {"A.TXT", "a"}, {"LINK.TXT", "@@C:\\GAME\\PRECIOUS.TXT"}, {"$CASH.TXT", "cash"}};
  // The whole tree is compared, so a subfolder that was copied by mistake would fail the test as
  // well as a missing file.
  EXPECT_EQ(testkit::FolderTree(enginetest::DriveC() / "GAME" / "OUT"), copied);
  EXPECT_EQ(testkit::FolderTree(enginetest::DriveC() / "GAME" / "SRC" / "NEW"), copied);
  // The old A.TXT in the destination was a link to this file. Had the copy written through the
  // link, the text here would now be "a".
  EXPECT_EQ(enginetest::ReadFile(enginetest::DriveC() / "GAME" / "PRECIOUS.TXT"), "precious");
  // copying "$CASH.TXT" left tokens expanding
  EXPECT_EQ(Seen(), Strings{"True"});
}

TEST_F(FoundationCommandsTest, DeletingMatchingFilesLeavesTheOthers) {
  put("GAME/DEL/A.TMP", "a");
  put("GAME/DEL/B.TMP", "b");
  put("GAME/DEL/C.TXT", "c");
  run(script().Cmd("Test_Str").Str("C:\\GAME\\DEL\\*.TMP").Cmd("File_deleteMatching"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(enginetest::DriveC() / "GAME" / "DEL"))
    left.push_back(e.path().filename().string());
  // Comparing the full list checks both sides at once: the two matching files are gone and nothing
  // else is.
  EXPECT_EQ(left, (Strings{"C.TXT"}));
}

// The names a search finds are names: one that begins with "$" is deleted
// like any other, under an absolute, a token or a relative pattern, and never read as
// a token (the key DATA has a value, the key B none).
TEST_F(FoundationCommandsTest, DeletingMatchingFilesTakesFoundNamesAsTheyAre) {
  enginetest::Settings()["DATA"] = "C:\\GAME\\";
  const std::map<std::string, const char*> patterns = {
      {"ONE", "C:\\GAME\\ONE\\*.TMP"}, {"TWO", "$DATA\\TWO\\*.TMP"}, {"THREE", "THREE\\*.TMP"}};
  testkit::Script s = script();
  for (const auto& [folder, pattern] : patterns) {
    // Each file holds its own name as text, so the tree comparison below also shows that the
    // surviving file was not changed.
    for (const char* name : {"A.TMP", "$B.TMP", "$DATA.TMP", "C.TXT"})
      put("GAME/" + folder + "/" + name, name);
    s.Cmd("Test_Str").Str(pattern).Cmd("File_deleteMatching");
  }
  // Asked after all deletions in the same run: the token must still expand, and the file it leads
  // to must not have been removed along with the others.
  run(s.Cmd("Test_Str").Str("$DATA\\ONE\\C.TXT").Cmd("File_exists").Cmd("Test_Show"));
  for (const auto& [folder, pattern] : patterns) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(testkit::FolderTree(enginetest::DriveC() / "GAME" / folder),
              (std::map<std::string, std::string>{{"C.TXT", "C.TXT"}}));
  }
  EXPECT_EQ(Seen(), Strings{"True"});
}

TEST_F(FoundationCommandsTest, VolumesDiscsAndTheCacheBufferSize) {
  enginetest::FilesTest::mapDisc('D');
  // The map is a copy. The new label takes effect only when the changed map is handed back to the
  // engine.
  plat::DriveMap map = Engine_driveMap();
  map.SetVolumeLabel('D', "MY.DISC");
  Engine_setDriveMap(map);
  testkit::Script s = script();
  s.Cmd("Test_Str").Str("D:\\").Cmd("Volume_name").Cmd("Test_Show");
  s.Cmd("Test_Str").Str("D").Cmd("Drive_isCdRom").Cmd("Test_Show");
  s.Cmd("Test_Str").Str("C").Cmd("Drive_isCdRom").Cmd("Test_Show");
  s.Cmd("Test_Str").Str("D").Cmd("Volume_isMountedNo").Cmd("Test_Show");
  s.Cmd("Test_Str").Str("D").Cmd("Volume_ignore").Cmd("Volume_nothing");
  // One size on each side of both limits: 16 and 65536 are accepted, 15 and 65537 are refused.
  for (int size : {15, 16, 65536, 65537}) s.Cmd("Test_Int").Int32(size).Cmd("Cache_setBufferSize");
  run(s);
  // The label "MY.DISC" is reported without its dot. The last False answers a negated question, so
  // it means that the disc is mounted.
  EXPECT_EQ(Seen(), (Strings{"MYDISC", "True", "False", "False"}));
  // The four lines are looked for as one piece of text, which also fixes their order and rules out
  // other lines between them.
  EXPECT_NE(enginetest::Log().find(
                "Can't use a buffer size of 15 bytes.\nSetting buffer size to 16 bytes.\n"
                "Setting buffer size to 65536 bytes.\nCan't use a buffer size of 65537 bytes.\n"),
            std::string::npos)
      << enginetest::Log();
  // The refused 65537 came last and left the earlier size in force.
  EXPECT_EQ(FileCommands_bufferSize(), 65536);
}

// ---- the code-usage monitor ---------------------------------------------------

TEST_F(FoundationCommandsTest, AMonitoredScriptRunMarksTheFunctionItCalls) {
  std::filesystem::create_directories(enginetest::DriveC() / "GAME");
  // The map comes from the build of this test program, so its addresses belong to the code that is
  // running; the monitor refuses a map that does not match. The folder has to exist before the
  // copy.
  std::filesystem::copy_file(KF_COMMANDS_MAP, enginetest::DriveC() / "GAME" / "T.MAP");
  const std::int16_t u = program_.Name("u");
  run(script()
          .Cmd("MapFile_New")
          .Str("T.MAP")
          .Cmd("UseMap_New")
          .Cmd("Test_Bind")
          .Id(u)
          .Name("u")
          .Cmd("UseMap_Start")
          .Cmd("Test_Probe")
          .Name("u")
          .Cmd("UseMap_Stop"));
  std::string report;
  // The report is searched for by name over the whole drive, so the test does not depend on the
  // folder the monitor writes it to.
  for (const auto& e : std::filesystem::recursive_directory_iterator(enginetest::DriveC()))
    if (e.path().filename() == "ausemap.out") report = enginetest::ReadFile(e.path());
  ASSERT_FALSE(report.empty());
#if defined(__x86_64__) && defined(__linux__)
  // The plus sign at the start of the line marks a function that was called while monitoring was
  // on. This is checked just for Linux on x86-64; the rest of the report is checked on every
  // platform.
  EXPECT_NE(report.find("\n+foundation_commands_test.cpp.o UseMapProbe_script\n"), std::string::npos);
#endif
  EXPECT_NE(report.find("\n\nLink list:\n"), std::string::npos);
}

TEST_F(FoundationCommandsTest, MapsThatCannotBeUsedAreScriptErrors) {
  // The cases fail at successive stages: no file to open, a file that lacks the linker's map
  // heading, and a well-formed map that puts g_useMapMarker at 0x10, which does not fit the
  // running program.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Error opening map file."},
      {"Memory Configuration\n", "Invalid map file: not a link map written by GNU ld."},
      {"Linker script and memory map\n.data 0x10 0x4\n .data 0x10 0x4 a.o\n                0x10    "
       "g_useMapMarker\n",
       "Map file doesn't match .exe."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    TearDown();
    SetUp();
    // An empty text means that no file is made at all, so the first case tests a missing map and
    // not an empty one.
    if (*text) put("GAME/T.MAP", text);
    load(script().Cmd("MapFile_New").Str("T.MAP").Cmd("UseMap_New"));
    EXPECT_FATAL(MainLoop_Run(), message);
  }
}

// ---- pseudo file names ----------------------------------------------------------

TEST_F(FoundationCommandsTest, PseudoFileNamesAskTheDialogAndCancellingGivesTheEmptyText) {
  // An empty program is loaded but never run. This sets up the engine that the value objects below
  // are made in.
  load(script());
  // Static, so that the dialog function can fill it without capturing anything.
  static PsfuncRequest seen;
  Psfunc_setDialog([](const PsfuncRequest& r, std::string* chosen) {
    seen = r;
    *chosen = r.save ? "C:\\SAVED.TXT" : "C:\\OPENED.TXT";
    return true;
  });
  const auto s = [](const char* t) { return RefPtr<Thing>(ScriptText_new(t)); };
  const auto n = [](int v) { return RefPtr<Thing>(NumberValue_NewInteger(v)); };
  // The entries are the pseudo name, the title, the filter's text, its extension and a number. The
  // pseudo name is matched without regard to case, as "openfile" here and "OpenFile" further down
  // show.
  const std::vector<RefPtr<Thing>> open = {s("#::#openfile"), s("Pick"), s("Texts"), s("TXT"), n(1)};
  const std::vector<RefPtr<Thing>> save = {s("#::#SaveFile"), s("Keep"), s(std::string(300, 'n').c_str()),
                                           s("Texts"),        s("TXT"),  n(0)};
  // Gives plain pointers that own nothing, so the vector of references passed in must live until
  // the call that uses them is over.
  const auto raw = [](const std::vector<RefPtr<Thing>>& v) {
    std::vector<Thing*> out;
    for (const auto& t : v) out.push_back(t.get());
    return out;
  };
  std::string answer;
  ASSERT_TRUE(Psfunc_resolve(raw(open), &answer));
  EXPECT_EQ(answer, "C:\\OPENED.TXT");
  // The filter is a pair of texts, each closed by a zero: five letters, a zero, "*.TXT" and a zero
  // make 12 bytes. The length is given because the text has a zero in its middle.
  EXPECT_EQ(seen.filter, std::string("Texts\0*.TXT\0", 12));
  // The number at the end means something different for each dialog: for opening, 1 asks for an
  // existing file; for saving, 0 switches off the overwrite question.
  EXPECT_TRUE(seen.mustExist);
  ASSERT_TRUE(Psfunc_resolve(raw(save), &answer));
  EXPECT_EQ(answer, "C:\\SAVED.TXT");
  // The suggested name had 300 letters and was cut to 255.
  EXPECT_EQ(seen.defaultName.size(), 255u);
  EXPECT_FALSE(seen.confirmOverwrite);

  // no pseudo name: a wrong entry, a missing one, another first text
  const std::vector<std::vector<RefPtr<Thing>>> ordinary = {
      {s("#::#OpenFile"), s("Pick"), n(3), s("TXT"), n(1)},
      {s("#::#OpenFile"), s("Pick"), s("Texts"), s("TXT")},
      {s("#:#OpenFile"), s("Pick"), s("Texts"), s("TXT"), n(1)},
      {n(1)},
      {},
  };
  // False with no message means that the entries are not a pseudo name and can be treated as an
  // ordinary list. The unknown name below also gives false but leaves a message, so a caller has
  // to look at both.
  for (const auto& v : ordinary) EXPECT_FALSE(Psfunc_resolve(raw(v), &answer));
  EXPECT_EQ(Engine_currentMessage, nullptr);
  EXPECT_FALSE(Psfunc_resolve(raw({s("#::#Print")}), &answer));
  ASSERT_NE(Engine_currentMessage, nullptr);
  EXPECT_STREQ(Engine_currentMessage, "Unknown pseudo function");
  Engine_clearCurrentMessage();

  Psfunc_setDialog(nullptr);
  // With no dialog installed, the pseudo name still counts as resolved. The answer is replaced by
  // empty text, just as when the user cancels.
  ASSERT_TRUE(Psfunc_resolve(raw(open), &answer));
  EXPECT_EQ(answer, "");
}

// The pseudo file names answered by the desktop's chooser: a fake portal on
// a private session bus, no chooser programs on PATH.
struct DesktopChooser {
  DesktopChooser() : portal(bus.Address()), path("PATH", bin.Path().c_str()) {
    plat::FileChooserOptions options;
    // Both waits are bounded, so a portal that does not answer makes the test fail and not hang.
    options.call_timeout = std::chrono::seconds(2);
    options.answer_timeout = std::chrono::seconds(5);
    Psfunc_setDesktopOptions(options);
    Psfunc_setDialog(&Psfunc_desktopDialog);
  }
  // This body runs before the members are destroyed, so the dialog is uninstalled while the bus
  // and the portal still exist.
  ~DesktopChooser() {
    Psfunc_setDialog(nullptr);
    Psfunc_setDesktopOptions({});
  }
  bool Ready() const { return bus.Running() && portal.Ready(); }
  // The order of these members matters: portal needs the bus address and path needs the folder
  // bin, and members are built in the order they are declared, whatever the constructor's list
  // says.
  testkit::PrivateSessionBus bus;
  testkit::FakePortal portal;
  testkit::TempDir bin;
  testkit::ScopedEnv path;
};

// The desktop's chooser through a fake portal on a private session bus: the
// chosen file comes back as a path of the mapped drives, and only then.
TEST_F(FoundationCommandsTest, TheDesktopChooserAnswersOnlyWithFilesOfTheMappedDrives) {
  if (!testkit::PrivateSessionBus::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  DesktopChooser chooser;
  ASSERT_TRUE(chooser.Ready());
  testkit::FakePortal& portal = chooser.portal;
  testkit::TempDir outside;
  load(script());
  const auto drive = enginetest::DriveC();
  std::filesystem::create_directories(drive / "GAME");
  // A folder link inside the drive that leads out of it. A path through it looks like one of drive
  // C:, so the chooser's answer has to be judged by where it really ends.
  std::filesystem::create_symlink(outside.Path(), drive / "GAME" / "AWAY");

  const auto s = [](const char* t) { return RefPtr<Thing>(ScriptText_new(t)); };
  const auto n = [](int v) { return RefPtr<Thing>(NumberValue_NewInteger(v)); };
  const std::vector<RefPtr<Thing>> open = {s("#::#OpenFile"), s("Pick"), s("Texts"), s("TXT"), n(1)};
  const std::vector<RefPtr<Thing>> save = {s("#::#SaveFile"), s("Keep"), s("C:\\GAME\\A.TXT"),
                                           s("Texts"),        s("TXT"),  n(1)};
  const auto ask = [](const std::vector<RefPtr<Thing>>& v) {
    std::vector<Thing*> raw;
    for (const auto& t : v) raw.push_back(t.get());
    // The answer starts with a text that no case expects. Since cancelling gives empty text, an
    // answer that was never written would otherwise look like a cancelled dialog.
    std::string answer = "unset";
    EXPECT_TRUE(Psfunc_resolve(raw, &answer));
    return answer;
  };

  // The extension is added unless the name already ends in it, in either letter case: "NEW.DAT"
  // becomes "NEW.DAT.TXT", while "NEW.txt" stays as typed. A file outside the drives gives the
  // same empty answer as cancelling, and only the log tells them apart.
  const struct {
    const char* what;
    bool save;
    std::filesystem::path file;  // chosen; empty: cancelled
    const char* answer;
    const char* logged;  // part of the zul.log line; "": none
  } cases[] = {
      {"a file of drive C:", false, drive / "GAME" / "Pic.txt", "C:\\GAME\\Pic.txt", ""},
      {"a new file without extension", true, drive / "GAME" / "NEW", "C:\\GAME\\NEW.TXT", ""},
      {"a new file with another extension", true, drive / "GAME" / "NEW.DAT", "C:\\GAME\\NEW.DAT.TXT", ""},
      {"a new file with the extension", true, drive / "GAME" / "NEW.txt", "C:\\GAME\\NEW.txt", ""},
      {"a file outside every drive", false, outside.Path() / "secret.txt", "", "outside the mapped drives"},
      {"a file reached through a link out of the drive", false, drive / "GAME" / "AWAY" / "secret.txt", "",
       "outside the mapped drives"},
      {"cancelled", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows through the whole test, so its length is noted first and only what this case
    // adds is examined.
    const std::size_t logBefore = enginetest::Log().size();
    portal.SetAnswer(
        c.file.empty() ? testkit::FakePortal::Answer::kCancel : testkit::FakePortal::Answer::kChoose,
        "file://" + c.file.string());
    EXPECT_EQ(ask(c.save ? save : open), c.answer);
    const std::string logged = enginetest::Log().substr(logBefore);
    if (*c.logged)
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");
  }
  // the save starts in the default name's folder with its name; the open in
  // the current folder
  const auto calls = portal.Calls();
  // The calls are kept in the order of the table: the first case opened a file and the second
  // saved one, so these two entries cover both dialogs.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].title, "Pick");
  EXPECT_NE(calls[0].options.find("'current_folder': <b'" + drive.string() + "'>"), std::string::npos)
      << calls[0].options;
  EXPECT_EQ(calls[1].title, "Keep");
  EXPECT_NE(calls[1].options.find("'current_name': <'A.TXT'>"), std::string::npos) << calls[1].options;
  EXPECT_NE(calls[1].options.find("'current_folder': <b'" + (drive / "GAME").string() + "'>"),
            std::string::npos)
      << calls[1].options;

  // no chooser at all: cancelled, and the log says why
  portal.SetAnswer(testkit::FakePortal::Answer::kError);
  const std::size_t logBefore = enginetest::Log().size();
  EXPECT_EQ(ask(open), "");
  const std::string logged = enginetest::Log().substr(logBefore);
  EXPECT_NE(logged.find("File dialog: no file chooser"), std::string::npos) << logged;
  EXPECT_NE(logged.find("neither zenity nor kdialog"), std::string::npos) << logged;
}

// A save's extension is added before the file is asked about: a name typed
// without it ("OLD" over "OLD.TXT") or with a dot of its own is asked about
// with the extension; No shows the chooser again at that name. A name with
// the extension was asked about by the chooser itself.
TEST_F(FoundationCommandsTest, TheSavesExtensionIsAddedBeforeTheOverwriteQuestion) {
  if (!testkit::PrivateSessionBus::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  DesktopChooser chooser;
  ASSERT_TRUE(chooser.Ready());
  load(script());
  const auto game = enginetest::DriveC() / "GAME";
  std::filesystem::create_directories(game);
  // The three files give the cases something to collide with: a name typed without its extension,
  // one with a dot of its own, and one whose extension is in small letters.
  for (const char* f : {"OLD.TXT", "my.pic.TXT", "Kept.txt"}) std::ofstream(game / f) << "saved";

  const auto s = [](const char* t) { return RefPtr<Thing>(ScriptText_new(t)); };
  const auto n = [](int v) { return RefPtr<Thing>(NumberValue_NewInteger(v)); };
  const std::string question = " already exists.\nDo you want to replace it?";
  const struct {
    const char* what;
    const char* typed;
    int confirm;
    std::vector<int> answers;  // to the engine's questions
    const char* answer;
    std::vector<std::string> asked;  // about these files
    std::vector<std::string> names;  // the chooser started with these
  } cases[] = {
      {"a new name", "NEW", 1, {}, "C:\\GAME\\NEW.TXT", {}, {"A.TXT"}},
      {"a name with a dot of its own",
       "my.pic",
       1,
       {plat::IDYES},
       "C:\\GAME\\my.pic.TXT",
       {"my.pic.TXT"},
       {"A.TXT"}},
      {"an old file replaced", "OLD", 1, {plat::IDYES}, "C:\\GAME\\OLD.TXT", {"OLD.TXT"}, {"A.TXT"}},
      {"an old file kept, then replaced",
       "OLD",
       1,
       {plat::IDNO, plat::IDYES},
       "C:\\GAME\\OLD.TXT",
       {"OLD.TXT", "OLD.TXT"},
       {"A.TXT", "OLD.TXT"}},
      {"no question asked for", "OLD", 0, {}, "C:\\GAME\\OLD.TXT", {}, {"A.TXT"}},
      {"the extension typed", "Kept.txt", 1, {}, "C:\\GAME\\Kept.txt", {}, {"A.TXT"}},
  };
  // The portal remembers the calls of the whole test. This counts those already examined, so each
  // case looks only at its own.
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.Clear();
    for (int a : c.answers) boxes_.PushAnswer(a);
    // The portal gives the same name however often it is asked. After a No it therefore returns
    // "OLD" again, and the second queued answer, Yes, ends the exchange.
    chooser.portal.SetAnswer(testkit::FakePortal::Answer::kChoose, "file://" + (game / c.typed).string());
    const std::vector<RefPtr<Thing>> save = {s("#::#SaveFile"), s("Keep"), s("C:\\GAME\\A.TXT"),
                                             s("Texts"),        s("TXT"),  n(c.confirm)};
    std::vector<Thing*> raw;
    for (const auto& t : save) raw.push_back(t.get());
    std::string answer;
    ASSERT_TRUE(Psfunc_resolve(raw, &answer));
    EXPECT_EQ(answer, c.answer);
    std::vector<std::string> asked;
    for (const auto& b : boxes_.Boxes()) {
      EXPECT_EQ(b.caption, "Keep");
      EXPECT_EQ(b.style, plat::MB_YESNO | plat::MB_ICONWARNING);
      // Cuts the fixed question off the end, which leaves the file's name. The minimum keeps the
      // subtraction from wrapping around when a box holds a shorter text; the comparison on the
      // next line then fails in the ordinary way.
      asked.push_back(b.text.substr(0, b.text.size() - std::min(b.text.size(), question.size())));
      EXPECT_EQ(b.text.substr(asked.back().size()), question);
    }
    EXPECT_EQ(asked, c.asked);
    const auto all = chooser.portal.Calls();
    std::vector<std::string> names;
    for (std::size_t k = calls; k < all.size(); ++k) {
      const std::string& o = all[k].options;
      const auto at = o.find("'current_name': <'");
      // 18 is the length of the text searched for, so the name starts right behind it and runs to
      // the next quote. A call without a suggested name is recorded as empty text, which keeps the
      // count of calls right.
      names.push_back(at == std::string::npos ? "" : o.substr(at + 18, o.find('\'', at + 18) - at - 18));
    }
    calls = all.size();
    EXPECT_EQ(names, c.names);
  }
}

// ---- texts -----------------------------------------------------------------------

TEST(ScriptTextTest, NarrowingNeverMakesASeparatorAndUtf8KeepsWholeCharacters) {
  // U+015C has the low byte 5C, which is the backslash. Simply dropping the high byte would add a
  // separator to the path, so a character that does not fit in one byte becomes "?", while U+00E9
  // fits and stays as the byte E9.
  EXPECT_EQ(ScriptText_narrow(u"C:\\A\u015Cb\u00E9"), "C:\\A?b\xE9");
  EXPECT_EQ(ScriptText_narrow(u"\u005C\u015C\u025C"), "\\??");
  // A surrogate pair becomes one four-byte character, and a lone surrogate becomes the replacement
  // character EF BF BD. In the last row "a" takes one byte and the euro sign three; together that
  // is 4, over the limit of 3, so the sign is left out whole and not cut.
  const struct {
    std::u16string text;
    std::size_t limit;
    std::string utf8;
  } cases[] = {
      {u"abc", 1024, "abc"},
      {u"\u00E9\u20AC", 1024, "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", 1024, "\xF0\x9F\x98\x80"},
      {u"\xD800x", 1024, "\xEF\xBF\xBDx"},
      {u"a\u20AC", 3, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileCommands_utf8(c.text, c.limit), c.utf8);
}

}  // namespace
