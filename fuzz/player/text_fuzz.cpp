// "UFI1" fonts and texts with escapes come from the data libraries and from
// scripts. The input is one font and one text, with a few settings between
// them; the text is drawn with that font into a small sprite of the real
// sprite engine (and into a sprite that does not exist yet), and measured.
//   bytes 0-1   font length L (little-endian)
//   2 .. 2+L    the font
//   next 6      box left, top, right, bottom (signed bytes), layout, flags
//   the rest    the text, UTF-16 (a zero unit stands for 'a')
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "player/unicode_text_out.h"
#include "plugins/script/script_engine.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/trace_capture.h"

namespace {

template <class... W>
MsgWord Send(CDispatcher& bus, std::int32_t id, W... words) {
  MessageBuf<static_cast<int>(sizeof...(W))> m(id, static_cast<MsgWord>(words)...);
  return bus.Send(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  if (size < 2) return 0;
  const std::size_t font_length = std::min<std::size_t>(le::U16(data), size - 2);
  const std::string font(reinterpret_cast<const char*>(data + 2), font_length);
  std::size_t at = 2 + font_length;
  std::int8_t box[4] = {0, 0, 40, 30};
  std::uint8_t layout = 0, flags = 0;
  if (size - at >= 6) {
    for (int i = 0; i < 4; ++i) box[i] = static_cast<std::int8_t>(data[at + static_cast<std::size_t>(i)]);
    layout = data[at + 4];
    flags = data[at + 5];
    at += 6;
  }
  std::u16string text;
  for (; at + 1 < size; at += 2) {
    const std::uint16_t c = le::U16(data + at);
    text.push_back(c == 0 ? u'a' : static_cast<char16_t>(c));
  }

  testkit::FakeBus bus;
  testkit::FakeScreenHost screen(8, 8);
  screen.Init(&bus);
  CSpriteSubscriber sprites;
  sprites.Init(&bus);
  CScriptEngine script;
  script.Init(&bus);
  std::array<std::uint32_t, 256> palette{};
  for (std::uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i * 0x010101u;
  {
    CUnicodeTextOut out(&palette);
    out.Init(&bus);
    bus.AddResource(1, FourCC("UFI1"), font);
    Send(bus, MSG_TEXT_SET_FONT, 1);
    Send(bus, MSG_TEXT_DEFINE_STYLE_RGB, 3, 1, (flags & 8) ? 2 : 1, 9, 8, 7, 128, 1, 2, 3, 255);
    if (flags & 1) Send(bus, MSG_TEXT_SET_COLORS, 200, 100, 50, flags, 10, 20, 30, 255);
    if (flags & 2) Send(bus, MSG_TEXT_SET_COLOR_INDEX, flags | (layout << 16));
    Send(bus, MSG_TEXT_SET_DIRECTION, (flags & 4) ? 2 : 1);
    Send(bus, MSG_TEXT_SET_LAYOUT, layout & 3, layout & 4);
    Send(bus, MSG_TEXT_FONT_SIZE, 0);
    Send(bus, MSG_TEXT_FONT_SIZE, 1);

    const auto s = static_cast<std::int32_t>(Send(bus, MSG_STRING_CREATE, PtrWord(text.c_str())));
    // An image of a given colour, and one the text creates.
    Send(bus, MSG_CREATE_IMAGE, 10, 1 + (layout >> 3), 1 + (flags >> 3), 1, 2, 3, flags & 0x80 ? 255 : 100);
    Send(bus, MSG_TEXT_DRAW, 10, s, box[0], box[1], box[2], box[3]);
    Send(bus, MSG_TEXT_DRAW, 10, s, 0, 0, 0, 0);
    Send(bus, MSG_TEXT_DRAW, 11, s, box[0], box[1], box[0] + (box[2] & 63), box[3]);
    Send(bus, MSG_TEXT_DRAW, 0, s, box[0], box[1], box[2], box[3]);
    Send(bus, MSG_RESOURCE_UNLOADED, 1, FourCC("UFI1"), 0);
    Send(bus, MSG_TEXT_DRAW, 10, s, box[0], box[1], box[2], box[3]);
    out.DeInit();
  }
  script.DeInit();
  sprites.DeInit();
  screen.DeInit();
  return 0;
}
