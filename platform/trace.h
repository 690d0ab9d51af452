// The trace: what the system did, for whoever looks into a problem. Which
// messages went over the bus and what they answered, which libraries were
// loaded from where and why one was not, which failures were stopped at a
// library's edge.
//
// Off unless the environment variable KF_TRACE names channels when the
// platform library loads: "KF_TRACE=bus,plugins,errors", "KF_TRACE=all". A trace
// point whose channel is off costs one test of a flag word and builds no
// text; its arguments are not evaluated.
//
//   KF_TRACE(plat::kTraceBus, "send id=%d answer=%lld", id, answer);
//
// Lines go to stderr as "kf <channel>: <text>", or to a sink a test puts in
// place. Problems that the person running the program should hear of
// whatever the channels (a library that would not load) go the same way
// through ReportProblem.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

enum TraceChannel : std::uint32_t {
  kTraceBus = 1u << 0,      // messages sent on the bus: id, size, answer
  kTracePlugins = 1u << 1,  // libraries loaded: name, path, result, error
  kTraceErrors = 1u << 2,   // exceptions stopped at a library's edge: where, message id, what
};
constexpr std::uint32_t kTraceAll = kTraceBus | kTracePlugins | kTraceErrors;

namespace trace_detail {
// The channels switched on. Read through TraceOn, written through
// SetTraceChannels.
extern std::uint32_t g_channels;
}  // namespace trace_detail

inline bool TraceOn(std::uint32_t channel) { return (trace_detail::g_channels & channel) != 0; }

// The channels a list names: channel names separated by commas, blanks
// around them ignored, "all" for every channel, unknown names left out.
std::uint32_t ParseTraceChannels(std::string_view list);
// The channels KF_TRACE names now (read once when the library loads).
std::uint32_t TraceChannelsFromEnvironment();
std::uint32_t TraceChannels();
void SetTraceChannels(std::uint32_t channels);

// The name a channel has in KF_TRACE and in trace lines ("" for none).
const char* TraceChannelName(std::uint32_t channel);

// Writes one line on the channel when it is on (printf formatting; a line
// longer than 1000 bytes is cut). Use KF_TRACE, which tests the channel
// before anything is formatted.
void TraceLine(std::uint32_t channel, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Writes one line whatever the channels: a problem worth reporting even in
// an ordinary run.
void ReportProblem(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Where lines go. channel is the trace channel, or 0 for a reported problem;
// line is the text without the "kf <channel>: " prefix and without a line
// end. Null puts stderr back. A sink that throws loses the line.
using TraceSink = void (*)(void* context, std::uint32_t channel, const char* line);
void SetTraceSink(TraceSink sink, void* context);

}  // namespace plat

#define KF_TRACE(channel, ...)                                             \
  do {                                                                     \
    if (::plat::TraceOn(channel)) ::plat::TraceLine(channel, __VA_ARGS__); \
  } while (0)
