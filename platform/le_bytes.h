// Little-endian reads and writes of the 16- and 32-bit fields that every file,
// resource and record of the system stores. Header-only, for the product and
// the engine alike; callers check that the bytes are there before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace le {

inline std::uint16_t U16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t U32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::int16_t S16(const void* p) { return static_cast<std::int16_t>(U16(p)); }
inline std::int32_t S32(const void* p) { return static_cast<std::int32_t>(U32(p)); }

inline void Put16(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
  b[3] = static_cast<std::uint8_t>(v >> 24);
}

// Appending forms, for the writers that build files in a string.
inline void Append16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void Append32(std::string& s, std::uint32_t v) {
  Append16(s, v & 0xFFFF);
  Append16(s, v >> 16);
}

// A string holding one 32-bit field, for building fixtures inline.
inline std::string Bytes32(std::uint32_t v) {
  std::string s;
  Append32(s, v);
  return s;
}

// Reads at an offset of a byte string; the caller has checked the length.
inline std::uint16_t U16At(const std::string& s, std::size_t at) { return U16(s.data() + at); }
inline std::uint32_t U32At(const std::string& s, std::size_t at) { return U32(s.data() + at); }

}  // namespace le
