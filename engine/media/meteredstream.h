// Metered streams: input streams over files that record every read and seek
// with its time in a plan shared by the streams of one set. A movie list
// played once through a set leaves the plan from which the interleaved file
// is written (in the order the reads came, paced to their rates) and the
// data-rate report.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/callproc.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/refobject.h"

struct PlanEntry {
  static constexpr std::uint8_t kSeek = 0x01;
  static constexpr std::uint8_t kLast = 0x40;  // the stream reached its end with this read
  static constexpr std::uint8_t kPeak = 0x80;  // part of a window above the peak limit

  std::uint8_t stream = 0;
  std::uint8_t flags = 0;
  std::uint32_t bytes = 0;  // bytes read, or the absolute target of a seek
  std::uint32_t time = 0;   // ms since the run's first entry
  bool seek() const { return (flags & kSeek) != 0; }
};

class MeteredStreamSet : public RefObject {
 public:
  static constexpr int kMaxStreams = 255;

  MeteredStreamSet();
  ~MeteredStreamSet() override;

  // A metered input stream over the file (kind 0 frames, 1 sound), the next
  // stream index; a file that cannot be opened gives a failed stream.
  std::istream* open(const char* fileName, int kind);
  // The next entry starts a new counting run.
  void restart();

  // The highest window rate (bytes a second) over windows of at least
  // `windowMs`; entries whose window rate exceeds `limit` are marked.
  std::int64_t peakRate(std::uint32_t windowMs, std::int64_t limit);
  // The peak rate without marking anything.
  std::int64_t peakRateUnmarked(std::uint32_t windowMs) const;
  // Bytes a second over the whole run (0 for fewer than two entries or
  // under 1 ms).
  std::int64_t averageRate() const;
  // The rate of the window from entry k (an index into entries()) of at
  // least `minMs` and at least `minEntries` entries on; 0 when there is
  // none.
  std::int64_t windowRate(std::size_t k, std::uint32_t minMs, std::size_t minEntries) const;

  // Writes the interleaved file; false, with the message in the main log,
  // when it cannot (the target is then left as it was).
  bool writeInterleaved(const char* outputPath, std::int64_t frameDurationUs, std::uint32_t layoutBufferSize,
                        std::uint32_t nominalRate, const std::string& description);

  int streamCount() const { return static_cast<int>(streams_.size()); }
  const std::string& fileName(int i) const;
  int kind(int i) const;
  const std::vector<PlanEntry>& entries() const { return entries_; }
  std::size_t firstCounting() const { return first_; }

  // The plan's side (the streams record through it).
  void record(int stream, std::uint8_t flags, std::uint32_t value);

 private:
  struct Stream;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<PlanEntry> entries_;
  std::size_t first_ = 0;
  bool timing_ = false;
  std::uint32_t timerStart_ = 0;
};

// The data-rate report of the set's run, as text; false when the file
// cannot be written (logged).
bool DataRateReport_write(MeteredStreamSet& set, const char* path);
std::string DataRateReport_text(MeteredStreamSet& set);
