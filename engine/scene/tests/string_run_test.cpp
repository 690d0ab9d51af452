// Script strings made and changed by compiled programs through the text
// group's commands: literals, text files, copies, comparisons, appending.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/display/keyvalue.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/test_tables.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "engine/scene/tests/text_run_support.h"
#include "engine/scene/textlib.h"
#include "testkit/charmap_files.h"

namespace {

using enginetest::Seen;
using Strings = std::vector<std::string>;

// Builds a type row. A type that names no reader gets kAnswersNull; in the table below, String and
// FixedString are the two that ask for kReads.
constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

// Test_Show, Test_Direction, Test_Length and Test_Key have a row here and a Natives_add under the
// same spelling in SetUp. A test command added to this file follows the same pattern, as the name
// is what ties the two together.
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
    T("FixedString", RegReader::kReads),
    T("Character"),
    N("FixedString_new"),
    N("FixedString_fromString"),
    N("FixedString_ofLength"),
    N("FixedString_fromStringOfLength"),
    N("Vars_FindIn"),
    T("KeyValue"),
    N("Character_fromKey"),
    N("Test_Key"),
    N("Files_Load"),
    N("Files_DirectoryOf"),
    N("Items_AddFirst"),
    N("Items_AddLast"),
};

// The returned span points into a function-local static vector, so it stays valid after the call;
// over a plain local vector it would dangle. The first of the shared run groups is put ahead of
// the text rows.
std::span<const RegGroup> Groups() {
  static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"text", kTextRows}};
  return kGroups;
}

const std::map<std::string, std::string>& Parents() {
  static const std::map<std::string, std::string> kParents = [] {
    std::map<std::string, std::string> p =
        enginetest::RunParentsWithValues({"ConditionValue", "NullValue", "String", "Character", "KeyValue"});
    // Mirrors the C++ side, where a FixedString also passes a dynamic_cast to String; that is why
    // Test_Length can measure one.
    p["FixedString"] = "String";
    return p;
  }();
  return kParents;
}

// Maps a command to its signatures: the outer list holds the alternatives, the inner one the types
// of a single signature.
const std::map<std::string, std::vector<std::vector<std::string>>>& Overloads() {
  static const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = [] {
    auto o = enginetest::RunOverloadsWithThing({"Test_Show", "Test_Length"});
    for (const char* two :
         {"String_isLess", "String_isGreater", "String_isEqual", "String_isNotEqual", "String_appendTo"})
      o[two] = {{"String", "String"}};
    // The signature reads from the top of the stack down: scripts push the value first and the
    // target string last, so String stands before Thing. Thing as the second type lets a number be
    // appended as well as a string.
    o["String_appendValue"] = {{"String", "Thing"}};
    o["String_copy"] = {{"String"}};
    o["String_own"] = {{"String"}};
    return o;
  }();
  return kOverloads;
}

// Records the description of the top value (without the blank that ends
// an empty body); leaves it.
std::uint8_t Show(ExecutionContext* c) {
  // Index 0 is the top of the stack. A null entry, or an entry without a value, is recorded as an
  // empty text.
  Entry* e = ValueStack_At(0);
  std::ostringstream s;
  if (e && e->value()) e->value()->describe(s, 0);
  std::string text = s.str();
  // the blank of an empty body (a string shows its characters only)
  if (!dynamic_cast<String*>(e ? e->value() : nullptr) && !text.empty() && text.back() == ' ')
    text.pop_back();
  // A FixedString passes the String cast above, so its padding is kept: five blanks are recorded
  // as five blanks. For other values a single trailing blank goes, so a number shows as its bare
  // digits.
  Seen().push_back(text);
  return c->returnTop();
}

// Reads the current text direction rather than a stack value, so it can follow a direction command
// directly and leaves nothing behind.
std::uint8_t Direction(ExecutionContext* c) {
  Seen().push_back(Text_isLeftToRight() ? "left" : "right");
  return c->returnNothing();
}

// The length and whether a file backs the string on top; leaves it.
std::uint8_t Length(ExecutionContext* c) {
  auto* s = dynamic_cast<String*>(ValueStack_At(0)->value());
  // A null sourceFile() means the string stands on its own, either because it never came from a
  // file or because a change has detached it.
  Seen().push_back(s ? std::to_string(s->length()) + (s->sourceFile() ? " from a file" : " no file")
                     : "none");
  return c->returnTop();
}

