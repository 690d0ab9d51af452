// The profile sections scripts see: a section value that begins and ends a
// section of the profiler, and answers its figures and its report.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/profiler.h"
#include "engine/runtime/objects.h"

// A section value holds its section's tree: the sections a script begins
// while profiling is off form a tree that goes with the last value that
// holds it.
class ProfileValue : public Item {
 public:
  // Takes over the hold a begin of the section took.
  explicit ProfileValue(ProfileSection* section);
  ProfileValue(const ProfileValue& other);
  ProfileValue& operator=(const ProfileValue&) = delete;
  // Ends the section when it is still running and gives back the hold.
  ~ProfileValue() override;
  // The class name, " titled " and the title.
  void describe(std::ostream& out, int indent) override;
  // -214 the call count, -57 the total as a time value, -202 the title,
  // -159 the report and -190 the section's line (strings); others as things.
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  Thing* copy() override;

  ProfileSection* section() const { return section_; }
  // The report table (-159) and the section's own line (-190).
  std::string report() const { return Profile_ReportText(section_); }
  std::string line() const { return Profile_LineText(section_); }

 private:
  ProfileSection* section_;
};

const TypeRecord* Types_profile();

std::uint8_t Profile_Begin(ExecutionContext* context);
std::uint8_t Profile_BeginFromText(ExecutionContext* context);
std::uint8_t Profile_End(ExecutionContext* context);
