// Marked-up texts laid out in string boxes of any size with pens of any
// margins, indent and line spacing, in either text direction: drawn into a
// small picture, hit-tested, counted and searched for anchors. Every answer
// must lie inside the text, and no text may make a walk run away. The same
// text in a box object is scrolled by lines and pages and given another
// background (its palette rebuilt).
//
// Input: u16 width, u16 height, u8 left margin, u8 right margin, u8 indent,
// u8 line spacing, u8 flags, u8 highlight end, then the text: bytes are
// characters of their own code, except that 0xFF takes the next two bytes
// as one 16-bit character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/display/pict.h"
#include "engine/foundation/assoc.h"
#include "engine/scene/font.h"
#include "engine/scene/pen.h"
#include "engine/scene/string.h"
#include "engine/scene/stringbox.h"
#include "engine/scene/stringbox_layout.h"
#include "engine/scene/textlib.h"
#include "fuzz/engine/fuzz_support.h"

namespace {

constexpr std::size_t kMaxChars = 512;
constexpr std::size_t kHeader = 10;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A one-bit font of solid glyphs `width` wide for ASCII and some Hebrew,
// registered under its name.
const char* MakeFont(const char* name, std::uint8_t width, std::uint8_t descent) {
  std::string file("QXRF1.0", 8);
  const std::uint16_t hebrew[] = {0x05D0, 0x05D1, 0x05D2, 0x05D3};
  Put16(file, static_cast<std::uint16_t>(95 + 4));
  file.push_back(5);  // ascent
  file.push_back(2);  // one bit
  file.push_back(0);
  const auto glyph = [&](std::uint16_t code) {
    Put16(file, code);
    file.push_back(static_cast<char>(width));
    file.push_back(6);
    file.push_back(0);
    file.push_back(1);
    file.push_back(static_cast<char>(descent));
    file.push_back(0);
    file.append((width * 6u + 7) / 8, static_cast<char>(0xFF));
  };
  for (std::uint16_t c = 32; c < 127; ++c) glyph(c);
  for (std::uint16_t c : hebrew) glyph(c);
  std::istringstream in(file);
  static RefPtr<FontData> kept[4];  // for the whole run
  static int count = 0;
  RefPtr<FontData>& data = kept[count++ & 3];
  data = new FontData;
  Check(FontData_parse(*data, in) == kFontLoaded);
  FileNameAssoc_set(name, data.get());
  return name;
}

std::u16string TextOf(const std::uint8_t* data, std::size_t size) {
  return fuzzsupport::Text(data, size, kMaxChars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kFonts[] = {MakeFont("FUZZ1.FNT", 1, 0), MakeFont("FUZZ5.FNT", 5, 1),
                                       MakeFont("FUZZ12.FNT", 12, static_cast<std::uint8_t>(-2)),
                                       MakeFont("FUZZ0.FNT", 0, 3)};
  if (size < kHeader) return 0;
  const int width = data[0] | data[1] << 8;
  const int height = data[2] | data[3] << 8;
  const std::uint8_t flags = data[8];
  RefPtr<Font> font(new Font(kFonts[flags & 3]));
  Check(font->isValid());
  RefPtr<Pen> pen(new Pen(font.get()));
  pen->setLayoutNumber(kPenLeftMarginId, data[4]);
  pen->setLayoutNumber(kPenRightMarginId, data[5]);
  pen->setLayoutNumber(kPenIndentId, static_cast<std::int8_t>(data[6]));
  pen->setLayoutNumber(kPenLineSpacingId, static_cast<std::int8_t>(data[7]));
  if (flags & 4) pen->stateValueMode(1, kPenCenteredStateId);
  Text_setDirection(flags & 8 ? kBidiRight : kBidiLeft);

  RefPtr<String> text(new String(TextOf(data + kHeader, size - kHeader)));
  const auto len = static_cast<std::int32_t>(text->length());
  StringBoxLayout box(text.get(), pen.get());
  box.setAreaSize(width * (flags & 16 ? 64 : 1), height * (flags & 32 ? 64 : 1));
  box.setHighlight(data[9] % (len + 1), (data[9] * 7) % (len + 1));
  RefPtr<Pen> lit(new Pen(font.get()));
  box.setPenForStyle(lit.get(), StyleBits{}, 1);

  // a window of 48 x 32 pixels of the area, a little way in
  const std::int32_t left = width % 17;
  const std::int32_t top = height % 13;
  DrawingLayoutWalker drawer(PictRect{left, top, left + 47, top + 31}, nullptr, 3, (flags & 64) != 0);
  DrawingLayoutSink sink;
  box.walkLayout(drawer, sink);
  if (LayoutCanvas* canvas = drawer.canvas())
    Check(canvas->picture()->width() <= 48 && canvas->picture()->height() <= 32);

  const std::int64_t whole = box.lineCount(true);
  const std::int64_t view = box.lineCount(false);
  Check(view >= 0 && view <= whole && whole <= len + 1);
  const std::int32_t end = box.viewEnd();
  Check(end >= 0 && end <= len);
  for (int y = -4; y < 80; y += 7)
    for (int x = -4; x < 200; x += 13) {
      const std::int32_t at = box.positionAt(x, y).position;
      Check(at >= 0 && at <= len);
    }
  for (std::int32_t p = 0; p <= len; p += 3) (void)box.anchorIdAt(StringPos{text.get(), p});

  // an outside walker continues page by page to the end
  LayoutWalker measuring;
  for (int page = 0; page < 4; ++page) box.layoutWith(measuring);

  // the box object: scrolling stops at the ends, whatever the count
  RefPtr<StringBox> object(new StringBox(XyRect{0, 0, width * 256, height * 256}, text.get(), pen.get()));
  object->setPenForStyle(lit.get(), StyleBits{}, true);
  object->setBackground(Rgba{data[9], flags, data[4], static_cast<std::uint8_t>(flags & 128 ? 0 : 255)});
  const std::int64_t steps = data[7] % 5 == 0 ? 2147483647 : data[7] % 5;
  const auto inside = [&] {
    const std::int32_t at = object->layout().viewStart().position;
    Check(at >= 0 && at <= len);
  };
  object->scrollDownLines(steps);
  inside();
  object->pageUp();
  inside();
  object->pageDown();
  inside();
  object->scrollUpLines(steps);
  inside();
  const ExtentLayoutSink extent = object->extentAtWidth(width - 7);
  Check(extent.width >= 0 && extent.height >= 0);
  Text_setDirection(kBidiLeft);
  return 0;
}
