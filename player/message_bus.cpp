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

CMessageBus::IdList* CMessageBus::ListOf(std::uint32_t id) {
  const std::int32_t place = index_.Find(id);
  return place < 0 ? nullptr : &lists_[static_cast<std::size_t>(place)];
}

CMessageBus::IdList* CMessageBus::MakeList(std::uint32_t id) {
  if (IdList* list = ListOf(id)) return list;
  try {
    lists_.push_back(IdList{id, {}});
  } catch (...) {
    return nullptr;
  }
  if (!index_.Assign(id, static_cast<std::int32_t>(lists_.size() - 1))) {
    lists_.pop_back();
    return nullptr;
  }
  return &lists_.back();
}

MsgWord CMessageBus::Send(MessageRecord* msg) {
  if (!msg) return 0;
  // Keeps the depth right and purges when the outermost Send ends, also when
  // a handler leaves by an exception.
  struct DepthScope {
    CMessageBus& bus;
    explicit DepthScope(CMessageBus& b) : bus(b) { ++bus.depth_; }
    ~DepthScope() {
      if (--bus.depth_ == 0) bus.SendsEnded();
    }
  } scope(*this);

  MsgWord result = 0;
  const auto id = static_cast<std::uint32_t>(msg->id);
  const std::int32_t place = index_.Find(id);
  if (place >= 0) {
    // Entries made from here on are newer than this Send and are left out.
    const std::uint64_t horizon = next_serial_;
    // Handlers may subscribe, which can move the lists and the entries:
    // both are read again by position after every call.
    const auto p = static_cast<std::size_t>(place);
    for (std::size_t k = 0; k < lists_[p].entries.size(); ++k) {
      const Subscription& s = lists_[p].entries[k];
      if (s.serial >= horizon) break;
      if (!s.active) continue;
      CSubscriber* const subscriber = s.subscriber;
      // The player's own modules are called here directly; a handler that
      // throws answers the failure result and the other subscribers still
      // get the message.
      try {
        subscriber->HandleMessage(msg, &result);
      } catch (...) {
        const char* name =
            kf::NoThrow("GetName", static_cast<const char*>(nullptr), [&] { return subscriber->GetName(); });
        kf::ReportCaught(name ? name : "a handler", msg->id);
        result = 0;
      }
    }
  }
  KF_TRACE(plat::kTraceBus, "send id=%d size=%d answer=%lld depth=%d", msg->id, msg->size,
           static_cast<long long>(result), depth_);
  return result;
}

std::int32_t CMessageBus::Subscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) {
  std::uint32_t id = first;
  for (;;) {
    IdList* list = MakeList(id);
    bool added = false;
    if (list) {
      try {
        list->entries.push_back(Subscription{s, 0, true, next_serial_++});
        ++entries_;
        added = true;
      } catch (...) {
      }
    }
    if (!added) {
      // Take back what this call added: the newest entry of each id before
      // the one that failed. No Send can have seen them yet.
      for (std::uint32_t undo = first; undo != id; ++undo) {
        IdList* l = ListOf(undo);
        l->entries.back().active = false;
        purge_pending_ = true;
      }
      if (depth_ == 0) Purge();
      return 0;
    }
    if (id >= last) break;  // also ends a range that reaches 0xFFFFFFFF
    ++id;
  }
  return 1;
}

void CMessageBus::Deactivate(Subscription& s) {
  s.active = false;
  purge_pending_ = true;
}

std::int32_t CMessageBus::Unsubscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) {
  if (last == 0) last = first;
  if (last < first) return 1;
  const auto drop = [&](IdList& list) {
    for (Subscription& e : list.entries)
      if (e.subscriber == s && e.active) Deactivate(e);
  };
  if (std::uint64_t{last} - first < lists_.size()) {
    for (std::uint32_t id = first;; ++id) {
      if (IdList* list = ListOf(id)) drop(*list);
      if (id == last) break;
    }
  } else {
    for (IdList& list : lists_)
      if (list.id >= first && list.id <= last) drop(list);
  }
  if (depth_ == 0 && purge_pending_) Purge();
  return 1;
}

void CMessageBus::UnsubscribeAll(CSubscriber* s) {
  for (IdList& list : lists_)
    for (Subscription& e : list.entries)
      if (e.subscriber == s && e.active) Deactivate(e);
  if (depth_ == 0 && purge_pending_) Purge();
}

void CMessageBus::Compact(std::size_t place) {
  std::vector<Subscription>& entries = lists_[place].entries;
  const std::size_t before = entries.size();
  std::erase_if(entries, [](const Subscription& e) { return !e.active; });
  entries_ -= before - entries.size();
  if (!entries.empty()) return;
  index_.Erase(lists_[place].id);
  if (place + 1 != lists_.size()) {
    lists_[place] = std::move(lists_.back());
    index_.Assign(lists_[place].id, static_cast<std::int32_t>(place));  // a stored key: needs no memory
  }
  lists_.pop_back();
}

void CMessageBus::Purge() {
  // From the end, so that a list moved into an emptied place was done.
  for (std::size_t place = lists_.size(); place-- > 0;) Compact(place);
  purge_pending_ = false;
}

void CMessageBus::SendsEnded() {
  if (purge_pending_) Purge();
  if (ended_) kf::NoThrow("the end of a message", [this] { ended_->SendsEnded(); });
}

std::vector<CSubscriber*> CMessageBus::SubscribersOf(std::uint32_t id) const {
  std::vector<CSubscriber*> out;
  const std::int32_t place = index_.Find(id);
  if (place < 0) return out;
  for (const Subscription& e : lists_[static_cast<std::size_t>(place)].entries)
    if (e.active) out.push_back(e.subscriber);
  return out;
}
