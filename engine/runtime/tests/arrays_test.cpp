// Arrays: elements kept as byte forms in runs, element entries, searches,
// byte forms of whole arrays, and the arrays group's natives.
#include "engine/runtime/arrays.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "engine/foundation/mempool.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/categories.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/values_support.h"
#include "engine/runtime/timevalue.h"
#include "engine/runtime/values.h"
#include "testkit/file_limits.h"
#include "testkit/tempdir.h"
#include "testkit/zuldat_writer.h"

namespace {

using enginetest::ValuesRunTest;
using Strings = std::vector<std::string>;

// One step on an array: "+v" appends v, "i@v" inserts v at index i, "-i"
// removes index i; v is an integer, a real (with "."), "t" a time or "c" a
// 2D coordinate.
Thing* MakeValue(const std::string& v) {
  if (v == "t") return new TimeValue(1000, 5);
  if (v == "c") return new Coordinate2D(3, 4);
  if (v.find('.') != std::string::npos) return NumberValue_NewReal(std::stod(v));
  return NumberValue_NewInteger(std::stoi(v));
}

void Apply(ArrayObject* a, const std::string& step, std::int16_t nameId = 0) {
  if (step[0] == '+') {
    RefPtr<Thing> v(MakeValue(step.substr(1)));
    ASSERT_TRUE(a->insertValue(a->elementCount() + 1, v.get(), nameId)) << step;
  } else if (step[0] == '-') {
    ASSERT_TRUE(a->removeAt(std::stoi(step.substr(1)))) << step;
  } else {
    const auto at = step.find('@');
    RefPtr<Thing> v(MakeValue(step.substr(at + 1)));
    ASSERT_TRUE(a->insertValue(std::stoi(step.substr(0, at)), v.get(), nameId)) << step;
  }
}

// The runs as "first+count*size@offset" and the elements by their form.
std::string Runs(ArrayObject* a) {
  std::ostringstream s;
  for (std::int32_t i = 0; i < a->runCount(); ++i) {
    const ArrayRun r = a->run(i);
    s << (i ? " " : "") << r.firstIndex << "+" << r.count << "*" << r.elementSize << "@" << r.dataOffset;
  }
  return s.str();
}

std::string Elements(ArrayObject* a) {
  std::ostringstream s;
  for (std::int32_t i = 1; i <= a->elementCount(); ++i) {
    RefPtr<Thing> v(a->valueAt(i));
    auto* q = dynamic_cast<Quantity*>(v.get());
    s << (i > 1 ? " " : "");
    if (q && q->isInteger()) {
      s << q->integer();
    } else if (q) {
      s << q->real();
    } else {
      s << v->className();
    }
  }
  return s.str();
}

class ArraysTest : public ValuesRunTest {
 protected:
  void SetUp() override {
    ValuesRunTest::SetUp();
    run("");  // binds the program's classes
  }
};

TEST_F(ArraysTest, EqualNeighboursShareRunsAndChangesKeepOffsetsInStep) {
  struct Case {
    Strings steps;
    std::string runs;
    std::string elements;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"+1", "+2", "+3"}, "0+3*4@0", "1 2 3"},
      {{"+1", "+2", "+3", "+2.5"}, "0+3*4@0 3+1*8@12", "1 2 3 2.5"},
      // another type in the middle of a run splits it in three
      {{"+1", "+2", "+3", "2@0.5"}, "0+1*4@0 1+1*8@4 2+2*4@12", "1 0.5 2 3"},
      // at the start of a run: a new run before it; within a run: it grows
      {{"+1", "+2", "1@1.5"}, "0+1*8@0 1+2*4@8", "1.5 1 2"},
      {{"+1", "+2", "2@7"}, "0+3*4@0", "1 7 2"},
      // removing the only element of a run removes the run
      {{"+1", "+2.5", "+3", "-2"}, "0+1*4@0 1+1*4@4", "1 3"},
      {{"+1", "+2", "-1", "-1"}, "", ""},
      {{"+t", "+c", "+4"}, "0+1*8@0 1+1*8@8 2+1*4@16", "TimeValue Coordinate2D 4"},
      // an index past the end appends
      {{"+1", "9@2"}, "0+2*4@0", "1 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.steps));
    RefPtr<ArrayObject> a(ArrayObject_New());
    for (const std::string& s : c.steps) Apply(a.get(), s);
    EXPECT_EQ(Runs(a.get()), c.runs);
    EXPECT_EQ(Elements(a.get()), c.elements);
  }
}

TEST_F(ArraysTest, RunsOfDifferentNamesStaySeparateAndFiltersCountWithinThem) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+1", 0);
  Apply(a.get(), "+2", -5);
  Apply(a.get(), "+3", -5);
  Apply(a.get(), "+4.5", 0);
  Apply(a.get(), "+6", -5);
  EXPECT_EQ(Runs(a.get()), "0+1*4@0 1+2*4@4 3+1*8@12 4+1*4@20");
  const std::int16_t number = TypeRecord::typeNumber(Types_number());
  struct Case {
    std::int16_t nameId;
    std::int16_t type;
    int count;
    std::vector<std::int32_t> indexes;  // of the 1st, 2nd ... match
  };
  const Case cases[] = {
      {0, 0, 5, {1, 2, 3, 4, 5}},
      {-5, 0, 3, {2, 3, 5}},
      {-6, 0, 0, {}},
      // every element is a number: the type filter is satisfied already
      {0, number, 5, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameId);
    EXPECT_EQ(a->countEntries(c.nameId, c.type), c.count);
    for (std::size_t k = 0; k < c.indexes.size(); ++k)
      EXPECT_EQ(a->indexOfMatch(std::int32_t(k + 1), c.nameId, c.type), c.indexes[k]);
    EXPECT_EQ(a->indexOfMatch(std::int32_t(c.indexes.size() + 1), c.nameId, c.type), 0);
    Entry* last = a->findEntry(-1, c.nameId, c.type);
    EXPECT_EQ(last ? a->indexOf(last) : 0, c.indexes.empty() ? 0 : c.indexes.back());
  }
  // the search counts occurrences among runs of the type and size
  std::vector<std::uint8_t> three;
  RefPtr<Thing> v(NumberValue_NewInteger(3));
  ASSERT_TRUE(Values_toBytes(v.get(), &three));
  EXPECT_EQ(a->search(1, number, three), 3);
  EXPECT_EQ(a->search(2, number, three), 0);
  EXPECT_TRUE(a->isHomogeneousOf(nullptr) == false);
}

TEST_F(ArraysTest, StateValuesAndTheDataFileProperty) {
  struct Case {
    Strings steps;
    int homogeneous;
  };
  const Case cases[] = {{{}, 1}, {{"+1", "+2"}, 1}, {{"+1", "+2.5"}, 0}, {{"+t", "+c"}, 0}};
  const std::int16_t state = EngineIds_of("arrays", "arrayState");
  ASSERT_NE(state, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.steps));
    RefPtr<ArrayObject> a(ArrayObject_New());
    for (const std::string& s : c.steps) Apply(a.get(), s);
    EXPECT_EQ(a->stateValueMode(3, ArrayObject::kHomogeneousId), c.homogeneous);
    EXPECT_EQ(a->stateValueMode(1, ArrayObject::kHomogeneousId), -1);
    EXPECT_EQ(a->stateValueMode(3, state), 0);
  }
  RefPtr<ArrayObject> a(ArrayObject_New());
  Entry* none = a->getBuiltinProperty(ArrayObject::kDataFileId);
  ASSERT_TRUE(none && none->value());
  EXPECT_TRUE(dynamic_cast<NullValue*>(none->value()));
  // bound to a file not read yet: the state is set until it is read
  a->setPath("C:\\GAME\\SCORES.DAT");
  EXPECT_EQ(a->stateValueMode(3, state), 1);
  Entry* file = a->getBuiltinProperty(ArrayObject::kDataFileId);
  auto* df = file ? dynamic_cast<DataFileValue*>(file->value()) : nullptr;
  ASSERT_TRUE(df);
  EXPECT_EQ(df->path(), "C:\\GAME\\SCORES.DAT");
  a->setLoaded(true);
  EXPECT_EQ(a->stateValueMode(3, state), 0);
}

