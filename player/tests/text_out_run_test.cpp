// The text module inside the player library as the main program runs it:
// registered at start-up, reading a font that the start library keeps as a
// stand-alone resource (whose bytes live only while referenced), drawing
// through the sprite engine and the string store on the player's bus, and
// letting go of the font when the library closes at shutdown.
#include <gtest/gtest.h>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "player/tests/plugin_loading.h"
#include "plugins/script/script_engine.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/datalib_writer.h"
#include "testkit/fake_host.h"
#include "testkit/ufi_fonts.h"

namespace {

template <class... W>
MsgWord Send(CDispatcher* bus, std::int32_t id, W... words) {
  MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
  return bus->Send(&m);
}

std::int32_t Ink(CDispatcher* bus, std::int32_t sprite, std::uint32_t ink) {
  LockedImage img(bus);
  if (!img.LockChecked(sprite, 0, kLockWantArgb | kLockNoResourceFallback)) return -1;
  std::int32_t n = 0;
  for (std::int32_t y = 0; y < img.height; ++y)
    for (std::int32_t x = 0; x < img.width; ++x) n += img.Row(y)[x] == ink;
  return n;
}

TEST(TextOutRun, DrawsWithAStandAloneFontOfTheStartLibrary) {
  std::vector<testkit::UfiGlyph> glyphs;
  for (std::uint16_t c : {u'h', u'i'}) glyphs.push_back(testkit::UfiBoxGlyph(c, 4, 9, 1, 1, 0, {0, 255}, 1));
  testkit::DataLibSection section;
  section.Add(FourCC("UFI1"), 5, testkit::WriteUfiFont(10, 2, glyphs), 2);
  testplug::OrvaxRun run("START.LIB", testkit::WriteDataLibrary(section), 1000);
  ASSERT_TRUE(run.orvax) << run.error;
  CDispatcher* bus = run.orvax->get_ap();

  CSpriteSubscriber sprites;
  ASSERT_TRUE(sprites.Init(bus));
  CScriptEngine script;
  ASSERT_TRUE(script.Init(bus));
  ASSERT_TRUE(run.orvax->init(bus));
  testkit::FakeHost host("[Common]\r\nFPS=20\r\nStartUp=1\r\n[Libs]\r\n1=C:\\start.lib\r\n");
  host.Init(bus);
  ASSERT_EQ(Send(bus, MSG_START, 640, 480, 32), 1);
  Send(bus, MSG_RESUME);

  ASSERT_EQ(Send(bus, MSG_TEXT_SET_FONT, 5), 1);
  EXPECT_EQ(Send(bus, MSG_TEXT_FONT_SIZE, 0), 10);
  Send(bus, MSG_TEXT_SET_COLORS, 1, 2, 3, 255, 0, 0, 0, 0);
  const std::u16string hi = u"hi hi";
  const auto text = static_cast<std::int32_t>(Send(bus, MSG_STRING_CREATE, PtrWord(hi.c_str())));
  ASSERT_NE(text, 0);
  // The sprite is made for the text; drawn again after frames, the font's
  // bytes are still where it reads them.
  EXPECT_EQ(Send(bus, MSG_TEXT_DRAW, 40, text, 0, 0, 100, 0), 10);
  EXPECT_EQ(Ink(bus, 40, 0xFF010203u), 4 * 4 * 9);
  for (int pass = 0; pass < 2; ++pass) {
    run.clock.Advance(100);
    Send(bus, MSG_IDLE);
    Send(bus, MSG_CREATE_IMAGE, 40, 100, 10, 0, 0, 0, 0);
    EXPECT_EQ(Send(bus, MSG_TEXT_DRAW, 40, text, 0, 0, 0, 0), 10);
    EXPECT_EQ(Ink(bus, 40, 0xFF010203u), 4 * 4 * 9);
  }

  host.DeInit();
  run.orvax->deinit();  // closes the library, then deletes the modules
  EXPECT_EQ(Send(bus, MSG_TEXT_FONT_SIZE, 0), 0) << "nobody answers once shut down";
  script.DeInit();
  sprites.DeInit();
}

}  // namespace
