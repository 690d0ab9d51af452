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
constexpr std::int16_t kKeyCodeNameId = -217;
constexpr std::int16_t kKeyDownStateId = -53;
constexpr std::int16_t kKeyUpStateId = -211;

class KeyValue : public ThingValue {
 public:
  explicit KeyValue(std::uint32_t code);
  KeyValue(const KeyValue& other) = default;

  std::uint32_t code() const { return code_; }
  void setCode(std::uint32_t code) { code_ = code; }

  // -217: the code as a number, settable (made afresh on every reading).
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // -53 down and -211 up (query only): whether the code's key is held.
  int stateValueMode(int mode, std::int16_t nameId) override;
  // "the " + character + " key" for codes 32 to 127, else "key code x" and
  // the code in hexadecimal.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  std::uint32_t code_;
};

const TypeRecord* Types_keyValue();
