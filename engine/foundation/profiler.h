// The profiler's sections: named, nested, each counting its calls and adding
// up its total and longest duration in milliseconds with the profiler's own
// bookkeeping taken out. Profiling is on while some section is open; engine
// routines open their sections only then.
//
// Sections live as children of their parents for as long as their tree
// does, so repeated runs accumulate. A tree begun by a script's section value
// goes once the last hold on it goes: the values of the script and every
// section the engine has begun in it and not yet ended. The script-visible
// profile class builds on these records.
#pragma once

#include <cstddef>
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
  // The top-level section of the tree (itself for one); none for a section
  // made outside the profiler.
  ProfileSection* root = nullptr;
  // Top-level sections: the holds on the tree, and whether the tree goes
  // when they do.
  std::int32_t holds = 0;
  bool owned = false;
  bool leaving = false;  // unheld while profiling in it: goes once profiling is off

  ProfileSection() = default;
  ProfileSection(const ProfileSection&) = delete;
  ProfileSection& operator=(const ProfileSection&) = delete;
  // Frees the children level by level, so a deep tree needs no deep stack.
  ~ProfileSection();
  ProfileSection* child(const std::string& name);
};

bool Profile_isOn();
ProfileSection* Profile_current();
ProfileSection* Profile_topSection();
// Under the current section (its child of that title, made on first use), or
// a new top-level section when none is current. The caller holds the
// section's tree until it ends the section with Profile_EndSection.
ProfileSection* Profile_BeginSection(const char* title);
// Under the top-level section; held as with Profile_BeginSection.
ProfileSection* Profile_BeginTopSection(const char* title);
// Ends the section when it is active (and first every section opened after
// it and still open), and gives back the hold its begin took.
void Profile_EndSection(ProfileSection* section);

// A script's section value: begins as Profile_BeginSection does, the value
// holding the tree; a top-level section made here starts a tree that goes
// when its last hold does.
ProfileSection* Profile_BeginHeldSection(const char* title);
// Another hold on the section's tree (a copy of the value).
void Profile_HoldSection(ProfileSection* section);
// Ends the section when it is active; the hold stays.
void Profile_StopSection(ProfileSection* section);
// Ends the section when it is active and gives back a hold on its tree.
void Profile_ReleaseSection(ProfileSection* section);
// How many top-level sections are kept. For tests.
std::size_t Profile_treeCount();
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