// Pushes a key value of the code that follows.
std::uint8_t Key(ExecutionContext* c) {
  // The number is taken from the code stream, not from the stack, so a script has to write Int32
  // right after Test_Key. The cast keeps the bit pattern, flag bits included.
  RefPtr<Thing> k(new KeyValue(static_cast<std::uint32_t>(c->reader().readInt32())));
  return ValueStack_PushObject(k.get());
}

class StringRunTest : public enginetest::TextProgramTest {
 protected:
  StringRunTest() : TextProgramTest(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    // The record of seen values is shared between tests; without this, results of an earlier test
    // would stand in front of the expected ones.
    Seen().clear();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Natives_add("Test_Show", &Show);
    Natives_add("Test_Direction", &Direction);
    Natives_add("Test_Length", &Length);
    Natives_add("Test_Key", &Key);
  }
  void TearDown() override {
    // The factory and the text direction live outside the fixture object, so a test that changed
    // them would otherwise pass its setting on to the next one, even when it failed half way.
    ScriptText_setFactory(nullptr);
    Text_setDirection(kBidiLeft);
    ProgramTest::TearDown();
  }
  // Pushes a literal of UTF-8 text.
  static testkit::Script& lit(testkit::Script& s, const std::string& utf8) {
    // Returns the script, so the command that uses the literal can be chained straight on.
    return s.Cmd("String_literal").Str(utf8);
  }
};

TEST_F(StringRunTest, LiteralsDecodeTheirUtf8AndIllFormedBytesBecomeMarks) {
  testkit::Script s = script();
  lit(s, "Caf\xC3\xA9 \xE2\x82\xAC").Cmd("Test_Show");
  // The literal is split after \xFF because a hex escape takes in all hex digits that follow, and
  // the letter b is one of them.
  lit(s,
      "a\xFF"
      "b\xF0\x9F\x98\x80")
      .Cmd("Test_Show");                         // a bad byte, and a character beyond U+FFFF
  lit(s, "line\r\nnext\rend").Cmd("Test_Show");  // only a CR before an LF is left out
  run(s);
  // One U+FFFD stands for a whole undecodable sequence: the single byte FF gives one mark, and the
  // four bytes F0 9F 98 80 also give one, not four and not a surrogate pair.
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
  // Case is ignored but accents count. By plain character codes "apple" (97) would come after
  // "Banana" (66), yet it is less here; "Zebra" is not less than "ZEBRA" because the two are
  // equal.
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
    // The left operand is pushed first, so a case reads as a, command, b. All cases run in one
    // script, and their results line up with the expected list by position.
    lit(s, c.a);
    lit(s, c.b).Cmd(c.cmd).Cmd("Test_Show");
    expected.push_back(c.result);
  }
  run(s);
  EXPECT_EQ(Seen(), expected);
}

TEST_F(StringRunTest, AFileBackedStringIsReadOnceWhenFirstNeeded) {
  put("GAME/NOTE.TXT", "first\r\nsecond \xC3\xA9");
  // The counter runs on across tests, so the test compares the difference and not the total.
  const int before = String::fileReadsForTesting();
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("NOTE.TXT").Cmd("Test_Bind").Name("note");
  s.Name("note").Cmd("Test_Show");
  s.Name("note").Cmd("Test_Show");
  // A copy taken after the text was read brings the text along; a second read of the file for it
  // would make the difference 2.
  s.Name("note").Cmd("String_copy").Id(0).Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"first\nsecond \xC3\xA9", "first\nsecond \xC3\xA9", "first\nsecond \xC3\xA9"}));
  EXPECT_EQ(String::fileReadsForTesting() - before, 1);
}

