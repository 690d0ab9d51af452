// String points made, moved, counted and searched by compiled programs
// through the text group's commands, and the strings cut between them.
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "engine/scene/stringpoint.h"
#include "engine/scene/tests/text_run_support.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

// The state values and the header level property of styles.
constexpr std::int16_t kStyleBoldId = -15;
constexpr std::int16_t kStyleItalicId = -96;
constexpr std::int16_t kStyleHeaderId = -82;

// Type rows made here carry the kAnswersNull reader. String's row in the table is written out in
// full because it takes kReads instead.
constexpr RegRow T(const char* name) { return {RegKind::kType, name, 1, RegReader::kAnswersNull}; }
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

// Holds the names of the text commands that the programs below call with Cmd, the two natives
// defined in this file included. Test_Int and Test_Bind are not among them, so they have to come
// from the shared group that Groups puts in front.
const RegRow kTextRows[] = {
    T("ConditionValue"),
    {RegKind::kType, "String", 1, RegReader::kReads},
    T("Character"),
    N("String_literal"),
    N("String_between"),
    N("String_findAfter"),
    T("StringPoint"),
    N("StringPoint_beforeIndex"),
    N("StringPoint_afterIndex"),
    N("StringPoint_atStart"),
    N("StringPoint_atEnd"),
    N("StringPoint_charAfter"),
    N("StringPoint_charBefore"),
    N("StringPoint_visibleCharAfter"),
    N("StringPoint_visibleCharBefore"),
    N("StringPoint_moveVisible"),
    N("StringPoint_move"),
    N("StringPoint_moveVisibleBack"),
    N("StringPoint_moveBack"),
    N("StringPoint_isAtStart"),
    N("StringPoint_isAtVisibleStart"),
    N("StringPoint_isAtEnd"),
    N("StringPoint_isAtVisibleEnd"),
    N("StringPoint_isSameVisiblePlace"),
    N("StringPoint_isNotAtStart"),
    N("StringPoint_isNotAtVisibleStart"),
    N("StringPoint_isNotAtEnd"),
    N("StringPoint_isNotAtVisibleEnd"),
    N("StringPoint_isDifferentVisiblePlace"),
    N("StringPoint_visibleCountBetween"),
    T("Style"),
    N("StringPoint_styleAfter"),
    N("StringPoint_styleBefore"),
    N("Vars_FindIn"),
    N("Test_Show"),
    N("Test_Shorten"),
};

std::span<const RegGroup> Groups() {
  // Static because the returned span only points at the elements: a local vector would be gone
  // before the caller read them.
  static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"text", kTextRows}};
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents =
      enginetest::RunParentsWithValues({"ConditionValue", "String", "Character", "StringPoint", "Style"});
  return kParents;
}

const enginetest::OverloadMap& Overloads() {
  static const enginetest::OverloadMap kOverloads = enginetest::RunOverloadsWithThing({"Test_Show"});
  return kOverloads;
}

// Records the description of the top value: a point as "@" and its
// position from 1, a string in quotes, a style as its bold and italic
// states and its header level, anything else as it describes itself
// (without the blank that ends an empty body).
std::uint8_t Show(ExecutionContext* c) {
  // An empty stack, or an entry without a value, falls through all branches and records an empty
  // string.
  Entry* e = ValueStack_At(0);
  Thing* v = e ? e->value() : nullptr;
  std::string text;
  if (auto* p = dynamic_cast<StringPoint*>(v)) {
    // at() counts from 0 and the expected texts count from 1, so a point in front of the first
    // character shows as "@1" and one at the end of "abc" as "@4".
    text = "@" + std::to_string(p->pos().at() + 1);
  } else if (auto* s = dynamic_cast<String*>(v)) {
    text = "'" + ScriptText_narrow(s->text()) + "'";
  } else if (v && std::string(v->className()) == "Style") {
    // A style without a numeric header level shows "h?" and does not fail here, so the mismatch
    // appears in the comparison of Seen. An italic second-level header reads "b0 i1 h2".
    Entry* level = v->getMember(kStyleHeaderId, 0);
    auto* n = level ? dynamic_cast<NumberValue*>(level->value()) : nullptr;
    text = "b" + std::to_string(v->stateValueMode(3, kStyleBoldId)) + " i" +
           std::to_string(v->stateValueMode(3, kStyleItalicId)) + " h" +
           (n ? std::to_string(n->integer()) : "?");
  } else if (v) {
    std::ostringstream out;
    v->describe(out, 0);
    text = out.str();
    if (!text.empty() && text.back() == ' ') text.pop_back();
  }
  // Reached on every path, so Seen gets exactly one entry for each Test_Show that runs, and the
  // expected lists can be matched by position.
  Seen().push_back(text);
  return c->returnTop();
}

