/*
 * Tests the store of reference-counted UTF-16 strings, which callers name by index through 32-bit
 * holders. Creating takes the lowest free slot with one reference, retaining adds one, and
 * releasing clears the holder only when the last reference goes. Operations that change text take
 * the holder's address, because a shared string is copied first and the holder then gets the
 * copy's index. The later tests add a bus answer for the text conversion, which can run code that
 * alters the store in the middle of a fill, and drive the same operations through messages.
 */
#include "plugins/script/string_store.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "testkit/fake_bus.h"

namespace {

class StringStoreTest : public ::testing::Test {
 protected:
  StringStoreTest() : store_(&bus_) {}

  // Passes a terminated pointer, so text with a zero character inside would be cut there; such
  // strings are made with Resize instead.
  std::int32_t Make(const std::u16string& text) { return store_.Create(text.c_str()); }
  // Takes the length from the store, not from a terminator, so zero characters inside the text are
  // kept. An index without a string reads as empty too; tests that must tell the two apart use
  // Get.
  std::u16string Text(std::int32_t index) {
    const char16_t* c = store_.Chars(index);
    return c ? std::u16string(c, static_cast<std::size_t>(store_.Length(index))) : std::u16string();
  }
  // Uses every free slot; answers the indices taken.
  std::vector<std::int32_t> FillUp() {
    // A null text creates an empty string, and the answer 0 means that no slot is left, which ends
    // the loop.
    std::vector<std::int32_t> taken;
    while (std::int32_t i = store_.Create(nullptr)) taken.push_back(i);
    return taken;
  }

  // Declared before store_, which is constructed with its address.
  testkit::FakeBus bus_;
  StringStore store_;
};

TEST_F(StringStoreTest, NewStringsTakeTheLowestFreeSlot) {
  std::int32_t a = Make(u"one");
  std::int32_t b = Make(u"two");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Text(a), u"one");
  EXPECT_EQ(store_.Refs(a), 1);
  // This is the last reference, so slot 1 becomes free and is taken again before slot 3.
  store_.Release(&a);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(store_.Get(1), nullptr);
  EXPECT_EQ(Make(u"three"), 1);
  EXPECT_EQ(Make(u""), 3);
  EXPECT_EQ(store_.Length(3), 0);
}

TEST_F(StringStoreTest, AFullStoreRefusesNewStrings) {
  auto taken = FillUp();
  // Indices run from 1 to 1999, as 0 means no string.
  EXPECT_EQ(taken.size(), 1999u);
  EXPECT_EQ(store_.Rover(), StringStore::kSlots);
  EXPECT_EQ(store_.Create(u"x"), 0);
  std::int32_t h = 700;
  store_.Release(&h);
  // The rover stood at the end, so the release has to make slot 700 findable again.
  EXPECT_EQ(store_.Create(nullptr), 700);
}

TEST_F(StringStoreTest, RetainMakesAStringInAFreeSlotAndNewStringsSkipIt) {
  EXPECT_EQ(store_.Retain(0), 0);
  EXPECT_EQ(store_.Retain(2000), 0);
  EXPECT_EQ(store_.Retain(-3), 0);
  // Slot 5 is free but in range, so retaining it creates an empty string there with one reference.
  EXPECT_EQ(store_.Retain(5), 5);
  EXPECT_EQ(store_.Refs(5), 1);
  EXPECT_EQ(store_.Length(5), 0);
  // The rover's own slot: the next new string must not land on it.
  EXPECT_EQ(store_.Retain(1), 1);
  EXPECT_EQ(Make(u"a"), 2);
  EXPECT_EQ(store_.Refs(1), 1);
  EXPECT_EQ(store_.Retain(5), 5);
  EXPECT_EQ(store_.Refs(5), 2);
  std::int32_t h = 5;
  store_.Release(&h);
  EXPECT_EQ(h, 5);  // still referenced: the holder keeps its index
  store_.Release(&h);
  EXPECT_EQ(h, 0);
}