TEST_F(StringRunTest, LengthAndSourceFileProperties) {
  put("GAME/NOTE.TXT", "caf\xC3\xA9");
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("NOTE.TXT").Cmd("Test_Bind").Name("note");
  s.Name("note").Cmd("Vars_FindIn").Id(kStringLengthNameId).Cmd("Test_Show");
  s.Name("note").Cmd("Vars_FindIn").Id(kStringSourceFileNameId).Cmd("Test_Show");
  // Changes the bound string itself, not a copy, which is why looking up the same name afterwards
  // no longer finds a source file.
  s.Name("note").Cmd("String_own");
  s.Name("note").Cmd("Vars_FindIn").Id(kStringSourceFileNameId).Cmd("Test_Note");
  run(s);
  ASSERT_EQ(Seen().size(), 3u);
  // Characters are counted, not bytes: the file holds five bytes, of which the last two make one
  // character.
  EXPECT_EQ(Seen()[0], "4");
  EXPECT_NE(Seen()[1].find("NOTE.TXT"), std::string::npos) << Seen()[1];
  EXPECT_EQ(Seen()[2], "NullValue");  // owned: no file any more
}

TEST_F(StringRunTest, FileCommandsMakeAndReadTheseStrings) {
  put("GAME/SUB/NOTE.TXT", "note");
  testkit::Script s = script();
  lit(s, "C:\\GAME\\SUB\\NOTE.TXT").Cmd("Files_Load").Cmd("Test_Length");  // by the "TXT" loader
  // No A.ZUL was put on the disk: the directory comes from the text of the path alone. The result
  // keeps its closing backslash, which makes 3 + 5 + 4 = 12 characters.
  s.Cmd("Files_DirectoryOf").Str("C:\\GAME\\SUB\\A.ZUL").Cmd("Test_Length");
  s.Cmd("Files_DirectoryOf").Str("C:\\GAME\\SUB\\A.ZUL").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"4 from a file", "12 no file", "C:\\GAME\\SUB\\"}));
}

TEST_F(StringRunTest, AMissingTextFileIsAScriptErrorWhereItIsNeeded) {
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("GONE.TXT").Cmd("Test_Bind").Name("gone");
  s.Name("gone").Cmd("Test_Show");
  // The script is loaded but not run, so that the run itself can stand inside EXPECT_FATAL.
  load(s);
  // The error ends the run part way, so pushed values can still be on the stack; the loop below
  // empties it before TearDown.
  EXPECT_FATAL(MainLoop_Run(), "Missing text file: GONE.TXT");
  while (ValueStack_depth() > 0) ValueStack_Drop();
}

TEST_F(StringRunTest, AnEmptyTextFileIsAnEmptyStringAndALongOneIsCut) {
  put("GAME/EMPTY.TXT", "");
  // Five characters more than a read takes. The surplus is dropped without an error, and the cut
  // string still counts as backed by its file.
  put("GAME/LONG.TXT", std::string(kTextFileReadMax + 5, 'a'));
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("EMPTY.TXT").Cmd("Test_Show");
  s.Cmd("String_fromTextFile").Str("LONG.TXT").Cmd("Test_Length");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"", std::to_string(kTextFileReadMax) + " from a file"}));
}

TEST_F(StringRunTest, AppendingChangesTheTargetAndDetachesItsFile) {
  put("GAME/BASE.TXT", "base");
  testkit::Script s = script();
  s.Cmd("String_fromTextFile").Str("BASE.TXT").Cmd("Test_Bind").Name("b");
  // The text to add is pushed first and the target last, on top.
  lit(s, "+more").Name("b").Cmd("String_appendTo");  // ends with "+more" as the result
  s.Name("b").Cmd("Test_Show");
  // A string's description (its characters as they are) arrives as whole
  // characters, not as its bytes.
  lit(s, "\xC3\xA9").Name("b").Cmd("String_appendValue");
  // If a string did append to itself, the ten characters held at this point would appear twice in
  // the next Test_Show.
  s.Name("b").Name("b").Cmd("String_appendValue");                  // itself: nothing
  s.Cmd("Test_Int").Int32(42).Name("b").Cmd("String_appendValue");  // a number loses its blank only
  s.Name("b").Cmd("Test_Show");
  s.Name("b").Cmd("Test_Length");
  run(s);
  // The final length is 4 for "base", 5 for "+more", 1 for the accented letter and 2 for "42",
  // together 12. The accented letter counting as 1 shows that it was not added as two separate
  // bytes.
  EXPECT_EQ(Seen(), (Strings{"base+more",
                             "base+more\xC3\xA9"
                             "42",
                             "12 no file"}));
}

