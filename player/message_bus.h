// The player's bus: the one CDispatcher of a running product. It delivers
// each message to every subscriber of its id, in subscription order, and
// forwards the resource operations to the resource service.
//
// Send is re-entrant: handlers may send, subscribe and unsubscribe. Removals
// made while any Send runs only deactivate their entries (an inactive entry
// is never called again); the entries are erased when the outermost Send
// returns. Entries made while a Send runs are first called by the next Send
// of their id. Send allocates nothing. When the outermost Send returns, a
// listener may be told, for work that must wait until no handler runs.
//
// No operation lets an exception out: a handler that throws answers the
// failure result, 0, and the message goes on to the other subscribers. With
// the bus trace on, every Send writes its id, size, answer and depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bus.h"
#include "player/datalib/flat_index.h"
#include "player/resource_provider.h"

// Told each time the outermost Send returns, after its erasures: no
// handler is running then. It may send again.
class CSendsEndedListener {
 public:
  virtual void SendsEnded() = 0;

 protected:
  ~CSendsEndedListener() = default;
};

class CMessageBus final : public CDispatcher {
 public:
  CMessageBus() = default;
  ~CMessageBus() = default;
  CMessageBus(const CMessageBus&) = delete;
  CMessageBus& operator=(const CMessageBus&) = delete;

  const void* GetResource(std::uint32_t id, std::uint32_t type) override;
  CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) override;
  void ReleaseResource(std::uint32_t id, std::uint32_t type) override;
  MsgWord Send(MessageRecord* msg) override;
  std::int32_t Subscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) override;
  std::int32_t Unsubscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) override;
  void UnsubscribeAll(CSubscriber* s) override;
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override;

  // Where the resource operations go; without a provider they find nothing.
  void SetResourceProvider(CResourceProvider* provider) { provider_ = provider; }
  CResourceProvider* ResourceProvider() const { return provider_; }
  // The one listener told when the outermost Send returns; null for none.
  void SetSendsEndedListener(CSendsEndedListener* listener) { ended_ = listener; }

  // Inspection, for diagnostics and tests.
  std::size_t EntryCount() const { return entries_; }
  // The active subscribers of an id, in calling order (one per entry).
  std::vector<CSubscriber*> SubscribersOf(std::uint32_t id) const;
  int Depth() const { return depth_; }

 private:
  struct Subscription {
    CSubscriber* subscriber;
    std::int32_t reserved;  // always 0
    bool active;
    std::uint64_t serial;  // order of creation: a Send calls only entries older than itself
  };
  // The entries of one id in subscription order. Lists are found through
  // `index_` (id to place in `lists_`); while a Send runs nothing is
  // erased, so places and positions stay valid across its handlers.
  struct IdList {
    std::uint32_t id;
    std::vector<Subscription> entries;
  };

  IdList* ListOf(std::uint32_t id);
  // The list of `id`, made when missing; null when memory runs out.
  IdList* MakeList(std::uint32_t id);
  void Deactivate(Subscription& s);
  // Erases the inactive entries of the list at `place`, and the list when
  // it is left empty (the last list takes its place).
  void Compact(std::size_t place);
  void Purge();
  // The outermost Send has returned: erase and tell the listener.
  void SendsEnded();

  std::vector<IdList> lists_;
  datalib::CFlatIndex index_;
  std::size_t entries_ = 0;
  int depth_ = 0;
  bool purge_pending_ = false;
  std::uint64_t next_serial_ = 0;
  CResourceProvider* provider_ = nullptr;
  CSendsEndedListener* ended_ = nullptr;
};