TEST_F(ArraysTest, DatFilesLoadAsDataFileValuesOfTheirPath) {
  const FileLoaderRoutine loader = FileLoaders_builtIn("dat");
  ASSERT_TRUE(loader);
  RefPtr<Thing> value(loader("C:\\GAME\\LEVELS.DAT"));
  auto* file = dynamic_cast<DataFileValue*>(value.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), "C:\\GAME\\LEVELS.DAT");
}

TEST_F(ArraysTest, ElementEntriesChangeTheirElementAndFollowRemovals) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* s : {"+1", "+2", "+3"}) Apply(a.get(), s);
  Entry* second = a->findEntry(2, 0, 0);
  Entry* third = a->findEntry(3, 0, 0);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(a->findEntry(2, 0, 0), second);  // handed out once
  RefPtr<Thing> real(NumberValue_NewReal(0.25));
  ASSERT_TRUE(Entry_Assign(second, real.get()));
  EXPECT_EQ(Runs(a.get()), "0+1*4@0 1+1*8@4 2+1*4@12");
  EXPECT_EQ(Elements(a.get()), "1 0.25 3");
  EXPECT_EQ(a->indexOf(third), 3);
  RefPtr<Entry> keep(second);
  ASSERT_TRUE(second->detach());
  EXPECT_EQ(Elements(a.get()), "1 3");
  EXPECT_EQ(a->indexOf(third), 2);  // renumbered
  RefPtr<Thing> nine(NumberValue_NewInteger(9));
  RefPtr<Entry> added(new Entry(nine.get()));
  ASSERT_TRUE(Entry_InsertBefore(third, added.get()));
  EXPECT_EQ(Elements(a.get()), "1 9 3");
  // the run that starts at the position takes it; runs are not merged
  EXPECT_EQ(Runs(a.get()), "0+1*4@0 1+2*4@4");
  EXPECT_FALSE(a->isHomogeneousOf(Types_number()));
  // a value without a byte form is refused and the array is unchanged
  RefPtr<ArrayObject> nested(ArrayObject_New());
  RefPtr<Thing> direction(new DirectionValue(0));
  EXPECT_FALSE(a->insertValue(1, direction.get(), 0));
  EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""),
            std::string("Don't know how to add to array an element of type: ") + direction->className());
  // a list with elements says to use a sub-array instead
  RefPtr<Thing> list(new ListValue());
  RefPtr<Thing> one(NumberValue_NewInteger(1));
  RefPtr<Entry> element(new Entry(one.get()));
  list->appendEntry(element.get());
  EXPECT_FALSE(a->insertValue(1, list.get(), 0));
  EXPECT_EQ(std::string(Engine_currentMessage ? Engine_currentMessage : ""),
            "Can't store nonempty lists in arrays yet.\nUse subarrays instead.");
  EXPECT_EQ(Elements(a.get()), "1 9 3");
}

// A walk entry by entry, as a loop over the elements takes them, keeps no
// entry behind, and an entry's index is found again after insertions and
// removals before it.
TEST_F(ArraysTest, AWalkKeepsNoEntryAndEntriesKeepTheirIndex) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  constexpr std::int32_t kCount = 20000;
  for (std::int32_t i = 0; i < kCount; ++i) {
    RefPtr<Thing> n(NumberValue_NewInteger(i));
    ASSERT_TRUE(a->insertValue(i + 1, n.get(), 0));
  }
  const std::size_t before = MemPool::usedBytes();
  std::int64_t sum = 0;
  for (RefPtr<Entry> e(a->firstEntry()); e; e = e->handler()->nextEntry(e.get()))
    sum += dynamic_cast<Quantity*>(e->value())->integer();
  EXPECT_EQ(sum, std::int64_t(kCount) * (kCount - 1) / 2);
  EXPECT_LT(a->liveEntryCount(), 100u);
  EXPECT_LT(MemPool::usedBytes(), before + 100 * 256);
  // a held entry follows its element
  RefPtr<Entry> held(a->entryAt(500));
  for (std::int32_t i = 1; i <= 100; ++i) a->entryAt(i * 7);
  RefPtr<Thing> n(NumberValue_NewInteger(-1));
  ASSERT_TRUE(a->insertValue(3, n.get(), 0));
  EXPECT_EQ(a->indexOf(held.get()), 501);
  RefPtr<Entry> gone(a->entryAt(10));
  ASSERT_TRUE(gone->detach());
  EXPECT_EQ(a->indexOf(held.get()), 500);
  EXPECT_EQ(dynamic_cast<Quantity*>(held->value())->integer(), 499);
}

// A part of an element written in place (a coordinate's x) is in the
// array's bytes: a copy and the data file read back hold it, also when the
// array holding the coordinate is itself an element.
TEST_F(ArraysTest, APartWrittenInPlaceIsSavedWithTheArray) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "flat");
    RefPtr<ArrayObject> a(ArrayObject_New());
    RefPtr<Thing> c(Coordinate2D_New(1 * 256, 2 * 256));
    ASSERT_TRUE(a->insertValue(1, c.get(), 0));
    RefPtr<ArrayObject> outer(ArrayObject_New());
    ArrayObject* inner = a.get();
    if (nested) {
      ASSERT_TRUE(outer->insertValue(1, a.get(), 0));
      inner = dynamic_cast<ArrayObject*>(outer->entryAt(1)->value());
      ASSERT_TRUE(inner);
    }
    RefPtr<Entry> element(inner->entryAt(1));
    RefPtr<Entry> x(element->value()->lookupProperty(-228));
    ASSERT_TRUE(x);
    RefPtr<Thing> seven(NumberValue_NewInteger(7));
    ASSERT_TRUE(Entry_Assign(x.get(), seven.get())) << Engine_currentMessage;
    ArrayObject* saved = nested ? outer.get() : a.get();
    const std::string want = nested ? "an ArrayObject of {\n    an ArrayObject of {\n        7,2 \n    } \n} "
                                    : "an ArrayObject of {\n    7,2 \n} ";
    RefPtr<Thing> copy(saved->copy());
    std::ostringstream copied;
    copy->describe(copied, 0);
    EXPECT_EQ(copied.str(), want);
    ASSERT_TRUE(DataFile_Save(saved, "C:\\GAME\\PART.DAT"));
    RefPtr<ArrayObject> read(ArrayObject_New());
    ASSERT_TRUE(DataFile_Load(read.get(), "C:\\GAME\\PART.DAT")) << Engine_currentMessage;
    std::ostringstream back;
    read->describe(back, 0);
    EXPECT_EQ(back.str(), want);
  }
}

TEST_F(ArraysTest, DescribeCopyAndSameValue) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  std::ostringstream empty;
  a->describe(empty, 0);
  EXPECT_EQ(empty.str(), "an ArrayObject of {} ");
  for (const char* s : {"+1", "+2.5"}) Apply(a.get(), s);
  std::ostringstream full;
  a->describe(full, 0);
  EXPECT_EQ(full.str().rfind("an ArrayObject of {\n", 0), 0u) << full.str();
  RefPtr<Thing> c(a->copy());
  auto* copy = dynamic_cast<ArrayObject*>(c.get());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(a->sameValue(copy));
  Apply(copy, "+3");
  EXPECT_FALSE(a->sameValue(copy));
  EXPECT_EQ(Elements(a.get()), "1 2.5");
}

