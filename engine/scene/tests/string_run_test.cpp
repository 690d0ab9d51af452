// Script strings made and changed by compiled programs through the text
// group's commands: literals, text files, copies, comparisons, appending.
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/logs.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "engine/scene/textlib.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

const RegRow kTextRows[] = {
    T("ConditionValue"),
    T("NullValue"),
    T("String", RegReader::kReads),
    N("String_appendValue"),
    N("String_literal"),
    N("String_fromTextFile"),
    {RegKind::kFileLoader, "TXT"},
    N("String_copy"),
    N("String_own"),
    N("String_isLess"),
    N("String_isGreater"),
    N("String_isEqual"),
    N("String_isNotEqual"),
    N("String_appendTo"),
    N("Text_setRightToLeft"),
    N("Text_setLeftToRight"),
    N("Test_Show"),
    N("Test_Direction"),
    N("Test_Length"),
};

std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"text", kTextRows}};
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p = enginetest::RunParents();
    for (const char* value : {"ConditionValue", "NullValue", "String"}) p[value] = "ThingValue";
    return p;
  }();
  return kParents;
}

const std::map<std::string, std::vector<std::vector<std::string>>>& Overloads() {
  static const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = [] {
    auto o = enginetest::RunOverloads();
    for (const char* two :
         {"String_isLess", "String_isGreater", "String_isEqual", "String_isNotEqual", "String_appendTo"})
      o[two] = {{"String", "String"}};
    o["String_appendValue"] = {{"String", "Thing"}};
    o["String_copy"] = {{"String"}};
    o["String_own"] = {{"String"}};
    o["Test_Show"] = {{"Thing"}};
    o["Test_Length"] = {{"Thing"}};
    return o;
  }();
  return kOverloads;
}

// Records the description of the top value (without the blank that ends
// an empty body); leaves it.
std::uint8_t Show(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  if (e && e->value()) e->value()->describe(s, 0);
  std::string text = s.str();
  if (!text.empty() && text.back() == ' ') text.pop_back();
  Seen().push_back(text);
  return c->returnTop();
}

std::uint8_t Direction(ExecutionContext* c) {
  Seen().push_back(Text_isLeftToRight() ? "left" : "right");
  return c->returnNothing();
}

// The length and whether a file backs the string on top; leaves it.
std::uint8_t Length(ExecutionContext* c) {
  auto* s = dynamic_cast<String*>(ValueStack_At(0)->value());
  Seen().push_back(s ? std::to_string(s->length()) + (s->sourceFile() ? " from a file" : " no file")
                     : "none");
  return c->returnTop();
}

class StringRunTest : public enginetest::ProgramTest {
 protected:
  StringRunTest() : program_(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    Seen().clear();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Natives_add("Test_Show", &Show);
    Natives_add("Test_Direction", &Direction);
    Natives_add("Test_Length", &Length);
  }
  void TearDown() override {
    ScriptText_setFactory(nullptr);
    Text_setDirection(kBidiLeft);
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  void load(const testkit::Script& code) {
    writeProgram(program_.Writer());
    put("GAME/START.PAC", testkit::CodeFileBytes(program_.Writer().stamp, code.Bytes()));
    Startup_BindAndCheck(Groups());
  }
  void run(const testkit::Script& code) {
    load(code);
    try {
      MainLoop_Run();
    } catch (const enginetest::FatalError& e) {
      ADD_FAILURE() << "the program ended with: " << e.text;
    }
  }
  // Pushes a literal of UTF-8 text.
  static testkit::Script& Lit(testkit::Script& s, const std::string& utf8) {
    return s.Cmd("String_literal").Str(utf8);
  }

  testkit::EngineProgram program_;
};

TEST_F(StringRunTest, LiteralsDecodeTheirUtf8AndIllFormedBytesBecomeMarks) {
  testkit::Script s = script();
  Lit(s, "Caf\xC3\xA9 \xE2\x82\xAC").Cmd("Test_Show");
  Lit(s,
      "a\xFF"
      "b\xF0\x9F\x98\x80")
      .Cmd("Test_Show");                         // a bad byte, and a character beyond U+FFFF
  Lit(s, "line\r\nnext\rend").Cmd("Test_Show");  // only a CR before an LF is left out
  run(s);
  EXPECT_EQ(Seen(), (Strings{"Caf\xC3\xA9 \xE2\x82\xAC",
                             "a\xEF\xBF\xBD"
                             "b\xEF\xBF\xBD",
                             "line\nnext\rend"}));
}

TEST_F(StringRunTest, ComparisonsCollate) {
  struct Case {
    const char* cmd;
    const char *a, *b;
    const char* result;
  };
  const Case cases[] = {
      {"String_isEqual", "Cafe", "cafe", "True"},
      {"String_isEqual", "caf\xC3\xA9", "cafe", "False"},
      {"String_isNotEqual", "caf\xC3\xA9", "cafe", "True"},
      {"String_isLess", "apple", "Banana", "True"},
      {"String_isGreater", "\xC3\x85se", "Zebra", "True"},
      {"String_isLess", "Zebra", "ZEBRA", "False"},
  };
  testkit::Script s = script();
  Strings expected;
  for (const Case& c : cases) {
    Lit(s, c.a);
    Lit(s, c.b).Cmd(c.cmd).Cmd("Test_Show");
    expected.push_back(c.result);
  }
  run(s);
  EXPECT_EQ(Seen(), expected);
}

TEST_F(StringRunTest, AFileBackedStringIsReadOnceWhenFirstNeeded) {
  put("GAME/NOTE.TXT", "first\r\nsecond \xC3\xA9");
  const int before = String::fileReadsForTesting();
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("NOTE.TXT").Cmd("Test_Bind").Name("note");
  s.Name("note").Cmd("Test_Show");
  s.Name("note").Cmd("Test_Show");
  s.Name("note").Cmd("String_copy").Id(0).Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"first\nsecond \xC3\xA9", "first\nsecond \xC3\xA9", "first\nsecond \xC3\xA9"}));
  EXPECT_EQ(String::fileReadsForTesting() - before, 1);
}

