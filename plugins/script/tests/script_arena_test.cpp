// Many scripts in one process, each on a fresh engine, as a host that runs
// scripts for hours does: the low-address arena must come back to its size
// after each, and the pages of the large strings they made must go back to
// the system once the strings are freed.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/script/script_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/script_writer.h"

namespace scripttest {
namespace {

using testkit::Imm;
using testkit::kInt;
using testkit::kStr;
using testkit::Reg;
using testkit::ScriptWriter;

constexpr std::uint32_t kScrp = FourCC("SCRP");

// Runs `code` as script 1 on a new engine and bus; answers its result.
MsgWord RunAlone(const ScriptWriter& code) {
  testkit::FakeBus bus;
  bus.SetAnswer(MSG_INI_GET_INT, [](MessageRecord* m, MsgWord* r) { *r = m->Arg(2); });
  bus.AddResource(1, kScrp, code.Build());
  CScriptEngine engine;
  engine.Init(&bus);
  engine.SetStepLimit(100000);
  MessageBuf<0> args(MSG_TIMER);
  MessageBuf<2> run(MSG_SCRIPT_RUN, IntWord(1), PtrWord(&args));
  const MsgWord result = bus.Send(&run);
  engine.DeInit();
  return result;
}

TEST(ScriptArena, ManyScriptsLeaveTheArenaAsTheyFoundIt) {
  // A warm-up run: what the first engine maps stays mapped for the next.
  RunAlone(ScriptWriter().Op("RETURN", kInt, {Imm(0)}));
  const plat::LowArenaStats start = plat::GetLowArenaStats();
  std::size_t reserved_after_warm_up = 0;
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    // Strings of 4 to 26 MiB, shrunk and grown again inside their buffer so
    // that every page of them is written, then a few small ones.
    const std::int32_t chars = (run % 12 + 2) << 20;
    ScriptWriter w;
    w.Op("STRING_NEW", kStr, {Reg(1)})
        .Op("STRING_RESIZE", kInt, {Reg(1), Imm(chars)})
        .Op("STRING_RESIZE", kInt, {Reg(1), Imm(1)})
        .Op("STRING_RESIZE", kInt, {Reg(1), Imm(chars)})
        .Op("STRING_NEW", kStr, {Reg(2)})
        .Op("STRING_RESIZE", kInt, {Reg(2), Imm(run * 37 + 5)})
        .Op("STRING_NEW", kStr, {Reg(3)})
        .Op("STRING_RESIZE", kInt, {Reg(3), Imm(run * 1000 + 3)})
        .Op("STRING_LENGTH", kInt, {Reg(1), Reg(4)})
        .Op("RETURN", kInt, {Reg(4)});
    EXPECT_EQ(RunAlone(w), chars);
    const plat::LowArenaStats now = plat::GetLowArenaStats();
    EXPECT_EQ(now.used, start.used);
    EXPECT_EQ(now.blocks, start.blocks);
    // The strings of megabytes gave their pages back; what stays resident
    // in free memory is small change, and the pages that a string of
    // kilobytes keeps for the next run: the one or two large pages it lies
    // in (huge pages, where the system has them).
    EXPECT_LE(now.resident_free, start.resident_free + (std::size_t{4} << 20) + 2 * now.large_page);
    // After the largest string had its room once, no more is mapped.
    if (run == 11) reserved_after_warm_up = now.reserved;
    if (run > 11) {
      EXPECT_EQ(now.reserved, reserved_after_warm_up);
    }
  }
}

}  // namespace
}  // namespace scripttest