TEST_F(StringRunTest, AddingFirstAndLastPrependsAndAppendsStringsAndCharacters) {
  testkit::Script s = script();
  lit(s, "mid").Cmd("Test_Bind").Name("m");
  lit(s, "<<").Name("m").Cmd("Items_AddFirst");
  // A key value is turned into a Character first, so this adds a character where the line above
  // adds a string. The target is again on top of the stack.
  s.Cmd("Test_Key").Int32('>').Cmd("Character_fromKey").Name("m").Cmd("Items_AddLast");
  s.Name("m").Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"<<mid>"}));
}

TEST_F(StringRunTest, AddingAnythingElseToAStringIsAScriptError) {
  testkit::Script bad = script();
  lit(bad, "mid").Cmd("Test_Bind").Name("m");
  // The number 5 is refused here, although String_appendValue takes numbers and adds their
  // description.
  bad.Cmd("Test_Int").Int32(5).Name("m").Cmd("Items_AddLast");
  load(bad);
  EXPECT_FATAL(MainLoop_Run(),
               "Tried to append or prepend something other than a string or a character to a string.");
  while (ValueStack_depth() > 0) ValueStack_Drop();
}

TEST_F(StringRunTest, TheCharacterMapIsChosenOnceTheStartupFileIsRead) {
  // A map left loaded by earlier work would hide whether this run chooses one, so the test starts
  // with none.
  CharMap_unload();
  testkit::CharMapSource map;
  map.name = "default";
  map.pairs = {{'a', 'a'}};
  put("GAME/default.map", testkit::QxMapFile(map));
  testkit::Script s = script();
  lit(s, "x").Cmd("Test_Show");
  run(s);
  EXPECT_TRUE(CharMap_isLoaded());
  EXPECT_EQ(CharMap_name(), "default");
  // Takes the test's one-pair map away again, so that later tests do not run with it.
  CharMap_unload();
}

TEST_F(StringRunTest, TheTextDirectionCommands) {
  testkit::Script s = script();
  s.Cmd("Text_setRightToLeft").Cmd("Test_Direction").Cmd("Text_setLeftToRight").Cmd("Test_Direction");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"right", "left"}));
}

TEST_F(StringRunTest, FixedStringsKeepTheirLengthAndTheirMeaningfulText) {
  testkit::Script s = script();
  // A fixed string made from a length alone is all padding: it shows five blanks, its meaningful
  // text is empty and its length is 5.
  s.Cmd("Test_Int").Int32(5).Cmd("FixedString_ofLength").Cmd("Test_Bind").Name("five");
  s.Name("five").Cmd("Test_Show");
  s.Name("five").Cmd("Vars_FindIn").Id(kFixedTextNameId).Cmd("Test_Show");
  s.Name("five").Cmd("Vars_FindIn").Id(kFixedLengthNameId).Cmd("Test_Show");
  // A longer source is cut from the end: "abcdef" in three places leaves "abc".
  lit(s, "abcdef").Cmd("Test_Int").Int32(3).Cmd("FixedString_fromStringOfLength").Cmd("Test_Show");
  lit(s, "ab").Cmd("Test_Int").Int32(4).Cmd("FixedString_fromStringOfLength").Cmd("Test_Bind").Name("four");
  s.Name("four").Cmd("Vars_FindIn").Id(kFixedTextNameId).Cmd("Test_Show");
  // The same string seen two ways: the text property gives "ab", the padded one "ab" and two
  // blanks to fill its four places.
  s.Name("four").Cmd("Vars_FindIn").Id(kFixedPaddedNameId).Cmd("Test_Show");
  // Without a given length, the source's own length becomes the fixed one, here 3; FixedString_new
  // below has no source and gets length 0.
  lit(s, "xyz").Cmd("FixedString_fromString").Id(0).Cmd("Test_Length");
  s.Cmd("FixedString_new").Id(0).Cmd("Test_Length");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"     ", "", "5", "abc", "ab", "ab  ", "3 no file", "0 no file"}));
}