TEST_F(StringRunTest, AMissingTextFileIsAScriptErrorWhereItIsNeeded) {
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("GONE.TXT").Cmd("Test_Bind").Name("gone");
  s.Name("gone").Cmd("Test_Show");
  load(s);
  EXPECT_FATAL(MainLoop_Run(), "Missing text file: GONE.TXT");
  while (ValueStack_depth() > 0) ValueStack_Drop();
}

TEST_F(StringRunTest, AnEmptyTextFileIsAnEmptyString) {
  put("GAME/EMPTY.TXT", "");
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("EMPTY.TXT").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{""}));
}

TEST_F(StringRunTest, AppendingChangesTheTargetAndDetachesItsFile) {
  put("GAME/BASE.TXT", "base");
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("BASE.TXT").Cmd("Test_Bind").Name("b");
  Lit(s, "+more").Name("b").Cmd("String_appendTo");  // ends with "+more" as the result
  s.Name("b").Cmd("Test_Show");
  // A string's description (its text and the blank of its empty body)
  // arrives as whole characters, not as its bytes.
  Lit(s, "\xC3\xA9").Name("b").Cmd("String_appendValue");
  s.Name("b").Name("b").Cmd("String_appendValue");  // itself: nothing
  s.Name("b").Cmd("Test_Show");
  s.Name("b").Cmd("Test_Length");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"base+more", "base+more\xC3\xA9 ", "11 no file"}));
}

TEST_F(StringRunTest, TheTextDirectionCommands) {
  testkit::Script s = script();
  s.Cmd("Text_setRightToLeft").Cmd("Test_Direction").Cmd("Text_setLeftToRight").Cmd("Test_Direction");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"right", "left"}));
}

TEST(StringData, EachDataBlockFormAndItsRefusals) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool made;
    std::u16string text;
  };
  const Case cases[] = {
      {"16-bit characters", {255, 'h', 0, 0xE9, 0, 0xAC, 0x20}, true, u"h\u00E9\u20AC"},
      {"an odd byte is left out", {255, 'h', 0, 'x'}, true, u"h"},
      {"UTF-8", {254, 'h', 0xC3, 0xA9, 0xFF}, true, u"h\u00E9\uFFFD"},
      {"nothing after the mark", {255}, true, u""},
      {"empty block", {}, false, u""},
  };
  for (const Case& c : cases) {
    RefPtr<DataBlock> block(DataBlock::fromBytes(c.bytes));
    RefPtr<RefObject> made(String_fromData(block.get()));
    auto* s = dynamic_cast<String*>(made.get());
    EXPECT_EQ(s != nullptr, c.made) << c.what;
    if (s) {
      EXPECT_EQ(s->text(), c.text) << c.what;
    }
  }
}

}  // namespace
