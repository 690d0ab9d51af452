// The event processor binds message ids to scripts. Each "EVNT" resource
// whose library section is loaded binds the message whose id is the
// resource's id: the processor subscribes that id while a binding for it
// remains, and when the message comes it chooses a script from the newest
// binding by the message's first argument and runs it with MSG_SCRIPT_RUN,
// answering the script's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/bus.h"
#include "common/damage_report.h"
#include "common/guarded_subscriber.h"

constexpr std::uint32_t kEventTableType = FourCC("EVNT");
constexpr std::uint32_t kScriptType = FourCC("SCRP");
// Argument flag: the argument is an address that the script reaches as a
// script-memory offset.
constexpr std::int32_t kArgAddressFlag = 0x40;

// An "EVNT" resource: 16 bytes not read; k, then k argument flags; n, then n
// entries {script id, match value}; little-endian int32 throughout. Match
// value 0 marks a default entry.
struct EventTable {
  struct Entry {
    std::int32_t script = 0;
    std::int32_t match = 0;
  };
  std::vector<std::int32_t> flags;
  std::vector<Entry> entries;
};

// Reads a table from `size` bytes; false when a count is negative or runs
// past the data, and *why (when given) says which.
bool ParseEventTable(const void* data, std::size_t size, EventTable* out, std::string* why = nullptr);

// The script a table chooses for a message whose first argument is `key`,
// or 0 when the message is to be left unanswered.
std::int32_t ChooseScript(const EventTable& table, std::int32_t key);

class CEventProcessor : public CGuardedSubscriber {
 public:
  CEventProcessor() = default;
  ~CEventProcessor() override = default;
  CEventProcessor(const CEventProcessor&) = delete;
  CEventProcessor& operator=(const CEventProcessor&) = delete;

  const char* GetName() override { return "EventProcessor"; }
  bool Init(CDispatcher* bus) override;
  // Takes the processor off the resource notices and off every bound id,
  // and drops the bindings.
  void DeInit() override;

  // Number of bindings of a message id (for inspection).
  std::size_t BindingCount(std::uint32_t id) const;

 protected:
  int Dispatch(MessageRecord* msg, MsgWord* result) override;

 private:
  struct Binding {
    MsgWord owner;  // the library section that loaded the table
    EventTable table;
  };
  void LoadTable(std::uint32_t id, MsgWord owner);
  void UnloadTable(std::uint32_t id, MsgWord owner);
  // Runs the script the newest binding of the message's id chooses.
  int RunBoundScript(MessageRecord* msg, MsgWord* result);
  static bool IsNoticeId(std::uint32_t id);

  CDispatcher* bus_ = nullptr;
  DamageReports damage_{"script"};
  std::map<std::uint32_t, std::vector<Binding>> bindings_;  // newest first
};
