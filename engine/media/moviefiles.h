// The files a movie list leaves when it has played with recording on: the
// data-rate warnings, the report, and the interleaved file with its
// description; and the names that tie a movie's files together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/meteredstream.h"

// The movie's file name with its extension replaced (or added).
std::string Movie_nameWithExtension(const std::string& fileName, const char* extension);
// The movie list an interleaved movie falls back to: the last letter
// replaced by "l".
std::string Movie_listNameFor(const std::string& fileName);
// True when the name ends in the letter "i" in either case.
bool Movie_isInterleavedName(const std::string& fileName);

struct MovieRecording {
  std::int64_t frameDurationUs = 0;
  std::uint32_t intervalMs = 1000;
  std::int64_t peakLimit = 153600;
  std::int64_t averageLimit = 153600;
  std::uint32_t valueA = 0;
  std::uint32_t dataRate = 0;
  std::vector<std::int32_t> spotFrames;  // 0-based
  std::vector<std::string> spotNames;
  std::string frameFile;
};

// The peak rate over the interval and the average rate against their
// limits; each one above its limit writes its warning to the main log.
// Marks the entries of the peaks, for the report.
void Movie_checkDataRates(MeteredStreamSet& set, const MovieRecording& r);
// Writes the interleaved file beside the movie ("mvi"); false, logged, when
// it cannot.
bool Movie_writeInterleaved(MeteredStreamSet& set, const std::string& movieName, const MovieRecording& r);
