// The key of a keyboard event as a script value: bits 0-15 a 16-bit
// character, or with bit 16 a Windows virtual-key code; bit 17 Alt, bit 18
// Shift and bit 19 Ctrl were held (virtual keys only).
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/runtime/objects.h"

constexpr std::uint32_t kKeyVirtual = 0x10000;
constexpr std::uint32_t kKeyAlt = 0x20000;
constexpr std::uint32_t kKeyShift = 0x40000;
constexpr std::uint32_t kKeyCtrl = 0x80000;
constexpr std::int16_t kInputNumberNameId = -217;
constexpr std::int16_t kKeyCodeNameId = kInputNumberNameId;
constexpr std::int16_t kKeyDownStateId = -53;
constexpr std::int16_t kKeyUpStateId = -211;

// A value of the input layer that stands for one number (a key's code, a
// mouse button's number). -217 gives the number, made afresh on every
// reading and settable to a number the class accepts; two values are the
// same when they are of one class and have one number.
class InputNumberValue : public ThingValue {
 public:
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  bool sameValue(Thing* other) override;

 protected:
  InputNumberValue(const TypeRecord* type, std::uint32_t number) : ThingValue(type), number_(number) {}
  InputNumberValue(const InputNumberValue& other) = default;

  std::uint32_t number() const { return number_; }
  void setNumber(std::uint32_t number) { number_ = number; }
  // Why a number set by a script is refused (nullptr: it is taken).
  virtual const char* refusal(std::int32_t number) const;

 private:
  // The routine of the number's property.
  static void SetNumber(RefObject* owner, std::int16_t nameId, RefObject* value);

  std::uint32_t number_;
};

class KeyValue : public InputNumberValue {
 public:
  explicit KeyValue(std::uint32_t code);
  KeyValue(const KeyValue& other) = default;

  std::uint32_t code() const { return number(); }
  void setCode(std::uint32_t code) { setNumber(code); }

  // -53 down and -211 up (query only): whether the code's key is held.
  int stateValueMode(int mode, std::int16_t nameId) override;
  // "the " + character + " key" for codes 32 to 127, else "key code x" and
  // the code in hexadecimal.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
};

const TypeRecord* Types_keyValue();
