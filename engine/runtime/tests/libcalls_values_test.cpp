// Library and library-function values: loading by name, finding functions,
// the arguments made from the function's entries, calls into a library of
// our own, and what comes back into the arguments.
#include "engine/runtime/libcalls_values.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/runtime/lists.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/dynlib.h"

namespace {

// Characters and fixed strings come from the text layer; these stand-ins
// answer to the same hooks.
class FakeChar : public ThingValue {
 public:
  explicit FakeChar(std::uint16_t code) : ThingValue(Types_thingValue()), code(code) {}
  std::uint16_t code;
};

class FakeFixed : public ThingValue {
 public:
  FakeFixed(std::string text, std::int32_t length, bool inlineFlag)
      : ThingValue(Types_thingValue()), text(std::move(text)), length(length), inlineFlag(inlineFlag) {}
  std::string text;
  std::int32_t length;
  bool inlineFlag;
};

LibCallTextKinds FakeKinds() {
  LibCallTextKinds k;
  k.characterCode = [](Thing* v, std::uint16_t* code) {
    auto* c = dynamic_cast<FakeChar*>(v);
    if (c) *code = c->code;
    return c != nullptr;
  };
  k.newCharacter = [](std::uint16_t code) -> Thing* { return new FakeChar(code); };
  k.fixedString = [](Thing* v, std::string* text, std::int32_t* length, bool* inlineFlag) {
    auto* f = dynamic_cast<FakeFixed*>(v);
    if (!f) return false;
    *text = f->text;
    *length = f->length;
    *inlineFlag = f->inlineFlag;
    return true;
  };
  k.newFixedString = [](std::string_view bytes, std::int32_t length, bool inlineFlag) -> Thing* {
    return new FakeFixed(std::string(bytes), length, inlineFlag);
  };
  return k;
}

// What a value is, for comparing arguments after a call.
std::string Show(Thing* v) {
  std::ostringstream s;
  if (auto* c = dynamic_cast<FakeChar*>(v)) {
    s << "char " << c->code;
  } else if (auto* f = dynamic_cast<FakeFixed*>(v)) {
    s << "fixed" << f->length << (f->inlineFlag ? "i" : "") << " \"" << f->text << "\"";
  } else if (auto* q = dynamic_cast<Quantity*>(v)) {
    s << (dynamic_cast<ShortNumberValue*>(v) ? "short " : "") << (q->isInteger() ? "I " : "R ") << q->real();
  } else if (std::string text; ScriptText_bytes(v, &text)) {
    s << "string \"" << text << "\"";
  } else if (v) {
    s << v->className();
  }
  return s.str();
}

std::string Fields(Thing* v) {
  std::string out;
  for (Entry* e = v->firstEntry(); e; e = e->next()) out += (out.empty() ? "" : ", ") + Show(e->value());
  return out;
}

void Add(Thing* to, Thing* value) {
  RefPtr<Thing> keep(value);
  RefPtr<Entry> e(new Entry(value));
  to->appendEntry(e.get());
}

Thing* Short(double v, bool integer) {
  auto* s = new ShortNumberValue();
  if (integer)
    s->setInteger(std::int32_t(v));
  else
    s->setReal(v);
  return s;
}

constexpr RegRow kRows[] = {
    {RegKind::kType, "LIBFUNCTION", 1, RegReader::kNoRoutine},
    {RegKind::kNative, "LibFunction_Find", 1},
    {RegKind::kNative, "LibFunction_MainWindowHandle", 1},
    {RegKind::kNative, "LibFunction_Call", 1},
    {RegKind::kType, "LIBRARY", 1, RegReader::kNoRoutine},
    {RegKind::kNative, "Library_Open", 1},
    {RegKind::kNative, "Test_Str", 1},
    {RegKind::kNative, "Test_Arg", 1},
    {RegKind::kNative, "Test_Keep", 1},
};
constexpr RegGroup kGroups[] = {{"library calls", kRows}};

// Test_Str "text": pushes a string.
std::uint8_t Str(ExecutionContext* c) {
  RefPtr<Thing> s(ScriptText_new(c->reader().readString()));
  return ValueStack_PushObject(s.get());
}

// Test_Arg: the top value becomes the next entry of the value below it.
std::uint8_t Arg(ExecutionContext*) {
  RefPtr<Thing> v(ValueStack_PopObject());
  Entry* below = ValueStack_At(0);
  if (below && below->value()) Add(below->value(), v.get());
  return 0;
}

class LibValuesTest : public enginetest::ValuesRunTest {
 protected:
  LibValuesTest() : ValuesRunTest(kGroups, {{"LIBFUNCTION", "ThingValue"}, {"LIBRARY", "ThingValue"}}) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    plat::DynLib::AddSearchDir(KF_CALLS_DIR);
    Natives_add("Test_Str", &Str);
    Natives_add("Test_Arg", &Arg);
    Natives_add("Test_Keep", &enginetest::PopAndKeep);
    LibCall_setTextKinds(FakeKinds());
  }
  // Binds the classes for values made in C++.
  void bind() { run(""); }
  // Forgets the last run, for another.
  void again() {
    TearDown();
    SetUp();
  }
  void TearDown() override {
    enginetest::ResetTestValues();
    LibCall_setTextKinds({});
    ValuesRunTest::TearDown();
  }

