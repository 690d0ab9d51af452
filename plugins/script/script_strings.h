// What the script interpreter needs of the string store: the operations its
// string group and string opcodes call, and the store's own messages, which
// the engine receives and hands on. The engine owns one object behind this
// interface.
//
// Holders are pointers to the 32-bit cell that keeps a string index; the
// operations that may copy a shared string on write replace the index there.
// For the operations that run no other code the interpreter passes aligned
// cells of its own and copies a changed index back to the script's place;
// the text conversion, whose answer may run scripts, finds the script's
// place itself whenever it reads or writes the holder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/bus.h"

class StringStore;

class ScriptStrings {
 public:
  virtual ~ScriptStrings() = default;

  // The bus that text conversion goes through.
  virtual void SetBus(CDispatcher* bus) = 0;
  // The string messages of the store (the engine subscribes MSG_STRING_CHARS to
  // MSG_STRING_SET_TEXT and hands them here); 1 when handled.
  virtual int HandleMessage(MessageRecord* msg, MsgWord* result) = 0;

  virtual std::int32_t Create(const std::uint16_t* text) = 0;
  virtual std::int32_t Retain(std::int32_t index) = 0;
  virtual void Release(std::int32_t* holder) = 0;
  // Characters of a string (writable), or null.
  virtual std::uint16_t* Chars(std::int32_t index) = 0;
  virtual std::int32_t Length(std::int32_t index) = 0;
  virtual std::int32_t Equal(std::int32_t a, std::int32_t b) = 0;
  virtual void MakeUnique(std::int32_t* holder) = 0;
  virtual std::int32_t Assign(std::int32_t* dst, std::int32_t* src) = 0;
  virtual std::int32_t Append(std::int32_t* dst, std::int32_t* src) = 0;
  virtual std::int32_t Substring(std::int32_t* dst, std::int32_t* src, std::int32_t first,
                                 std::int32_t last) = 0;
  virtual std::int32_t Insert(std::int32_t* dst, std::int32_t* src, std::int32_t position) = 0;
  virtual std::int32_t DeleteRange(std::int32_t* holder, std::int32_t first, std::int32_t last) = 0;
  virtual std::int32_t Resize(std::int32_t* holder, std::int32_t length) = 0;
  virtual std::int32_t FillFromText(std::int32_t* holder, MsgWord source, MsgWord argument) = 0;
  // The same on a holder that `cell` finds (StringStore::FillFromTextAt).
  virtual std::int32_t FillFromTextAt(const std::function<void*()>& cell, MsgWord source,
                                      MsgWord argument) = 0;

  // The plug-in's own store behind this interface (for the script
  // variables), or null for a stand-in.
  virtual StringStore* Store() { return nullptr; }
};

// The interface over a new StringStore of the plug-in.
std::unique_ptr<ScriptStrings> MakeScriptStrings();
