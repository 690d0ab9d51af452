// Runs arbitrary "SCRP" bytes twice, once through decoded programs and once
// through the loop that decodes each instruction as it reaches it, and traps
// when the two runs differ in their result, their faults, the messages they
// sent or the script memory they leave. Message 7001 lets a script rewrite a
// byte of its own code while it runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/msgids.h"
#include "plugins/script/script_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/trace_capture.h"

namespace {

constexpr std::int32_t kPatchCode = 7001;

struct Outcome {
  std::int32_t results[2] = {};
  std::int64_t faults = 0;
  std::uintptr_t base = 0;
  std::vector<std::uint8_t> memory;
  std::vector<testkit::FakeBus::Sent> log;
};

Outcome RunBoth(const std::string& bytes, bool decoding_only) {
  Outcome out;
  testkit::FakeBus bus;
  bus.AddResource(1, FourCC("SCRP"), bytes);
  bus.AddResource(2, FourCC("SCRP"), bytes);
  bus.SetAnswer(MSG_CONVERT_TEXT, [](MessageRecord* m, MsgWord* r) {
    const auto* text = m->PtrArg<const std::uint8_t>(0);
    const auto n = static_cast<std::int32_t>(m->Arg(1));
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += text[i];
    const std::int32_t chars = n < 64 ? n : 64;
    if (auto* out16 = m->PtrArg<std::uint16_t>(2))
      for (std::int32_t i = 0; i < chars; ++i) out16[i] = static_cast<std::uint16_t>(text[i] + sum);
    *r = chars;
  });
  // (offset, byte): writes one byte of script 1's resource.
  auto* code = static_cast<std::uint8_t*>(const_cast<void*>(bus.GetResource(1, FourCC("SCRP"))));
  bus.ReleaseResource(1, FourCC("SCRP"));
  bus.SetAnswer(kPatchCode, [code, size = bytes.size()](MessageRecord* m, MsgWord* r) {
    if (m->count < 2 || !code) return;
    const auto at = static_cast<std::uint32_t>(m->Arg(0)) % (size ? size : 1);
    if (size) code[at] = static_cast<std::uint8_t>(m->Arg(1));
    *r = 1;
  });
  CScriptEngine engine;
  engine.Init(&bus);
  bus.Unsubscribe(&engine, MSG_STRING_CHARS, MSG_STRING_SET_TEXT);
  engine.UseDecodingLoopOnly(decoding_only);
  engine.SetStepLimit(20000);
  for (std::int32_t& result : out.results) {
    MessageBuf<2> args(17, IntWord(1), IntWord(-1));
    MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(1), PtrWord(&args));
    result = static_cast<std::int32_t>(bus.Send(&run));
  }
  out.faults = engine.Faults();
  out.base = reinterpret_cast<std::uintptr_t>(engine.Memory());
  out.memory.assign(engine.Memory(), engine.Memory() + engine.MemorySize());
  out.log = bus.Log();
  engine.DeInit();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Outcome fast = RunBoth(bytes, false);
  const Outcome slow = RunBoth(bytes, true);
  if (fast.results[0] != slow.results[0] || fast.results[1] != slow.results[1] ||
      fast.faults != slow.faults || fast.log.size() != slow.log.size())
    __builtin_trap();
  // Addresses of script memory reach memory and messages; compare them only
  // when both engines got the same block.
  const bool same_base = fast.base == slow.base;
  if (same_base && fast.memory != slow.memory) __builtin_trap();
  for (std::size_t i = 0; i < fast.log.size(); ++i) {
    if (fast.log[i].id != slow.log[i].id || fast.log[i].args.size() != slow.log[i].args.size())
      __builtin_trap();
    if (same_base && fast.log[i].args != slow.log[i].args) __builtin_trap();
  }
  return 0;
}