  // Opens the library, finds the function by name or, for "@n", by
  // ordinal, and leaves the LIBFUNCTION on the stack.
  testkit::Script find(const std::string& library, const std::string& function) {
    testkit::Script s(program_);
    if (function[0] == '@')
      s.Cmd("Number_Literal32").Int32(std::stoi(function.substr(1)));
    else
      s.Cmd("Test_Str").Str(function);
    s.Cmd("Test_Str").Str(library).Cmd("Library_Open").Name("lib");
    s.Cmd("LibFunction_Find").Name("fn");
    return s;
  }
  LibFunctionValue* kept() { return dynamic_cast<LibFunctionValue*>(enginetest::LastKept()); }
  // A LIBFUNCTION made in C++ for the given function of the test library.
  RefPtr<LibFunctionValue> function(const char* name) {
    if (!Types_libFunction()) bind();
    RefPtr<LibraryValue> library(new LibraryValue("kfcalls.dll"));
    return RefPtr<LibFunctionValue>(new LibFunctionValue(library.get(), name));
  }
};

TEST_F(LibValuesTest, ScriptsOpenFindAndCallWithTheirArguments) {
  testkit::Script s = find("kfcalls.dll", "KfMeasure");
  s.Cmd("Test_Str").Str("hello").Cmd("Test_Arg");
  s.Cmd("Test_Keep");
  run(s);
  ASSERT_TRUE(kept());
  EXPECT_TRUE(kept()->library()->loaded());
  EXPECT_TRUE(kept()->address());
  // a fixed string of 10 holding "abc": the text, then seven zero bytes
  Add(kept(), new FakeFixed("abc", 10, false));
  ASSERT_TRUE(kept()->call());
  EXPECT_EQ(kept()->result(), 507);
  // the entries stay for the next call, which may change some of them
  EXPECT_EQ(Fields(kept()), "string \"hello\", fixed10 \"abc\"");
}

TEST_F(LibValuesTest, TheCallCommandMakesTheFunctionIt) {
  testkit::Script s = find("kfcalls.dll", "KfAdd4");
  for (int v : {1, 2, 3, 40}) s.Cmd("Number_Literal32").Int32(v).Cmd("Test_Arg");
  s.Cmd("LibFunction_Call");
  EXPECT_EQ(runToError(s), "");
}

TEST_F(LibValuesTest, EveryKindOfArgumentArrivesAndTextComesBack) {
  RefPtr<LibFunctionValue> fn = function("KfAllLetters");
  Add(fn.get(), Short(0x1FFFF, true));        // w: the low 16 bits
  Add(fn.get(), NumberValue_NewInteger(-7));  // d
  Add(fn.get(), NumberValue_NewReal(-2.5));   // f
  Add(fn.get(), new FakeChar(0x1FF));         // b: the low 8 bits
  Add(fn.get(), new FakeFixed("", 64, false));
  ASSERT_TRUE(fn->call());
  EXPECT_EQ(Fields(fn.get()), "short I 131071, I -7, R -2.5, char 511, fixed64 \"65535 -7 -2.500 255\"");
  // only the low 16 bits count without the long-result flag
  EXPECT_EQ(fn->result(), -1);
  EXPECT_EQ(fn->stateValueMode(1, LibFunctionValue::kLongResultId), 1);
  ASSERT_TRUE(fn->call());
  EXPECT_EQ(fn->result(), 0x0002FFFF);

  // a short real goes as a float widened to a double
  RefPtr<LibFunctionValue> mixed = function("KfMixed");
  Add(mixed.get(), NumberValue_NewInteger(1));
  Add(mixed.get(), NumberValue_NewInteger(2));
  Add(mixed.get(), Short(0.75, false));
  LibCallFrame frame;
  std::string error;
  ASSERT_TRUE(frame.marshal(mixed.get(), &error)) << error;
  EXPECT_EQ(frame.signature(), "ddf");
  EXPECT_EQ(frame.words()[0], 1u);  // the first argument first
  EXPECT_EQ(frame.words()[1], 2u);
  ASSERT_TRUE(mixed->call());
  EXPECT_EQ(mixed->result(), 10);
}

