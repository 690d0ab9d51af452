// What the bus hands its resource operations to: the player's resource
// service, which reads them from the open data libraries.
#pragma once

#include <cstdint>

#include "common/bus.h"

class CResourceProvider {
 public:
  virtual ~CResourceProvider() = default;
  virtual const void* GetResource(std::uint32_t id, std::uint32_t type) = 0;
  virtual CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) = 0;
  virtual void ReleaseResource(std::uint32_t id, std::uint32_t type) = 0;
  virtual std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) = 0;
};
