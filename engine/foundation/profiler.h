// The profiler's sections: named, nested, each counting its calls and adding
// up its total and longest duration in milliseconds with the profiler's own
// bookkeeping taken out. Profiling is on while some section is open; engine
// routines open their sections only then.
//
// Sections live as children of their parents for the whole run, so repeated
// runs accumulate. The script-visible profile class builds on these records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ProfileSection {
  std::string title;
  bool active = false;
  std::uint32_t start = 0;
  std::uint32_t overhead = 0;  // charged by the bookkeeping
  std::int32_t count = 0;
  std::uint32_t total = 0;
  std::uint32_t max = 0;
  std::uint32_t longestInterval = 0;  // top-level sections: between starts
  ProfileSection* parent = nullptr;
  ProfileSection* previous = nullptr;  // current when this one began
  std::vector<std::unique_ptr<ProfileSection>> children;

  ProfileSection* child(const std::string& name);
};

bool Profile_isOn();
ProfileSection* Profile_current();
ProfileSection* Profile_topSection();
// Under the current section (its child of that title, made on first use), or
// a new top-level section when none is current.
ProfileSection* Profile_BeginSection(const char* title);
// Under the top-level section.
ProfileSection* Profile_BeginTopSection(const char* title);
// Ends the section (and first every section opened after it and still open).
void Profile_EndSection(ProfileSection* section);
// Measures the cost of beginning and ending a section.
void CalibrateProfiler();
// Drops every section and the calibration. For tests.
void Profile_resetForTesting();

// The report table of a section and, depth first, its children: a header,
// one line per section that has figures or children, and the profiling
// overhead of the sections shown.
std::string Profile_ReportText(const ProfileSection* section);
// The section's own line: latency, maximum and count, then the duration.
std::string Profile_LineText(const ProfileSection* section);