// Cuts the string on top to the number of characters in the code.
std::uint8_t Shorten(ExecutionContext* c) {
  // The count is an operand in the program's code, not a stack value, so each Test_Shorten must be
  // followed by an Int32.
  const std::int32_t keep = c->reader().readInt32();
  // The string is changed in place, which is what leaves existing points beyond its end. The huge
  // count stands for "all the rest": keeping 2 of "a<b>cdef" leaves "a<". An entry must be on the
  // stack, as the top is used without a check.
  if (auto* s = dynamic_cast<String*>(ValueStack_At(0)->value())) s->removeRange(keep, 1 << 30);
  return c->returnTop();
}

class StringPointRunTest : public enginetest::TextProgramTest {
 protected:
  StringPointRunTest() : TextProgramTest(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    // Seen outlives a single test, so results of an earlier one would otherwise stand in front of
    // this one's.
    Seen().clear();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Natives_add("Test_Show", &Show);
    Natives_add("Test_Shorten", &Shorten);
  }
  // Empties the value stack before the base class tears down, since a run stopped by a script
  // error may leave values behind. It must leave a state from which SetUp can start again, because
  // one test calls the pair by hand between its cases.
  void TearDown() override {
    while (ValueStack_depth() > 0) ValueStack_Drop();
    ScriptText_setFactory(nullptr);
    ProgramTest::TearDown();
  }
  // Binds a literal of UTF-8 text to a name.
  static void text(testkit::Script& s, const std::string& name, const std::string& utf8) {
    s.Cmd("String_literal").Str(utf8).Cmd("Test_Bind").Name(name);
  }
  // Binds a point after character n of a string to a name.
  static void point(testkit::Script& s, const std::string& name, const std::string& string, int n) {
    // The index is pushed before the string. After character n means position n counted from 0, so
    // the point bound here shows as "@" and n + 1.
    s.Cmd("Test_Int").Int32(n).Name(string).Cmd("StringPoint_afterIndex").Id(0).Cmd("Test_Bind").Name(name);
  }
  static void move(testkit::Script& s, const std::string& name, const char* command, int n) {
    // The point goes on the stack before the count. Nothing is bound again afterwards: the command
    // changes the point that the name already holds, so later uses of the name see the new place.
    s.Name(name).Cmd("Test_Int").Int32(n).Cmd(command);
  }
};

TEST_F(StringPointRunTest, PointsAreMadeAtTheirPlacesAndMoveByCharacters) {
  testkit::Script s = script();
  text(s, "abc", "abc");
  // Before character 1 is the same place as after character 0, so this shows "@1" and the
  // character after it is 97, the letter a.
  s.Cmd("Test_Int").Int32(1).Name("abc").Cmd("StringPoint_beforeIndex").Id(0).Cmd("Test_Bind").Name("p");
  s.Name("p").Cmd("Test_Show").Name("p").Cmd("StringPoint_charAfter").Cmd("Test_Show");
  point(s, "q", "abc", 0);
  s.Name("q").Cmd("StringPoint_isAtStart").Cmd("Test_Show");
  point(s, "e", "abc", 3);
  s.Name("e").Cmd("StringPoint_isAtEnd").Cmd("Test_Show");
  s.Name("e").Cmd("StringPoint_isNotAtEnd").Cmd("Test_Show");
  // At the end there is no character to give, and the answer is 0, not an error.
  s.Name("e").Cmd("StringPoint_charAfter").Cmd("Test_Show");
  s.Name("e").Cmd("StringPoint_charBefore").Cmd("Test_Show");
  s.Name("abc").Cmd("StringPoint_atEnd").Id(0).Cmd("Test_Bind").Name("m");
  // From position 3 back to 1, so the character after the point is b, 98.
  move(s, "m", "StringPoint_moveBack", 2);
  s.Name("m").Cmd("StringPoint_charAfter").Cmd("Test_Show");
  move(s, "m", "StringPoint_move", 10);  // stops at the end
  s.Name("m").Cmd("Test_Show");
  move(s, "m", "StringPoint_moveBack", -1);  // backwards by -1 is forwards: still the end
  s.Name("m").Cmd("Test_Show");
  s.Name("abc").Cmd("StringPoint_atStart").Id(0).Cmd("Test_Bind").Name("z");
  move(s, "z", "StringPoint_moveBack", 1);  // stops at the start
  s.Name("z").Cmd("StringPoint_isNotAtStart").Cmd("Test_Show");
  // Read as properties, the position also counts from 1, giving 4 at the end of "abc", and the
  // string comes back whole.
  s.Name("m").Cmd("Vars_FindIn").Id(kStringPointPositionId).Cmd("Test_Show");
  s.Name("m").Cmd("Vars_FindIn").Id(kStringPointStringId).Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"@1", "97", "True", "True", "False", "0", "99", "98", "@4", "@4", "False", "4",
                             "'abc'"}));
}

