// Strings, fixed strings and characters where the runtime keeps or passes
// values: as elements of arrays saved to and read from data files, and as
// arguments of calls into a library of our own.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/runtime/arrays.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/libcalls_values.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/scene.h"
#include "engine/scene/string.h"
#include "platform/dynlib.h"
#include "testkit/zuldat_writer.h"

namespace {

constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
  return {RegKind::kType, name, 1, reader};
}
constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

const RegRow kRows[] = {
    T("FixedString", RegReader::kReads),
    T("Character"),
    N("String_literal"),
    T("LIBFUNCTION", RegReader::kNoRoutine),
    N("LibFunction_Find"),
    N("LibFunction_Call"),
    T("LIBRARY", RegReader::kNoRoutine),
    N("Library_Open"),
    N("Test_Char"),
    N("Test_Fixed"),
    N("Test_Arg"),
    N("Test_Keep"),
};
const RegGroup kGroups[] = {{"text", kRows}};

// Test_Char n: pushes the character of code n.
std::uint8_t PushChar(ExecutionContext* c) {
  RefPtr<Thing> v(new Character(static_cast<std::uint16_t>(c->reader().readInt32())));
  return ValueStack_PushObject(v.get());
}

// Test_Fixed n "text": pushes a fixed string of length n holding the text.
std::uint8_t PushFixed(ExecutionContext* c) {
  const auto n = static_cast<std::uint16_t>(c->reader().readInt32());
  const std::string text = c->reader().readString();
  RefPtr<Thing> v(new FixedString(std::u16string(text.begin(), text.end()), n));
  return ValueStack_PushObject(v.get());
}

// Test_Arg: the top value becomes the next entry of the value below it.
std::uint8_t Arg(ExecutionContext*) {
  RefPtr<Thing> v(ValueStack_PopObject());
  Entry* below = ValueStack_At(0);
  if (below && below->value()) {
    RefPtr<Entry> e(new Entry(v.get()));
    below->value()->appendEntry(e.get());
  }
  return 0;
}

class TextStorageTest : public enginetest::ValuesRunTest {
 protected:
  TextStorageTest()
      : ValuesRunTest(kGroups, {{"FixedString", "String"},
                                {"Character", "ThingValue"},
                                {"LIBFUNCTION", "ThingValue"},
                                {"LIBRARY", "ThingValue"}}) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    plat::DynLib::AddSearchDir(KF_CALLS_DIR);
    Scene_registerNatives();
    Natives_add("Test_Char", &PushChar);
    Natives_add("Test_Fixed", &PushFixed);
    Natives_add("Test_Arg", &Arg);
    Natives_add("Test_Keep", &enginetest::KeepTop);
  }
  void TearDown() override {
    enginetest::ResetTestValues();
    LibCall_setTextKinds({});
    ScriptText_setFactory(nullptr);
    ValuesRunTest::TearDown();
  }
  // Pushes the function of the test library by name.
  testkit::Script find(const std::string& function) {
    testkit::Script s(program_);
    s.Cmd("String_literal").Str(function).Cmd("String_literal").Str("kfcalls.dll");
    s.Cmd("Library_Open").Name("lib").Cmd("LibFunction_Find").Name("fn");
    return s;
  }
  Thing* argument(int k) {
    Entry* e = enginetest::LastKept() ? enginetest::LastKept()->firstEntry() : nullptr;
    for (int i = 0; e && i < k; ++i) e = e->next();
    return e ? e->value() : nullptr;
  }
};

struct Stored {
  std::u16string text;
  bool fromFile = false;
  int fixedLength = -1;  // -1: a plain string
  int textLength = 0;
};

void ExpectStored(Thing* v, const Stored& want, const std::string& what) {
  SCOPED_TRACE(what);
  auto* s = dynamic_cast<String*>(v);
  ASSERT_NE(s, nullptr);
  if (want.fromFile) {
    EXPECT_EQ(s->kind(), String::kFromFile);
    ASSERT_NE(s->sourceFile(), nullptr);
    EXPECT_EQ(std::u16string(s->sourceFile(), s->sourceFile() + std::strlen(s->sourceFile())), want.text);
    return;
  }
  EXPECT_EQ(s->text(), want.text);
  auto* f = dynamic_cast<FixedString*>(v);
  EXPECT_EQ(f != nullptr, want.fixedLength >= 0);
  if (f) {
    EXPECT_EQ(f->fixedLength(), want.fixedLength);
    EXPECT_EQ(f->textLength(), want.textLength);
  }
}