TEST_F(StringRunTest, CharactersFromKeys) {
  testkit::Script s = script();
  // A Character describes itself by its code in decimal, so 'A' shows as 65 and 0x05D0 as 1488.
  s.Cmd("Test_Key").Int32('A').Cmd("Character_fromKey").Cmd("Test_Show");
  s.Cmd("Test_Key").Int32(0x05D0).Cmd("Character_fromKey").Cmd("Test_Show");
  s.Cmd("Test_Key").Int32(kKeyVirtual | 0x25).Cmd("Character_fromKey").Cmd("Test_Show");  // no character
  // Shown without conversion, a key value prints its whole code in hex: the last two digits, 41,
  // are 'A', and the 5 in front comes from the two flags.
  s.Cmd("Test_Key").Int32(kKeyVirtual | kKeyShift | 'A').Cmd("Test_Show");
  run(s);
  EXPECT_EQ(Seen(), (Strings{"65", "1488", "126", "key code x50041"}));
}

TEST(FixedStringValue, SettingTheLengthOrTheTextRepads) {
  FixedString f(u"", 3);
  f.replaceText(u"abcdef");  // a six-letter text in three places
  EXPECT_EQ(f.text(), u"abc");
  EXPECT_EQ(f.textLength(), 3);
  // Letters cut off earlier do not come back when the string grows: the two new places are blanks,
  // not "de".
  f.setLength(5);
  EXPECT_EQ(f.text(), u"abc  ");
  f.replaceText(u"z");
  EXPECT_EQ(f.text(), u"z    ");
  EXPECT_EQ(f.textLength(), 1);
  // The copy has to carry the meaningful length along; counting the copied characters would give 5
  // in place of 1.
  RefPtr<Thing> copy(f.copy());
  auto* c = dynamic_cast<FixedString*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->fixedLength(), 5);
  EXPECT_EQ(c->textLength(), 1);
}

// Whatever changes a fixed string, it keeps its fixed length: a whole new
// text is cut or padded to it, and appending, prepending and removing work
// on the meaningful text.
TEST(FixedStringValue, EveryChangeKeepsTheFixedLength) {
  struct Case {
    const char* change;
    std::function<void(FixedString&)> apply;
    std::u16string text;
    int textLength;
  };
  // Every case starts from "abc" in five places. Appending goes after the meaningful text, not
  // after the padding: "d" gives "abcd" and one blank. What runs past five is cut, so adding
  // "12345" leaves "abc12", and removing two characters leaves "c" and four blanks.
  const Case cases[] = {
      // what a file handle's line read does to the string it reads into
      {"a long line read into it", [](FixedString& f) { ScriptText_assign(&f, "a line of text"); }, u"a lin",
       5},
      {"a short line read into it", [](FixedString& f) { ScriptText_assign(&f, "hi"); }, u"hi   ", 2},
      {"appended to", [](FixedString& f) { f.append(u"d"); }, u"abcd ", 4},
      {"appended past its length", [](FixedString& f) { f.append(u"defghijkl"); }, u"abcde", 5},
      {"prepended to", [](FixedString& f) { f.prepend(u"x"); }, u"xabc ", 4},
      {"a string added last",
       [](FixedString& f) {
         RefPtr<Thing> v(new String(u"12345"));
         RefPtr<Entry> e(new Entry(v.get()));
         f.appendEntry(e.get());
       },
       u"abc12", 5},
      {"characters removed", [](FixedString& f) { f.removeRange(0, 2); }, u"c    ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    RefPtr<FixedString> f(new FixedString(u"abc", 5));
    c.apply(*f);
    EXPECT_EQ(f->text(), c.text);
    EXPECT_EQ(f->fixedLength(), 5);
    EXPECT_EQ(f->textLength(), c.textLength);
    // The text property is a String without the padding, so it must equal the first textLength
    // characters of the full text: "abcd" out of "abcd" and a blank.
    Entry* meaningful = f->getBuiltinProperty(kFixedTextNameId);
    auto* m = meaningful ? dynamic_cast<String*>(meaningful->value()) : nullptr;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->text(), c.text.substr(0, static_cast<std::size_t>(c.textLength)));
  }
}

