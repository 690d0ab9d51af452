// A stand-in for the player's bus in tests of single components: it delivers
// messages to subscribers by id, records every message sent, and serves
// resources from byte strings the test puts in. Subscribers removed during a
// Send are skipped, as on the real bus.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/bus.h"

namespace testkit {

class FakeBus : public CDispatcher {
 public:
  struct Sent {
    std::int32_t id;
    std::vector<MsgWord> args;
  };
  // Answers a message id directly, in place of a subscriber; runs after the
  // subscribers of that id and may change the result they left.
  using Answer = std::function<void(MessageRecord* msg, MsgWord* result)>;

  FakeBus() = default;
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;
  virtual ~FakeBus();

  const void* GetResource(std::uint32_t id, std::uint32_t type) override;
  CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) override;
  void ReleaseResource(std::uint32_t id, std::uint32_t type) override;
  MsgWord Send(MessageRecord* msg) override;
  std::int32_t Subscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) override;
  std::int32_t Unsubscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) override;
  void UnsubscribeAll(CSubscriber* s) override;
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override;

  // Test side.
  void SetAnswer(std::int32_t id, Answer a) { answers_[id] = std::move(a); }
  void AddResource(std::uint32_t id, std::uint32_t type, std::string bytes);
  int References(std::uint32_t id, std::uint32_t type) const;
  const std::vector<Sent>& Log() const { return log_; }
  std::vector<Sent> LogOf(std::int32_t id) const;
  void ClearLog() { log_.clear(); }
  bool IsSubscribed(const CSubscriber* s, std::uint32_t id) const;

 private:
  struct Resource {
    std::string bytes;  // kept in the low-address arena copy below
    void* low = nullptr;
    int refs = 0;
  };
  std::multimap<std::uint32_t, CSubscriber*> subs_;
  std::vector<std::pair<std::uint32_t, CSubscriber*>> removed_;  // during a Send
  int depth_ = 0;
  std::map<std::int32_t, Answer> answers_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Resource> resources_;
  std::vector<Sent> log_;
};

}  // namespace testkit
