/*
 * Tests HeapString, a string with its text in the memory pool that tells null from empty, and
 * StringList, an ordered list of such texts. Pointers are kept across calls to see whether a text
 * was reused or copied. Several cases hand an object its own contents, where freeing before
 * copying would break it. The last test clears its lists and expects the pool to be empty, so a
 * leaked entry shows.
 */
#include "engine/foundation/heapstring.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class HeapStringTest : public EngineTest {};

// The loop stays below count() because at() gives null beyond it, and a std::string cannot be made
// from null.
std::vector<std::string> Texts(const StringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.count(); ++i) out.push_back(l.at(i));
  return out;
}

TEST_F(HeapStringTest, NullEmptyAndCopies) {
  HeapString null;
  HeapString empty("");
  EXPECT_TRUE(null.isNull());
  EXPECT_FALSE(empty.isNull());
  EXPECT_EQ(empty.length(), 0);
  EXPECT_FALSE(empty == null);
  EXPECT_TRUE(HeapString(static_cast<const char*>(nullptr)) == null);

  HeapString s("path");
  EXPECT_TRUE(MemPool::contains(s.text()));
  HeapString copy(s);
  EXPECT_NE(copy.text(), s.text());
  EXPECT_TRUE(copy == s);
  EXPECT_EQ(std::string(HeapString("C:", "\\DIR").c_str()), "C:\\DIR");
  EXPECT_EQ(std::string(HeapString(nullptr, "b").c_str()), "b");
  EXPECT_TRUE(HeapString(nullptr, nullptr).isNull());
  HeapString counted("abcdef", 3);
  EXPECT_EQ(counted.length(), 3);
  EXPECT_STREQ(counted.text(), "abc");
  // A null source with a length only makes room: the length is 4 and a NUL stands after it.
  HeapString room(static_cast<const char*>(nullptr), 4);
  EXPECT_EQ(room.length(), 4);
  EXPECT_EQ(room.text()[4], 0);
}

TEST_F(HeapStringTest, AssignAppendAndTake) {
  HeapString s("same");
  const char* text = s.text();
  HeapString& alias = s;
  s = alias;
  s = HeapString("same");
  s = text;
  EXPECT_EQ(s.text(), text);  // equal contents keep the text

  HeapString null;
  null.append("");
  EXPECT_TRUE(null.isNull());
  null.append("x");
  EXPECT_STREQ(null.text(), "x");
  s.append("ness");
  EXPECT_STREQ(s.text(), "sameness");
  EXPECT_EQ(s.length(), 8);
  // The source lies in the block being replaced, so it must be copied before that block is freed.
  // From offset 4, "sameness" gives "ness".
  s = s.text() + 4;  // a text inside the string itself
  EXPECT_STREQ(s.text(), "ness");

  HeapString parts("ab\0cd", 5);
  HeapString copy;
  copy = parts;  // assignment copies the whole length, inner NUL included
  EXPECT_EQ(copy.length(), 5);
  EXPECT_EQ(std::string(copy.text(), 5), std::string("ab\0cd", 5));
  EXPECT_EQ(HeapString(parts).length(), 2);  // the copy constructor stops at the NUL

  HeapString other("moved");
  s.take(other);
  EXPECT_TRUE(other.isNull());
  EXPECT_STREQ(s.text(), "moved");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.isNull());
}

TEST_F(HeapStringTest, WideTextIsNarrowedPartByPart) {
  const std::uint16_t parts[] = {'a', 'b', 0, 'c', 'd', 0};
  HeapString s(parts, 5);
  EXPECT_EQ(s.length(), 5);
  // Six bytes are compared to include the NUL that follows the five counted ones.
  EXPECT_EQ(std::string(s.text(), 6), std::string("ab\0cd\0", 6));
  const std::uint16_t wide[] = {'W', 0x263A, 'x', 0};
  // A count of 0 means up to the terminating NUL, here three characters.
  HeapString w(wide, 0);
  EXPECT_EQ(w.length(), 3);
  EXPECT_STREQ(w.text(), "W?x");  // a character above 0xFF is no byte: "?"
  HeapString none(static_cast<const std::uint16_t*>(nullptr), 3);
  EXPECT_EQ(none.text()[0], 0);
}