TEST_F(StringStoreTest, BadIndicesReadAsNoString) {
  // 1999 is a valid index whose slot is free, while 2000 is already out of range.
  for (std::int32_t i : {0, -1, 1999, 2000, 123456}) {
    EXPECT_EQ(store_.Get(i), nullptr);
    EXPECT_EQ(store_.Chars(i), nullptr);
    EXPECT_EQ(store_.Length(i), 0);
    std::int32_t h = i;
    store_.Release(&h);
    // The holder is cleared only when a string is really freed, so a bad index stays as it was.
    EXPECT_EQ(h, i);
  }
  store_.Release(nullptr);
  // Unlike Retain, AddRef on a free slot creates nothing.
  store_.AddRef(9);
  EXPECT_EQ(store_.Get(9), nullptr);
}

TEST_F(StringStoreTest, CharactersLiveInTheLowArena) {
  std::int32_t a = Make(u"hello");
  EXPECT_TRUE(plat::IsLowRange(store_.Chars(a), 5 * sizeof(char16_t)));
  // The address has to fit a 32-bit cell.
  std::int32_t cell = 0;
  EXPECT_TRUE(plat::PtrToCell(store_.Chars(a), &cell));
}

TEST_F(StringStoreTest, Equal) {
  std::int32_t a = Make(u"abc");
  std::int32_t b = Make(u"abc");
  std::int32_t c = Make(u"abd");
  std::int32_t e = Make(u"");
  EXPECT_EQ(store_.Equal(a, b), 1);
  EXPECT_EQ(store_.Equal(a, c), 0);
  EXPECT_EQ(store_.Equal(a, 0), 0);
  // No string equals nothing, not even another missing string.
  EXPECT_EQ(store_.Equal(0, 0), 0);
  // A string shrunk to nothing must equal one that was created empty: the current length counts,
  // not what the string held before.
  EXPECT_EQ(store_.Resize(&a, 0), 0);
  EXPECT_EQ(store_.Equal(a, e), 1);
}

TEST_F(StringStoreTest, ChangingASharedStringGivesTheChangerACopy) {
  std::int32_t one = Make(u"abc");
  std::int32_t two = store_.Retain(one);
  std::int32_t tail = Make(u"de");
  // The answer is the number of characters added, 2, not the new length of 5. The changer's
  // reference moves to the copy, which leaves each string with one.
  EXPECT_EQ(store_.Append(&one, &tail), 2);
  EXPECT_NE(one, two);
  EXPECT_EQ(Text(one), u"abcde");
  EXPECT_EQ(Text(two), u"abc");
  EXPECT_EQ(store_.Refs(two), 1);
  EXPECT_EQ(store_.Refs(one), 1);
}

