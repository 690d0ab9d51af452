// An Xvfb server of 1024 x 768 at 24 bits on a display number it picks
// itself, for as long as the object lives; for tests and benchmarks of
// windows on a real X server.
#pragma once

#include <string>

#include <sys/types.h>

namespace testkit {

// The X server's program, looked for on PATH; empty when there is none.
std::string FindXvfb();

class XvfbServer {
 public:
  explicit XvfbServer(const std::string& program = FindXvfb());
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":N", or empty when the server did not start (or there is no Xvfb).
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testkit
