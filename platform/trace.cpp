/*
 * Filters trace messages by a channel mask, formats each into a fixed buffer and hands the line to
 * the installed sink or to stderr. The mask is first read from the environment during static
 * initialisation and can be replaced later. TraceLine tests the mask, whereas ReportProblem passes
 * channel 0 and goes around it; both end in Emit.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/profile.h"
#include "platform/terminal_text.h"

namespace plat {

namespace {

struct ChannelName {
  std::uint32_t channel;
  const char* name;
};
constexpr ChannelName kChannelNames[] = {
    {kTraceBus, "bus"}, {kTracePlugins, "plugins"}, {kTraceErrors, "errors"}};

TraceSink g_sink = nullptr;
void* g_sink_context = nullptr;

// Formats into a buffer on the stack, so that tracing allocates nothing.
void Emit(std::uint32_t channel, const char* format, std::va_list args) noexcept {
  char line[1024];
  // Text that does not fit is cut at 1023 characters and still ends in a zero.
  std::vsnprintf(line, sizeof line, format, args);
  if (g_sink) {
    // Tracing never throws: a sink that fails loses the line.
    try {
      g_sink(g_sink_context, channel, line);
    } catch (...) {
    }
    return;
  }
  // one line on the terminal, whatever bytes a damaged file put into it
  char shown[sizeof line * 4];
  // Only the terminal gets the converted text; a sink has already received the line as formatted.
  TerminalLineInto(line, shown, sizeof shown);
  if (channel != 0)
    std::fprintf(stderr, "kf %s: %s\n", TraceChannelName(channel), shown);
  else
    std::fprintf(stderr, "%s\n", shown);
}

}  // namespace

namespace trace_detail {
// Zero until this initialiser runs, so trace points reached earlier during start-up stay silent.
std::uint32_t g_channels = TraceChannelsFromEnvironment();
}  // namespace trace_detail

// Each word adds its bit, so "bus, errors" gives 1 | 4 = 5.
std::uint32_t ParseTraceChannels(std::string_view list) {
  std::uint32_t channels = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view word = TrimBlanks(list.substr(0, comma));
    // Without a further comma the word above was the whole rest, and the emptied list ends the
    // loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (EqualsNoCase(word, "all")) channels |= kTraceAll;
    for (const ChannelName& c : kChannelNames)
      if (EqualsNoCase(word, c.name)) channels |= c.channel;
  }
  return channels;
}

std::uint32_t TraceChannelsFromEnvironment() {
  const char* list = std::getenv("KF_TRACE");
  return list ? ParseTraceChannels(list) : 0;
}

std::uint32_t TraceChannels() { return trace_detail::g_channels; }

void SetTraceChannels(std::uint32_t channels) { trace_detail::g_channels = channels & kTraceAll; }

const char* TraceChannelName(std::uint32_t channel) {
  // Needs an exact match, so a combined mask such as 3 has no name.
  for (const ChannelName& c : kChannelNames)
    if (c.channel == channel) return c.name;
  return "";
}

void TraceLine(std::uint32_t channel, const char* format, ...) noexcept {
  if (!TraceOn(channel)) return;
  std::va_list args;
  va_start(args, format);
  Emit(channel, format, args);
  va_end(args);
}

void ReportProblem(const char* format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  Emit(0, format, args);
  va_end(args);
}

void SetTraceSink(TraceSink sink, void* context) {
  g_sink = sink;
  g_sink_context = sink ? context : nullptr;
}

}  // namespace plat
