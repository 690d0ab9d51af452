// Writes the seed corpus of the text fuzz target: fonts made by hand and
// from DejaVu Sans, with texts that use every escape.
// usage: player_text_make_corpus DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/le_bytes.h"
#include "testkit/freetype_fonts.h"
#include "testkit/ufi_fonts.h"

namespace {

// Font length, font, box {0, 0, 60, 40}, layout, flags, text.
std::string Input(const std::string& font, std::uint8_t layout, std::uint8_t flags,
                  const std::u16string& text) {
  std::string out;
  // The length field has 16 bits, so a font must stay below 65536 bytes for the target to find
  // where the box and text begin.
  le::Append16(out, static_cast<std::uint32_t>(font.size()));
  out += font;
  // The explicit length 4 keeps the leading zero bytes, at which a plain C string would end.
  out += std::string("\x00\x00\x3C\x28", 4);
  out.push_back(static_cast<char>(layout));
  out.push_back(static_cast<char>(flags));
  for (char16_t c : text) le::Append16(out, c);
  return out;
}

void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<testkit::UfiGlyph> boxes;
  for (char16_t c = u'a'; c <= u'e'; ++c)
    boxes.push_back(
        testkit::UfiBoxGlyph(c, 3, static_cast<std::uint8_t>(c - u'a' + 1), 1, 0, 1, {0, 200}, 1));
  testkit::UfiGlyph space;
  space.code = u' ';
  space.right = 2;
  boxes.push_back(space);
  const std::string two_level = testkit::WriteUfiFont(8, 2, boxes);
  Put(dir, "two_level_wrap", Input(two_level, 0, 0x81, u"ab cd ab\rcd e"));
  // Layout 6 reaches the target as 6 & 3 = 2 and 6 & 4 = 4; flags 0x05 set the colours and choose
  // direction 2.
  Put(dir, "two_level_escapes", Input(two_level, 6, 0x05, u"a\\F3\\bc \\D\\abc\\D\\ \\H1\\de\\H0\\e\\"));

  testkit::UfiGlyph pal;
  pal.code = u'x';
  pal.width = 3;
  pal.height = 2;
  pal.bitmap = testkit::UfiBitmap({7, 9, 0}, {std::string("\x00\x01\x02", 3), std::string("\xFF\x00", 2)});
  // Flags 0x03 send both colour messages, the second with the index word 3 | (1 << 16) = 0x10003.
  Put(dir, "palette_two_colours", Input(testkit::WriteUfiFont(4, -3, {pal}), 1, 0x03, u"xx x\\Fx"));

  std::string error;
  const auto face = testkit::RenderGlyphs(testkit::DejaVuSansPath(), 12, u"Hag fly", &error);
  // Without a rendered face the run ends with 1, but the three inputs above are already written.
  if (!face) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Bit 3 of flags 0x09 makes the target define its style with 2 instead of 1 as the third value.
  Put(dir, "dejavu_coverage", Input(testkit::UfiFromRendered(*face, 2), 2, 0x09, u"Hag fly Hag\rfly"));
  return 0;
}
