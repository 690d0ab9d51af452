// Values inside values, from compiled programs: a write to a part of a
// value (a coordinate's x, an element of an array, an element of an array
// inside an array) reaches every level that holds it, each reading of a
// property is a value of its own, and arrays find their elements by type.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/runtime/angles.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/datafiles.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/tests/values_support.h"
#include "engine/runtime/timevalue.h"
#include "testkit/engine_run.h"

namespace {

using Strings = std::vector<std::string>;

constexpr RegRow kSampleRows[] = {{RegKind::kNative, "Test_Sample", 1},
                                  testkit::NativeRow("Loops_RepeatWithEach")};
const RegGroup kCoreGroups[] = {{"core", testkit::CoreItemRows()}, {"levels test", kSampleRows}};

// A live value of each class that has built-in properties, by its class
// name; "Test_Sample" k pushes a new one of the k-th.
struct Sample {
  const char* className;
  std::function<Thing*()> make;
};
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> kSamples = {
      {"NumberValue", [] { return NumberValue_NewInteger(7); }},
      {"ShortNumberValue", [] { return new ShortNumberValue(); }},
      {"AngleValue", [] { return new AngleValue(0.5); }},
      {"DirectionValue", [] { return new DirectionValue(0x2000); }},
      // 1 March 1971 (a day in the middle of the year in every zone)
      {"TimeValue", [] { return new TimeValue(36000000, 250); }},
      {"Coordinate2D", [] { return Coordinate2D_New(3 * 256, 4 * 256); }},
      {"Coordinate3D", [] { return new Coordinate3D(3 * 256, 4 * 256, 5 * 256); }},
      {"ArrayObject", [] { return ArrayObject_New(); }},
      {"DataFile", [] { return new DataFileValue("C:\\GAME\\X.DAT"); }},
  };
  return kSamples;
}

std::uint8_t PushSample(ExecutionContext* c) {
  const auto k = static_cast<std::size_t>(c->reader().readWord());
  RefPtr<Thing> v(Samples().at(k).make());
  v->setType(EngineTypes_find(Samples().at(k).className));
  return ValueStack_PushObject(v.get());
}

class LevelsTest : public enginetest::ValuesRunTest {
 protected:
  LevelsTest() : ValuesRunTest(kCoreGroups, testkit::CoreItemParents()) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    Natives_add("Test_Sample", &PushSample);
  }
  // The code word of a category of a class.
  std::string type(const char* cls) { return "#" + std::to_string(program_.Type(cls) & 0x7FFF); }
  // Each case in a fresh program and runtime: what "show" and "print" saw,
  // or the script error that ended it.
  struct Case {
    std::string code;
    Strings seen;
    std::string error = {};
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      TearDown();
      SetUp();
      if (c.error.empty()) {
        EXPECT_EQ(run(c.code), c.seen);
      } else {
        EXPECT_EQ(runToError(c.code), c.error);
      }
    }
  }
};

TEST_F(LevelsTest, AWriteToAPartReachesEveryLevelThatHoldsIt) {
  const std::string c2 = type("Coordinate2D");
  const std::string arr = type("ArrayObject");
  // an array holding (1,2), and one holding that array
  const std::string pair = "ArrayObject_PushNew #0 =a 1 2 Coordinate2D_FromPair @a Items_AddLast ";
  const std::string nested =
      pair + "ArrayObject_PushNew #0 =o @a @o Items_AddLast @o ArrayObject_CopyOf #0 =n ";
  const std::string one = "an ArrayObject of {\n    7,2 \n} ";
  check({
      // the element's coordinate, then its x
      {pair + "@a Vars_FindIn " + c2 +
           " Vars_FindIn #65308 7 Items_Put @a print @a ArrayObject_CopyOf #0 print",
       {one, one}},
      // changed in place: 10 mm more is one pixel more
      {pair + "@a Vars_FindIn " + c2 +
           " Vars_FindIn #65308 10 DistanceValue_Millimetres Quantity_AddTo @a ArrayObject_CopyOf #0 print",
       {"an ArrayObject of {\n    2,2 \n} "}},
      // through the outer array of a copy (its inner array made from bytes)
      {nested + "@n Vars_FindIn " + arr + " Vars_FindIn " + c2 +
           " Vars_FindIn #65308 7 Items_Put @n ArrayObject_CopyOf #0 print",
       {"an ArrayObject of {\n    an ArrayObject of {\n        7,2 \n    } \n} "}},
      // a whole coordinate put into an element of the inner array
      {nested + "@n Vars_FindIn " + arr + " Vars_FindIn " + c2 +
           " 5 6 Coordinate2D_FromPair Items_Put @n ArrayObject_CopyOf #0 print",
       {"an ArrayObject of {\n    an ArrayObject of {\n        5,6 \n    } \n} "}},
      // two elements of the inner array swapped
      {nested + "3 4 Coordinate2D_FromPair @n Vars_FindIn " + arr + " Items_AddLast @n Vars_FindIn " + arr +
           " Vars_FindIn " + c2 + " @n Vars_FindIn " + arr + " Categories_Ordinal2 " + c2 +
           " Vars_FindIn #0 Items_Swap @n ArrayObject_CopyOf #0 print",
       {"an ArrayObject of {\n    an ArrayObject of {\n        3,4 \n        1,2 \n    } \n} "}},
      // a coordinate's x must still be a number or distance
      {pair + "@a Vars_FindIn " + c2 + " Vars_FindIn #65308 DirectionValue_North Items_Put",
       {},
       "must be a number or distance"},
  });
}

