/*
 * Converts text between the installation's local code and 16-bit characters through one map shared
 * by the process. Loading parses and checks the bytes into a fresh map, builds direct lookup
 * tables from it, and only then replaces the map in use. The text conversions and length counts go
 * character by character through the lead-byte test and the code lookups. The shared map has no
 * lock, so a load or unload must not overlap other calls on another thread.
 */
#include "engine/foundation/charmap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/settings.h"
#include "engine/foundation/widetext.h"
#include "engine/foundation/xfstream.h"
#include "platform/le_bytes.h"
#include "platform/profile.h"

namespace {

struct CodePair {
  std::uint16_t local, unicode;
};

struct CharMap {
  bool loaded = false;
  std::string name;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> leads;
  std::vector<CodePair> pairs;         // ascending by Unicode
  std::vector<std::uint16_t> byLocal;  // indexes into pairs, ascending by local code
  std::array<bool, 256> isLead{};      // from the ranges, bytes of 32 and more
  // Both directions by direct index (built on loading), -1 for none.
  std::vector<std::int32_t> toUnicode, toLocal;
};

// Built on first use, so it also works when called while other static objects are being
// constructed.
CharMap& Map() {
  static CharMap map;
  return map;
}

constexpr std::size_t kNameMax = 39;
// The largest file a map can be: header, 255 ranges, 65535 pairs and indexes.
constexpr std::size_t kMapFileMax = 6 + kNameMax + 1 + 4 + 2 + 1 + 255 * 2 + 65535 * 6;

// Reads a map from `p` into `out`; false at the first check that fails.
bool Parse(const std::uint8_t* p, std::size_t size, CharMap* out) {
  std::size_t at = 0;
  if (size < 6 || std::memcmp(p, "QXMAP", 5) != 0) return false;
  at = 6;
  std::size_t nameLen = 0;
  while (true) {
    if (at + nameLen >= size) return false;  // no 0x1A before the end
    if (p[at + nameLen] == 0x1A) break;
    if (++nameLen >= kNameMax) return false;
  }
  out->name.assign(reinterpret_cast<const char*>(p + at), nameLen);
  // Only the first line of the name field is kept: "Abc\nnotes" becomes "Abc". Without a newline,
  // find gives npos and the whole name stays.
  out->name = out->name.substr(0, out->name.find('\n'));
  at += nameLen + 1;
  if (size - at < 4 + 2 + 1) return false;
  at += 4;
  const std::size_t n = le::U16(p + at);
  const std::size_t m = p[at + 2];
  at += 3;
  // Each pair takes 4 bytes and its index 2 more, so one range and two pairs need 2 + 12 = 14
  // bytes. Passing this once lets the three loops below read without further size checks.
  if (size - at < m * 2 + n * 6) return false;
  out->leads.clear();
  for (std::size_t i = 0; i < m; ++i, at += 2) out->leads.emplace_back(p[at], p[at + 1]);
  out->pairs.resize(n);
  for (std::size_t i = 0; i < n; ++i, at += 4) {
    out->pairs[i] = {le::U16(p + at), le::U16(p + at + 2)};
    // Strictly ascending, so a Unicode value that appears twice is refused too.
    if (i > 0 && out->pairs[i].unicode <= out->pairs[i - 1].unicode) return false;
  }
  out->byLocal.resize(n);
  for (std::size_t i = 0; i < n; ++i, at += 2) {
    const std::uint16_t index = le::U16(p + at);
    if (index >= n) return false;
    out->byLocal[i] = index;
    // Strictly ascending local codes mean that no index repeats. The n indexes therefore name
    // every pair once, and no two pairs share a local code.
    if (i > 0 && out->pairs[index].local <= out->pairs[out->byLocal[i - 1]].local) return false;
  }
  return true;
}

}  // namespace

bool LoadCharMapBytes(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes) return false;
  CharMap fresh;
  if (!Parse(bytes, size, &fresh)) return false;
  fresh.loaded = true;
  // The counter is wider than a byte, so a range ending at 255 still ends the loop. A range whose
  // low end lies above its high end marks nothing.
  for (const auto& [low, high] : fresh.leads)
    for (unsigned b = std::max<unsigned>(low, 32); b <= high; ++b) fresh.isLead[b] = true;
  // With 65536 elements, any 16-bit code is a valid index. The elements are wider than 16 bits
  // because -1 must differ from every code.
  fresh.toUnicode.assign(65536, -1);
  fresh.toLocal.assign(65536, -1);
  // Parse has refused repeated codes in both directions, so no element is written twice.
  for (const CodePair& p : fresh.pairs) {
    fresh.toUnicode[p.local] = p.unicode;
    fresh.toLocal[p.unicode] = p.local;
  }
  Map() = std::move(fresh);
  return true;
}