TEST_F(HeapStringTest, ListsKeepOrderJoinAndCompare) {
  StringList l;
  l.append("C:");
  l.append("DIR");
  l.append(nullptr);
  l.append("FILE");
  EXPECT_EQ(l.count(), 3);
  // The texts have 2 + 3 + 4 characters and two separators go between them, which makes 11; the
  // null added nothing. The buffer needs one byte more for the NUL.
  EXPECT_EQ(l.joinedLength(), 11);
  std::vector<char> buf(static_cast<std::size_t>(l.joinedLength()) + 1);
  EXPECT_STREQ(l.join(buf.data(), '\\'), "C:\\DIR\\FILE");
  std::ostringstream out;
  l.write(out, '/');
  EXPECT_EQ(out.str(), "C:/DIR/FILE");
  EXPECT_EQ(l.at(3), nullptr);

  StringList empty;
  char one[1];
  EXPECT_STREQ(empty.join(one, '\\'), "");

  StringList ab, a, ac;
  ab.append("a");
  ab.append("b");
  a.append("a");
  ac.append("a");
  ac.append("c");
  // Equal lists give 1 and differing ones 0. The second argument is the answer when the other list
  // is only the beginning of this one, and this works one way: the shorter list against the longer
  // gives 0.
  EXPECT_EQ(ab.matches(a, 1), 1);
  EXPECT_EQ(ab.matches(a, 7), 7);
  EXPECT_EQ(ab.matches(ac, 1), 0);
  EXPECT_EQ(a.matches(ab, 1), 0);
  EXPECT_EQ(ab.matches(StringList(ab), 5), 1);
}

TEST_F(HeapStringTest, ListsCopyMoveAndRemove) {
  StringList l;
  l.append("x");
  l.appendCopies(l);  // appending a list to itself doubles it
  EXPECT_EQ(Texts(l), (std::vector<std::string>{"x", "x"}));
  // Moving a list onto itself must not empty it: the two entries become four.
  l.appendMove(l);
  EXPECT_EQ(l.count(), 4);

  StringList m;
  m.append("y");
  l.appendMove(m);
  EXPECT_EQ(m.count(), 0);
  EXPECT_EQ(l.at(4), std::string("y"));
  m.append("after a move");  // the emptied list still works
  EXPECT_EQ(m.count(), 1);

  StringList n;
  n.assignMove(l);
  EXPECT_EQ(l.count(), 0);
  EXPECT_EQ(n.count(), 5);
  n.assign(n);
  EXPECT_EQ(n.count(), 5);
  StringList copy(n);
  EXPECT_EQ(Texts(copy), Texts(n));

  StringList one;
  one.append("only");
  EXPECT_EQ(one.removeLast(), 1);
  EXPECT_EQ(one.removeLast(), 0);
  EXPECT_EQ(one.removeFirst(), 0);
  // Appending after the last entry was removed checks that no link to the removed one is left
  // behind.
  one.append("again");
  EXPECT_EQ(Texts(one), std::vector<std::string>{"again"});
  EXPECT_EQ(one.removeFirst(), 1);
  one.append("b");
  one.append("c");
  EXPECT_EQ(Texts(one), (std::vector<std::string>{"b", "c"}));

  one.rewind();
  std::vector<std::string> seen;
  // rewind() already stands on the first entry, so current() is read before next(). After the last
  // entry next() returns false and current() is null.
  do {
    if (one.current()) seen.push_back(one.current());
  } while (one.next());
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(one.current(), nullptr);

  // everything went back to the pool
  n.clear();
  copy.clear();
  one.clear();
  m.clear();
  EXPECT_EQ(MemPool::usedBytes(), 0u);
}

}  // namespace