TEST_F(ArraysTest, ByteFormsComeBackAndEveryDamagedFormIsRefused) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* s : {"+1", "+2", "+2.5", "+t"}) Apply(a.get(), s);
  RefPtr<ArrayObject> inner(ArrayObject_New());
  for (const char* s : {"+7", "+8"}) Apply(inner.get(), s);
  ASSERT_TRUE(a->insertValue(5, inner.get(), 0));
  std::vector<std::uint8_t> bytes;
  a->toBytes(&bytes);
  RefPtr<ArrayObject> back(ArrayObject::fromBytes(bytes));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sameValue(a.get()));
  RefPtr<Thing> nestedBack(back->valueAt(5));
  auto* n = dynamic_cast<ArrayObject*>(nestedBack.get());
  ASSERT_TRUE(n);
  EXPECT_EQ(Elements(n), "7 8");
  // every cut that loses a run or data byte is refused (the trailing type
  // number is optional)
  for (std::size_t k = 0; k + 2 < bytes.size(); ++k)
    EXPECT_FALSE(RefPtr<ArrayObject>(ArrayObject::fromBytes(std::span(bytes.data(), k)))) << k;
  // damaged fields: run count, a run's count, size, offset, first index,
  // type number, data size
  struct Damage {
    std::size_t at;
    std::uint32_t value;
    int width;
  };
  const Damage damages[] = {
      {0, 0xFFFFFFFF, 4},      {0, 9, 4},          {4 + 8, 0x7FFFFFFF, 4}, {4 + 8, 0, 4},
      {4 + 12, 0x40000000, 4}, {4 + 16, 2, 4},     {4 + 20 + 4, 5, 4},     {4, 0x7FFF, 2},
      {4 + 4 * 20, 100000, 4}, {4 + 4 * 20, 3, 4},  // the data size, after the four runs
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.at);
    std::vector<std::uint8_t> bad = bytes;
    if (d.width == 4)
      le::Put32(bad.data() + d.at, d.value);
    else
      le::Put16(bad.data() + d.at, d.value);
    EXPECT_FALSE(RefPtr<ArrayObject>(ArrayObject::fromBytes(bad)));
  }
}

TEST_F(ArraysTest, GrowableStorageGrowsInStepsThatTriple) {
  SizedCacheBlock b(4, 2, true, true, "test");
  struct Case {
    std::uint32_t n;
    std::uint32_t capacity;
    std::uint32_t step;
    bool changed;
  };
  const Case cases[] = {
      {1, 4, 4, true},
      {4, 4, 4, false},
      {5, 8, 4, true},
      {12, 12, 4, true},
      // three steps reached: the next change triples the step
      {13, 16, 12, true},
      {14, 24, 12, true},
      {40, 48, 12, true},
      {50, 60, 36, true},
      {51, 72, 36, true},
      {3, 36, 36, true},
      {0, 0, 36, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(b.reserve(c.n, true), c.changed);
    EXPECT_EQ(b.capacity(), c.capacity);
    EXPECT_EQ(b.blockSize(), c.step);
    EXPECT_EQ(b.size(), c.n);
  }
  // new units are zeroed and the contents survive growth
  b.reserve(2, true);
  b.lock()[0] = 0x5A;
  b.reserve(100, true);
  EXPECT_EQ(b.lock()[0], 0x5A);
  EXPECT_EQ(b.lock()[199], 0);
}

TEST_F(ArraysTest, SearchesFindTheNthEqualElementOrField) {
  const std::int16_t number = TypeRecord::typeNumber(Types_number());
  const std::int16_t array = TypeRecord::typeNumber(Types_array());
  const std::int16_t x = program_.Name("x");
  // 5 3 5 2.5 5, and two arrays each holding one element named x
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* v : {"+5", "+3", "+5", "+2.5", "+5"}) Apply(a.get(), v);
  for (int v : {3, 7}) {
    RefPtr<ArrayObject> inner(ArrayObject_New());
    RefPtr<Thing> n(NumberValue_NewInteger(v));
    ASSERT_TRUE(inner->insertValue(1, n.get(), x));
    ASSERT_TRUE(a->insertValue(a->elementCount() + 1, inner.get(), 0));
  }
  struct Case {
    std::int16_t selector;
    std::int32_t ordinal;
    std::string value;  // as for Apply; "s" a string, "a" an array
    std::int16_t field;
    std::int32_t index;  // -1: refused with the message
    std::string error;
  };
  const Case cases[] = {
      {number, 1, "5", 0, 1, ""},
      {number, 3, "5", 0, 5, ""},
      {number, 4, "5", 0, 0, ""},
      {number, 1, "2.5", 0, 4, ""},
      {number, 1, "4", 0, 0, ""},  // absent
      {number, 1, "7", 0, 0, ""},  // only inside the arrays
      // a string can be searched for, but not among numbers
      {number, 1, "s", 0, -1, "Can't search for NumberValueS equal to a String"},
      {0, 1, "5", 0, -1, "Can't search for thingS equal to a NumberValue"},
      {number, 1, "t", 0, -1, "Can't search for a TimeValue"},
      {array, 1, "7", x, 7, ""},
      {array, 1, "3", x, 6, ""},
      {array, 2, "3", x, 0, ""},
      {array, 1, "5", x, 0, ""},
      {number, 1, "7", x, -1, "Can't search for a field in a NumberValue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " " + std::to_string(c.field));
    RefPtr<Thing> v(c.value == "s" ? static_cast<Thing*>(ScriptText_new("5")) : MakeValue(c.value));
    std::string error;
    EXPECT_EQ(Arrays_Search(a.get(), c.selector, 0, c.ordinal, v.get(), c.field, &error), c.index);
    EXPECT_EQ(error, c.error);
  }
}

using ArrayNativesTest = ValuesRunTest;

TEST_F(ArrayNativesTest, NativesMakeArraysAndTheClosestSearchIsRefused) {
  EXPECT_EQ(run("ArrayObject_PushNew #0 print 5 ArrayObject_CopyOf #0 print"),
            Strings({"an ArrayObject of {} ", "an ArrayObject of {} "}));
  TearDown();
  SetUp();
  EXPECT_EQ(runToError("ArrayObject_SearchClosest"), "Searches for closest values are not implemented yet!");
}

// The search native with its operands from a script: a category pushed by
// a test native (type number and ordinal from the code) and a prepared
// array.
::Kept<ArrayObject>& Prepared() {
  static ::Kept<ArrayObject> prepared;
  return prepared;
}

std::uint8_t PushCategory(ExecutionContext* c) {
  const auto type = std::int16_t(c->reader().readWord());
  const auto ordinal = std::int32_t(c->reader().readWord());
  RefPtr<Thing> category(new CategoryValue(kCategoryOfType, 0, type, ordinal));
  return ValueStack_PushObject(category.get());
}

// 4 9 4, made on first use (once the program's classes are bound).
std::uint8_t PushPrepared(ExecutionContext*) {
  if (!Prepared()) {
    Prepared() = RefPtr<ArrayObject>(ArrayObject_New());
    for (const char* v : {"+4", "+9", "+4"}) Apply(Prepared().get(), v);
  }
  return ValueStack_PushObject(Prepared().get());
}

constexpr RegRow kSearchRows[] = {{RegKind::kNative, "Test_Category", 1},
                                  {RegKind::kNative, "Test_Prepared", 1}};
constexpr RegGroup kSearchGroups[] = {{"search test", kSearchRows}};

class SearchNativeTest : public ValuesRunTest {
 protected:
  SearchNativeTest() : ValuesRunTest(kSearchGroups, {}) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    Natives_add("Test_Category", &PushCategory);
    Natives_add("Test_Prepared", &PushPrepared);
  }
  void TearDown() override {
    Prepared() = RefPtr<ArrayObject>();
    ValuesRunTest::TearDown();
  }
};

TEST_F(SearchNativeTest, TheSearchReplacesItsThreeOperandsByTheIndex) {
  // the number type's number is the same in every run of this program
  const std::string category =
      "Test_Category #" + std::to_string(program_.Type("NumberValue")) + " #2 Test_Prepared ";
  EXPECT_EQ(run(category + "4 ArrayObject_Search #0 show " + category + "7 ArrayObject_Search #0 show"),
            Strings({"NumberValue I 3", "NumberValue I 0"}));
  TearDown();
  SetUp();
  EXPECT_EQ(runToError(category + "ArrayObject_PushNew #0 ArrayObject_Search #0"),
            "Can't search for a ArrayObject");
}

