// Message boxes shown by SDL2. Where SDL cannot show
// one (no video device), the text goes to the standard error stream and the
// box answers as if it had been closed: Cancel when it offers Cancel, else its
// default button. Closing a box or pressing Escape answers the same way, so a
// box that offers Cancel can always be cancelled. Once the program is asked
// to end (platform/termination.h) a box answers that way without showing,
// and a box that is showing then is closed.
#pragma once

#include "platform/msgbox.h"

namespace plat {

class SdlMessageBoxes final : public MessageBoxService {
 public:
  int Show(std::string_view text, std::string_view caption, unsigned style) override;
};

// The answer of a box that was closed without pressing a button.
int ClosedAnswer(unsigned style);

}  // namespace plat
