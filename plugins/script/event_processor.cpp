#include "plugins/script/event_processor.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"

bool ParseEventTable(const void* data, std::size_t size, EventTable* out, std::string* why) {
  char text[96];
  auto refuse = [&](const char* format, long long a, long long b) {
    if (why) {
      std::snprintf(text, sizeof text, format, a, b);
      *why = text;
    }
    return false;
  };
  if (!data || size < 20)
    return refuse("it is cut short at %lld of at least %lld bytes", data ? size : 0, 20);
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::int32_t k = le::S32(p + 16);
  if (k < 0 || 24 + 4 * static_cast<std::uint64_t>(k) > size)
    return refuse("its %lld argument flags run past its %lld bytes", k, static_cast<long long>(size));
  const std::uint64_t n_at = 20 + 4 * static_cast<std::uint64_t>(k);
  const std::int32_t n = le::S32(p + n_at);
  if (n < 0 || n_at + 4 + 8 * static_cast<std::uint64_t>(n) > size)
    return refuse("its %lld entries run past its %lld bytes", n, static_cast<long long>(size));
  EventTable t;
  t.flags.reserve(static_cast<std::size_t>(k));
  for (std::int32_t i = 0; i < k; ++i) t.flags.push_back(le::S32(p + 20 + 4 * static_cast<std::size_t>(i)));
  t.entries.reserve(static_cast<std::size_t>(n));
  const std::uint8_t* e = p + n_at + 4;
  for (std::int32_t i = 0; i < n; ++i, e += 8) t.entries.push_back({le::S32(e), le::S32(e + 4)});
  *out = std::move(t);
  return true;
}

std::int32_t ChooseScript(const EventTable& table, std::int32_t key) {
  if (table.entries.empty()) return 0;
  if (table.flags.empty()) return table.entries.front().script;
  std::int32_t fallback = 0;  // the last default entry met so far
  for (const EventTable::Entry& e : table.entries) {
    if (e.match == key) {
      if (e.script != 0) return e.script;
      break;
    }
    if (e.match == 0) fallback = e.script;
  }
  return fallback;
}

bool CEventProcessor::IsNoticeId(std::uint32_t id) {
  return id == MSG_RESOURCE_LOADED || id == MSG_RESOURCE_UNLOADED;
}

bool CEventProcessor::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  bus_->Subscribe(this, MSG_RESOURCE_LOADED, MSG_RESOURCE_LOADED);
  bus_->Subscribe(this, MSG_RESOURCE_UNLOADED, MSG_RESOURCE_UNLOADED);
  return true;
}

void CEventProcessor::DeInit() {
  if (!bus_) return;
  // Bound ids as well: the object may be destroyed before the libraries that
  // loaded its tables are closed.
  bus_->UnsubscribeAll(this);
  bindings_.clear();
}

std::size_t CEventProcessor::BindingCount(std::uint32_t id) const {
  auto it = bindings_.find(id);
  return it == bindings_.end() ? 0 : it->second.size();
}

int CEventProcessor::Dispatch(MessageRecord* msg, MsgWord* result) {
  if (!msg || !bus_) return 0;
  if (IsNoticeId(static_cast<std::uint32_t>(msg->id))) {
    if (static_cast<std::uint32_t>(msg->Arg(1)) == kEventTableType) {
      const auto id = static_cast<std::uint32_t>(msg->Arg(0));
      if (msg->id == MSG_RESOURCE_LOADED) {
        LoadTable(id, msg->Arg(2));
      } else {
        UnloadTable(id, msg->Arg(2));
      }
    }
    return 0;  // other subscribers see the notice too
  }
  return RunBoundScript(msg, result);
}

void CEventProcessor::LoadTable(std::uint32_t id, MsgWord owner) {
  const void* data = bus_->GetResource(id, kEventTableType);
  if (!data) return;
  EventTable table;
  std::string why;
  if (!ParseEventTable(data, bus_->GetResourceSize(id, kEventTableType), &table, &why)) {
    damage_.Say(bus_, kEventTableType, id, why.c_str());  // a table refused binds nothing
  } else if (!table.entries.empty()) {
    auto& list = bindings_[id];
    list.insert(list.begin(), Binding{owner, std::move(table)});
    // The notices are subscribed already; a second entry would deliver them
    // twice, and dropping it would take the processor off them.
    if (list.size() == 1 && !IsNoticeId(id)) bus_->Subscribe(this, id, id);
  }
  bus_->ReleaseResource(id, kEventTableType);
}

void CEventProcessor::UnloadTable(std::uint32_t id, MsgWord owner) {
  auto it = bindings_.find(id);
  if (it == bindings_.end()) return;
  auto& list = it->second;
  std::erase_if(list, [owner](const Binding& b) { return b.owner == owner; });
  if (list.empty()) {
    bindings_.erase(it);
    if (!IsNoticeId(id)) bus_->Unsubscribe(this, id, id);
  }
}

int CEventProcessor::RunBoundScript(MessageRecord* msg, MsgWord* result) {
  auto it = bindings_.find(static_cast<std::uint32_t>(msg->id));
  if (it == bindings_.end() || it->second.empty()) return 0;
  // Everything needed of the binding is taken before anything is sent: the
  // report below and the run itself may load or unload tables, this one
  // included.
  const EventTable& table = it->second.front().table;
  const std::int32_t script = ChooseScript(table, msg->IntArg(0));
  if (script == 0) return 0;
  std::vector<std::int32_t> addressed;  // last to first, only those the record holds
  for (auto i = static_cast<std::int32_t>(table.flags.size()) - 1; i >= 0; --i) {
    if ((table.flags[static_cast<std::size_t>(i)] & kArgAddressFlag) && i < msg->count && msg->Args()[i] != 0)
      addressed.push_back(i);
  }
  // A table naming a script that no open library holds is said; the run
  // goes ahead all the same and finds nothing, as the scripts expect.
  if (bus_->GetResourceSize(static_cast<std::uint32_t>(script), kScriptType) == 0) {
    char why[64];
    std::snprintf(why, sizeof why, "it names script %d, which no open library holds", script);
    damage_.Say(bus_, kEventTableType, static_cast<std::uint32_t>(msg->id), why);
  }

  // Each flagged address becomes an offset from the script memory's start.
  // Only low addresses survive the script's 32-bit slots; anything else
  // refuses the whole message and leaves the record as it was.
  std::vector<std::pair<std::int32_t, MsgWord>> offsets;
  for (std::int32_t i : addressed) {
    const MsgWord address = msg->Args()[i];
    if (!plat::IsLowAddress(reinterpret_cast<const void*>(address))) return 0;
    MessageBuf<0> ask(MSG_SCRIPT_GET_MEMORY);
    const MsgWord base = bus_->Send(&ask);
    const MsgWord offset = address - base;
    if (offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max())
      return 0;
    offsets.emplace_back(i, offset);
  }
  for (const auto& [i, offset] : offsets) msg->Args()[i] = offset;

  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(script), PtrWord(msg));
  const MsgWord answer = bus_->Send(&run);
  if (result) *result = answer;
  return 1;
}
