// While a QuietStderr lives, what the libraries print on the standard error
// stream goes nowhere. Starting a device (sound, video) they tell of every
// driver they tried and could not use; the program sums that up in one line
// of its own once the attempt is over.
#pragma once

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace plat {

class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace plat
