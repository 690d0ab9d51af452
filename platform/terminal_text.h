// Text from files and programs made fit for one line on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The text as one line: well-formed UTF-8 stays, line breaks and tabs become
// blanks, and every other control byte or byte that is not part of a
// well-formed UTF-8 character is shown escaped ("\x01", "\xE9"), so that a
// damaged file name can neither garble the terminal nor hide what it holds.
std::string TerminalLine(std::string_view text);

}  // namespace plat
