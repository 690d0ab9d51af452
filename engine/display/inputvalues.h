// Script values of the input layer besides keys (keyvalue.h): a mouse
// button, the mouse of a screen (its mouse location) and the keyboard of a
// screen.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/display/geometry.h"
#include "engine/display/keyvalue.h"
#include "engine/runtime/objects.h"

class DisplayObject;

constexpr std::int16_t kButtonNumberNameId = kInputNumberNameId;
constexpr std::int16_t kInputScreenEntryNameId = -165;
constexpr std::int16_t kMousePositionNameId = -152;
constexpr std::int16_t kMouseLeftNameId = -104;
constexpr std::int16_t kMouseCenterNameId = -28;
constexpr std::int16_t kMouseRightNameId = -161;
constexpr std::int16_t kStateCurrentScreen = -2;
constexpr std::int16_t kStateDown = kKeyDownStateId;
constexpr std::int16_t kStateUp = kKeyUpStateId;

// A mouse button: 1 left, 2 center, 3 right; its number may be set to one
// of those only.
class MouseButtonValue : public InputNumberValue {
 public:
  explicit MouseButtonValue(std::int32_t button);
  MouseButtonValue(const MouseButtonValue& other) = default;

  std::int32_t button() const { return static_cast<std::int32_t>(number()); }
  void setButton(std::int32_t button) { setNumber(static_cast<std::uint32_t>(button)); }

  // -53 down (query only): whether the button is held.
  int stateValueMode(int mode, std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 protected:
  const char* refusal(std::int32_t number) const override;
};

// The mouse of a screen.
class MouseValue : public ThingValue {
 public:
  explicit MouseValue(DisplayObject* screen);
  MouseValue(const MouseValue& other) = default;

  DisplayObject* screen() const;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  RefPtr<Thing> screen_;
};

// The keyboard of a screen.
class KeyboardValue : public ThingValue {
 public:
  explicit KeyboardValue(DisplayObject* screen);
  KeyboardValue(const KeyboardValue& other) = default;

  DisplayObject* screen() const;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  RefPtr<Thing> screen_;
};

Thing* MouseValue_New(DisplayObject* screen);
Thing* KeyboardValue_New(DisplayObject* screen);
Thing* MouseButtonValue_New(std::int32_t button);

const TypeRecord* Types_mouseValue();
const TypeRecord* Types_keyboardValue();
const TypeRecord* Types_mouseButtonValue();

// ---- natives of the keys, keyboards, mouse locations and mouse buttons ----

std::uint8_t Input_keyFromCode(ExecutionContext* context);
std::uint8_t Input_keyFromNumber(ExecutionContext* context);
std::uint8_t Input_keySpace(ExecutionContext* context);
std::uint8_t Input_releaseKeyTarget(ExecutionContext* context);
std::uint8_t Input_setKeyTarget(ExecutionContext* context);
std::uint8_t Input_keyTarget(ExecutionContext* context);
std::uint8_t Input_releaseMouseTarget(ExecutionContext* context);
std::uint8_t Input_setMouseTarget(ExecutionContext* context);
std::uint8_t Input_holdPointer(ExecutionContext* context);
std::uint8_t Input_mouseTarget(ExecutionContext* context);
std::uint8_t Input_clickLeft(ExecutionContext* context);
std::uint8_t Input_clickButton(ExecutionContext* context);
std::uint8_t Input_pressButton(ExecutionContext* context);
std::uint8_t Input_releaseButton(ExecutionContext* context);
std::uint8_t Input_leftButton(ExecutionContext* context);
std::uint8_t Input_centerButton(ExecutionContext* context);
std::uint8_t Input_rightButton(ExecutionContext* context);

// Adds the routines above and the mouse locations' root scanner, fills the
// event layer's input hooks and installs the keyboard hook and the mouse
// layer in the display window.
void Input_registerNatives();