TEST_F(LibValuesTest, StructuresArePackedAndEveryFieldComesBack) {
  RefPtr<LibFunctionValue> fn = function("KfStruct");
  RefPtr<Thing> list(new ListValue());
  Add(list.get(), Short(3, true));
  Add(list.get(), new FakeChar('A'));
  Add(list.get(), NumberValue_NewInteger(70000));
  Add(list.get(), Short(0.5, false));
  Add(list.get(), NumberValue_NewReal(9.0));
  Add(list.get(), new FakeFixed("ab", 5, false));
  Add(fn.get(), list.get());
  LibCallFrame frame;
  std::string error;
  ASSERT_TRUE(frame.marshal(fn.get(), &error)) << error;
  EXPECT_EQ(frame.signature(), "p");
  // the pointed text first (6 bytes), then the structure: 2+1+4+4+8+4
  ASSERT_EQ(frame.bufferCount(), 2u);
  std::size_t size = 0;
  const std::uint8_t* text = frame.buffer(0, &size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), size), std::string("ab\0\0\0\0", 6));
  frame.buffer(1, &size);
  EXPECT_EQ(size, 23u);

  ASSERT_TRUE(fn->call());
  EXPECT_EQ(fn->result(), std::int16_t((3 * 1000000 + 65 * 1000 + 70000 + 2) & 0xFFFF));
  EXPECT_EQ(Fields(list.get()), "short I -2, char 81, I 123456, short R 1.5, R -0.25, fixed5 \"vwxyz\"");
}

TEST_F(LibValuesTest, InlineFixedStringsAndTheSmallStructure) {
  bind();
  struct Case {
    std::vector<Thing*> fields;
    std::string bytes;
  };
  const Case cases[] = {
      // a short integer, a character and an integer: 7 bytes
      {{Short(-2, true), new FakeChar(0x141), NumberValue_NewInteger(5)},
       std::string("\xFE\xFF\x41\x05\0\0\0", 7)},
      // an inline fixed string keeps its length in place, padded with zeros
      {{new FakeFixed("hi", 4, true), new FakeChar('z')}, std::string("hi\0\0z", 5)},
      // longer text than the fixed length is cut
      {{new FakeFixed("abcdef", 3, true)}, "abc"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    RefPtr<Thing> fn(new ListValue());
    RefPtr<Thing> list(new ListValue());
    for (Thing* f : c.fields) Add(list.get(), f);
    Add(fn.get(), list.get());
    LibCallFrame frame;
    std::string error;
    ASSERT_TRUE(frame.marshal(fn.get(), &error)) << error;
    std::size_t size = 0;
    const std::uint8_t* bytes = frame.buffer(frame.bufferCount() - 1, &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), c.bytes.empty() ? 0 : size), c.bytes);
  }
}

TEST_F(LibValuesTest, AFilledFixedStringIsReadBackWithinItsLength) {
  RefPtr<LibFunctionValue> fn = function("KfFill");
  Add(fn.get(), new FakeFixed("abc", 10, false));
  ASSERT_TRUE(fn->call());
  EXPECT_EQ(Fields(fn.get()), "fixed10 \"abcdefghij\"");
}