TEST_F(LevelsTest, AFieldWrittenThroughItsPropertyCarriesOnce) {
  // day 32 of January is the first of February
  check({
      {"TimeValue_PushNow =t @t Vars_FindIn #65411 1 Items_Put @t Vars_FindIn #65490 32 Items_Put "
       "@t Vars_FindIn #65411 show @t Vars_FindIn #65490 show",
       {"NumberValue I 2", "NumberValue I 1"}},
      {"TimeValue_PushNow =t @t Vars_FindIn #65411 1 Items_Put @t Vars_FindIn #65490 31 Items_Put "
       "@t Vars_FindIn #65490 1 Quantity_AddTo @t Vars_FindIn #65411 show @t Vars_FindIn #65490 show",
       {"NumberValue I 2", "NumberValue I 1"}},
  });
}

TEST_F(LevelsTest, EachReadingKeepsWhatItRead) {
  // c is (1,2); x is read, c moved by (3,0), x read again
  const std::string c = "1 2 Coordinate2D_FromPair =c ";
  const std::string move = "@c 3 0 Coordinate2D_FromPair Coordinate2D_AddTo ";
  check({
      {c + "@c Vars_FindIn #65308 " + move + "@c Vars_FindIn #65308 Values_Equal show",
       {"ConditionValue false"}},
      // a reading bound to a variable keeps its value across later reads
      {c + "@c Vars_FindIn #65308 =x " + move + "@c Vars_FindIn #65308 show @x show",
       {"DistanceValue R 40", "DistanceValue R 10"}},
      // a write through an earlier reading, after a second read, reaches c
      {c + "@c Vars_FindIn #65308 =x @c Vars_FindIn #65308 show @x 5 Items_Put @c print",
       {"DistanceValue R 10", "5,2 "}},
      // a time's field, read before and after the month changed
      {"TimeValue_PushNow =t @t Vars_FindIn #65411 1 Items_Put @t Vars_FindIn #65411 =m "
       "@t Vars_FindIn #65411 3 Items_Put @m show @t Vars_FindIn #65411 show",
       {"NumberValue I 1", "NumberValue I 3"}},
  });
}