bool LoadCharMap(const char* fileName) {
  if (!fileName || !*fileName) return false;
  XfIStream in(fileName, xfmode::kBinary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes(kMapFileMax + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Reaching the end before the buffer is full is the normal case, so only bad() refuses here and
  // gcount() gives the real length.
  if (in.bad()) return false;
  const auto got = static_cast<std::size_t>(in.gcount());
  // Anything after the last index is never looked at, so a longer file is
  // judged by its first bytes.
  return LoadCharMapBytes(bytes.data(), got);
}

std::string CharMap_languageOfLocale(const char* locale) {
  if (!locale) {
    locale = std::getenv("LC_ALL");
    // An empty LC_ALL counts as unset and lets LANG decide.
    if (!locale || !*locale) locale = std::getenv("LANG");
  }
  if (!locale) return "";
  const std::string_view name = locale;
  struct Entry {
    const char* prefix;  // language, or language_TERRITORY
    const char* code;
  };
  // Longer prefixes first: a territory picks its variety.
  static const Entry kTable[] = {
      {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"fr_CA", "FRC"}, {"fr_BE", "FRB"},
      {"fr_CH", "FRS"}, {"de_AT", "DEA"}, {"de_CH", "DES"}, {"es_MX", "ESM"}, {"pt_BR", "PTB"},
      {"nl_BE", "NLB"}, {"zh_TW", "CHT"}, {"zh_HK", "CHT"}, {"en", "ENU"},    {"de", "DEU"},
      {"fr", "FRA"},    {"es", "ESP"},    {"it", "ITA"},    {"nl", "NLD"},    {"pt", "PTG"},
      {"sv", "SVE"},    {"da", "DAN"},    {"nb", "NOR"},    {"no", "NOR"},    {"nn", "NON"},
      {"fi", "FIN"},    {"is", "ISL"},    {"he", "HEB"},    {"iw", "HEB"},    {"ar", "ARA"},
      {"ja", "JPN"},    {"ko", "KOR"},    {"zh", "CHS"},    {"ru", "RUS"},    {"pl", "PLK"},
      {"cs", "CSY"},    {"hu", "HUN"},    {"el", "ELL"},    {"tr", "TRK"},    {"sk", "SKY"},
      {"sl", "SLV"},    {"hr", "HRV"},    {"ro", "ROM"},    {"th", "THA"},
  };
  // "de_DE.UTF-8" passes over "de_AT" and "de_CH", then matches "de" because an underscore
  // follows, giving DEU. A name such as "deu" does not match "de", since the letter after the
  // prefix is no separator.
  for (const Entry& e : kTable) {
    const std::string_view prefix = e.prefix;
    if (name.substr(0, prefix.size()) != prefix) continue;
    // The prefix must end the language (or territory) part of the name.
    if (name.size() > prefix.size() && std::strchr("_.@", name[prefix.size()]) == nullptr) continue;
    return e.code;
  }
  return "";
}

bool CharMap_LoadForLanguage() {
  std::string language;
  if (const auto winIni = IniSect_hostFile("WIN.INI")) {
    char buf[5] = {};
    plat::ProfileGetString("Intl", "sLanguage", "", buf, sizeof buf, *winIni);
    language = buf;
  }
  if (language.empty()) language = CharMap_languageOfLocale();
  const std::string candidate = (language.empty() ? "???" : language) + ".map";
  // The second load runs only if the first fails. When both fail, the map that was in use before
  // the call remains.
  return LoadCharMap(candidate.c_str()) || LoadCharMap("default.map");
}

void CharMap_unload() { Map() = CharMap(); }
bool CharMap_isLoaded() { return Map().loaded; }
const std::string& CharMap_name() { return Map().name; }

bool IsLeadByte(std::uint8_t byte) { return Map().isLead[byte]; }

int LocalCodeToUnicode(std::uint16_t localCode) {
  if (localCode < 32) return localCode;
  const CharMap& map = Map();
  // The loaded test must come before the indexing, because the tables are empty vectors until a
  // map is loaded.
  return map.loaded ? map.toUnicode[localCode] : -1;
}

int UnicodeToLocalCode(std::uint16_t unicode) {
  if (unicode < 32) return unicode;
  const CharMap& map = Map();
  return map.loaded ? map.toLocal[unicode] : -1;
}

namespace {

// The bytes a local code takes: 2 with a high byte, else 1; 0 for a
// single-byte code that is itself a lead byte, which no text can hold (its
// two-byte form would start with a zero byte): it is dropped as unknown.
std::size_t LocalWidth(int code) {
  if (code > 0xFF) return 2;
  return IsLeadByte(static_cast<std::uint8_t>(code)) ? 0 : 1;
}

}  // namespace

std::uint16_t* LocalToUnicode(std::uint16_t* out, const char* text, std::size_t capacity) {
  if (!Map().loaded) return NarrowToWide(out, text, capacity);
  // With no capacity there is no room even for the terminator, so nothing is written.
  if (capacity == 0) return out;
  std::size_t made = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p != 0 && made + 1 < capacity) {
    std::uint16_t code = *p++;
    if (IsLeadByte(static_cast<std::uint8_t>(code))) {
      if (*p == 0) break;  // a lead byte with no trail byte: dropped
      // The lead byte becomes the high half: 0x81 followed by 0x40 looks up 0x8140.
      code = static_cast<std::uint16_t>(code << 8 | *p++);
    }
    const int unicode = LocalCodeToUnicode(code);
    if (unicode >= 0) out[made++] = static_cast<std::uint16_t>(unicode);
  }
  out[made] = 0;
  return out;
}

char* UnicodeToLocal(char* out, const std::uint16_t* text, std::size_t capacity) {
  if (!Map().loaded) return WideToNarrow(out, text, capacity);
  if (capacity == 0) return out;
  std::size_t used = 0;
  for (std::size_t i = 0; text && text[i] != 0 && used + 1 < capacity; ++i) {
    const int code = UnicodeToLocalCode(text[i]);
    const std::size_t width = code < 0 ? 0 : LocalWidth(code);
    if (width == 0) continue;
    if (width == 2) {
      // Stops instead of skipping the character, so that a later one-byte character cannot slip
      // into the last free byte. With capacity 4 and 2 bytes used, a two-byte code would leave no
      // room for the terminator.
      if (used + 2 >= capacity) break;  // never half a character
      out[used++] = static_cast<char>(code >> 8);
    }
    out[used++] = static_cast<char>(code & 0xFF);
  }
  out[used] = 0;
  return out;
}

// With a map loaded, one byte more than this count is a capacity that holds the converted text
// whole, provided the limit does not cut the text short.
std::size_t LocalByteLength(const std::uint16_t* text, std::size_t limit) {
  if (!Map().loaded) return WideLength(text);
  std::size_t bytes = 0;
  for (std::size_t i = 0; text && i < limit && text[i] != 0; ++i) {
    const int code = UnicodeToLocalCode(text[i]);
    if (code >= 0) bytes += LocalWidth(code);
  }
  return bytes;
}

std::size_t LocalCharCount(const char* text, std::size_t limit) {
  if (!text) return 0;
  std::size_t at = 0, count = 0;
  if (!Map().loaded) {
    while (at < limit && text[at] != 0) ++at;
    return at;
  }
  while (at < limit && text[at] != 0) {
    const bool lead = IsLeadByte(static_cast<std::uint8_t>(text[at]));
    // A lead byte whose trail byte is missing or lies beyond the limit still counts as one
    // character, though LocalToUnicode drops it. Unknown codes count as well, so the result can
    // exceed the number of characters converted.
    at += (lead && at + 1 < limit && text[at + 1] != 0) ? 2 : 1;
    ++count;
  }
  return count;
}

std::uint16_t* NarrowToWide(std::uint16_t* out, const char* text, std::size_t capacity) {
  if (capacity == 0) return out;
  std::size_t i = 0;
  // The cast keeps bytes of 0x80 and more from being sign-extended where char is signed: 0xE9
  // becomes 0x00E9, not 0xFFE9. A null text gives an empty result.
  for (; text && text[i] != 0 && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
  return out;
}
