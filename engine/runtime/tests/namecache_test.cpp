// Names found past the contexts (in the player, its containers and the
// system object's hooks) are remembered per name by the fast paths: every
// change that moves the answer must be seen at the next reading, whether it
// comes before the contexts, in the player, in a container or in the hooks,
// and a name met again from another context answers for that context.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/runtime/interp.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/tests/program_support.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"

namespace {

using enginetest::ProgramTest;
using Strings = std::vector<std::string>;

constexpr RegRow N(const char* name) { return testkit::NativeRow(name); }

// the first chain holds the conversions: none is needed
const RegRow kNatives[] = {N("Names_Convert"),     N("Names_Int"),        N("Names_Note"),
                           N("Names_Hooks"),       N("Names_Change"),     N("Loops_RepeatFromTo"),
                           N("Procedures_Define"), N("Procedures_Return")};
std::span<const RegGroup> Groups() {
  static testkit::RegTables tables;
  static const bool kMade = [] {
    tables.Group("script runtime", {testkit::FlowProgramClassRows(), kNatives});
    return true;
  }();
  (void)kMade;
  return tables.Groups();
}
// made on first use: the harness's maps are other files' globals
const std::map<std::string, std::string>& ClassParents() {
  static const std::map<std::string, std::string> kMap =
      testkit::Parents({testkit::ContextClassParents(), testkit::FlowClassParents()});
  return kMap;
}

// What the natives share with the test.
struct World {
  Strings noted;
  std::int16_t x = 0;  // the name under test
  std::int16_t y = 0;  // another name
  int step = 0;        // changes made so far
  std::function<void(ExecutionContext*, int)> change;
  ::Kept<Thing> box;   // a container that holds x = 7
  ::Kept<Entry> held;  // an entry the change placed, for its undoing
};
World& W() {
  static World w;
  return w;
}

RefPtr<Thing> Int(std::int32_t v) { return RefPtr<Thing>(NumberValue_NewInteger(v)); }

std::uint8_t PushInt(ExecutionContext* c) {
  RefPtr<Thing> n(Int(c->reader().readInt32()));
  return ValueStack_PushObject(n.get());
}
std::uint8_t Note(ExecutionContext* c) {
  auto* q = dynamic_cast<Quantity*>(ValueStack_At(0)->value());
  W().noted.push_back(q ? std::to_string(q->integer()) : "not a number");
  return c->returnNothingPop1();
}
// The hooks x = 9, then x = 1 (the later one answers).
std::uint8_t Hooks(ExecutionContext* c) {
  System_AddHook(W().x, Int(9).get(), &Builtins_EmptyRoutine);
  System_AddHook(W().x, Int(1).get(), &Builtins_EmptyRoutine);
  return c->returnNothing();
}
std::uint8_t NoConversion(ExecutionContext* c) { return c->returnNothing(); }
std::uint8_t Change(ExecutionContext* c) {
  W().change(c, ++W().step);
  return c->returnNothing();
}

// An entry of x = v.
RefPtr<Entry> EntryOfX(std::int32_t v) { return RefPtr<Entry>(new Entry(Int(v).get(), W().x)); }

// `thing` placed into the box (first change) and taken out again (second).
void IntoTheBoxAndOut(Thing* thing, int step) {
  if (step == 1) {
    W().box = RefPtr<Thing>(new Thing(nullptr));
    W().box->appendEntry(EntryOfX(7).get());
    W().held = Entry_Of(thing);
    ASSERT_EQ(W().held->container(), nullptr);
    W().box->appendEntry(W().held.get());
  } else {
    W().held->detach();
  }
}

struct Case {
  const char* what;
  std::function<void(ExecutionContext*, int)> change;
  Strings noted;  // x read before the changes and after each of two
};

const Case kCases[] = {
    {"a hook installed after the name was found",
     [](ExecutionContext*, int step) {
       if (step == 1) System_AddHook(W().x, Int(2).get(), &Builtins_EmptyRoutine);
     },
     {"1", "2", "2"}},
    {"an entry made in the running context, then taken out",
     [](ExecutionContext* c, int step) {
       if (step == 1) {
         W().held = EntryOfX(3);
         c->appendEntry(W().held.get());
       } else {
         W().held->detach();
       }
     },
     {"1", "3", "1"}},
    {"a binding made in the running context",
     [](ExecutionContext* c, int step) {
       if (step == 1) c->bindName(W().x, Int(4).get());
     },
     {"1", "4", "4"}},
    {"a built-in property given to the player",
     [](ExecutionContext* c, int step) {
       if (step == 1) Builtins_AddProperty(W().x, Int(5).get(), c->player(), &Builtins_EmptyRoutine);
     },
     {"1", "5", "5"}},
    {"an entry given to the player, then taken out",
     [](ExecutionContext* c, int step) {
       if (step == 1) {
         W().held = EntryOfX(6);
         c->player()->appendEntry(W().held.get());
       } else {
         W().held->detach();
       }
     },
     {"1", "6", "1"}},
    {"an entry given to the player, then renamed",
     [](ExecutionContext* c, int step) {
       if (step == 1) {
         W().held = EntryOfX(6);
         c->player()->appendEntry(W().held.get());
       } else {
         W().held->setName(W().y);
       }
     },
     {"1", "6", "1"}},
    {"the answering hook renamed, then the other",
     [](ExecutionContext*, int step) {
       Entry* hook = System_object()->builtins();
       if (step == 2) hook = hook->next();
       hook->setName(W().y);
       if (step == 2) System_AddHook(W().x, Int(8).get(), &Builtins_EmptyRoutine);
     },
     {"1", "9", "8"}},
    {"the player placed in a container that holds the name",
     [](ExecutionContext* c, int step) { IntoTheBoxAndOut(c->player(), step); },
     {"1", "7", "1"}},
    {"the running context placed in a container that holds the name",
     [](ExecutionContext* c, int step) { IntoTheBoxAndOut(c, step); },
     {"1", "7", "1"}},
};

class NameCacheTest : public ProgramTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    EngineFast_setEnabled(GetParam());
    W() = World{};
    W().x = program_.Name("x");
    W().y = program_.Name("y");
    Natives_add("Names_Convert", &NoConversion);
    Natives_add("Names_Int", &PushInt);
    Natives_add("Names_Note", &Note);
    Natives_add("Names_Hooks", &Hooks);
    Natives_add("Names_Change", &Change);
  }
  void TearDown() override {
    W() = World{};
    EngineFast_setEnabled(true);
    ProgramTest::TearDown();
  }
  testkit::Script script() { return testkit::Script(program_); }
  testkit::Script readX() { return std::move(script().Name("x").Cmd("Names_Note")); }
  testkit::Script num(std::int32_t v) { return std::move(script().Cmd("Names_Int").Int32(v)); }

  testkit::EngineProgram program_{Groups(),
                                  ClassParents(),
                                  {{"Names_Convert", {{"Item", "Player"}}},
                                   {"Names_Note", {{"Thing"}}},
                                   {"Loops_RepeatFromTo", {{"NumberValue", "NumberValue"}}}}};
};