// An entry of a character held across a change of its string gives the
// character now at its index.
TEST(StringValue, HeldCharacterEntriesFollowTheirString) {
  struct Case {
    const char* change;
    std::function<void(String&)> apply;
    std::u16string codes;  // of the entries of characters 1, 2 and 3
  };
  // Entries go by position, not by the character they began with: after "x" is prepended to "cat",
  // positions 1 to 3 hold x, c and a. When the first character is removed, "at" has no third
  // position, and the third entry still gives t.
  const Case cases[] = {
      {"prepended to", [](String& s) { s.prepend(u"x"); }, u"xca"},
      {"appended to", [](String& s) { s.append(u"s"); }, u"cat"},
      {"its first character removed", [](String& s) { s.removeRange(0, 1); }, u"att"},
      {"a whole new text", [](String& s) { ScriptText_assign(&s, "dog"); }, u"dog"},
      {"a character put into its second", [](String& s) { s.setCharAt(2, u'u'); }, u"cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    RefPtr<String> s(new String(u"cat"));
    RefPtr<Entry> held[3];
    // Entry positions count from 1. The references are taken before the change, so the loop
    // further down asks the very same entries and not newly made ones.
    for (int i = 0; i < 3; ++i) held[i] = s->findEntry(i + 1, 0, 0);
    c.apply(*s);
    std::u16string codes;
    for (const RefPtr<Entry>& e : held) {
      auto* ch = dynamic_cast<Character*>(e->value());
      ASSERT_NE(ch, nullptr);
      codes.push_back(static_cast<char16_t>(ch->code()));
    }
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(StringValue, AppendAndPrependTakeStringsAndCharactersOnly) {
  RefPtr<String> s(new String(u"mid"));
  RefPtr<Thing> before(new String(u"<"));
  RefPtr<Thing> after(new Character(u'>'));
  RefPtr<Thing> other(new ConditionValue(true));
  RefPtr<Entry> eb(new Entry(before.get(), 0)), ea(new Entry(after.get(), 0)), eo(new Entry(other.get(), 0));
  s->prependEntry(eb.get());
  s->appendEntry(ea.get());
  EXPECT_EQ(s->text(), u"<mid>");
  // Cleared first, so that the message checked below can come from no earlier call.
  Engine_clearCurrentMessage();
  // Called directly and not through a running script, the refusal returns here, leaving a message
  // and the text as it was.
  s->appendEntry(eo.get());
  EXPECT_EQ(s->text(), u"<mid>");
  EXPECT_STREQ(Engine_currentMessage,
               "Tried to append or prepend something other than a string or a character to a string.");
  Engine_clearCurrentMessage();
  // Removing clamps its range.
  s->removeRange(-2, 2);
  EXPECT_EQ(s->text(), u"id>");
  s->removeRange(1, 99);
  EXPECT_EQ(s->text(), u"i");
  s->removeRange(5, 1);
  EXPECT_EQ(s->text(), u"i");
}

TEST(StringValue, CharactersAsEntries) {
  RefPtr<String> s(new String(u"cat"));
  Entry* second = s->findEntry(2, 0, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(s->findEntry(2, 0, 0), second);  // the same entry again
  auto* c = dynamic_cast<Character*>(second->value());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code(), u'a');
  // Valid positions are 1 to 3 for "cat"; 0 and 4 give null rather than the nearest character.
  EXPECT_EQ(s->findEntry(0, 0, 0), nullptr);
  EXPECT_EQ(s->findEntry(4, 0, 0), nullptr);
  // Forward counting includes the entry itself, so 1 would be the second character and 2 is the
  // third. Backward counting does not: -1 is already the character before.
  EXPECT_EQ(EntryHandler_FindRelative(second, 2, 0, 0), s->findEntry(3, 0, 0));  // counting from itself
  EXPECT_EQ(EntryHandler_FindRelative(second, -1, 0, 0), s->findEntry(1, 0, 0));

  // A character put into the entry is written into the string; anything
  // else is refused and changes nothing.
  RefPtr<Thing> u(new Character(u'u'));
  EXPECT_TRUE(Entry_Assign(second, u.get()));
  EXPECT_EQ(s->text(), u"cut");
  Engine_clearCurrentMessage();
  RefPtr<Thing> text(new String(u"x"));
  // A String is refused even when it is one character long; the entry takes a Character.
  EXPECT_FALSE(Entry_Assign(second, text.get()));
  EXPECT_EQ(s->text(), u"cut");

  struct Refusal {
    const char* what;
    // A plain function pointer, so the two insert functions and a lambda without captures fit one
    // table. The detach lambda leaves its second argument unused.
    bool (*act)(Entry*, Entry*);
    const char* message;
  };
  const char* insert =
      "Can't insert new characters into a string.  Sorry, I know this is an idiotic restriction.";
  const Refusal refusals[] = {
      {"after", &Entry_InsertAfter, insert},
      {"before", &Entry_InsertBefore, insert},
      {"detach", [](Entry* e, Entry*) { return e->detach(); }, "Can't detach characters from a string."},
  };
  for (const Refusal& r : refusals) {
    // Both insert cases expect the same text, so without clearing, the message of the first could
    // satisfy the second.
    Engine_clearCurrentMessage();
    RefPtr<Thing> v(new Character(u'!'));
    RefPtr<Entry> added(new Entry(v.get(), 0));
    EXPECT_FALSE(r.act(second, added.get())) << r.what;
    EXPECT_STREQ(Engine_currentMessage, r.message) << r.what;
    EXPECT_EQ(s->text(), u"cut") << r.what;
  }
  Engine_clearCurrentMessage();

  // An entry held past its string's end is left unattached.
  RefPtr<Entry> kept(second);
  s = RefPtr<String>();
  EXPECT_EQ(kept->container(), nullptr);
}

TEST(StringValue, SameValueAndDescriptions) {
  RefPtr<String> a(new String(u"x\r\ny")), b(new String(u"x\r\ny")), one(new String(u"a"));
  // String::empty() is not the same as a string whose text is empty: it describes itself with the
  // bracketed notice below, while an empty text file shows as nothing at all.
  RefPtr<String> none(String::empty());
  EXPECT_TRUE(a->sameValue(b.get()));
  EXPECT_FALSE(none->sameValue(one.get()));
  // the characters as they are, nothing after them
  std::ostringstream out;
  a->describe(out, 0);
  EXPECT_EQ(out.str(), "x\ny");
  std::ostringstream empty;
  none->describe(empty, 0);
  EXPECT_EQ(empty.str(), "[uninitialized string: NULL]\n");
  Character c(65);
  std::ostringstream code;
  c.describe(code, 0);
  // Compares just the digits, since a Character's description goes on after them.
  EXPECT_EQ(code.str().substr(0, 2), "65");
  Character d(65);
  EXPECT_TRUE(c.sameValue(&d));
}

TEST(StringData, EachDataBlockFormAndItsRefusals) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool made;
    std::u16string text;
  };
  // The first byte names the form: 255 for 16-bit characters, low byte first, so AC 20 is U+20AC;
  // 254 for UTF-8, where the stray FF becomes U+FFFD. A block with the mark alone is an empty
  // string, but a block without even the mark makes no string.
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
    // The cast gives null both for a refusal and for an object of another type, so one check
    // covers the two.
    auto* s = dynamic_cast<String*>(made.get());
    EXPECT_EQ(s != nullptr, c.made) << c.what;
    if (s) {
      EXPECT_EQ(s->text(), c.text) << c.what;
    }
  }
}