// Reaching every element of an array keeps nothing behind that nothing
// holds: a walk over more numbers than the pool could keep entries for
// ends, and an element that a reading still holds is kept and written.
TEST_F(LevelsTest, ArraysLetGoOfTheElementsNobodyHolds) {
  const std::string num = type("NumberValue");
  const std::string c2 = type("Coordinate2D");
  constexpr int kNumbers = 8000;
  std::string walk = "ArrayObject_PushNew #0 =a ";
  for (int i = 1; i <= kNumbers; ++i) walk += std::to_string(i) + " @a Items_AddLast ";
  for (int i = 1; i <= kNumbers; ++i)
    walk += "@a " + std::to_string(i) + " Categories_OrdinalFirst " + num + " Vars_FindIn #0 Vars_Keep ";
  walk += "@a " + std::to_string(kNumbers) + " Categories_OrdinalFirst " + num + " Vars_FindIn #0 show";
  std::string held = "ArrayObject_PushNew #0 =a ";
  for (int i = 1; i <= 60; ++i) held += std::to_string(i) + " 1 Coordinate2D_FromPair @a Items_AddLast ";
  held += "@a Vars_FindIn " + c2 + " Vars_FindIn #65308 =x ";
  for (int i = 2; i <= 60; ++i)
    held += "@a " + std::to_string(i) + " Categories_OrdinalFirst " + c2 + " Vars_FindIn #0 Vars_Keep ";
  held += "@x 9 Items_Put @a ArrayObject_CopyOf #0 Vars_FindIn " + c2 + " print";
  // (the programs are too long to show in a trace)
  EXPECT_EQ(run(walk), Strings({"NumberValue I " + std::to_string(kNumbers)}));
  TearDown();
  SetUp();
  EXPECT_EQ(run(held), Strings({"9,1 "}));
}

// A loop over an array keeps the element it is at while its body reaches
// every element of the same array, and a reading held across that walk
// still writes its element.
TEST_F(LevelsTest, ALoopsElementOutlivesAWalkOverItsArray) {
  const std::string num = type("NumberValue");
  constexpr int kCount = 70;
  std::string fill = "ArrayObject_PushNew #0 =a ";
  for (int i = 1; i <= kCount; ++i) fill += std::to_string(i) + " @a Items_AddLast ";
  std::string walk;
  for (int i = 1; i < kCount; ++i)
    walk += "@a " + std::to_string(i) + " Categories_OrdinalFirst " + num + " Vars_FindIn #0 Vars_Keep ";
  testkit::Script loop = words(fill + "@a");
  loop.Cmd("Loops_RepeatWithEach")
      .Word(std::uint16_t(program_.Type("NumberValue")))
      .Id(program_.Name("n"))
      .Block(words(walk + "@n 1 Quantity_AddTo"));
  loop.Append(words("@a Vars_FindIn " + num + " show @a " + std::to_string(kCount) +
                    " Categories_OrdinalFirst " + num + " Vars_FindIn #0 show"));
  EXPECT_EQ(run(loop), Strings({"NumberValue I 2", "NumberValue I " + std::to_string(kCount + 1)}));
  // an element bound to a variable, the array shrinking before it between walks
  TearDown();
  SetUp();
  EXPECT_EQ(
      run(fill + "@a 40 Categories_OrdinalFirst " + num + " Vars_FindIn #0 =e " + walk + "@a Vars_FindIn " +
          num + " Items_Remove " + walk + "@e 99 Items_Put @a 39 Categories_OrdinalFirst " + num +
          " Vars_FindIn #0 show @a Items_Count " + num + " show"),
      Strings({"NumberValue I 99", "NumberValue I " + std::to_string(kCount - 1)}));
}

TEST_F(LevelsTest, AHomogeneousArrayMatchesItsOwnTypeCategory) {
  const std::string num = type("NumberValue");
  const std::string numbers =
      "ArrayObject_PushNew #0 =a 3 @a Items_AddLast 4 @a Items_AddLast 5 @a Items_AddLast ";
  check({
      {numbers + "@a Items_Count " + num + " show", {"NumberValue I 3"}},
      {numbers + "@a Vars_FindIn " + num + " show", {"NumberValue I 3"}},
      {numbers + "@a Categories_Ordinal2 " + num + " Vars_FindIn #0 show", {"NumberValue I 4"}},
      {numbers + "@a Vars_ExistsIn " + num + " show", {"ConditionValue true"}},
      {numbers + "Categories_Ordinal2 " + num + " @a Vars_FindIn " + num + " Items_Next show",
       {"NumberValue I 5"}},
      {numbers + "Categories_Ordinal1 " + num + " @a Categories_Ordinal2 " + num +
           " Vars_FindIn #0 Items_Previous show",
       {"NumberValue I 3"}},
      // no element is a coordinate
      {numbers + "@a Items_Count " + type("Coordinate2D") + " show", {"NumberValue I 0"}},
      {numbers + "@a Vars_FindIn " + type("Coordinate2D"), {}, "No such variable"},
  });
}

