// Compiled programs that use names, variables, categories, items, lists,
// links, the null value, the system object's quit protocol and the file
// loaders.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/categories.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/runtime/variables.h"
#include "testkit/engine_run.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

using testkit::NativeRow;

// Row for the type of the context an In block runs in. It goes into the "script runtime" group
// beside the engine's own context classes, so compiled code with In blocks finds the class by
// name.
const RegRow kInBlock[] = {testkit::TypeRow("In-block context")};
const RegRow kConvert[] = {NativeRow("Test_Convert")};
const RegRow kTestNatives[] = {
    NativeRow("Test_Note"),
    NativeRow("Test_Int"),
    NativeRow("Test_Mark"),
    NativeRow("Test_WaitFrame"),
    NativeRow("Test_Contents"),
    NativeRow("Test_Show"),
    NativeRow("Test_Describe"),
    NativeRow("Test_Fail"),
    NativeRow("In_Run"),
    NativeRow("Players_This"),
    NativeRow("Script_Quit"),
    NativeRow("Things_SetState"),
    {RegKind::kFileLoader, "ZUL"},
    NativeRow("Test_Text"),
    NativeRow("Files_Load"),
    NativeRow("Files_LoadRelative"),
    NativeRow("Files_DirectoryOf"),
    NativeRow("Files_CurrentDirectory"),
    NativeRow("Describe_ToMainLog"),
    NativeRow("Describe_ToPrintLog"),
    NativeRow("Describe_ToPrintLogNoBreak"),
    NativeRow("Test_Watch"),
};

// The runtime's classes and the test natives, then the core group.
std::span<const RegGroup> Groups() {
  // The tables are static and filled by the initializer of kMade, so both groups are added once,
  // on the first call. A plain call to Group here would add them again for each program that a
  // test builds.
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables
        .Group("script runtime", {testkit::ContextClassRows(), kInBlock, testkit::RootScannerRows(), kConvert,
                                  testkit::LookupIdRows(), kTestNatives})
        .Group("core", {testkit::CoreItemRows()});
    return true;
  }();
  (void)kMade;
  // The result may be kept beyond the call, because the tables it comes from live as long as the
  // process.
  return tables.Groups();
}

// Merges the parent maps of the context classes and the core items on first use and then hands out
// the same map. The groups name classes, and this map gives the program the class each one
// descends from.
const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents =
      testkit::Parents({testkit::ContextClassParents(), testkit::CoreItemParents()});
  return kParents;
}

