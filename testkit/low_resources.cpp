/*
 * Keeps byte strings under pairs of id and type and counts how often each is handed out, so that a
 * test can check whether a component gave back what it took.
 */
#include "testkit/low_resources.h"

#include <cstring>

namespace testkit {

void LowResources::Add(std::uint32_t id, std::uint32_t type, const std::string& bytes) {
  // Adding the same id and type again replaces the bytes and size but keeps the reference count.
  Entry& e = entries_[{id, type}];
  // The extra byte keeps the request above zero for an empty string; size still records the true
  // length.
  e.bytes = plat::LowBlock(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(e.bytes.get(), bytes.data(), bytes.size());
  e.size = static_cast<std::uint32_t>(bytes.size());
}

int LowResources::References(std::uint32_t id, std::uint32_t type) const {
  auto it = entries_.find({id, type});
  return it == entries_.end() ? 0 : it->second.refs;
}

int LowResources::References() const {
  int n = 0;
  for (const auto& [key, e] : entries_) n += e.refs;
  return n;
}

const void* LowResources::GetResource(std::uint32_t id, std::uint32_t type) {
  auto it = entries_.find({id, type});
  if (it == entries_.end()) return nullptr;
  ++it->second.refs;
  return it->second.bytes.get();
}

void LowResources::ReleaseResource(std::uint32_t id, std::uint32_t type) {
  auto it = entries_.find({id, type});
  if (it != entries_.end() && it->second.refs > 0) --it->second.refs;
}

std::uint32_t LowResources::GetResourceSize(std::uint32_t id, std::uint32_t type) {
  auto it = entries_.find({id, type});
  return it == entries_.end() ? 0 : it->second.size;
}

}  // namespace testkit
