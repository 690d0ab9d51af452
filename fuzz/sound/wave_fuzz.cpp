// "WAVE" sound resources come from the product's data libraries. The input
// is read as one: its header and the decoding of its data, then played by the
// sound plug-in on a channel and at a place the input chooses, serviced
// while a fake clock runs, paused, resumed and stopped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/sound_output.h"
#include "plugins/sound/adpcm.h"
#include "plugins/sound/sound_subscriber.h"
#include "testkit/fake_bus.h"

namespace {

constexpr std::uint32_t kId = 9;

struct Rig {
  plat::FakeClock clock{1000};
  plat::ClockSoundOutput output;
  testkit::FakeBus bus;
  CSoundSubscriber sound;
  Rig() {
    plat::SetCurrentClock(&clock);
    plat::SetSoundOutput(&output);
    sound.Init(&bus);
  }
};

MsgWord Send(CDispatcher& bus, std::int32_t id, MsgWord a = 0, MsgWord b = 0) {
  MessageBuf<2> m(id, a, b);
  return bus.Send(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  if (size >= AdpcmSound::kHeaderBytes) {
    AdpcmSound d;
    std::uint32_t offset = 0, length = 0;
    AdpcmSound::DataLength(data);
    if (d.ReadHeader(data, static_cast<std::uint32_t>(size), &offset, &length)) {
      std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(length) + 1);
      d.Decode(data + offset, pcm.data(), static_cast<std::int32_t>(length));
    }
  }

  static Rig rig;
  rig.bus.AddResource(kId, FourCC("WAVE"), std::string(reinterpret_cast<const char*>(data), size));
  const std::int32_t channel = size > 0 ? data[size - 1] % 7 : 0;
  const std::int32_t where = size > 1 ? static_cast<std::int32_t>(data[size - 2]) * 97 : 0;
  Send(rig.bus, MSG_SOUND_SET_VOLUME, channel, -where);
  Send(rig.bus, MSG_SOUND_PLAY, kId, channel);
  for (int i = 0; i < 24; ++i) {
    rig.clock.Advance(50);
    Send(rig.bus, MSG_SOUND_SERVICE);
    if (i == 3) Send(rig.bus, MSG_SOUND_SET_POSITION, channel, where);
    if (i == 6) Send(rig.bus, MSG_PAUSE);
    if (i == 8) Send(rig.bus, MSG_RESUME);
    if (i == 10) Send(rig.bus, MSG_SOUND_PAUSE, channel, 1);
    if (i == 12) Send(rig.bus, MSG_SOUND_PAUSE, channel, 0);
  }
  std::int32_t position = 0, status = 0;
  MessageBuf<3> ask(MSG_SOUND_STATUS, channel, PtrWord(&position), PtrWord(&status));
  rig.bus.Send(&ask);
  Send(rig.bus, MSG_SOUND_STOP, 0, 0);
  rig.bus.ClearLog();
  return 0;
}