// A script changes a bound array, the cache makes room between two of its
// commands, and the script saves: the file holds the change.
std::uint8_t PurgeNow(ExecutionContext* c) {
  enginetest::Seen().push_back(enginetest::PurgeCacheNow() ? "purged" : "not purged");
  return c->returnNothing();
}

constexpr RegRow kPurgeRows[] = {{RegKind::kNative, "Items_AddLast", 1}, {RegKind::kNative, "Test_Purge", 1}};
constexpr RegGroup kPurgeGroups[] = {{"purge test", kPurgeRows}};

class ScriptPurgeTest : public ValuesRunTest {
 protected:
  ScriptPurgeTest() : ValuesRunTest(kPurgeGroups, {}) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    Natives_add("Test_Purge", &PurgeNow);
    Arrays_resetSettingForTesting();
  }
};

TEST_F(ScriptPurgeTest, AScriptsChangeToABoundArraySurvivesAPurgeAndIsSaved) {
  // the integers 4 and 5, unnamed
  testkit::ZuldatFile f;
  f.names = {"NumberValue", "nosuchname"};
  f.runs = {{0, 1, 0, 2, 4, 0}};
  f.data = std::string("\x04\0\0\0\x05\0\0\0", 8);
  put("GAME/P.DAT", testkit::ZuldatBytes(f));
  testkit::Script code = words("");
  code.Cmd("DataFile_Literal").Str("C:\\GAME\\P.DAT").Cmd("ArrayObject_OfDataFile").Id(0);
  code.Append(words("=a 9 @a Items_AddLast Test_Purge @a ArrayObject_Save Test_Purge"));
  EXPECT_EQ(run(code), Strings({"purged", "purged"}));
  RefPtr<ArrayObject> back(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(back.get(), "C:\\GAME\\P.DAT")) << Engine_currentMessage;
  EXPECT_EQ(Elements(back.get()), "4 5 9");
}

}  // namespace

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DataFilesTest : public ArraysTest {
 protected:
  void SetUp() override {
    program_.Name("height");
    ArraysTest::SetUp();
    height_ = Names_IdOfName("height");
  }
  static std::string file(const char* name) { return ReadFile(enginetest::DriveC() / "GAME" / name); }
  // Decodes bytes into a fresh array; "" when read, else the error.
  static std::string decode(const std::string& bytes, RefPtr<ArrayObject>* out = nullptr,
                            const char* path = "C:\\GAME\\X.DAT") {
    RefPtr<ArrayObject> a(ArrayObject_New());
    std::string error;
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const bool ok = DataFile_Decode(a.get(), b, path, &error);
    if (out) *out = a;
    EXPECT_EQ(ok, error.empty());
    EXPECT_TRUE(ok || a->elementCount() == 0);
    return error;
  }
  std::int16_t height_ = 0;
};

// A second program: two classes of its own before the values rows give
// every value class another type number, and its names come in another
// order.
constexpr RegRow kExtraClasses[] = {{RegKind::kType, "Extra One", 1, RegReader::kAnswersNull},
                                    {RegKind::kType, "Extra Two", 1, RegReader::kAnswersNull}};
constexpr RegGroup kExtraGroups[] = {{"extra classes", kExtraClasses}};

class SecondProgram : public ValuesRunTest {
 public:
  SecondProgram() : ValuesRunTest(kExtraGroups, {}, true) {}
  void TestBody() override {}
  using ValuesRunTest::program_;
  using ValuesRunTest::run;
  using ValuesRunTest::SetUp;
  using ValuesRunTest::TearDown;
};

TEST_F(DataFilesTest, NestedArraysSurviveAFileReadByAProgramWithOtherNumbers) {
  // 5 named height, an array of (3, 4) named height and 7, then 2.5
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+5", height_);
  {
    RefPtr<ArrayObject> inner(ArrayObject_New());
    Apply(inner.get(), "+c", height_);
    Apply(inner.get(), "+7");
    ASSERT_TRUE(a->insertValue(2, inner.get(), 0));
  }
  Apply(a.get(), "+2.5");
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\TWO.DAT"));
  const std::string bytes = file("TWO.DAT");
  const std::int16_t numberHere = TypeRecord::typeNumber(Types_number());
  // read back by this program
  RefPtr<ArrayObject> back;
  ASSERT_EQ(decode(bytes, &back), "");
  EXPECT_TRUE(back->sameValue(a.get()));
  back = RefPtr<ArrayObject>();
  a = RefPtr<ArrayObject>();
  TearDown();

  SecondProgram second;
  second.program_.Name("zz");
  second.program_.Name("height");
  second.SetUp();
  second.run("");
  EXPECT_NE(TypeRecord::typeNumber(Types_number()), numberHere);
  {
    RefPtr<ArrayObject> read(ArrayObject_New());
    std::string error;
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(DataFile_Decode(read.get(), b, "C:\\GAME\\TWO.DAT", &error)) << error;
    ASSERT_EQ(read->elementCount(), 3);
    EXPECT_EQ(read->run(0).typeNumber, TypeRecord::typeNumber(Types_number()));
    EXPECT_EQ(read->run(0).nameId, Names_IdOfName("height"));
    RefPtr<Thing> v(read->valueAt(2));
    auto* inner = dynamic_cast<ArrayObject*>(v.get());
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->runCount(), 2);
    EXPECT_EQ(inner->run(0).typeNumber, TypeRecord::typeNumber(Types_coordinate2D()));
    EXPECT_EQ(inner->run(0).nameId, Names_IdOfName("height"));
    EXPECT_EQ(Elements(inner), "Coordinate2D 7");
    RefPtr<Thing> last(read->valueAt(3));
    auto* q = dynamic_cast<Quantity*>(last.get());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->real(), 2.5);
  }
  second.TearDown();
  SetUp();
}