// A string value for the file commands, until the engine has its own.
class TestText : public ThingValue {
 public:
  explicit TestText(std::string text) : ThingValue(Types_thingValue()), text_(std::move(text)) {}
  // A null pointer or a value of another class fails the cast and counts as different, so text "1"
  // does not equal the number 1.
  bool sameValue(Thing* other) override {
    auto* t = dynamic_cast<TestText*>(other);
    return t && t->text_ == text_;
  }
  // Makes a new object with its own copy of the text, so the two share nothing that a later change
  // could reach.
  Thing* copy() override { return new TestText(*this); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The reading half of the text bridge. When the value is null or not a TestText it returns false
// and leaves *text as it was, so a caller must look at the result before it uses the text.
bool TextOf(Thing* v, std::string* text) {
  auto* t = dynamic_cast<TestText*>(v);
  if (t) *text = t->text();
  return t != nullptr;
}
// The writing half of the bridge: a string that a command makes comes back as a TestText. That is
// why Short shows the results of file commands in quotes.
Thing* NewText(const std::string& text) { return new TestText(text); }

// Takes the text from the code stream, where a test puts it with Str right after the command, and
// not from the value stack.
std::uint8_t PushText(ExecutionContext* c) {
  // Holds the new object by a reference while it is pushed, so it is not left without an owner if
  // the push fails.
  RefPtr<Thing> t(new TestText(c->reader().readString()));
  return ValueStack_PushObject(t.get());
}

// Whether changes to the first member of the top's value are watched.
std::uint8_t Watch(ExecutionContext* c) {
  // The stack may be empty or its top entry may hold no value, and both give null here. Contents,
  // Show and DescribeTop guard themselves in the same way.
  Thing* v = ValueStack_At(0) ? ValueStack_At(0)->value() : nullptr;
  Entry* first = v ? v->firstEntry() : nullptr;
  // Three results are kept apart: a first member that is watched, one that is not, and no first
  // member at all, which also covers a missing value.
  Seen().push_back(first ? (first->watched() ? "watched" : "unwatched") : "empty");
  return c->returnTop();
}

// The object of the In block: here the value of the variable "inbox".
Thing* InBox(ExecutionContext* c) {
  // Names_IdOfName gives 0 for a name the program does not have, and the lookup may find nothing,
  // so the result is null until "inbox" has been made.
  Entry* e = c->lookupMember(Names_IdOfName("inbox"), 0);
  return e ? e->value() : nullptr;
}

// The short form used in the expected strings. Text is put in quotes so that it can't be mistaken
// for a number: the text 1 gives '1' and the integer 1 gives 1. Values of other classes show just
// their class name, and null shows "none".
std::string Short(Thing* v) {
  if (!v) return "none";
  if (auto* t = dynamic_cast<TestText*>(v)) return "'" + t->text() + "'";
  if (auto* n = dynamic_cast<NumberValue*>(v)) return std::to_string(n->integer());
  if (auto* c = dynamic_cast<ConditionValue*>(v)) return c->truth() ? "true" : "false";
  return v->className();
}

// "name:value" of each entry of the top's value.
std::uint8_t Contents(ExecutionContext* c) {
  Thing* v = ValueStack_At(0) ? ValueStack_At(0)->value() : nullptr;
  std::string s;
  // Walks the entries in their stored order, so the string checks order as well as content.
  for (Entry* e = v ? v->firstEntry() : nullptr; e; e = e->next()) {
    if (!s.empty()) s += " ";
    // Name id 0 marks an entry without a name, which is written as its bare value. An unnamed 0
    // before a and b gives "(0 a:1 b:2)".
    if (e->nameId() != 0) s += std::string(Names_NameOfId(e->nameId())) + ":";
    s += Short(e->value());
  }
  // The brackets make an empty container visible as "()". A missing value gives the same text.
  Seen().push_back("(" + s + ")");
  return c->returnTop();
}

std::uint8_t Show(ExecutionContext* c) {
  Seen().push_back(Short(ValueStack_At(0) ? ValueStack_At(0)->value() : nullptr));
  return c->returnTop();
}

// Records the full description with its spaces and line breaks, so the expected strings must match
// them to the character, such as the trailing space in "Item ". A missing value records an empty
// string.
std::uint8_t DescribeTop(ExecutionContext* c) {
  std::ostringstream out;
  if (Thing* v = ValueStack_At(0) ? ValueStack_At(0)->value() : nullptr) v->describe(out, 0);
  Seen().push_back(out.str());
  return c->returnTop();
}

// Fixture that assembles small programs command by command, runs them in the engine and compares
// what the test natives wrote to Seen(). Operands follow their command in the code, while values
// go through the stack, so the order of the calls on a Script is the order of execution.
class ItemsTest : public enginetest::ProgramTest {
 public:
  // The program exists before SetUp runs, so a test can add names and types to it first and load
  // it afterwards.
  ItemsTest() : program_(Groups(), Parents()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    // Seen() is shared by the whole test binary, so what an earlier test or case left there has to
    // go before the next run.
    Seen().clear();
    enginetest::AddTestNatives();
    Natives_add("Test_Contents", &Contents);
    Natives_add("Test_Show", &Show);
    Natives_add("Test_Describe", &DescribeTop);
    Natives_add("Test_Text", &PushText);
    Natives_add("Test_Watch", &Watch);
    // Without the bridge the file commands could neither read the text values that Test_Text
    // pushes nor return text of their own.
    Texts_setBridge(&TextOf, &NewText);
  }
  void TearDown() override {
    // Drops a finder that a case installed. Cases that expect to have no In object rely on this,
    // because the finder is global and would outlive the case.
    Items_setInObjectFinder(nullptr);
    Texts_setBridge(nullptr, nullptr);
    ProgramTest::TearDown();
  }
  // The script is tied to the current program_, so it must be made after program_ has been
  // replaced and not be carried over from an earlier case.
  testkit::Script script() { return testkit::Script(program_); }
  std::int16_t name(const char* text) { return program_.Name(text); }
  // Must come after the code is complete: names and types added to program_ later would be missing
  // from what the engine has loaded.
  void load(const testkit::Script& code) { loadProgram(program_, Groups(), code); }
  void run(const testkit::Script& code) {
    load(code);
    runToEnd();
  }
  // Runs the code (made against a fresh program each time) and checks what
  // the test natives saw or the fatal error it ended with.
  struct Case {
    const char* what;
    std::function<void(ItemsTest&, testkit::Script&)> code;
    Strings seen;
    // When this is empty the program must run to its end and seen is compared. Otherwise the main
    // loop must stop with this message, and seen is not looked at.
    std::string fatal;
  };
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Ends the run that the test framework or the previous case set up. With the SetUp below,
      // each case starts from a new engine, and the last SetUp is matched by the framework's own
      // TearDown.
      TearDown();
      // A new program drops the names and types of the case before it. It has to be in place
      // before the script is made.
      program_ = testkit::EngineProgram(Groups(), Parents());
      SetUp();
      testkit::Script s = script();
      // The callback may also change engine state directly, for example install an In object
      // finder. It runs after SetUp and before loading, so such a change is still there when the
      // program runs.
      c.code(*this, s);
      if (c.fatal.empty()) {
        run(s);
        EXPECT_EQ(Seen(), c.seen);
      } else {
        // Loading stays outside the fatal check, so an error while loading can't pass for the
        // expected error of the running program.
        load(s);
        // {C:} stands for the folder of drive C: of this case's run
        std::string fatal = c.fatal;
        // The folder is known only at run time, so the expected text carries a marker for it. The
        // first marker found is replaced, which means a message can use it once.
        if (const auto at = fatal.find("{C:}"); at != std::string::npos)
          fatal.replace(at, 4, enginetest::DriveC().string());
        EXPECT_FATAL(MainLoop_Run(), fatal);
      }
    }
  }

  // Code helpers: a new item "bag" in the main context, holding numbers
  // under names.
  void makeBag(testkit::Script& s, std::vector<std::pair<const char*, int>> members) {
    // Items_New leaves the item on the stack and Vars_MakeValue turns it into a variable. The
    // members are then added at the end in the order given. Two members may share a name, unlike
    // two variables.
    s.Cmd("Items_New").Id(name("bag")).Cmd("Vars_MakeValue").Id(name("bag"));
    for (const auto& [n, v] : members) addNumber(s, "bag", n, v);
  }
  // Builds one member: the number is pushed, copied under its name, and added to the container
  // that is pushed last. A null n gives name id 0, an entry without a name.
  void addNumber(testkit::Script& s, const char* to, const char* n, int v) {
    s.Cmd("Test_Int").Int32(v).Cmd("Vars_CopyNamed").Id(n ? name(n) : std::int16_t(0));
    s.Name(to).Cmd("Items_AddLast");
  }
  // The list literal (v...) on the stack.
  static void list(testkit::Script& s, const std::vector<int>& values) {
    // A literal is opened by its first element, so a list without elements needs a command of its
    // own.
    if (values.empty()) {
      s.Cmd("Lists_New").Id(0);
      return;
    }
    // The first element opens the literal and later ones extend it: {1, 2, 3} becomes one
    // Lists_Element, two Lists_ElementAfter and a closing Lists_Make.
    for (std::size_t k = 0; k < values.size(); ++k)
      s.Cmd("Test_Int").Int32(values[k]).Cmd(k == 0 ? "Lists_Element" : "Lists_ElementAfter").Id(0);
    s.Cmd("Lists_Make");
  }

  // The case lambdas receive an ItemsTest&, and a TEST_F body belongs to a class derived from it,
  // so C++ does not let them reach the protected program_ through that reference.
  testkit::EngineProgram& program() { return program_; }

 protected:
  testkit::EngineProgram program_;
};

