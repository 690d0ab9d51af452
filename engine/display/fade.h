// Fades: tinting a picture's palette, or the whole display, toward a
// colour, at once or over a duration through a fader player.
#pragma once

#include <cstdint>

#include "engine/display/displayobject.h"
#include "engine/display/rgba.h"
#include "engine/runtime/players.h"

// Tints the target with the colour at the amount (the colour's alpha).
// `step` marks the steps of a running fade (the whole display then keeps
// its fade colour and takes only the amount).
void Fade_tint(DisplayObject* target, Rgba colour, std::uint8_t amount, bool step);

class Fader : public Player {
 public:
  Fader(DisplayObject* target, Rgba colour, std::int32_t from, std::int32_t to, std::int32_t duration);
  Fader(const Fader& other) = default;

  int play() override;
  void start() override;
  void stop() override;
  Thing* copy() override;

  std::int32_t doneFrame() const { return doneFrame_; }

 private:
  RefPtr<DisplayObject> target_;
  Rgba colour_;
  std::int32_t from_;
  std::int32_t to_;
  std::uint32_t startTime_ = 0;
  std::int32_t duration_;
  std::int32_t doneFrame_ = -1;
};

const TypeRecord* Types_fader();

void Fade_registerNatives();
