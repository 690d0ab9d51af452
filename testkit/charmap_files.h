// Character map files for tests and benchmarks: a writer of the engine's
// "QXMAP" format, and a reader of glibc's charmap sources
// (/usr/share/i18n/charmaps/*.gz, package locales) that turns one into the
// pairs of such a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct CharMapPair {
  std::uint16_t local, unicode;
};

struct CharMapSource {
  std::string name;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> leads;  // inclusive lead-byte ranges
  std::vector<CharMapPair> pairs;                            // any order
};

// The map file of `source`: pairs sorted by Unicode and the index by local
// code, as the engine reads them.
std::string QxMapFile(const CharMapSource& source);

// The characters glibc's charmap `charset` (e.g. "CP1252", "WINDOWS-31J")
// maps one to one, below U+10000 and with local codes of one or two bytes,
// control codes below 32 left out; lead-byte ranges from the first bytes of
// its two-byte codes. Irreversible entries are skipped. Nothing when the
// charmap cannot be read.
std::optional<CharMapSource> ReadGlibcCharmap(const std::string& charset);

}  // namespace testkit
