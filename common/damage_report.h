// Damaged resources said to whoever runs the program: one line on stderr per
// resource, naming what it is, the library that holds it and why it cannot
// be used, in the form the picture decoder's own warnings take:
//
//   tessel: its rows run out at row 3 (in BMAP resource 100 of library 2)
//
// The type is written as its four characters (other bytes than letters,
// digits and blanks as '?').
// Each reporter keeps what it has said, so that a resource met every frame
// is said once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "common/bus.h"

class DamageReports {
 public:
  explicit DamageReports(const char* who) : who_(who) {}

  // Says why resource (id, type) cannot be used, unless the same was said of
  // that resource of the same library already; the library is asked on the
  // bus (none known: it is left out). Answers whether the line was written
  // (not when memory ran out for the note).
  bool Say(CDispatcher* bus, std::uint32_t type, std::uint32_t id, const char* why) noexcept;

 private:
  const char* who_;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::string>> said_;
};
