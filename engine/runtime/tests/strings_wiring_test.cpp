// Compiled programs that cross from the file commands and the system object
// into script strings and lists: file names given as strings or as pseudo
// file names, the strings the commands give back, link-map files loaded by
// their extension and the command line's words.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/filecommands.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/psfunc.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/tests/test_tables.h"
#include "testkit/fake_portal.h"
#include "testkit/tempdir.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

// T, N and L each spell out one registration row: a type with the null-answering reader, a native
// with a single chain, and a loader keyed by file extension.
constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }
constexpr RegRow L(const char* extension) { return {RegKind::kFileLoader, extension}; }

const RegRow kCoreRows[] = {
    T("ConditionValue"), T("String"),        T("ListValue"),          T("list element"),
    N("Lists_New"),      N("Lists_Element"), N("Lists_ElementAfter"), N("Lists_Make"),
    N("Vars_FindIn"),    L("ZUL"),           N("Files_Load"),         N("Files_DirectoryOf"),
    N("Test_Str"),       N("Test_Show"),
};

const RegRow kWindowRows[] = {T("MapFile"), L("MAP")};

std::span<const RegGroup> Groups() {
  // Static, because the returned span points into the vector. The same groups go into building a
  // program and into loading it, so the rows meet the types and chains made from them.
  static const std::vector<RegGroup> kGroups = {
      enginetest::RunGroups()[0],
      {"core", kCoreRows},
      {"window", kWindowRows},
      {"files", Registration_Files()},
  };
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p =
        enginetest::RunParentsWithValues({"ConditionValue", "String", "ListValue", "FileHandle"});
    p["list element"] = "Thing";
    p["MapFile"] = "Thing";
    return p;
  }();
  return kParents;
}

// A string's text in quotes, a list's entries in brackets, anything else
// by its class.
std::string Shown(Thing* v) {
  // Text is tried first, then a list, and a null is caught after both; lists recurse, so one
  // holding a and b shows as ['a' 'b'].
  std::string text;
  if (ScriptText_bytes(v, &text)) return "'" + text + "'";
  if (auto* list = dynamic_cast<ListValue*>(v)) {
    std::string out = "[";
    for (Entry* e = list->firstEntry(); e; e = e->next())
      out += (e == list->firstEntry() ? "" : " ") + Shown(e->value());
    return out + "]";
  }
  if (!v) return "none";
  return v->type() ? Names_NameOfId(v->type()->nameId()) : "untyped";
}

std::uint8_t Str(ExecutionContext* c) {
  // The text comes from the instruction stream, not from the stack; the local reference holds the
  // new object while the push takes place.
  RefPtr<Thing> s(ScriptText_new(c->reader().readString()));
  return ValueStack_PushObject(s.get());
}

std::uint8_t Show(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  Seen().push_back(Shown(e ? e->value() : nullptr));
  return c->returnTop();
}

// The dialog answers with the path it is given, and notes what it was
// asked.
std::string g_dialogAnswer;
bool Dialog(const PsfuncRequest& r, std::string* chosen) {
  // The request is noted before the answer is looked at, so a cancelled dialog leaves its line in
  // Seen() too. An empty g_dialogAnswer plays the cancel and leaves chosen untouched.
  Seen().push_back(std::string(r.save ? "save " : "open ") + r.title + " *." + r.extension);
  if (g_dialogAnswer.empty()) return false;
  *chosen = g_dialogAnswer;
  return true;
}

// Runs small compiled programs with two natives of its own beside those of the run support. SetUp
// and TearDown are also called by hand between cases, so both must leave the fixture ready to go
// round again.
class StringsWiringTest : public enginetest::ProgramTest {
 protected:
  StringsWiringTest() : program_(Groups(), Parents(), enginetest::RunOverloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    enginetest::AddTestNatives();
    Natives_add("Test_Str", &Str);
    Natives_add("Test_Show", &Show);
  }
  void TearDown() override {
    // The dialog, its answer and the command arguments are globals that outlive the fixture, so
    // they are emptied here.
    Psfunc_setDialog(nullptr);
    g_dialogAnswer.clear();
    Startup_setCommandArguments("");
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  void load(const testkit::Script& code) { loadProgram(program_, Groups(), code); }

  // An empty fatal means the program must run to its end and seen is compared; otherwise only the
  // fatal text counts, and seen is not looked at.
  struct Case {
    const char* what;
    std::function<void(testkit::Script&)> code;
    Strings seen;
    std::string fatal;
  };
  // Each case against a fresh program: what the test natives saw, or the
  // fatal error the run ended with.
  void runCases(const std::vector<Case>& cases, const std::function<void()>& before = {}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Closes the set-up still open, which for the first case is the framework's own, then builds
      // a new program and sets up again. The framework's TearDown closes the last one.
      TearDown();
      program_ = testkit::EngineProgram(Groups(), Parents(), enginetest::RunOverloads());
      SetUp();
      // Comes after SetUp, because the TearDown above has taken away the dialog and its answer.
      if (before) before();
      testkit::Script s = script();
      c.code(s);
      load(s);
      if (c.fatal.empty()) {
        try {
          MainLoop_Run();
        } catch (const enginetest::FatalError& e) {
          ADD_FAILURE() << "the program ended with: " << e.text;
        }
        EXPECT_EQ(Seen(), c.seen);
      } else {
        EXPECT_FATAL(MainLoop_Run(), c.fatal);
        // a fatal error ends the engine; here the values it left on the
        // stack are let go, so that their texts are freed
        while (ValueStack_depth() > 0) ValueStack_Drop();
      }
    }
  }

