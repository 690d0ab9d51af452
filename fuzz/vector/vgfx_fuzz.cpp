// A stored drawing from outside, through everything the renderer does with
// one: its size, its thumbnail, loading it into the shape list, drawing it
// fitted to a box and through a matrix, and sampling the shapes it left.
//
// Input: one byte of draw flags, then the resource bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/vector/vector_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"

namespace {

template <class... A>
MsgWord Send(CDispatcher& bus, std::int32_t id, A... args) {
  MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
  return bus.Send(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const std::int32_t flags = data[0] & 0x18;
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner(bus);
  owner.AddFilledImage(3, 40, 30, 0);
  CVectorSubscriber vec;
  vec.Init(&bus);
  bus.AddResource(7, FourCC("VGFX"), std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  plat::LowBlock out(64), rec(24), xs(256), ys(256);
  const float matrix[6] = {0.5f, 0.1f, -0.1f, 0.5f, 3, 4};
  std::memcpy(rec.get(), matrix, sizeof matrix);
  Send(bus, MSG_VECTOR_GET_SIZE, 7, PtrWord(out.As<std::int32_t>()), PtrWord(out.As<std::int32_t>() + 1),
       PtrWord(rec.As<float>()));
  Send(bus, MSG_VECTOR_DRAW, 3, 7, -5, 2, 50, 20, flags, 0);
  std::memcpy(rec.get(), matrix, sizeof matrix);
  Send(bus, MSG_VECTOR_DRAW, 3, 7, 0, 0, 0, 0, 0x10, PtrWord(rec.As<float>()));
  if (Send(bus, MSG_VECTOR_LOAD_DRAWING, 7, 1, 1, 30, 20, 0) == 1) {
    Send(bus, MSG_VECTOR_GET_SIZE, 0, PtrWord(out.As<std::int32_t>()), PtrWord(out.As<std::int32_t>() + 1),
         0);
    Send(bus, MSG_VECTOR_SAMPLE_PATH, FloatWord(2.5f), FloatWord(0), 0, 64, PtrWord(xs.As<std::int32_t>()),
         PtrWord(ys.As<std::int32_t>()), PtrWord(out.As<std::int32_t>() + 2), PtrWord(out.As<float>() + 3));
    Send(bus, MSG_VECTOR_DRAW, 3, 0, 0, 0, 0, 0, 0, 0);
  }
  vec.DeInit();
  return 0;
}
