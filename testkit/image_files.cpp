/*
 * BMP and TGA files are built from layout records field by field, and PAM images are read back
 * into samples that can be asked for by pixel. The builders write the layout's values without
 * checking that they agree, so a test can describe an inconsistent file. Offsets and sizes that
 * depend on the data are worked out here. ReadPam, in contrast, checks its input before it copies
 * samples.
 */
#include "testkit/image_files.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/le_bytes.h"

namespace testkit {

// Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, which take 3 units or 12
// bytes.
std::int64_t BmpRowLength(int bits, std::int64_t width) { return (bits * width + 31) / 32 * 4; }

std::string BuildBmp(const BmpLayout& layout) {
  // At least 40 bytes of info header are written even if info_size states fewer, so the palette
  // never starts before byte 54.
  const std::uint32_t header_end = 14 + (layout.info_size >= 40 ? layout.info_size : 40);
  // A negative pixel_offset asks for the natural place after the palette: with 256 colours, 54 +
  // 1024 = 1078.
  const std::uint32_t offset = layout.pixel_offset >= 0
                                   ? static_cast<std::uint32_t>(layout.pixel_offset)
                                   : header_end + 4 * static_cast<std::uint32_t>(layout.palette.size());
  std::string s = "BM";
  le::Append32(s, 0);  // file size, filled below
  le::Append32(s, 0);
  le::Append32(s, offset);
  le::Append32(s, layout.info_size);
  le::Append32(s, static_cast<std::uint32_t>(layout.width));
  le::Append32(s, static_cast<std::uint32_t>(layout.height));
  le::Append16(s, 1);
  le::Append16(s, layout.bits);
  le::Append32(s, layout.compression);
  le::Append32(s, static_cast<std::uint32_t>(layout.rows.size()));
  le::Append32(s, 2835);
  le::Append32(s, 2835);
  le::Append32(s, static_cast<std::uint32_t>(layout.palette.size()));
  le::Append32(s, 0);
  // Pads a longer info header with zeros: an info_size of 108 makes this 122 bytes.
  s.resize(header_end, '\0');
  for (std::uint32_t c : layout.palette) le::Append32(s, c & 0xFFFFFF);
  // Fills a gap up to a later offset; an offset that lies before this point cuts nothing, and the
  // rows still follow the palette.
  if (s.size() < offset) s.resize(offset, '\0');
  s += layout.rows;
  const auto size = static_cast<std::uint32_t>(s.size());
  // The file size goes into bytes 2 to 5, now that the length is known.
  for (int i = 0; i < 4; ++i) s[2 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return s;
}

std::string BuildTga(const TgaLayout& layout) {
  std::string s;
  s.push_back(static_cast<char>(layout.id.size()));
  s.push_back(static_cast<char>(layout.map_length ? 1 : 0));
  s.push_back(static_cast<char>(layout.image_type));
  le::Append16(s, layout.map_first);
  le::Append16(s, layout.map_length);
  s.push_back(static_cast<char>(layout.map_entry_bits));
  le::Append32(s, 0);
  le::Append16(s, layout.width);
  le::Append16(s, layout.height);
  s.push_back(static_cast<char>(layout.depth));
  s.push_back(static_cast<char>(layout.descriptor));
  s += layout.id;
  s += layout.map;
  s += layout.pixels;
  if (layout.tags.empty() && !layout.footer) return s;
  std::uint32_t directory = 0;
  if (!layout.tags.empty()) {
    directory = static_cast<std::uint32_t>(s.size());
    // Tag data starts after the 2-byte count and 10 bytes for each entry, so with two tags it
    // begins 22 bytes past the directory. The loop moves data_at on by each size, which holds only
    // while the data is written below in the same order.
    auto data_at = directory + 2 + 10 * static_cast<std::uint32_t>(layout.tags.size());
    le::Append16(s, static_cast<std::uint32_t>(layout.tags.size()));
    for (const auto& [id, data] : layout.tags) {
      le::Append16(s, id);
      le::Append32(s, data_at);
      le::Append32(s, static_cast<std::uint32_t>(data.size()));
      data_at += static_cast<std::uint32_t>(data.size());
    }
    for (const auto& tag : layout.tags) s += tag.second;
  }
  // The footer has 26 bytes: two offsets, the first left 0, and the signature. Tags bring it with
  // them even when footer is not set, because it is what leads to the directory.
  le::Append32(s, 0);
  le::Append32(s, directory);
  // The explicit length keeps the terminating zero, which is part of the signature.
  s += std::string("TRUEVISION-XFILE.\0", 18);
  return s;
}

std::uint32_t PamImage::Argb(int x, int y) const {
  const std::uint8_t* p = samples.data() + (static_cast<std::size_t>(y) * width + x) * depth;
  std::uint32_t r, g, b, a = 255;
  // One or two samples mean grey, the second being alpha: 0x80 and 0x40 give 0x40808080. Without
  // an alpha sample the pixel is opaque.
  if (depth <= 2) {
    r = g = b = p[0];
    if (depth == 2) a = p[1];
  } else {
    r = p[0];
    g = p[1];
    b = p[2];
    if (depth == 4) a = p[3];
  }
  return a << 24 | r << 16 | g << 8 | b;
}

// Answers false without touching *out when the signature or the header's end is missing; after a
// later failure *out holds the header's numbers but no samples.
bool ReadPam(const std::string& bytes, PamImage* out) {
  const auto end = bytes.find("ENDHDR\n");
  if (bytes.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
  std::istringstream header(bytes.substr(3, end - 3));
  std::string line;
  int maxval = 0;
  *out = PamImage();
  // Lines with other keys, such as TUPLTYPE, are passed over.
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "WIDTH")
      words >> out->width;
    else if (key == "HEIGHT")
      words >> out->height;
    else if (key == "DEPTH")
      words >> out->depth;
    else if (key == "MAXVAL")
      words >> maxval;
  }
  const std::size_t n = static_cast<std::size_t>(out->width) * out->height * out->depth;
  // Skips the 7 characters of the end line; bytes beyond the n samples are ignored.
  const std::size_t at = end + 7;
  if (maxval != 255 || out->depth < 1 || out->depth > 4 || bytes.size() - at < n) return false;
  out->samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  return true;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace testkit