  // The list literal of the texts, then the number, on the stack.
  static void pseudoName(testkit::Script& s, const Strings& texts, int flag) {
    // The first text opens the chain with Lists_Element; the others, and the number at the end,
    // follow with Lists_ElementAfter. So texts must hold at least one entry. For {"#::#Print",
    // "x"} and 0 the list has three entries.
    for (std::size_t k = 0; k < texts.size(); ++k)
      s.Cmd("Test_Str").Str(texts[k].c_str()).Cmd(k == 0 ? "Lists_Element" : "Lists_ElementAfter").Id(0);
    s.Cmd("Test_Int").Int32(flag).Cmd("Lists_ElementAfter").Id(0).Cmd("Lists_Make");
  }

  testkit::EngineProgram program_;
};

TEST_F(StringsWiringTest, FileCommandsAndTheSystemObjectUseScriptStrings) {
  put("GAME/APP.MAP", "map");
  runCases({
      {"a program file named by a string",
       [](testkit::Script& s) {
         s.Cmd("Test_Str").Str("C:\\GAME\\START.ZUL").Cmd("Files_Load").Cmd("Test_Note");
       },
       {"ScriptValue"},
       ""},
      {"a link-map file by its extension, in any case",
       [](testkit::Script& s) {
         s.Cmd("Test_Str").Str("C:\\GAME\\APP.MAP").Cmd("Files_Load").Cmd("Test_Note");
         // The loader is registered as MAP, so this lower-case name shows that the extension is
         // matched in any case.
         s.Cmd("Test_Str").Str("C:\\GAME\\app.map").Cmd("Files_Load").Cmd("Test_Note");
       },
       {"MapFile", "MapFile"},
       ""},
      {"a value that is no string",
       [](testkit::Script& s) { s.Cmd("Test_Int").Int32(1).Cmd("Files_Load"); },
       {},
       "must be a string"},
      {"a folder given back as a string",
       [](testkit::Script& s) { s.Cmd("Files_DirectoryOf").Str("C:\\GAME\\SUB\\A.ZUL").Cmd("Test_Show"); },
       {"'C:\\GAME\\SUB\\'"},
       ""},
      {"the system's name",
       [](testkit::Script& s) {
         s.Id(kSystemObjectNameId).Cmd("Vars_FindIn").Id(kSystemNameNameId).Cmd("Test_Show");
       },
       {"'Windows 95'"},
       ""},
  });
}

TEST_F(StringsWiringTest, PseudoFileNamesGiveTheDialogsAnswerAsTheFileName) {
  const auto answer = [] {
    Psfunc_setDialog(&Dialog);
    g_dialogAnswer = "C:\\GAME\\START.ZUL";
  };
  runCases(
      {
          {"the file chosen to open is loaded",
           [](testkit::Script& s) {
             // The function name is matched in any case too, openfile here and OpenFile below. The
             // second entry is the title and the fourth the extension, which is what Dialog notes.
             pseudoName(s, {"#::#openfile", "Pick", "Programs", "ZUL"}, 1);
             s.Cmd("Files_Load").Cmd("Test_Note");
           },
           {"open Pick *.ZUL", "ScriptValue"},
           ""},
          {"the file chosen to save",
           [](testkit::Script& s) {
             // The save form has one text more, after the title, so the extension moves to fifth
             // place. What gets loaded is the dialog's answer, not this name.
             pseudoName(s, {"#::#SaveFile", "Keep", "A.ZUL", "Programs", "ZUL"}, 0);
             s.Cmd("Files_Load").Cmd("Test_Note");
           },
           {"save Keep *.ZUL", "ScriptValue"},
           ""},
          {"an unknown function",
           [](testkit::Script& s) {
             // The #::# mark makes the list a pseudo file name, so an unknown function gets its
             // own error; without the mark, as in the next case, the list is just a value that is
             // no string.
             pseudoName(s, {"#::#Print", "x"}, 0);
             s.Cmd("Files_Load");
           },
           {},
           "Unknown pseudo function"},
          {"a list that is no pseudo file name",
           [](testkit::Script& s) {
             pseudoName(s, {"OpenFile", "Pick", "Programs", "ZUL"}, 1);
             s.Cmd("Files_Load");
           },
           {},
           "must be a string"},
          {"a list with an entry missing",
           [](testkit::Script& s) {
             // Four entries instead of five: the number now stands where the extension belongs.
             pseudoName(s, {"#::#OpenFile", "Pick", "Programs"}, 1);
             s.Cmd("Files_Load");
           },
           {},
           "must be a string"},
      },
      answer);
  // a cancelled dialog answers the empty name, which nothing loads
  runCases({{"cancelled",
             [](testkit::Script& s) {
               // Dialog is set but g_dialogAnswer stays empty, so the file name is empty and the
               // error text ends after the blank.
               pseudoName(s, {"#::#OpenFile", "Pick", "Programs", "ZUL"}, 1);
               s.Cmd("Files_Load");
             },
             {},
             "No internal loader for the file "}},
           [] { Psfunc_setDialog(&Dialog); });
}

