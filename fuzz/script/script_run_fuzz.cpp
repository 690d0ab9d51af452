// Runs arbitrary "SCRP" bytes as script 1 (and, through OP_CALL, as script 2)
// with a step limit, on a fresh engine with a string store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/msgids.h"
#include "plugins/script/script_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/trace_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  testkit::FakeBus bus;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bus.AddResource(1, FourCC("SCRP"), bytes);
  bus.AddResource(2, FourCC("SCRP"), bytes);
  // Text conversion as a host would answer it: reads the whole claimed text,
  // which must lie where the sender may point, as must the buffer.
  bus.SetAnswer(MSG_CONVERT_TEXT, [](MessageRecord* m, MsgWord* r) {
    const auto n = static_cast<std::int32_t>(m->Arg(1));
    const auto* text = m->OutArray<const std::uint8_t>(0, n);
    if (!text) return;
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += text[i];
    const std::int32_t chars = n < 64 ? n : 64;
    bool ok = true;
    auto* out = m->OutArray<std::uint16_t>(2, chars, &ok);
    if (!ok) return;
    if (out)
      for (std::int32_t i = 0; i < chars; ++i) out[i] = static_cast<std::uint16_t>(text[i] + sum);
    *r = chars;
  });
  // Every handler of the plug-in, the string messages included, takes the
  // words the script computes and sends.
  CScriptEngine engine;
  engine.Init(&bus);
  engine.SetStepLimit(20000);
  MessageBuf<2> args(17, IntWord(1), IntWord(-1));
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(1), PtrWord(&args));
  bus.Send(&run);
  engine.DeInit();
  return 0;
}
