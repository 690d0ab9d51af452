#include "testkit/fake_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/msgids.h"

namespace testkit {

namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

void FakeSettings::Set(const std::string& section, const std::string& key, const std::string& value) {
  values_[{Lower(section), Lower(key)}] = value;
}

void FakeSettings::Remove(const std::string& section, const std::string& key) {
  values_.erase({Lower(section), Lower(key)});
}

const std::string* FakeSettings::Find(const std::string& section, const std::string& key) const {
  auto it = values_.find({Lower(section), Lower(key)});
  return it == values_.end() ? nullptr : &it->second;
}

void FakeSettings::Install(FakeBus& bus) {
  bus.SetAnswer(MSG_INI_GET_INT, [this](MessageRecord* m, MsgWord* result) {
    const char* section = m->PtrArg<const char>(0);
    const char* key = m->PtrArg<const char>(1);
    const std::string* v = (section && key) ? Find(section, key) : nullptr;
    *result = v ? IntWord(static_cast<std::int32_t>(std::strtol(v->c_str(), nullptr, 10))) : m->Arg(2);
  });
  bus.SetAnswer(MSG_INI_GET_PATH, [this](MessageRecord* m, MsgWord* result) {
    const char* section = m->PtrArg<const char>(0);
    const char* key = m->PtrArg<const char>(1);
    char* buffer = m->PtrArg<char>(3);
    const auto size = static_cast<std::size_t>(m->IntArg(4));
    std::string value;
    if (section && key) {
      if (const std::string* v = Find(section, key))
        value = *v;
      else if (const char* d = m->PtrArg<const char>(2))
        value = d;
    }
    if (value.size() < 2 || !buffer || size == 0) {
      *result = 0;
      return;
    }
    const std::size_t n = std::min(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = 0;
    *result = IntWord(static_cast<std::int32_t>(n));
  });
}

}  // namespace testkit