TEST_F(LibValuesTest, MissingLibrariesAndFunctionsShowInStatesAndAreNeverCalled) {
  struct Case {
    const char* library;
    const char* function;
    bool loaded;
  };
  const Case cases[] = {
      {"nolib.dll", "KfFill", false},
      {"kfcalls.dll", "NoSuchFunction", true},
      {"kfcalls.dll", "@12", true},  // ordinals find nothing here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.function);
    testkit::Script s = find(c.library, c.function);
    s.Cmd("Test_Keep");
    run(s);
    ASSERT_TRUE(kept());
    EXPECT_EQ(kept()->library()->stateValueMode(3, LibraryValue::kLoadedId), c.loaded ? 1 : 0);
    EXPECT_EQ(kept()->stateValueMode(3, LibFunctionValue::kFoundId), 0);
    EXPECT_EQ(kept()->stateValueMode(1, LibFunctionValue::kFoundId), -1);
    again();
    testkit::Script call = find(c.library, c.function);
    call.Cmd("LibFunction_Call");
    EXPECT_EQ(runToError(call), "The library function was not found, so it can't be called");
    // the failed command leaves its values on the stack: they let their
    // libraries go before the pool is reset
    while (ValueStack_depth() > 0) ValueStack_Drop();
    again();
  }
}

TEST_F(LibValuesTest, ArgumentsThatCannotBePassedEndTheProgram) {
  struct Case {
    std::string function;
    int reals;          // real numbers (two words each)
    bool listInList;    // a list inside the structure
    bool libraryArg;    // a LIBRARY as an argument
    std::string error;  // what ends the program
  };
  const Case cases[] = {
      {"KfSevenReals", 7, false, false, ""},
      {"KfSevenReals", 8, false, false, "calldll"},
      {"KfFill", 0, true, false, "Type not allowed inside structure!"},
      {"KfFill", 0, false, true, "Type not allowed as argument!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RefPtr<LibFunctionValue> fn = function(c.function.c_str());
    for (int i = 0; i < c.reals; ++i) Add(fn.get(), NumberValue_NewReal(0.0));
    if (c.listInList) {
      RefPtr<Thing> list(new ListValue());
      Add(list.get(), new ListValue());
      Add(fn.get(), list.get());
    }
    if (c.libraryArg) Add(fn.get(), new LibraryValue("kfcalls.dll"));
    std::string ended;
    try {
      fn->call();
    } catch (const enginetest::FatalError& e) {
      ended = e.text;
    }
    if (c.error.empty())
      EXPECT_EQ(ended, "");
    else
      EXPECT_NE(ended.find(c.error), std::string::npos) << ended;
  }
}

TEST_F(LibValuesTest, DescribePropertiesCopiesAndSameness) {
  bind();
  RefPtr<LibraryValue> library(new LibraryValue("kfcalls.dll"));
  RefPtr<LibFunctionValue> byOrdinal(new LibFunctionValue(library.get(), 12));
  RefPtr<LibFunctionValue> byName(new LibFunctionValue(library.get(), std::string("KfFill")));
  std::ostringstream d1;
  std::ostringstream d2;
  std::ostringstream d3;
  byOrdinal->describe(d1, 0);
  byName->describe(d2, 0);
  library->describe(d3, 0);
  EXPECT_EQ(d1.str(), "LIBFUNCTION: @12 from kfcalls.dll\n");
  EXPECT_EQ(d2.str(), "LIBFUNCTION: KfFill from kfcalls.dll\n");
  EXPECT_EQ(d3.str(), "LIBRARY: kfcalls.dll\n");

  Entry* ordinal = byOrdinal->getBuiltinProperty(LibFunctionValue::kOrdinalId);
  ASSERT_TRUE(ordinal);
  EXPECT_EQ(Show(ordinal->value()), "I 12");
  Entry* name = library->getBuiltinProperty(LibraryValue::kNameId);
  ASSERT_TRUE(name);
  EXPECT_EQ(Show(name->value()), "string \"kfcalls.dll\"");

  // a copied library holds its own load; functions compare by library and
  // name, or by ordinal when they have no name
  RefPtr<Thing> copied(library->copy());
  auto* copy = dynamic_cast<LibraryValue*>(copied.get());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->loaded());
  EXPECT_TRUE(copy->sameValue(library.get()));
  RefPtr<LibFunctionValue> sameName(new LibFunctionValue(copy, std::string("KfFill")));
  RefPtr<LibFunctionValue> otherOrdinal(new LibFunctionValue(copy, 13));
  EXPECT_TRUE(sameName->sameValue(byName.get()));
  EXPECT_FALSE(otherOrdinal->sameValue(byOrdinal.get()));
  RefPtr<Thing> fnCopy(byName->copy());
  EXPECT_TRUE(fnCopy->equals(byName.get()));
  library = RefPtr<LibraryValue>();
  // the copy still calls after the first value let its library go
  EXPECT_TRUE(sameName->address());
}

}  // namespace