TEST(StringData, StoredFormsReadBack) {
  RefPtr<String> s(new String(u"h\u00E9\u20AC"));
  RefPtr<DataBlock> block(String_toData(s.get()));
  ASSERT_NE(block.get(), nullptr);
  // One mark byte and three characters of two bytes each.
  EXPECT_EQ(block->size(), 7);
  RefPtr<RefObject> back(String_fromData(block.get()));
  auto* t = dynamic_cast<String*>(back.get());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->sameValue(s.get()));
  // A file-backed string stores its path and reads back file-backed, its
  // file not read yet.
  RefPtr<String> file(String::fromTextFile("C:\\X.TXT"));
  RefPtr<DataBlock> pathBlock(String_toData(file.get()));
  ASSERT_NE(pathBlock.get(), nullptr);
  // The block holds the path and not the text, so storing such a string needs no file; none was
  // created for this test.
  EXPECT_EQ(DataBlock_ReadPath(pathBlock.get()), "C:\\X.TXT");
  RefPtr<RefObject> fileBack(String_fromData(pathBlock.get()));
  auto* u = dynamic_cast<String*>(fileBack.get());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->kind(), String::kFromFile);
  EXPECT_STREQ(u->sourceFile(), "C:\\X.TXT");

  FixedString f(u"ab", 4);
  RefPtr<DataBlock> fixedBlock(FixedString_toData(&f));
  RefPtr<RefObject> fixedBack(FixedString_fromData(fixedBlock.get()));
  auto* g = dynamic_cast<FixedString*>(fixedBack.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->text(), u"ab  ");
  EXPECT_EQ(g->fixedLength(), 4);
  // The meaningful length is stored along with the padded text; otherwise the two blanks would
  // read back as text and give 4.
  EXPECT_EQ(g->textLength(), 2);
}

