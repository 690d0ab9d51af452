/*
 * Checks how trace channels are chosen, when KF_TRACE evaluates its arguments, how problems are
 * printed and what library loading reports. Tests that read trace lines build a TraceCapture with
 * a channel mask before the calls they check; problem reports land there too, under channel 0. The
 * terminal test captures stderr instead.
 */
#include "platform/trace.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/dynlib.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace plat {
namespace {

// Case and surrounding spaces don't matter, and empty or unknown entries add no bits:
// "bus,,nonsense," gives just kTraceBus.
TEST(Trace, ChannelListsNameChannels) {
  const struct {
    const char* list;
    std::uint32_t channels;
  } cases[] = {
      {"", 0},
      {"bus", kTraceBus},
      {"bus,plugins", kTraceBus | kTracePlugins},
      {" Plugins , ERRORS ", kTracePlugins | kTraceErrors},
      {"all", kTraceAll},
      {"bus,,nonsense,", kTraceBus},
      {"nonsense", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTraceChannels(c.list), c.channels) << c.list;

  testkit::ScopedEnv env("KF_TRACE", "errors,bus");
  EXPECT_EQ(TraceChannelsFromEnvironment(), kTraceErrors | kTraceBus);
}

TEST(Trace, WritesOnlyChannelsThatAreOnAndEvaluatesNothingWhenOff) {
  testkit::TraceCapture capture(kTraceBus);
  int evaluated = 0;
  // Counts evaluations, so a macro that formatted its arguments before testing the channel would
  // leave 1 after the plug-in line.
  auto count = [&evaluated] { return ++evaluated; };
  KF_TRACE(kTracePlugins, "plug-in %d", count());
  EXPECT_EQ(evaluated, 0);
  KF_TRACE(kTraceBus, "send %d", count());
  EXPECT_EQ(evaluated, 1);
  ReportProblem("a problem: %s", "said always");
  // The bus line and the problem; asserted because the indexing below needs both.
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(capture.Lines()[0].channel, kTraceBus);
  EXPECT_EQ(capture.Lines()[0].text, "send 1");
  EXPECT_EQ(capture.Of(0), std::vector<std::string>{"a problem: said always"});
}

// A problem naming a damaged file reaches the terminal as one line.
TEST(Trace, AProblemIsOneLineOnTheTerminal) {
  ::testing::internal::CaptureStderr();
  // The carriage return becomes a space and bytes 0x01 and 0xB2 become visible escapes, but the
  // path's own backslash is not doubled.
  ReportProblem("plug-in \"%s\" not loaded", "D:\\quil\rbet\x01\xB2.dll");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plug-in \"D:\\quil bet\\x01\\xB2.dll\" not loaded\n");
}

TEST(Trace, LibraryLoadingSaysWhatWasLoadedFromWhereAndWhyNot) {
  testkit::TraceCapture capture(kTracePlugins);
  ASSERT_TRUE(DynLib::Open("TestLib.dll"));
  const std::string here = (ProgramDirectory() / "testlib.so").string();
  // The trace keeps the name as requested beside the path it resolved to, here testlib.so.
  EXPECT_TRUE(capture.Has(kTracePlugins, {"name=\"TestLib.dll\"", "path=\"" + here + "\"", "result=ok"}));

  std::string error;
  EXPECT_FALSE(DynLib::Open("C:\\Product\\Missing.dll", &error));
  // What was looked for, where.
  for (const std::string& part :
       {std::string("Missing.so"), std::string("libMissing.so"), ProgramDirectory().string()})
    EXPECT_NE(error.find(part), std::string::npos) << error;
  EXPECT_TRUE(capture.Has(kTracePlugins, {"name=\"C:\\Product\\Missing.dll\"", "result=failed", error}));
}

}  // namespace
}  // namespace plat