TEST_F(ItemsTest, NamesAreFoundByTheirText) {
  // The name must be added before the program is loaded, otherwise the engine's name table would
  // not hold it.
  const std::int16_t ball = name("ball");
  load(script());
  EXPECT_EQ(Names_IdOfName("ball"), ball);
  EXPECT_EQ(Names_IdOfName("no such name"), 0);
  // a name id beyond the name file's count is a damaged program
  EXPECT_FATAL(Names_NameOfId(std::int16_t(ball - 100)), "DFWF6: Debug file has wrong format");
}

TEST_F(ItemsTest, CategoriesFindMembersByOrdinal) {
  // The balls have the values 1, 2 and 3 in order, so the number found equals the ordinal. The cup
  // between them shows that members with other names don't count.
  auto bag = [](ItemsTest& t, testkit::Script& s) {
    t.makeBag(s, {{"ball", 1}, {"cup", 5}, {"ball", 2}, {"ball", 3}});
  };
  runCases({
      {"ordinal 1 from the code",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // With a name as its operand the search needs no category on the stack and takes the
         // first match.
         s.Name("bag").Cmd("Vars_FindIn").Id(t.name("ball")).Cmd("Test_Note");
       },
       {"1"},
       ""},
      {"ordinal 2 finds the second member with that name",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The category is pushed after the container, and the operand 0 of Vars_FindIn tells it
         // to take the category from the stack.
         s.Name("bag")
             .Cmd("Categories_Ordinal2")
             .Id(t.name("ball"))
             .Cmd("Vars_FindIn")
             .Word(0)
             .Cmd("Test_Note");
       },
       {"2"},
       ""},
      {"an ordinal popped after the category",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // Here the ordinal is a value on the stack, so a program can compute it, while the name
         // stays an operand.
         s.Name("bag").Cmd("Test_Int").Int32(3).Cmd("Categories_OrdinalFirst").Id(t.name("ball"));
         s.Cmd("Vars_FindIn").Word(0).Cmd("Test_Note");
       },
       {"3"},
       ""},
      {"a member that the container holds once",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The bag has three balls, so ordinal 4 finds nothing and the search ends the program.
         s.Name("bag").Cmd("Test_Int").Int32(4).Cmd("Categories_OrdinalFirst").Id(t.name("ball"));
         s.Cmd("Vars_FindIn").Word(0);
       },
       {},
       "No such variable"},
      {"ordinal 0",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // Ordinals count from 1, and 0 has its own error instead of being treated as a search
         // without a match.
         s.Name("bag").Cmd("Test_Int").Int32(0).Cmd("Categories_OrdinalFirst").Id(t.name("ball"));
         s.Cmd("Vars_FindIn").Word(0);
       },
       {},
       "INBV7: Index value must be at least 1"},
      {"an unknown name",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // Asking for the id adds "kite" to the program's names, so the name itself is known and
         // just the member is missing.
         s.Name("bag").Cmd("Vars_FindIn").Id(t.name("kite"));
       },
       {},
       "No such variable"},
      {"by type: the first number",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The operand is a type id with its top bit cleared. The match goes by class and not by
         // name, so the first NumberValue in the bag is found, which is the ball with the value 1.
         s.Name("bag")
             .Cmd("Vars_FindIn")
             .Word(std::uint16_t(t.program().Type("NumberValue") & 0x7FFF))
             .Cmd("Test_Note");
       },
       {"1"},
       ""},
      {"counting members of a name",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         s.Name("bag").Cmd("Items_Count").Id(t.name("ball")).Cmd("Test_Note");
       },
       {"3"},
       ""},
      {"exists and not exists",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         s.Name("bag").Cmd("Vars_ExistsIn").Id(t.name("cup")).Cmd("Test_Show");
         s.Name("bag").Cmd("Vars_NotExistsIn").Id(t.name("kite")).Cmd("Test_Show");
         // Unlike the two lines above, this takes no container from the stack: it looks for a
         // variable that the running code can see, and there is no "kite".
         s.Cmd("Vars_Exists").Id(t.name("kite")).Cmd("Test_Show");
       },
       {"true", "true", "false"},
       ""},
      {"next and previous by category",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The category is pushed first and the member to start from second. From the cup, the
         // next ball is the one with the value 2, and the previous one has the value 1.
         s.Cmd("Categories_Ordinal1").Id(t.name("ball")).Name("bag").Cmd("Vars_FindIn").Id(t.name("cup"));
         s.Cmd("Items_Next").Cmd("Test_Note");
         s.Cmd("Categories_Ordinal1").Id(t.name("ball")).Name("bag").Cmd("Vars_FindIn").Id(t.name("cup"));
         s.Cmd("Items_Previous").Cmd("Test_Note");
         // The bag holds a single cup, so there is no second one to find from it and the step ends
         // the program.
         s.Cmd("Categories_Ordinal2").Id(t.name("cup")).Name("bag").Cmd("Vars_FindIn").Id(t.name("cup"));
         s.Cmd("Items_Next");
       },
       {"2", "1"},
       "Can't find such an item"},
  });
}

