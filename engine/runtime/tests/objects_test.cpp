// The object model, the ending routines of natives and the order of name
// resolution, on objects made by hand.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/tests/support.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/mainloop.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/players.h"
#include "engine/runtime/sysobject.h"

namespace {

// The runtime is reset while the foundation fixture is still up, so the order in TearDown matters:
// the base part goes last.
class ObjectsTest : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    Runtime_resetForTesting();
    EngineTest::TearDown();
  }
  // The returned reference is the sole owner of the new number. In a call such as number(1).get()
  // it ends with the full expression, so whatever receives the pointer must have taken its own
  // reference by then.
  static RefPtr<Thing> number(int n) { return RefPtr<Thing>(new NumberValue(n)); }
  // A null message reads as the empty string, because building a std::string from a null pointer
  // is undefined.
  static std::string message() { return Engine_currentMessage ? Engine_currentMessage : ""; }
};

// A refused operation is seen in two ways: the call returns false and the current message tells
// why. The message is cleared between groups so that a stale one can't satisfy a later check.
TEST_F(ObjectsTest, EntryHandlersRefuseWhatTheirPlaceDoesNotAllow) {
  RefPtr<Entry> loose(new Entry(number(1).get()));
  RefPtr<Entry> other(new Entry(number(2).get()));
  // Neither entry has been put in a list, so there is no place to insert beside. The second
  // refusal comes without a clear in between and must replace the first message.
  EXPECT_FALSE(Entry_InsertAfter(loose.get(), other.get()));
  EXPECT_EQ(message(), "AUANL1: Can't add after an unattached entry");
  EXPECT_FALSE(Entry_InsertBefore(loose.get(), other.get()));
  EXPECT_EQ(message(), "AUBNL2: Can't add before an unattached entry");
  Engine_clearCurrentMessage();

  RefPtr<Thing> owner(new Thing(nullptr));
  // The two properties differ in their routine: the empty one refuses an assignment, and the
  // constant one reports when told of a change.
  Builtins_AddProperty(-300, number(5).get(), owner.get(), &Builtins_EmptyRoutine);
  Builtins_AddProperty(-301, number(6).get(), owner.get(), &Builtins_ConstantRoutine);
  Entry* empty = owner->lookupProperty(-300);
  Entry* constant = owner->lookupProperty(-301);
  ASSERT_TRUE(empty && constant);
  EXPECT_FALSE(Entry_Assign(empty, number(7).get()));
  EXPECT_EQ(message(), "May not replace this property");
  EXPECT_EQ(static_cast<NumberValue*>(empty->value())->integer(), 5);
  Engine_clearCurrentMessage();
  // The old and the new value are the same object here, so the message depends on the notification
  // alone and not on a difference in value.
  Entry_NotifyChanged(constant, constant->value(), constant->value());
  EXPECT_EQ(message(), "Constant value, can't be changed");
  Engine_clearCurrentMessage();
  EXPECT_FALSE(constant->detach());
  EXPECT_EQ(message(), "AINL9: Can't detach a non-list entry");
  Engine_clearCurrentMessage();
}

TEST_F(ObjectsTest, StateValuesAreSetQueriedAndForgotten) {
  RefPtr<Thing> t(new Thing(nullptr));
  // Mode 3 reads. Before anything is stored it answers 2; afterwards it answers what mode 1, 0 or
  // 2 stored last. A stored 0 therefore reads as 0 and does not bring back the first answer of 2.
  EXPECT_EQ(t->stateValueMode(3, -50), 2);
  EXPECT_EQ(t->stateValueMode(1, -50), 1);
  EXPECT_EQ(t->stateValueMode(3, -50), 1);
  EXPECT_EQ(t->stateValueMode(0, -50), 0);
  EXPECT_EQ(t->stateValueMode(3, -50), 0);
  EXPECT_EQ(t->stateValueMode(2, -50), 2);
  EXPECT_EQ(t->stateValueMode(3, -50), 2);
  bool flag = false;
  EXPECT_EQ(StateValue_ApplyToFlag(1, &flag), 1);
  EXPECT_TRUE(flag);
  // Mode 2 answers -1 and leaves the raised flag as it is, which is why mode 3 still reads 1 from
  // it afterwards.
  EXPECT_EQ(StateValue_ApplyToFlag(2, &flag), -1);
  EXPECT_TRUE(flag);
  EXPECT_EQ(StateValue_ApplyToFlag(3, &flag), 1);
}

