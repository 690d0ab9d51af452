/*
 * Implements pool-allocated strings and a singly linked list of them. A HeapString owns a block of
 * length_ + 1 bytes, or none when it is null, and that size is passed back when the block is
 * freed. StringList appends through fill_, the address of the link that the next node goes into,
 * so appending needs no walk. Operations that remove or hand over nodes must keep fill_ and
 * cursor_ off nodes the list no longer owns.
 */
#include "engine/foundation/heapstring.h"

#include <cstring>
#include <new>
#include <ostream>

#include "engine/foundation/mempool.h"
#include "engine/foundation/widetext.h"

namespace {

char* AllocText(std::size_t bytes) {
  return static_cast<char*>(MemPool::allocTagged(bytes, MemPool::kUntagged, 0));
}

}  // namespace

void HeapString::allocate(int n) {
  text_ = AllocText(static_cast<std::size_t>(n) + 1);
  length_ = n;
  text_[n] = 0;
}

// The pool is told the block's size, worked out from length_, so length_ must stay the allocated
// size minus one even if the text gets shorter.
void HeapString::reset() {
  if (text_) MemPool::free(text_, static_cast<std::size_t>(length_) + 1);
  text_ = nullptr;
  length_ = 0;
}

// With n of 0 or more, exactly n bytes are copied, zero bytes included, so a non-null text must
// have n readable bytes.
HeapString::HeapString(const char* text, int n) {
  if (n < 0) n = text ? static_cast<int>(std::strlen(text)) : 0;
  allocate(n);
  if (text && n > 0) std::memcpy(text_, text, static_cast<std::size_t>(n));
}

HeapString::HeapString(const char* text) {
  if (text) {
    const int n = static_cast<int>(std::strlen(text));
    allocate(n);
    std::memcpy(text_, text, static_cast<std::size_t>(n));
  }
}

// Two null texts give the null string, while two empty ones give an empty string that owns one
// byte.
HeapString::HeapString(const char* a, const char* b) {
  if (!a && !b) return;
  const std::size_t la = a ? std::strlen(a) : 0;
  const std::size_t lb = b ? std::strlen(b) : 0;
  allocate(static_cast<int>(la + lb));
  if (la) std::memcpy(text_, a, la);
  if (lb) std::memcpy(text_ + la, b, lb);
}

// Copies up to the first zero byte, whereas assignment from a HeapString copies length_ + 1 bytes.
HeapString::HeapString(const HeapString& other) {
  if (other.text_) {
    const int n = static_cast<int>(std::strlen(other.text_));
    allocate(n);
    std::memcpy(text_, other.text_, static_cast<std::size_t>(n));
  }
}

HeapString::HeapString(const std::uint16_t* text, int n) {
  if (n <= 0) n = static_cast<int>(WideLength(text));
  allocate(n);
  if (!text) {
    text_[0] = 0;
    return;
  }
  std::memset(text_, ' ', static_cast<std::size_t>(n));
  // narrow part by part, each with its terminator, until n + 1 characters are used
  std::size_t pos = 0;
  const std::size_t total = static_cast<std::size_t>(n) + 1;
  // For "ab", a zero and "cd" with n = 5, total is 6: the first part uses 3 characters, the second
  // starts at 3 and brings pos to 6.
  while (pos < total) {
    const std::uint16_t* part = text + pos;
    std::size_t len = WideLength(part);
    // The shortened len makes pos land exactly on total, which ends the loop.
    if (pos + len + 1 > total) len = total - pos - 1;  // never past the n + 1 bytes
    WideToNarrow(text_ + pos, part, len + 1);
    pos += len + 1;
  }
}

HeapString::~HeapString() { reset(); }

HeapString& HeapString::operator=(const char* text) {
  if (text == text_) return *this;
  if (!text) {
    reset();
    return *this;
  }
  // the text may lie inside this string: copy before freeing
  HeapString copy(text);
  take(copy);
  return *this;
}

HeapString& HeapString::operator=(const HeapString& other) {
  // A string equals itself, so self-assignment leaves here.
  if (*this == other) return *this;
  if (!other.text_ && other.length_ == 0) {
    reset();
    return *this;
  }
  char* fresh = AllocText(static_cast<std::size_t>(other.length_) + 1);
  std::memcpy(fresh, other.text_, static_cast<std::size_t>(other.length_) + 1);
  reset();
  text_ = fresh;
  length_ = other.length_;
  return *this;
}

// The new block is filled before the old one is freed, so the text may point into this string. The
// old part is measured up to its first zero byte, and what lies behind that is dropped.
void HeapString::append(const char* text) {
  if (!text || !*text) return;
  const std::size_t old = text_ ? std::strlen(text_) : 0;
  const std::size_t add = std::strlen(text);
  char* fresh = AllocText(old + add + 1);
  if (old) std::memcpy(fresh, text_, old);
  std::memcpy(fresh + old, text, add);
  fresh[old + add] = 0;
  reset();
  text_ = fresh;
  length_ = static_cast<std::int32_t>(old + add);
}