TEST_F(ItemsTest, VariablesAreMadeOnceAndFoundByName) {
  runCases({
      {"make with a value, then get it",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Test_Int").Int32(7).Cmd("Vars_MakeValue").Id(t.name("x"));
         s.Cmd("Vars_Get").Id(t.name("x")).Cmd("Test_Note");
         s.Cmd("Vars_It").Cmd("Test_Note");
       },
       {"7", "7"},
       ""},
      {"the value made becomes it, also without a name",
       [](ItemsTest&, testkit::Script& s) {
         s.Cmd("Test_Int")
             .Int32(1)
             .Cmd("Vars_MakeValue")
             .Id(0)
             .Cmd("Test_Int")
             .Int32(2)
             .Cmd("Vars_MakeValue")
             .Id(0);
         // Both variables have name id 0, which does not count as making a name twice. The later
         // one has replaced the earlier as "it", so the result is 2.
         s.Cmd("Vars_It").Cmd("Test_Note");
       },
       {"2"},
       ""},
      {"found by a category of its type",
       [](ItemsTest& t, testkit::Script& s) {
         // The item is a variable of another class, so the search has to choose by type and can't
         // simply take the first variable it meets.
         s.Cmd("Items_New").Id(0).Cmd("Vars_MakeValue").Id(t.name("bag"));
         s.Cmd("Test_Int").Int32(7).Cmd("Vars_MakeValue").Id(t.name("x"));
         s.Cmd("Vars_PushTypeCategory").Word(std::uint16_t(t.program().Type("NumberValue") & 0x7FFF));
         s.Cmd("Vars_FindOfCategory").Cmd("Test_Note");
       },
       {"7"},
       ""},
      {"making a name twice",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Vars_Make").Id(t.name("x")).Cmd("Vars_Make").Id(t.name("x"));
       },
       {},
       "Can't make; name already exists"},
      {"getting an unknown name",
       [](ItemsTest& t, testkit::Script& s) { s.Cmd("Vars_Get").Id(t.name("x")); },
       {},
       "There is no such variable"},
      {"it before any command left a value",
       [](ItemsTest&, testkit::Script& s) { s.Cmd("Vars_It"); },
       {},
       "The previous command left no value for 'it'"},
      {"make from it copies a number",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Test_Int").Int32(3).Cmd("Vars_MakeValue").Id(t.name("x"));
         // y receives a copy of the value in "it". Putting 4 into y therefore leaves x at 3; if
         // they shared the number, both would show 4.
         s.Cmd("Vars_MakeFromIt").Id(t.name("y"));
         s.Name("y").Cmd("Test_Int").Int32(4).Cmd("Items_Put");
         s.Name("x").Cmd("Test_Note").Name("y").Cmd("Test_Note");
       },
       {"3", "4"},
       ""},
      {"a binding names a value",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Test_Int").Int32(9).Cmd("Vars_Bind").Id(t.name("b")).Name("b").Cmd("Test_Note");
       },
       {"9"},
       ""},
  });
}

TEST_F(ItemsTest, ItemsAreAddedRemovedSwappedAndPut) {
  auto bag = [](ItemsTest& t, testkit::Script& s) { t.makeBag(s, {{"a", 1}, {"b", 2}}); };
  runCases({
      {"add first and last",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The value is pushed first and the container second. The number has no name, so it shows
         // as a bare 0 in front of a:1.
         s.Cmd("Test_Int").Int32(0).Name("bag").Cmd("Items_AddFirst");
         s.Name("bag").Cmd("Test_Contents");
       },
       {"(0 a:1 b:2)"},
       ""},
      {"add before and after a member",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The position is given by the member b itself, which is found after the value is pushed.
         // 5 lands just before b and 6 just after it, giving "(a:1 5 b:2 6)".
         s.Cmd("Test_Int").Int32(5).Name("bag").Cmd("Vars_FindIn").Id(t.name("b")).Cmd("Items_AddBefore");
         s.Cmd("Test_Int").Int32(6).Name("bag").Cmd("Vars_FindIn").Id(t.name("b")).Cmd("Items_AddAfter");
         s.Name("bag").Cmd("Test_Contents");
       },
       {"(a:1 5 b:2 6)"},
       ""},
      {"remove, and remove keeping the name",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         s.Name("bag").Cmd("Vars_FindIn").Id(t.name("a")).Cmd("Items_Remove");
         // The removed value stays available as "it", so its 2 can still be noted although the bag
         // is empty by then.
         s.Name("bag").Cmd("Vars_FindIn").Id(t.name("b")).Cmd("Items_RemoveKeepName");
         s.Cmd("Vars_It").Cmd("Test_Note");
         s.Name("bag").Cmd("Test_Contents");
       },
       {"2", "()"},
       ""},
      {"swap two members",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         s.Name("bag").Cmd("Vars_FindIn").Id(t.name("a")).Name("bag").Cmd("Vars_FindIn").Id(t.name("b"));
         // The values change places while the names stay with their entries, so a:1 b:2 becomes
         // a:2 b:1.
         s.Cmd("Items_Swap").Name("bag").Cmd("Test_Contents");
       },
       {"(a:2 b:1)"},
       ""},
      {"put into a member, remove all",
       [bag](ItemsTest& t, testkit::Script& s) {
         bag(t, s);
         // The destination is pushed before the value. The entry keeps its name and its place, and
         // just its value changes from 1 to 8.
         s.Name("bag").Cmd("Vars_FindIn").Id(t.name("a")).Cmd("Test_Int").Int32(8).Cmd("Items_Put");
         s.Name("bag")
             .Cmd("Test_Contents")
             .Name("bag")
             .Cmd("Items_RemoveAll")
             .Name("bag")
             .Cmd("Test_Contents");
       },
       {"(a:8 b:2)", "()"},
       ""},
      {"the system object's own entry keeps it",
       [](ItemsTest&, testkit::Script& s) {
         s.Id(kSystemObjectNameId).Cmd("Test_Int").Int32(1).Cmd("Items_Put");
       },
       {},
       "Constant value, can't be changed"},
      {"adding to the In object outside an In block",
       [](ItemsTest&, testkit::Script& s) { s.Cmd("Test_Int").Int32(1).Cmd("Items_AddLastToIn"); },
       {},
       "No 'In' statement to add to"},
  });
}