// Every built-in property read afresh, of every value class the engine's
// tables register that has such properties: found by asking a live value
// of the class for each id, so that a new property joins by itself. Two
// readings of an unchanged value are equal and describe themselves; the
// reading written back whole leaves the value as it was, or is refused
// as constant; the same through an element of an array.
TEST_F(LevelsTest, EveryPropertyReadsAndWritesBackWhole) {
  struct Found {
    std::size_t sample;
    std::int16_t id;
    bool constant;
    bool quantity;
  };
  std::vector<Found> found;
  std::map<std::string, std::set<int>> ids;
  std::set<std::size_t> stored;  // the samples that arrays can hold
  run("");
  std::set<std::string> registered;
  for (const RegGroup& g : groups_)
    for (const RegRow& row : g.rows)
      if (row.kind == RegKind::kType) registered.insert(row.name);
  for (std::size_t k = 0; k < Samples().size(); ++k) {
    const Sample& sample = Samples()[k];
    ASSERT_TRUE(registered.count(sample.className)) << sample.className;
    RefPtr<Thing> v(sample.make());
    v->setType(EngineTypes_find(sample.className));
    for (int id = -1; id >= -400; --id) {
      Entry* e = v->getBuiltinProperty(std::int16_t(id));
      if (!e || !e->readFresh()) continue;
      found.push_back({k, std::int16_t(id), e->routine() == &Builtins_ConstantRoutine,
                       e->value() && e->value()->asQuantity() != nullptr});
      ids[sample.className].insert(id);
    }
    std::vector<std::uint8_t> bytes;
    if (Arrays_ByteFormOf(v.get(), &bytes)) stored.insert(k);
  }
  // the properties each class is known to have are all found
  const std::map<std::string, std::set<int>> known = {
      {"Coordinate2D", {-228, -231}}, {"Coordinate3D", {-228, -231, -235}},
      {"DirectionValue", {-84, -85}}, {"TimeValue", {-233, -125, -47, -48, -46, -89, -122, -169, -121}},
      {"ShortNumberValue", {-217}},   {"ArrayObject", {-44}},
  };
  for (const auto& [cls, want] : known)
    for (int id : want) EXPECT_TRUE(ids[cls].count(id)) << cls << " " << id;

  for (const Found& f : found) {
    const Sample& sample = Samples()[f.sample];
    SCOPED_TRACE(std::string(sample.className) + " " + std::to_string(f.id));
    const std::string make = "Test_Sample #" + std::to_string(f.sample) + " ";
    const std::string id = " Vars_FindIn #" + std::to_string(std::uint16_t(f.id)) + " ";
    TearDown();
    SetUp();
    const Strings read = run(make + "=v @v" + id + "=r @v" + id + "@r Values_Equal show @r print");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], "ConditionValue true");
    EXPECT_NE(read[1], "");
    // the reading written back whole
    const std::string back = make + "=v @v" + id + "@v" + id + "Items_Put @v " + make + "Values_Equal show";
    TearDown();
    SetUp();
    if (f.constant) {
      EXPECT_EQ(runToError(back), "Constant value, can't be changed");
      // what the engine gives back at such an end
      Kestrun_ReleaseAtFatalEnd();
    } else {
      EXPECT_EQ(run(back), Strings({"ConditionValue true"}));
    }
    // and through an element of an array, which keeps its bytes
    if (f.constant || !stored.count(f.sample)) continue;
    const std::string element = "@a Vars_FindIn " + type(sample.className) + id;
    TearDown();
    SetUp();
    EXPECT_EQ(run("ArrayObject_PushNew #0 =a " + make + "@a Items_AddLast ArrayObject_PushNew #0 =b " + make +
                  "@b Items_AddLast " + element + element + "Items_Put @a @b Values_Equal show"),
              Strings({"ConditionValue true"}));
    if (!f.quantity) continue;
    // a changed part (the reading doubled) written through the element
    // gives the array of the value changed on its own
    TearDown();
    SetUp();
    EXPECT_EQ(
        run("ArrayObject_PushNew #0 =a " + make + "@a Items_AddLast " + make + "=w @w" + id + "=r @r @r " +
            "Quantity_Add =d @w" + id + "@d Items_Put ArrayObject_PushNew #0 =b @w @b Items_AddLast " +
            element + "@d Items_Put @a @b Values_Equal show"),
        Strings({"ConditionValue true"}));
  }
}

}  // namespace
