#pragma once
// A fake bus whose resource operations go to the real resource service of a
// set of open libraries, so that modules read resources as the player hands
// them out; every other message is recorded as by FakeBus.
#include <cstdint>

#include "player/datalib/play_doc.h"
#include "testkit/fake_bus.h"

namespace testkit {

class DocBus : public FakeBus {
 public:
  explicit DocBus(datalib::CPlayDoc& doc) : doc_(doc) {}
  const void* GetResource(std::uint32_t id, std::uint32_t type) override {
    return doc_.GetResource(id, type);
  }
  CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) override {
    return doc_.OpenResourceStream(id, type);
  }
  void ReleaseResource(std::uint32_t id, std::uint32_t type) override { doc_.ReleaseResource(id, type); }
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override {
    return doc_.GetResourceSize(id, type);
  }

 private:
  datalib::CPlayDoc& doc_;
};

}  // namespace testkit