TEST_F(ItemsTest, ListsCompareElementByElement) {
  struct Case {
    std::vector<int> a, b;
    const char* equal;
  };
  // Lists are equal when they have the same length and the same values in the same order. {1}
  // against {1, 2} shows that a matching start is not enough.
  const Case cases[] = {
      {{}, {}, "true"},       {{1, 2}, {1, 2}, "true"}, {{1, 2}, {2, 1}, "false"},
      {{1}, {1, 2}, "false"}, {{}, {1}, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
    TearDown();
    program_ = testkit::EngineProgram(Groups(), Parents());
    SetUp();
    testkit::Script s = script();
    list(s, c.a);
    list(s, c.b);
    s.Cmd("Values_Equal").Cmd("Test_Show");
    // Both lists are built again, so the second comparison works on operands of its own.
    list(s, c.a);
    list(s, c.b);
    s.Cmd("Values_NotEqual").Cmd("Test_Show");
    run(s);
    // The two commands must give opposite answers for the same pair, so the second expected string
    // follows from the first.
    EXPECT_EQ(Seen(), (Strings{c.equal, std::string(c.equal) == "true" ? "false" : "true"}));
  }
}

TEST_F(ItemsTest, CopiesAndLinks) {
  runCases({
      {"a list literal keeps its elements in order",
       [](ItemsTest&, testkit::Script& s) {
         list(s, {1, 2, 3});
         s.Cmd("Test_Contents");
       },
       {"(1 2 3)"},
       ""},
      {"a number variable in a list is copied",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Test_Int").Int32(1).Cmd("Vars_MakeValue").Id(t.name("x"));
         // The element is a copy made when the literal is built. x is set to 2 afterwards, and the
         // list still shows 1.
         s.Name("x").Cmd("Lists_Element").Id(0).Cmd("Lists_Make").Cmd("Vars_MakeValue").Id(t.name("l"));
         s.Name("x").Cmd("Test_Int").Int32(2).Cmd("Items_Put");
         s.Name("l").Cmd("Test_Contents");
       },
       {"(1)"},
       ""},
      {"an item variable in a list literal",
       [](ItemsTest& t, testkit::Script& s) {
         t.makeBag(s, {});
         // The literal copies a number without being asked, but it refuses an item variable, so
         // the program stops at this element.
         s.Name("bag").Cmd("Lists_Element").Id(0);
       },
       {},
       "core: notAList"},
      {"an item variable added to a list",
       [](ItemsTest& t, testkit::Script& s) {
         t.makeBag(s, {});
         // The same refusal as for a literal, with a message that tells the script writer to
         // choose between a copy and a link.
         s.Name("bag").Cmd("Lists_New").Id(0).Cmd("Items_AddLast");
       },
       {},
       "Must use 'a copy of' or 'a link to'"},
      {"an item variable put into another variable",
       [](ItemsTest& t, testkit::Script& s) {
         t.makeBag(s, {});
         s.Cmd("Vars_Make").Id(t.name("y")).Name("y").Name("bag").Cmd("Items_Put");
       },
       {},
       "SE3: Must specify 'a copy of' or 'a link to'"},
      {"a link resolves names to its target's members",
       [](ItemsTest& t, testkit::Script& s) {
         t.makeBag(s, {{"ball", 4}});
         // The member is looked up in the link, which passes the search on to the bag, so ball
         // gives 4.
         s.Name("bag")
             .Cmd("Links_New")
             .Id(t.name("l"))
             .Cmd("Vars_FindIn")
             .Id(t.name("ball"))
             .Cmd("Test_Note");
         // Two separate links to the same item are equal, so the comparison goes by target and not
         // by the identity of the link.
         s.Name("bag").Cmd("Links_New").Id(0).Name("bag").Cmd("Links_New").Id(0).Cmd("Values_Equal");
         s.Cmd("Test_Show");
         s.Name("bag").Cmd("Links_New").Id(0).Cmd("Test_Describe");
       },
       {"4", "true", "LinkValue to a Item named bag "},
       ""},
      {"a link keeps its target after the variable goes",
       [](ItemsTest& t, testkit::Script& s) {
         t.makeBag(s, {{"ball", 4}});
         s.Name("bag").Cmd("Links_New").Id(0).Cmd("Vars_MakeValue").Id(t.name("l"));
         // This takes away the variable, and the item would go with it if nothing else held it.
         // The link in l still finds the 4 afterwards, so a link keeps its target alive.
         s.Name("bag").Cmd("Items_Remove").Cmd("Items_New").Id(0).Cmd("Test_Describe");
         s.Name("l").Cmd("Vars_FindIn").Id(t.name("ball")).Cmd("Test_Note");
       },
       {"Item ", "4"},
       ""},
      {"a copied list is its own",
       [](ItemsTest& t, testkit::Script& s) {
         list(s, {1, 2});
         s.Cmd("Vars_MakeValue").Id(t.name("a"));
         // The copy gets its name before it becomes a variable. Emptying and removing a then
         // leaves b with its own two elements.
         s.Name("a").Cmd("Vars_CopyNamed").Id(t.name("b")).Cmd("Vars_MakeCopy");
         s.Name("a").Cmd("Items_RemoveAll").Name("a").Cmd("Items_Remove");
         s.Name("b").Cmd("Test_Contents");
       },
       {"(1 2)"},
       ""},
      {"a player kept in its own context: a search that comes back gives up",
       [](ItemsTest& t, testkit::Script& s) {
         // The variable "me" leads from the player's context back to the same player. Looking for
         // a name that exists nowhere follows that circle, and the search must end with an error
         // instead of going round for good.
         s.Cmd("Players_This").Cmd("Vars_MakeValue").Id(t.name("me")).Name("nowhere");
       },
       {},
       "script runtime: nameResolvesToNothing -- in C:\\GAME\\START.PAC = {C:}/GAME/START.PAC"},
      {"a thing added into itself",
       [](ItemsTest& t, testkit::Script& s) {
         t.makeBag(s, {});
         s.Name("bag").Cmd("Links_New").Id(0).Cmd("Vars_MakeValue").Id(t.name("l"));
         // Bound rather than made as a variable: a made item variable would be refused for lacking
         // "a copy of" or "a link to" before the check against adding a thing to itself was
         // reached.
         s.Cmd("Items_New").Id(0).Cmd("Vars_Bind").Id(t.name("free"));
         s.Name("free").Name("free").Cmd("Items_AddLast");
       },
       {},
       "Can't put a thing inside itself"},
  });
}

TEST_F(ItemsTest, NullEqualsOnlyNull) {
  runCases({
      {"null and null",
       [](ItemsTest&, testkit::Script& s) {
         s.Cmd("Null_Push").Id(0).Cmd("Null_Push").Id(0).Cmd("Values_Equal").Cmd("Test_Show");
       },
       {"true"},
       ""},
      {"null and a number",
       [](ItemsTest&, testkit::Script& s) {
         // Zero is a value, so it differs from null. The next line has the operands the other way
         // round, because the comparison may be carried out by either side's class.
         s.Cmd("Null_Push").Id(0).Cmd("Test_Int").Int32(0).Cmd("Values_Equal").Cmd("Test_Show");
         s.Cmd("Test_Int").Int32(0).Cmd("Null_Push").Id(0).Cmd("Values_NotEqual").Cmd("Test_Show");
       },
       {"false", "true"},
       ""},
      {"described by its class",
       [](ItemsTest&, testkit::Script& s) { s.Cmd("Null_Push").Id(0).Cmd("Test_Describe"); },
       {"NullValue"},
       ""},
  });
}