// The desktop's own chooser (here a chooser program on PATH, no portal)
// answers a program's pseudo file name; the file it names is loaded.
TEST_F(StringsWiringTest, ThePseudoFileNameAsksTheDesktopsChooser) {
  testkit::TempDir bin;
  // With the portal off below, a PATH naming just this folder makes the fake the one chooser to be
  // found.
  testkit::ScopedEnv path("PATH", bin.Path().c_str());
  plat::FileChooserOptions options;
  options.use_portal = false;
  runCases(
      {
          {"chosen",
           [](testkit::Script& s) {
             pseudoName(s, {"#::#OpenFile", "Pick", "Programs", "ZUL"}, 1);
             s.Cmd("Files_Load").Cmd("Test_Note");
           },
           {"ScriptValue"},
           ""},
      },
      [&] {
        // the drive is made afresh for each case
        const std::string chosen = (enginetest::DriveC() / "GAME" / "START.ZUL").string();
        testkit::WriteFakeChooser(bin.Path(), "zenity", chosen + "\n", 0);
        Psfunc_setDesktopOptions(options);
        Psfunc_setDialog(&Psfunc_desktopDialog);
      });
  const std::vector<std::string> args = testkit::FakeChooserArgs(bin.Path(), "zenity");
  EXPECT_NE(std::find(args.begin(), args.end(), "--title=Pick"), args.end());
  // the chooser cancelled: the empty name, which nothing loads
  runCases({{"cancelled",
             [](testkit::Script& s) {
               pseudoName(s, {"#::#OpenFile", "Pick", "Programs", "ZUL"}, 1);
               s.Cmd("Files_Load");
             },
             {},
             "No internal loader for the file "}},
           [&] {
             // No output and exit code 1 stand for a cancel.
             testkit::WriteFakeChooser(bin.Path(), "zenity", "", 1);
             Psfunc_setDesktopOptions(options);
             Psfunc_setDialog(&Psfunc_desktopDialog);
           });
  // TearDown leaves the desktop options alone, so they are put back to their defaults here.
  Psfunc_setDesktopOptions({});
}

TEST_F(StringsWiringTest, CommandWordsAreTheArgumentsSplitAtBlanksAndLineFeeds) {
  // Runs of blanks and line feeds separate words without making empty ones: the fourth case
  // doubles both and still gives four words. A tab is no separator, so the last case is a single
  // word.
  const struct {
    const char* arguments;
    const char* shown;
  } kCases[] = {
      {"", "[]"},
      {"   ", "[]"},
      {" C:\\GAME\\START.ZUL", "['C:\\GAME\\START.ZUL']"},
      {" a  b\nc\n\n d ", "['a' 'b' 'c' 'd']"},
      {" -home\tC:\\GAME", "['-home\tC:\\GAME']"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    TearDown();
    program_ = testkit::EngineProgram(Groups(), Parents(), enginetest::RunOverloads());
    SetUp();
    // Set after SetUp, because the TearDown above empties the arguments, and before the run that
    // reads them.
    Startup_setCommandArguments(c.arguments);
    testkit::Script s = script();
    s.Cmd("System_commandWords").Cmd("Test_Show");
    load(s);
    MainLoop_Run();
    EXPECT_EQ(Seen(), Strings{c.shown});
  }
}

TEST_F(StringsWiringTest, TheCommandLineKeepsItsArgumentsForTheWords) {
  put("GAME/MAIN.ZUL", "x");
  put("GAME/MAIN.PAC", "x");
  std::string directory;
  Startup_ParseCommandLine("kestrun C:\\GAME\\MAIN.ZUL -home C:\\GAME", &directory);
  // Just the program's own word is cut off; the blank that followed it stays in front of the
  // arguments.
  EXPECT_EQ(Startup_commandArguments(), " C:\\GAME\\MAIN.ZUL -home C:\\GAME");
}

}  // namespace
