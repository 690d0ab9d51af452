#include "player/message_bus.h"

#include <iterator>
#include <new>

#include "common/guarded_subscriber.h"
#include "platform/call_depth.h"
#include "platform/trace.h"

// Every operation here may be called from another library: none lets an
// exception out (see common/guarded_subscriber.h).

const void* CMessageBus::GetResource(std::uint32_t id, std::uint32_t type) {
  if (!provider_) return nullptr;
  // A load can run scripts that load again (through the library's events);
  // past the depth limit the innermost load finds nothing.
  const plat::CallDepthScope depth;
  if (!depth.Allowed()) return nullptr;
  return kf::NoThrow("GetResource", static_cast<const void*>(nullptr),
                     [&] { return provider_->GetResource(id, type); });
}

CResourceStream* CMessageBus::OpenResourceStream(std::uint32_t id, std::uint32_t type) {
  if (!provider_) return nullptr;
  const plat::CallDepthScope depth;
  if (!depth.Allowed()) return nullptr;
  return kf::NoThrow("OpenResourceStream", static_cast<CResourceStream*>(nullptr),
                     [&] { return provider_->OpenResourceStream(id, type); });
}

void CMessageBus::ReleaseResource(std::uint32_t id, std::uint32_t type) {
  if (provider_) kf::NoThrow("ReleaseResource", [&] { provider_->ReleaseResource(id, type); });
}

std::uint32_t CMessageBus::GetResourceSize(std::uint32_t id, std::uint32_t type) {
  if (!provider_) return 0;
  return kf::NoThrow("GetResourceSize", std::uint32_t{0},
                     [&] { return provider_->GetResourceSize(id, type); });
}

MsgWord CMessageBus::Send(MessageRecord* msg) {
  if (!msg) return 0;
  // Keeps the depth right and purges when the outermost Send ends, also when
  // a handler leaves by an exception.
  struct DepthScope {
    CMessageBus& bus;
    explicit DepthScope(CMessageBus& b) : bus(b) { ++bus.depth_; }
    ~DepthScope() {
      if (--bus.depth_ == 0 && bus.purge_pending_) bus.Purge();
    }
  } scope(*this);

  MsgWord result = 0;
  const auto id = static_cast<std::uint32_t>(msg->id);
  // Entries made from here on are newer than this Send and are left out.
  const std::uint64_t horizon = next_serial_;
  // Nothing is erased while a Send runs, so the iterator stays valid across
  // the handlers; new entries of this id go after the existing ones.
  for (auto it = table_.lower_bound(id); it != table_.end() && it->first == id; ++it) {
    const Subscription& s = it->second;
    if (s.serial >= horizon) break;
    if (!s.active) continue;
    // The player's own modules are called here directly; a handler that
    // throws answers the failure result and the other subscribers still
    // get the message.
    try {
      s.subscriber->HandleMessage(msg, &result);
    } catch (...) {
      const char* name =
          kf::NoThrow("GetName", static_cast<const char*>(nullptr), [&] { return s.subscriber->GetName(); });
      kf::ReportCaught(name ? name : "a handler", msg->id);
      result = 0;
    }
  }
  KF_TRACE(plat::kTraceBus, "send id=%d size=%d answer=%lld depth=%d", msg->id, msg->size,
           static_cast<long long>(result), depth_);
  return result;
}

std::int32_t CMessageBus::Subscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) {
  std::uint32_t id = first;
  try {
    for (;;) {
      // A multimap places an entry after those of equal id.
      table_.emplace(id, Subscription{s, 0, true, next_serial_++});
      if (id >= last) break;  // also ends a range that reaches 0xFFFFFFFF
      ++id;
    }
  } catch (...) {
    // Take back what this call added: the newest entry of each id before the
    // one that failed. No Send can have seen them yet.
    for (std::uint32_t undo = first; undo != id; ++undo) {
      auto range = table_.equal_range(undo);
      if (range.first != range.second) table_.erase(std::prev(range.second));
    }
    return 0;
  }
  return 1;
}

void CMessageBus::Remove(Table::iterator it) {
  if (depth_ == 0) {
    table_.erase(it);
  } else {
    it->second.active = false;
    purge_pending_ = true;
  }
}

std::int32_t CMessageBus::Unsubscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) {
  if (last == 0) last = first;
  if (last < first) return 1;
  auto it = table_.lower_bound(first);
  while (it != table_.end() && it->first <= last) {
    auto next = std::next(it);
    if (it->second.subscriber == s && it->second.active) Remove(it);
    it = next;
  }
  return 1;
}

void CMessageBus::UnsubscribeAll(CSubscriber* s) {
  for (auto it = table_.begin(); it != table_.end();) {
    auto next = std::next(it);
    if (it->second.subscriber == s && it->second.active) Remove(it);
    it = next;
  }
}

void CMessageBus::Purge() {
  for (auto it = table_.begin(); it != table_.end();) {
    if (!it->second.active)
      it = table_.erase(it);
    else
      ++it;
  }
  purge_pending_ = false;
}

std::vector<CSubscriber*> CMessageBus::SubscribersOf(std::uint32_t id) const {
  std::vector<CSubscriber*> out;
  auto range = table_.equal_range(id);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.active) out.push_back(it->second.subscriber);
  return out;
}
