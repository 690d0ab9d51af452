#include "testkit/sprite_pictures.h"

#include <cstring>

#include "common/rle_image.h"

namespace testkit {

namespace {

void PutLe(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string BuildBmap(std::uint16_t format, std::int16_t width, std::int16_t height, const std::string& data) {
  std::string s;
  PutLe(s, format, 2);
  PutLe(s, static_cast<std::uint16_t>(height), 2);
  PutLe(s, static_cast<std::uint16_t>(width), 2);
  PutLe(s, data.size(), 4);
  return s + data;
}

std::string BuildArgbBmap(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels,
                          std::uint16_t mode_bits) {
  std::string data;
  for (std::uint32_t p : pixels) PutLe(data, p, 4);
  return BuildBmap(static_cast<std::uint16_t>(mode_bits | 33), static_cast<std::int16_t>(width),
                   static_cast<std::int16_t>(height), data);
}

std::string BuildRleBmap(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels,
                         std::uint16_t mode_bits) {
  std::vector<std::uint32_t> out(RleEncodedBound(width, height) / 4 + 1);
  const std::size_t n = EncodeRleImage(pixels.data(), out.data(), width, height);
  std::string data(reinterpret_cast<const char*>(out.data()), n);
  return BuildBmap(static_cast<std::uint16_t>(mode_bits | 37), static_cast<std::int16_t>(width),
                   static_cast<std::int16_t>(height), data);
}

}  // namespace testkit