// Every changing operation on a shared string when no slot is left for the
// copy: nothing changes, neither the holder nor either text.
TEST_F(StringStoreTest, CopyOnWriteWithAFullStoreChangesNothing) {
  std::int32_t shared = Make(u"abcdef");
  std::int32_t src = Make(u"xy");
  // Has to come before FillUp: the second reference is what forces a copy, and the full store is
  // what makes that copy fail.
  store_.Retain(shared);
  FillUp();
  struct Case {
    const char* name;
    // Each entry answers 0 when the change is refused. Resize and MakeUnique report in other ways,
    // so their entries translate the result.
    std::int32_t (*op)(StringStore&, std::int32_t*, std::int32_t*);
  };
  const Case cases[] = {
      {"Append", [](StringStore& s, std::int32_t* d, std::int32_t* x) { return s.Append(d, x); }},
      {"Assign", [](StringStore& s, std::int32_t* d, std::int32_t* x) { return s.Assign(d, x); }},
      {"Substring", [](StringStore& s, std::int32_t* d, std::int32_t* x) { return s.Substring(d, x, 0, 1); }},
      {"Insert", [](StringStore& s, std::int32_t* d, std::int32_t* x) { return s.Insert(d, x, 1); }},
      {"DeleteRange", [](StringStore& s, std::int32_t* d, std::int32_t*) { return s.DeleteRange(d, 1, 2); }},
      {"Resize", [](StringStore& s, std::int32_t* d, std::int32_t*) { return s.Resize(d, 2) == 2 ? 1 : 0; }},
      {"MakeUnique", [](StringStore& s, std::int32_t* d, std::int32_t*) { return s.MakeUnique(d) ? 1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh holder for each case, since the operation may write a new index through it.
    std::int32_t holder = shared;
    EXPECT_EQ(c.op(store_, &holder, &src), 0);
    EXPECT_EQ(holder, shared);
    EXPECT_EQ(Text(shared), u"abcdef");
    EXPECT_EQ(store_.Refs(shared), 2);
    EXPECT_EQ(Text(src), u"xy");
  }
}

TEST_F(StringStoreTest, Substring) {
  struct Case {
    std::int32_t first, last;
    std::int32_t copied;
    std::u16string text;
  };
  // Both ends are included and limited to the text. In "abcde", 3 to 100 becomes 3 to 4 and copies
  // 2 characters, and -5 to 1 becomes 0 to 1. A reversed or outside range empties the destination.
  const Case cases[] = {
      {3, 100, 2, u"de"}, {-5, 1, 2, u"ab"}, {0, 4, 5, u"abcde"},
      {4, 2, 0, u""},     {7, 9, 0, u""},    {2, 2, 1, u"c"},
  };
  std::int32_t src = Make(u"abcde");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::int32_t dst = Make(u"old text");
    EXPECT_EQ(store_.Substring(&dst, &src, c.first, c.last), c.copied);
    EXPECT_EQ(Text(dst), c.text);
    store_.Release(&dst);
  }
  std::int32_t empty = Make(u"");
  std::int32_t dst = Make(u"old");
  EXPECT_EQ(store_.Substring(&dst, &empty, 0, 5), 0);
  EXPECT_EQ(Text(dst), u"");
  EXPECT_EQ(store_.Substring(nullptr, &src, 0, 1), 0);
  std::int32_t none = 0;
  // A destination without a string is not given one.
  EXPECT_EQ(store_.Substring(&none, &src, 0, 1), 0);
  EXPECT_EQ(none, 0);
}

TEST_F(StringStoreTest, SubstringOfASharedDestinationLeavesTheOtherHolder) {
  std::int32_t src = Make(u"abcde");
  std::int32_t dst = Make(u"keep");
  std::int32_t other = store_.Retain(dst);
  EXPECT_EQ(store_.Substring(&dst, &src, 1, 2), 2);
  EXPECT_NE(dst, other);
  EXPECT_EQ(Text(dst), u"bc");
  EXPECT_EQ(Text(other), u"keep");
  EXPECT_EQ(store_.Refs(other), 1);
}

TEST_F(StringStoreTest, AStringCopiedIntoItselfKeepsItsText) {
  std::int32_t s = Make(u"abcdef");
  EXPECT_EQ(store_.Assign(&s, &s), 6);
  EXPECT_EQ(Text(s), u"abcdef");
  EXPECT_EQ(store_.Substring(&s, &s, 2, 3), 2);
  EXPECT_EQ(Text(s), u"cd");

  // Shared, through one holder for both: the copy comes from the old text.
  std::int32_t t = Make(u"xyz");
  std::int32_t other = store_.Retain(t);
  // Source and destination are one holder, so the copy on write also changes the index the source
  // is read through. The text must still come from the old string.
  EXPECT_EQ(store_.Substring(&t, &t, 1, 2), 2);
  EXPECT_EQ(Text(t), u"yz");
  EXPECT_EQ(Text(other), u"xyz");

  std::int32_t u = Make(u"ab");
  // The source grows while it is being read, so its length before the change, 2, decides how much
  // is added.
  EXPECT_EQ(store_.Append(&u, &u), 2);
  EXPECT_EQ(Text(u), u"abab");
  // "abab" goes in after the first character: "a" + "abab" + "bab".
  EXPECT_EQ(store_.Insert(&u, &u, 1), 4);
  EXPECT_EQ(Text(u), u"aababbab");
}

TEST_F(StringStoreTest, AssignAndAppend) {
  std::int32_t a = Make(u"hello");
  std::int32_t b = Make(u"x");
  EXPECT_EQ(store_.Assign(&b, &a), 5);
  EXPECT_EQ(Text(b), u"hello");
  // Assigning copies the characters into the destination's own buffer; the two strings do not
  // share storage.
  EXPECT_NE(store_.Chars(a), store_.Chars(b));
  std::int32_t e1 = Make(u"");
  std::int32_t e2 = Make(u"");
  EXPECT_EQ(store_.Append(&e1, &e2), 0);
  EXPECT_EQ(store_.Append(&e1, &a), 5);
  EXPECT_EQ(store_.Append(&e1, &a), 5);
  EXPECT_EQ(Text(e1), u"hellohello");
  // Two appends of 5 leave room for exactly 10 characters, with no spare.
  EXPECT_EQ(store_.Get(e1)->capacity, 10);
  std::int32_t none = 0;
  EXPECT_EQ(store_.Append(&e1, &none), 0);
  EXPECT_EQ(store_.Append(&none, &a), 0);
}

TEST_F(StringStoreTest, Insert) {
  struct Case {
    std::int32_t position;
    std::u16string text;
  };
  // The position is limited to 0 through the length, so -4 inserts in front and 99 at the end of
  // "abc".
  const Case cases[] = {{-4, u"XYabc"}, {0, u"XYabc"}, {1, u"aXYbc"}, {3, u"abcXY"}, {99, u"abcXY"}};
  std::int32_t src = Make(u"XY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    std::int32_t dst = Make(u"abc");
    EXPECT_EQ(store_.Insert(&dst, &src, c.position), 2);
    EXPECT_EQ(Text(dst), c.text);
    store_.Release(&dst);
  }
  std::int32_t none = 0;
  EXPECT_EQ(store_.Insert(&none, &src, 0), 0);
}

TEST_F(StringStoreTest, DeleteRange) {
  struct Case {
    std::int32_t first, last;
    std::int32_t answer;
    std::u16string text;
  };
  // The answer is last - first + 1 after limiting the range to the text, even when nothing is
  // deleted: 4 to 2 gives -1, and 9 to 12 becomes 9 to 5 and gives -3. In the last case the true
  // result is below the 32-bit range, so the answer stops at the smallest value instead of
  // wrapping to 2.
  const Case cases[] = {
      {4, 2, -1, u"abcdef"},  {1, 2, 2, u"adef"},
      {-3, 100, 6, u""},      {5, 5, 1, u"abcde"},
      {9, 12, -3, u"abcdef"}, {2147483647, -2147483647 - 1, -2147483647 - 1, u"abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::int32_t s = Make(u"abcdef");
    EXPECT_EQ(store_.DeleteRange(&s, c.first, c.last), c.answer);
    EXPECT_EQ(Text(s), c.text);
    store_.Release(&s);
  }
  std::int32_t empty = Make(u"");
  // The last index is limited to -1 here, so the answer is -1 - 0 + 1 = 0.
  EXPECT_EQ(store_.DeleteRange(&empty, 0, 3), 0);
}

TEST_F(StringStoreTest, Resize) {
  std::int32_t s = Make(u"abc");
  EXPECT_EQ(store_.Resize(&s, 5), 5);
  EXPECT_EQ(Text(s), std::u16string(u"abc\0\0", 5));
  EXPECT_EQ(store_.Resize(&s, 2), 2);
  EXPECT_EQ(Text(s), u"ab");
  EXPECT_EQ(store_.Resize(&s, 4), 4);
  EXPECT_EQ(Text(s), std::u16string(u"ab\0\0", 4));  // the dropped character does not come back
  // A negative size counts as 0.
  EXPECT_EQ(store_.Resize(&s, -3), 0);
  EXPECT_EQ(store_.Length(s), 0);
  std::int32_t none = 0;
  EXPECT_EQ(store_.Resize(&none, 4), 0);
  EXPECT_EQ(store_.Resize(nullptr, 4), 0);
  // More than the arena can give: the string is left as it was.
  std::int32_t t = Make(u"keep");
  // Any answer but the requested size means that the growth was refused.
  EXPECT_NE(store_.Resize(&t, 2147483647), 2147483647);
  EXPECT_EQ(Text(t), u"keep");
}

// The text conversion is answered in two calls: the count for a null buffer,
// then the characters written into the string's buffer.
class ConvertTextTest : public StringStoreTest {
 protected:
  // Answers MSG_CONVERT_TEXT with `text` (or with `count` in place of its
  // length when count is set) and records the buffers it was given.
  void AnswerWith(std::u16string text, MsgWord count = -1) {
    bus_.SetAnswer(MSG_CONVERT_TEXT, [this, text, count](MessageRecord* msg, MsgWord* result) {
      auto* buffer = msg->PtrArg<char16_t>(2);
      // Recorded before the null check, so buffers_ gets one entry per request, with null for the
      // request that asks for the count.
      buffers_.push_back(buffer);
      if (!buffer) {
        *result = count >= 0 ? count : static_cast<MsgWord>(text.size());
        return;
      }
      // Copies the whole text without checking the room. That holds because the count given before
      // was the text's own size, or the text is empty.
      std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
      *result = static_cast<MsgWord>(text.size());
    });
  }
  std::vector<char16_t*> buffers_;
};

TEST_F(ConvertTextTest, FillsTheStringInTwoCalls) {
  AnswerWith(u"Bonjour");
  std::int32_t s = Make(u"old");
  std::int32_t other = store_.Retain(s);
  // Both numbers are passed on unchanged in each request. The answer set above does not read the
  // source, so 1234 need not be a real address.
  EXPECT_EQ(store_.FillFromText(&s, 1234, 7), 7);
  EXPECT_EQ(Text(s), u"Bonjour");
  EXPECT_EQ(Text(other), u"old");
  auto sent = bus_.LogOf(MSG_CONVERT_TEXT);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.args[0], 1234);
    EXPECT_EQ(m.args[1], 7);
  }
  ASSERT_EQ(buffers_.size(), 2u);
  EXPECT_EQ(buffers_[0], nullptr);
  // The second request writes straight into the string's own storage, after the copy on write has
  // separated it from the other holder.
  EXPECT_EQ(buffers_[1], store_.Chars(s));
  EXPECT_TRUE(plat::IsLowRange(buffers_[1], 7 * sizeof(char16_t)));
}

