/*
 * Turns glibc charmap text into character pairs and writes such pairs as a binary map file.
 * ReadGlibcCharmap unpacks the text through gzip, gathers the mappings in both directions so that
 * ambiguous ones can be dropped, and joins lead bytes into ranges. QxMapFile sorts a copy of the
 * pairs and adds an index, leaving its source as it was.
 */
#include "testkit/charmap_files.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "platform/le_bytes.h"

namespace testkit {

std::string QxMapFile(const CharMapSource& source) {
  std::vector<CharMapPair> pairs = source.pairs;
  std::sort(pairs.begin(), pairs.end(),
            [](const CharMapPair& a, const CharMapPair& b) { return a.unicode < b.unicode; });
  std::vector<std::uint16_t> index(pairs.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<std::uint16_t>(i);
  // The pairs stay in Unicode order and only their positions are sorted. Pairs with the local
  // codes 50, 40 and 45, in that order, give the index 1, 2, 0.
  std::sort(index.begin(), index.end(),
            [&](std::uint16_t a, std::uint16_t b) { return pairs[a].local < pairs[b].local; });
  std::string out = "QXMAP\n" + source.name + "\x1A";
  out.append(4, '\0');
  le::Append16(out, static_cast<std::uint16_t>(pairs.size()));
  out.push_back(static_cast<char>(source.leads.size()));
  for (const auto& [low, high] : source.leads) {
    out.push_back(static_cast<char>(low));
    out.push_back(static_cast<char>(high));
  }
  for (const CharMapPair& p : pairs) {
    le::Append16(out, p.local);
    le::Append16(out, p.unicode);
  }
  for (std::uint16_t i : index) le::Append16(out, i);
  return out;
}

std::optional<CharMapSource> ReadGlibcCharmap(const std::string& charset) {
  const std::string command = "gzip -dc /usr/share/i18n/charmaps/" + charset + ".gz 2>/dev/null";
  FILE* in = popen(command.c_str(), "r");
  if (!in) return std::nullopt;
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  // gzip's own exit status comes back here, so a charmap file that does not exist ends as nothing.
  if (pclose(in) != 0 || text.empty()) return std::nullopt;

  std::map<unsigned, std::set<unsigned>> by_unicode, by_local;
  bool in_map = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("CHARMAP", 0) == 0) in_map = true;
    if (line.rfind("END CHARMAP", 0) == 0) break;
    if (!in_map || line.rfind("<U", 0) != 0) continue;  // irreversible entries start with '%'
    unsigned unicode = 0;
    int used = 0;
    // %n is not counted in the result. If the closing '>' is missing, used stays 0 and the test
    // below, finding the line's own '<', skips the line.
    if (std::sscanf(line.c_str(), "<U%x>%n", &unicode, &used) != 1) continue;
    std::size_t p = static_cast<std::size_t>(used);
    if (line.compare(p, 1, "<") == 0) continue;  // a sequence of characters
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    unsigned local = 0;
    int bytes = 0;
    while (p + 3 < line.size() + 1 && line.compare(p, 2, "/x") == 0) {
      unsigned b = 0;
      if (std::sscanf(line.c_str() + p + 2, "%2x", &b) != 1) break;
      // Each byte is written as four characters and the first is the high one: "/x81/x40" gives
      // 0x8140 with bytes at 2.
      local = local << 8 | b;
      ++bytes;
      p += 4;
    }
    if (bytes < 1 || bytes > 2 || unicode > 0xFFFF || (bytes == 1 && local < 32)) continue;
    by_unicode[unicode].insert(local);
    by_local[local].insert(unicode);
  }
  CharMapSource source;
  source.name = charset;
  std::set<unsigned> lead_bytes;
  for (const auto& [local, unicodes] : by_local)
    if (local > 0xFF) lead_bytes.insert(local >> 8);
  for (unsigned b : lead_bytes) {
    // The set yields its bytes in rising order, so only the last range can grow: 0x81, 0x82 and
    // 0x84 become 0x81-0x82 and 0x84-0x84.
    if (!source.leads.empty() && source.leads.back().second + 1u == b)
      source.leads.back().second = static_cast<std::uint8_t>(b);
    else
      source.leads.emplace_back(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b));
  }
  auto is_lead = [&](unsigned b) {
    for (const auto& [low, high] : source.leads)
      if (low <= b && b <= high) return true;
    return false;
  };
  for (const auto& [unicode, locals] : by_unicode) {
    if (locals.size() != 1) continue;
    const unsigned local = *locals.begin();
    // The pair must be unique in both directions. A single byte inside a lead range is dropped
    // too, as it would read as the start of a two-byte code.
    if (by_local[local].size() != 1 || (local <= 0xFF && is_lead(local))) continue;
    source.pairs.push_back({static_cast<std::uint16_t>(local), static_cast<std::uint16_t>(unicode)});
  }
  if (source.pairs.empty()) return std::nullopt;
  return source;
}

}  // namespace testkit