TEST_F(DataFilesTest, ValuesComeBackFromAFileThroughTheirClassesReaders) {
  struct Case {
    const char* className;
    std::function<Thing*()> make;
  };
  const Case cases[] = {
      {"NumberValue", [] { return NumberValue_NewInteger(-7); }},
      {"NumberValue", [] { return NumberValue_NewReal(2.5); }},
      {"ShortNumberValue",
       [] {
         auto* s = new ShortNumberValue();
         s->setInteger(12);
         return static_cast<Thing*>(s);
       }},
      {"TimeValue", [] { return static_cast<Thing*>(new TimeValue(1000, 5)); }},
      {"Coordinate2D", [] { return static_cast<Thing*>(new Coordinate2D(3, -4)); }},
      {"Coordinate3D", [] { return static_cast<Thing*>(new Coordinate3D(1, 2, 3)); }},
      {"ConditionValue", [] { return static_cast<Thing*>(new ConditionValue(true)); }},
      {"ConditionValue", [] { return static_cast<Thing*>(new ConditionValue(false)); }},
  };
  RefPtr<ArrayObject> a(ArrayObject_New());
  std::vector<RefPtr<Thing>> originals;
  for (const Case& c : cases) {
    originals.emplace_back(c.make());
    ASSERT_TRUE(a->insertValue(a->elementCount() + 1, originals.back().get(), 0)) << c.className;
  }
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\VALUES.DAT"));
  RefPtr<ArrayObject> read(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(read.get(), "C:\\GAME\\VALUES.DAT")) << Engine_currentMessage;
  ASSERT_EQ(read->elementCount(), std::int32_t(std::size(cases)));
  std::int32_t index = 0;
  for (std::int32_t r = 0; r < read->runCount(); ++r) {
    const ArrayRun run = read->run(r);
    for (std::int32_t k = 0; k < run.count; ++k, ++index) {
      const Case& c = cases[index];
      SCOPED_TRACE(std::string(c.className) + " " + std::to_string(index));
      // the class's own reader, from the element's bytes as read
      const TypeDataReader reader = DataReaders_find(c.className);
      ASSERT_TRUE(reader);
      const std::uint8_t* bytes = read->elementData() + run.dataOffset + std::size_t(k) * run.elementSize;
      RefPtr<DataBlock> block(DataBlock::fromBytes({bytes, std::size_t(run.elementSize)}));
      RefPtr<RefObject> made(reader(block.get()));
      auto* value = dynamic_cast<ThingValue*>(made.get());
      ASSERT_TRUE(value);
      EXPECT_TRUE(value->sameValue(originals[std::size_t(index)].get()));
      // and the element as the array makes it
      RefPtr<Thing> element(read->valueAt(index + 1));
      ASSERT_TRUE(element);
      EXPECT_TRUE(element->equals(originals[std::size_t(index)].get()));
    }
  }
  // a condition's stored byte must be alone
  RefPtr<DataBlock> two(DataBlock::fromBytes(std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(DataReaders_find("ConditionValue")(two.get()), nullptr);
}

TEST_F(DataFilesTest, PathsAreKeptRelativeToTheDataFileAndMoveWithIt) {
  std::filesystem::create_directories(enginetest::DriveC() / "GAME" / "SUB");
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* path : {"C:\\GAME\\SUB\\LEVEL1.DAT", "C:\\GAME\\SUB\\DEEP\\LEVEL2.DAT", "D:\\ELSE.DAT"}) {
    RefPtr<Thing> file(new DataFileValue(path));
    ASSERT_TRUE(a->insertValue(a->elementCount() + 1, file.get(), 0));
  }
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\SUB\\PATHS.DAT"));
  const std::string bytes = ReadFile(enginetest::DriveC() / "GAME" / "SUB" / "PATHS.DAT");
  EXPECT_NE(bytes.find("LEVEL1.DAT"), std::string::npos);
  EXPECT_EQ(bytes.find("SUB\\LEVEL1"), std::string::npos);  // kept relative
  struct Case {
    const char* readFrom;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"C:\\GAME\\SUB\\PATHS.DAT",
       {"C:\\GAME\\SUB\\LEVEL1.DAT", "C:\\GAME\\SUB\\DEEP\\LEVEL2.DAT", "D:\\ELSE.DAT"}},
      // moved elsewhere: the relative paths move with it
      {"C:\\OTHER\\PATHS.DAT", {"C:\\OTHER\\LEVEL1.DAT", "C:\\OTHER\\DEEP\\LEVEL2.DAT", "D:\\ELSE.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readFrom);
    RefPtr<ArrayObject> read;
    ASSERT_EQ(decode(bytes, &read, c.readFrom), "");
    ASSERT_EQ(read->elementCount(), 3);
    for (std::int32_t i = 1; i <= 3; ++i) {
      RefPtr<Thing> v(read->valueAt(i));
      auto* file = dynamic_cast<DataFileValue*>(v.get());
      ASSERT_TRUE(file);
      EXPECT_EQ(file->path(), c.paths[std::size_t(i - 1)]);
    }
  }
}

TEST_F(DataFilesTest, LinksLiveInArraysButNeverInFiles) {
  RefPtr<Thing> target(NumberValue_NewInteger(42));
  RefPtr<ArrayObject> a(ArrayObject_New());
  {
    RefPtr<Thing> link(new LinkValue(target.get()));
    ASSERT_TRUE(a->insertValue(1, link.get(), 0)) << Engine_currentMessage;
  }
  RefPtr<Thing> back(a->valueAt(1));
  auto* link = dynamic_cast<LinkValue*>(back.get());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target(), target.get());
  std::string ended;
  try {
    DataFile_Save(a.get(), "C:\\GAME\\LINKS.DAT");
  } catch (const enginetest::FatalError& e) {
    ended = e.text;
  }
  EXPECT_NE(ended.find("Links can't be stored in .dat files"), std::string::npos) << ended;
}

// An empty list is stored as an element of no bytes and comes back. A link inside an array that is itself an
// element comes back through the outer array.
TEST_F(DataFilesTest, EmptyListsAndLinksOfInnerArraysComeBack) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  {
    RefPtr<Thing> empty(new ListValue());
    ASSERT_TRUE(a->insertValue(1, empty.get(), 0)) << Engine_currentMessage;
  }
  Apply(a.get(), "+7");
  EXPECT_EQ(Elements(a.get()), "ListValue 7");
  RefPtr<Thing> back(a->valueAt(1));
  ASSERT_TRUE(dynamic_cast<ListValue*>(back.get()));
  EXPECT_EQ(back->firstEntry(), nullptr);

  RefPtr<Thing> target(NumberValue_NewInteger(42));
  RefPtr<ArrayObject> outer(ArrayObject_New());
  {
    RefPtr<ArrayObject> inner(ArrayObject_New());
    RefPtr<Thing> link(new LinkValue(target.get()));
    ASSERT_TRUE(inner->insertValue(1, link.get(), 0)) << Engine_currentMessage;
    ASSERT_TRUE(outer->insertValue(1, inner.get(), 0)) << Engine_currentMessage;
  }
  RefPtr<Thing> innerBack(outer->valueAt(1));
  auto* inner = dynamic_cast<ArrayObject*>(innerBack.get());
  ASSERT_TRUE(inner);
  EXPECT_EQ(Elements(inner), "LinkValue");
  RefPtr<Thing> linkBack(inner->valueAt(1));
  auto* link = dynamic_cast<LinkValue*>(linkBack.get());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target(), target.get());
}

// Held for the collector by a root scanner of the test's own.
ArrayObject* g_heldArray = nullptr;
void ScanHeldArray() { MemPool::markWord(g_heldArray); }

TEST_F(DataFilesTest, ElementEntriesAndLinkTargetsSurviveCollections) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+1");
  Apply(a.get(), "+2");
  {
    RefPtr<Thing> target(NumberValue_NewInteger(42));
    RefPtr<Thing> link(new LinkValue(target.get()));
    ASSERT_TRUE(a->insertValue(3, link.get(), 0)) << Engine_currentMessage;
  }
  Entry* first = a->firstEntry();
  ASSERT_TRUE(first);
  g_heldArray = a.get();
  MemPool::addRootScanner(&ScanHeldArray);
  MemPool::collect();
  // the entry the array keeps for element 1 is still the live one, and the
  // link's target is still there to be linked to
  EXPECT_EQ(a->firstEntry(), first);
  ASSERT_TRUE(first->value());
  EXPECT_EQ(Elements(a.get()), "1 2 LinkValue");
  RefPtr<Thing> back(a->valueAt(3));
  auto* link = dynamic_cast<LinkValue*>(back.get());
  ASSERT_TRUE(link);
  auto* q = dynamic_cast<Quantity*>(link->target());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->integer(), 42);
  g_heldArray = nullptr;
}