TEST_F(ConvertTextTest, ACountThatCannotBeTakenLeavesTheText) {
  for (MsgWord count : {MsgWord{0}, MsgWord{-5}, MsgWord{0x7FFFFFFF}, MsgWord{1} << 40}) {
    SCOPED_TRACE(count);
    AnswerWith(u"", count);
    buffers_.clear();
    std::int32_t s = Make(u"old");
    EXPECT_EQ(store_.FillFromText(&s, 1, 2), 0);
    EXPECT_EQ(Text(s), u"old");
    // One recorded buffer means that the store gave up after asking for the count.
    EXPECT_EQ(buffers_.size(), 1u);  // no second call
    store_.Release(&s);
  }
}

// The count is asked for whatever the holder names; a holder without a
// string then answers 0 with no second request.
TEST_F(ConvertTextTest, TheCountIsAskedForEvenWithoutAString) {
  AnswerWith(u"text");
  // No string, a free slot and an index out of range.
  for (std::int32_t holder : {0, 1999, -4}) {
    SCOPED_TRACE(holder);
    buffers_.clear();
    bus_.ClearLog();
    EXPECT_EQ(store_.FillFromText(&holder, 77, 4), 0);
    const auto sent = bus_.LogOf(MSG_CONVERT_TEXT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args, (std::vector<MsgWord>{77, 4, 0}));
    EXPECT_EQ(buffers_, (std::vector<char16_t*>{nullptr}));
  }
  EXPECT_EQ(store_.FillFromText(nullptr, 77, 4), 0);
}

