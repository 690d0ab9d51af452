/*
 * Turns a text script into window messages tied to pass numbers and hands them out as the passes
 * go by. A file is read whole and parsed line by line, each line holding a pass, an event and its
 * arguments, with '#' starting a comment. One bad line rejects the script and is reported by
 * number. Parsing leaves the events sorted by pass, which playback relies on, as it only moves an
 * index forward.
 */
#include "platform/input_script.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plat {

namespace {

bool ParseCount(const std::string& s, long* out) {
  // Nine digits give at most 999999999, which fits even a 32-bit long, so std::stol cannot
  // overflow.
  if (s.empty() || s.size() > 9) return false;
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  *out = std::stol(s);
  return true;
}

bool ParseCoord(const std::string& s, int* out) {
  std::string digits = s;
  bool negative = false;
  if (!digits.empty() && digits[0] == '-') negative = true, digits.erase(0, 1);
  long v = 0;
  // Keeps coordinates within -32767 to 32767, so each fits a signed 16-bit half of a message
  // parameter.
  if (!ParseCount(digits, &v) || v > 32767) return false;
  *out = static_cast<int>(negative ? -v : v);
  return true;
}

bool ParseKey(const std::string& s, long* out) {
  // A single digit means the character, so "5" gives 53; key code 5 has to be written "05".
  // Letters give their capital's code, "a" being 65.
  if (s.size() == 1 && std::isalnum(static_cast<unsigned char>(s[0]))) {
    *out = std::toupper(static_cast<unsigned char>(s[0]));
    return true;
  }
  return ParseCount(s, out) && *out > 0 && *out < 256;
}

}  // namespace

std::optional<std::vector<TimedInput>> ParseInputScript(const std::string& text, std::string* error) {
  std::vector<TimedInput> events;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const char* why) -> std::optional<std::vector<TimedInput>> {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    long pass = 0;
    if (!ParseCount(w[0], &pass) || pass < 1) return fail("a pass number from 1 comes first");
    if (w.size() < 2) return fail("no event");
    const std::string& kind = w[1];
    auto add = [&](std::uint32_t message, std::uintptr_t w_param, std::intptr_t l_param) {
      events.push_back({pass, {message, w_param, l_param}});
    };
    if (kind == "move" || kind == "down" || kind == "up" || kind == "rdown" || kind == "rup" ||
        kind == "click") {
      int x = 0, y = 0;
      if (w.size() != 4 || !ParseCoord(w[2], &x) || !ParseCoord(w[3], &y))
        return fail("a pointer event takes x y");
      const std::intptr_t at = MakePointParam(x, y);
      if (kind == "move") add(WM_MOUSEMOVE, 0, at);
      if (kind == "down" || kind == "click") add(WM_LBUTTONDOWN, MK_LBUTTON, at);
      if (kind == "up" || kind == "click") add(WM_LBUTTONUP, 0, at);
      if (kind == "rdown") add(WM_RBUTTONDOWN, MK_RBUTTON, at);
      if (kind == "rup") add(WM_RBUTTONUP, 0, at);
    } else if (kind == "key") {
      long code = 0;
      if (w.size() != 3 || !ParseKey(w[2], &code)) return fail("a key event takes one key");
      add(WM_KEYDOWN, static_cast<std::uintptr_t>(code), 1);
      // Bits 30 and 31 say that the key was down and is being released; the low 1 is the repeat
      // count.
      add(WM_KEYUP, static_cast<std::uintptr_t>(code), static_cast<std::intptr_t>(0xC0000001u));
    } else if (kind == "close") {
      if (w.size() != 2) return fail("close takes nothing");
      add(WM_CLOSE, 0, 0);
    } else {
      return fail("unknown event");
    }
  }
  // Stability matters: the down and up of one click share a pass and must stay in that order.
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedInput& a, const TimedInput& b) { return a.pass < b.pass; });
  return events;
}

std::optional<std::vector<TimedInput>> ReadInputScriptFile(const std::string& path, std::string* error) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // On Linux a folder can be opened as a stream and fails only on reading, so it is tested for
  // separately.
  const bool folder = std::filesystem::is_directory(path, ec);
  if (in.is_open() && !folder) text << in.rdbuf();
  if (!in.is_open() || folder || in.bad()) {
    if (error) *error = "cannot be read";
    return std::nullopt;
  }
  return ParseInputScript(text.str(), error);
}

// Hands out each event once, including those of skipped passes: with events at 2, 5 and 9, Due(6)
// gives the first two.
std::vector<WinMessage> InputScript::Due(long pass) {
  std::vector<WinMessage> out;
  while (next_ < events_.size() && events_[next_].pass <= pass) out.push_back(events_[next_++].message);
  return out;
}

}  // namespace plat
