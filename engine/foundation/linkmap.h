// Link maps: the text map that GNU ld writes for an executable with -Map.
// The reader keeps every symbol line with its address, the module (object
// file or archive member) and the output section it lies in, and takes the
// symbols of the program's ".text" output section as its functions, each
// ending where the next function or its own input section ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LinkMapSymbol {
  std::uint64_t address = 0;
  std::uint64_t end = 0;  // functions only: the end of its code
  std::string name;
  std::string module;
  bool function = false;
};

struct LinkMap {
  // Every symbol, sorted by address, then module, then name.
  std::vector<LinkMapSymbol> symbols;
  std::uint64_t textStart = 0;
  std::uint64_t textEnd = 0;

  // The symbol of that name (the first by address), or null.
  const LinkMapSymbol* find(std::string_view name) const;
};

enum class LinkMapStatus { kOk, kNotAMap, kDamaged, kTooLarge };

// Limits that keep a damaged or hostile map from costing unbounded work.
constexpr std::size_t kLinkMapMaxBytes = std::size_t{256} << 20;
constexpr std::size_t kLinkMapMaxSymbols = std::size_t{1} << 21;
constexpr std::size_t kLinkMapMaxName = 65536;

// Reads the text of a map. Without the heading "Linker script and memory
// map" it is no map of GNU ld; an address that does not read as a number,
// an input section whose end wraps, or too many symbols make it damaged.
LinkMapStatus LinkMap_parse(std::string_view text, LinkMap* out);

// The message of a failed read, naming the linker.
const char* LinkMap_statusText(LinkMapStatus status);