// A holder handed over in MSG_STRING_SET_TEXT (at an odd offset) that the
// conversion's answer releases, after which a new string takes the freed
// slot: the new string is neither filled nor given a second holder.
TEST_F(ConvertTextTest, AHolderReleasedWhileTheCountIsAskedStaysReleased) {
  // Low memory is used so that the holder can be passed by address in a message, as a script's
  // variable would be.
  plat::LowBlock memory(16);
  auto* place = memory.As<std::uint8_t>() + 3;
  const std::int32_t s = Make(u"old");
  std::memcpy(place, &s, 4);
  std::int32_t fresh = 0;
  bus_.SetAnswer(MSG_CONVERT_TEXT, [&](MessageRecord* msg, MsgWord* result) {
    if (auto* out = msg->PtrArg<char16_t>(2)) {
      out[0] = u'x';
    } else if (!fresh) {
      // Runs inside FillFromText, between the count and the fill, so whatever the store knew about
      // the holder before the request is out of date afterwards. The check on fresh keeps this to
      // a single release.
      MessageBuf<1> release(MSG_STRING_RELEASE, PtrWord(place));
      EXPECT_EQ(store_.HandleMessage(&release, nullptr), 1);
      fresh = Make(u"new");
    }
    *result = 1;
  });
  MessageBuf<3> set(MSG_STRING_SET_TEXT, PtrWord(place), 1, 2);
  // Starts at -1 so that the 0 expected below must have been written by the handler.
  MsgWord answer = -1;
  EXPECT_EQ(store_.HandleMessage(&set, &answer), 1);
  EXPECT_EQ(answer, 0);
  std::int32_t now;
  std::memcpy(&now, place, 4);
  EXPECT_EQ(now, 0);
  // Shows that the slot really was reused; otherwise the checks on the new string would prove
  // nothing about a stale index.
  EXPECT_EQ(fresh, s);
  EXPECT_EQ(Text(fresh), u"new");
  EXPECT_EQ(store_.Refs(fresh), 1);
}

