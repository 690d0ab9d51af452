/*
 * Derives the file names that tie a movie list to its interleaved file, and handles the end of a
 * recording. The recorded stream set is measured against the movie's data-rate limits, or written
 * out as one interleaved file together with a description built from the recording's settings.
 */
#include "engine/media/moviefiles.h"

#include <cctype>

#include "engine/foundation/logs.h"
#include "engine/media/ilvstream.h"

std::string Movie_nameWithExtension(const std::string& fileName, const char* extension) {
  const std::size_t slash = fileName.find_last_of("\\/:");
  const std::size_t dot = fileName.rfind('.');
  // A dot counts only after the last separator: "clip.mvl" becomes "clip.mvi", but "a.b\clip"
  // keeps its folder and becomes "a.b\clip.mvi".
  const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasDot ? fileName.substr(0, dot) : fileName) + "." + extension;
}

std::string Movie_listNameFor(const std::string& fileName) {
  if (fileName.empty()) return fileName;
  std::string s = fileName;
  // Only the last letter changes, keeping its case: "intro.MVI" gives "intro.MVL".
  s.back() = std::isupper(static_cast<unsigned char>(s.back())) ? 'L' : 'l';
  return s;
}

bool Movie_isInterleavedName(const std::string& fileName) {
  return !fileName.empty() && std::tolower(static_cast<unsigned char>(fileName.back())) == 'i';
}

// Exceeding a limit only logs a warning, and a rate equal to its limit passes.
void Movie_checkDataRates(MeteredStreamSet& set, const MovieRecording& r) {
  const std::int64_t peak = set.peakRate(r.intervalMs, r.peakLimit);
  const std::int64_t average = set.averageRate();
  if (peak > r.peakLimit)
    ZulLog_write("Warning: peak data rate of movie is " + std::to_string(peak) + " bytes/sec.\n" +
                 "Maximum allowed is " + std::to_string(r.peakLimit) + " within " +
                 std::to_string(r.intervalMs) + " millisecond intervals.\n");
  if (average > r.averageLimit)
    ZulLog_write("Warning: average data rate of movie is " + std::to_string(average) + " bytes/sec.\n" +
                 "Maximum allowed is " + std::to_string(r.averageLimit) + "\n");
}

bool Movie_writeInterleaved(MeteredStreamSet& set, const std::string& movieName, const MovieRecording& r) {
  IlvDescription d;
  d.frameDurationUs = r.frameDurationUs;
  d.valueA = r.valueA;
  d.intervalMs = r.intervalMs;
  d.dataRate = r.dataRate;
  d.spotFrames = r.spotFrames;
  d.spotNames = r.spotNames;
  d.frameName = r.frameFile;
  const std::string output = Movie_nameWithExtension(movieName, "mvi");
  return set.writeInterleaved(output.c_str(), r.frameDurationUs, ilv::kDefaultRing, ilv::kNominalRate,
                              IlvDescription_write(d));
}
