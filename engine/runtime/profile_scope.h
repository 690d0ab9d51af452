// A profiler section open for one block, and only while profiling is on.
#pragma once

#include "engine/foundation/profiler.h"

class ProfileScope {
 public:
  explicit ProfileScope(const char* title)
      : section_(Profile_isOn() ? Profile_BeginSection(title) : nullptr) {}
  ~ProfileScope() { end(); }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;
  // Ends the section before the block does.
  void end() {
    if (section_) Profile_EndSection(section_);
    section_ = nullptr;
  }

 private:
  ProfileSection* section_;
};