TEST_F(StringPointRunTest, APlaceOutsideTheStringIsAScriptError) {
  struct Case {
    const char* command;
    int n;
    const char* error;
  };
  // The cases lie just outside both limits. With "abc", after 4 and before 5 both mean position 4,
  // one past the last allowed place, 3; before 0 and after -1 both mean position -1.
  const Case cases[] = {
      {"StringPoint_beforeIndex", 0, "Tried to create a stringPoint whose position was negative."},
      {"StringPoint_afterIndex", -1, "Tried to create a stringPoint whose position was negative."},
      {"StringPoint_afterIndex", 4,
       "Tried to create a stringPoint whose position was greater than the length of the string."},
      {"StringPoint_beforeIndex", 5,
       "Tried to create a stringPoint whose position was greater than the length of the string."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.n));
    testkit::Script s = script();
    s.Cmd("Test_Int").Int32(c.n).Cmd("String_literal").Str("abc").Cmd(c.command).Id(0).Cmd("Test_Show");
    load(s);
    EXPECT_FATAL(MainLoop_Run(), c.error);
    // Each case ends in a fatal script error, so the fixture is rebuilt before the next program is
    // loaded. The SetUp after the last case is matched by the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST_F(StringPointRunTest, VisibleMovesAndCountsSkipMarkup) {
  testkit::Script s = script();
  text(s, "amp", "&amp;x");
  s.Name("amp").Cmd("StringPoint_atStart").Id(0).Cmd("Test_Bind").Name("p");
  s.Name("p").Cmd("StringPoint_visibleCharAfter").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_isAtVisibleStart").Cmd("Test_Show");
  // The five characters of the entity count as one visible character, so a single step goes from
  // position 0 to 5, shown as "@6".
  move(s, "p", "StringPoint_moveVisible", 1);  // over the entity
  s.Name("p").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_visibleCharBefore").Cmd("Test_Show");
  move(s, "p", "StringPoint_moveVisible", 5);  // stops at the end
  s.Name("p").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_isAtVisibleEnd").Cmd("Test_Show");
  // The first step back crosses x, from 6 to 5. The second crosses the entity but stops at 4, in
  // front of its semicolon, giving "@5" and not "@1": moving back does not retrace a move forward.
  move(s, "p", "StringPoint_moveVisibleBack", 2);  // back to the entity's last position
  s.Name("p").Cmd("Test_Show");
  point(s, "in", "amp", 2);  // inside the entity: nothing visible before
  s.Name("in").Cmd("StringPoint_isNotAtVisibleStart").Cmd("Test_Show");
  s.Name("in").Cmd("StringPoint_isNotAtVisibleEnd").Cmd("Test_Show");

  text(s, "bold", "a<b>b</b>");
  s.Name("bold").Cmd("StringPoint_atStart").Id(0).Cmd("Test_Bind").Name("b0");
  s.Name("bold").Cmd("StringPoint_atEnd").Id(0).Cmd("Test_Bind").Name("b9");
  // Only a and b count among the nine characters, so the answer is 2. The next line swaps the
  // points and must get 2 as well, not a negative number.
  s.Name("b0").Name("b9").Cmd("StringPoint_visibleCountBetween").Cmd("Test_Show");
  s.Name("b9").Name("b0").Cmd("StringPoint_visibleCountBetween").Cmd("Test_Show");
  point(s, "b1", "bold", 1);
  point(s, "b4", "bold", 4);
  // Positions 1 and 4 have only the tag <b> between them, so they are one visible place. Position
  // 0 below differs from 4 because the letter a lies between.
  s.Name("b1").Name("b4").Cmd("StringPoint_isSameVisiblePlace").Cmd("Test_Show");
  s.Name("b1").Name("b4").Cmd("StringPoint_isDifferentVisiblePlace").Cmd("Test_Show");
  s.Name("b0").Name("b4").Cmd("StringPoint_isSameVisiblePlace").Cmd("Test_Show");
  s.Name("b1").Name("in").Cmd("StringPoint_isSameVisiblePlace").Cmd("Test_Show");  // two strings
  run(s);
  EXPECT_EQ(Seen(), (Strings{"38", "True", "@6", "38", "@7", "True", "@5", "False", "True", "2", "2", "True",
                             "False", "False", "False"}));
}