TEST(StringData, FixedStringBlocksClampTheirTextLength) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool made;
    std::u16string text;
    std::uint16_t textLength;
  };
  // A two-byte header, low byte first, comes before the characters. Its top bit chooses 16-bit
  // characters, the rest is the meaningful length: 02 80 is 0x8002, so 16-bit and 2. FF FF asks
  // for 32767 and is clamped to the single character present.
  const Case cases[] = {
      {"16-bit characters", {0x02, 0x80, 'a', 0, 'b', 0, ' ', 0}, true, u"ab ", 2},
      {"UTF-8", {0x01, 0x00, 0xC3, 0xA9, 'z'}, true, u"\u00E9z", 1},
      {"a text length past the characters", {0xFF, 0xFF, 'a', 0}, true, u"a", 1},
      {"shorter than its header", {0x01}, false, u"", 0},
  };
  for (const Case& c : cases) {
    RefPtr<DataBlock> block(DataBlock::fromBytes(c.bytes));
    RefPtr<RefObject> made(FixedString_fromData(block.get()));
    auto* f = dynamic_cast<FixedString*>(made.get());
    EXPECT_EQ(f != nullptr, c.made) << c.what;
    if (f) {
      EXPECT_EQ(f->text(), c.text) << c.what;
      // The header has no field for the fixed length; it is the number of characters that follow.
      EXPECT_EQ(f->fixedLength(), c.text.size()) << c.what;
      EXPECT_EQ(f->textLength(), c.textLength) << c.what;
    }
  }
}

}  // namespace

namespace {

// Read by the root scanner below, which takes no captures and so needs a global. It is null except
// while the test's string is alive.
String* g_heldString = nullptr;

}  // namespace

// The string keeps its character entries where the collector sees them: an
// entry no script holds outlives a collection while its string lives.
TEST_F(StringRunTest, CharacterEntriesLiveAsLongAsTheirString) {
  load(script());
  static bool scanning = false;
  // The scanner stays registered after the test, so the static flag keeps a repeated run from
  // adding a second one. It reads the global anew at each collection.
  if (!scanning) MemPool::addRootScanner([] { MemPool::markWord(g_heldString); });
  scanning = true;
  g_heldString = new String(u"abc");
  RefPtr<String> text(g_heldString);
  // Held as a raw pointer on purpose: a RefPtr would keep the entry alive by itself and the test
  // would prove nothing about the string.
  Entry* first = text->findEntry(2, 0, 0);
  ASSERT_NE(first, nullptr);
  // The second round shows that surviving one collection did not use up whatever keeps the entry
  // alive.
  for (int round = 0; round < 2; ++round) {
    MemPool::requestCollection();
    MemPool::collect();
    Entry* again = text->findEntry(2, 0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, first);
    std::ostringstream shown;
    again->value()->describe(shown, 0);
    // rfind with position 0 tests the beginning only, so whatever follows the code does not
    // matter.
    EXPECT_EQ(shown.str().rfind("98", 0), 0u) << shown.str();  // the code of b
  }
  // Reset before text releases the string at the end of the test, so a later collection does not
  // mark an object that is gone.
  g_heldString = nullptr;
}
