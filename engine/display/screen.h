// The screen: the root of what is shown. A screen is a container of 2D
// objects with a background colour and the input record of its mouse and
// key targets; one screen at a time is current.
#pragma once

#include <cstdint>

#include "engine/display/events.h"
#include "engine/display/frap.h"
#include "engine/display/rgba.h"
#include "engine/display/xyobject.h"

class ExecutionContext;

class Screen : public Container {
 public:
  static constexpr std::int16_t kKeyboardId = -98;
  static constexpr std::int16_t kMouseId = -126;
  static constexpr std::int16_t kColorId = -33;
  static constexpr std::int16_t kState172Id = -172;
  static constexpr std::int16_t kEventLeaving = -207;
  static constexpr std::int16_t kEventShown = -52;

  // A screen over the colour (transparent when its alpha is 0).
  explicit Screen(Rgba background);
  Screen(const Screen& other);
  ~Screen() override;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The type's name, "{\n", "COLOR: " and the colour (or "TRANSPARENT "),
  // the flag lines, "} ".
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;

  // The background colour; (0, 0, 0, 0) when transparent.
  Rgba background() const;
  // An equal colour changes nothing; else the background takes it (none
  // for a transparent one) and the screen is marked changed.
  void setBackground(Rgba colour);
  ScreenInput& input() { return input_; }
  Point centre() const { return centre_; }

 private:
  ScreenInput input_;
  Point centre_{0x14000, 0xF000};
  RefPtr<ColorFrap> background_;
};

const TypeRecord* Types_screen();

// Sends -207 to the current screen, makes `screen` current (the display
// draws it and its input record takes the input) and sends it -52 with the
// context.
void Screen_makeCurrent(ExecutionContext* context, Screen* screen);
Screen* Screen_current();
bool Screen_isCurrent(const Thing* object);
// The window was activated or deactivated: the current screen hears it.
void Screen_sendActivationEvent(bool active);
// The ids of the activation events (0 until the shapes group ran).
std::int16_t Screen_activationEventId();
std::int16_t Screen_deactivationEventId();

// The "current screen" root scanner; the current screen is a kept value, so
// a program without the scanner loses nothing.
void Screen_ScanRoots();
void Screen_resetForTesting();
void Screen_registerNatives();