TEST_F(TextStorageTest, StringsAndFixedStringsSurviveADataFile) {
  run("");  // binds the program's classes
  struct Case {
    RefPtr<Thing> value;
    Stored back;
  };
  const std::vector<Case> cases = {
      {RefPtr<Thing>(new String(u"h\u00E9\u20AC")), {u"h\u00E9\u20AC"}},
      {RefPtr<Thing>(new String(u"")), {u""}},
      {RefPtr<Thing>(String::fromTextFile("C:\\GAME\\SUB\\NOTES.TXT")), {u"C:\\GAME\\SUB\\NOTES.TXT", true}},
      {RefPtr<Thing>(new FixedString(u"ab", 4)), {u"ab  ", false, 4, 2}},
      {RefPtr<Thing>(new FixedString(u"\u20ACxyz", 3)), {u"\u20ACxy", false, 3, 3}},
  };
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const Case& c : cases) ASSERT_TRUE(a->insertValue(a->elementCount() + 1, c.value.get(), 0));
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\TEXTS.DAT")) << Engine_currentMessage;
  // the file keeps the text file's path relative to itself
  std::ifstream in(enginetest::DriveC() / "GAME" / "TEXTS.DAT", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("SUB\\NOTES.TXT"), std::string::npos);
  EXPECT_EQ(bytes.find("C:\\GAME"), std::string::npos);
  RefPtr<ArrayObject> read(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(read.get(), "C:\\GAME\\TEXTS.DAT")) << Engine_currentMessage;
  ASSERT_EQ(read->elementCount(), std::int32_t(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    RefPtr<Thing> v(read->valueAt(std::int32_t(i) + 1));
    ExpectStored(v.get(), cases[i].back, "element " + std::to_string(i + 1));
  }
  // and in an array alone, without a file
  RefPtr<Thing> again(a->valueAt(1));
  ExpectStored(again.get(), cases[0].back, "in memory");
}

// A data file keeps the tokens of a text file's path as they were written:
// a path that names a token is made absolute (from the home folder, not the
// data file's) without replacing it.
TEST_F(TextStorageTest, TokenPathsOfTextFilesAreStoredAsWritten) {
  run("");
  std::filesystem::create_directories(enginetest::DriveC() / "SAVES");
  enginetest::Settings()["ABS"] = "C:\\GAME\\SUB\\";
  enginetest::Settings()["REL"] = "sub";
  const struct {
    const char* path;
    const char16_t* stored;
  } cases[] = {
      {"$ABS\\NOTE.TXT", u"$ABS\\NOTE.TXT"},
      {"$REL\\NOTE.TXT", u"C:\\GAME\\$REL\\NOTE.TXT"},
      {"SUB\\$REL\\NOTE.TXT", u"C:\\GAME\\SUB\\$REL\\NOTE.TXT"},
  };
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const auto& c : cases) {
    RefPtr<Thing> s(String::fromTextFile(c.path));
    ASSERT_TRUE(a->insertValue(a->elementCount() + 1, s.get(), 0));
  }
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\SAVES\\TEXTS.DAT")) << Engine_currentMessage;
  RefPtr<ArrayObject> read(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(read.get(), "C:\\SAVES\\TEXTS.DAT")) << Engine_currentMessage;
  ASSERT_EQ(read->elementCount(), std::int32_t(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RefPtr<Thing> v(read->valueAt(std::int32_t(i) + 1));
    ExpectStored(v.get(), {cases[i].stored, true}, cases[i].path);
  }
  EXPECT_EQ(Engine_currentMessage, nullptr);
}

// A string read from a text file and then changed is stored as its new
// characters, not as the file's path: read back it holds the change.
TEST_F(TextStorageTest, AChangedStringFromATextFileIsStoredAsItsCharacters) {
  run("");
  std::filesystem::create_directories(enginetest::DriveC() / "GAME");
  std::ofstream(enginetest::DriveC() / "GAME" / "NOTE.TXT", std::ios::binary) << "file text";
  struct Case {
    const char* change;
    std::function<void(String&)> apply;
    std::u16string back;
  };
  const std::vector<Case> cases = {
      // what a file handle's line read does to the string it reads into
      {"a line read into it", [](String& s) { ScriptText_assign(&s, "a line"); }, u"a line"},
      {"appended to", [](String& s) { s.append(u"+"); }, u"file text+"},
      {"a string added first",
       [](String& s) {
         RefPtr<Thing> v(new String(u"<"));
         RefPtr<Entry> e(new Entry(v.get()));
         s.prependEntry(e.get());
       },
       u"<file text"},
      {"a character put into it",
       [](String& s) {
         RefPtr<Thing> c(new Character(u'F'));
         Entry_Assign(s.findEntry(1, 0, 0), c.get());
       },
       u"File text"},
      {"characters removed", [](String& s) { s.removeRange(0, 5); }, u"text"},
  };
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const Case& c : cases) {
    RefPtr<String> s(String::fromTextFile("C:\\GAME\\NOTE.TXT"));
    c.apply(*s);
    EXPECT_EQ(s->sourceFile(), nullptr) << c.change;
    ASSERT_TRUE(a->insertValue(a->elementCount() + 1, s.get(), 0));
  }
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\CHANGED.DAT")) << Engine_currentMessage;
  RefPtr<ArrayObject> read(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(read.get(), "C:\\GAME\\CHANGED.DAT")) << Engine_currentMessage;
  ASSERT_EQ(read->elementCount(), std::int32_t(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    RefPtr<Thing> v(read->valueAt(std::int32_t(i) + 1));
    ExpectStored(v.get(), {cases[i].back}, cases[i].change);
    // and copied out of the array in memory
    RefPtr<Thing> copy(a->valueAt(std::int32_t(i) + 1));
    ExpectStored(copy.get(), {cases[i].back}, std::string(cases[i].change) + ", in memory");
  }
}

