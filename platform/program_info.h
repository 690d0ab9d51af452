// What each of our programs says about itself on its command line: --help
// (or -h) prints its usage text and --version its name and version, both on
// the standard output and ending the program with 0; any other argument
// that begins with "--" is refused in one line on the standard error that
// points at --help, with exit code 2. Other arguments are the program's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The version the project's programs report.
std::string_view ProjectVersion();

// Which first arguments count as options: those beginning with "--" (a
// single "-" may start the program's own arguments), or with any "-".
enum class OptionDash { kDouble, kAny };

// Looks at the first argument only (the rest belong to what the program
// runs). Answers the exit code when the program should end at once, or
// nothing when it should go on. `help` ends with a newline.
std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view name, std::string_view help,
                                    OptionDash options = OptionDash::kDouble);

}  // namespace plat
