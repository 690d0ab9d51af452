// The generation of the name lists a remembered name answer depends on: it
// moves on every change to the entries or built-in properties of a thing
// that the name cache watches, and when a thing starts being watched.
#pragma once

#include <cstdint>

namespace namecache {
// 64 bits: it never comes round to a value a remembered answer holds.
inline std::uint64_t g_generation = 1;
}  // namespace namecache

inline std::uint64_t NameCache_generation() { return namecache::g_generation; }
// Every remembered answer is forgotten.
inline void NameCache_changed() { ++namecache::g_generation; }
