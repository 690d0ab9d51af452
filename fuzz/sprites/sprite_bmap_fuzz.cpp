// A picture resource from outside, through everything the sprite engine does
// with one: placing it as a sprite at a scale, locking it in both forms,
// packing, hit tests over its area and drawing frames of it.
//
// Input: one byte of scale, one of lock flags, then the resource bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "plugins/sprites/bmap_decode.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/sprite_pictures.h"
#include "testkit/trace_capture.h"

namespace {

template <class... A>
MsgWord Send(CDispatcher& bus, std::int32_t id, A... args) {
  MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
  return bus.Send(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  if (size < 2 + kBmapHeaderBytes) return 0;
  const float scale = 5.0f + static_cast<float>(data[0]) * 2.0f;
  const std::int32_t flags = data[1] & 3;
  std::string res(reinterpret_cast<const char*>(data + 2), size - 2);
  std::int32_t w = 0, h = 0;
  BmapSize(res.data(), res.size(), &w, &h);
  if (static_cast<std::int64_t>(w) * h > (1 << 16)) return 0;  // keep each run small

  testkit::FakeBus bus;
  testkit::FakeScreenHost host(48, 32);
  host.Init(&bus);
  CSpriteSubscriber engine;
  engine.Init(&bus);
  bus.AddResource(1, FourCC("BMAP"), res);
  bus.AddResource(2, FourCC("BMAP"), res);

  LockInfo info;
  if (Send(bus, MSG_LOCK_IMAGE, 1, 0, flags, PtrWord(&info)) && (info.flags & kLockTemporaryCopy))
    Send(bus, MSG_FREE_PIXELS, PtrWord(plat::CellToPtr(info.pixels)));
  Send(bus, MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 3, 2, -4, -3, FloatWord(scale));
  Send(bus, MSG_RENDER);
  if (Send(bus, MSG_LOCK_IMAGE, 1, 0, flags, PtrWord(&info))) Send(bus, MSG_UNLOCK_IMAGE, 1, 0, 1);
  Send(bus, MSG_SPRITE_PACK, 1, 0);
  for (std::int32_t y = -5; y < 40; y += 3)
    for (std::int32_t x = -5; x < 56; x += 3) Send(bus, MSG_SPRITE_AT_POINT, x, y);
  Send(bus, MSG_SPRITE_FROM_BMAP_SCALED, 1, 0, 5, 0, 0, 1, 1, FloatWord(100.0f));
  Send(bus, MSG_RENDER);
  // Drawn into another image as a picture that is no sprite, and filled.
  Send(bus, MSG_CREATE_IMAGE, 20, 16, 16, 0, 0, 0, 255);
  Send(bus, MSG_SPRITE_DRAW_SCALED, 20, 2, 3, 3, FloatWord(scale));
  Send(bus, MSG_SPRITE_FILL_REGION, 1, 21, 4, 5, 1, 1, 0, 0);
  Send(bus, MSG_SET_BACKGROUND, 1);
  Send(bus, MSG_SPRITE_SET_BOUNDS, 1, 1, 1, 3, 3);
  Send(bus, MSG_RENDER);
  engine.DeInit();
  host.DeInit();
  return 0;
}