TEST_F(ItemsTest, CategoriesChangeAnObjectsKind) {
  // script classes after the engine's: a ball is an item, a red ball a ball
  const std::int16_t ballType = program_.Writer().AddType(name("Ball"), program_.Type("Item"));
  // RedBall descends from Ball, which descends from Item, so from an Item it is two steps away.
  const std::int16_t redType = program_.Writer().AddType(name("RedBall"), ballType);
  // Converts the signed id to the unsigned operand without changing its bits. No bit is masked off
  // here.
  const auto word = [](std::int16_t t) { return std::uint16_t(t); };
  struct Case {
    const char* what;
    std::uint16_t makeInto;
    Strings seen;
    std::string fatal;
  };
  // A plain Item can become a Ball, its direct child, and is then described as "Ball ". Going
  // straight to RedBall skips a step and is refused, and so is a class that the engine itself
  // defines.
  const Case cases[] = {
      {"into a child of its type", word(ballType), {"true", "false", "Ball "}, ""},
      {"into a grandchild", word(redType), {}, "Incompatible categories, can't make"},
      {"into a class of the engine",
       word(program_.Type("ListValue")),
       {},
       "Can't make into a built-in category"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // program_ is kept between these cases, unlike in runCases, because the two type ids were
    // added to it above and a new program would not know them.
    TearDown();
    SetUp();
    testkit::Script s = script();
    s.Cmd("Items_New").Id(name("it1")).Cmd("Vars_MakeValue").Id(name("thing"));
    s.Name("thing").Cmd("Categories_Make").Word(c.makeInto);
    s.Name("thing").Cmd("Things_IsA").Word(word(ballType)).Cmd("Test_Show");
    // Being a Ball does not make the thing a RedBall: the test follows parents upwards and not
    // children downwards.
    s.Name("thing").Cmd("Things_IsA").Word(word(redType)).Cmd("Test_Show");
    s.Name("thing").Cmd("Test_Describe");
    if (c.fatal.empty()) {
      run(s);
      EXPECT_EQ(Seen(), c.seen);
    } else {
      load(s);
      EXPECT_FATAL(MainLoop_Run(), c.fatal);
    }
  }
}

TEST_F(ItemsTest, IsTestsStateValuesThenVariables) {
  runCases({
      {"a state value that is set, and one that is cleared",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Items_New").Id(0).Cmd("Vars_Bind").Id(t.name("box"));
         // Sets the state on the thing itself, so the two tests below are answered without looking
         // for a variable named "open".
         s.Name("box").Cmd("Things_SetState").Id(t.name("open"));
         s.Name("box").Cmd("Things_Is").Id(t.name("open")).Cmd("Test_Show");
         s.Name("box").Cmd("Things_IsNot").Id(t.name("open")).Cmd("Test_Show");
       },
       {"true", "false"},
       ""},
      {"no state value: the variable of that name is compared",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Test_Int").Int32(5).Cmd("Vars_MakeValue").Id(t.name("five"));
         s.Cmd("Test_Int").Int32(5).Cmd("Things_Is").Id(t.name("five")).Cmd("Test_Show");
         s.Cmd("Test_Int").Int32(6).Cmd("Things_Is").Id(t.name("five")).Cmd("Test_Show");
       },
       {"true", "false"},
       ""},
      {"neither a state value nor a variable",
       [](ItemsTest& t, testkit::Script& s) {
         // The last step of the search: with neither a state nor a variable of that name, the
         // program stops instead of answering false.
         s.Cmd("Test_Int").Int32(5).Cmd("Things_Is").Id(t.name("nothing"));
       },
       {},
       "Item has no such state value, and there is no such variable either"},
  });
}

TEST_F(ItemsTest, QuittingRunsTheQuitHandlerToItsEnd) {
  struct Case {
    const char* what;
    bool handler;
    Strings seen;
  };
  // A mark is written as number@frame. The handler starts in frame 1 and waits three times, so its
  // second mark comes in frame 4. The engine must stay alive that long.
  const Case cases[] = {
      {"without a handler the engine quits once the turn ends", false, {"1@1", "2@1"}},
      {"a handler that waits three frames", true, {"1@1", "2@1", "10@1", "11@4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    testkit::Script handler = script();
    handler.Cmd("Test_Mark").Int32(10);
    for (int k = 0; k < 3; ++k) handler.Cmd("Test_WaitFrame");
    handler.Cmd("Test_Mark").Int32(11);
    testkit::Script s = script();
    // The handler has to be installed before Script_Quit runs in the same turn.
    if (c.handler) s.Cmd("System_When").Block(handler);
    // the quitting player's turn runs on to its end
    s.Cmd("Test_Mark").Int32(1).Cmd("Script_Quit").Cmd("Test_Mark").Int32(2);
    run(s);
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_TRUE(System_QuitRequested());
    // Once the quit is complete no player may be left recorded as quitting, whether a handler ran
    // or not.
    EXPECT_EQ(System_quitPlayer(), nullptr);
  }
}

// The quit handler is the system object's When handler: it runs in a
// handler context of that object (the latest When wins), where the object
// is named and accessible.
TEST_F(ItemsTest, TheQuitHandlerIsAWhenHandlerOfTheSystemObject) {
  testkit::Script first = script();
  first.Cmd("Test_Mark").Int32(10);
  testkit::Script latest = script();
  latest.Cmd("Vars_Accessible").Word(std::uint16_t(program_.Type("system") & 0x7FFF)).Cmd("Test_Note");
  latest.Cmd("Vars_Get").Id(-133).Cmd("Test_Note");
  latest.Cmd("Test_Mark").Int32(11);
  testkit::Script s = script();
  // The second When replaces the first, so the mark 10 of the first handler must not appear in the
  // result.
  s.Cmd("System_When").Block(first).Cmd("System_When").Block(latest);
  s.Cmd("Test_Mark").Int32(1).Cmd("Script_Quit");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"1@1", "system", "system", "11@1"}));
  EXPECT_TRUE(System_QuitRequested());
}

