// Draw and compose messages come from scripts: every coordinate, size, type
// and flag is outside input. Each run builds a few small images and sends one
// draw and one compose message whose arguments come from the input; every
// pixel access must stay inside its image and every lock must be given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bus.h"
#include "common/msgids.h"
#include "fuzz/imageops/arg_reader.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"

using imagefuzz::Pixels;
using Reader = imagefuzz::ArgReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner;
  CImageOpsSubscriber ops;
  owner.Init(&bus);
  ops.Init(&bus);
  owner.AddImage(1, 16, 12, Pixels(16, 12, 1), 0);
  owner.AddImage(2, 9, 7, Pixels(9, 7, 2), 0);
  owner.AddImage(3, 9, 7, Pixels(9, 7, 3), 1, true);
  owner.AddImage(4, 5, 6, Pixels(5, 6, 4), 0);
  owner.AddImage(5, 5, 6, Pixels(5, 6, 5), 0, true);
  owner.AddResourceImage(6, 3, 4, Pixels(3, 4, 6), 0);
  Reader r(data, size);
  auto id = [&] { return static_cast<std::int32_t>((static_cast<std::uint32_t>(r.Next()) + 12u) % 8u); };

  MessageBuf<16> draw(MSG_DRAW_IMAGE);
  draw.args[0] = id();
  draw.args[1] = id();
  for (int i = 2; i < 10; ++i) draw.args[i] = r.Next();
  draw.args[10] = r.Next() & 0x1FFFFF;
  draw.args[11] = id() % 7;
  draw.args[12] = r.Next();
  draw.args[13] = r.Next();
  draw.args[14] = r.Next() & 15;
  draw.args[15] = r.Next();
  bus.Send(&draw);

  MessageBuf<15> compose(MSG_COMPOSE_RECT);
  compose.args[0] = id();
  for (int i = 1; i < 10; ++i) compose.args[i] = r.Next();
  compose.args[9] = r.Next() & 0x1FFFFF;
  compose.args[10] = id() % 7;
  compose.args[11] = r.Next();
  compose.args[12] = r.Next();
  compose.args[13] = r.Next() & 31;
  compose.args[14] = r.Next();
  bus.Send(&compose);

  if (owner.OpenLocks() != 0) std::abort();
  return 0;
}