TEST_F(StringPointRunTest, StylesOfTheVisibleCharactersBesidePoints) {
  testkit::Script s = script();
  text(s, "t", "x<b>y</b><i><h2>z</h2></i>");
  point(s, "start", "t", 0);
  s.Name("start").Cmd("StringPoint_styleAfter").Cmd("Test_Show");
  s.Name("start").Cmd("StringPoint_styleBefore").Cmd("Test_Show");  // nothing before: plain
  point(s, "tag", "t", 1);                                          // before the bold tag
  // The point stands in front of <b>, yet the answer is bold: the style is that of the next
  // visible character, y, not of the place itself.
  s.Name("tag").Cmd("StringPoint_styleAfter").Cmd("Test_Show");
  // Position 9 is between </b> and <i>. Looking forward passes two opening tags to reach z, italic
  // with header level 2; looking back passes the closing tag to reach the bold y.
  point(s, "mid", "t", 9);
  s.Name("mid").Cmd("StringPoint_styleAfter").Cmd("Test_Show");
  s.Name("mid").Cmd("StringPoint_styleBefore").Cmd("Test_Show");
  s.Name("t").Cmd("StringPoint_atEnd").Id(0).Cmd("StringPoint_styleAfter").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"b0 i0 h0", "b0 i0 h0", "b1 i0 h0", "b0 i1 h2", "b1 i0 h0", "b0 i0 h0"}));
}

TEST_F(StringPointRunTest, SearchesAndTheStringsBetweenPoints) {
  struct Case {
    const char* what;
    const char* text;
    const char* needle;
    int from;  // after this many characters
    const char* found;
  };
  // A match gives the point where it begins, and a failed search gives the end of the text. In the
  // first case cat starts at position 7, but the point is put in front of <b>, at 4, hence "@5".
  // The second starts at 8, inside the first cat, so it can only find CAT at 26. The paragraph
  // case finds nothing and ends at "@7", while the soft break does not interrupt the match.
  const Case cases[] = {
      {"before the tag pair", "The <b>cat</b> sat on the CAT mat", "cat", 0, "@5"},
      {"case aside, after the first", "The <b>cat</b> sat on the CAT mat", "cat", 8, "@27"},
      {"nothing: the end", "The cat", "dog", 0, "@8"},
      {"an entity in the needle", "a&lt;b", "&lt;b", 0, "@2"},
      {"a plain needle character meets a paragraph", "xa<p>b", "ab", 0, "@7"},
      {"and a soft break", "xa<wbr ->b", "ab", 0, "@2"},
      {"from the end", "abc", "c", 3, "@4"},
  };
  testkit::Script s = script();
  Strings expected;
  for (const Case& c : cases) {
    // The needle goes on the stack first, then the point to search from, which also supplies the
    // text to search.
    s.Cmd("String_literal").Str(c.needle);
    s.Cmd("Test_Int").Int32(c.from).Cmd("String_literal").Str(c.text).Cmd("StringPoint_afterIndex").Id(0);
    s.Cmd("String_findAfter").Cmd("Test_Show");
    expected.push_back(c.found);
  }
  text(s, "hw", "hello world");
  point(s, "six", "hw", 6);
  s.Name("hw").Cmd("StringPoint_atEnd").Id(0).Cmd("Test_Bind").Name("end");
  // The later point is given first on purpose: the result is still 'world', so the order of the
  // two does not matter. Two equal points give an empty string.
  s.Name("end").Name("six").Cmd("String_between").Cmd("Test_Show");
  s.Name("six").Name("six").Cmd("String_between").Cmd("Test_Show");
  expected.insert(expected.end(), {"'world'", "''"});
  run(s);
  EXPECT_EQ(Seen(), expected);
}