TEST_F(DataFilesTest, WrittenFilesMatchTheHandTypedLayoutAndReadBack) {
  struct Case {
    const char* golden;
    std::vector<std::pair<std::string, bool>> steps;  // step, named "height"
  };
  const Case cases[] = {
      {"zuldat_empty.hex", {}},
      {"zuldat_integers.hex", {{"+1", false}, {"+2", false}, {"+3", false}}},
      {"zuldat_named_runs.hex", {{"+7", true}, {"+9", true}, {"+c", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    RefPtr<ArrayObject> a(ArrayObject_New());
    for (const auto& [step, named] : c.steps) Apply(a.get(), step, named ? height_ : 0);
    ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\OUT.DAT")) << Engine_currentMessage;
    EXPECT_TRUE(a->loaded());
    const std::string expected = golden(c.golden);
    EXPECT_EQ(file("OUT.DAT"), expected);
    RefPtr<ArrayObject> back(ArrayObject_New());
    ASSERT_TRUE(DataFile_Load(back.get(), "C:\\GAME\\OUT.DAT")) << Engine_currentMessage;
    EXPECT_TRUE(back->sameValue(a.get()));
    EXPECT_EQ(Runs(back.get()), Runs(a.get()));
  }
}

TEST_F(DataFilesTest, NamesAreLookedUpAgainWhenRead) {
  // the same elements with the names in another order, and a name this
  // program does not know (read as unnamed)
  testkit::ZuldatFile f;
  f.names = {"Coordinate2D", "NumberValue", "height", "nosuchname"};
  f.runs = {{1, 2, 0, 1, 4, 0}, {0, 3, 1, 1, 8, 4}};
  f.data = std::string("\x05\0\0\0\x01\0\0\0\x02\0\0\0", 12);
  RefPtr<ArrayObject> a;
  ASSERT_EQ(decode(testkit::ZuldatBytes(f), &a), "");
  ASSERT_EQ(a->runCount(), 2);
  EXPECT_EQ(a->run(0).typeNumber, TypeRecord::typeNumber(Types_number()));
  EXPECT_EQ(a->run(0).nameId, height_);
  EXPECT_EQ(a->run(1).typeNumber, TypeRecord::typeNumber(TypeTable_FindByName("Coordinate2D")));
  EXPECT_EQ(a->run(1).nameId, 0);
  EXPECT_EQ(Elements(a.get()), "5 Coordinate2D");
}

TEST_F(DataFilesTest, DamagedFilesAreRefusedWithTheirMessage) {
  const std::string good = golden("zuldat_named_runs.hex");
  auto with = [](const std::function<void(testkit::ZuldatFile&)>& change) {
    testkit::ZuldatFile f;
    f.names = {"height", "NumberValue", "", "Coordinate2D"};
    f.runs = {{1, 0, 0, 2, 4, 0}, {3, 2, 2, 1, 8, 8}};
    f.data = std::string(16, '\1');
    change(f);
    return testkit::ZuldatBytes(f);
  };
  const std::string names = "Error reading names from file (from file C:\\GAME\\X.DAT) ";
  const std::string table = "Error reading table from file (from file C:\\GAME\\X.DAT) ";
  const std::string data = "Error reading data from file (from file C:\\GAME\\X.DAT) ";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"unchanged", with([](auto&) {}), ""},
      {"reserved byte", with([](auto& f) { f.reserved = 1; }), names},
      {"type index past the names", with([](auto& f) { f.runs[1].type = 4; }), table},
      {"name index past the names", with([](auto& f) { f.runs[0].name = 0xFFFF; }), table},
      {"unknown type", with([](auto& f) { f.names[3] = "Gadget"; }),
       "Unknown type used in array: Gadget (from file C:\\GAME\\X.DAT) "},
      {"count beyond the data", with([](auto& f) { f.runs[0].count = 0x7FFFFFFF; }), table},
      {"negative count", with([](auto& f) { f.runs[0].count = -1; }), table},
      {"offset out of step", with([](auto& f) { f.runs[1].data_offset = 4; }), table},
      {"first index out of step", with([](auto& f) { f.runs[1].first_index = 7; }), table},
      {"element of the wrong size", with([](auto& f) { f.runs[1].element_size = 4, f.data.resize(12); }),
       data},
      {"data beyond the runs", with([](auto& f) { f.data += "xx"; }), table},
      {"data size past the end", good.substr(0, good.size() - 1), data},
      {"table cut", good.substr(0, 12 + 1 + 2 + 7 + 12 + 1 + 13 + 4 + 30), table},
      {"names cut", good.substr(0, 12 + 1 + 2 + 7 + 3), names},
      {"header only", good.substr(0, 12), names},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.bytes), c.error);
  }
  // every cut of a good file is refused without reading past its end
  for (std::size_t n = 12; n < good.size(); ++n) EXPECT_NE(decode(good.substr(0, n)), "") << n;
}

TEST_F(DataFilesTest, AWrongMagicOrVersionEndsTheProgram) {
  struct Case {
    std::uint16_t version;
    std::uint16_t minor;
    const char* magic;
    std::string fatal;
  };
  const Case cases[] = {
      {1, 0, "ZULDAT", "Data file is in older format. Regenerate it!\nC:\\GAME\\X.DAT"},
      {3, 0, "ZULDAT", "Data file is in newer format than supported. Try newer engine?\nC:\\GAME\\X.DAT"},
      {2, 1, "ZULDAT", "Data file is in newer format than supported. Try newer engine?\nC:\\GAME\\X.DAT"},
      {2, 0, "ZULDAX", "Wrong format for data file: C:\\GAME\\X.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fatal);
    testkit::ZuldatFile f;
    f.version = c.version;
    f.minor = c.minor;
    std::string bytes = testkit::ZuldatBytes(f);
    bytes.replace(0, 6, c.magic);
    try {
      decode(bytes);
      ADD_FAILURE() << "read";
    } catch (const enginetest::FatalError& e) {
      EXPECT_EQ(e.text, c.fatal);
    }
  }
}

TEST_F(DataFilesTest, BoundArraysReadTheirFileAtFirstUse) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* s : {"+4", "+5"}) Apply(a.get(), s);
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\LAZY.DAT"));
  RefPtr<ArrayObject> bound(ArrayObject_New());
  bound->setPath("C:\\GAME\\LAZY.DAT");
  EXPECT_FALSE(bound->loaded());
  EXPECT_EQ(bound->runCount(), 0);  // nothing read yet
  EXPECT_EQ(bound->countEntries(0, 0), 2);
  EXPECT_TRUE(bound->loaded());
  EXPECT_EQ(Elements(bound.get()), "4 5");
  // a missing file: the array stays empty with the message
  RefPtr<ArrayObject> missing(ArrayObject_New());
  EXPECT_FALSE(DataFile_Load(missing.get(), "C:\\GAME\\NONE.DAT"));
  EXPECT_STREQ(Engine_currentMessage, "Can't open file: C:\\GAME\\NONE.DAT");
  EXPECT_EQ(missing->elementCount(), 0);
  // no path at all
  RefPtr<ArrayObject> unbound(ArrayObject_New());
  EXPECT_FALSE(DataFile_Save(unbound.get(), nullptr));
  EXPECT_STREQ(Engine_currentMessage, "Don't know the name of a file to save to");
}

TEST_F(DataFilesTest, BoundArraysArePurgedOnlyBetweenUsesAndReadAgain) {
  Arrays_resetSettingForTesting();
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* s : {"+4", "+5"}) Apply(a.get(), s);
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\PURGE.DAT"));
  RefPtr<ArrayObject> bound(ArrayObject_New());
  bound->setPath("C:\\GAME\\PURGE.DAT");
  EXPECT_FALSE(bound->purgeable());
  EXPECT_EQ(Elements(bound.get()), "4 5");
  EXPECT_TRUE(bound->purgeable());
  {
    ArrayLock outer(bound.get());
    EXPECT_FALSE(bound->purgeable());
    { ArrayLock inner(bound.get()); }
    EXPECT_FALSE(bound->purgeable());  // only the last unlock lets go
  }
  EXPECT_TRUE(bound->purgeable());

  // the file changes behind the array; a large request purges its blocks
  RefPtr<ArrayObject> b(ArrayObject_New());
  for (const char* s : {"+6", "+7", "+8"}) Apply(b.get(), s);
  ASSERT_TRUE(DataFile_Save(b.get(), "C:\\GAME\\PURGE.DAT"));
  std::int32_t purged = 0;
  MemCache::setPurgeCounterHook(&purged);
  {
    // more than lies free: removable blocks must go
    MemCacheHandle big(MemCache::freeAtEnd() + MemCache::freeInMiddle() + 2048);
    EXPECT_TRUE(big.lock());
  }
  MemCache::setPurgeCounterHook(nullptr);
  EXPECT_GT(purged, 0);
  EXPECT_EQ(Elements(bound.get()), "6 7 8");
  EXPECT_TRUE(bound->loaded());
}

