// Message sequences from outside: any of the renderer's messages with
// arguments drawn from the input, coordinates and colours in arrays of the
// low-address arena (some shorter than their counts claim), drawn into an
// image now and then.
//
// Input: per message one byte of id (modulo the range), then its argument
// bytes as the reader takes them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/vector/vector_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/vector_drawings.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool More() const { return i_ < n_; }
  std::uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  // Mostly small values, sometimes any 32 bits.
  std::int32_t Int() {
    const std::uint8_t b = Byte();
    if (b < 0xF0) return static_cast<std::int32_t>(b % 48) - 8;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | Byte();
    return static_cast<std::int32_t>(v);
  }
  float Float() {
    const std::uint8_t b = Byte();
    if (b < 0xF0) return static_cast<float>(b % 96) / 2.0f - 8.0f;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | Byte();
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner(bus);
  owner.AddFilledImage(3, 40, 30, 0);
  CVectorSubscriber vec;
  vec.Init(&bus);
  bus.AddResource(7, FourCC("VGFX"),
                  testkit::BuildVgfx(
                      0, 0, 10, 10,
                      {{3, {testkit::VgfxPoint(1, 1), testkit::VgfxPoint(9, 2), testkit::VgfxPoint(5, 9)}}}));

  // Arrays: 16 floats of x, 16 of y, 16 colours, a matrix, outputs.
  plat::LowBlock xs(64), ys(64), cols(64), mat(24), out(64), px(128), py(128);
  Reader r(data, size);
  int messages = 0;
  while (r.More() && ++messages < 64) {
    const std::int32_t id = MSG_VECTOR_DRAW + r.Byte() % (MSG_VECTOR_ADD_SPLINE - MSG_VECTOR_DRAW + 1);
    for (int i = 0; i < 16; ++i) {
      if (!r.More()) break;
      xs.As<float>()[i] = r.Float();
      ys.As<float>()[i] = r.Float();
      if (i % 4 == 0) cols.As<std::int32_t>()[i] = r.Int();
    }
    for (int i = 0; i < 6; ++i) mat.As<float>()[i] = r.Float();
    // A count that may claim more than the arrays hold.
    const std::int32_t n = r.Int() % 24;
    const MsgWord x = PtrWord(xs.As<float>()), y = PtrWord(ys.As<float>()),
                  c = PtrWord(cols.As<std::int32_t>());
    const MsgWord m = r.Byte() & 1 ? PtrWord(mat.As<float>()) : 0;
    const MsgWord o = PtrWord(out.As<std::int32_t>());
    MessageBuf<10> msg(id);
    switch (id) {
      case MSG_VECTOR_DRAW:
        msg = MessageBuf<10>(id, r.Byte() % 2 ? 3 : 0, r.Byte() % 3 ? 0 : 7, r.Int(), r.Int(), r.Int(),
                             r.Int(), r.Int(), m);
        break;
      case MSG_VECTOR_GET_SIZE:
        msg = MessageBuf<10>(id, r.Byte() % 2 ? 0 : 7, o, o + 4, m);
        break;
      case MSG_VECTOR_SET_LINE_PATTERN:
      case MSG_VECTOR_SET_FILL_PATTERN:
        msg = MessageBuf<10>(id, n, c, r.Int());
        break;
      case MSG_VECTOR_MOVE_TO:
      case MSG_VECTOR_ADD_SHAPE:
        msg = MessageBuf<10>(id, FloatWord(r.Float()), r.Int());
        break;
      case MSG_VECTOR_TRANSFORM_PATH:
        msg = MessageBuf<10>(id, m);
        break;
      case MSG_VECTOR_SET_SHAPE_STYLE:
        msg = MessageBuf<10>(id, r.Int(), r.Int(), r.Int(), n, c, r.Int() % 24, c, r.Int(),
                             FloatWord(r.Float()), r.Int());
        break;
      case MSG_VECTOR_LOAD_DRAWING:
        msg = MessageBuf<10>(id, 7, r.Int(), r.Int(), r.Int(), r.Int(), m);
        break;
      case MSG_VECTOR_SAMPLE_PATH:
        msg = MessageBuf<10>(id, FloatWord(r.Float()), FloatWord(r.Float()), r.Byte() & 1, r.Int() % 40,
                             PtrWord(px.As<std::int32_t>()), PtrWord(py.As<std::int32_t>()), o, o + 8);
        break;
      default:
        msg = MessageBuf<10>(id, n, x, y, r.Int());
        break;
    }
    bus.Send(&msg);
  }
  vec.DeInit();
  return 0;
}