TEST_F(ItemsTest, TheSystemObjectsQuitStateAsksToQuit) {
  const std::int16_t keepActive = program_.EngineId("core", "keepActive");
  testkit::Script s = script();
  // Read before it is set, to show that the state starts out false.
  s.Id(kSystemObjectNameId).Cmd("Things_Is").Id(kQuitStateNameId).Cmd("Test_Show");
  s.Id(kSystemObjectNameId).Cmd("Things_SetState").Id(keepActive);
  s.Id(kSystemObjectNameId).Cmd("Things_SetState").Id(kQuitStateNameId);
  // The turn goes on after the state is set, so mark 1 is still written. Mark 2 lies behind a
  // frame wait, and that frame does not begin.
  s.Cmd("Test_Mark").Int32(1).Cmd("Test_WaitFrame").Cmd("Test_Mark").Int32(2);
  run(s);
  // the first frame finishes; the next does not start
  EXPECT_EQ(Seen(), (Strings{"false", "1@1"}));
  EXPECT_TRUE(System_keepActive());
  EXPECT_EQ(System_object()->stateValueMode(0, kQuitStateNameId), -1);
  EXPECT_EQ(System_object()->stateValueMode(3, kQuitStateNameId), 1);
}

TEST_F(ItemsTest, TheQuitKeyAsksToQuitUnlessOnlyTested) {
  load(script());
  EXPECT_FALSE(System_HandleKey(kQuitKeyCode - 1, false));
  // With true as the second argument the key is recognised but nothing is requested. This must
  // come before the real key press, because a request stays set.
  EXPECT_TRUE(System_HandleKey(kQuitKeyCode, true));
  EXPECT_FALSE(System_QuitRequested());
  EXPECT_TRUE(System_HandleKey(kQuitKeyCode, false));
  EXPECT_TRUE(System_QuitRequested());
}

// Records the path it was given, which proves both that this loader was chosen and that the path
// reached it unchanged.
Thing* NumberLoader(const char* path) {
  Seen().push_back(std::string("load ") + path);
  return NumberValue_NewInteger(1);
}

TEST_F(ItemsTest, FilesLoadThroughTheLoaderOfTheirExtension) {
  load(script());
  FileLoaders_Register("NUM", &NumberLoader);
  // The ZUL loader is there without being registered here, because it is one of the rows in the
  // runtime group.
  EXPECT_NE(FileLoaders_Find("C:\\GAME\\START.ZUL"), nullptr);
  // The extension is what follows the last dot, so "A.b.num" gives "num", and it matches "NUM"
  // whatever the case of the letters.
  RefPtr<Thing> n = FileLoaders_Load("C:\\GAME\\A.b.num");
  EXPECT_EQ(Short(n.get()), "1");
  EXPECT_EQ(Seen(), (Strings{"load C:\\GAME\\A.b.num"}));
  RefPtr<Thing> script = FileLoaders_Load("C:\\GAME\\START.zul");
  EXPECT_NE(dynamic_cast<ScriptValue*>(script.get()), nullptr);
  // A file called NUM without a dot has no extension, and NUMX merely starts like a registered
  // one, so neither may reach NumberLoader.
  for (const char* unknown : {"C:\\GAME\\A.TXT", "C:\\GAME\\NUM", "C:\\GAME\\A.NUMX"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(FileLoaders_Load(unknown).get(), nullptr);
    // The message pointer is null when no message is set, and a std::string can't be built from
    // null.
    EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""),
              std::string("No internal loader for the file ") + unknown);
    // Clears the message so that the next path is checked against its own message and not a
    // leftover one.
    Engine_clearCurrentMessage();
  }
  // Letter case is ignored here too, so "zul" clashes with the ZUL loader that is already present.
  EXPECT_FATAL(FileLoaders_Register("zul", &NumberLoader), "Registered same file extension twice: zul");
}

}  // namespace

