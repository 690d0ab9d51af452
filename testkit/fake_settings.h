// Answers the settings requests of the host on a FakeBus from a small table:
// MSG_INI_GET_INT and MSG_INI_GET_PATH (values given as the host would
// resolve them; a value of fewer than 2 characters counts as none).
// Sections and keys are matched without regard to case.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "testkit/fake_bus.h"

namespace testkit {

class FakeSettings {
 public:
  void Set(const std::string& section, const std::string& key, const std::string& value);
  void Remove(const std::string& section, const std::string& key);
  // Answers the two requests on `bus`; the settings must outlive its use.
  void Install(FakeBus& bus);

  const std::string* Find(const std::string& section, const std::string& key) const;

 private:
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

}  // namespace testkit