TEST_P(NameCacheTest, EveryChangeThatMovesTheAnswerIsSeenAtTheNextReading) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    W().noted.clear();
    W().step = 0;
    W().change = c.change;
    testkit::Script code = script();
    code.Cmd("Names_Hooks").Append(readX()).Append(readX());
    code.Cmd("Names_Change").Append(readX()).Cmd("Names_Change").Append(readX());
    EXPECT_EQ(runProgram(program_, Groups(), code), "");
    // the first two readings agree (the second may be remembered)
    EXPECT_EQ(W().noted, (Strings{c.noted[0], c.noted[0], c.noted[1], c.noted[2]}));
    W().held.release();
    TearDown();
    SetUp();
  }
}

// The same name read in the main context, in a procedure whose parameter
// is named by it, in a procedure that does not bind it, and in the turns of
// a loop whose second turn installs a hook over the first.
TEST_P(NameCacheTest, ANameMetAgainFromAnotherContextAnswersForThatContext) {
  W().change = [](ExecutionContext*, int step) {
    if (step == 1) System_AddHook(W().x, Int(2).get(), &Builtins_EmptyRoutine);
  };
  const std::uint16_t bound = program_.AddProcedure({"NumberValue"}, {"x"}, readX().Cmd("Procedures_Return"));
  const std::uint16_t free = program_.AddProcedure({}, {}, readX().Cmd("Procedures_Return"));
  testkit::Script code = script();
  code.Cmd("Names_Hooks").Cmd("Procedures_Define").Word(bound).Cmd("Procedures_Define").Word(free);
  code.Append(readX()).Append(num(5)).Word(bound).Append(readX()).Word(free);
  code.Append(num(1))
      .Append(num(2))
      .Cmd("Loops_RepeatFromTo")
      .Id(program_.Name("i"))
      .Block(script().Append(readX()).Cmd("Names_Change"));
  code.Append(readX()).Append(num(6)).Word(bound).Word(free);
  EXPECT_EQ(runProgram(program_, Groups(), code), "");
  EXPECT_EQ(W().noted, (Strings{"1", "5", "1", "1", "1", "2", "2", "6", "2"}));
}

INSTANTIATE_TEST_SUITE_P(FastAndPlain, NameCacheTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Fast" : "Plain"; });

}  // namespace