TEST_F(ObjectsTest, AnItemInOneListNeedsACopyOrALinkForAnother) {
  RefPtr<Thing> first(new Thing(nullptr)), second(new Thing(nullptr));
  RefPtr<Thing> item(new Item(nullptr));
  RefPtr<Entry> placed(new Entry(item.get(), -60));
  first->appendEntry(placed.get());
  EXPECT_EQ(first->findNamedEntry(-60), placed.get());
  EXPECT_EQ(item->owner(), placed.get());
  RefPtr<Entry> target(new Entry(nullptr, -61));
  second->appendEntry(target.get());
  // The item's owner is already an entry in the first list. Taking it into the second would give
  // it two owners, so the assignment fails and the owner must be unchanged.
  EXPECT_FALSE(Entry_Assign(target.get(), item.get()));
  EXPECT_EQ(message(), "SE3: Must specify 'a copy of' or 'a link to'");
  Engine_clearCurrentMessage();
  EXPECT_EQ(item->owner(), placed.get());
  // a free object moves into the entry
  RefPtr<Thing> free(new Item(nullptr));
  { RefPtr<Entry> e(Entry_Of(free.get())); }
  // Unlike the item above, this object lies in no list, so the assignment succeeds and the target
  // entry becomes its owner.
  EXPECT_TRUE(Entry_Assign(target.get(), free.get()));
  EXPECT_EQ(target->value(), free.get());
  EXPECT_EQ(free->owner(), target.get());
  // entries by count and name, forward and backward
  RefPtr<Entry> more(new Entry(number(3).get(), -60));
  first->appendEntry(more.get());
  // The first list is now placed, more, both named -60. A positive index counts from the front
  // among entries of that name, so 2 gives more. A negative one counts from the back, and name 0
  // matches any entry: -1 gives more, -2 gives placed.
  EXPECT_EQ(first->countEntries(-60, 0), 2);
  EXPECT_EQ(first->findEntry(2, -60, 0), more.get());
  EXPECT_EQ(first->findEntry(-1, 0, 0), more.get());
  EXPECT_EQ(first->findEntry(-2, 0, 0), placed.get());
  // Detaching takes the entry out of its list but does not empty it: the item still has it as
  // owner, while its container becomes null.
  EXPECT_TRUE(placed->detach());
  EXPECT_EQ(first->firstEntry(), more.get());
  EXPECT_EQ(item->owner(), placed.get());
  EXPECT_EQ(placed->container(), nullptr);
}

TEST_F(ObjectsTest, IdentityIsStableAndAThingWithoutEntriesDescribesShort) {
  RefPtr<Thing> t(new Thing(nullptr));
  Entry* a = t->lookupProperty(kIdentityNameId);
  Entry* b = t->lookupProperty(kIdentityNameId);
  ASSERT_TRUE(a);
  // Both lookups must give the very same entry, not two with equal values.
  EXPECT_EQ(a, b);
  EXPECT_EQ(Entry_Assign(a, number(1).get()), false);
  Engine_clearCurrentMessage();
  std::ostringstream out;
  t->describe(out, 0);
  EXPECT_EQ(out.str(), "thing ");
}

// A thing that holds itself: its description shows the inner one short and
// ends (the interpreter's fuzz corpus has a context that does the same).
TEST_F(ObjectsTest, ADescriptionOfAThingThatHoldsItselfEnds) {
  RefPtr<Thing> t(new Thing(nullptr));
  RefPtr<Entry> self(new Entry(t.get()));
  t->appendEntry(self.get());
  std::ostringstream out;
  Describe_Value(t.get(), out, 0);
  EXPECT_EQ(out.str(), "thing{\n    thing { ... } \n} ");
  // The thing and its entry refer to each other, so emptying the list is what breaks the cycle and
  // lets both be freed.
  t->removeAllEntries();

  // a chain deeper than any real structure is cut short too
  std::vector<RefPtr<Thing>> chain;
  // Builds 300 things, each holding the next: thing i goes into an entry of thing i - 1, and the
  // first has no holder.
  for (int i = 0; i < 300; ++i) {
    chain.emplace_back(new Thing(nullptr));
    if (i > 0) {
      RefPtr<Entry> next(new Entry(chain[std::size_t(i)].get()));
      chain[std::size_t(i) - 1]->appendEntry(next.get());
    }
  }
  std::ostringstream deep;
  Describe_Value(chain.front().get(), deep, 0);
  // No thing occurs twice in this chain, so the short form can come only from a limit on depth.
  // The test does not fix where that limit lies.
  EXPECT_NE(deep.str().find("thing { ... } "), std::string::npos);
}

