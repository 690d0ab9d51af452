// Timed input for a headless run: a text file of window messages, each due
// before a given idle pass. One event a line:
//
//   <pass> move <x> <y>          pointer moved
//   <pass> down <x> <y>          left button pressed    (also: up, rdown, rup)
//   <pass> click <x> <y>         left button pressed and released
//   <pass> key <code>            key pressed and released (virtual key code,
//                                or one letter/digit: its upper-case code)
//   <pass> close                 the window is closed
//
// Blank lines and text after '#' are skipped. Passes count from 1. dabblix
// counts its idle passes, kestrun its frames.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace plat {

struct TimedInput {
  long pass = 0;
  WinMessage message;
};

// The events in order of their passes (stable for one pass); nothing, with
// `error` saying which line, when a line cannot be read.
std::optional<std::vector<TimedInput>> ParseInputScript(const std::string& text,
                                                        std::string* error = nullptr);

// The events of a file: as ParseInputScript, or nothing with `error` saying
// that the file cannot be read.
std::optional<std::vector<TimedInput>> ReadInputScriptFile(const std::string& path,
                                                           std::string* error = nullptr);

// Hands out the events due by a pass.
class InputScript {
 public:
  explicit InputScript(std::vector<TimedInput> events) : events_(std::move(events)) {}
  // The events due before pass `pass` that were not handed out yet.
  std::vector<WinMessage> Due(long pass);
  bool Done() const { return next_ >= events_.size(); }

 private:
  std::vector<TimedInput> events_;
  std::size_t next_ = 0;
};

}  // namespace plat
