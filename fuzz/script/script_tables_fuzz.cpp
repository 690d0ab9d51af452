// Event tables ("EVNT") and variable tables ("VARI") come from the product's
// data libraries. The input is served as both: an event table is loaded, a
// message of its id is dispatched with arguments taken from the input, and
// the table is unloaded; then the same bytes are loaded and unloaded as a
// variable table over script memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/script/event_processor.h"
#include "plugins/script/script_variables.h"
#include "plugins/script/string_store.h"
#include "testkit/fake_bus.h"
#include "testkit/trace_capture.h"

namespace {

constexpr std::uint32_t kId = 500;
constexpr MsgWord kSection = 0x1000;

void Notice(testkit::FakeBus& bus, std::int32_t which, std::uint32_t type) {
  MessageBuf<3> m(which, static_cast<MsgWord>(kId), static_cast<MsgWord>(type), kSection);
  bus.Send(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  static plat::LowBlock memory(4096);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const MsgWord base = PtrWord(memory.get());

  testkit::FakeBus bus;
  bus.SetAnswer(MSG_SCRIPT_GET_MEMORY, [base](MessageRecord*, MsgWord* r) { *r = base; });
  bus.SetAnswer(MSG_SCRIPT_RUN, [](MessageRecord* msg, MsgWord* r) { *r = msg->IntArg(0); });

  {
    CEventProcessor ep;
    ep.Init(&bus);
    bus.AddResource(kId, kEventTableType, bytes);
    Notice(bus, MSG_RESOURCE_LOADED, kEventTableType);
    // Up to four arguments: the key from the input, then addresses.
    MessageBuf<4> m(static_cast<std::int32_t>(kId));
    m.count = size > 0 ? data[0] % 5 : 0;
    m.size = MessageRecord::SizeFor(m.count);
    std::int32_t key = 0;
    if (size >= 4) std::memcpy(&key, data, 4);
    m.args[0] = key;
    for (int i = 1; i < 4; ++i) m.args[i] = base + 4 * i;
    bus.Send(&m);
    Notice(bus, MSG_RESOURCE_UNLOADED, kEventTableType);
    ep.DeInit();
  }

  {
    std::memset(memory.get(), 0, memory.size());
    StringStore store(&bus);
    const ScriptMemorySpan span{memory.As<std::uint8_t>(), memory.size()};
    bus.AddResource(kId, kVariablesType, bytes);
    MessageBuf<3> loaded(MSG_RESOURCE_LOADED, static_cast<MsgWord>(kId), static_cast<MsgWord>(kVariablesType),
                         kSection);
    HandleVariablesNotice(&bus, store, span, &loaded);
    MessageBuf<3> unloaded(MSG_RESOURCE_UNLOADED, static_cast<MsgWord>(kId),
                           static_cast<MsgWord>(kVariablesType), kSection);
    HandleVariablesNotice(&bus, store, span, &unloaded);
  }
  return 0;
}
