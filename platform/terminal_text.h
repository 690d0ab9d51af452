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
// The same into a buffer of `size` bytes, cut before the first character
// that does not fit and ended by a zero byte, without allocating; answers
// the length.
std::size_t TerminalLineInto(std::string_view text, char* out, std::size_t size);

}  // namespace plat
