// Owned byte strings and lists of them, stored in the memory pool as plain
// blocks that the collector never scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

class HeapString {
 public:
  HeapString() noexcept = default;
  // n < 0: the text's length (0 for no text). A null text with n >= 0 gives
  // n + 1 bytes whose first n are left as they come and a final 0.
  HeapString(const char* text, int n);
  HeapString(const char* text);  // NOLINT: null gives the null string
  HeapString(const char* a, const char* b);
  HeapString(const HeapString& other);
  // 16-bit text narrowed to bytes; n <= 0 means the text's own length. Texts
  // of several zero-terminated parts keep their parts.
  HeapString(const std::uint16_t* text, int n);
  ~HeapString();

  HeapString& operator=(const char* text);
  HeapString& operator=(const HeapString& other);
  void append(const char* text);
  // Moves the other's text here; the other becomes null.
  void take(HeapString& other);
  bool operator==(const HeapString& other) const;
  bool operator!=(const HeapString& other) const { return !(*this == other); }

  const char* text() const { return text_; }
  const char* c_str() const { return text_ ? text_ : ""; }
  int length() const { return length_; }
  bool isNull() const { return text_ == nullptr; }

 private:
  void reset();
  void allocate(int n);

  char* text_ = nullptr;
  std::int32_t length_ = 0;
};

class StringList {
 public:
  StringList() noexcept;
  StringList(const StringList& other);
  ~StringList();
  StringList& operator=(const StringList& other) {
    assign(other);
    return *this;
  }

  void clear();
  void assign(const StringList& other);
  void appendCopies(const StringList& other);
  void assignMove(StringList& other);
  void appendMove(StringList& other);
  void append(const char* text);
  int removeFirst();
  int removeLast();

  int count() const;
  const char* at(int i) const;
  // 1 when both hold equal texts in the same order; 0 when a text differs or
  // the other is longer; `whenLonger` when the other is a prefix of this one.
  int matches(const StringList& other, int whenLonger) const;
  int joinedLength() const;
  // Writes the texts with the separator between neighbours and a final NUL;
  // the buffer holds joinedLength() + 1 bytes.
  char* join(char* buffer, char separator) const;
  void write(std::ostream& out, char separator) const;

  void rewind();
  int next();
  const char* current() const;

 private:
  struct Node {
    HeapString text;
    Node* next;
  };
  static Node* newNode(const char* text);
  static void deleteNode(Node* n);

  Node* first_ = nullptr;
  Node** fill_;  // the last node's next field, or first_ when empty
  Node* cursor_ = nullptr;
};