// Making the file form of an array of arrays allocates (an array for each
// inner one): the purge that makes room must not take the blocks being
// written, nor may the save read the old file again midway.
TEST_F(DataFilesTest, ASaveHoldsItsArrayWhileMakingTheFileFormPurges) {
  Arrays_resetSettingForTesting();
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (int i = 1; i <= 3; ++i) {
    RefPtr<ArrayObject> inner(ArrayObject_New());
    Apply(inner.get(), "+" + std::to_string(i));
    Apply(inner.get(), "+2.5");
    ASSERT_TRUE(a->insertValue(i, inner.get(), 0));
  }
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\NEST.DAT"));
  const std::string written = file("NEST.DAT");
  RefPtr<ArrayObject> bound(ArrayObject_New());
  bound->setPath("C:\\GAME\\NEST.DAT");
  ASSERT_EQ(bound->elementCount(), 3);
  ASSERT_TRUE(bound->purgeable());
  {
    enginetest::CacheSqueeze squeeze;
    ASSERT_TRUE(DataFile_Save(bound.get(), nullptr)) << Engine_currentMessage;
    EXPECT_TRUE(squeeze.purged()) << "the save never made room";
  }
  EXPECT_EQ(file("NEST.DAT"), written);
  EXPECT_TRUE(bound->sameValue(a.get()));
  EXPECT_TRUE(bound->purgeable());
}

// An array changed since it was read from its file is in use until it is
// saved: a purge between two commands keeps the change, the file stays as
// it was, and saving writes the change; after that the blocks may go again
// and come back from the new file. The array's state value says whether
// its blocks may go.
TEST_F(DataFilesTest, UnsavedChangesStayThroughPurgesUntilSaved) {
  Arrays_resetSettingForTesting();
  const std::int16_t state = EngineIds_of("arrays", "arrayState");
  struct Case {
    const char* what;
    std::function<void(ArrayObject*)> change;
    std::string elements;
  };
  const Case cases[] = {
      {"inserted", [](ArrayObject* a) { Apply(a, "1@9"); }, "9 4 5"},
      {"assigned",
       [](ArrayObject* a) {
         RefPtr<Thing> seven(NumberValue_NewInteger(7));
         ASSERT_TRUE(Entry_Assign(a->entryAt(2), seven.get()));
       },
       "4 7"},
      {"removed", [](ArrayObject* a) { Apply(a, "-1"); }, "5"},
      {"emptied", [](ArrayObject* a) { a->removeAllEntries(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefPtr<ArrayObject> a(ArrayObject_New());
    for (const char* v : {"+4", "+5"}) Apply(a.get(), v);
    ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\EDIT.DAT"));
    const std::string before = file("EDIT.DAT");
    RefPtr<ArrayObject> bound(ArrayObject_New());
    bound->setPath("C:\\GAME\\EDIT.DAT");
    EXPECT_EQ(Elements(bound.get()), "4 5");
    EXPECT_EQ(bound->stateValueMode(3, state), 1);
    c.change(bound.get());
    EXPECT_FALSE(bound->purgeable());
    EXPECT_EQ(bound->stateValueMode(3, state), 0);
    ASSERT_TRUE(enginetest::PurgeCacheNow());
    EXPECT_EQ(Elements(bound.get()), c.elements);
    EXPECT_EQ(file("EDIT.DAT"), before);
    ASSERT_TRUE(DataFile_Save(bound.get(), nullptr)) << Engine_currentMessage;
    EXPECT_TRUE(bound->purgeable());
    ASSERT_TRUE(enginetest::PurgeCacheNow());
    // read again from what the save wrote
    EXPECT_EQ(Elements(bound.get()), c.elements);
    RefPtr<ArrayObject> back(ArrayObject_New());
    ASSERT_TRUE(DataFile_Load(back.get(), "C:\\GAME\\EDIT.DAT")) << Engine_currentMessage;
    EXPECT_EQ(Elements(back.get()), c.elements);
  }
}

// Saving under a new name that cannot be written leaves the array bound to
// that name with its contents kept: a purge does not read the new file (it
// has nothing) in their place.
TEST_F(DataFilesTest, AFailedSaveUnderANewNameKeepsTheContents) {
  Arrays_resetSettingForTesting();
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* v : {"+4", "+5"}) Apply(a.get(), v);
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\FIRST.DAT"));
  EXPECT_TRUE(a->purgeable());
  EXPECT_FALSE(DataFile_Save(a.get(), "C:\\NOWHERE\\SECOND.DAT"));
  EXPECT_EQ(a->path(), "C:\\NOWHERE\\SECOND.DAT");
  EXPECT_FALSE(a->purgeable());
  ASSERT_TRUE(enginetest::PurgeCacheNow());
  Engine_clearCurrentMessage();
  EXPECT_EQ(Elements(a.get()), "4 5");
  EXPECT_EQ(Engine_currentMessage, nullptr);
}

// An element a script holds (the variable a loop walks with) stays the
// array's element when the cache purges the array and something reads it
// again before the script goes on: a value put into it reaches the array
// and the file, and the walk goes on to the next element. An element the
// file no longer has is let go.
TEST_F(DataFilesTest, AHeldElementStaysInItsArrayWhenTheArrayIsReadAgain) {
  Arrays_resetSettingForTesting();
  RefPtr<ArrayObject> a(ArrayObject_New());
  for (const char* v : {"+4", "+5", "+6"}) Apply(a.get(), v);
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\HELD.DAT"));
  RefPtr<ArrayObject> bound(ArrayObject_New());
  bound->setPath("C:\\GAME\\HELD.DAT");
  RefPtr<Entry> second(bound->entryAt(2));
  ASSERT_TRUE(second);
  ASSERT_TRUE(bound->purgeable());
  ASSERT_TRUE(enginetest::PurgeCacheNow());
  EXPECT_EQ(Elements(bound.get()), "4 5 6");  // read again
  RefPtr<Entry> third(second->handler()->nextEntry(second.get()));
  ASSERT_TRUE(third) << "the walk ended early";
  EXPECT_EQ(bound->indexOf(third.get()), 3);
  RefPtr<Thing> seven(NumberValue_NewInteger(7));
  ASSERT_TRUE(Entry_Assign(second.get(), seven.get()));
  EXPECT_EQ(Elements(bound.get()), "4 7 6");
  ASSERT_TRUE(DataFile_Save(bound.get(), nullptr)) << Engine_currentMessage;
  RefPtr<ArrayObject> back(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(back.get(), "C:\\GAME\\HELD.DAT")) << Engine_currentMessage;
  EXPECT_EQ(Elements(back.get()), "4 7 6");

  // the file loses its third element behind the array
  RefPtr<ArrayObject> shorter(ArrayObject_New());
  for (const char* v : {"+4", "+5"}) Apply(shorter.get(), v);
  ASSERT_TRUE(DataFile_Save(shorter.get(), "C:\\GAME\\HELD.DAT"));
  ASSERT_TRUE(bound->purgeable());
  ASSERT_TRUE(enginetest::PurgeCacheNow());
  EXPECT_EQ(Elements(bound.get()), "4 5");
  EXPECT_EQ(bound->indexOf(third.get()), 0);
  EXPECT_EQ(third->container(), nullptr);
  EXPECT_EQ(bound->indexOf(second.get()), 2);
}

// Equality reads a bound array that was not read yet, on either side.
TEST_F(DataFilesTest, EqualityReadsBoundArraysOnEitherSide) {
  RefPtr<ArrayObject> saved(ArrayObject_New());
  for (const char* v : {"+4", "+5"}) Apply(saved.get(), v);
  ASSERT_TRUE(DataFile_Save(saved.get(), "C:\\GAME\\SAME.DAT"));
  struct Case {
    Strings plain;
    bool same;
  };
  const Case cases[] = {{{"+4", "+5"}, true}, {{"+4"}, false}, {{}, false}, {{"+4", "+5.5"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.plain));
    RefPtr<ArrayObject> plain(ArrayObject_New());
    for (const std::string& v : c.plain) Apply(plain.get(), v);
    for (const bool boundAsks : {false, true}) {
      RefPtr<ArrayObject> bound(ArrayObject_New());
      bound->setPath("C:\\GAME\\SAME.DAT");
      EXPECT_EQ(boundAsks ? bound->sameValue(plain.get()) : plain->sameValue(bound.get()), c.same)
          << (boundAsks ? "the bound array asks" : "the plain array asks");
    }
  }
}

TEST_F(DataFilesTest, WithRemoveArraysNoBoundArraysStayInMemory) {
  enginetest::Settings()["RemoveArrays"] = "no";
  Arrays_resetSettingForTesting();
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+1");
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\KEEP.DAT"));
  RefPtr<ArrayObject> bound(ArrayObject_New());
  bound->setPath("C:\\GAME\\KEEP.DAT");
  EXPECT_EQ(Elements(bound.get()), "1");
  EXPECT_FALSE(bound->purgeable());
  EXPECT_FALSE(a->purgeable());
  Arrays_resetSettingForTesting();
}

// A data file named by a relative path lies in the program's folder, as
// every relative engine path starts from the home directory.
TEST_F(DataFilesTest, RelativeNamesLieInTheProgramsFolder) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+5");
  ASSERT_TRUE(DataFile_Save(a.get(), "REL.DAT")) << Engine_currentMessage;
  EXPECT_TRUE(std::filesystem::exists(enginetest::DriveC() / "GAME" / "REL.DAT"));
  EXPECT_FALSE(std::filesystem::exists(enginetest::DriveC() / "REL.DAT"));
  RefPtr<ArrayObject> back(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(back.get(), "rel.dat")) << Engine_currentMessage;
  EXPECT_EQ(Elements(back.get()), "5");
}

TEST_F(DataFilesTest, AFailedSaveKeepsTheOldFileAndDoesNotMarkTheArrayRead) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+1");
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\KEEP.DAT"));
  const std::string before = file("KEEP.DAT");
  // the file is marked read-only
  ::chmod((enginetest::DriveC() / "GAME" / "KEEP.DAT").c_str(), 0444);
  RefPtr<ArrayObject> b(ArrayObject_New());
  Apply(b.get(), "+2");
  EXPECT_FALSE(DataFile_Save(b.get(), "C:\\GAME\\KEEP.DAT"));
  EXPECT_STREQ(Engine_currentMessage, "Couldn't save data to file");
  // the report names the file, also as this machine names it, and why
  const std::string detail = Engine_currentMessageDetail();
  EXPECT_EQ(detail.rfind(
                "C:\\GAME\\KEEP.DAT -- " + (enginetest::DriveC() / "GAME" / "KEEP.DAT").string() + ": ", 0),
            0u)
      << detail;
  EXPECT_FALSE(b->loaded());
  EXPECT_EQ(file("KEEP.DAT"), before);
}

