/*
 * Answers the options common to the programs from the first argument and turns them into an exit
 * code, or into nothing when the program should go on.
 */
#include "platform/program_info.h"

#include <cstdio>

namespace plat {

std::string_view ProjectVersion() { return KF_PROJECT_VERSION; }

std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view name, std::string_view help,
                                    OptionDash options) {
  if (argc < 2 || !argv[1]) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  if (arg == "--version") {
    // A string_view need not end in a NUL, so its length is passed along.
    std::printf("%.*s (Crayvonne for Linux) %.*s\n", static_cast<int>(name.size()), name.data(),
                static_cast<int>(ProjectVersion().size()), ProjectVersion().data());
    return 0;
  }
  // With kDouble, -x passes through and a bare -- is refused; with kAny, even a single - is
  // refused.
  if (arg.substr(0, options == OptionDash::kAny ? 1 : 2) == (options == OptionDash::kAny ? "-" : "--")) {
    std::fprintf(stderr, "%.*s: unknown option %.*s (see %.*s --help)\n", static_cast<int>(name.size()),
                 name.data(), static_cast<int>(arg.size()), arg.data(), static_cast<int>(name.size()),
                 name.data());
    return 2;
  }
  return std::nullopt;
}

}  // namespace plat
