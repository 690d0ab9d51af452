// A sprite record and a colour table from outside: the record read back as
// a sprite, drawn, recoloured through the table, packed and written again.
//
// Input: one byte of replacement id, a uint16 table length (cut to what is
// there), then the table bytes and the record bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/data_streams.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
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
  if (size < 3) return 0;
  const std::int32_t replacement = data[0] < 0x80 ? data[0] : 0;
  const std::size_t rest = size - 3;
  const std::size_t table_bytes =
      std::min<std::size_t>(rest, static_cast<std::size_t>(data[1] | data[2] << 8));
  const std::string table(reinterpret_cast<const char*>(data + 3), table_bytes);
  const std::string record(reinterpret_cast<const char*>(data + 3 + table_bytes), rest - table_bytes);
  if (record.size() > (1u << 18)) return 0;
  if (record.size() >= 36) {  // keep each run small: the record's width x height
    std::int32_t wh[2];
    std::memcpy(wh, record.data() + 28, sizeof wh);
    if (static_cast<std::int64_t>(wh[0]) * wh[1] > (1 << 16)) return 0;
  }

  testkit::FakeBus bus;
  testkit::FakeScreenHost host(32, 24);
  host.Init(&bus);
  testkit::FakeDataStreams streams(bus);
  CSpriteSubscriber engine;
  engine.Init(&bus);
  bus.AddResource(5, FourCC("STBL"), table);
  streams.Put(1, record);

  Send(bus, MSG_LOAD_COLOR_TABLE, 2, 5);
  const auto id = static_cast<std::int32_t>(Send(bus, MSG_SPRITE_READ, 1, 0, replacement));
  if (id) {
    Send(bus, MSG_SPRITE_MOVE_ID, id, 1, 1, 0, 0);
    Send(bus, MSG_RENDER);
    Send(bus, MSG_SPRITE_RECOLOR, id, 2);
    std::uint8_t map[512];
    for (int i = 0; i < 512; ++i) map[i] = static_cast<std::uint8_t>(i * 7);
    Send(bus, MSG_REMAP_COLOR_TABLE, 2, PtrWord(map));
    Send(bus, MSG_SPRITE_AT_POINT, 2, 2);
    LockInfo info;
    if (Send(bus, MSG_LOCK_IMAGE, id, 0, 3, PtrWord(&info))) Send(bus, MSG_UNLOCK_IMAGE, id, 0, 1);
    Send(bus, MSG_SPRITE_PACK, id, 0);
    Send(bus, MSG_SPRITE_FILL_REGION, id, 9, 3, 4, 0, 0, 0, 0);
    Send(bus, MSG_CREATE_IMAGE, 10, 8, 8, 0, 0, 0, 255);
    Send(bus, MSG_SPRITE_DRAW_SCALED, 10, id, -1, -1, FloatWord(150.0f));
    std::int32_t end = 0;
    Send(bus, MSG_SPRITE_WRITE, 2, id, 0, PtrWord(&end));
  }
  engine.DeInit();
  host.DeInit();
  return 0;
}
