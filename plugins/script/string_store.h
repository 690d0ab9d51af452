// The script strings: one table of 2000 reference-counted strings of 16-bit
// characters, named by 32-bit indices 1 to 1999 (0 means no string).
//
// Every place that keeps an index (a script variable, a stack slot, another
// component's field) is a holder and owns one reference. Operations that may
// change a string take a pointer to the holder: a shared string is copied
// first (copy-on-write) and the holder receives the copy's index.
//
// The characters live in the low-address arena, because their address is
// handed to scripts and to other components (MSG_STRING_CHARS).
//
// Text from outside enters through MSG_CONVERT_TEXT, which another subscriber
// answers in two calls: with a null buffer it answers the number of characters
// the text needs, with a buffer it writes them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "common/bus.h"

class StringStore {
 public:
  static constexpr std::int32_t kSlots = 2000;

  struct Record {
    char16_t* chars = nullptr;  // arena block; null until text first goes in
    std::int32_t refs = 0;
    std::int32_t length = 0;    // characters in use
    std::int32_t capacity = 0;  // characters the block holds
  };

  explicit StringStore(CDispatcher* bus = nullptr) : bus_(bus) {}
  ~StringStore();
  StringStore(const StringStore&) = delete;
  StringStore& operator=(const StringStore&) = delete;

  void SetDispatcher(CDispatcher* bus) { bus_ = bus; }

  // A new string with one reference holding the zero-terminated text (or
  // empty for null); 0 when the store is full or the text cannot be stored.
  std::int32_t Create(const char16_t* text);
  // Adds a reference, making an empty string first when the slot is free.
  // Answers the index, or 0 when it is out of range.
  std::int32_t Retain(std::int32_t index);
  // One more reference when the slot is used.
  void AddRef(std::int32_t index);
  // One reference less; the last one frees the string and clears the holder.
  void Release(std::int32_t* holder);

  Record* Get(std::int32_t index);
  char16_t* Chars(std::int32_t index);
  std::int32_t Length(std::int32_t index);
  std::int32_t Refs(std::int32_t index);
  // 1 when both strings exist and hold the same characters.
  std::int32_t Equal(std::int32_t a, std::int32_t b);
  // The holder's record, after giving the holder its own copy when the string
  // is shared. Null when the holder names no string, or when a copy is needed
  // and the store is full (then nothing changes).
  Record* MakeUnique(std::int32_t* holder);

  // The destination's string becomes a copy of the source's; answers the
  // characters copied.
  std::int32_t Assign(std::int32_t* dst, const std::int32_t* src);
  // Appends the source's characters; answers the characters appended.
  std::int32_t Append(std::int32_t* dst, const std::int32_t* src);
  // The destination's string becomes characters first..last of the source's;
  // answers the characters copied.
  std::int32_t Substring(std::int32_t* dst, const std::int32_t* src, std::int32_t first, std::int32_t last);
  // Inserts the source's characters before `position`; answers their count.
  std::int32_t Insert(std::int32_t* dst, const std::int32_t* src, std::int32_t position);
  // Deletes characters first..last; answers last - first + 1 after clamping
  // (0 or less when nothing was deleted).
  std::int32_t DeleteRange(std::int32_t* holder, std::int32_t first, std::int32_t last);
  // Sets the length, new characters zero; answers the new length.
  std::int32_t Resize(std::int32_t* holder, std::int32_t length);
  // Fills the string through MSG_CONVERT_TEXT; answers the second call's
  // result, or 0 when the text was not taken (the string keeps its text).
  std::int32_t FillFromText(std::int32_t* holder, MsgWord source, MsgWord argument);
  // Where a holder lies, asked afresh after each message the operation
  // sends: the answer may have released the holder, put another string in
  // it or freed the block it lies in. The four bytes may lie at any offset;
  // null when the holder can no longer be reached.
  using HolderCell = std::function<void*()>;
  // FillFromText on a holder found through `cell`: the string resized and
  // filled is the one the holder names once the count has come back, and
  // the holder is written only then, so that nothing the answer did to it
  // is undone.
  std::int32_t FillFromTextAt(const HolderCell& cell, MsgWord source, MsgWord argument);

  // The string messages MSG_STRING_CHARS .. MSG_STRING_SET_TEXT, for the
  // engine's HandleMessage. Answers 1 when msg was one of them. A text to
  // create that lies in the low arena is read no further than its block.
  int HandleMessage(MessageRecord* msg, MsgWord* result);

  // Slot where the next new string goes (kSlots when the store is full).
  std::int32_t Rover() const { return rover_; }
  // Number of strings in use.
  std::int32_t Count() const;

 private:
  struct Slot {
    bool used = false;
    Record rec;
  };
  Slot* UsedSlot(std::int32_t index);
  std::int32_t CreateCounted(const char16_t* text, std::int64_t length);
  // Puts a fresh record with one reference in a free slot and moves the
  // rover on when it was the rover's.
  void Occupy(std::int32_t index);
  void Free(std::int32_t index);
  // Makes the record's block hold at least `need` characters, exactly `need`
  // when it grows; `keep` characters are carried over. False when the arena
  // cannot give the block (the record is unchanged).
  static bool Reserve(Record& r, std::int32_t need, std::int32_t keep);

  CDispatcher* bus_;
  std::array<Slot, kSlots> slots_{};
  std::int32_t rover_ = 1;
};