namespace {

TEST_F(ItemsTest, FileCommandsTakeAndGiveStrings) {
  runCases({
      {"a file loads through the loader of its extension",
       [](ItemsTest&, testkit::Script& s) {
         s.Cmd("Test_Text").Str("C:\\GAME\\START.zul").Cmd("Test_Show");
         s.Cmd("Test_Text").Str("C:\\GAME\\START.zul").Cmd("Files_Load").Cmd("Test_Describe");
       },
       {"'C:\\GAME\\START.zul'", "ScriptValue code at 0\n {\n} "},
       ""},
      {"a file relative to another",
       [](ItemsTest&, testkit::Script& s) {
         // The base path comes from the stack and the relative one is an operand. The base counts
         // from its folder C:\GAME\SUB\, so "..\START.ZUL" leads to C:\GAME\START.ZUL.
         s.Cmd("Test_Text")
             .Str("C:\\GAME\\SUB\\A.ZUL")
             .Cmd("Files_LoadRelative")
             .Str("..\\START.ZUL")
             .Cmd("Test_Note");
       },
       {"ScriptValue"},
       ""},
      {"an extension without a loader",
       [](ItemsTest&, testkit::Script& s) { s.Cmd("Test_Text").Str("C:\\GAME\\A.TXT").Cmd("Files_Load"); },
       {},
       "No internal loader for the file C:\\GAME\\A.TXT"},
      {"a value that is not a string",
       [](ItemsTest&, testkit::Script& s) { s.Cmd("Test_Int").Int32(1).Cmd("Files_Load"); },
       {},
       "must be a string"},
      {"the folder of a path",
       [](ItemsTest&, testkit::Script& s) {
         // The path is an operand here, not a value on the stack. The folder keeps its closing
         // backslash, so a file name can be appended directly.
         s.Cmd("Files_DirectoryOf").Str("C:\\GAME\\SUB\\A.ZUL").Cmd("Test_Show");
       },
       {"'C:\\GAME\\SUB\\'"},
       ""},
      {"the system's name",
       [](ItemsTest&, testkit::Script& s) {
         // The quotes in the expected text show that the name comes back as a string value made
         // through the bridge.
         s.Id(kSystemObjectNameId).Cmd("Vars_FindIn").Id(kSystemNameNameId).Cmd("Test_Show");
       },
       {"'Windows 95'"},
       ""},
  });
}

TEST_F(ItemsTest, TheInObjectAndAccessibleThings) {
  runCases({
      {"added to the In object",
       [](ItemsTest& t, testkit::Script& s) {
         // Installed inside the case, since runCases clears the finder just before. The variable
         // need not exist yet, because the finder looks it up when it is asked.
         Items_setInObjectFinder(&InBox);
         s.Cmd("Items_New").Id(0).Cmd("Vars_MakeValue").Id(t.name("inbox"));
         // 2 is added at the end and then 1 at the front, so the contents read "(1 2)".
         s.Cmd("Test_Int")
             .Int32(2)
             .Cmd("Items_AddLastToIn")
             .Cmd("Test_Int")
             .Int32(1)
             .Cmd("Items_AddFirstToIn");
         s.Name("inbox").Cmd("Test_Contents");
         // The In object can also be reached by its type, without its name, and is the same item.
         s.Cmd("Vars_Accessible").Word(std::uint16_t(t.program().Type("Item") & 0x7FFF)).Cmd("Test_Contents");
         s.Cmd("Vars_Accessible")
             .Word(std::uint16_t(t.program().Type("CommandBlockContext") & 0x7FFF))
             .Cmd("Test_Note");
       },
       {"(1 2)", "(1 2)", "ScriptValue"},
       ""},
      {"added to the object of the enclosing In block",
       [](ItemsTest& t, testkit::Script& s) {
         // No finder is installed here, so the object can come only from the In block that In_Run
         // opens around this inner script.
         testkit::Script inner = t.script();
         inner.Cmd("Test_Int").Int32(2).Cmd("Items_AddLastToIn");
         inner.Cmd("Test_Int").Int32(1).Cmd("Items_AddFirstToIn");
         s.Cmd("Items_New").Id(0).Cmd("Vars_MakeValue").Id(t.name("inbox"));
         s.Name("inbox").Cmd("In_Run").Block(inner);
         s.Name("inbox").Cmd("Test_Contents");
       },
       {"(1 2)"},
       ""},
      {"no In object is accessible",
       [](ItemsTest& t, testkit::Script& s) {
         // There is neither a finder nor an In block, so no item is accessible and the command
         // ends the program.
         s.Cmd("Vars_Accessible").Word(std::uint16_t(t.program().Type("Item") & 0x7FFF));
       },
       {},
       "No such thing accessible"},
  });
}

TEST_F(ItemsTest, CategoriesDescribeThemselves) {
  runCases({
      {"a name with an ordinal",
       [](ItemsTest& t, testkit::Script& s) {
         // The ordinal is printed with "th" whatever the number is, so 2 gives "2th".
         s.Cmd("Categories_Ordinal2").Id(t.name("ball")).Cmd("Test_Describe");
       },
       {"a 2th ball "},
       ""},
      {"a thing's own category, and one from the value on the stack",
       [](ItemsTest& t, testkit::Script& s) {
         s.Cmd("Items_New").Id(0).Cmd("Vars_MakeValue").Id(t.name("bag"));
         // The reserved name id does not look for a member: it yields the category of the bag
         // itself, described with its line of parents up to Thing.
         s.Name("bag").Cmd("Vars_FindIn").Id(kCategoryNameId).Cmd("Test_Describe");
         // The operand 0 again means that the category comes from the stack, here from the class
         // of the number that was just pushed.
         s.Cmd("Test_Int").Int32(1).Cmd("Categories_Ordinal1").Word(0).Cmd("Test_Describe");
       },
       {"a Item is a kind of Thing ", "a NumberValue is a kind of ThingValue is a kind of Thing "},
       ""},
  });
}

TEST_F(ItemsTest, DescriptionsGoToTheLogs) {
  run(script()
          .Cmd("Test_Int")
          .Int32(42)
          .Cmd("Describe_ToMainLog")
          .Cmd("Test_Int")
          .Int32(7)
          .Cmd("Describe_ToPrintLogNoBreak")
          .Cmd("Test_Int")
          .Int32(8)
          .Cmd("Describe_ToPrintLog"));
  // Reads the whole file. One that can't be opened gives an empty string, which fails both checks
  // below.
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The main log may hold other lines as well, so this searches for the entry, while the print log
  // below is compared whole.
  EXPECT_NE(read(ZulLog_hostPath()).find("42 \n"), std::string::npos);
  // The 7 is written without a line break, so the 8 follows on the same line and a single break
  // closes both.
  EXPECT_EQ(read(MPrintLog_hostPath()), "7 8 \n");
}

}  // namespace

namespace {

// An item inside a member of a variable is watched; a free one is not. A
// value that moves keeps its members' flags true to its new place.
TEST_F(ItemsTest, MovedValuesAreWatchedWhereTheyLand) {
  // Builds two bound items: box with ball:1, which is put into the variable bag, and free with
  // cube:2, which is put nowhere.
  auto setUp = [](ItemsTest& t, testkit::Script& s) {
    t.makeBag(s, {});
    s.Cmd("Items_New").Id(0).Cmd("Vars_Bind").Id(t.name("box"));
    t.addNumber(s, "box", "ball", 1);
    s.Name("box").Name("bag").Cmd("Items_AddLast");
    s.Cmd("Items_New").Id(0).Cmd("Vars_Bind").Id(t.name("free"));
    t.addNumber(s, "free", "cube", 2);
  };
  runCases({
      {"before any move",
       [setUp](ItemsTest& t, testkit::Script& s) {
         setUp(t, s);
         s.Name("box").Cmd("Test_Watch").Name("free").Cmd("Test_Watch");
       },
       {"watched", "unwatched"},
       ""},
      {"swapped",
       [setUp](ItemsTest& t, testkit::Script& s) {
         setUp(t, s);
         // The contents change places while the names box and free stay with their positions. The
         // cube is now inside bag and must become watched, and the ball has left it and must stop
         // being watched.
         s.Name("box").Name("free").Cmd("Items_Swap");
         s.Name("box").Cmd("Test_Contents").Name("box").Cmd("Test_Watch");
         s.Name("free").Cmd("Test_Contents").Name("free").Cmd("Test_Watch");
       },
       {"(cube:2)", "watched", "(ball:1)", "unwatched"},
       ""},
  });
}

}  // namespace