void HeapString::take(HeapString& other) {
  // Without this, reset() would free the very text that is to be taken.
  if (&other == this) return;
  reset();
  text_ = other.text_;
  length_ = other.length_;
  other.text_ = nullptr;
  other.length_ = 0;
}

// A null string equals just another null string, not an empty one.
bool HeapString::operator==(const HeapString& other) const {
  if (!text_ || !other.text_) return !text_ && !other.text_;
  return std::strcmp(text_, other.text_) == 0;
}

// ---- StringList ------------------------------------------------------------

StringList::Node* StringList::newNode(const char* text) {
  void* p = MemPool::allocTagged(sizeof(Node), MemPool::kUntagged, 0);
  return new (p) Node{HeapString(text), nullptr};
}

void StringList::deleteNode(Node* n) {
  // The destructor gives the text back to the pool; the node's own block is freed separately
  // because it was built with placement new.
  n->~Node();
  MemPool::free(n, sizeof(Node));
}

StringList::StringList() noexcept : fill_(&first_) {}

// fill_ must be this list's own address; a copied one would append into the other list.
StringList::StringList(const StringList& other) : fill_(&first_) { appendCopies(other); }

StringList::~StringList() { clear(); }

void StringList::clear() {
  Node* n = first_;
  while (n) {
    // Read before the node is freed.
    Node* next = n->next;
    deleteNode(n);
    n = next;
  }
  first_ = nullptr;
  fill_ = &first_;
  cursor_ = nullptr;
}

void StringList::assign(const StringList& other) {
  if (&other == this) return;
  clear();
  appendCopies(other);
}

void StringList::appendCopies(const StringList& other) {
  // count first, so that appending a list to itself doubles it
  int n = other.count();
  for (Node* x = other.first_; x && n > 0; x = x->next, --n) append(x->text.c_str());
}

void StringList::assignMove(StringList& other) {
  if (&other == this) return;
  clear();
  appendMove(other);
}

void StringList::appendMove(StringList& other) {
  if (&other == this) {
    appendCopies(other);
    return;
  }
  // An empty list's fill_ is the address of its own first_, which this list must not take over.
  if (!other.first_) return;
  *fill_ = other.first_;
  fill_ = other.fill_;
  other.first_ = nullptr;
  // The old value now points into a node of this list, so a later append to the other list would
  // write here.
  other.fill_ = &other.first_;
  other.cursor_ = nullptr;
}

void StringList::append(const char* text) {
  if (!text) return;
  Node* n = newNode(text);
  *fill_ = n;
  fill_ = &n->next;
}

int StringList::removeFirst() {
  Node* n = first_;
  if (!n) return 0;
  first_ = n->next;
  // The list is now empty and fill_ still points into the node about to be freed.
  if (!first_) fill_ = &first_;
  if (cursor_ == n) cursor_ = first_;
  deleteNode(n);
  return 1;
}

// Nodes have no back link, so this walks from the start. It tracks the address of the link leading
// to the last node, which then becomes fill_.
int StringList::removeLast() {
  if (!first_) return 0;
  Node** link = &first_;
  while ((*link)->next) link = &(*link)->next;
  Node* n = *link;
  *link = nullptr;
  fill_ = link;
  if (cursor_ == n) cursor_ = nullptr;
  deleteNode(n);
  return 1;
}

int StringList::count() const {
  int n = 0;
  for (Node* x = first_; x; x = x->next) ++n;
  return n;
}

const char* StringList::at(int i) const {
  if (i < 0) return nullptr;
  Node* x = first_;
  while (x && i-- > 0) x = x->next;
  return x ? x->text.c_str() : nullptr;
}

int StringList::matches(const StringList& other, int whenLonger) const {
  Node* a = first_;
  Node* b = other.first_;
  for (; a && b; a = a->next, b = b->next) {
    if (std::strcmp(a->text.c_str(), b->text.c_str()) != 0) return 0;
  }
  if (!a && !b) return 1;
  return a ? whenLonger : 0;
}

// Texts "ab" and "c" give 2 + 1 + 1 = 4, so join() writes 5 bytes with the final zero.
int StringList::joinedLength() const {
  int n = 0;
  for (Node* x = first_; x; x = x->next) n += x->text.length() + (x->next ? 1 : 0);
  return n;
}

char* StringList::join(char* buffer, char separator) const {
  char* p = buffer;
  for (Node* x = first_; x; x = x->next) {
    const std::size_t len = std::strlen(x->text.c_str());
    std::memcpy(p, x->text.c_str(), len);
    p += len;
    if (x->next) *p++ = separator;
  }
  *p = 0;
  return buffer;
}

void StringList::write(std::ostream& out, char separator) const {
  for (Node* x = first_; x; x = x->next) {
    out << x->text.c_str();
    if (x->next) out << separator;
  }
}

void StringList::rewind() { cursor_ = first_; }

// Returns 1 for stepping off an entry, even off the last one, after which current() is null. The
// cursor is null until rewind() is called on a filled list.
int StringList::next() {
  if (!cursor_) return 0;
  cursor_ = cursor_->next;
  return 1;
}

const char* StringList::current() const { return cursor_ ? cursor_->text.c_str() : nullptr; }