TEST_F(ConvertTextTest, NoAnswererLeavesTheText) {
  std::int32_t s = Make(u"old");
  EXPECT_EQ(store_.FillFromText(&s, 1, 2), 0);
  EXPECT_EQ(Text(s), u"old");
  std::int32_t none = 0;
  EXPECT_EQ(store_.FillFromText(&none, 1, 2), 0);
}

// The string messages, as other components send them.
TEST_F(ConvertTextTest, StringMessages) {
  AnswerWith(u"filled");
  auto send = [&](std::int32_t id, MsgWord a = 0, MsgWord b = 0, MsgWord c = 0) {
    MessageBuf<3> m(id, a, b, c);
    // A value that no message here answers, so it survives when the handler writes no result.
    MsgWord result = 12345;
    EXPECT_EQ(store_.HandleMessage(&m, &result), 1);
    return result;
  };
  const std::u16string text = u"abc";
  const auto s = static_cast<std::int32_t>(send(MSG_STRING_CREATE, PtrWord(text.c_str())));
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_EQ(send(MSG_STRING_LENGTH, s), 3);
  EXPECT_EQ(send(MSG_STRING_CHARS, s), PtrWord(store_.Chars(s)));
  EXPECT_EQ(send(MSG_STRING_CHARS, 0), 0);
  EXPECT_EQ(send(MSG_STRING_ADD_REF, s), s);
  EXPECT_EQ(store_.Refs(s), 2);
  // A null text makes an empty string, in the next free slot.
  EXPECT_EQ(send(MSG_STRING_CREATE, 0), s + 1);

  // Texts in the arena, as scripts pass them: one ended inside its block,
  // one whose block ends before any terminator.
  plat::LowBlock ended(8);
  // Three characters and the terminator fill the 8 bytes exactly.
  std::memcpy(ended.get(), u"xyz", 8);
  auto t = static_cast<std::int32_t>(send(MSG_STRING_CREATE, PtrWord(ended.get())));
  EXPECT_EQ(Text(t), u"xyz");
  plat::LowBlock unended(8);
  std::memcpy(unended.get(), u"wxyz", 8);
  // Four characters leave no room for a terminator, so the text is refused instead of being read
  // past the block.
  EXPECT_EQ(send(MSG_STRING_CREATE, PtrWord(unended.get())), 0);
  store_.Release(&t);

  // Holders in script memory, at any byte offset.
  plat::LowBlock memory(64);
  auto* place = memory.As<std::uint8_t>() + 5;
  // Copying the index adds no reference: this place stands for one of the two that s already has.
  // That is why the resize below has to make a copy.
  std::memcpy(place, &s, 4);
  EXPECT_EQ(send(MSG_STRING_RESIZE, PtrWord(place), 5), 5);
  std::int32_t copy;
  std::memcpy(&copy, place, 4);
  EXPECT_NE(copy, s);  // the shared string was copied
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_EQ(send(MSG_STRING_SET_TEXT, PtrWord(place), 1, 2), 6);
  // The copy has a single holder, so it is filled in place and its index stays the same.
  EXPECT_EQ(Text(copy), u"filled");
  EXPECT_EQ(send(MSG_STRING_RELEASE, PtrWord(place)), 12345);  // no result written
  std::memcpy(&copy, place, 4);
  EXPECT_EQ(copy, 0);
  EXPECT_EQ(send(MSG_STRING_RELEASE, 0), 12345);
  EXPECT_EQ(send(MSG_STRING_RESIZE, 0, 5), 0);

  // The store sends this message but does not handle it, so it answers 0 for not handled.
  MessageBuf<1> other(MSG_CONVERT_TEXT, 0);
  MsgWord result = 0;
  EXPECT_EQ(store_.HandleMessage(&other, &result), 0);
}

}  // namespace
