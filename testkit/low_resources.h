// Resources for the player's bus (CMessageBus::SetResourceProvider) in tests
// of plug-ins loaded as the player loads them: byte strings the test puts
// in, handed out from the low-address arena with a count of references.
// Handing out and giving back allocate nothing, so tests of allocation
// failures see only the allocations of the component they drive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/lowmem.h"
#include "player/resource_provider.h"

namespace testkit {

class LowResources final : public CResourceProvider {
 public:
  void Add(std::uint32_t id, std::uint32_t type, const std::string& bytes);
  // References handed out and not given back: of one resource, of all.
  int References(std::uint32_t id, std::uint32_t type) const;
  int References() const;

  const void* GetResource(std::uint32_t id, std::uint32_t type) override;
  // No resource is served in chunks here.
  CResourceStream* OpenResourceStream(std::uint32_t, std::uint32_t) override { return nullptr; }
  void ReleaseResource(std::uint32_t id, std::uint32_t type) override;
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override;

 private:
  struct Entry {
    plat::LowBlock bytes;
    std::uint32_t size = 0;
    int refs = 0;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Entry> entries_;
};

}  // namespace testkit
