// Keeps the trace for one scope: switches the given channels on and takes
// every line written, trace lines and reported problems alike, instead of
// stderr. The channels and the sink that were in place come back at the end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace.h"

namespace testkit {

class TraceCapture {
 public:
  struct Line {
    std::uint32_t channel;  // 0 for a reported problem
    std::string text;
  };

  explicit TraceCapture(std::uint32_t channels = plat::kTraceAll);
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  const std::vector<Line>& Lines() const { return lines_; }
  // The texts written on one channel (0: the reported problems), in order.
  std::vector<std::string> Of(std::uint32_t channel) const;
  // True when a line of the channel holds every fragment.
  bool Has(std::uint32_t channel, std::initializer_list<std::string_view> fragments) const;
  // True when a guard stopped an exception of the message in the subscriber
  // of that name (on the errors channel).
  bool Stopped(std::int32_t message_id, std::string_view subscriber) const;
  void Clear() { lines_.clear(); }

 private:
  static void Keep(void* context, std::uint32_t channel, const char* line);

  std::uint32_t saved_channels_;
  std::vector<Line> lines_;
};

// Sends every reported problem and trace line of the rest of the run
// nowhere: for fuzz targets, whose damaged inputs would each say theirs.
void SilenceReportedProblems();

}  // namespace testkit
