/*
 * Reads the text of a GNU ld link map into a sorted list of symbols. LinkMap_parse goes line by
 * line, telling section names, address lines and symbols apart by the first characters and words,
 * and remembers the current output and input section. Symbols are gathered first and copied out
 * once all lines were accepted; a last backward pass then works out where each function ends.
 * Every size or syntax problem ends the parse with a status.
 */
#include "engine/foundation/linkmap.h"

#include <algorithm>
#include <tuple>

namespace {

constexpr std::string_view kHeading = "Linker script and memory map";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The next blank-separated word, taken off the front.
std::string_view Word(std::string_view* s) {
  *s = Trim(*s);
  std::size_t n = 0;
  while (n < s->size() && !IsBlank((*s)[n])) ++n;
  std::string_view w = s->substr(0, n);
  s->remove_prefix(n);
  return w;
}

// "0x" and 1 to 16 hex digits.
bool Hex(std::string_view w, std::uint64_t* v) {
  // The limit of 18 characters is the prefix plus 16 digits, so the shifts below cannot overflow
  // 64 bits. For "0x1f", r goes from 1 to 1 * 16 + 15 = 31.
  if (w.size() < 3 || w.size() > 18 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) return false;
  std::uint64_t r = 0;
  for (std::size_t i = 2; i < w.size(); ++i) {
    const char c = w[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    r = (r << 4) | std::uint64_t(d);
  }
  *v = r;
  return true;
}

struct Section {
  std::string name;
  std::uint64_t start = 0, end = 0;
  std::string module;
  bool placed = false;  // its address line was read
};

}  // namespace

const LinkMapSymbol* LinkMap::find(std::string_view name) const {
  // After a successful parse the symbols are in address order, so a name that occurs twice gives
  // the one at the lowest address.
  for (const LinkMapSymbol& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

// The result is cleared first. A later failure leaves it without symbols, though the .text range
// may already be set.
LinkMapStatus LinkMap_parse(std::string_view text, LinkMap* out) {
  *out = LinkMap{};
  if (text.size() > kLinkMapMaxBytes) return LinkMapStatus::kTooLarge;
  const std::size_t heading = text.find(kHeading);
  if (heading == std::string_view::npos) return LinkMapStatus::kNotAMap;
  text.remove_prefix(heading + kHeading.size());

  Section output;  // the output section being read
  Section input;   // its input section being read
  bool awaitOutput = false, awaitInput = false;
  struct Pending {
    std::uint64_t address;
    std::string name, module;
    bool inText;
    std::uint64_t sectionEnd;
  };
  std::vector<Pending> found;

  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || Trim(line).empty()) continue;

    if (line[0] == '.') {
      // an output section: its name, then (here or on the next line) address and size
      std::string_view rest = line;
      output = Section{};
      // Forgets the previous input section, so that symbols ahead of the next one do not get its
      // module.
      input = Section{};
      awaitInput = false;
      output.name = std::string(Word(&rest));
      std::uint64_t a = 0, n = 0;
      awaitOutput = true;
      if (std::string_view w = Word(&rest); !w.empty()) {
        if (!Hex(w, &a) || !Hex(Word(&rest), &n)) return LinkMapStatus::kDamaged;
        // The sum wraps when the section would run past the 64-bit range.
        if (a + n < a) return LinkMapStatus::kDamaged;
        output.start = a;
        output.end = a + n;
        output.placed = true;
        awaitOutput = false;
      }
      if (output.name == ".text" && output.placed) {
        out->textStart = output.start;
        out->textEnd = output.end;
      }
      continue;
    }
    // A single blank before the dot marks an input section. " .text.f 0x1000 0x20 f.o" gives start
    // 0x1000, end 0x1020 and module "f.o"; a long name stands alone and its numbers follow on the
    // next line.
    if (line.size() > 1 && line[0] == ' ' && line[1] == '.') {
      std::string_view rest = line;
      input = Section{};
      input.name = std::string(Word(&rest));
      awaitInput = true;
      if (std::string_view w = Word(&rest); !w.empty()) {
        std::uint64_t a = 0, n = 0;
        if (!Hex(w, &a) || !Hex(Word(&rest), &n) || a + n < a) return LinkMapStatus::kDamaged;
        input.start = a;
        input.end = a + n;
        input.module = std::string(Trim(rest));
        input.placed = true;
        awaitInput = false;
      }
      continue;
    }
    if (!IsBlank(line[0])) {
      // headings, fill lines, LOAD and OUTPUT lines and the like
      awaitInput = awaitOutput = false;
      continue;
    }
    std::string_view rest = line;
    std::uint64_t a = 0;
    const std::string_view first = Word(&rest);
    if (!Hex(first, &a)) continue;  // "*(...)" patterns, PROVIDE lines
    std::string_view second = Trim(rest);
    std::uint64_t n = 0;
    std::string_view after = second;
    // A second number is a size and makes this an address line; anything else there is treated as
    // a symbol's name. If no section awaits its address, the line is dropped.
    if (Hex(Word(&after), &n)) {
      // the address line of a section whose name stood alone
      if (a + n < a) return LinkMapStatus::kDamaged;
      // The input section goes first because its name was read after the output section's.
      if (awaitInput) {
        input.start = a;
        input.end = a + n;
        input.module = std::string(Trim(after));
        input.placed = true;
        awaitInput = false;
      } else if (awaitOutput) {
        output.start = a;
        output.end = a + n;
        output.placed = true;
        awaitOutput = false;
        if (output.name == ".text") {
          out->textStart = output.start;
          out->textEnd = output.end;
        }
      }
      continue;
    }
    // a symbol line; assignments of the linker script are no symbols
    if (second.empty() || second.find(" = ") != std::string_view::npos || second.substr(0, 7) == "PROVIDE" ||
        second.find("ALIGN") != std::string_view::npos)
      continue;
    // The name is the whole rest of the line, since demangled C++ names can contain blanks.
    if (second.size() > kLinkMapMaxName) return LinkMapStatus::kDamaged;
    if (found.size() >= kLinkMapMaxSymbols) return LinkMapStatus::kTooLarge;
    // rfind with position 0 is a prefix test, so ".text.f" counts as well. The address must lie
    // inside the input section, whose end is exclusive.
    const bool inText = output.name == ".text" && input.placed && input.name.rfind(".text", 0) == 0 &&
                        a >= input.start && a < input.end;
    found.push_back({a, std::string(second), input.placed ? input.module : std::string(), inText, input.end});
  }

  out->symbols.reserve(found.size());
  for (Pending& p : found) {
    LinkMapSymbol s;
    s.address = p.address;
    // For functions this is an upper bound that the backward pass lowers; other symbols keep an
    // empty range.
    s.end = p.inText ? p.sectionEnd : p.address;
    s.name = std::move(p.name);
    s.module = std::move(p.module);
    s.function = p.inText;
    out->symbols.push_back(std::move(s));
  }
  // Module and name break ties, so symbols sharing an address have a fixed order. The backward
  // pass needs the addresses ascending.
  std::sort(out->symbols.begin(), out->symbols.end(), [](const LinkMapSymbol& x, const LinkMapSymbol& y) {
    return std::tie(x.address, x.module, x.name) < std::tie(y.address, y.module, y.name);
  });
  // a function ends where the next function at another address starts, or
  // at the end of its input section
  std::uint64_t current = 0, after = 0;
  bool haveCurrent = false, haveAfter = false;
  // With functions at 0x10, 0x10 and 0x20 in a section ending at 0x40, the last keeps 0x40. On
  // reaching 0x10, after becomes 0x20, and both functions there end at 0x20 instead of the first
  // getting an empty range.
  for (std::size_t i = out->symbols.size(); i-- > 0;) {
    LinkMapSymbol& s = out->symbols[i];
    if (!s.function) continue;
    if (!haveCurrent || s.address != current) {
      if (haveCurrent) {
        after = current;
        haveAfter = true;
      }
      current = s.address;
      haveCurrent = true;
    }
    // Only ever lowers the end, so a function never reaches past its input section into a gap
    // before the next one.
    if (haveAfter && after < s.end) s.end = after;
  }
  return LinkMapStatus::kOk;
}

const char* LinkMap_statusText(LinkMapStatus status) {
  switch (status) {
    case LinkMapStatus::kOk:
      return "";
    case LinkMapStatus::kNotAMap:
      return "Invalid map file: not a link map written by GNU ld.";
    case LinkMapStatus::kDamaged:
      return "Invalid map file: a line of the GNU ld link map cannot be read.";
    case LinkMapStatus::kTooLarge:
      return "Invalid map file: the GNU ld link map is too large.";
  }
  // Reached only for a value outside the enumerators.
  return "";
}
