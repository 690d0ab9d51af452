// The library as the player loads it, on the real bus beside the real
// sprite engine: a stored drawing drawn into a sprite through the messages,
// once as its thumbnail and once rendered from its records.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "platform/dynlib.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/sprite_pictures.h"
#include "testkit/vector_drawings.h"

namespace {

using testkit::VgfxPoint;

constexpr std::int32_t kSprite = 500;

template <class... A>
MsgWord Send(CDispatcher& bus, std::int32_t id, A... args) {
  MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
  return bus.Send(&m);
}

std::vector<std::uint32_t> SpritePixels(CDispatcher& bus, std::int32_t id) {
  LockedImage img(&bus);
  if (!img.LockChecked(id, 0, kLockWantArgb | kLockNoResourceFallback)) return {};
  std::vector<std::uint32_t> out;
  for (std::int32_t y = 0; y < img.height; ++y) out.insert(out.end(), img.Row(y), img.Row(y) + img.width);
  return out;
}

TEST(FerrowenPlugin, DrawsAStoredDrawingAndItsThumbnailIntoASprite) {
  std::string error;
  auto lib = plat::DynLib::Open("ferrowen.dll", &error);
  ASSERT_TRUE(lib) << error;
  auto init = lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  auto deinit = lib->FindFunction<void (*)()>("DeInitSubscriber");
  auto name = lib->FindFunction<const char* (*)()>("GetName");
  ASSERT_TRUE(init && deinit && name);
  EXPECT_EQ(std::string(name()), "Vector graphics renderer");

  testkit::FakeBus bus;
  testkit::FakeScreenHost host(64, 48);
  host.Init(&bus);
  CSpriteSubscriber sprites;
  ASSERT_TRUE(sprites.Init(&bus));
  ASSERT_TRUE(init(&bus));

  // A 20 x 16 sprite of one colour, and a drawing of a red square whose
  // thumbnail is 3 x 2 pixels.
  const std::uint32_t ground = 0xFF102030u, red = 0xFFFF0000u;
  bus.AddResource(kSprite, FourCC("BMAP"),
                  testkit::BuildArgbBmap(20, 16, std::vector<std::uint32_t>(20 * 16, ground)));
  Send(bus, MSG_SPRITE_FROM_BMAP, kSprite, 0, 0, 0, 1);
  ASSERT_EQ(SpritePixels(bus, kSprite).size(), 20u * 16u);
  testkit::VgfxThumbnail thumb{3, 2, {1, 2, 3, 4, 5, 6}};
  bus.AddResource(
      9, FourCC("VGFX"),
      testkit::BuildVgfx(0, 0, 20, 16,
                         {{1, {static_cast<std::int32_t>(red)}},
                          {3, {VgfxPoint(4, 4), VgfxPoint(12, 4), VgfxPoint(12, 12), VgfxPoint(4, 12)}}},
                         &thumb));

  // The thumbnail at the sprite's corner: only what fits is copied, and no
  // result is written.
  EXPECT_EQ(Send(bus, MSG_VECTOR_DRAW, kSprite, 9, 18, 15, 20, 16, 0x8, 0), 0);
  auto px = SpritePixels(bus, kSprite);
  EXPECT_EQ(px[15 * 20 + 18], 1u);
  EXPECT_EQ(px[15 * 20 + 19], 2u);
  EXPECT_EQ(px[14 * 20 + 19], ground);

  // Rendered from its records into the box: the square's rows 4 to 11 and
  // columns 4 to 12.
  EXPECT_EQ(Send(bus, MSG_VECTOR_DRAW, kSprite, 9, 0, 0, 20, 16, 0, 0), 1);
  px = SpritePixels(bus, kSprite);
  for (std::int32_t y = 0; y < 15; ++y) {
    for (std::int32_t x = 0; x < 20; ++x) {
      const bool in = x >= 4 && x <= 12 && y >= 4 && y <= 11;
      ASSERT_EQ(px[static_cast<std::size_t>(y * 20 + x)], in ? red : ground) << x << "," << y;
    }
  }
  EXPECT_EQ(bus.References(9, FourCC("VGFX")), 0);

  deinit();
  EXPECT_EQ(Send(bus, MSG_VECTOR_GET_SHAPE_COUNT), 0) << "nobody answers once shut down";
  sprites.DeInit();
  host.DeInit();
}

}  // namespace
