// Script values of the input layer besides keys (keyvalue.h): a mouse
// button, the mouse of a screen (its mouse location) and the keyboard of a
// screen.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/display/geometry.h"
#include "engine/runtime/objects.h"

class DisplayObject;

constexpr std::int16_t kButtonNumberNameId = -217;
constexpr std::int16_t kInputScreenEntryNameId = -165;
constexpr std::int16_t kMousePositionNameId = -152;
constexpr std::int16_t kMouseLeftNameId = -104;
constexpr std::int16_t kMouseCenterNameId = -28;
constexpr std::int16_t kMouseRightNameId = -161;
constexpr std::int16_t kStateCurrentScreen = -2;
constexpr std::int16_t kStateDown = -53;
constexpr std::int16_t kStateUp = -211;

// A mouse button: 1 left, 2 center, 3 right.
class MouseButtonValue : public ThingValue {
 public:
  explicit MouseButtonValue(std::int32_t button);
  MouseButtonValue(const MouseButtonValue& other) = default;

  std::int32_t button() const { return button_; }
  void setButton(std::int32_t button) { button_ = button; }

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  std::int32_t button_;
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