TEST_F(StringPointRunTest, TheStringBetweenPointsOfTwoStringsIsAScriptError) {
  testkit::Script s = script();
  // Both strings have the same text, which shows that the command asks for the same string object
  // and not for equal contents.
  text(s, "a", "abc");
  text(s, "b", "abc");
  s.Name("a").Cmd("StringPoint_atStart").Id(0).Name("b").Cmd("StringPoint_atEnd").Id(0);
  s.Cmd("String_between").Cmd("Test_Show");
  load(s);
  EXPECT_FATAL(MainLoop_Run(),
               "Tried to construct the string between two stringpoints not in the same string.");
}

TEST_F(StringPointRunTest, APointBeyondAShortenedStringIsTakenAtItsEnd) {
  testkit::Script s = script();
  text(s, "t", "a<b>cdef");
  // Position 7 is valid when the point is made, as the text has 8 characters. After the cut to 2
  // characters each command has to treat the point as standing at 2, so it shows "@3".
  point(s, "p", "t", 7);
  s.Name("t").Cmd("Test_Shorten").Int32(2);  // "a<"
  s.Name("p").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_charBefore").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_charAfter").Cmd("Test_Show");
  // The character before is "<", 60, but that opens a tag which the cut left unfinished, so it is
  // not visible and the answer is a, 97. The visible count from the start is 1 for the same
  // reason.
  s.Name("p").Cmd("StringPoint_visibleCharBefore").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_isAtEnd").Cmd("Test_Show");
  s.Name("p").Cmd("StringPoint_isAtVisibleEnd").Cmd("Test_Show");
  point(s, "q", "t", 0);
  s.Name("q").Name("p").Cmd("StringPoint_visibleCountBetween").Cmd("Test_Show");
  s.Name("p").Name("q").Cmd("String_between").Cmd("Test_Show");
  // The step is taken from the shortened end, 2, and not from the old position 7, so the point
  // lands at 1 and shows "@2".
  move(s, "p", "StringPoint_moveBack", 1);
  s.Name("p").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"@3", "60", "0", "97", "True", "True", "1", "'a<'", "@2"}));
}

TEST_F(StringPointRunTest, PointsAreValuesButNeverStored) {
  load(script());
  RefPtr<String> one(new String(u"same")), two(new String(u"same")), other(new String(u"else"));
  RefPtr<StringPoint> a(new StringPoint(one.get(), 2)), b(new StringPoint(two.get(), 2));
  RefPtr<StringPoint> c(new StringPoint(other.get(), 2)), d(new StringPoint(one.get(), 3));
  // Equality goes by the text and the position: one and two are separate objects with equal text.
  // This is looser than String_between, which refuses points in two such strings.
  EXPECT_TRUE(a->equals(b.get()));
  EXPECT_FALSE(a->equals(c.get()));
  EXPECT_FALSE(a->equals(d.get()));
  RefPtr<Thing> copy(a->copy());
  EXPECT_TRUE(copy->equals(a.get()));
  std::ostringstream out;
  a->describe(out, 0);
  // Only the start of the description is checked, so what follows the text is left open. The
  // position is given from 1, hence 3 for a point made at 2.
  EXPECT_EQ(out.str().rfind("Position 3 in string same", 0), 0u) << out.str();

  // An array refuses a point with a script error, and stored bytes never
  // make one.
  RefPtr<ArrayObject> array(ArrayObject_New());
  // Cleared first so that the message compared below can only come from the refused insertion.
  Engine_clearCurrentMessage();
  EXPECT_FALSE(array->insertValue(1, a.get(), 0));
  EXPECT_STREQ(Engine_currentMessage, "Don't know how to add to array an element of type: StringPoint");
  Engine_clearCurrentMessage();
  const std::vector<std::uint8_t> bytes{1, 0, 0, 0};
  RefPtr<Thing> read(Arrays_ValueFromBytes(Types_stringPoint(), bytes));
  EXPECT_EQ(read.get(), nullptr);
}

}  // namespace