// A started script player gives the ending routines a live stack.
class EndingsTest : public ObjectsTest {
 protected:
  // The player is started and its stack loaded before its current context is taken and made the
  // running one; the tests then use the global value stack directly.
  void SetUp() override {
    ObjectsTest::SetUp();
    RefPtr<CommandBlockContext> script(new CommandBlockContext(nullptr, nullptr));
    player_ = new ScriptPlayer(script.get());
    player_->start();
    player_->loadStack();
    context_ = player_->currentContext();
    Interp_setRunningContext(context_);
  }
  // Undoes SetUp in reverse: the running context is cleared before the player stops, so no global
  // pointer is left to a context that may go with it.
  void TearDown() override {
    Interp_setRunningContext(nullptr);
    context_ = nullptr;
    player_->stop();
    player_.release();
    ObjectsTest::TearDown();
  }
  RefPtr<ScriptPlayer> player_;
  // Borrowed from the player, with no reference of its own; valid only between SetUp and TearDown.
  ExecutionContext* context_ = nullptr;
};

// Each row starts from the same state: the stack holds a, b, c with c on top, 'it' is the old
// entry, and a is pending. returnAssigned, for example, leaves depth 1 with b as 'it', and
// returnAssignedPop1 removes one more, leaving depth 0 with a.
TEST_F(EndingsTest, EveryEndingRoutineTreatsItThePendingValueAndTheStackAsItSays) {
  struct Case {
    const char* name;
    std::function<std::uint8_t(ExecutionContext*, Thing*)> end;
    int depth;   // after, from 3
    char it;     // 'a'..'c' the entries, 'x' the given value, 'o' the old 'it', '-' none
    int answer;  // -1: not an ending
    bool pendingKept;
  };
  using C = ExecutionContext;
  const Case cases[] = {
      {"returnTop", [](C* c, Thing*) { return c->returnTop(); }, 2, 'c', 0, false},
      {"returnTopYield", [](C* c, Thing*) { return c->returnTopYield(); }, 2, 'c', 1, false},
      {"returnAssigned", [](C* c, Thing*) { return c->returnAssigned(); }, 1, 'b', 0, false},
      {"returnAssignedPop1", [](C* c, Thing*) { return c->returnAssignedPop1(); }, 0, 'a', 0, false},
      {"returnEntry", [](C* c, Thing* x) { return c->returnEntry(x->owner()); }, 3, 'x', 0, false},
      {"returnEntryYield", [](C* c, Thing* x) { return c->returnEntryYield(x->owner()); }, 3, 'x', 1, false},
      {"returnObjectPop1", [](C* c, Thing* x) { return c->returnObjectPop1(x->owner()); }, 2, 'x', 0, false},
      {"returnValuePop1", [](C* c, Thing* x) { return c->returnValuePop1(x); }, 2, 'x', 0, false},
      {"returnObjectPop2", [](C* c, Thing* x) { return c->returnObjectPop2(x); }, 1, 'x', 0, false},
      {"returnObjectPop3", [](C* c, Thing* x) { return c->returnObjectPop3(x); }, 0, 'x', 0, false},
      {"returnNothing", [](C* c, Thing*) { return c->returnNothing(); }, 3, '-', 0, false},
      {"returnNothingYield", [](C* c, Thing*) { return c->returnNothingYield(); }, 3, '-', 1, false},
      {"returnNothingPop1", [](C* c, Thing*) { return c->returnNothingPop1(); }, 2, '-', 0, false},
      {"returnNothingPop2", [](C* c, Thing*) { return c->returnNothingPop2(); }, 1, '-', 0, false},
      {"fetchIt, then returnTop",
       [](C* c, Thing*) {
         // Alone, returnTop would make c the new 'it', as in the first row. After fetchIt the old
         // one stays, though the top is still popped.
         c->fetchIt();
         return c->returnTop();
       },
       2, 'o', 0, false},
      {"ValueStack_PushObject", [](C*, Thing* x) { return ValueStack_PushObject(x); }, 4, 'o', 0, true},
      {"ValueStack_ReplaceTop", [](C*, Thing* x) { return ValueStack_ReplaceTop(x); }, 3, 'o', 0, false},
      {"ValueStack_DropAndReplaceTop", [](C*, Thing* x) { return ValueStack_DropAndReplaceTop(x); }, 2, 'o',
       0, false},
      {"ValueStack_Drop2AndReplaceTop", [](C*, Thing* x) { return ValueStack_Drop2AndReplaceTop(x); }, 1, 'o',
       0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RefPtr<Thing> a = number(1), b = number(2), c = number(3), x = number(9), old = number(7);
    // The objects are new for each row, and the references to their entries outlive the pops, so
    // the pointers compared below remain valid.
    RefPtr<Entry> ea(Entry_Of(a.get())), eb(Entry_Of(b.get())), ec(Entry_Of(c.get()));
    RefPtr<Entry> ex(Entry_Of(x.get())), eo(Entry_Of(old.get()));
    ValueStack_PushEntry(ea.get());
    ValueStack_PushEntry(eb.get());
    ValueStack_PushEntry(ec.get());
    context_->setIt(eo.get());
    context_->setPending(ea.get());
    EXPECT_EQ(int(k.end(context_, x.get())), k.answer);
    EXPECT_EQ(ValueStack_depth(), k.depth);
    Entry* want = nullptr;
    switch (k.it) {
      case 'a':
        want = ea.get();
        break;
      case 'b':
        want = eb.get();
        break;
      case 'c':
        want = ec.get();
        break;
      case 'x':
        want = ex.get();
        break;
      case 'o':
        want = eo.get();
        break;
      default:
        break;
    }
    // Entries are compared by address, so an equal number held in another entry would not pass.
    EXPECT_EQ(context_->it(), want);
    EXPECT_EQ(context_->pending() != nullptr, k.pendingKept);
    EXPECT_FALSE(context_->keepIt());
    // the stack endings leave the given value on top
    if (std::string(k.name).rfind("ValueStack_", 0) == 0) {
      // This check is chosen by the row's name, so a stack routine listed without the ValueStack_
      // prefix would skip it unnoticed.
      EXPECT_EQ(ValueStack_At(0), ex.get());
    }
    while (ValueStack_depth() > 0) ValueStack_Drop();
    // The context is shared by all rows. Whatever a row left in it is dropped here, before that
    // row's entries go out of scope.
    context_->setIt(nullptr);
    context_->setPending(nullptr);
  }
}

// Several names are given in two places with different numbers, so the number found tells which
// place answered first.
TEST_F(EndingsTest, NamesResolveInTheirOrder) {
  // x: the running context; it has a scope; y: a context without one,
  // inside a thing's entry, run by the player
  const std::int16_t a = -300, b = -301, c = -302, d = -303, e = -304, f = -305;
  RefPtr<Thing> sys = number(6);
  System_AddHook(f, sys.get(), &Builtins_ConstantRoutine);
  // The same name is given to the player below with the value 5. Finding 5 and not 66 shows that
  // the player comes before the system object's hooks.
  System_AddHook(e, number(66).get(), &Builtins_ConstantRoutine);

  RefPtr<ExecutionContext> scope(new ExecutionContext(nullptr));
  scope->bindName(c, number(3).get());
  // Hidden by x's own binding of b to 2; 33 would mean that the scope was asked too early.
  scope->bindName(b, number(33).get());
  RefPtr<ExecutionContext> x(new ExecutionContext(nullptr));
  x->setScope(scope.get());
  // The name a is both an entry with 1 and a binding with 11, and the entry must win.
  x->appendEntry(RefPtr<Entry>(new Entry(number(1).get(), a)).get());
  x->bindName(a, number(11).get());
  x->bindName(b, number(2).get());

  RefPtr<Thing> holder(new Thing(nullptr));
  RefPtr<ExecutionContext> y(new ExecutionContext(nullptr));
  // Places y inside the holder, whose other entry d becomes reachable from y through containment
  // though y itself holds nothing.
  holder->appendEntry(RefPtr<Entry>(new Entry(y.get(), -310)).get());
  holder->appendEntry(RefPtr<Entry>(new Entry(number(4).get(), d)).get());
  y->setPlayer(player_.get());
  player_->appendEntry(RefPtr<Entry>(new Entry(number(5).get(), e)).get());

  // A name not found gives -1, a number no entry here holds, so a failed lookup shows as a
  // mismatch and not a crash.
  auto value = [](Entry* en) { return en ? static_cast<NumberValue*>(en->value())->integer() : -1; };
  EXPECT_EQ(value(x->resolveName(a)), 1);  // own entries first
  EXPECT_EQ(value(x->resolveName(b)), 2);  // then the bindings
  EXPECT_EQ(value(x->resolveName(c)), 3);  // then the scope
  EXPECT_EQ(value(x->resolveName(f)), 6);  // the scope goes on to the system object
  EXPECT_EQ(value(y->resolveName(d)), 4);  // the containment chain
  EXPECT_EQ(value(y->resolveName(e)), 5);  // the player
  EXPECT_EQ(value(y->resolveName(f)), 6);  // the system object
  // The system object's own name resolves to its entry without any hook having been added for it.
  EXPECT_EQ(y->resolveName(kSystemObjectNameId), System_entry());
  // A name known nowhere along the way gives null.
  EXPECT_EQ(y->resolveName(-320), nullptr);
  y->setPlayer(nullptr);
}

}  // namespace
