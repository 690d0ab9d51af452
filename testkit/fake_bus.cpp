/*
 * Keeps a bus's subscriptions, answers, log and resources in memory so that a component can be
 * driven alone. Send logs the message, delivers it to a snapshot of that id's subscribers, then
 * gives a set answer the last word on the result. Handlers may unsubscribe or send again
 * meanwhile; depth_ and removed_ carry removals across nested sends. Resource pointers and streams
 * refer to the bus's own copies, so they last only until the resource is added again or the bus is
 * destroyed.
 */
#include "testkit/fake_bus.h"

#include <algorithm>
#include <cstring>

#include "platform/lowmem.h"

namespace testkit {

namespace {

// A stream over one contiguous resource.
class WholeStream final : public CResourceStream {
 public:
  WholeStream(const void* data, std::uint32_t size) : data_(static_cast<const char*>(data)), size_(size) {}
  const void* Lock(std::uint32_t from, std::uint32_t to) override {
    // The range is half-open: with size 10, Lock(4, 10) answers data_ + 4, while Lock(4, 11) and
    // the empty Lock(4, 4) answer null.
    if (from >= to || to > size_) return nullptr;
    return data_ + from;
  }
  void Unlock(std::uint32_t, std::uint32_t) override {}
  std::uint32_t Size() override { return size_; }
  bool HasNext() override { return false; }

 private:
  const char* data_;
  std::uint32_t size_;
};

}  // namespace

FakeBus::~FakeBus() {
  for (auto& [key, r] : resources_) plat::LowFree(r.low);
}

void FakeBus::AddResource(std::uint32_t id, std::uint32_t type, std::string bytes) {
  auto& r = resources_[{id, type}];
  // Adding an id and type again frees the old copy and restarts its count, so pointers handed out
  // earlier must no longer be used.
  plat::LowFree(r.low);
  r.bytes = std::move(bytes);
  r.low = plat::LowAlloc(r.bytes.size());
  if (!r.bytes.empty()) std::memcpy(r.low, r.bytes.data(), r.bytes.size());
  r.refs = 0;
}

const void* FakeBus::GetResource(std::uint32_t id, std::uint32_t type) {
  auto it = resources_.find({id, type});
  if (it == resources_.end()) return nullptr;
  ++it->second.refs;
  return it->second.low;
}

CResourceStream* FakeBus::OpenResourceStream(std::uint32_t id, std::uint32_t type) {
  auto it = resources_.find({id, type});
  if (it == resources_.end()) return nullptr;
  // Takes no reference, so References does not show open streams; the bus keeps no pointer to the
  // stream either.
  return new WholeStream(it->second.low, static_cast<std::uint32_t>(it->second.bytes.size()));
}

void FakeBus::ReleaseResource(std::uint32_t id, std::uint32_t type) {
  auto it = resources_.find({id, type});
  // Only the count falls, never below 0; the bytes stay for later calls.
  if (it != resources_.end() && it->second.refs > 0) --it->second.refs;
}

std::uint32_t FakeBus::GetResourceSize(std::uint32_t id, std::uint32_t type) {
  auto it = resources_.find({id, type});
  return it == resources_.end() ? 0 : static_cast<std::uint32_t>(it->second.bytes.size());
}

int FakeBus::References(std::uint32_t id, std::uint32_t type) const {
  auto it = resources_.find({id, type});
  return it == resources_.end() ? 0 : it->second.refs;
}

MsgWord FakeBus::Send(MessageRecord* msg) {
  // Logged before delivery, so a message sent from a handler follows the one that caused it.
  Sent s{msg->id, {}};
  for (std::int32_t i = 0; i < msg->count; ++i) s.args.push_back(msg->Args()[i]);
  log_.push_back(std::move(s));
  MsgWord result = 0;
  ++depth_;
  // Handlers may change subs_ and invalidate its iterators, hence the copy. A subscriber added
  // during delivery misses this message.
  std::vector<CSubscriber*> targets;
  auto range = subs_.equal_range(static_cast<std::uint32_t>(msg->id));
  for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
  for (CSubscriber* t : targets) {
    const bool gone = std::find(removed_.begin(), removed_.end(),
                                std::make_pair(static_cast<std::uint32_t>(msg->id), t)) != removed_.end();
    if (!gone) t->HandleMessage(msg, &result);
  }
  if (auto a = answers_.find(msg->id); a != answers_.end()) a->second(msg, &result);
  // Cleared only by the outermost Send, whose snapshot may still hold a subscriber removed during
  // a nested one.
  if (--depth_ == 0) removed_.clear();
  return result;
}

std::int32_t FakeBus::Subscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) {
  std::uint32_t id = first;
  do {
    subs_.insert({id, s});
  } while (id < last && ++id <= last);
  return 1;
}

std::int32_t FakeBus::Unsubscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) {
  // Mirrors Subscribe, where a last of 0 also means the single id first.
  if (last == 0) last = first;
  for (auto it = subs_.begin(); it != subs_.end();) {
    if (it->second == s && it->first >= first && it->first <= last) {
      if (depth_ > 0) removed_.push_back(*it);
      it = subs_.erase(it);
    } else {
      ++it;
    }
  }
  return 1;
}

void FakeBus::UnsubscribeAll(CSubscriber* s) { Unsubscribe(s, 0, 0xFFFFFFFFu); }

std::vector<FakeBus::Sent> FakeBus::LogOf(std::int32_t id) const {
  std::vector<Sent> out;
  for (const auto& s : log_)
    if (s.id == id) out.push_back(s);
  return out;
}

bool FakeBus::IsSubscribed(const CSubscriber* s, std::uint32_t id) const {
  auto range = subs_.equal_range(id);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == s) return true;
  return false;
}

}  // namespace testkit
