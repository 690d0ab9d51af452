/*
 * Collects trace output through a C-style callback: the constructor registers the object's address
 * as context, and Keep casts it back and appends to the list that the queries search.
 */
#include "testkit/trace_capture.h"

namespace testkit {

// The old channel mask is read in the initializer list, before the body replaces it.
TraceCapture::TraceCapture(std::uint32_t channels) : saved_channels_(plat::TraceChannels()) {
  plat::SetTraceSink(&TraceCapture::Keep, this);
  plat::SetTraceChannels(channels);
}

TraceCapture::~TraceCapture() {
  plat::SetTraceChannels(saved_channels_);
  plat::SetTraceSink(nullptr, nullptr);
}

void TraceCapture::Keep(void* context, std::uint32_t channel, const char* line) {
  static_cast<TraceCapture*>(context)->lines_.push_back(Line{channel, line});
}

std::vector<std::string> TraceCapture::Of(std::uint32_t channel) const {
  std::vector<std::string> out;
  for (const Line& l : lines_)
    if (l.channel == channel) out.push_back(l.text);
  return out;
}

bool TraceCapture::Has(std::uint32_t channel, std::initializer_list<std::string_view> fragments) const {
  for (const Line& l : lines_) {
    if (l.channel != channel) continue;
    bool all = true;
    // An empty fragment list matches the first line on the channel.
    for (std::string_view f : fragments) all = all && l.text.find(f) != std::string::npos;
    if (all) return true;
  }
  return false;
}

bool TraceCapture::Stopped(std::int32_t message_id, std::string_view subscriber) const {
  // The closing colon stops a subscriber "Snd" from matching a line about "SndFile".
  const std::string line = "failed id=" + std::to_string(message_id) + " in " + std::string(subscriber) + ":";
  return Has(plat::kTraceErrors, {line});
}

void SilenceReportedProblems() {
  // The static initializer runs once, so later calls leave the current sink alone.
  static const bool silenced = [] {
    plat::SetTraceSink([](void*, std::uint32_t, const char*) {}, nullptr);
    return true;
  }();
  (void)silenced;
}

}  // namespace testkit