// A program's folder may hold a link at a name beside the file, a link or a
// pipe in the file's place, or run out of room: the save never writes
// outside the drive, never waits, and never loses the file it replaces.
TEST_F(DataFilesTest, SavesNeverLeaveTheDriveNorWaitNorLoseTheOldFile) {
  testkit::TempDir outside;
  const std::filesystem::path game = enginetest::DriveC() / "GAME";
  RefPtr<ArrayObject> a(ArrayObject_New());
  Apply(a.get(), "+1");
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\SAVE.DAT"));
  std::filesystem::create_symlink(outside.Path() / "stolen.dat", game / "SAVE.DAT.new");
  std::filesystem::create_symlink(outside.Path() / "made.dat", game / "EVIL.DAT");
  ASSERT_EQ(::mkfifo((game / "PIPE.DAT").c_str(), 0600), 0);
  const auto names = testkit::FolderNames(game);

  RefPtr<ArrayObject> b(ArrayObject_New());
  Apply(b.get(), "+2");
  ASSERT_TRUE(DataFile_Save(b.get(), "C:\\GAME\\SAVE.DAT")) << Engine_currentMessage;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(game / "SAVE.DAT")));
  const std::string saved = file("SAVE.DAT");
  RefPtr<ArrayObject> back(ArrayObject_New());
  ASSERT_TRUE(DataFile_Load(back.get(), "C:\\GAME\\SAVE.DAT")) << Engine_currentMessage;
  EXPECT_EQ(Elements(back.get()), "2");

  {
    const testkit::FileSizeLimit full(16);  // less than the header and tables
    EXPECT_FALSE(DataFile_Save(a.get(), "C:\\GAME\\SAVE.DAT"));
  }
  EXPECT_STREQ(Engine_currentMessage, "Error writing data to file");
  EXPECT_EQ(file("SAVE.DAT"), saved);

  const std::string pipe = (game / "PIPE.DAT").string();
  for (const auto& [path, why] :
       {std::pair<std::string, std::string>{"C:\\GAME\\EVIL.DAT", "no drive of this machine holds it"},
        {"C:\\GAME\\PIPE.DAT", pipe + ": it is not a plain file"}}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(DataFile_Save(b.get(), path.c_str()));
    EXPECT_STREQ(Engine_currentMessage, "Couldn't save data to file");
    EXPECT_EQ(Engine_currentMessageDetail(), path + " -- " + why);
    RefPtr<ArrayObject> none(ArrayObject_New());
    EXPECT_FALSE(DataFile_Load(none.get(), path.c_str()));
    EXPECT_EQ(std::string(Engine_currentMessage), std::string("Can't open file: ") + path);
  }
  EXPECT_EQ(testkit::FolderNames(outside.Path()), std::set<std::string>{});
  EXPECT_EQ(testkit::FolderNames(game), names) << "nothing left beside the files";
}

// A save killed at any moment leaves the file as one whole save: the one
// before or the one it was making.
TEST_F(DataFilesTest, AKilledSaveLeavesOneWholeSave) {
  RefPtr<ArrayObject> a(ArrayObject_New());
  RefPtr<ArrayObject> b(ArrayObject_New());
  for (int i = 0; i < 20000; ++i) Apply(a.get(), "+1");
  for (int i = 0; i < 7000; ++i) Apply(b.get(), "+2");
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\A.DAT"));
  ASSERT_TRUE(DataFile_Save(b.get(), "C:\\GAME\\B.DAT"));
  const std::set<std::string> whole = {file("A.DAT"), file("B.DAT")};
  ASSERT_TRUE(DataFile_Save(a.get(), "C:\\GAME\\KILLED.DAT"));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int k = 0; k < 100000; ++k) {
        DataFile_Save((k % 2) ? b.get() : a.get(), "C:\\GAME\\KILLED.DAT");
        if (k == 0 && ::write(ready[1], "s", 1) != 1) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);  // the child has saved once and goes on saving
    ::close(ready[0]);
    // a different moment of a save each round
    const timespec pause{0, 150000L * round};
    ::nanosleep(&pause, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(whole.count(file("KILLED.DAT")), 1u);
  }
  RefPtr<ArrayObject> back(ArrayObject_New());
  EXPECT_TRUE(DataFile_Load(back.get(), "C:\\GAME\\KILLED.DAT")) << Engine_currentMessage;
}

TEST_F(DataFilesTest, ScriptsSaveAndLoadThroughDataFileValues) {
  RefPtr<Thing> d(new DataFileValue("C:\\GAME\\V.DAT"));
  std::ostringstream s;
  d->describe(s, 0);
  EXPECT_EQ(s.str(), "DataFile: C:\\GAME\\V.DAT\n ");
  RefPtr<Thing> same(d->copy());
  EXPECT_TRUE(dynamic_cast<ThingValue*>(d.get())->sameValue(same.get()));
}

}  // namespace
