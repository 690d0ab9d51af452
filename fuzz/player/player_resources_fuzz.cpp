// The player's resources come from the product's data libraries. The input
// is served as a table, a button and an animation score of one id; each
// module is then asked what scripts ask of it, with coordinates taken from
// the input, and the animation runs a few frame steps with a nested
// animation, moves, scaling and a stop, its cues reaching the table too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "player/animation_engine.h"
#include "player/button_manager.h"
#include "player/data_table.h"
#include "testkit/fake_bus.h"
#include "testkit/player_stubs.h"
#include "testkit/trace_capture.h"

namespace {

constexpr std::uint32_t kId = 5;

template <class... W>
MsgWord Send(CDispatcher& bus, std::int32_t id, W... words) {
  MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
  return bus.Send(&m);
}

std::int32_t Word(const std::uint8_t* data, std::size_t size, std::size_t at) {
  std::int32_t v = 0;
  if (size >= 4) std::memcpy(&v, data + (at % (size - 3)), 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged inputs would each say theirs
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  testkit::FakeBus bus;
  for (const char* type : {"DTAB", "BUTN", "ANIM"}) {
    const std::uint32_t code = le::U32(type);
    bus.AddResource(kId, code, bytes);
    bus.AddResource(kId + 1, code, bytes);
  }
  testkit::StubSprites sprites;
  sprites.Init(&bus);
  sprites.AddBox({0, 0, 100, 100, Word(data, size, 17) & 0xFFFF});

  {
    CDataTable table;
    table.Init(&bus);
    std::int32_t w = 0, h = 0, c = Word(data, size, 3), r = Word(data, size, 7);
    Send(bus, MSG_TABLE_SIZE, kId, PtrWord(&w), PtrWord(&h));
    for (std::int32_t i = 0; i < 4; ++i) {
      Send(bus, MSG_TABLE_CELL, kId, Word(data, size, 11 * i) % 8, Word(data, size, 13 * i) % 8);
      Send(bus, MSG_TABLE_TAG, kId, Word(data, size, 5 * i) % 8, Word(data, size, 9 * i) % 8);
    }
    for (std::int32_t flags = 0; flags < 4; ++flags) {
      for (int k = 0; k < 4; ++k)
        Send(bus, MSG_TABLE_FIND, kId, Word(data, size, 19) % 4, Word(data, size, 23) % 4,
             Word(data, size, 29) % 4, Word(data, size, 31) % 4, Word(data, size, 37), Word(data, size, 41),
             PtrWord(&c), PtrWord(&r), flags);
    }
    table.DeInit();
  }
  {
    CButtonManager buttons;
    buttons.Init(&bus);
    Send(bus, MSG_RESOURCE_LOADED, kId, static_cast<std::int32_t>(FourCC("BUTN")), 0);
    for (std::int32_t i = 0; i < 8; ++i) {
      Send(bus, MSG_BUTTON_AT_POINT, static_cast<std::int16_t>(Word(data, size, 3 * i)),
           static_cast<std::int16_t>(Word(data, size, 7 * i)));
      Send(bus, MSG_BUTTONS_POINTER, Word(data, size, 5 * i), Word(data, size, 11 * i));
    }
    Send(bus, MSG_BUTTON_FIND_BY_ID, Word(data, size, 2) & 0xFFFF);
    Send(bus, MSG_RESOURCE_UNLOADED, kId, static_cast<std::int32_t>(FourCC("BUTN")), 0);
    buttons.DeInit();
  }
  {
    testkit::StubSound sound;
    sound.Init(&bus);
    sound.SetStatus(0, 1, Word(data, size, 43));
    CAnimationEngine engine;
    engine.Init(&bus);
    // Cue tracks send any id with the instance id and the frame as words:
    // the table's answer pointers are among what they can reach.
    CDataTable table;
    table.Init(&bus);
    Send(bus, MSG_ANIM_START, 0x00010000 | kId, 10, 20, 30);
    Send(bus, MSG_ANIM_START, kId + 1, 0, 0, 0);
    for (int step = 0; step < 6; ++step) {
      Send(bus, MSG_ANIM_ADVANCE);
      if (step == 2) Send(bus, MSG_ANIM_MOVE_BY, 0x00010000, 1, 2, 3);
      if (step == 3) Send(bus, MSG_ANIM_SET_SCALE, 0x00010000 | kId, 50, 4, 4);
    }
    Send(bus, MSG_ANIM_STOP, 0x00010000 | kId);
    Send(bus, MSG_ANIM_ADVANCE);
    table.DeInit();
    engine.DeInit();
    sound.DeInit();
  }
  sprites.DeInit();
  return 0;
}