TEST_F(TextStorageTest, EveryStoredFormOfADataFileIsRead) {
  run("");
  testkit::ZuldatFile f;
  f.names = {"String", "FixedString", "unnamed"};
  const std::vector<std::string> elements = {
      std::string("\xFFh\0i\0", 5),     // 16-bit characters
      std::string("\xFEh\xC3\xA9", 4),  // UTF-8
      std::string("SUB\\NOTE.TXT"),     // a path relative to the file
      std::string("\x01\x80"
                  "a\0b\0",
                  6),                // 16-bit characters, text length 1
      std::string("\x01\x00xy", 4),  // UTF-8, text length 1
  };
  std::int32_t offset = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::uint16_t type = i < 3 ? 0 : 1;
    const auto size = std::int32_t(elements[i].size());
    f.runs.push_back({type, 2, std::int32_t(i), 1, size, offset});
    f.data += elements[i];
    offset += size;
  }
  const std::string bytes = testkit::ZuldatBytes(f);
  RefPtr<ArrayObject> a(ArrayObject_New());
  std::string error;
  ASSERT_TRUE(DataFile_Decode(a.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                              "C:\\GAME\\FORMS.DAT", &error))
      << error;
  const Stored want[] = {
      {u"hi"}, {u"h\u00E9"}, {u"C:\\GAME\\SUB\\NOTE.TXT", true}, {u"ab", false, 2, 1}, {u"xy", false, 2, 1},
  };
  ASSERT_EQ(a->elementCount(), std::int32_t(std::size(want)));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    RefPtr<Thing> v(a->valueAt(std::int32_t(i) + 1));
    ExpectStored(v.get(), want[i], "element " + std::to_string(i + 1));
  }
}

TEST_F(TextStorageTest, LibraryCallsTakeCharactersAndWriteFixedStringsBack) {
  // KfAllLetters (w, d, f, b, text): the character gives the byte b, the
  // fixed string receives what the function wrote
  testkit::Script s = find("KfAllLetters");
  s.Cmd("Number_Literal32").Int32(7).Cmd("Test_Arg");
  s.Cmd("Number_Literal32").Int32(-3).Cmd("Test_Arg");
  s.Cmd("Number_LiteralReal").Dbl(0.5).Cmd("Test_Arg");
  s.Cmd("Test_Char").Int32(0x141).Cmd("Test_Arg");
  s.Cmd("Test_Fixed").Int32(64).Str("old").Cmd("Test_Arg");
  s.Cmd("Test_Keep").Cmd("LibFunction_Call");
  EXPECT_EQ(runToError(s), "");
  auto* c = dynamic_cast<Character*>(argument(3));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code(), 0x141);
  auto* text = dynamic_cast<FixedString*>(argument(4));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->fixedLength(), 64);
  EXPECT_EQ(text->text().substr(0, text->textLength()), u"7 -3 0.500 65");

  // KfFill writes ten bytes and no zero: the text stops at the fixed length;
  // KfMeasure sees the unpadded text, narrowed ("?" for the euro sign)
  TearDown();
  SetUp();
  testkit::Script fill = find("KfFill");
  fill.Cmd("Test_Fixed").Int32(10).Str("xy").Cmd("Test_Arg");
  fill.Cmd("Test_Keep").Cmd("LibFunction_Call");
  EXPECT_EQ(runToError(fill), "");
  auto* filled = dynamic_cast<FixedString*>(argument(0));
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(filled->text(), u"abcdefghij");
  EXPECT_EQ(filled->textLength(), 10);
  auto* fn = dynamic_cast<LibFunctionValue*>(enginetest::LastKept());
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->result(), 10);
}

TEST_F(TextStorageTest, FixedStringsGoAsTheirNarrowedTextPaddedWithZeros) {
  run("");
  RefPtr<LibraryValue> library(new LibraryValue("kfcalls.dll"));
  RefPtr<LibFunctionValue> fn(new LibFunctionValue(library.get(), "KfMeasure"));
  for (Thing* v : {static_cast<Thing*>(new FixedString(u"\u20ACab", 5)),
                   static_cast<Thing*>(new FixedString(u"abc", 10))}) {
    RefPtr<Thing> keep(v);
    RefPtr<Entry> e(new Entry(v));
    fn->appendEntry(e.get());
  }
  ASSERT_TRUE(fn->call());
  // "?ab" is 3 long; "abc" in ten bytes leaves seven zeros
  EXPECT_EQ(fn->result(), 307);
}

}  // namespace
